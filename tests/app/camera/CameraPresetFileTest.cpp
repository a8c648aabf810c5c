// Camera preset files: every layout written here from the file-format table (not by the
// reader), each conversion's copies and defaults, the model names, sizes and CRC.
#include "app/camera/CameraPresetFile.h"

#include <boost/crc.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks ReadCameraPresetFile and ComparePresetModelName against preset files built in memory. A
// row of Layouts() gives one format's 16 tag bytes, its header and record sizes and the byte
// ranges that move into the 520-byte record. File() turns a row into bytes, lets a test edit the
// records and has Seal() close the file with its CRC. The tests then compare the records or the
// error code with values worked out here, so a wrong offset in the reader shows up. Bytes changed
// after File() need another Seal(), unless the test wants a wrong CRC.
struct FileLayout {
  uint32_t d1;
  uint16_t d2, d3;
  std::array<uint8_t, 8> d4;
  unsigned header, R;
  std::vector<std::array<unsigned, 3>> copies;  // new from, new to, old from
  char defaults;                                // 'A' all, 'B' 400/408/412, 0 none
};

// The file-format table: tags, header and record sizes, and the conversion lines.
const std::vector<FileLayout>& Layouts() {
  // The position is the layout number: row 0 is layout 1, and File() and the tests index with
  // layout - 1, so a new row belongs at the end. Both ends of a copy are inclusive. In the first
  // row {448, 450, 368} moves old bytes 368 to 370 to 448 to 450, while old bytes 371 to 375 of
  // the 376 are dropped.
  static const std::vector<FileLayout> t = {
      {0xBDD0A342, 0x07C8, 0x49B9, {0xB3, 0x52, 0x63, 0x5F, 0x10, 0xD0, 0x78, 0x8A}, 80, 376, {{0, 367, 0}, {448, 450, 368}}, 'A'},
      {0x65EE081B, 0xDF1C, 0x4EB7, {0xBD, 0xDE, 0x44, 0x44, 0xC9, 0x58, 0x7D, 0xC3}, 80, 384, {{0, 375, 0}, {448, 450, 376}}, 'A'},
      {0x8DF8766D, 0x0EFC, 0x44B4, {0xA4, 0x6D, 0xCB, 0x63, 0x14, 0x6F, 0x64, 0x89}, 80, 392,
       {{0, 375, 0}, {448, 452, 376}, {456, 459, 384}}, 'A'},
      {0x2346B9F4, 0x7A3E, 0x43D5, {0x89, 0xC8, 0xAC, 0x04, 0xEE, 0x0E, 0x6E, 0x37}, 80, 400,
       {{0, 375, 0}, {448, 452, 376}, {456, 467, 384}}, 'A'},
      {0xA494F8C7, 0x30D6, 0x45B0, {0x8F, 0x00, 0x32, 0x6E, 0x04, 0xA3, 0xE3, 0x22}, 80, 400,
       {{0, 375, 0}, {448, 452, 376}, {456, 467, 384}, {454, 455, 382}}, 'A'},
      {0xCB428A8E, 0x4E89, 0x460D, {0xA6, 0x6E, 0xD1, 0x2A, 0x03, 0x21, 0xE5, 0x81}, 80, 416,
       {{0, 391, 0}, {448, 452, 392}, {454, 455, 398}, {456, 467, 400}}, 'A'},
      {0x45347F6F, 0xB69C, 0x4BA9, {0x94, 0xE8, 0x95, 0x0D, 0xFC, 0x95, 0x1F, 0x42}, 80, 432,
       {{0, 399, 0}, {448, 453, 400}, {454, 455, 406}, {456, 475, 408}}, 'B'},
      {0xFDFA1A8F, 0x29EE, 0x454C, {0x91, 0x88, 0x3F, 0xA4, 0x62, 0x1A, 0x18, 0xEB}, 80, 440,
       {{0, 407, 0}, {448, 453, 408}, {454, 455, 414}, {456, 475, 416}}, 'B'},
      {0xDA75E192, 0x1F8A, 0x4CC5, {0xB9, 0x4E, 0x14, 0x25, 0x87, 0x33, 0x01, 0xDD}, 80, 456,
       {{0, 423, 0}, {448, 453, 424}, {454, 455, 430}, {456, 475, 432}}, 'B'},
      {0xEBBFDEE6, 0xB754, 0x436F, {0x85, 0x78, 0x35, 0x73, 0x50, 0x52, 0x2D, 0x0D}, 80, 464,
       {{0, 423, 0}, {448, 453, 424}, {454, 455, 430}, {456, 475, 432}, {481, 481, 457}}, 'B'},
      {0xB76DFCD2, 0x2E91, 0x4F41, {0x88, 0xA8, 0xF7, 0x2F, 0xFE, 0xC1, 0xFE, 0x6C}, 80, 464, {{0, 463, 0}}, 0},
      {0xDE493509, 0x483D, 0x45DC, {0xA2, 0x01, 0x23, 0x1E, 0xB1, 0xB1, 0x8B, 0x45}, 80, 472, {{0, 471, 0}}, 0},
      {0x42F8DC39, 0xF9F9, 0x46F0, {0xBC, 0x51, 0x12, 0x5E, 0xB4, 0xE0, 0x1C, 0xD2}, 80, 472, {{0, 471, 0}}, 0},
      {0x5F9E4EF8, 0xA9EA, 0x4CF7, {0xB4, 0xB7, 0xEE, 0xAC, 0x8B, 0xDA, 0xDB, 0x58}, 144, 488,
       {{0, 423, 0}, {448, 453, 424}, {454, 455, 430}, {456, 479, 432}, {480, 483, 456}, {484, 485, 460},
        {486, 490, 462}, {492, 497, 468}, {498, 498, 474}}, 0},
      {0x205B1ADE, 0x4D8A, 0x488B, {0x92, 0xCE, 0x97, 0x97, 0x5B, 0x32, 0xB8, 0x94}, 144, 520, {{0, 519, 0}}, 0},
  };
  return t;
}

