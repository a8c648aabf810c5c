// Stand-alone conversion of a caller's raw Bayer buffer to a B,G,R image (rows top-down),
// with the pipeline's own default interpolation.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"
#include "sdk/include/BayerLayout.h"

// Pattern index of the cell at (x, y) of a frame of pattern p: the pattern of a region whose
// origin is x, y.
constexpr unsigned PlBayerOffset(unsigned p, int x, int y) { return BayerShift(p, unsigned(x) & 1, unsigned(y) & 1); }

// 8-bit input gives 24 or 32 bits; 9..16-bit input 24, 32, 48 or 64 bits (24 and 32 keep the
// 8 most significant bits). S_OK also when the frame is too small to write anything;
// E_INVALIDARG for other bit counts or a negative size, E_POINTER for missing buffers,
// E_OUTOFMEMORY when the scratch image cannot be made.
HRESULT DeBayerRaw(uint32_t fourcc, int width, int height, const void* raw, void* out, int inBits, int outBits);

void BayerToRgb8(unsigned pattern, const uint8_t* table, int width, int height, const uint8_t* raw, uint8_t* out,
                 int bits, int channels);
void BayerToRgb16(unsigned pattern, const uint8_t* table, int width, int height, const uint16_t* raw, uint16_t* out,
                  int bits, int channels);
