// The library's own vector kernels. A kernel never decides whether it may run: the caller
// checks the SIMD switch and the processor features (Cpu()) and calls the kernel of the best
// level present. The dispatchers (SimdSubFloor*, SimdSubFrame*, Simd16To8) decide
// themselves and report whether they did the work. Results equal the plain loops of
// SampleOps.h for every input.
#pragma once

#include <cstddef>
#include <cstdint>

void SimdNegative8Avx2(uint8_t* buf, int width, int height, int channels);
void SimdNegative8Sse(uint8_t* buf, int width, int height, int channels);
void SimdNegative16Avx2(uint16_t* buf, int width, int height, int channels, int bits);
void SimdNegative16Sse(uint16_t* buf, int width, int height, int channels, int bits);

void SimdSubConst8Avx2(uint8_t* buf, int width, int height, int8_t value);
void SimdSubConst8Sse(uint8_t* buf, int width, int height, int8_t value);
void SimdSubConst16Avx2(uint16_t* buf, int width, int height, int16_t value);
void SimdSubConst16Sse(uint16_t* buf, int width, int height, int16_t value);

void SimdShift16Avx2(uint16_t* buf, int width, int height, int16_t amount);
void SimdShift16Sse(uint16_t* buf, int width, int height, int16_t amount);

// False (nothing done) when frame and dark frame lie at different offsets from the vector
// alignment.
bool SimdSubFrame8Avx2(int width, int height, uint8_t* frame, const uint8_t* dark);
bool SimdSubFrame16Avx2(int width, int height, uint16_t* frame, const uint16_t* dark);
bool SimdSubFrame8(int width, int height, uint8_t* frame, const uint8_t* dark);
bool SimdSubFrame16(int width, int height, uint16_t* frame, const uint16_t* dark);

void Simd16To8Avx2(const uint16_t* src, uint8_t* dst, int width, int height, int channels,
                   int bits);
bool Simd16To8(const uint16_t* src, uint8_t* dst, int width, int height, int channels,
               int bits);

void SimdGain8Avx2(int width, int height, uint8_t* buf, const uint32_t* gain);
void SimdGain8Sse(int width, int height, uint8_t* buf, const uint32_t* gain);
void SimdGain16Avx2(int width, int height, uint16_t* buf, int bits, const uint32_t* gain);
void SimdGain16Sse(int width, int height, uint16_t* buf, int bits, const uint32_t* gain);

void SimdUsm8(const uint8_t* src, const uint8_t* blurred, uint8_t* dst, int width, int height,
              int channels, int32_t amount, int32_t threshold);
void SimdUsm16(const uint16_t* src, const uint16_t* blurred, uint16_t* dst, int width,
               int height, int channels, int bits, int32_t amount, int32_t threshold);

void SimdClip16(uint16_t* buf, int width, int height, int channels, int bits);
void SimdClip16Sse41(uint16_t* buf, int width, int height, int channels, int bits);
void SimdClip16Sse(uint16_t* buf, int width, int height, int channels, int bits);

// In place, 12-bit packed samples (two in three bytes) to 16-bit words; even sample count.
void SimdUnpack12(uint8_t* buf, int width, int height);

void SimdSubFloor8(int width, int height, uint8_t* buf, uint8_t value);
bool SimdSubFloor16(int width, int height, uint16_t* buf, uint16_t value);

// Clamp of 16-bit samples to the bit depth at the best level present (no switch).
void SimdClip16Best(uint16_t* buf, int width, int height, int channels, int bits);

// Interior pixels of one bilinear demosaic row, from x0 (even) towards x1: above, row and
// below are the raw rows, out the output row. greenFirst: green sits at x0; xOut is the output
// sample of the row's other colour, yOut that of the colour the row lacks. Works in whole
// AVX-512 and then AVX2 vectors where present and returns the first x it left to the plain loop.
int SimdBilinearRow8(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                     uint8_t* out, int x0, int x1, int channels, bool greenFirst, int xOut,
                     int yOut);
int SimdBilinearRow16(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                      uint16_t* out, int x0, int x1, int channels, bool greenFirst, int xOut,
                      int yOut);

