// FFTW's planner keeps process-wide state: every user of the library in the program plans,
// destroys plans and sets the planner's thread count under this one lock.
#pragma once

#include <mutex>

namespace graventa {

std::mutex& FftPlannerLock();
// Sets up FFTW's threads once; call it with the lock held. False when the library cannot.
bool FftThreadsReady();
// Releases FFTW's threads once no plan exists any more (at exit); with the lock held.
void FftThreadsCleanup();

}  // namespace graventa
