// The CMOS model family (K01 to K06, K14 to K17, K23) through the C interface only: rows,
// streams and stills, and each model's register programming read from the decoded log.
#include <gtest/gtest.h>

#include <array>

#include "sdk/models/BuiltinCurves.h"
#include "sdk/models/CmosK14K15K16.h"
#include "tests/sdk/models/CmosModelFixture.h"
#include "tests/sdk/models/PrintedTables.h"

namespace {

// The index of a size in its row is the number that put_eSize and Snap take, so the order of the
// sizes matters as much as their values. ExpectCmosRow compares the count with the model's preview
// count before it compares the sizes one by one.
TEST(CmosRows, ProductIdsFlagsResolutionsAndFactories) {
  const struct {
    uint16_t pid;
    uint64_t flags;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
  } rows[] = {
      {0x110F, 0x81000029, {{1280, 960}, {640, 480}}},
      {0x1106, 0x80000009, {{1920, 1080}}},
      {0x1107, 0x80000009, {{2048, 1536}, {1920, 1080}, {1600, 1200}}},
      {0x1381, 0x81000009, {{2048, 1536}, {1920, 1080}, {1600, 1200}, {1024, 768}}},
      {0x1108, 0x80000009, {{3072, 1728}, {1280, 720}}},
      {0xC310, 0x81000041, {{2048, 1534}, {1024, 770}}},
      {0xD310, 0x81000101, {{2048, 1534}, {1024, 770}}},
      {0x3310, 0x81000041, {{2048, 1534}, {1024, 770}}},
      {0x4310, 0x81000101, {{2048, 1534}, {1024, 770}}},
      {0xF310, 0x81000009, {{2048, 1536}, {1024, 768}, {680, 510}}},
      {0xF132, 0x80000001, {{1280, 960}, {640, 480}}},
      {0xF130, 0x80000001, {{1280, 1024}, {640, 512}, {320, 256}}},
      {0x1207, 0x80000001, {{1280, 960}, {1280, 720}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.pid);
    ExpectCmosRow(r.pid, r.flags, r.sizes);
  }
}

// The curves keep the product's given rows; the values between them are of the same shape.
TEST(BuiltinCurves, GivenRowsAndShape) {
  // identityFrom is the index from which a curve returns its own input. For C that is 173, so its
  // value at 192 is 192 itself; A is still below the diagonal there (189) and joins it at 222.
  const struct {
    char letter;
    std::array<uint8_t, 16> head;
    uint8_t at64, at128, at192;
    int identityFrom;
  } curves[] = {
      {'A', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, 55, 121, 189, 222},
      {'B', {0, 0, 1, 1, 2, 2, 2, 3, 3, 5, 6, 7, 9, 10, 10, 11}, 64, 127, 188, 223},
      {'C', {0, 0, 1, 1, 2, 2, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}, 67, 132, 192, 173},
      {'D', {0, 0, 1, 1, 2, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 66, 131, 190, 216},
      {'E', {0, 0, 0, 0, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}, 63, 127, 190, 216},
      {'F', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3}, 54, 120, 187, 224},
  };
  for (const auto& t : curves) {
    SCOPED_TRACE(t.letter);
    const LinearCurve& c = BuiltinCurve(t.letter);
    EXPECT_TRUE(std::equal(t.head.begin(), t.head.end(), c.begin()));
    EXPECT_EQ(c[64], t.at64);
    EXPECT_EQ(c[128], t.at128);
    EXPECT_EQ(c[192], t.at192);
    // Starts at 1 because each value is compared with the one before it. A curve may stay level or
    // rise by at most 2 per step, so a mistyped entry between the given points shows up as a drop
    // or a jump.
    for (int i = 1; i < 256; ++i) {
      EXPECT_GE(c[i], c[i - 1]) << i;
      EXPECT_LE(c[i] - c[i - 1], 2) << i;
      if (i >= t.identityFrom) {
        EXPECT_EQ(c[i], i);
      }
    }
  }
}

class CmosModelsTest : public CmosModelTest {};

TEST_F(CmosModelsTest, EachRowStreamsRawFramesAndTakesItsStills) {
  // revision decides whether K06 sends one extra byte after the image: revision 3 runs with a
  // trailer of 1. The trailer goes only into the simulated camera's geometry; the comparisons
  // below use w * h bytes and leave it out. Where still is false no snap is taken, and only the
  // stop and the close are checked.
  const struct {
    uint16_t pid;
    unsigned resolution;
    uint32_t w, h;
    bool still;
    uint16_t revision = 0x0100;
    uint32_t trailer = 0;
    uint16_t stopReg = 0, stopValue = 0;  // a sensor register the stop leaves set
  } cases[] = {
      {kK01, 0, 1280, 960, false, 0x0100, 0, 0x3003, 1},
      {kK01, 1, 640, 480, false, 0x0100, 0, 0x3003, 1},
      {kK02, 0, 1920, 1080, false, 0x0100, 0, 0x3003, 1},
      {kK03, 1, 1920, 1080, true, 0x0100, 0, 0x3003, 1},
      {kK04, 3, 1024, 768, true, 0x0100, 0, 0x3003, 1},
      {kK05, 1, 1280, 720, true, 0x0100, 0, 0x3009, 1},
      {kK06, 0, 2048, 1534, true, 0x0003, 1, 0x301A, 0x10C8},
      {kK06Usb2, 1, 1024, 770, true, 0x0001, 0, 0x301A, 0x10C8},
      {kK23, 1, 1024, 770, true, 0x0002, 0, 0x301A, 0x10C8},
      {kK23Usb2, 0, 2048, 1534, true, 0x0100, 1, 0x301A, 0x10C8},
      {kK17, 2, 680, 510, true, 0x0100, 0, 0x0D, 1},
      {kK14, 1, 640, 480, true, 0x0100, 0, 0x301A, 1},
      {kK15, 2, 320, 256, false, 0x0100, 0, 0x0D, 1},
      {kK16, 1, 1280, 720, false, 0x0100, 0, 0x0103, 1},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " size " << t.resolution);
    // Each case plugs a camera of its own, which ExpectStillThenStop unplugs at the end, so no
    // register value carries over into the next case.
    Camera& c = Run(t.pid, t.resolution, t.w, t.h, -1, t.revision, 0x0100, t.trailer);
    ExpectFramesMatch(c, 2, t.w * t.h);
    ExpectStillThenStop(c, t.resolution, t.w * t.h, t.stopReg, t.stopValue, t.still);
  }
}

// The retry form of the chip identification gives up after its tries and the start goes on.
TEST_F(CmosModelsTest, AChipThatNeverIdentifiesItselfStillStarts) {
  // tries is the exact number of identification reads expected before the start stops waiting: 5
  // for K01 and K14, 30 for K02 and K05.
  const struct {
    uint16_t pid;
    unsigned resolution;
    uint32_t w, h;
    int tries;
  } cases[] = {{kK01, 0, 1280, 960, 5}, {kK02, 0, 1920, 1080, 30}, {kK05, 0, 3072, 1728, 30}, {kK14, 0, 1280, 960, 5}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid);
    Camera& c = PlugCmos(t.pid);
    const uint16_t reg = ChipId(t.pid).first;
    // Replaces the matching identity that PlugCmos has just set. It has to come before the open
    // and the start, or the chip could identify itself on the first read and the count would be 1.
    c.sensor->SetSensorIdentity(reg, ChipId(t.pid).second, -1, 0x1234);
    c.geometry = Geometry{t.w, t.h, 1, 0};
    ASSERT_NE(Open(c), nullptr);
    ASSERT_EQ(StartRaw(c), S_OK);
    EXPECT_EQ(c.sensor->IdentityReads(reg), t.tries);
    ExpectFramesMatch(c, 1, t.w * t.h);
    Unplug(c);
  }
}

