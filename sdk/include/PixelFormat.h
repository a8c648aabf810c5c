// Pixel-format codes of the library and the one table of what each code means: the camera
// object, the image settings and the pixel code all read it.
#pragma once

#include <cstdint>

enum PixelFormatCode : uint8_t {
  kFmtRaw8 = 0, kFmtRaw10 = 1, kFmtRaw12 = 2, kFmtRaw14 = 3, kFmtRaw16 = 4, kFmtYuv411 = 5,
  kFmtVuyy = 6, kFmtYuv444 = 7, kFmtRgb888 = 8, kFmtGmcy8 = 9, kFmtGmcy12 = 10, kFmtUyvy = 11,
  kFmtRaw12Pack = 12, kFmtRaw11 = 13, kFmtHdr8HL = 14, kFmtHdr10HL = 15, kFmtHdr11HL = 16,
  kFmtHdr12HL = 17, kFmtHdr14HL = 18, kFmtRaw10Pack = 19,
};
constexpr unsigned kPixelFormatCount = 20;

struct PixelFormatInfo {
  const char* name;
  bool raw;              // mosaic or grey sensor data
  uint8_t bitsPerPixel;  // what get_RawFormat reports; the pipeline's depth for the format
  uint8_t bits;          // significant bits: above 8 selects the 16-bit pipeline
  uint8_t bytes;         // per sample in a front buffer after unpacking
  bool hdr;
  bool twoByte;          // two bytes per pixel as the device sends them
};

inline constexpr PixelFormatInfo kPixelFormats[kPixelFormatCount] = {
    {"RAW8", true, 8, 8, 1, false, false},         {"RAW10", true, 10, 10, 2, false, false},
    {"RAW12", true, 12, 12, 2, false, false},      {"RAW14", true, 14, 14, 2, false, false},
    {"RAW16", true, 16, 16, 2, false, false},      {"YUV411", false, 12, 8, 2, false, true},
    {"VUYY", false, 16, 8, 2, false, true},        {"YUV444", false, 24, 8, 3, false, true},
    {"RGB888", false, 24, 8, 3, false, false},     {"GMCY8", false, 8, 8, 1, false, false},
    {"GMCY12", false, 12, 12, 2, false, false},    {"UYVY", false, 12, 8, 2, false, true},
    {"RAW12PACK", true, 12, 12, 2, false, false},  {"RAW11", true, 11, 11, 2, false, false},
    {"HDR8HL", true, 16, 16, 2, true, false},      {"HDR10HL", true, 16, 16, 2, true, false},
    {"HDR11HL", true, 16, 16, 2, true, false},     {"HDR12HL", true, 16, 16, 2, true, false},
    {"HDR14HL", true, 16, 16, 2, true, false},     {"RAW10PACK", true, 10, 10, 2, false, false},
};

// Name of a code; "none" for 20 and anything beyond.
constexpr const char* PixelFormatName(uint8_t f) { return f < kPixelFormatCount ? kPixelFormats[f].name : "none"; }
// Bytes per sample after unpacking; 0 for codes outside the table.
constexpr unsigned PixelFormatBytes(uint8_t f) { return f < kPixelFormatCount ? kPixelFormats[f].bytes : 0; }
// Significant bits; 8 for codes outside the table.
constexpr unsigned PixelFormatBits(uint8_t f) { return f < kPixelFormatCount ? kPixelFormats[f].bits : 8; }
constexpr bool IsRawFormat(uint8_t f) { return f < kPixelFormatCount && kPixelFormats[f].raw; }
constexpr bool IsTwoByteFormat(uint8_t f) { return f < kPixelFormatCount && kPixelFormats[f].twoByte; }
