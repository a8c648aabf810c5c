// Whole-frame sample conversions outside the numeric stages: unpacking of packed 10-bit and
// 12-bit raw frames, raw bit shifts, negative images and 16-bit to 8-bit output.
#pragma once

#include <cstddef>
#include <cstdint>

// Unpack a packed frame of width x height samples in place to 16-bit words, then move the
// camera's trailing block of `trailing` bytes from its packed place (the packed length
// rounded up to 16 bytes) to directly behind the words. `capacity` is the buffer's size in
// bytes: a frame whose words do not fit is left alone, a trailing block that does not fit
// is dropped.
void PlUnpack10(uint8_t* buf, uint32_t trailing, int width, int height, size_t capacity);
void PlUnpack12(uint8_t* buf, uint32_t trailing, int width, int height, size_t capacity);

// amount > 0 shifts left, < 0 right (zero fill); uses the global SIMD switch.
void PlShiftRaw16(uint16_t* buf, int width, int height, int16_t amount);

void PlNegative8(uint8_t* buf, int width, int height, int channels, bool useSimd);
void PlNegative16(uint16_t* buf, int width, int height, int channels, int bits, bool useSimd);

// Keeps the 8 most significant of `bits` significant bits, row by row at each stride.
void PlShift16To8(const uint16_t* src, uint8_t* dst, int width, int height, int channels,
                  int bits, bool useSimd);