TEST_F(CmosModelsTest, K01ExposureGainAndRegion) {
  Camera& c = Run(kK01, 0, 1280, 960, 2);
  ASSERT_EQ(LineLength(c), 1900);
  // The shutter register holds the frame length minus the exposed lines. 1000 us is 30 lines, so
  // 1100 - 30 = 1070. 36432 us is 1092 lines and reaches the least shutter value, 8; 36466 us is
  // one line more, so the frame grows to 1101 instead. 100000 us is 2997 lines and needs a frame
  // of 2997 + 8.
  const struct {
    unsigned us;
    uint32_t shutter, frame;
  } cases[] = {{1000, 1070, 1100}, {36432, 8, 1100}, {36466, 8, 1101}, {100000, 8, 2997 + 8}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    const Pairs s = ExposureWrites(c, t.us);
    // Five writes: 0x3001 set, the three shutter bytes, 0x3001 cleared. The sensor takes the bytes
    // as a group, so the pair must enclose them.
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s.front(), (P{0x3001, 1}));
    EXPECT_EQ(s.back(), (P{0x3001, 0}));
    EXPECT_EQ(Value(s, 0x3020, 2) | uint32_t(Last(s, 0x3022)) << 16, t.shutter);
    const Pairs b = BridgeWrites(c);
    // The frame length is split over two 16-bit bridge registers, the upper half in 0x4000 and the
    // lower in 0x5000. ExposureWrites clears the log before its last exposure, so both register
    // sets belong to the same exposure.
    EXPECT_EQ(uint32_t(Last(b, 0x4000)) << 16 | Last(b, 0x5000), t.frame);
  }
  EXPECT_EQ(GainWrites(c, 100), (Pairs{{0x3001, 1}, {0x3014, 0}, {0x3015, 0}, {0x3001, 0}}));
  // The two bytes make 0x153 = 339, which is 20 log10(50) = 33.98 counted in tenths and cut down.
  // Gain 100 is onefold and gives 0.
  EXPECT_EQ(GainWrites(c, 5000), (Pairs{{0x3001, 1}, {0x3014, 0x53}, {0x3015, 1}, {0x3001, 0}}));
  Unplug(c);

  // A 640 x 480 region: the line and the frame lose what the window leaves out.
  Camera& r = RunRegion(kK01, 0, 2, 320, 240, 640, 480);
  ExpectFramesMatch(r, 1, 640 * 480);
  EXPECT_EQ(LineLength(r), 1900 - 640);
  EXPECT_EQ(Value(ExposureWrites(r, 1000), 0x3020, 2), 620u - 45);
  EXPECT_EQ(Last(BridgeWrites(r), 0x5000), 620);
}

