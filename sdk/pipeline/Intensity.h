// Brightness of a frame inside a rectangle on the 0..255 scale, for each kind of frame, and
// the conversion of the stored relative rectangles to pixels. Rectangles are left, top,
// right, bottom with right and bottom exclusive; frame rows are stored bottom-up (rectangle
// row y is buffer row height - 1 - y). Measurements return -1 when the rectangle has no area
// inside the frame.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"
#include "sdk/pipeline/Pipeline.h"

int32_t AvgIntensityByte(int width, int height, const RECT& rc, const uint8_t* samples);
int32_t AvgIntensityUshort(int width, int height, const RECT& rc, uint8_t bits,
                           const uint16_t* samples);
int32_t PeakAverageIntensityByte(uint8_t percent, int width, int height, const RECT& rc,
                                 const uint8_t* samples, uint32_t* scratch256);
int32_t PeakAverageIntensityUshort(uint8_t percent, int width, int height, const RECT& rc,
                                   uint8_t bits, const uint16_t* samples, uint32_t* scratch);
int32_t AvgIntensityYuv(int width, int height, const RECT& rc, const uint8_t* frame,
                        const int32_t* lumaTable, uint8_t format);
int32_t AvgIntensityGmcy(int width, int height, const RECT& rc, const uint8_t* samples);
// The camera's own sums follow the image; frameBytes (image and trailer) must hold them,
// else -1.
int32_t GetAverageIntensityIsp8(int width, int height, const RECT& rc, uint8_t bits,
                                const uint8_t* frame, uint64_t frameBytes, uint8_t format);
int32_t GetAverageIntensityIsp16(int width, int height, const RECT& rc, uint8_t bits,
                                 const uint8_t* frame, uint64_t frameBytes, uint8_t format);

uint32_t PlIspStatsOffset(int width, int height, uint8_t format);
// Bytes of the camera's statistics block: eight-byte sums, white balance from 24, black from 48.
constexpr uint64_t kIspStatsBytes = 72;
uint32_t PlIspStatsOffset16(int width, int height, uint8_t format);

// Relative rectangle (ten-millionths of the frame) to pixels.
void PlClipRect(const PipelineCore& pl, PlRect* dst, const uint32_t src[4]);
inline void PlClipRect8(const Pipeline8& pl, PlRect* dst, const uint32_t src[4]) { PlClipRect(pl, dst, src); }
inline void PlClipRect16(const Pipeline16& pl, PlRect* dst, const uint32_t src[4]) { PlClipRect(pl, dst, src); }

// (a * f + 500) / 1000, 0 when that does not fit 32 bits.
uint32_t PlRoundMilli(uint16_t a, uint32_t f);