// The factor 7 is odd, so the value repeats only after 256 offsets and a copy shifted by less than
// that is noticed. The record number adds 3, so mixed-up records differ too: byte 0 is 2 in record
// 0 and 5 in record 1.
uint8_t OldByte(size_t rec, size_t i) { return uint8_t(i * 7 + rec * 3 + 2); }

// The checksum covers all bytes but the last four and is stored there with its low byte first. The
// file must already have its final size, with those four bytes in place, because they are
// overwritten and not appended.
void Seal(std::vector<uint8_t>& f) {
  boost::crc_32_type crc;
  crc.process_bytes(f.data(), f.size() - 4);
  const uint32_t v = crc.checksum();
  for (int i = 0; i < 4; ++i) f[f.size() - 4 + i] = uint8_t(v >> (8 * i));
}

// Layout numbers start at 1. The size is header, records and four CRC bytes: layout 1 with two
// records gives 80 + 2 * 376 + 4 = 836. The edit callback gets a record in the old layout's
// offsets, after the pattern is filled in and before sealing, so edited files still carry a right
// CRC.
std::vector<uint8_t> File(int layout, const std::u16string& model, size_t count,
                          std::function<void(uint8_t*, size_t)> edit = nullptr) {
  const FileLayout& L = Layouts()[size_t(layout - 1)];
  std::vector<uint8_t> f(L.header + L.R * count + 4, 0);
  std::memcpy(f.data(), &L.d1, 4);
  std::memcpy(f.data() + 4, &L.d2, 2);
  std::memcpy(f.data() + 6, &L.d3, 2);
  std::memcpy(f.data() + 8, L.d4.data(), 8);
  // The name is cut to its field: 32 units with an 80-byte header, 64 with a 144-byte one. Shorter
  // names end in the zeros of the fresh buffer; a name that fills the field has no terminator.
  std::memcpy(f.data() + 16, model.data(), std::min<size_t>(model.size(), (L.header - 16) / 2) * 2);
  for (size_t r = 0; r < count; ++r) {
    uint8_t* rec = f.data() + L.header + r * L.R;
    for (size_t i = 0; i < L.R; ++i) rec[i] = OldByte(r, i);
    if (edit) edit(rec, r);
  }
  Seal(f);
  return f;
}

uint32_t U32(const CameraPresetRecord& r, size_t at) {
  uint32_t v;
  std::memcpy(&v, r.bytes + at, 4);
  return v;
}

int ReadPresets(const std::vector<uint8_t>& f, std::vector<CameraPresetRecord>& out, const char16_t* model = u"Cam") {
  return ReadCameraPresetFile(f.data(), uint32_t(f.size()), model, out);
}