// At half size K01 bins (a quarter of the pixel clock) or skips (half of it); switching while
// it runs writes the mode and the exposure again.
TEST_F(CmosModelsTest, K01BinOrSkipAtHalfSize) {
  Camera& c = Run(kK01, 1, 640, 480, 2);
  ASSERT_EQ(LineLength(c), 950);
  // Binned, 10000 us is 150 lines of 950 clocks. Skipping doubles the pixel clock at the same line
  // length, so the same time becomes 300 lines further down, while the frame stays at 550.
  EXPECT_EQ(Value(ExposureWrites(c, 10000), 0x3020, 2), 550u - 150);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_Mode(c.h, 1), S_OK);
  const Pairs s = SensorWrites(c);
  ASSERT_GE(s.size(), 3u);
  // The mode registers have to come first: the shutter value that follows is worked out for the
  // new clock.
  EXPECT_EQ((Pairs{s.begin(), s.begin() + 3}), (Pairs{{0x3005, 1}, {0x3006, 0x33}, {0x3007, 0}}));
  EXPECT_EQ(Value(s, 0x3020, 2), 550u - 300);
  EXPECT_EQ(Last(BridgeWrites(c), 0x5000), 550);
}

// Regions go to the sensor window at full size, aligned and grown to the least size; a request
// at the edge grows inwards.
TEST_F(CmosModelsTest, RegionsAreAlignedAndGrownToTheLeastSize) {
  // The least window here is 368 x 304. K01 at 1000, 700 would run past the edge, so it keeps the
  // request's right and bottom edges: 1100 - 368 = 732 and 800 - 304 = 496. K02's right edge 1918
  // first goes up to 1920, which gives 1552. K17 widens columns 4 to 100 to the multiples of 6
  // around them, 0 to 102, hence 3 * 102 - 1. K04 and K05 give the bridge the width in fours: 368
  // / 4 = 92.
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution;
    unsigned x, y, w, h;
    Pairs sensor, bridge;  // last values of these registers
  } cases[] = {
      {"K01 grows right and down", kK01, 0, 100, 50, 100, 100,
       {{0x3038, 58}, {0x303A, 304 & 0xFF}, {0x303B, 1}, {0x303C, 112}, {0x303E, 368 & 0xFF}, {0x303F, 1}},
       {{0x8200, 368}, {0x8400, 304}, {0x8600, 4}, {0x8800, 0x11}}},
      {"K01 grows left and up", kK01, 0, 1000, 700, 100, 100,
       {{0x3038, (496 + 8) & 0xFF}, {0x3039, 1}, {0x303C, (732 + 12) & 0xFF}, {0x303D, 2}},
       {{0x8200, 368}, {0x8400, 304}}},
      {"K01 half size: the bridge crops", kK01, 1, 100, 50, 100, 60, {}, {{0x8200, 100}, {0x8400, 60}, {0x8600, 108}, {0x8800, 63}}},
      {"K02 on multiples of 4", kK02, 0, 1900, 1000, 18, 78,
       {{0x3040, (1552 + 12) & 0xFF}, {0x3041, (1552 + 12) >> 8}, {0x303C, (776 + 8) & 0xFF}, {0x303D, 3}},
       {{0x8200, 368}, {0x8400, 304}, {0x8800, 0x0D}}},
      {"K04 on multiples of 16", kK04, 0, 18, 18, 82, 82, {{0x303C, 24}, {0x3038, 24}}, {{0xA200, 92}, {0xA400, 304}}},
      {"K05 bridge window", kK05, 0, 8, 8, 2, 2, {}, {{0x8200, 92}, {0x8400, 304}, {0x8600, 3}, {0x8800, 27}}},
      {"K17 third size, columns on 6", kK17, 2, 4, 2, 96, 100,
       {{0x01, 3 * 2 + 22}, {0x02, 36}, {0x03, 3 * 100 - 1}, {0x04, 3 * 102 - 1}, {0x22, 0x22}}, {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // put_Roi takes even values of at least 8: the odd-edge cases are the model's own rounding.
    Camera& c = RunRegion(t.pid, t.resolution, 0, t.x, t.y, std::max(t.w, 8u), std::max(t.h, 8u));
    // The log still holds the writes of the open and the start, and a register may be written
    // several times, so only its last value is compared.
    const Pairs s = SensorWrites(c), b = BridgeWrites(c);
    for (const auto& [reg, v] : t.sensor) EXPECT_EQ(Last(s, reg), v) << std::hex << reg;
    for (const auto& [reg, v] : t.bridge) EXPECT_EQ(Last(b, reg), v) << std::hex << reg;
    Unplug(c);
  }
}

TEST_F(CmosModelsTest, K02ExposureAndGain) {
  Camera& c = Run(kK02, 0, 1920, 1080, 2);
  ASSERT_EQ(LineLength(c), 3400);
  // 10000 us fits into the normal frame of 1125 lines. 60000 us needs more lines than that, so the
  // frame is stretched and the shutter stops at its low end, 7.
  const struct {
    unsigned us;
    uint32_t shutter, frame;
  } cases[] = {{10000, 928, 1125}, {60000, 7, 1182}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    const Pairs s = ExposureWrites(c, t.us);
    EXPECT_EQ(Value(s, 0x3020, 3), t.shutter);
    EXPECT_EQ(Last(BridgeWrites(c), 0x5000), t.frame);
  }
  // 20 log10(10) = 20 counted in steps of 0.3 is 66.7, cut down to 66. Unlike K01 and K05, this
  // gain is a single write with no hold register around it.
  EXPECT_EQ(GainWrites(c, 1000), (Pairs{{0x3014, 66}}));
  EXPECT_EQ(GainWrites(c, 100), (Pairs{{0x3014, 0}}));
}

TEST_F(CmosModelsTest, LineLengthsByLevelResolutionAndBridge) {
  // A lower level means a longer line: K02 has 6800 clocks at level 0 against 3400 at level 2. The
  // K04 versions 258 and 259 lie on the two sides of the switch between its line tables, 1100 and
  // 1068 clocks.
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution;
    unsigned short level;
    uint16_t version;
    int lineLength;
  } cases[] = {
      {"K01 half size, level 1", kK01, 1, 1, 0x100, 1250},
      {"K02 level 0", kK02, 0, 0, 0x100, 6800},
      {"K03 1080 lines, level 2", kK03, 1, 2, 0x100, 2760},
      {"K03 1600 wide, level 0", kK03, 2, 0, 0x100, 7920},
      {"K04 old bridge, quarter, level 1", kK04, 3, 1, 258, 1100},
      {"K04 new bridge, quarter, level 1", kK04, 3, 1, 259, 1068},
      {"K04 new bridge, 1080 lines, level 2", kK04, 1, 2, 0x200, 1200},
      {"K05 half size, level 1", kK05, 1, 1, 0x100, 3800},
      {"K16 level 1", kK16, 0, 1, 0x100, 4200},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // The size comes from the model row, so the simulated frames have exactly the length the
    // driver expects at that resolution.
    const ResolutionSize size = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, t.pid)->res[t.resolution];
    Camera& c = Run(t.pid, t.resolution, size.width, size.height, t.level, 0x0100, t.version);
    EXPECT_EQ(LineLength(c), t.lineLength);
    Unplug(c);
  }
  // K05: a 1536-pixel-wide region at full size and level 0.
  Camera& c = Run(kK05, 0, 3072, 1728, 0);
  ASSERT_EQ(Nembra_put_Roi(c.h, 0, 0, 1536, 1728), S_OK);
  // The line gets 3 clocks shorter for each of the 1536 columns left out: 30000 - 4608 = 25392.
  // The region is set while the camera runs, and the new length must hold without a restart.
  EXPECT_EQ(LineLength(c), 30000 - 3 * 1536);
}

