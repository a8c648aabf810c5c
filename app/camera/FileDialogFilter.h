// Filters of the open and save dialogs: the caller's file types with the localised all-files
// entry, in the "caption|pattern|...||" form, and that form as a Qt name filter.
#pragma once

#include <QString>
#include <QWidget>

// "types|ids_allfiles|*.*||" for types such as "PNG Files|*.png|Bitmap Files|*.bmp".
QString BuildFileDialogFilter(const QString& types);
// "Preset Files|*<extension>|ids_allfiles|*.*||".
QString BuildPresetFileFilter(const QString& extension);
// "A|*.a;*.b|B|*.c||" as "A (*.a *.b);;B (*.c)".
QString QtNameFilter(const QString& filter);

// A non-native open or save dialog (object name "FileDialog") with the filter above; the
// chosen path, or empty when cancelled. Opening asks for an existing file; saving asks before
// it replaces one and adds the default extension (".dfc") when the name has none.
QString AskFilePath(QWidget* parent, bool save, const QString& filter, const QString& defaultExtension);
