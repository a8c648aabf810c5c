// Colour adjustments, grey, negative and channel workers.
#pragma once

#include "app/core/PackedDib.h"

// mode 0 RGB, 1 CMYK, 2 HSI, 3 HLS; values in the order of the dialog's sliders. Palette and
// 24-bit images; false for others (32 bits and deep colour included).
bool DibAdjustColor(PackedDib* image, int mode, double v1, double v2, double v3);
// Highlight, midtone and shadow amounts; palette and 24-bit images; false when all are 0.
bool DibAdjustHms(PackedDib* image, int highlight, int midtone, int shadow);
// Palette images change their table; 24/32 bits become 8-bit grey (new block); deep colour stays
// deep with grey samples.
bool DibToGray(PackedDibSlot slot);
bool DibInvert(PackedDib* image);
// channel 1 red, 2 green, 3 blue is set to 0.
bool DibFilterColor(PackedDib* image, int channel);
// Keeps one channel: palette images zero the other two in their table; 24-bit images become
// 8 bits with a ramp of the primary as table.
bool DibExtractColor(PackedDibSlot slot, int channel);