TEST_F(CmosModelsTest, K03K04Exposure) {
  Camera& c3 = Run(kK03, 1, 1920, 1080, 2);
  const Pairs s = ExposureWrites(c3, 10000);
  // 10000 us is 174 lines of 2760 clocks, and the shutter is again the frame length minus those
  // lines: 1125 - 174 = 951.
  EXPECT_EQ(Value(s, 0x301E, 2), 1125u - 174);
  EXPECT_EQ(s.back(), (P{0x3001, 0}));
  EXPECT_EQ(Last(BridgeWrites(c3), 0x5000), 1125);
  Unplug(c3);
  // K04 at full size: the frame is the window plus 145 lines; a long exposure stretches it.
  Camera& c4 = Run(kK04, 0, 2048, 1536, 2, 0x0100, 0x200);
  ExposureWrites(c4, 1000000);
  const Pairs b = BridgeWrites(c4);
  // 27 clocks a microsecond over a line of 1336 clocks gives 20209.6, rounded to 20210 lines. That
  // is far above the normal 1536 + 145 = 1681, so the frame becomes 20220 and the shutter stays at
  // its least value, 10.
  const uint32_t lines = uint32_t(1000000 * 27.0 / 1336 + 0.5);
  EXPECT_EQ(uint32_t(Last(b, 0x4000)) << 16 | Last(b, 0x5000), lines + 10);
  EXPECT_EQ(Value(SensorWrites(c4), 0x301E, 2), 10u);
}

