// Message 1146 of the main frame: a multi-image operation hands an image result to a window.
#pragma once

#include <mutex>

#include "app/core/PackedDib.h"
#include "platform/ui/Message.h"

class CMainFrame;

// The sender's record (wParam, sent): the window handle is written back for a new window.
struct ImageResultRecord {
  HWND window = 0;             // the result's image view
  PackedDib* image = nullptr;  // the sender's (types 0 and 3), taken over (type 2)
  double calibration = 0;      // pixels per metre
  std::mutex* lock = nullptr;  // held while the image is read, when given
};

namespace msg {
constexpr uint32_t kImageResult = 1146;
}  // namespace msg

// lParam: 0 show or refresh the result, 1 the view stops being a result and closes, 2 open the
// image as a new window, 3 every view stops being a result. -1 for type 0 without an image.
LRESULT OnImageResultMessage(ui::MessageEvent& m);
void InstallImageResultMessage(CMainFrame* frame);
