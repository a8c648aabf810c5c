/*
 * Checks how preset tables are turned into blobs, parsed back and kept in the camera's INI store.
 * The helpers build blobs in the current layout and in fourteen older ones, each made of a tag, a
 * model name, the records and a CRC in the last four bytes. Tests that damage a blob on purpose
 * either reseal it, to get past the CRC to a later check, or leave the CRC stale to test that
 * check itself. The store tests go through Preset, which loads on construction and picks its key
 * by white-balance mode.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/base/CameraConfig.h"
#include "sdk/pipeline/Preset.h"
#include "tests/sdk/pipeline/PlBaseFixture.h"

namespace {

// Fills the whole object, padding included, so that records can be compared with memcmp, and
// neighbouring bytes differ by 7 so a shifted copy shows. The name must fit r.name. The two
// damping values are then set within 0..1000, because loading clears larger ones and a round trip
// would no longer match.
PresetRecord Patterned(const std::u16string& name, uint8_t seed) {
  PresetRecord r;
  auto* b = reinterpret_cast<uint8_t*>(&r);
  for (size_t i = 0; i < sizeof r; ++i) b[i] = uint8_t(i * 7 + seed);
  std::memset(r.name, 0, sizeof r.name);
  std::memcpy(r.name, name.data(), name.size() * 2);
  r.settings.expoTimeDamp = 300;
  r.settings.expoGainDamp = 900;
  return r;
}

// Overwrites four existing bytes and never grows the buffer, so at + 4 must not exceed its size.
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The CRC covers everything before the last four bytes, so this must be the final edit to a blob,
// and the blob needs at least four bytes.
void SealCrc(std::vector<uint8_t>& b) { PutLe32(b, b.size() - 4, PresetCrc32(b.data(), b.size() - 4)); }

// A current-layout blob with the given stored name and records.
std::vector<uint8_t> CurrentBlob(const std::u16string& storedName, const std::vector<PresetRecord>& recs) {
  // Zero-filled, so the units after the stored name are zero. The name must fit kPresetNameUnits.
  char16_t name[kPresetNameUnits] = {};
  std::memcpy(name, storedName.data(), storedName.size() * 2);
  // PresetBuildBlob returns nothing for an empty table, so a header without records is put
  // together by hand: tag at 0, name at 16, CRC at the end.
  if (recs.empty()) {
    std::vector<uint8_t> b(kPresetBlobHeader);
    std::memcpy(b.data(), &kPresetTag, 16);
    std::memcpy(b.data() + 16, name, sizeof name);
    SealCrc(b);
    return b;
  }
  return PresetBuildBlob(name, recs);
}

}  // namespace

// 0xCBF43926 is the published check value of the common CRC-32 for these nine digits, taken
// without the terminating zero.
TEST(PresetBlob, CrcIsTheStandardOne) {
  const char* text = "123456789";
  EXPECT_EQ(PresetCrc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
}

TEST(PresetBlob, LayoutOfTheStoredTable) {
  std::vector<PresetRecord> recs = {Patterned(u"one", 1), Patterned(u"two", 2)};
  char16_t name[kPresetNameUnits] = u"Cam X";
  auto blob = PresetBuildBlob(name, recs);
  // The 148 bytes are 144 for tag and name in front of the records and 4 for the CRC behind them.
  // Two records give 1188 bytes, the second one starting at 144 + 520 = 664.
  ASSERT_EQ(blob.size(), 148u + 2 * 520);
  // Written out instead of using kPresetTag, so a changed constant fails here. Stored tables are
  // recognised by these bytes.
  const uint8_t tag[16] = {0xDE, 0x1A, 0x5B, 0x20, 0x8A, 0x4D, 0x8B, 0x48, 0x92, 0xCE, 0x97, 0x97, 0x5B, 0x32, 0xB8, 0x94};
  EXPECT_EQ(std::memcmp(blob.data(), tag, 16), 0);
  EXPECT_EQ(blob[16], 'C');
  EXPECT_EQ(std::memcmp(blob.data() + 144 + 520, &recs[1], 520), 0);
  uint32_t crc = PresetCrc32(blob.data(), blob.size() - 4);
  // The CRC is stored lowest byte first, so its top byte ends the blob.
  EXPECT_EQ(blob[blob.size() - 4], uint8_t(crc));
  EXPECT_EQ(blob.back(), uint8_t(crc >> 24));
  EXPECT_TRUE(PresetBuildBlob(name, {}).empty());
}

TEST(PresetBlob, ModelNameMatch) {
  // A difference only in the "@WBRGB" ending or only in the "(USB...)" part has its own result. A
  // different base name is another model.
  struct Case {
    const char16_t* stored;
    const char16_t* camera;
    int result;
  } cases[] = {
      {u"Cam X", u"Cam X", 0},
      {u"Cam X@WBRGB", u"Cam X", kPresetOtherWbMode},
      {u"Cam X", u"Cam X@WBRGB", kPresetOtherWbMode},
      {u"Cam X(USB3.0)", u"Cam X(USB2.0)", kPresetOtherUsb},
      {u"Cam X(USB3.0)@WBRGB", u"Cam X@WBRGB", kPresetOtherUsb},
      {u"Cam Y", u"Cam X", kPresetOtherModel},
  };
  for (const auto& c : cases) {
    // Table and blob both hold one record, so a size of 1 also fits the matching row, where the
    // loaded record must replace the old one and not be appended.
    std::vector<PresetRecord> table = {Patterned(u"keep", 9)};
    auto blob = CurrentBlob(c.stored, {Patterned(u"p", 3)});
    EXPECT_EQ(PresetParseBlob(blob.data(), blob.size(), c.camera, table), c.result);
    EXPECT_EQ(table.size(), 1u);  // a refused blob leaves the table alone
  }
}

TEST(PresetBlob, ShortDamagedOrForeignBlobsAreRefused) {
  std::vector<PresetRecord> table;
  auto good = CurrentBlob(u"Cam", {Patterned(u"a", 1)});

  // One byte too many with a valid CRC: 148 + 520 + 1 = 669 bytes is not a whole number of
  // records, so the length alone must cause the refusal.
  auto longer = good;
  longer.push_back(0);
  SealCrc(longer);
  EXPECT_EQ(PresetParseBlob(longer.data(), longer.size(), u"Cam", table), kPresetBadFormat);

  // The flipped bits lie in the name, in the record and in the CRC itself. None is resealed, so
  // the CRC check has to catch each.
  for (size_t at : {size_t(0x20), size_t(200), good.size() - 1}) {
    auto flipped = good;
    flipped[at] ^= 0x10;
    EXPECT_EQ(PresetParseBlob(flipped.data(), flipped.size(), u"Cam", table), kPresetBadFormat) << at;
  }

  // Shorter than its header: refused before the name (which would lie past the end) is read.
  std::vector<uint8_t> shortBlob(good.begin(), good.begin() + 100);
  EXPECT_EQ(PresetParseBlob(shortBlob.data(), shortBlob.size(), u"Cam", table), kPresetBadFormat);
  // 83 bytes is one less than the 84-byte header of the older layouts, while the 100 bytes above
  // lie between that and the current 148.
  std::vector<uint8_t> tiny(good.begin(), good.begin() + 83);
  EXPECT_EQ(PresetParseBlob(tiny.data(), tiny.size(), u"Cam", table), kPresetBadFormat);

  auto foreign = good;
  // Changes one tag byte and reseals, which leaves the unknown tag as the only reason to refuse.
  foreign[3] ^= 1;
  SealCrc(foreign);
  EXPECT_EQ(PresetParseBlob(foreign.data(), foreign.size(), u"Cam", table), kPresetBadFormat);
  EXPECT_EQ(PresetParseBlob(nullptr, 0, u"Cam", table), kPresetEmpty);
  EXPECT_TRUE(table.empty());

  auto empty = CurrentBlob(u"Cam", {});
  // A header without records is a valid empty table and gives 0, unlike a missing blob, which
  // gives kPresetEmpty.
  EXPECT_EQ(PresetParseBlob(empty.data(), empty.size(), u"Cam", table), 0);
  EXPECT_TRUE(table.empty());
}

TEST(PresetBlob, DampingAboveRangeIsClearedOnLoad) {
  auto r = Patterned(u"d", 4);
  // 1001 is the first value out of range and becomes 0, not 1000, while the limit of 1000 is kept.
  r.settings.expoTimeDamp = 1001;
  r.settings.expoGainDamp = 1000;
  auto blob = CurrentBlob(u"Cam", {r});
  std::vector<PresetRecord> table;
  ASSERT_EQ(PresetParseBlob(blob.data(), blob.size(), u"Cam", table), 0);
  EXPECT_EQ(table[0].settings.expoTimeDamp, 0);
  EXPECT_EQ(table[0].settings.expoGainDamp, 1000);
}

class PresetStoreTest : public PlConfigFixture {
 protected:
  // The base version must run first, since it creates the folder that NewConfig puts the INI file
  // in.
  void SetUp() override {
    PlConfigFixture::SetUp();
    model.name = u"SimCam Z";
  }
  DeviceModel model{};
};

TEST_F(PresetStoreTest, SaveAndLoadRoundTripByteForByte) {
  std::unique_ptr<CameraConfig> cfg(NewConfig(&model));
  std::vector<uint8_t> first;
  {
    // Kept in its own scope, so the second Preset can get the records only through cfg.
    Preset p(&model, cfg.get());
    EXPECT_EQ(p.LoadResult(), kPresetEmpty);
    EXPECT_STREQ(p.BlobKey(), "pgt");
    p.Records() = {Patterned(u"first", 1), Patterned(u"second", 2), Patterned(u"third", 3)};
    ASSERT_EQ(p.Save(), 0);
    first = cfg->GetBlob("pgt");
    ASSERT_EQ(first.size(), 148u + 3 * 520);
  }
  Preset again(&model, cfg.get());
  ASSERT_EQ(again.LoadResult(), 0);
  ASSERT_EQ(again.Records().size(), 3u);
  auto rec = again.GetRecord(1);
  auto want = Patterned(u"second", 2);
  EXPECT_EQ(std::memcmp(&rec, &want, sizeof rec), 0);
  // Saving an unmodified table must reproduce the same bytes, which shows that loading changed
  // nothing.
  ASSERT_EQ(again.Save(), 0);
  EXPECT_EQ(cfg->GetBlob("pgt"), first);

  // Past the end: an all-zero record.
  PresetRecord none = again.GetRecord(3);
  // Cleared with memset so that padding is zero too, as memcmp looks at it.
  PresetRecord zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&none, &zero, sizeof zero), 0);

  // An empty table is stored as an empty blob and reads back as empty.
  again.Records().clear();
  ASSERT_EQ(again.Save(), 0);
  EXPECT_TRUE(cfg->GetBlob("pgt").empty());
  EXPECT_EQ(again.Load(), kPresetEmpty);
}

TEST_F(PresetStoreTest, WhiteBalanceModesKeepSeparateTables) {
  std::unique_ptr<CameraConfig> cfg(NewConfig(&model, false));
  Preset rgb(&model, cfg.get());
  EXPECT_STREQ(rgb.BlobKey(), "pgt@WBRGB");
  EXPECT_EQ(std::u16string(rgb.ModelName()), u"SimCam Z@WBRGB");
  rgb.Records() = {Patterned(u"r", 5)};
  ASSERT_EQ(rgb.Save(), 0);
  EXPECT_TRUE(cfg->GetBlob("pgt").empty());

  // The RGB table copied under the temperature/tint key belongs to the other mode.
  auto blob = cfg->GetBlob("pgt@WBRGB");
  // The mode has to change before tt is built, because the constructor already loads the table for
  // the current mode.
  cfg->temptint = true;
  cfg->SetBlob("pgt", blob.data(), blob.size());
  Preset tt(&model, cfg.get());
  EXPECT_EQ(tt.LoadResult(), kPresetOtherWbMode);
  EXPECT_TRUE(tt.Records().empty());
}

// ---- Older layouts ----

namespace {

// The eleven fields are one of 8 digits, two of 4 and eight of 2. A count other than 11 means a
// mistyped tag in the table.
GUID ParseGuid(const char* text) {
  GUID g{};
  unsigned d[11];
  EXPECT_EQ(std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6],
                        &d[7], &d[8], &d[9], &d[10]),
            11);
  g.Data1 = d[0];
  g.Data2 = uint16_t(d[1]);
  g.Data3 = uint16_t(d[2]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = uint8_t(d[3 + i]);
  return g;
}

// Tells how an old record of R bytes maps to the current 520. The first 256 + S bytes keep their
// offsets, then the listed ranges move, both ends included. In layout 1, S is 112, so bytes 0 to
// 367 stay, 368 to 370 go to 448 to 450, and the rest is dropped.
struct OldLayout {
  const char* tag;
  unsigned R, S;  // S 0: whole record
  std::vector<std::array<unsigned, 3>> copies;  // old from, old to, new
  // Picks the constants for fields that the old layout lacks or stored differently: 'A' writes
  // both groups in the conversion test, 'B' only the second, 0 none.
  char fixed;
};

// The position is the layout number minus one, so the order must not change.
const std::vector<OldLayout>& OldLayouts() {
  static const std::vector<OldLayout> t = {
      {"{BDD0A342-07C8-49B9-B352-635F10D0788A}", 376, 112, {{368, 370, 448}}, 'A'},
      {"{65EE081B-DF1C-4EB7-BDDE-4444C9587DC3}", 384, 120, {{376, 378, 448}}, 'A'},
      {"{8DF8766D-0EFC-44B4-A46D-CB63146F6489}", 392, 120, {{376, 380, 448}, {384, 387, 456}}, 'A'},
      {"{2346B9F4-7A3E-43D5-89C8-AC04EE0E6E37}", 400, 120, {{376, 380, 448}, {384, 395, 456}}, 'A'},
      {"{A494F8C7-30D6-45B0-8F00-326E04A3E322}", 400, 120, {{376, 380, 448}, {382, 383, 454}, {384, 395, 456}}, 'A'},
      {"{CB428A8E-4E89-460D-A66E-D12A0321E581}", 416, 136, {{392, 396, 448}, {398, 399, 454}, {400, 411, 456}}, 'A'},
      {"{45347F6F-B69C-4BA9-94E8-950DFC951F42}", 432, 144, {{400, 427, 448}}, 'B'},
      {"{FDFA1A8F-29EE-454C-9188-3FA4621A18EB}", 440, 152, {{408, 435, 448}}, 'B'},
      {"{DA75E192-1F8A-4CC5-B94E-1425873301DD}", 456, 168, {{424, 451, 448}}, 'B'},
      {"{EBBFDEE6-B754-436F-8578-357350522D0D}", 464, 168, {{424, 451, 448}, {457, 457, 481}}, 'B'},
      {"{B76DFCD2-2E91-4F41-88A8-F72FFEC1FE6C}", 464, 0, {}, 0},
      {"{DE493509-483D-45DC-A201-231EB1B18B45}", 472, 0, {}, 0},
      {"{42F8DC39-F9F9-46F0-BC51-125EB4E01CD2}", 472, 0, {}, 0},
      // Byte 491 stays zero: old byte 467 was reserved and is not carried over.
      {"{5F9E4EF8-A9EA-4CF7-B4B7-EEAC8BDADB58}", 488, 168, {{424, 466, 448}, {468, 474, 492}}, 0},
  };
  return t;
}

// Depends on record and offset, so a byte taken from the wrong place or the wrong record gives a
// mismatch.
uint8_t OldByte(size_t rec, size_t i) { return uint8_t(i * 13 + rec * 5 + 1); }

std::vector<uint8_t> OldBlob(int layout, const std::u16string& name, size_t count) {
  const OldLayout& L = OldLayouts()[layout - 1];
  // Both header sizes include the CRC, so records start four bytes earlier, at 144 for layout 14
  // and at 80 for the others. Layout counts from 1.
  size_t header = layout == 14 ? 148 : 84;
  std::vector<uint8_t> b(header + L.R * count);
  GUID g = ParseGuid(L.tag);
  std::memcpy(b.data(), &g, 16);
  std::memcpy(b.data() + 16, name.data(), name.size() * 2);
  for (size_t r = 0; r < count; ++r)
    for (size_t i = 0; i < L.R; ++i) b[header - 4 + r * L.R + i] = OldByte(r, i);
  SealCrc(b);
  return b;
}

}  // namespace

TEST(PresetOlderLayouts, EachLayoutConvertsItsRecords) {
  for (int layout = 1; layout <= 14; ++layout) {
    SCOPED_TRACE(layout);
    const OldLayout& L = OldLayouts()[layout - 1];
    auto blob = OldBlob(layout, u"Cam", 2);
    std::vector<PresetRecord> table;
    ASSERT_EQ(PresetParseBlob(blob.data(), blob.size(), u"Cam", table), 0);
    ASSERT_EQ(table.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
      const auto* got = reinterpret_cast<const uint8_t*>(&table[r]);
      // Starts at zero, so a byte that is neither copied nor given a constant must come out as
      // zero.
      std::vector<uint8_t> want(520, 0);
      size_t head = L.S ? 256 + L.S : L.R;
      for (size_t i = 0; i < head; ++i) want[i] = OldByte(r, i);
      for (auto& c : L.copies)
        for (unsigned i = c[0]; i <= c[1]; ++i) want[c[2] + i - c[0]] = OldByte(r, i);
      auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) want[at + i] = uint8_t(v >> (8 * i)); };
      if (L.fixed == 'A') {
        want[453] = 1;
        put32(468, 350000);
        put32(472, 500);
      }
      // Must follow the copies: in layouts 9 and 10 the first 424 bytes are copied straight over,
      // including offsets 400, 408 and 412, which these constants then replace.
      if (L.fixed) {
        want[400] = 1;
        put32(408, 5);
        put32(412, 5);
      }
      for (size_t i = 0; i < 520; ++i) ASSERT_EQ(got[i], want[i]) << "record " << r << " byte " << i;
    }
  }
}

TEST(PresetOlderLayouts, SpotChecks) {
  // Layout 1: speed, bin/skip and light frequency from old bytes 368..370.
  auto b1 = OldBlob(1, u"Cam", 2);
  std::vector<PresetRecord> t;
  ASSERT_EQ(PgtTable::ReadFormat1(b1.data(), b1.size(), u"Cam", t), 0);
  // Byte 368 of record 1 is 368 * 13 + 5 + 1 = 4790, which wraps to 182.
  EXPECT_EQ(t[1].speed, OldByte(1, 368));
  EXPECT_EQ(t[1].hz, OldByte(1, 370));
  EXPECT_EQ(t[1].aeMaxTime, 350000u);

  // Layout 14: black level from old 430..431, overclock from old 474.
  auto b14 = OldBlob(14, u"Cam", 1);
  ASSERT_EQ(PgtTable::ReadFormat14(b14.data(), b14.size(), u"Cam", t), 0);
  // Low byte first: 215 and 228 give 215 + 228 * 256 = 58583.
  EXPECT_EQ(t[0].blackLevel, uint16_t(OldByte(0, 430) | OldByte(0, 431) << 8));
  EXPECT_EQ(t[0].overclock, OldByte(0, 474));

  // Layout 9 stored another threshold inside its settings part; it is read as 5.
  auto b9 = OldBlob(9, u"Cam", 1);
  // Records start at 80 here, and 408 is the threshold's offset within the record.
  b9[80 + 408] = 9;
  SealCrc(b9);
  ASSERT_EQ(PgtTable::ReadFormat9(b9.data(), b9.size(), u"Cam", t), 0);
  EXPECT_EQ(t[0].settings.aeThreshold, 5u);
}

TEST(PresetOlderLayouts, EmptyTablesAndRefusals) {
  // These cover both header sizes, and conversion by moved ranges as well as by copying whole
  // records.
  for (int layout : {1, 13, 14}) {
    SCOPED_TRACE(layout);
    auto empty = OldBlob(layout, u"Cam", 0);
    // Filled beforehand, so an accepted empty blob must clear the table.
    std::vector<PresetRecord> t = {PresetRecord{}};
    EXPECT_EQ(PresetParseBlob(empty.data(), empty.size(), u"Cam", t), 0);
    EXPECT_TRUE(t.empty());

    auto other = OldBlob(layout, u"Cam@WBRGB", 1);
    EXPECT_EQ(PresetParseBlob(other.data(), other.size(), u"Cam", t), kPresetOtherWbMode);

    auto odd = OldBlob(layout, u"Cam", 1);
    // Inserted in front of the CRC and resealed, so only the length is wrong.
    odd.insert(odd.end() - 4, 0);
    SealCrc(odd);
    EXPECT_EQ(PresetParseBlob(odd.data(), odd.size(), u"Cam", t), kPresetBadFormat);

    auto bad = OldBlob(layout, u"Cam", 1);
    // Offset 90 is in the first record for layouts 1 and 13, but still in the header for layout
    // 14.
    bad[90] ^= 1;
    EXPECT_EQ(PresetParseBlob(bad.data(), bad.size(), u"Cam", t), kPresetBadFormat);
  }
  // A layout-14 blob shorter than its 148-byte header is refused before its name is read.
  auto b14 = OldBlob(14, u"Cam", 1);
  std::vector<uint8_t> cut(b14.begin(), b14.begin() + 120);
  std::vector<PresetRecord> t;
  EXPECT_EQ(PresetParseBlob(cut.data(), cut.size(), u"Cam", t), kPresetBadFormat);
  // The length argument counts, not the buffer behind it: 20 bytes hold the tag but cut off the
  // name.
  EXPECT_EQ(PgtTable::ReadFormat14(cut.data(), 20, u"Cam", t), kPresetBadFormat);
}