TEST_F(CmosModelsTest, K04FrameMemory) {
  // Version 0x200 picks the newer bridge and reads back as "2.0", high byte first.
  Camera& c = PlugCmos(kK04, 0x0100, 0x200);
  c.geometry = Geometry{2048, 1536, 1, 0};
  ASSERT_NE(Open(c), nullptr);
  char version[64] = {};
  ASSERT_EQ(Nembra_get_FpgaVersion(c.h, version), S_OK);
  EXPECT_STREQ(version, "2.0");
  ASSERT_EQ(StartRaw(c), S_OK);
  // Frame size at every speed change: (2048 / 8) x 1536 = 393216.
  const Pairs b = BridgeWrites(c);
  EXPECT_EQ(Last(b, 0x5A00), 0);
  // The size is written divided by 32: 393216 >> 5 = 12288. The region further down gives (1024 /
  // 8) x 512 = 65536, and so 2048.
  EXPECT_EQ(Last(b, 0x5C00), 12288);
  EXPECT_EQ(Last(b, 0x5E00), 0);
  EXPECT_EQ(Last(b, 0xB600), 1);
  // The start flushes the frame memory: 0xB200 up, the flush request, 0xB200 down.
  const std::vector<sim::SimUsbSensor::Entry> log = c.sensor->Log();
  // A vendor request is logged with its request code above bit 16 and its index below, so 0x2A0000
  // is request 0x2A with index 0.
  auto flush = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.kind == Kind::Vendor && e.reg == 0x2A0000; });
  ASSERT_NE(flush, log.end());
  ASSERT_NE(flush, log.begin());
  EXPECT_EQ((flush - 1)->reg, 0xB200u);
  EXPECT_EQ((flush - 1)->value, 1);
  EXPECT_EQ((flush + 1)->reg, 0xB200u);
  EXPECT_EQ((flush + 1)->value, 0);
  // 0xB200 must stay up for 30 ms after the flush request before it is lowered.
  EXPECT_EQ((flush + 1)->atMs - flush->atMs, 30u);
  // A region write flushes again and writes the new frame size.
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_Roi(c.h, 0, 0, 1024, 512), S_OK);
  EXPECT_EQ(Last(BridgeWrites(c), 0x5C00), uint16_t((128 * 512) >> 5));
  EXPECT_FALSE(VendorRequests(c).empty());
}

TEST_F(CmosModelsTest, K05ExposureAndGain) {
  Camera& c = Run(kK05, 0, 3072, 1728, 2);
  ASSERT_EQ(LineLength(c), 12600);
  const Pairs s = ExposureWrites(c, 10000);
  EXPECT_EQ(s.front(), (P{0x3007, 1}));
  // 10000 us is 102 lines of 12600 clocks in a frame of 1768 lines. The three shutter bytes lie
  // between 0x3007 set and cleared, as K01's do with 0x3001.
  EXPECT_EQ(Value(s, 0x3034, 3), 1768u - 102);
  EXPECT_EQ(s.back(), (P{0x3007, 0}));
  EXPECT_EQ(GainWrites(c, 100), (Pairs{{0x3007, 1}, {0x301F, 0}, {0x3020, 0}, {0x3007, 0}}));
  // 0xC8 = 200 is 20 log10(10) in tenths, the same scale as K01's gain.
  EXPECT_EQ(GainWrites(c, 1000), (Pairs{{0x3007, 1}, {0x301F, 0xC8}, {0x3020, 0}, {0x3007, 0}}));
}

