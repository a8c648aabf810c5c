// Readers of the fourteen earlier preset-table layouts. Each converts its records into the
// current 520-byte record; nothing is ever written in these layouts.
#include <cstring>

#include "sdk/pipeline/Preset.h"

namespace PgtTable {
namespace {

constexpr uint16_t kOldHeader = 84;  // tag, 64-byte name, CRC

const Layout kLayouts[14] = {
    {{0xBDD0A342, 0x07C8, 0x49B9, {0xB3, 0x52, 0x63, 0x5F, 0x10, 0xD0, 0x78, 0x8A}}, 376, 112,
     {{368, 370, 448}}, 1, 'A', kOldHeader},
    {{0x65EE081B, 0xDF1C, 0x4EB7, {0xBD, 0xDE, 0x44, 0x44, 0xC9, 0x58, 0x7D, 0xC3}}, 384, 120,
     {{376, 378, 448}}, 1, 'A', kOldHeader},
    {{0x8DF8766D, 0x0EFC, 0x44B4, {0xA4, 0x6D, 0xCB, 0x63, 0x14, 0x6F, 0x64, 0x89}}, 392, 120,
     {{376, 380, 448}, {384, 387, 456}}, 2, 'A', kOldHeader},
    {{0x2346B9F4, 0x7A3E, 0x43D5, {0x89, 0xC8, 0xAC, 0x04, 0xEE, 0x0E, 0x6E, 0x37}}, 400, 120,
     {{376, 380, 448}, {384, 395, 456}}, 2, 'A', kOldHeader},
    {{0xA494F8C7, 0x30D6, 0x45B0, {0x8F, 0x00, 0x32, 0x6E, 0x04, 0xA3, 0xE3, 0x22}}, 400, 120,
     {{376, 380, 448}, {382, 383, 454}, {384, 395, 456}}, 3, 'A', kOldHeader},
    {{0xCB428A8E, 0x4E89, 0x460D, {0xA6, 0x6E, 0xD1, 0x2A, 0x03, 0x21, 0xE5, 0x81}}, 416, 136,
     {{392, 396, 448}, {398, 399, 454}, {400, 411, 456}}, 3, 'A', kOldHeader},
    {{0x45347F6F, 0xB69C, 0x4BA9, {0x94, 0xE8, 0x95, 0x0D, 0xFC, 0x95, 0x1F, 0x42}}, 432, 144,
     {{400, 427, 448}}, 1, 'B', kOldHeader},
    {{0xFDFA1A8F, 0x29EE, 0x454C, {0x91, 0x88, 0x3F, 0xA4, 0x62, 0x1A, 0x18, 0xEB}}, 440, 152,
     {{408, 435, 448}}, 1, 'B', kOldHeader},
    {{0xDA75E192, 0x1F8A, 0x4CC5, {0xB9, 0x4E, 0x14, 0x25, 0x87, 0x33, 0x01, 0xDD}}, 456, 168,
     {{424, 451, 448}}, 1, 'B', kOldHeader},
    {{0xEBBFDEE6, 0xB754, 0x436F, {0x85, 0x78, 0x35, 0x73, 0x50, 0x52, 0x2D, 0x0D}}, 464, 168,
     {{424, 451, 448}, {457, 457, 481}}, 2, 'B', kOldHeader},
    {{0xB76DFCD2, 0x2E91, 0x4F41, {0x88, 0xA8, 0xF7, 0x2F, 0xFE, 0xC1, 0xFE, 0x6C}}, 464, 0, {}, 0, 0, kOldHeader},
    {{0xDE493509, 0x483D, 0x45DC, {0xA2, 0x01, 0x23, 0x1E, 0xB1, 0xB1, 0x8B, 0x45}}, 472, 0, {}, 0, 0, kOldHeader},
    {{0x42F8DC39, 0xF9F9, 0x46F0, {0xBC, 0x51, 0x12, 0x5E, 0xB4, 0xE0, 0x1C, 0xD2}}, 472, 0, {}, 0, 0, kOldHeader},
    {{0x5F9E4EF8, 0xA9EA, 0x4CF7, {0xB4, 0xB7, 0xEE, 0xAC, 0x8B, 0xDA, 0xDB, 0x58}}, 488, 168,
     {{424, 474, 448}}, 1, 0, 148},
};

uint32_t ReadLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void SetFixed(PresetRecord& r, char fixed) {
  if (fixed == 'A') {
    r.binning = 1;
    r.aeMaxTime = 350000;
    r.aeMaxGain = 500;
  }
  if (fixed == 'A' || fixed == 'B') {
    r.settings.aePolicy = 1;
    r.settings.aeThreshold = 5;
    r.settings.aeThldTrigger = 5;
  }
}

}  // namespace

const Layout& LayoutOf(int layout) { return kLayouts[layout - 1]; }

int OlderLayout(const uint8_t* tag) {
  for (int i = 0; i < 14; ++i)
    if (std::memcmp(tag, &kLayouts[i].tag, 16) == 0) return i + 1;
  return 0;
}

int ReadFormat(int layout, const uint8_t* blob, size_t length, const char16_t* cameraName,
               std::vector<PresetRecord>& table) {
  if (layout < 1 || layout > 14) return kPresetBadFormat;
  const Layout& L = kLayouts[layout - 1];
  // The name lies inside the header, so the header must be there before it is compared.
  if (!blob || length < L.header) return kPresetBadFormat;
  size_t nameUnits = (L.header - 20) / 2;
  char16_t name[kPresetNameUnits] = {};
  std::memcpy(name, blob + 16, nameUnits * 2);
  if (int r = MatchModelName(name, nameUnits, cameraName); r < 0) return r;
  if ((uint64_t(length) - L.header) % L.recordSize != 0) return kPresetBadFormat;
  if (PresetCrc32(blob, length - 4) != ReadLe32(blob + length - 4)) return kPresetBadFormat;

  size_t n = (length - L.header) / L.recordSize;
  const uint8_t* records = blob + (L.header - 4);
  std::vector<PresetRecord> out(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* src = records + i * L.recordSize;
    auto* dst = reinterpret_cast<uint8_t*>(&out[i]);
    std::memset(dst, 0, sizeof(PresetRecord));
    if (L.settingsBytes == 0) {
      std::memcpy(dst, src, L.recordSize);
      continue;
    }
    std::memcpy(dst, src, 256 + L.settingsBytes);
    for (unsigned c = 0; c < L.copyCount; ++c) {
      const CopyRange& cr = L.copies[c];
      std::memcpy(dst + cr.dest, src + cr.from, cr.to - cr.from + 1u);
    }
    SetFixed(out[i], L.fixed);
  }
  table = std::move(out);
  return 0;
}

#define NEMBRA_PGT_READER(n)                                                                     \
  int ReadFormat##n(const uint8_t* b, size_t len, const char16_t* name, std::vector<PresetRecord>& t) { \
    return ReadFormat(n, b, len, name, t);                                                       \
  }
NEMBRA_PGT_READER(1)
NEMBRA_PGT_READER(2)
NEMBRA_PGT_READER(3)
NEMBRA_PGT_READER(4)
NEMBRA_PGT_READER(5)
NEMBRA_PGT_READER(6)
NEMBRA_PGT_READER(7)
NEMBRA_PGT_READER(8)
NEMBRA_PGT_READER(9)
NEMBRA_PGT_READER(10)
NEMBRA_PGT_READER(11)
NEMBRA_PGT_READER(12)
NEMBRA_PGT_READER(13)
NEMBRA_PGT_READER(14)
#undef NEMBRA_PGT_READER

}  // namespace PgtTable