TEST(CameraPresetFile, EveryLayoutConvertsItsRecords) {
  for (int layout = 1; layout <= 15; ++layout) {
    SCOPED_TRACE(layout);
    const FileLayout& L = Layouts()[size_t(layout - 1)];
    std::vector<CameraPresetRecord> got;
    ASSERT_EQ(ReadPresets(File(layout, u"Cam", 2), got), 0);
    ASSERT_EQ(got.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
      // Starting from zeros makes the comparison strict: a byte that no copy line or default
      // reaches must come out as 0, not as leftover data.
      std::array<uint8_t, 520> want{};
      for (const auto& c : L.copies)
        for (unsigned i = c[0]; i <= c[1]; ++i) want[i] = OldByte(r, c[2] + i - c[0]);
      auto put32 = [&](size_t at, uint32_t v) { std::memcpy(want.data() + at, &v, 4); };
      if (L.defaults == 'A') {
        want[453] = 1;
        put32(468, 350000);
        put32(472, 500);
      }
      // Defaults go in after the copies because they win over file data. In layout 8 the copy of 0
      // to 407 also fills byte 400, yet 1 is expected there. 'B' rows leave 453, 468 and 472
      // alone, since their copies bring these from the file.
      if (L.defaults) {
        want[400] = 1;
        put32(408, 5);
        put32(412, 5);
      }
      // The pattern puts both 16-bit fields above the limit: in record 0 bytes 346 and 347 are 120
      // and 127, which makes 32632, so 0 is expected. Values within the limit are covered by
      // LimitsOfTheCurrentLayout.
      if (layout == 15)
        for (size_t at : {346u, 370u})
          if ((want[at] | want[at + 1] << 8) > 1000) want[at] = want[at + 1] = 0;
      for (size_t i = 0; i < 520; ++i) ASSERT_EQ(got[r].bytes[i], want[i]) << "record " << r << " byte " << i;
    }
  }
}

TEST(CameraPresetFile, DefaultsOfLayoutOneAndNine) {
  std::vector<CameraPresetRecord> t;
  ASSERT_EQ(ReadPresets(File(1, u"Cam", 1), t), 0);
  EXPECT_EQ(t[0].bytes[400], 1);
  EXPECT_EQ(U32(t[0], 408), 5u);
  EXPECT_EQ(U32(t[0], 412), 5u);
  EXPECT_EQ(t[0].bytes[453], 1);
  EXPECT_EQ(U32(t[0], 468), 350000u);
  EXPECT_EQ(U32(t[0], 472), 500u);
  // Old bytes 400 and 408 are copied to the same offsets and then replaced by the defaults, so 7
  // and 9 must not survive. The other three edits land where layout 9 has no default and must come
  // through: new 453 is old 424 + 5 = 429.
  const auto nine = File(9, u"Cam", 1, [](uint8_t* rec, size_t) {
    rec[400] = 7;
    rec[408] = 9;
    rec[429] = 3;                                // new 453
    const uint32_t t468 = 1234, t472 = 77;       // new 468 and 472 from old 444 and 448
    std::memcpy(rec + 444, &t468, 4);
    std::memcpy(rec + 448, &t472, 4);
  });
  ASSERT_EQ(ReadPresets(nine, t), 0);
  EXPECT_EQ(t[0].bytes[400], 1);
  EXPECT_EQ(U32(t[0], 408), 5u);
  EXPECT_EQ(U32(t[0], 412), 5u);
  EXPECT_EQ(t[0].bytes[453], 3);
  EXPECT_EQ(U32(t[0], 468), 1234u);
  EXPECT_EQ(U32(t[0], 472), 77u);
}

TEST(CameraPresetFile, SizesCrcAndTheListOnFailure) {
  // The marker 42 shows whether a failed read touched the caller's list: success replaces the
  // contents, even with an empty list, while an error leaves them as they were.
  const CameraPresetRecord keep{{42}};
  std::vector<CameraPresetRecord> t{keep};
  // 148 bytes, current layout, no records.
  auto empty = File(15, u"Cam", 0);
  ASSERT_EQ(empty.size(), 148u);
  EXPECT_EQ(ReadPresets(empty, t), 0);
  EXPECT_TRUE(t.empty());
  t = {keep};
  empty[147] ^= 1;
  EXPECT_EQ(ReadPresets(empty, t), -5);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].bytes[0], 42);
  // A size that is not a whole number of records, even with a right CRC.
  auto odd = File(15, u"Cam", 1);
  // The extra byte goes in before the CRC, giving 144 + 520 + 1 + 4 = 669 bytes. Sealing again
  // leaves the size as the only reason for the refusal.
  odd.insert(odd.end() - 4, 0);
  Seal(odd);
  EXPECT_EQ(ReadPresets(odd, t), -5);
  // Layout 10 counts in units of 464 bytes; 12 and 13 read alike.
  for (size_t n : {0u, 1u, 3u}) EXPECT_EQ(ReadPresets(File(10, u"Cam", n), t), 0) << n;
  EXPECT_EQ(t.size(), 3u);
  std::vector<CameraPresetRecord> a, b;
  auto f12 = File(12, u"Cam", 2), f13 = File(13, u"Cam", 2);
  ASSERT_EQ(ReadPresets(f12, a), 0);
  ASSERT_EQ(ReadPresets(f13, b), 0);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 2 * 520), 0);
  // Short files and unknown tags.
  for (size_t n : {0u, 16u, 83u}) EXPECT_EQ(ReadCameraPresetFile(empty.data(), uint32_t(n), u"Cam", t), -5) << n;
  auto unknown = File(15, u"Cam", 1);
  // The new CRC matches the altered tag, so the -5 comes from the tag and not from the checksum.
  unknown[0] ^= 0xFF;
  Seal(unknown);
  EXPECT_EQ(ReadPresets(unknown, t), -5);
  // Current-layout files of 84 to 147 bytes end before their header: refused, never read past.
  for (size_t n = 84; n < 148; ++n) {
    std::vector<uint8_t> cut(empty.begin(), empty.begin() + long(n));
    std::vector<uint8_t> exact(cut);  // its own allocation, so the sanitizer sees any overrun
    EXPECT_EQ(ReadCameraPresetFile(exact.data(), uint32_t(n), u"Cam", t), -5) << n;
  }
}