TEST_F(CmosModelsTest, K06LineClocksPllAndGainSteps) {
  {
    // USB 2 row, full size, level 2: line clocks 6000.
    Camera& c = Run(kK06Usb2, 0, 2048, 1534, 2);
    EXPECT_EQ(LineLength(c), 6000);
    // 0x300C counts the line in pairs of clocks, so 6000 clocks are written as 3000.
    EXPECT_EQ(Last(SensorWrites(c), 0x300C), 3000);
    EXPECT_EQ(ExposureWrites(c, 10000), (Pairs{{0x3012, 163}}));
    Unplug(c);
  }
  Camera& c = Run(kK06, 0, 2048, 1534, 2);
  EXPECT_EQ(LineLength(c), 2300);
  EXPECT_EQ(Last(SensorWrites(c), 0x3030), 0x93);
  // 85 217 lines do not fit 16 bits: half as many lines of twice the length.
  EXPECT_EQ(ExposureWrites(c, 2000000, 10000), (Pairs{{0x300C, 2300}, {0x3012, 42608}}));
  // The register took 2300 for these 4600 clocks. The 10000 us set beforehand had the line at its
  // normal 2300 clocks, so the doubling was a real change and appeared among the writes.
  EXPECT_EQ(LineLength(c), 4600);
  ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
  EXPECT_EQ(Last(SensorWrites(c), 0x3030), 0x78);
  // The gains come in pairs on the two sides of a step. From 288 to 289 the code goes from 28
  // straight to 30; 29 is left out.
  const struct {
    unsigned short gain;
    uint16_t code;
  } gains[] = {{103, 6}, {104, 7}, {288, 28}, {289, 30}};
  for (const auto& g : gains) EXPECT_EQ(GainWrites(c, g.gain), (Pairs{{0x3060, g.code}})) << g.gain;
}

// Right after construction the 8-bit linear table is the model's curve; put_Linear replaces it,
// before the start or while the camera runs. The demosaic hook sees the raw frame after it.
TEST_F(CmosModelsTest, BuiltInLinearTableUntilTheHostSetsOne) {
  // The hook may run on a thread of the pipeline while the test reads raw, hence the lock. Each
  // call overwrites raw, so it holds the newest frame only.
  struct Seen {
    std::mutex mu;
    std::vector<uint8_t> raw;
  } seen;
  // It captures nothing, so that it converts to the plain function pointer the C interface takes;
  // its state comes in through ctx. It writes no output image, so the pulled pixels themselves
  // mean nothing here.
  auto hook = [](unsigned, int w, int h, const void* in, void*, unsigned char, void* ctx) {
    auto* s = static_cast<Seen*>(ctx);
    std::lock_guard lk(s->mu);
    const auto* p = static_cast<const uint8_t*>(in);
    s->raw.assign(p, p + size_t(w) * h);
  };
  static std::array<uint8_t, 256> inverted;
  for (int i = 0; i < 256; ++i) inverted[size_t(i)] = uint8_t(255 - i);
  // Pulls a processed frame: the raw the hook saw is a frame the camera served, through table.
  auto mapped = [&](Camera& c, uint32_t w, uint32_t h, const uint8_t* table) {
    std::vector<uint8_t> rgb(size_t(w) * h * 4 + 64);
    if (!Pull(c, rgb)) return false;
    std::lock_guard lk(seen.mu);
    // By the time Pull returns, the hook may already have seen a later frame than the one pulled.
    // The raw data is therefore compared with every served frame, rebuilt from its number and
    // geometry and passed through the table.
    for (const auto& [n, g] : c.frames->Served()) {
      std::vector<uint8_t> image = sim::SimFrameSource::Image(n, g);
      for (uint8_t& v : image) v = table[v];
      if (image == seen.raw) return true;
    }
    return false;
  };
  const struct {
    uint16_t pid;
    unsigned resolution;
    uint32_t w, h;
    bool replaceFirst;
    const uint8_t* table;
  } cases[] = {
      {kK06Usb2, 1, 1024, 770, false, BuiltinCurve('C').data()},
      {kK17, 2, 680, 510, false, BuiltinCurve('C').data()},
      {kK15, 2, 320, 256, false, BuiltinCurve('B').data()},
      {kK06Usb2, 1, 1024, 770, true, inverted.data()},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << (t.replaceFirst ? " replaced" : ""));
    Camera& c = PlugCmos(t.pid, 0x0001);  // a revision without the long frame
    c.geometry = Geometry{t.w, t.h, 1, 0};
    ASSERT_NE(Open(c), nullptr);
    Nembra_put_HZ(c.h, 2);
    ASSERT_EQ(Nembra_put_eSize(c.h, t.resolution), S_OK);
    if (t.replaceFirst) {
      ASSERT_EQ(Nembra_put_Linear(c.h, inverted.data(), nullptr), S_OK);
    }
    ASSERT_EQ(Nembra_put_Demosaic(c.h, hook, &seen), S_OK);
    ASSERT_EQ(StartRaw(c, 0, false), S_OK);
    EXPECT_TRUE(mapped(c, t.w, t.h, t.table));
    if (!t.replaceFirst) {
      // Handed to the running pipeline: a later frame goes through the host's table.
      ASSERT_EQ(Nembra_put_Linear(c.h, inverted.data(), nullptr), S_OK);
      bool replaced = false;
      // Frames already under way when the table changes can still carry the old one, so up to four
      // pulls are allowed before the test fails.
      for (int i = 0; i < 4 && !replaced; ++i) replaced = mapped(c, t.w, t.h, inverted.data());
      EXPECT_TRUE(replaced);
    }
    Unplug(c);
  }
}

