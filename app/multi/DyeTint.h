// The dye tint: every colour sample of an RGB image scaled by the matching byte of a dye colour
// (0x00BBGGRR), as the image view's Dyeing command and the live dyeing hook apply it.
#pragma once

#include <atomic>
#include <cstdint>

// Tints rows in place: bitsPerChannel 8 is 24-bit BGR rows, 9..16 rows of three 16-bit samples
// (each result limited to 2^bits - 1); rows are padded to 4 bytes. v becomes v * d / 255 in
// integers; white (0xFFFFFF) changes nothing. False for any other depth or a null buffer.
bool ApplyDyeColor(void* bits, int width, int height, int bitsPerChannel, uint32_t colour);

// A colour table's entries tinted the same way (1-, 4- and 8-bit images keep their indices).
void ApplyDyeToColourTable(uint8_t* bgrxEntries, int count, uint32_t colour);

// Live dyeing: the capture engine's per-frame hook on its own thread. The context is the
// colour (0x00BBGGRR, -1 for none) that the user-interface thread sets at any time; every frame
// is tinted with the colour it holds when the frame comes.
using LiveDyeColour = std::atomic<int32_t>;
void ApplyDyeToLiveFrame(void* context, void* pixels, int width, int height, int bitsPerSample);
