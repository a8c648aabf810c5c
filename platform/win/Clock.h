// Injectable time source. Code with time-outs, polls or periodic work asks a Clock for the
// time and for its sleeps, so tests of long waits run instantly on a clock of their own.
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

// Local wall-clock time split into fields, for log stamps and reports.
struct WallTime {
  int year, month, day, hour, minute, second, millisecond;
};
WallTime LocalWallTime();

}  // namespace win