TEST_F(CmosModelsTest, K17LinePeriodGainAndDeferredSpeed) {
  Camera& c = Run(kK17, 0, 2048, 1536, 3);
  // The whole window at level 3: blanking 553 + 369 + 2048 = 2970 clocks a line.
  EXPECT_EQ(Last(SensorWrites(c), 0x0A), 0x8000);
  // 10000 us at 48 clocks a microsecond is 480000 clocks; adding half a line (1485) before the
  // division rounds 161.6 to 162.
  EXPECT_EQ(ExposureWrites(c, 10000), (Pairs{{0x09, (480000 + 1485) / 2970}}));
  // The code is 15 times the gain, with 0x100 set. 15 x 4.20 = 63 = 0x3F still fits six bits; 15 x
  // 4.27 = 64 does not, so it is halved to 32 and marked with 0x40, giving 0x60.
  const struct {
    unsigned short gain;
    uint16_t code;
  } gains[] = {{100, 0x10F}, {420, 0x13F}, {427, 0x160}};
  for (const auto& g : gains)
    EXPECT_EQ(GainWrites(c, g.gain), (Pairs{{0x2B, g.code}, {0x2C, g.code}, {0x2D, g.code}, {0x2E, g.code}}))
        << g.gain;
  // A speed change writes nothing; the region write before the next frame applies it.
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
  EXPECT_TRUE(c.sensor->Log().empty());
  std::vector<uint8_t> buf(2048 * 1536 + 64);
  // Two pulls, because the first may return a frame that was ready before the speed was applied.
  ASSERT_TRUE(Pull(c, buf));
  ASSERT_TRUE(Pull(c, buf));
  const Pairs s = SensorWrites(c);
  EXPECT_EQ(Last(s, 0x0A), 0x8002);
  EXPECT_EQ(Last(s, 0x05), 153);
  EXPECT_EQ(Last(s, 0x06), 100);
  // Level 0: (153 + 369 + 2048) x 4 clocks a line.
  EXPECT_EQ(Last(s, 0x09), (10000 * 48 + 5140) / 10280);
}

TEST_F(CmosModelsTest, K14AnalogControlBeforeItsFourGains) {
  Camera& c = Run(kK14, 0, 1280, 960, 0);
  EXPECT_EQ(Last(SensorWrites(c), 0x300C), 2600);
  // 480000 clocks over a line of 2600 is 184.6, rounded to 185.
  EXPECT_EQ(ExposureWrites(c, 10000), (Pairs{{0x3012, 185}}));
  // Gives the two analog control registers known contents, because the gain reads them and changes
  // single bits: 0x00F3 loses 0x30 and 0xD208 gains 0x100. The remaining bits must survive.
  c.sensor->SetSensorIdentity(0x30B0, 0x00F3, -1, 0x00F3);
  c.sensor->SetSensorIdentity(0x3EE4, 0xD208, -1, 0xD208);
  EXPECT_EQ(GainWrites(c, 100), (Pairs{{0x30B0, 0x00C3}, {0x3EE4, 0xD308}, {0x3056, 32}, {0x305C, 32}, {0x305A, 38},
                                       {0x3058, 41}}));
  // A failed read counts as 0.
  ASSERT_EQ(Nembra_put_ExpoAGain(c.h, 150), S_OK);
  c.sensor->ClearLog();
  // Request 10 is the sensor read. It stalls until the second call with count 0 lifts the failure;
  // writes use another request and still reach the log. The gain call must succeed all the same,
  // with the bit changes made on 0.
  c.dev->FailRequest(10, usb::UsbStatus::Stall, -1);
  ASSERT_EQ(Nembra_put_ExpoAGain(c.h, 200), S_OK);
  c.dev->FailRequest(10, usb::UsbStatus::Stall, 0);
  const Pairs s = SensorWrites(c);
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0], (P{0x30B0, 0}));
  EXPECT_EQ(s[1], (P{0x3EE4, 0x100}));
}

