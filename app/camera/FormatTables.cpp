/*
 * Static tables that tie bits of the 64-bit model flags to pixel format codes, with two queries
 * over them. Both walk ModelFormatTable, test each row's bit, and use the row's code as an index
 * into PixelFormatTable, whose order must therefore not change.
 */
#include "app/camera/FormatTables.h"

const PaneFormatInfo PixelFormatTable[20] = {
    {"RAW8", true, 8, 8, false},      {"RAW10", true, 10, 10, false},    {"RAW12", true, 12, 12, false},
    {"RAW14", true, 14, 14, false},   {"RAW16", true, 16, 16, false},    {"YUV411", false, 8, 12, false},
    {"VUYY", false, 8, 16, false},    {"YUV444", false, 8, 24, false},   {"RGB888", false, 8, 24, false},
    {"GMCY8", false, 8, 8, false},    {"GMCY12", false, 12, 12, false},  {"UYVY", false, 8, 12, false},
    {"RAW12PACK", true, 12, 12, false}, {"RAW11", true, 11, 11, false},  {"HDR8HL", true, 16, 16, true},
    {"HDR10HL", true, 16, 16, true},  {"HDR11HL", true, 16, 16, true},   {"HDR12HL", true, 16, 16, true},
    {"HDR14HL", true, 16, 16, true},  {"RAW10PACK", true, 10, 10, false}};

// Codes 14 to 18, the HDR formats, have no row, so no model bit announces them here.
const ModelFormatRow ModelFormatTable[15] = {{31, 0}, {12, 1}, {55, 13}, {13, 2}, {53, 12}, {57, 19}, {14, 3}, {15, 4},
                                             {27, 5}, {28, 6}, {29, 7},  {30, 8}, {32, 9},  {33, 10}, {34, 11}};

namespace {
// Bits from 32 up lie in hi: bit 32 is its lowest bit.
bool Has(uint32_t lo, uint32_t hi, uint8_t bit) { return ((uint64_t(hi) << 32 | lo) >> bit) & 1; }
}  // namespace

uint8_t CountModelFormats(uint32_t lo, uint32_t hi) {
  uint8_t n = 0;
  for (const ModelFormatRow& r : ModelFormatTable)
    if (Has(lo, hi, r.bit)) ++n;
  return n;
}

bool AllModelFormatsRaw(uint32_t lo, uint32_t hi) {
  for (const ModelFormatRow& r : ModelFormatTable)
    if (Has(lo, hi, r.bit) && !PixelFormatTable[r.code].raw) return false;
  return true;
}
