// Convolution, rank, Sobel and Roberts filters of 8- and 24-bit images, and the dispatchers of
// the filter sheet's Enhance and Edge pages.
#pragma once

#include <cstdint>

#include "app/imaging/ConvolutionKernel.h"
#include "app/core/PackedDib.h"

// Convolves passes times; strength 0..10 blends the result with the pixel (10 = full result).
// Pixels closer to the border than the kernel's reach keep their values. False for a null image
// or kernel, another bit count or an exhausted heap (image unchanged).
bool DibConvolve(PackedDib* image, const ConvolutionKernel* kernel, int passes, int strength);
// Rank filter with a window of 3, 5 or 7 and rank 0..100 percent (50 = median).
bool DibRankFilter(PackedDib* image, int windowSize, int passes, int rank);
// -1, 0 or 1 in ascending order.
int CompareBytes(uint8_t a, uint8_t b);
// Gradient magnitudes; images with fewer than 3 rows or columns, and bit counts other than 8 and
// 24, are left unchanged with true.
bool DibSobelEdge(PackedDib* image);
bool DibRobertsEdge(PackedDib* image);

// kind: 0 Sobel, 1 Roberts, 2 Sculpt, 3 Laplace, 4 Variance (false), 5 Horizontal, 6 Vertical.
bool DibEdgeFilter(PackedDib* image, int sizeIndex, int passes, int strength, int kind);
// kind: 0 Low Pass, 1 High Pass, 2 Gauss, 3 High Gauss, 4 Equalization, 5 Sharpness, 6 Flatten
// (false), 7 Median, 8 Rank. mapping: 0 linear, 1 logarithmic, 2 exponential, 3 best fit.
bool DibEnhanceFilter(PackedDib* image, int sizeIndex, int passes, int strength, int windowSize, int rank,
                      int kind, int local, int mapping);