TEST_F(CmosModelsTest, K15RequestCodesSpeedRequestAndGainCodes) {
  Camera& c = Run(kK15, 0, 1280, 1024, 1);
  // K15 talks to its sensor through requests 18 and 19, so a single write through the family's
  // usual 11 would mean the wrong codes were chosen.
  EXPECT_FALSE(c.dev->RequestsOf(19).empty());
  EXPECT_TRUE(c.dev->RequestsOf(11).empty());
  EXPECT_EQ(ExposureWrites(c, 10000), (Pairs{{0xF0, 0}, {0x09, 72}}));
  // The request index is the level plus one. The camera starts at level 1, so the order 0, 2, 1
  // makes each step a real change and ends at the starting level.
  const struct {
    unsigned short level;
    uint32_t index;
  } speeds[] = {{0, 1}, {2, 3}, {1, 2}};
  for (const auto& s : speeds) {
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Speed(c.h, s.level), S_OK);
    const Pairs v = VendorRequests(c);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], (P{0x0A0000u | s.index, 0}));
  }
  // The code is 44 times the gain. 44 x 2.90 = 127.6 is written as 127; 44 x 2.91 = 128.04 no
  // longer fits seven bits, so it is halved and marked with 128: 128 + 64 = 192. 0x2C and 0x2D
  // carry 1.41 and 1.38 times the value under the same rule, as in 44 x 1.41 = 62.
  const struct {
    unsigned short gain;
    uint16_t code, c141, c138;
  } gains[] = {{100, 44, 62, 60}, {290, 127, 128 + 89, 128 + 88}, {291, 192, 128 + 90, 128 + 88}};
  for (const auto& g : gains)
    EXPECT_EQ(GainWrites(c, g.gain), (Pairs{{0xF0, 0}, {0x2B, g.code}, {0x2C, g.c141}, {0x2D, g.c138}, {0x2E, g.code}}))
        << g.gain;
}

TEST_F(CmosModelsTest, K16SixteenthsOfALine) {
  Camera& c = Run(kK16, 0, 1280, 960, 1);
  // Table A as printed, whole and in order.
  const Pairs init = SensorWrites(c);
  // std::search needs the table as one unbroken run, so a missing, swapped or inserted write
  // fails.
  EXPECT_NE(std::search(init.begin(), init.end(), kPrintedInitA.begin(), kPrintedInitA.end()), init.end());
  // The exposure is in sixteenths of a line, high byte in 0x3E01. 0x0720 = 1824 is 114 lines.
  // 100000 us at level 2 is 1600 lines and stretches the frame to 1606. 100 us would be 1.6 lines,
  // but the least, 6 lines, is written as 0x60.
  const struct {
    unsigned short level;
    unsigned us;
    Pairs writes;
  } cases[] = {
      {1, 10000, {{0x3E01, 0x07}, {0x3E02, 0x20}, {0x320E, 1000 >> 8}, {0x320F, 1000 & 0xFF}}},
      {2, 100000, {{0x3E01, 100}, {0x3E02, 0}, {0x320E, 1606 >> 8}, {0x320F, 1606 & 0xFF}}},
      {2, 100, {{0x3E01, 0}, {0x3E02, 0x60}, {0x320E, 1000 >> 8}, {0x320F, 1000 & 0xFF}}},
      // 16 000 lines do not fit the 12-bit count: 4000 lines of four times the length.
      {0, 2000000,
       {{0x320C, 24000 >> 8}, {0x320D, 24000 & 0xFF}, {0x3E01, 250}, {0x3E02, 0}, {0x320E, 4006 >> 8},
        {0x320F, 4006 & 0xFF}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    ASSERT_GE(Nembra_put_Speed(c.h, t.level), S_OK);
    // The 20000 us set first fits the level's own line length. The line length registers therefore
    // appear only in the last case, where the long exposure really changes them.
    EXPECT_EQ(ExposureWrites(c, t.us, t.us == 20000 ? 30000 : 20000), t.writes);
  }
  // Back to a short exposure: the line length returns to the level's.
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 10000), S_OK);
  const Pairs back = SensorWrites(c);
  // 24000 / 4 = 6000 clocks, the line of level 0, which is still set from the last case.
  EXPECT_EQ(Last(back, 0x320C), 6000 >> 8);
  EXPECT_EQ(Last(back, 0x320D), 6000 & 0xFF);
  EXPECT_EQ(GainWrites(c, 100), (Pairs{{0x3E08, 0}, {0x3E09, 16}}));
  // Onefold gain is 16, so fivefold is 5 x 16 = 80.
  EXPECT_EQ(GainWrites(c, 500), (Pairs{{0x3E08, 0}, {0x3E09, 80}}));
}

}  // namespace
