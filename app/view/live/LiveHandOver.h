// The hand-over of camera frames from the capture engine's thread to a live window's engine,
// shared by the live focus-stacking and live stitching views.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/ui/Message.h"

namespace multi {

class LiveHandOver {
 public:
  // On the engine's thread: counted in before `hand` checks whether the window takes the frame,
  // so the stop's wait cannot miss a hand-over in progress.
  template <class F>
  void Run(F&& hand) {
    inFlight_.fetch_add(1);
    hand();
    inFlight_.fetch_sub(1);
  }
  // After the hook is detached: waits until no hand-over is counted. Bounded (about 5 s): one
  // still counted would be a fault of the capture engine, and the caller then leaves its engine
  // alive rather than delete it in use (false).
  bool WaitQuiet() const {
    bool quiet = inFlight_.load() <= 0;
    for (int i = 0; !quiet && i < 5000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      quiet = inFlight_.load() <= 0;
    }
    return quiet;
  }
  // From any thread: one repaint message to the view at a time (posted as the application's
  // messages are, so the hand-over is visible to the thread checker); the view's handler calls
  // Repainted() and then updates.
  void PostRepaint(QObject* view, uint32_t message) {
    if (repaintPosted_.exchange(true)) return;
    ui::Post(view, message);
  }
  void Repainted() { repaintPosted_ = false; }

 private:
  std::atomic<int32_t> inFlight_{0};
  std::atomic<bool> repaintPosted_{false};
};

}  // namespace multi
