// A live histogram on its way from the camera's thread (or the engine's) to the level histogram
// section: the four arrays travel in the message, so that thread reaches nothing of the window
// but its handle, and a window that went meanwhile simply gets nothing. At most two are in
// flight at a time (the user-interface thread may lag a fast camera); a delivery beyond that is
// dropped.
#pragma once

#include "platform/ui/Message.h"

#include <cstddef>

class HistogramPost : public ui::Payload {
 public:
  static constexpr size_t kBins = 256;
  static constexpr int kMaxInFlight = 2;

  // Any thread: posts the four arrays (luminance, red, green, blue) as message msg to the window
  // of the handle; false when dropped (two in flight, or no such window any more).
  static bool Send(HWND window, UINT msg, const float* y, const float* r, const float* g, const float* b);
  // Posted and neither handled nor freed yet.
  static int InFlight();

  ~HistogramPost() override;
  // The four arrays one after the other.
  const float* Data() const { return data_; }

 private:
  HistogramPost() = default;
  float data_[4 * kBins];
};
