/*
 * Implements events on a mutex and condition variable, with waits on one event or on several. A
 * single wait sleeps on the event's own cv_. WaitAny instead registers one shared Waiter with each
 * event, and Set raises that Waiter's flag after marking the event signalled. The flag only says
 * that polling is worthwhile; TryWait decides who gets the event.
 */
#include "platform/win/Event.h"

#include <algorithm>
#include <chrono>

namespace win {

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), signaled_(initialState) {}

void Event::Set() {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    // Notified under the lock: a waiter that sees the event set may destroy it at once, so
    // nothing of it is touched after the lock is let go.
    std::lock_guard<std::mutex> lock(mu_);
    signaled_ = true;
    // The copied shared_ptrs keep each Waiter alive even if its WaitAny returns before the loop
    // below reaches it.
    waiters = waiters_;
    cv_.notify_all();
  }
  for (auto& w : waiters) {
    std::lock_guard<std::mutex> lock(w->m);
    w->flag = true;
    w->cv.notify_all();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  signaled_ = false;
}

bool Event::TryWait() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!signaled_) return false;
  if (!manual_) signaled_ = false;
  return true;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return signaled_;
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  auto ready = [this] { return signaled_; };
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  if (!manual_) signaled_ = false;
  return true;
}

void Event::AddWaiter(const std::shared_ptr<Waiter>& w) {
  std::lock_guard<std::mutex> lock(mu_);
  waiters_.push_back(w);
}

void Event::RemoveWaiter(const std::shared_ptr<Waiter>& w) {
  std::lock_guard<std::mutex> lock(mu_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

int Event::WaitAny(std::span<Event* const> events, uint32_t timeoutMs) {
  auto w = std::make_shared<Waiter>();
  for (Event* e : events) e->AddWaiter(w);
  // A fixed deadline, so wake-ups that find the event already consumed by another thread do not
  // lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto poll = [&]() -> int {
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i]->TryWait()) return static_cast<int>(i);
    return -1;
  };
  int result = -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(w->m);
      w->flag = false;  // cleared before polling, so a Set after the poll is never lost
    }
    result = poll();
    if (result >= 0) break;
    std::unique_lock<std::mutex> lock(w->m);
    if (timeoutMs == kInfinite) {
      w->cv.wait(lock, [&] { return w->flag; });
    } else if (!w->cv.wait_until(lock, deadline, [&] { return w->flag; })) {
      lock.unlock();
      // One last look after the time-out, for an event set just as the wait ended.
      result = poll();
      break;
    }
  }
  for (Event* e : events) e->RemoveWaiter(w);
  return result;
}

}  // namespace win
