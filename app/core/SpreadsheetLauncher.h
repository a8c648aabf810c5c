// Workbooks and pages the program makes to show in the desktop's programs: the per-user folder
// that holds them and the one launcher that opens them (tests put their own in).
#pragma once

#include <QString>

// A new path for a workbook named after `stem` in the per-user export folder (owner only);
// empty when the folder cannot be made or is not the user's own.
QString NewWorkbookPath(const QString& stem);
// Opens the workbook with the desktop's program for spreadsheet files; false when none opened it.
bool OpenSpreadsheet(const QString& path);
// Replaces the launcher (null: the desktop's); the previous one.
using SpreadsheetLauncher = bool (*)(const QString& path);
SpreadsheetLauncher SetSpreadsheetLauncher(SpreadsheetLauncher launcher);
