// Pixel formats of SDK cameras (option 26 codes) and the model capability bits that announce
// them, shared by the pane's probe and the bit-depth and pixel-format sections.
#pragma once

#include <cstdint>

struct PaneFormatInfo {
  const char* name;
  bool raw;
  uint8_t sampleBits;
  uint8_t labelBits;
  bool hdr;
};
// Indexed by the code, 0-19.
extern const PaneFormatInfo PixelFormatTable[20];

struct ModelFormatRow {
  uint8_t bit;   // bit of the 64-bit model flags
  uint8_t code;  // pixel format code
};
extern const ModelFormatRow ModelFormatTable[15];

// Number of ModelFormatTable rows whose bit is set in the flags (low and high words).
uint8_t CountModelFormats(uint32_t lo, uint32_t hi);
// True when every format announced by a set bit is raw (also when none is set).
bool AllModelFormatsRaw(uint32_t lo, uint32_t hi);
