// The short sleep of the acquisition loops while they wait on each other.
#pragma once

#include <chrono>
#include <thread>

// Halted loops poll in real time; these are short hand-shakes, not time-outs.
inline void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
