// The open and save dialogs of the camera sections, over the filters of the capture files
// ("caption|pattern|...||", app/shell/CaptureFiles.h).
#pragma once

#include <QString>
#include <QWidget>

#include "app/shell/CaptureFiles.h"

// A non-native open or save dialog (object name "FileDialog") with the filter above; the
// chosen path, or empty when cancelled. Opening asks for an existing file; saving asks before
// it replaces one and adds the default extension (".dfc") when the name has none.
QString AskFilePath(QWidget* parent, bool save, const QString& filter, const QString& defaultExtension);
