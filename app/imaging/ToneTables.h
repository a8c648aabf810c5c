// Brightness, contrast and gamma tables, tone curves and pseudo colour: palette images through
// their colour table, 24-bit images per byte, deep colour per 16-bit sample.
#pragma once

#include <cstdint>
#include <vector>

#include "app/core/PackedDib.h"

// Table sizes: 256 for palette and 24-bit images, 2^(bits / 3) for deep colour.
int ToneTableSize(unsigned bitCount);
// The tables themselves (entries 0..size-1, largest value size-1). Brightness amounts are kept
// to -255..254 (255 would divide by zero).
std::vector<uint16_t> BrightnessTable(int amount, int size);
std::vector<uint16_t> ContrastTable(int amount, int size);
std::vector<uint16_t> GammaTable(double gamma, int size);

// Amount 0 or a null image does nothing; 32-bit and other images are left alone.
void DibAdjustBrightness(PackedDib* image, int amount);
void DibAdjustContrast(PackedDib* image, int amount);
// Brightness, then contrast, as one table. With `from` (the unedited image, same size and depth)
// the samples are read from it and written to `image`, so restoring and adjusting are one pass;
// false for a null image or a `from` of another layout.
bool DibAdjustBrightnessContrast(PackedDib* image, int brightness, int contrast, const PackedDib* from = nullptr);
// False when gamma is within single-precision epsilon of 1 or the image is null.
bool DibAdjustGamma(PackedDib* image, double gamma);
// curves: master, red, green, blue arrays of 256 entries; the low byte is the output. `from` as
// for DibAdjustBrightnessContrast.
bool DibApplyCurves(PackedDib* image, const uint32_t* curves, const PackedDib* from = nullptr);
// planes: red, green, blue; 256 bytes each (palette, 24, 32 bits) or 2^(bits/3) 16-bit entries
// each (deep colour).
bool DibPseudoColor(PackedDib* image, const void* planes);
