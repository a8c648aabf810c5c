// The timer request that the global configuration's "SetPreciseTimer" switch makes.
#pragma once

// Asks for the finest system timer resolution. Linux timers need no request: this only logs.
void SetPreciseTimer();
