// The hand-over of camera frames from the capture engine's thread to a live window's engine,
// shared by the live focus-stacking and live stitching views.
#pragma once

#include <QAbstractScrollArea>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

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
  // From any thread: one queued repaint of the view's viewport at a time.
  void PostRepaint(QAbstractScrollArea* view) {
    if (repaintPosted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        view,
        [this, view] {
          repaintPosted_ = false;
          view->viewport()->update();
        },
        Qt::QueuedConnection);
  }

 private:
  std::atomic<int32_t> inFlight_{0};
  std::atomic<bool> repaintPosted_{false};
};

}  // namespace multi
