// Pixel sizes are written at 96 DPI and scaled to the screen's DPI with MulDiv's rounding. The
// one place that answers the screen's DPI, with one override for tests.
#pragma once

#include "app/core/MulDiv.h"

// The primary screen's logical DPI across and down (96 without a screen), or the value set below.
int ScreenDpiX();
int ScreenDpiY();
inline int ScreenDpi() { return ScreenDpiY(); }
// Sets the DPI that both axes answer; 0 goes back to the screen's.
void SetScreenDpi(int dpi);
// n pixels at 96 DPI on this screen (13 at 144 DPI is 20).
inline int ScaleDpi(int n) { return MulDiv(n, ScreenDpi(), 96); }
