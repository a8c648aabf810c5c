// Tone tables: contrast, brightness and gamma composed into one table (CalcLut), the
// computed tone-mapping curve, the built-in curve and subsampling of 16-bit tables.
#pragma once

#include <cstdint>

// dst: max + 1 entries (max = 2^bits - 1 for 16-bit samples, 255 for 8-bit); curve, when
// given, is applied last.
void CalcLut8(uint8_t* dst, uint8_t bits, bool contrastVariant, int32_t contrast,
              int32_t brightness, int32_t gamma, const uint8_t* curve);
void CalcLut16(uint16_t* dst, uint8_t bits, bool contrastVariant, int32_t contrast,
               int32_t brightness, int32_t gamma, const uint16_t* curve);

void PlGammaTable8(double a, double b, double c, uint8_t* dst);
void PlGammaTable16(double a, double b, double c, uint8_t bits, uint16_t* dst);

// dst[i] = src[i << (16 - bits)] >> (16 - bits) for i < 2^bits.
void PlSubsampleLut(uint16_t* dst, const uint16_t* src, uint8_t bits);

// The built-in tone-mapping curve: 256 bytes, and 65536 16-bit entries.
const uint8_t* BuiltinToneCurve8();
const uint16_t* BuiltinToneCurve16();
