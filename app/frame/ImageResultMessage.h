// Message 1146 of the main frame: a multi-image operation hands an image result to a window.
#pragma once

#include "app/core/ImageResultRecord.h"
#include "app/core/PackedDib.h"
#include "platform/ui/Message.h"

class CMainFrame;

// lParam: 0 show or refresh the result, 1 the view stops being a result and closes, 2 open the
// image as a new window, 3 every view stops being a result. -1 for type 0 without an image.
LRESULT OnImageResultMessage(ui::MessageEvent& m);
void InstallImageResultMessage(CMainFrame* frame);
