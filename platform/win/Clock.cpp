/*
 * Supplies elapsed time, sleeps and local date fields. DefaultClock returns the clock held in
 * g_clock, or the single RealClock when that is null. LocalWallTime reads CLOCK_REALTIME directly,
 * so an installed clock does not change it.
 */
#include "platform/win/Clock.h"

#include <ctime>
#include <thread>

namespace win {

namespace {
class RealClock : public Clock {
 public:
  uint64_t NowMs() override { return NowUs() / 1000; }
  uint64_t NowUs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::atomic<Clock*> g_clock{nullptr};
}  // namespace

Clock& SystemClock() {
  // Never destroyed: threads that run until the library's unload still read it during exit.
  static RealClock& clock = *new RealClock;
  return clock;
}

Clock& DefaultClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : SystemClock();
}

// Only the pointer is kept: the caller owns the clock and must keep it alive while it is
// installed.
void SetDefaultClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

WallTime LocalWallTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  return WallTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1'000'000)};
}

}  // namespace win
