// The program's warning beeps, counted: the offscreen platform makes no sound, so the test
// binary counts each beep instead.
#pragma once

int TestBeepCount();
