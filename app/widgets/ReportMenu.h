// The Report submenu that every window with reports carries: one entry per report template of
// the user's data folder.
#pragma once

#include <QStringList>

class QMenu;

// The template list: the user data files "*.docx", then "*.xlsx" (hidden files left out).
QStringList ReportTemplateNames();
// Rebuilds the Report submenu: one entry per template from command 30650 on, or a single
// disabled "none" entry when there is no template.
void FillReportMenu(QMenu* menu, bool enabled);
