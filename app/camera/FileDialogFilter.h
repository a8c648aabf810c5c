// The open and save dialogs of the camera sections, over the filters of the capture files
// ("caption|pattern|...||", app/shell/CaptureFiles.h).
#pragma once

#include "app/widgets/FileDialogs.h"
#include "app/shell/CaptureFiles.h"
