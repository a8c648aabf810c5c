// Counts the frames a simulated camera begins, so that a test can wait for the frames after a
// change while pulling them as they come (the library goes on reading only while they are
// pulled). Made before the camera and attached to it: the count outlives the camera's frames.
#pragma once

#include <cstdint>
#include <mutex>

#include "tests/sim/usb/SimUsbSensor.h"

namespace sim_test {

class FramesBegun {
 public:
  void Attach(sim::SimFrameSource& frames) {
    frames.OnFrameBegin([this] {
      std::lock_guard lk(mu_);
      ++begun_;
    });
  }
  // Pulls until two more frames have begun; false when a pull fails and `stop` says so (a frame
  // of the old window in flight when the window changes may fail its pull without that).
  template <class Pull, class Stop>
  bool NextTwo(Pull pull, Stop stop) {
    uint64_t until = 0;
    {
      std::lock_guard lk(mu_);
      until = begun_ + 2;
    }
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (begun_ >= until) return true;
      }
      if (!pull() && stop()) return false;
    }
  }

 private:
  std::mutex mu_;
  uint64_t begun_ = 0;
};

}  // namespace sim_test
