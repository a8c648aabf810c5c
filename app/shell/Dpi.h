// Pixel sizes are written at 96 DPI and scaled to the screen's DPI with MulDiv's rounding.
#pragma once

#include "app/core/MulDiv.h"

// The primary screen's logical DPI (96 without a screen), or the value set below.
int ScreenDpi();
// Sets the DPI that ScreenDpi answers; 0 goes back to the screen's.
void SetScreenDpi(int dpi);
// n pixels at 96 DPI on this screen (13 at 144 DPI is 20).
inline int ScaleDpi(int n) { return MulDiv(n, ScreenDpi(), 96); }
