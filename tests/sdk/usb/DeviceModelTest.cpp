/*
 * Checks how DeviceModel::Complete turns a short model description into a full one, and that the
 * pixel-format flag groups fit together. Described fills in the given fields and leaves the rest
 * zero, Complete derives sizes, depth, implied flag bits, the defect count and the legacy copy,
 * and each test compares the slot afterwards. The last test needs no slot: it pins the order of
 * the format table and the bits in the flag groups.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "sdk/base/DeviceModel.h"

namespace {

constexpr ResolutionEntry kTwoRes[] = {{1280, 960, 60, 1, 1}, {640, 480, 120, 2, 1}};
// Area of the larger entry, 1228800 pixels. With the margins used below, a one-byte format needs
// 1236992 bytes, a two-byte format 2473984 and a three-byte format 3710976.
constexpr uint32_t kArea = 1280 * 960;

// Value-initialises the slot, so every derived field starts at zero, which Complete takes as "not
// given". The still count follows the preview count unless a test changes it afterwards.
ModelSlot Described(uint64_t flag, uint32_t preview = 2, const ResolutionEntry* restable = kTwoRes) {
  ModelSlot s{};
  s.model.name = u"Described";
  s.model.cls = "Described";
  s.model.flag = flag;
  s.model.maxspeed = 3;
  s.model.preview = preview;
  s.model.still = preview;
  s.model.restable = restable;
  return s;
}

// One row per flag combination. mustHave lists the bits Complete has to add to flag; any added bit
// that is not listed fails the row, so a newly derived bit must be entered here too.
struct Case {
  const char* what;
  uint64_t flag;
  bool hdr;
  uint32_t framesize;
  uint8_t bitdepth;
  uint64_t mustHave;
  uint64_t mustLack;
};

TEST(DeviceModelComplete, FrameSizeBitDepthAndDerivedBitsFollowTheFlags) {
  const Case cases[] = {
      {"raw8 only", FLAG_CMOS | FLAG_RAW8, false, kArea + 8192, 8, 0, 0},
      {"raw10+raw12 colour", FLAG_CMOS | FLAG_RAW8 | FLAG_RAW10 | FLAG_RAW12, false, 2 * kArea + 16384, 12, 0, 0},
      {"same with hdr formats", FLAG_CMOS | FLAG_RAW8 | FLAG_RAW10 | FLAG_RAW12, true, 2 * kArea + 16384, 16, 0, 0},
      {"raw10", FLAG_RAW10, false, 2 * kArea + 16384, 10, 0, 0},
      {"raw10pack", FLAG_RAW10PACK, false, 2 * kArea + 16384, 10, 0, 0},
      // RAW11 samples travel as 16-bit words: the buffer needs two bytes per pixel.
      {"raw11", FLAG_CMOS | FLAG_RAW8 | FLAG_RAW11, false, 2 * kArea + 16384, 11, 0, 0},
      {"raw12pack", FLAG_RAW12PACK, false, 2 * kArea + 16384, 12, 0, 0},
      {"gmcy12", FLAG_GMCY12, false, 2 * kArea + 16384, 12, 0, 0},
      {"raw14", FLAG_RAW14, false, 2 * kArea + 16384, 14, 0, 0},
      {"raw16", FLAG_RAW16, false, 2 * kArea + 16384, 16, 0, 0},
      {"uyvy", FLAG_UYVY, false, 2 * kArea + 16384, 8, 0, 0},
      {"rgb888 wins over two-byte", FLAG_RGB888 | FLAG_RAW12, false, (kArea + 8192) * 3, 12, 0, 0},
      {"yuv444", FLAG_YUV444, false, (kArea + 8192) * 3, 8, 0, 0},
      {"ddr implies bit 24", FLAG_CMOS | FLAG_DDR, false, kArea + 8192, 8, FLAG_BIT24, 0},
      {"cghdr implies cg", FLAG_CMOS | FLAG_CGHDR, false, kArea + 8192, 8, FLAG_CG, 0},
      {"cghdr with hdr does not", FLAG_CMOS | FLAG_CGHDR, true, kArea + 8192, 16, 0, FLAG_CG},
      {"progressive ccd is global shutter", FLAG_CCD_PROGRESSIVE, false, kArea + 8192, 8, FLAG_GLOBAL_SHUTTER, 0},
      {"interlaced ccd is global shutter", FLAG_CCD_INTERLACED, false, kArea + 8192, 8, FLAG_GLOBAL_SHUTTER, 0},
      {"cmos is not", FLAG_CMOS, false, kArea + 8192, 8, 0, FLAG_GLOBAL_SHUTTER | FLAG_BIT24 | FLAG_CG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelSlot s = Described(c.flag);
    DeviceModel::Complete(s, c.hdr);
    EXPECT_EQ(s.model.framesize, c.framesize);
    EXPECT_EQ(s.model.maxbitdepth, c.bitdepth);
    EXPECT_EQ(s.model.flag & c.mustHave, c.mustHave);
    EXPECT_EQ(s.model.flag & c.mustLack, 0u);
    // The mask removes the bits given and the bits expected, so what remains is a bit that
    // Complete set without a reason in this row.
    EXPECT_EQ(s.model.flag & ~(c.flag | c.mustHave), 0u) << "no other bits appear";
  }
}

TEST(DeviceModelComplete, SizeListMaximaDefectCountAndLegacyCopy) {
  // The widest and the tallest resolution need not be the same entry.
  const ResolutionEntry res[] = {{1000, 2000, 5, 1, 1}, {2000, 1000, 5, 1, 1}, {500, 500, 5, 2, 1}};
  // FLAG_DDR is included so that a derived bit exists: the legacy check below then fails if the
  // legacy copy is taken before the flags are completed.
  ModelSlot s = Described(FLAG_CMOS | FLAG_RAW8 | FLAG_BINSKIP | FLAG_DDR, 3, res);
  // Differs from the preview count, so mixing up the two in the legacy copy or in the defect count
  // would show.
  s.model.still = 2;
  DeviceModel::Complete(s, false);
  const DeviceModel& m = s.model;
  // Width and height maxima are taken separately. The widest entry is 2000 x 1000 and the tallest
  // 1000 x 2000, so the buffer is sized for 2000 x 2000, twice the area of either.
  EXPECT_EQ(m.maxwidth, 2000u);
  EXPECT_EQ(m.maxheight, 2000u);
  EXPECT_EQ(m.framesize, 2000u * 2000u + 8192u);
  // One table for the full resolution and two for each of the other two: 2 * 3 - 1 = 5.
  EXPECT_EQ(m.defectnum, 5u) << "bin and skip tables for each reduced resolution";
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(m.res[i].width, res[i].width);
    EXPECT_EQ(m.res[i].height, res[i].height);
  }
  for (unsigned i = 3; i < kMaxResolutions; ++i) EXPECT_EQ(m.res[i].width | m.res[i].height, 0u);

  const LegacyModel& l = s.legacy;
  EXPECT_EQ(l.name, m.name);
  EXPECT_EQ(l.flag, static_cast<uint32_t>(m.flag));
  EXPECT_TRUE(l.flag & FLAG_BIT24) << "derived bits below 32 reach the legacy word";
  EXPECT_EQ(l.maxspeed, 3u);
  EXPECT_EQ(l.preview, 3u);
  EXPECT_EQ(l.still, 2u);
  EXPECT_EQ(std::memcmp(l.res, m.res, sizeof(l.res)), 0);

  // Without FLAG_BINSKIP there is one table per preview resolution, hence 3.
  ModelSlot plain = Described(FLAG_CMOS | FLAG_RAW8, 3, res);
  DeviceModel::Complete(plain, false);
  EXPECT_EQ(plain.model.defectnum, 3u);
}

TEST(DeviceModelComplete, PresetValuesStay) {
  ModelSlot s = Described(FLAG_CMOS | FLAG_RAW12);
  s.model.framesize = 12345;
  s.model.usbblocksize = 777;
  // The height is left at zero here, so it still comes from the table while the width keeps its
  // preset.
  s.model.maxwidth = 4000;  // larger than any resolution: stays
  DeviceModel::Complete(s, false);
  EXPECT_EQ(s.model.framesize, 12345u);
  EXPECT_EQ(s.model.usbblocksize, 777);
  EXPECT_EQ(s.model.maxwidth, 4000u);
  EXPECT_EQ(s.model.maxheight, 960u);

  ModelSlot fresh = Described(FLAG_CMOS | FLAG_USB30);
  DeviceModel::Complete(fresh, false);
  EXPECT_EQ(fresh.model.usbblocksize, 0) << "block sizes belong to the table, not to completion";
}

TEST(DeviceModelComplete, AccessoryKeepsItsSizesButGetsTheRest) {
  for (uint64_t kind : {FLAG_FILTERWHEEL, FLAG_FOCUSER, FLAG_ACCESSORY}) {
    SCOPED_TRACE(kind);
    // RAW12 with hdr set would give a camera a two-byte frame size and 16 bits, so the zeros below
    // show that accessories skip this step, while FLAG_DDR must still bring in its implied bit.
    ModelSlot s = Described(kind | FLAG_DDR | FLAG_RAW12, 0);
    DeviceModel::Complete(s, true);
    const DeviceModel& m = s.model;
    EXPECT_EQ(m.maxwidth | m.maxheight | m.framesize | m.maxbitdepth, 0u);
    EXPECT_EQ(m.usbblocksize, 0);
    EXPECT_EQ(m.res[0].width, 0u);
    EXPECT_TRUE(m.flag & FLAG_BIT24);
    EXPECT_EQ(m.defectnum, 0u);
    EXPECT_EQ(s.legacy.name, m.name);
    EXPECT_EQ(s.legacy.flag, static_cast<uint32_t>(m.flag));
    EXPECT_EQ(s.legacy.maxspeed, 3u);
  }
}

TEST(DeviceModelComplete, DescriptionsWithBadSizesDoNotOverrunOrWrap) {
  // More than 16 resolutions: only 16 places exist.
  ResolutionEntry many[20];
  // Widths run from 100 to 119. Place 15 holds 115, and a maximum of 115 shows that the four
  // surplus entries are left out of the maxima as well as the copy.
  for (unsigned i = 0; i < 20; ++i) many[i] = {100 + i, 100 + i, 1, 1, 1};
  ModelSlot s = Described(FLAG_CMOS, 20, many);
  DeviceModel::Complete(s, false);
  EXPECT_EQ(s.model.res[15].width, 115u);
  EXPECT_EQ(s.model.maxwidth, 115u);

  // Resolutions claimed without a table.
  ModelSlot noTable = Described(FLAG_CMOS, 2, nullptr);
  DeviceModel::Complete(noTable, false);
  EXPECT_EQ(noTable.model.maxwidth, 0u);

  // A size whose buffer does not fit 32 bits saturates rather than wrapping to a small one.
  const ResolutionEntry huge[] = {{65536, 65536, 1, 1, 1}};
  // In 32 bits, 65536 * 65536 wraps to 0, so (0 + 8192) * 3 would give a buffer of only 24576
  // bytes.
  ModelSlot big = Described(FLAG_CMOS | FLAG_RGB888, 1, huge);
  DeviceModel::Complete(big, false);
  EXPECT_EQ(big.model.framesize, std::numeric_limits<uint32_t>::max());

  // Bin-or-skip without resolutions gives no tables, not 2^32 - 1.
  ModelSlot none = Described(FLAG_CMOS | FLAG_BINSKIP, 0);
  DeviceModel::Complete(none, false);
  EXPECT_EQ(none.model.defectnum, 0u);
}

TEST(CapabilityFlags, PixelFormatScanOrderAndGroups) {
  // Expected codes in table order. The order is part of what is checked, so moving an entry in
  // kPixelFormatFlags fails even if its code and flag still match.
  const uint8_t codes[] = {0, 1, 13, 2, 12, 19, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  ASSERT_EQ(std::size(kPixelFormatFlags), std::size(codes));
  uint64_t all = 0;
  for (size_t i = 0; i < std::size(codes); ++i) {
    EXPECT_EQ(kPixelFormatFlags[i].code, codes[i]);
    // The variable all holds the bits of the earlier entries, so any overlap means a bit is listed
    // twice.
    EXPECT_EQ(all & kPixelFormatFlags[i].flag, 0u) << "each format bit once";
    all |= kPixelFormatFlags[i].flag;
  }
  // Every pixel-format bit has a frame-size class, and no bit is in two.
  const uint64_t oneByte = FLAG_RAW8 | FLAG_GMCY8;
  EXPECT_EQ(all, oneByte | FLAGS_TWO_BYTES | FLAGS_THREE_BYTES);
  EXPECT_EQ(FLAGS_TWO_BYTES & FLAGS_THREE_BYTES, 0u);
  EXPECT_TRUE(FLAGS_TWO_BYTES & FLAG_RAW11);
  EXPECT_EQ(FLAGS_STREAM_ENGINE, 0x0019E00000000000ull);
  // Bits 44, 49 and 50 lie beside the stream-engine bits 45 to 48, 51 and 52, so the two groups
  // share none.
  EXPECT_EQ(FLAGS_ACCESSORY, (1ull << 44) | (1ull << 49) | (1ull << 50));
}

}  // namespace
