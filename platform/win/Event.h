// Manual- and auto-reset events with single and multiple waits, in place of the Win32 ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace win {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  explicit Event(bool manualReset = false, bool initialState = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when signalled within the time-out (ms, kInfinite waits for ever). An auto-reset
  // event is consumed by the wait that sees it.
  bool Wait(uint32_t timeoutMs = kInfinite);
  // Non-blocking test with the same consume rule.
  bool TryWait();
  bool IsSet() const;

  // Index of the first signalled event (lowest index wins), or -1 after the time-out.
  static int WaitAny(std::span<Event* const> events, uint32_t timeoutMs = kInfinite);

 private:
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
  };
  void AddWaiter(const std::shared_ptr<Waiter>& w);
  void RemoveWaiter(const std::shared_ptr<Waiter>& w);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool manual_;
  bool signaled_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace win
