// FFTW's planner keeps process-wide state: every user of the library in the program plans,
// destroys plans and sets the planner's thread count under this one lock.
#pragma once

#include <mutex>

namespace graventa {

std::mutex& FftPlannerLock();
// Sets up FFTW's threads once; call it with the lock held. False when the library cannot.
bool FftThreadsReady();
// Plans alive, kept by their makers with the lock held: one more after making, one fewer after
// destroying.
void FftPlanMade();
void FftPlanDestroyed();
// Releases FFTW's threads (at exit) with the lock held; false, doing nothing, while a plan lives.
bool FftThreadsCleanup();

}  // namespace graventa