TEST(CameraPresetFile, ModelNamesAreComparedBeforeTheCrc) {
  std::vector<CameraPresetRecord> t;
  auto other = File(15, u"Other", 1);
  other.back() ^= 1;  // wrong CRC: the model decides first
  EXPECT_EQ(ReadPresets(other, t), -6);
  const char16_t* cam = u"Scope(USB3.0)";
  EXPECT_EQ(ReadPresets(File(15, u"Scope(USB2.0)", 1), t, cam), -7);
  // Both the USB part and the ending differ here, and the USB difference is the one reported: -7
  // comes before -8.
  EXPECT_EQ(ReadPresets(File(15, u"Scope(USB2.0)@WBRGB", 1), t, cam), -7);
  EXPECT_EQ(ReadPresets(File(15, u"Scope(USB3.0)@WBRGB", 1), t, cam), -8);
  EXPECT_EQ(ReadPresets(File(15, u"Scope(USB3.0)", 1), t, u"Scope(USB3.0)@WBRGB"), -8);
  EXPECT_EQ(ReadPresets(File(3, u"Scope(USB2.0)", 1), t, cam), -7);  // the 32-unit field of the old layouts
  // The codes separate unrelated names (-6) from names that differ only in the USB part (-7) or
  // only in the @WBRGB ending (-8). Something must remain in front of the suffix, so "(USB2.0)"
  // against "(USB3.0)" is -6. The rest must match exactly, including case and the space in "A
  // (USB2.0)".
  struct Case {
    const char16_t *file, *camera;
    int expected;
  } cases[] = {{u"A", u"A", 0},          {u"A", u"B", -6},          {u"A@WBRGB", u"A", -8},
               {u"@WBRGB", u"", -6},      {u"(USB2.0)", u"(USB3.0)", -6}, {u"A (USB2.0)", u"A(USB3.0)", -6},
               {u"A(USB2.0)", u"A", -7}, {u"a", u"A", -6}};
  for (const Case& c : cases) EXPECT_EQ(ComparePresetModelName(c.file, c.camera), c.expected);
  // A name filling its whole field is compared as it stands, never past it.
  std::u16string full(64, u'x');
  auto f = File(15, full, 0);
  EXPECT_EQ(ReadPresets(f, t, full.c_str()), 0);
  std::u16string longer = full + u"y";
  EXPECT_EQ(ReadPresets(f, t, longer.c_str()), 0);  // the camera's name is read within 64 units too
}

TEST(CameraPresetFile, LimitsOfTheCurrentLayout) {
  // Record 0 has 1001 at offset 346, record 1 exactly 1000, and record 2 has 4000 at offset 370. A
  // value over 1000 becomes 0 and is not cut down to 1000, and each field is judged alone: record
  // 0 keeps its 7 at 370.
  auto f = File(15, u"Cam", 3, [](uint8_t* rec, size_t r) {
    const uint16_t v346 = r == 0 ? 1001 : r == 1 ? 1000 : 0, v370 = r == 2 ? 4000 : 7;
    std::memcpy(rec + 346, &v346, 2);
    std::memcpy(rec + 370, &v370, 2);
  });
  std::vector<CameraPresetRecord> t;
  ASSERT_EQ(ReadPresets(f, t), 0);
  auto u16 = [&](size_t r, size_t at) { return uint16_t(t[r].bytes[at] | t[r].bytes[at + 1] << 8); };
  EXPECT_EQ(u16(0, 346), 0);
  EXPECT_EQ(u16(1, 346), 1000);
  EXPECT_EQ(u16(2, 370), 0);
  EXPECT_EQ(u16(0, 370), 7);
}

}  // namespace
