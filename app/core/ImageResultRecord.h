// Message 1146 of the main frame, by which a multi-image operation hands an image result to a
// window: its record.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/ui/Message.h"

struct PackedDib;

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
