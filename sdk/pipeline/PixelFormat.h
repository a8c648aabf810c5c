// Pixel-format codes of the library and the per-format tables the pixel code consults.
#pragma once

#include <cstdint>

enum PixelFormatCode : uint8_t {
  kFmtRaw8 = 0, kFmtRaw10 = 1, kFmtRaw12 = 2, kFmtRaw14 = 3, kFmtRaw16 = 4, kFmtYuv411 = 5,
  kFmtVuyy = 6, kFmtYuv444 = 7, kFmtRgb888 = 8, kFmtGmcy8 = 9, kFmtGmcy12 = 10, kFmtUyvy = 11,
  kFmtRaw12Pack = 12, kFmtRaw11 = 13, kFmtHdr8HL = 14, kFmtHdr10HL = 15, kFmtHdr11HL = 16,
  kFmtHdr12HL = 17, kFmtHdr14HL = 18, kFmtRaw10Pack = 19,
};
constexpr unsigned kPixelFormatCount = 20;

// 1 for the raw (mosaic or grey sensor) formats.
inline constexpr uint8_t kPixelFormatRaw[kPixelFormatCount] = {1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
                                                               0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
// Significant bits per sample.
inline constexpr uint8_t kPixelFormatBits[kPixelFormatCount] = {8,  10, 12, 14, 16, 8,  8,
                                                                8,  8,  8,  12, 8,  12, 11,
                                                                16, 16, 16, 16, 16, 10};
// 1 for the two-byte (packed 4:2:2 and similar) formats.
inline constexpr uint8_t kPixelFormatTwoByte[kPixelFormatCount] = {0, 0, 0, 0, 0, 1, 1, 1, 0, 0,
                                                                   0, 1, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr bool IsRawFormat(uint8_t f) { return f < kPixelFormatCount && kPixelFormatRaw[f]; }
constexpr bool IsTwoByteFormat(uint8_t f) { return f < kPixelFormatCount && kPixelFormatTwoByte[f]; }
