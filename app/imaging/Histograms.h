// Histograms, equalisation and tonal stretches of 1-, 4-, 8- and 24-bit images, in place.
#pragma once

#include <cstdint>

#include "app/core/PackedDib.h"

// channel: 1 red, 2 green, 3 blue, 4 luminance (which is also written back: the image turns grey).
// Also 32-bit colour with alpha, whose alpha is neither counted nor changed.
bool DibHistogram(PackedDib* image, uint32_t counts[256], int channel);

bool DibEqualizeLinear(PackedDib* image);
bool DibEqualizeLog(PackedDib* image);
bool DibEqualizeExp(PackedDib* image);
bool DibBestFit(PackedDib* image);
bool DibLocalEqualizeLinear(PackedDib* image, int blockSize);
bool DibLocalEqualizeLog(PackedDib* image, int blockSize);
bool DibLocalEqualizeExp(PackedDib* image, int blockSize);
bool DibLocalBestFit(PackedDib* image, int blockSize);

// Stretches low..high to 0..255; high = low becomes low + 1, also in the caller's variable. The
// two range stretches also take 32-bit colour with alpha and keep its alpha.
bool DibRangeStretch(PackedDib* image, int* low, int* high);
// Finds the points clipping 0.5 % at each end, stretches, and reports them.
bool DibAutoRangeStretch(PackedDib* image, int* low, int* high);
bool DibAutoContrast(PackedDib* image, double lowFraction, double highFraction);
bool DibAutoLevel(PackedDib* image, double lowFraction, double highFraction);
// The median grey level 0..255 (0 for other bit counts); the image is not changed.
int DibMedianLevel(const PackedDib* image);
