// The one-shot white balance of a caller's image, as the library exports it (its definition
// includes this) and as the application binds it by name: one declaration for both sides.
#pragma once

#include <cstdint>

// Bottom-up rows of 24-bit BGR (bitDepth 8) or of three 16-bit samples (bitDepth 10..16); the
// rectangle in image rows from the top, right and bottom exclusive. 0: corrected, 1: no correction.
extern "C" int32_t DllAwbOnce(void* data, int width, int height, int left, int top, int right, int bottom,
                              int bitDepth);
using DllAwbOnceFn = decltype(&DllAwbOnce);
