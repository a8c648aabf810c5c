// Wakes the pulls that wait for the next entry queued for them.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>

// A condition variable on the back-buffer lock would serve, but every wait it ends leaves that
// lock marked as contended, and the woken pull's next unlock of it makes a system call that
// wakes nobody: on the path of every frame a waiting host gets. Here a waiter sleeps on a count
// of notifications, and a notification with nobody waiting makes no system call.
class PullSignal {
 public:
  // Taken before the test for an entry: a notification after it ends the wait at once.
  uint32_t Snapshot() const { return count_.load(); }

  void NotifyAll() {
    count_.fetch_add(1);
    if (waiters_.load() != 0) Futex(FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
  }

  // Until a notification after `seen`, at most `ms` milliseconds; may end early. A frame often
  // follows within microseconds of the pull that found none: a short spin first saves the
  // sleep and the wake-up, which cost more than the spin.
  void WaitFor(uint32_t seen, uint64_t ms) {
    const auto spinEnd = std::chrono::steady_clock::now() + kSpin;
    do {
      for (int i = 0; i < 64; ++i) {
        if (count_.load(std::memory_order_relaxed) != seen) return;
        __builtin_ia32_pause();
      }
    } while (std::chrono::steady_clock::now() < spinEnd);
    waiters_.fetch_add(1);
    if (count_.load() == seen) {
      timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000};
      Futex(FUTEX_WAIT_PRIVATE, seen, &t);
    }
    waiters_.fetch_sub(1);
  }

 private:
  void Futex(int op, uint32_t value, const timespec* t) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count_), op, value, t, nullptr, 0);
  }

  static constexpr std::chrono::microseconds kSpin{30};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> waiters_{0};
};