// In place through 8-bit tables: sample i of the row goes through tables[i % period] (period 1
// to 4; a null table leaves its samples alone). Uses 64-byte byte permutes; false (nothing
// done) when the processor lacks AVX-512 VBMI.
bool SimdLut8Row(uint8_t* row, size_t n, const uint8_t* const* tables, int period);

// In place through 16-bit tables, read at each sample's value as the plain loop reads them:
// sample i of the row goes through tables[i % period] (period 1 to 4; with period 4 a null fourth table leaves those samples
// alone). False (nothing done) without AVX2 and BMI1, or with another null table.
bool SimdLut16Row(uint16_t* row, size_t n, const uint16_t* const* tables, int period);

// 16-bit samples to bytes through a 65536-entry table whose entries are all below 256:
// dst[i] = table[src[i]]. False (nothing done) without AVX2 and BMI1.
bool SimdLut16To8Row(const uint16_t* src, uint8_t* dst, size_t n, const uint16_t* table);

// White balance (with black offsets) of one mosaic row of 16-bit samples from src to row (the
// same row or one apart), for tables known to be products: sample x, less its offset (even or odd
// x, floored at 0), becomes min(trunc(f · v), max) in double precision; where the offset value
// exceeds max, the tables (which hold the offset too) serve. False (nothing done) without AVX-512.
bool SimdWbRow16(const uint16_t* src, uint16_t* row, size_t n, const uint16_t* tabEven, const uint16_t* tabOdd, uint16_t offEven,
                 uint16_t offOdd, double fEven, double fOdd, uint32_t max);
// The same with min((v · mul) >> shift, max) in place of the product, for multipliers the caller
// has checked against the tables for every v up to max (shift 1 to 16). False without AVX2.
bool SimdWbRow16Mul(const uint16_t* src, uint16_t* row, size_t n, const uint16_t* tabEven, const uint16_t* tabOdd, uint16_t offEven,
                    uint16_t offOdd, uint16_t mulEven, uint16_t mulOdd, int shift, uint32_t max);

// Level ranges of one row of 16-bit samples in place, for tables the caller has checked to hold
// min(trunc(max(v - off[c], 0) · mul[c]), max) in single precision for every v up to max: sample i
// is of channel c = i % period (1 or 3) and goes through tables[c] where it exceeds max. False
// (nothing done) without AVX-512.
bool SimdLevelRow16(uint16_t* row, size_t n, int period, const float* off, const float* mul, uint16_t max,
                    const uint16_t* const* tables);

// Colour mix of one row of pixels in place: out[q] = clamp((c[3q]·R + c[3q+1]·G + c[3q+2]·B)
// >> 14, 0, max), R at sample ri, B at bi, G at 1; channels 3 or 4 (the fourth stays). The
// caller guarantees that every sum fits 32 bits. False (nothing done) without AVX2.
// Interleaved pixels are split and joined with byte shuffles.
bool SimdMixRow8(uint8_t* row, int width, int channels, int ri, int bi, const int32_t* coef,
                 int32_t max);
bool SimdMixRow16(uint16_t* row, int width, int channels, int ri, int bi, const int32_t* coef,
                  int32_t max);
// The same for 16-bit samples, each result then through tone (65536 entries) unless it is null:
// with AVX-512 for three-sample pixels when max and every coefficient fit signed 16 bits, else
// with AVX2 when max is below 65535 (every sum must fit 32 bits, as above). Returns the number
// of leading pixels done (0 when it cannot run).
int SimdMixToneRow16(uint16_t* row, int width, int channels, int ri, int bi, const int32_t* coef,
                     int32_t max, const uint16_t* tone);

// Black level of one mosaic row in place: samples at even x lose `even`, at odd x `odd`,
// floored at 0 (unsigned saturating subtraction), AVX2 or SSE2.
void SimdSubFloorPairs8(uint8_t* row, size_t n, uint8_t even, uint8_t odd);
void SimdSubFloorPairs16(uint16_t* row, size_t n, uint16_t even, uint16_t odd);

// Black level of one row of 3- or 4-sample pixels in place: sample i loses off[i % channels]
// floored at 0; a fourth sample stays. AVX2 or SSE2.
void SimdSubFloorPixels8(uint8_t* row, size_t n, int channels, const uint8_t* off);
void SimdSubFloorPixels16(uint16_t* row, size_t n, int channels, const uint16_t* off);
