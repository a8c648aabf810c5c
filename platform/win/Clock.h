// Injectable time source. Code with time-outs, polls or periodic work asks a Clock for the
// time and for its sleeps, so tests of long waits run instantly on a FakeClock.
#pragma once

#include <atomic>
#include <cstdint>

namespace win {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in milliseconds and microseconds since an arbitrary origin.
  virtual uint64_t NowMs() = 0;
  virtual uint64_t NowUs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};

// The real monotonic clock (CLOCK_MONOTONIC) and real sleeps.
Clock& SystemClock();

// The process-wide clock that code uses when it is not handed one: the system clock unless a
// test installed another. SetDefaultClock(nullptr) restores the system clock.
Clock& DefaultClock();
void SetDefaultClock(Clock* clock);

// Time advances only when told to, or by the amount a sleep asks for.
class FakeClock : public Clock {
 public:
  explicit FakeClock(uint64_t startUs = 1'000'000) : us_(startUs) {}
  uint64_t NowMs() override { return us_.load() / 1000; }
  uint64_t NowUs() override { return us_.load(); }
  void SleepMs(uint32_t ms) override { us_ += uint64_t(ms) * 1000; }
  void AdvanceMs(uint64_t ms) { us_ += ms * 1000; }
  void AdvanceUs(uint64_t us) { us_ += us; }

 private:
  std::atomic<uint64_t> us_;
};

// Local wall-clock time split into fields, for log stamps and reports.
struct WallTime {
  int year, month, day, hour, minute, second, millisecond;
};
WallTime LocalWallTime();

}  // namespace win
