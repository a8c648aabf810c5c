#include "platform/graventa/FftPlanner.h"

#include <fftw3.h>

namespace graventa {

namespace {

// Guarded by the planner lock.
bool& ThreadsUp() {
  static bool up = false;
  return up;
}

}  // namespace

std::mutex& FftPlannerLock() {
  static std::mutex m;
  return m;
}

bool FftThreadsReady() {
  if (!ThreadsUp()) ThreadsUp() = fftwf_init_threads() != 0;
  return ThreadsUp();
}

void FftThreadsCleanup() {
  if (!ThreadsUp()) return;
  fftwf_cleanup_threads();
  ThreadsUp() = false;
}

}  // namespace graventa
