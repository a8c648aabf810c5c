/*
 * Holds FFTW's thread state and a count of living plans for the whole process; the count decides
 * whether the threads may be released.
 */
#include "platform/graventa/FftPlanner.h"

#include <fftw3.h>

namespace graventa {

namespace {

// Guarded by the planner lock.
bool& ThreadsUp() {
  static bool up = false;
  return up;
}

int& PlansAlive() {
  static int n = 0;
  return n;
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

void FftPlanMade() { ++PlansAlive(); }
void FftPlanDestroyed() { --PlansAlive(); }

bool FftThreadsCleanup() {
  if (PlansAlive() > 0) return false;
  if (ThreadsUp()) fftwf_cleanup_threads();
  // Cleared so that a later FftThreadsReady sets the threads up again.
  ThreadsUp() = false;
  return true;
}

}  // namespace graventa
