/*
 * Recognises a stored preset table by its 16-byte tag and converts its records to the current
 * 520-byte form. Read looks up the layout, compares the model name, checks size and CRC, and then
 * passes each record through Convert. The layouts differ only in table data, so one converter
 * serves them all. The caller's records are replaced only after every check has passed.
 */
#include "sdk/pipeline/PresetFile.h"

#include <cstring>
#include <string_view>

#include <boost/crc.hpp>

#include "sdk/base/LittleEndian.h"

namespace presetfile {
namespace {

constexpr uint16_t kOldHeader = 84;

// A row's position plus one is its layout number, so the order must not change. Copy ranges
// include both ends: {368, 370, 448} moves three bytes to 448..450.
const Layout kLayouts[kLayoutCount] = {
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
    // Byte 491 was reserved when layout 14 was current; a converted record leaves it zero.
    {{0x5F9E4EF8, 0xA9EA, 0x4CF7, {0xB4, 0xB7, 0xEE, 0xAC, 0x8B, 0xDA, 0xDB, 0x58}}, 488, 168,
     {{424, 466, 448}, {468, 474, 492}}, 2, 0, 148},
    {{0x205B1ADE, 0x4D8A, 0x488B, {0x92, 0xCE, 0x97, 0x97, 0x5B, 0x32, 0xB8, 0x94}}, 520, 0, {}, 0, 0, 148},
};

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Stops at the terminator or the buffer's end, so an unterminated name is not overrun; null gives
// an empty view.
std::u16string_view Bounded(const char16_t* s, size_t units) {
  size_t n = 0;
  while (s && n < units && s[n]) ++n;
  return {s, n};
}

// A name that consists of the suffix alone is kept, so the result does not become empty.
std::u16string_view StripSuffix(std::u16string_view s, std::u16string_view suffix) {
  if (s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix) s.remove_suffix(suffix.size());
  return s;
}

// Clearing first leaves zero in every field the old layout lacked. With settingsBytes 0 the fields
// already sit at their current offsets and one copy does.
void Convert(const Layout& L, const uint8_t* src, uint8_t* dst, bool current) {
  std::memset(dst, 0, kRecordSize);
  if (L.settingsBytes == 0) {
    std::memcpy(dst, src, L.recordSize);
  } else {
    std::memcpy(dst, src, 256u + L.settingsBytes);
    for (unsigned c = 0; c < L.copyCount; ++c) {
      const CopyRange& r = L.copies[c];
      std::memcpy(dst + r.dest, src + r.from, r.to - r.from + 1u);
    }
  }
  // Layouts marked 'A' also lack these fields: binning becomes 1, aeMaxTime 350000 and aeMaxGain
  // 500.
  if (L.defaults == 'A') {
    dst[453] = 1;
    Put32(dst + 468, 350000);
    Put32(dst + 472, 500);
  }
  // Both 'A' and 'B' get aePolicy 1 and the two exposure tolerances set to 5.
  if (L.defaults) {
    dst[400] = 1;
    Put32(dst + 408, 5);
    Put32(dst + 412, 5);
  }
  // Offsets 346 and 370 are expoTimeDamp and expoGainDamp (256 + 90 and 256 + 114). They are per
  // mille, so a value such as 1200 is reset to 0.
  if (current)
    for (size_t at : {size_t(346), size_t(370)})
      if (Le16(dst + at) > 1000) dst[at] = dst[at + 1] = 0;
}

}  // namespace

const Layout& LayoutOf(int layout) { return kLayouts[layout - 1]; }

int LayoutOfTag(const uint8_t* tag) {
  for (int i = 0; i < kLayoutCount; ++i)
    if (std::memcmp(tag, &kLayouts[i].tag, 16) == 0) return i + 1;
  return 0;
}

uint32_t Crc32(const uint8_t* data, size_t length) {
  boost::crc_32_type crc;
  crc.process_bytes(data, length);
  return crc.checksum();
}

// Suffixes come off in stages, so the result names the smallest difference. Names that differ in
// both white-balance mode and USB generation give kOtherUsb.
int CompareModelName(const char16_t* fileName, size_t fileUnits, const char16_t* cameraName, size_t cameraUnits) {
  std::u16string_view a = Bounded(fileName, fileUnits), b = Bounded(cameraName, cameraUnits);
  if (a == b) return 0;
  a = StripSuffix(a, u"@WBRGB");
  b = StripSuffix(b, u"@WBRGB");
  if (a == b) return kOtherWbMode;
  a = StripSuffix(StripSuffix(a, u"(USB2.0)"), u"(USB3.0)");
  b = StripSuffix(StripSuffix(b, u"(USB2.0)"), u"(USB3.0)");
  return a == b ? kOtherUsb : kOtherModel;
}

int Read(const uint8_t* data, size_t size, const char16_t* cameraName, size_t cameraUnits,
         std::vector<uint8_t>& records, int onlyLayout) {
  if (!data || size < kMinSize) return kBadFormat;
  const int layout = LayoutOfTag(data);
  if (layout == 0 || (onlyLayout && layout != onlyLayout)) return kBadFormat;
  const Layout& L = kLayouts[layout - 1];
  // The whole header must be there before its name is read.
  if (size < L.header) return kBadFormat;
  // The header size counts a 16-byte tag and a 4-byte CRC: 84 leaves 32 name units, 148 leaves 64.
  const size_t nameUnits = (L.header - 20u) / 2u;
  char16_t name[kNameUnits];
  std::memcpy(name, data + 16, nameUnits * 2);  // copied out: the image may be unaligned
  if (const int r = CompareModelName(name, nameUnits, cameraName, cameraUnits); r < 0) return r;
  const uint64_t body = uint64_t(size) - L.header;
  if (body % L.recordSize != 0) return kBadFormat;
  // Checked after the name, so a table of another model is reported as such even if its CRC is
  // wrong.
  if (Crc32(data, size - 4) != Le32(data + size - 4)) return kBadFormat;
  const size_t n = size_t(body / L.recordSize);
  std::vector<uint8_t> out(n * kRecordSize);
  // The CRC is counted in the header size but stored at the end, so records begin four bytes
  // earlier: at 80 or 144.
  const uint8_t* src = data + (L.header - 4u);
  for (size_t i = 0; i < n; ++i) Convert(L, src + i * L.recordSize, out.data() + i * kRecordSize, layout == kCurrentLayout);
  records = std::move(out);
  return 0;
}

}  // namespace presetfile
