// The in-use latch of a live frame: engine threads enter it while they touch the frame; the
// user-interface thread closes it and waits until every one has left before it changes or
// frees what they read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct FrameUseLatch {
  std::atomic<int32_t> count{0};
  std::atomic<bool> waiting{false};
  std::mutex mu;
  std::condition_variable cv;

  // Engine side: false while the latch is closed (nothing to count down then).
  bool TryEnter() {
    if (waiting.load()) return false;
    count.fetch_add(1);
    if (waiting.load()) {
      LatchCountDown();
      return false;
    }
    return true;
  }
  // Under the lock: a closer that saw the count reach 0 outside it could free the latch before
  // this thread took the lock to notify.
  void LatchCountDown() {
    std::lock_guard lock(mu);
    if (count.fetch_sub(1) == 1 && waiting.load()) cv.notify_all();
  }
  // User-interface side: no new entries; returns once the last one has left.
  void CloseAndWait() {
    waiting.store(true);
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return count.load() == 0; });
  }
  void Reopen() { waiting.store(false); }
};

// Leaves the latch when the entering call returns or unwinds.
class FrameUseGuard {
 public:
  explicit FrameUseGuard(FrameUseLatch& latch) : latch_(latch.TryEnter() ? &latch : nullptr) {}
  ~FrameUseGuard() {
    if (latch_) latch_->LatchCountDown();
  }
  FrameUseGuard(const FrameUseGuard&) = delete;
  FrameUseGuard& operator=(const FrameUseGuard&) = delete;
  explicit operator bool() const { return latch_ != nullptr; }

 private:
  FrameUseLatch* latch_;
};

// Closes the latch for a scope on the user-interface thread (the frame stays, its source changes).
class FrameUseClosed {
 public:
  explicit FrameUseClosed(FrameUseLatch& latch) : latch_(latch), wasClosed_(latch.waiting.load()) {
    latch_.CloseAndWait();
  }
  ~FrameUseClosed() {
    if (!wasClosed_) latch_.Reopen();
  }
  FrameUseClosed(const FrameUseClosed&) = delete;
  FrameUseClosed& operator=(const FrameUseClosed&) = delete;

 private:
  FrameUseLatch& latch_;
  bool wasClosed_;
};
