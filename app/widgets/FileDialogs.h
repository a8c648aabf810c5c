// File dialog filters in the framework's "caption|pattern|...||" form and the non-native open and
// save dialogs that take them.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// "<type list>|All Files|*.*||".
QString BuildFileDialogFilter(const QString& typeList);
// "Preset Files|*<extension>|All Files|*.*||".
QString BuildPresetFileFilter(const QString& extension);
// The same filter as QFileDialog name filters ("caption (patterns)").
QStringList FilterToNameFilters(const QString& filter);
// A non-native open or save dialog (object name "FileDialog") with such a filter; the chosen
// path, or empty when cancelled. Opening asks for an existing file; saving asks before it
// replaces one and adds the default extension (".dfc") when the name has none.
QString AskFilePath(QWidget* parent, bool save, const QString& filter, const QString& defaultExtension);
