// The dye tint: every colour sample of an RGB image scaled by the matching byte of a dye colour
// (0x00BBGGRR), as the image view's Dyeing command and the live dyeing hook apply it.
#pragma once

#include <cstdint>

// Tints rows in place: bitsPerChannel 8 is 24-bit BGR rows, 9..16 rows of three 16-bit samples
// (each result limited to 2^bits - 1); rows are padded to 4 bytes. v becomes v * d / 255 in
// integers; white (0xFFFFFF) changes nothing. False for any other depth or a null buffer.
bool ApplyDyeColor(void* bits, int width, int height, int bitsPerChannel, uint32_t colour);

// A colour table's entries tinted the same way (1-, 4- and 8-bit images keep their indices).
void ApplyDyeToColourTable(uint8_t* bgrxEntries, int count, uint32_t colour);
