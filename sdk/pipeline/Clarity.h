// Clarity factor: the variance of the luminance inside a rectangle, a focus figure.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

// -1 for refused input (null image, rectangle narrower or lower than 2 or outside the image,
// unknown bits per pixel). Rows follow each other in memory order.
double CalcClarityFactor(const void* image, uint32_t bitsPerPixel, uint32_t width, uint32_t height, uint32_t x,
                         uint32_t y, uint32_t rectWidth, uint32_t rectHeight);
double PlClarity16(const uint16_t* image, int samplesPerPixel, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                   uint32_t rectWidth, uint32_t rectHeight);


NEMBRA_EXPORT double Nembra_calc_ClarityFactor(const void* image, int bits, unsigned width, unsigned height);
NEMBRA_EXPORT double Nembra_calc_ClarityFactorV2(const void* image, int bits, unsigned width, unsigned height,
                                                 unsigned x, unsigned y, unsigned rectWidth, unsigned rectHeight);

