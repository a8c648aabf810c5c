#include "sdk/base/PreciseTimer.h"

#include <time.h>

#include "sdk/base/Log.h"

void SetPreciseTimer() {
  timespec res{};
  clock_getres(CLOCK_MONOTONIC, &res);
  // In 100-ns units, as the resolution is reported elsewhere; never below 1.
  const long units = (res.tv_sec * 1000000000L + res.tv_nsec) / 100;
  if (LogDebugOn()) LogPrint("%s: actual = %u", "SetPreciseTimer", unsigned(units < 1 ? 1 : units));
}
