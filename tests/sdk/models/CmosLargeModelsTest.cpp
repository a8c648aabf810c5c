// The 5 MP to 14 MP models of the CMOS family (K07, K09, K11, K13, K18, K20, K22, K24, K26)
// through the C interface only: rows, streams and stills, and each model's register
// programming read from the simulated sensor's log.
#include <gtest/gtest.h>

#include <cmath>

#include "sdk/models/CmosModel.h"
#include "tests/sdk/models/CmosModelFixture.h"

namespace {

class CmosLargeModelsTest : public CmosModelTest {
 protected:
  static constexpr uint16_t kK07 = 0xC510, kK07Usb2 = 0xD510, kK18 = 0xF510, kK09 = 0xC850, kK09Usb2 = 0xD850,
                            kK24 = 0x3850, kK11 = 0xC010, kK26 = 0x3010, kK26Usb2 = 0x4010, kK20 = 0xF010,
                            kK13 = 0xC014, kK13B = 0xCB14, kK13BUsb2 = 0xDB14, kK22 = 0xF014;

  // The camera of the product on the bus, its chip answering at once; K22 reads variant B
  // from the status bit unless told otherwise.
  Camera& PlugModel(uint16_t pid, bool statusBit = true) {
    Camera& c = Plug(pid, Bus::Cmos, 0x0100, 0x0100);
    if (pid == kK20) c.sensor->SetSensorIdentity(0x0000, 0x2C00);
    if (pid == kK13 || pid == kK13B || pid == kK13BUsb2 || pid == kK22) c.sensor->SetSensorIdentity(0x0000, 0x2E00);
    c.dev->SetStatusBit(statusBit ? 1 : 0);
    Camera* self = &c;
    c.frames.reset();
    const bool endpointTwo = pid == kK18 || pid == kK20 || pid == kK22;
    c.frames = std::make_unique<sim::SimFrameSource>(
        *c.dev, [self] { return self->rule ? self->rule() : self->geometry; }, endpointTwo ? 0x82 : 0x81);
    return c;
  }
  static ResolutionSize SizeOf(uint16_t pid, unsigned resolution) {
    return ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, pid)->res[resolution];
  }
  // Opened at the resolution, bin (skip false) or skip, speed level, streaming raw frames with
  // `extra` bytes behind each image.
  Camera& Stream(uint16_t pid, unsigned resolution, bool skip = false, int level = -1, uint32_t extra = 1,
                 bool statusBit = true) {
    Camera& c = PlugModel(pid, statusBit);
    const ResolutionSize s = SizeOf(pid, resolution);
    c.geometry = Geometry{s.width, s.height, 1, extra};
    return OpenAndStart(c, resolution, level, skip ? 1 : 0);
  }
};

TEST(CmosLargeRows, ProductIdsFlagsResolutionsAndFactories) {
  using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
  const Sizes k07 = {{2560, 1922}, {1280, 960}, {640, 480}}, k18 = {{2592, 1944}, {1280, 960}, {640, 480}},
                          k09 = {{3328, 2548}, {1664, 1272}}, k11 = {{3584, 2746}, {1792, 1372}, {896, 680}},
                          k20 = {{3584, 2748}, {1792, 1374}, {896, 684}}, k13 = {{4096, 3286}, {2048, 1644}, {1024, 822}},
                          k22 = {{4096, 3288}, {2048, 1644}, {1024, 822}};
  const uint64_t usb3 = 0x81000061, usb2 = 0x81000121;
  const struct {
    uint16_t pid;
    uint64_t flags;
    const Sizes& sizes;
    uint32_t maxspeed, minexpo, defexpo;
  } rows[] = {
      {0xC510, usb3, k07, 6, 50, 70000},      {0xD510, usb2, k07, 6, 50, 70000},
      {0xF510, 0x81000029, k18, 6, 294, 70000}, {0xC850, usb3, k09, 3, 100, 150000},
      {0xD850, usb2, k09, 3, 100, 150000},    {0x3850, usb3, k09, 3, 100, 150000},
      {0x4850, usb2, k09, 3, 100, 150000},    {0xC010, usb3, k11, 3, 100, 150000},
      {0xD010, usb2, k11, 3, 100, 150000},    {0x3010, usb3, k11, 3, 100, 150000},
      {0x4010, usb2, k11, 3, 100, 150000},    {0xF010, 0x81000029, k20, 5, 400, 300000},
      {0xC014, usb3, k13, 3, 100, 85000},     {0xCB14, usb3, k13, 3, 100, 85000},
      {0xD014, usb2, k13, 3, 100, 85000},     {0xDB14, usb2, k13, 3, 100, 85000},
      {0xF014, 0x81000021, k22, 5, 400, 85000},
  };
  const ModelTable& table = ModelTable::Instance();
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.pid);
    const DeviceModel* m = ExpectCmosRow(r.pid, r.flags, r.sizes);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->maxspeed, r.maxspeed);
    EXPECT_EQ(m->maxgain, 300);
    EXPECT_EQ(m->minexpotime, r.minexpo);
    EXPECT_EQ(m->maxexpotime, 2000000u);
    EXPECT_EQ(m->defexpotime, r.defexpo);
  }
  // K13's two variants share a row per link.
  EXPECT_EQ(table.FindByUsbId(kMakerUsbVendorId, 0xC014), table.FindByUsbId(kMakerUsbVendorId, 0xCB14));
  EXPECT_EQ(table.FindByUsbId(kMakerUsbVendorId, 0xD014), table.FindByUsbId(kMakerUsbVendorId, 0xDB14));
}

TEST_F(CmosLargeModelsTest, EachModelStreamsRawFramesTakesStillsAndStops) {
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution;
    uint32_t extra;  // bytes behind each image
    bool statusBit = true;
    uint16_t stopReg = 0, stopValue = 0;  // a sensor register the stop leaves set
  } cases[] = {
      {"K07 whole, long frame", kK07, 0, 1, true, 0x0D, 0},
      {"K07 on USB 2, quarter", kK07Usb2, 2, 1, true, 0x0D, 0},
      {"K18 half", kK18, 1, 0, true, 0x0D, 0},
      {"K09 half", kK09, 1, 1, true, 0x0103, 0x0100},
      {"K09 on USB 2: four more rows", kK09Usb2, 1, 4 * 1664 + 1, true, 0x0103, 0x0100},
      {"K24 whole", kK24, 0, 1, true, 0x0103, 0x0100},
      {"K11 quarter", kK11, 2, 1, true, 0x0103, 0x0100},
      {"K26 on USB 2, half", kK26Usb2, 1, 1, true, 0x0103, 0x0100},
      {"K20 half", kK20, 1, 0, true, 0x0103, 0x0100},
      {"K13 variant A", kK13, 2, 0, true, 0x0100, 0},
      {"K13 variant B on USB 2", kK13BUsb2, 1, 0, true, 0x0100, 0},
      {"K22 variant A", kK22, 2, 0, false, 0x0103, 0x0100},
      {"K22 variant B", kK22, 1, 0, true, 0x0103, 0x0100},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Stream(t.pid, t.resolution, false, -1, t.extra, t.statusBit);
    const ResolutionSize s = SizeOf(t.pid, t.resolution);
    const uint32_t bytes = s.width * s.height;
    ExpectFramesMatch(c, 2, bytes);
    ExpectStillThenStop(c, t.resolution, bytes, t.stopReg, t.stopValue);
  }
}

TEST_F(CmosLargeModelsTest, ExposureLineCounts) {
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution;
    bool skip;
    int level;
    unsigned us;
    Pairs writes;  // of the registers named in it
  } cases[] = {
      {"K07 whole, level 0", kK07, 0, false, 0, 10000, {{0x08, 0}, {0x09, 225}}},
      {"K07 whole, level 6", kK07, 0, false, 6, 10000, {{0x08, 0}, {0x09, 277}}},
      {"K07 on USB 2", kK07Usb2, 0, false, 0, 10000, {{0x08, 0}, {0x09, 119}}},
      {"K07 quarter skipped, 2 s: bits 16 up in 0x08", kK07, 2, true, 6, 2000000, {{0x08, 1}, {0x09, 38812}}},
      {"K18 whole: line 2 x 468 + 2592", kK18, 0, false, 0, 10000, {{0x08, 0}, {0x09, 68}}},
      {"K18 quarter skipped: line 2 x 500 + 640", kK18, 2, true, 6, 10000, {{0x08, 0}, {0x09, 293}}},
      {"K09 level 0", kK09, 0, false, 0, 10000, {{0x300C, 0}, {0x3012, 143}}},
      {"K09 level 3", kK09, 0, false, 3, 10000, {{0x300C, 0}, {0x3012, 230}}},
      {"K20 whole", kK20, 0, false, 0, 10000, {{0x3012, 73}}},
      {"K20 half binned: the line counts twice", kK20, 1, false, 0, 10000, {{0x3012, 56}}},
      {"K20 half skipped", kK20, 1, true, 0, 10000, {{0x3012, 112}}},
      {"K13 variant A", kK13, 0, false, 0, 10000, {{0x3012, 167}}},
      {"K13 variant B", kK13B, 0, false, 0, 10000, {{0x3012, 173}}},
      {"K13 at the least exposure", kK13, 0, false, 0, 100, {{0x3012, 1}}},
      {"K13 variant B quarter skipped, 2 s: halved twice", kK13B, 2, true, 3, 2000000, {{0x300C, 6000}, {0x3012, 32999}}},
      {"K22 variant B, level 0", kK22, 0, false, 0, 10000, {{0x3012, 54}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Stream(t.pid, t.resolution, t.skip, t.level);
    std::vector<uint32_t> regs;
    for (const auto& p : t.writes) regs.push_back(p.first);
    Pairs got;
    for (const auto& p : Expose(c, t.us))
      if (std::find(regs.begin(), regs.end(), p.first) != regs.end()) got.push_back(p);
    Pairs want;
    for (const auto& p : t.writes)
      if (!(p.first == 0x300C && p.second == 0)) want.push_back(p);  // 0: no line write expected
    EXPECT_EQ(got, want);
    Unplug(c);
  }
  // K13 counts 1340 clocks less than time x clock: an exposure whose clocks end just short of a
  // whole line past those 1340 gives one line less than without them.
  for (uint16_t pid : {kK13, kK13B}) {
    SCOPED_TRACE(pid);
    Camera& c = Stream(pid, 0, false, 0);
    const double clock = pid == kK13 ? 95.83 : 99.0;
    const uint32_t line = c.sensor->Sensor(0x300C);
    ASSERT_GT(line, 0u);
    unsigned us = 2000;
    while (std::fmod(us * clock - 1340, line) < line - 40.0 && us < 1000000) ++us;
    EXPECT_EQ(Last(ExposureWrites(c, us), 0x3012), uint16_t((us * clock - 1340) / line)) << us;
    Unplug(c);
  }
  // K22 variant A by speed level: its clock follows the level.
  const struct {
    int level;
    uint16_t lines, multiplier;
  } k22[] = {{0, 46, 80}, {5, 91, 128}};
  for (const auto& t : k22) {
    Camera& c = Stream(kK22, 0, false, t.level, 0, false);
    EXPECT_EQ(Last(SensorWrites(c), 0x0306), t.multiplier);
    EXPECT_EQ(Only(Expose(c, 10000), {0x3012}), (Pairs{{0x3012, t.lines}}));
    Unplug(c);
  }
}

TEST_F(CmosLargeModelsTest, GainCodes) {
  const Pairs hold = {{0x0104, 0x0100}}, release = {{0x0104, 0}};
  auto held = [&](Pairs p) {
    p.insert(p.begin(), hold.begin(), hold.end());
    p.insert(p.end(), release.begin(), release.end());
    return p;
  };
  const struct {
    const char* name;
    uint16_t pid;
    unsigned short gain;
    Pairs writes;
  } cases[] = {
      {"K07 unity", kK07, 100, {{0x2B, 0x10C}, {0x2C, 0x110}, {0x2D, 0x111}, {0x2E, 0x10C}}},
      {"K18 300", kK18, 300, {{0x2B, 0x124}, {0x2C, 0x132}, {0x2D, 0x133}, {0x2E, 0x124}}},
      {"K09 unity", kK09, 100, held({{0x3056, 0x1069}, {0x3058, 0x1078}, {0x305A, 0x10D2}, {0x305C, 0x1069}})},
      {"K26 300", kK26, 300, held({{0x3056, 0x11CE}, {0x3058, 0x11DA}, {0x305A, 0x11FC}, {0x305C, 0x11CE}})},
      {"K20 unity", kK20, 100, held({{0x3056, 0x1069}, {0x3058, 0x1078}, {0x305A, 0x2052}, {0x305C, 0x1069}})},
      {"K20 300", kK20, 300, held({{0x3056, 0x3069}, {0x3058, 0x3078}, {0x305A, 0x407C}, {0x305C, 0x3069}})},
      {"K13 unity", kK13, 100, held({{0x3056, 0x1069}, {0x3058, 0x1078}, {0x305A, 0x2052}, {0x305C, 0x1069}})},
      {"K22 unity", kK22, 100, held({{0x3056, 0x1069}, {0x3058, 0x204F}, {0x305A, 0x2051}, {0x305C, 0x1069}})},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Stream(t.pid, 0);
    EXPECT_EQ(GainWrites(c, t.gain), t.writes);
    Unplug(c);
  }
}

// K07's clock registers follow the level in steps of their own: level 2 programs level 1's
// multiplier while its exposure clock is higher.
TEST_F(CmosLargeModelsTest, K07ClockMultipliers) {
  Camera& c = Stream(kK07, 0, false, 0);
  const struct {
    unsigned short level;
    uint16_t multiplier;
  } levels[] = {{1, 56}, {2, 56}, {0, 54}, {6, 64}};
  for (const auto& t : levels) {
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(Only(SensorWrites(c), {0x10, 0x11, 0x12}),
              (Pairs{{0x10, 0x51}, {0x11, uint16_t(t.multiplier << 8 | 1)}, {0x12, 7}, {0x10, 0x53}}))
        << t.level;
  }
}

TEST_F(CmosLargeModelsTest, K18WindowRegionAndBinSkip) {
  {
    // The region of half size in sensor rows and columns; the next exposure divides by
    // 2 x 1860 + 1000.
    Camera& c = RunRegion(kK18, 1, 0, 100, 50, 1000, 800);
    const Pairs s = SensorWrites(c);
    EXPECT_EQ(Last(s, 0x01), 166);
    EXPECT_EQ(Last(s, 0x02), 232);
    EXPECT_EQ(Last(s, 0x03), 1599);
    EXPECT_EQ(Last(s, 0x04), 1999);
    EXPECT_EQ(Only(Expose(c, 10000), {0x09}), (Pairs{{0x09, (10000 * 24 + 2360) / 4720}}));
    Unplug(c);
  }
  {
    // At quarter size columns go on multiples of 8.
    Camera& c = RunRegion(kK18, 2, 0, 12, 6, 100, 50);
    const Pairs s = SensorWrites(c);
    EXPECT_EQ(Last(s, 0x02), 4 * 8 + 32);
    EXPECT_EQ(Last(s, 0x04), 4 * 104 - 1);
    EXPECT_EQ(Last(s, 0x01), 4 * 6 + 66);
    Unplug(c);
  }
  // Skipping at half size: readout mode and blanking only, no new window.
  Camera& c = Stream(kK18, 1);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_Mode(c.h, 1), S_OK);
  const Pairs s = SensorWrites(c);
  EXPECT_EQ(Only(s, {0x22, 0x23, 0x05, 0x03, 0x04}), (Pairs{{0x22, 0x01}, {0x23, 0x01}, {0x05, 640}}));
  EXPECT_EQ(Last(s, 0x09), uint16_t(RoundedLines(70000, 48, 2 * 640 + 1280)));  // level 6
}

// K09 returns to the window's line after a long exposure; K26 keeps the long line until the
// next window.
TEST_F(CmosLargeModelsTest, LongExposureLinesOfK09AndK26) {
  const struct {
    uint16_t pid;
    Pairs shortAfterLong;
  } cases[] = {{kK09, {{0x300C, 2040}, {0x3012, 391}}}, {kK26, {{0x3012, 195}}}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid);
    Camera& c = Stream(t.pid, 1, true, 3);
    EXPECT_EQ(LineLength(c), 2040);
    EXPECT_EQ(Only(Expose(c, 2000000), {0x300C, 0x3012}), (Pairs{{0x300C, 4080}, {0x3012, 39215}}));
    EXPECT_EQ(Only(Expose(c, 10000), {0x300C, 0x3012}), t.shortAfterLong);
    // A window in between (bin, then skip again) brings the window's line back.
    ASSERT_EQ(Nembra_put_Mode(c.h, 0), S_OK);
    ASSERT_EQ(Nembra_put_Mode(c.h, 1), S_OK);
    EXPECT_EQ(LineLength(c), 2040);
    EXPECT_EQ(Only(Expose(c, 2000000), {0x300C, 0x3012}), (Pairs{{0x300C, 4080}, {0x3012, 39215}}));
    Unplug(c);
  }
  // K11 skipping at quarter size on either link.
  const struct {
    uint16_t pid;
    int line;
  } k11[] = {{kK11, 1200}, {0xD010, 2100}};
  for (const auto& t : k11) {
    Camera& c = Stream(t.pid, 2);
    ASSERT_EQ(Nembra_put_Mode(c.h, 1), S_OK);
    EXPECT_EQ(Last(SensorWrites(c), 0x3040), 0x03C7);
    EXPECT_EQ(LineLength(c), t.line);
    Unplug(c);
  }
}

TEST_F(CmosLargeModelsTest, K20RegionSpeedAndLineBounds) {
  {
    Camera& c = RunRegion(kK20, 0, 0, 100, 50, 1000, 800);
    ExpectFramesMatch(c, 1, 1000 * 800);
    const Pairs s = SensorWrites(c);
    const struct {
      uint16_t reg, value;
    } regs[] = {{0x0344, 172}, {0x0348, 1171}, {0x0346, 58},   {0x034A, 857},
                {0x034C, 1000}, {0x034E, 800}, {0x300A, 943}, {0x300C, 8000}};
    for (const auto& r : regs) EXPECT_EQ(Last(s, r.reg), r.value) << std::hex << r.reg;
    Unplug(c);
  }
  const struct {
    const char* name;
    unsigned resolution;
    bool skip;
    unsigned short level;
    unsigned w;  // region width (0: whole)
    int line;
  } cases[] = {
      {"whole, level 0", 0, false, 0, 0, 13168},
      {"whole, level 5", 0, false, 5, 0, 9000},
      {"half, level 5", 1, false, 5, 0, 4500},
      {"16 columns, level 5", 0, false, 5, 16, 1864},
      {"16 columns at half size, binned", 1, false, 5, 16, 8 + 1632},
      {"16 columns at half size, skipped", 1, true, 5, 16, 8 + 1648},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = PlugModel(kK20);
    const ResolutionSize s = SizeOf(kK20, t.resolution);
    c.geometry = Geometry{t.w ? t.w : s.width, t.w ? 64 : s.height, 1, 0};
    ASSERT_NE(Open(c), nullptr);
    ASSERT_EQ(Nembra_put_eSize(c.h, t.resolution), S_OK);
    Nembra_put_Mode(c.h, t.skip ? 1 : 0);
    ASSERT_GE(Nembra_put_Speed(c.h, t.level), S_OK);
    Nembra_put_Option(c.h, kOptUpsideDown, 0);
    if (t.w) {
      ASSERT_EQ(Nembra_put_Roi(c.h, 0, 0, t.w, 64), S_OK);
    }
    ASSERT_EQ(StartRaw(c), S_OK);
    EXPECT_EQ(LineLength(c), t.line);
    Unplug(c);
  }
  // A new level or readout mode waits for the region write before the next frame.
  Camera& c = Stream(kK20, 1, false, 0, 0);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_Speed(c.h, 5), S_OK);
  ASSERT_EQ(Nembra_put_Mode(c.h, 1), S_OK);
  EXPECT_TRUE(SensorWrites(c).empty());
  std::vector<uint8_t> buf(1792 * 1374 + 64);
  ASSERT_TRUE(Pull(c, buf));
  ASSERT_TRUE(Pull(c, buf));
  const Pairs s = SensorWrites(c);
  EXPECT_EQ(Last(s, 0x300C), 2 * 1792 + 916);
  EXPECT_EQ(Last(s, 0x3040), 0x00C3);
  EXPECT_EQ(Last(s, 0x3016), 0x0121);
}

// A 2 s exposure at a short line needs more than 16 bits of lines: the count halves and the
// line doubles, so the time stays what was asked for.
TEST_F(CmosLargeModelsTest, K20AndK22KeepLongExposuresWhole) {
  {
    Camera& c = RunRegion(kK20, 0, 5, 0, 0, 16, 64);
    const uint64_t lines = RoundedLines(2000000, 96, 1864);
    EXPECT_EQ(Only(Expose(c, 2000000), {0x300C, 0x3012}), (Pairs{{0x300C, 3728}, {0x3012, uint16_t(lines >> 1)}}));
    EXPECT_EQ(Only(Expose(c, 10000), {0x300C, 0x3012}),
              (Pairs{{0x300C, 1864}, {0x3012, uint16_t(RoundedLines(10000, 96, 1864))}}));
    Unplug(c);
  }
  Camera& c = Stream(kK22, 2, false, 5, 0, false);
  ASSERT_EQ(LineLength(c), 2800);
  EXPECT_EQ(Only(Expose(c, 2000000), {0x300C, 0x3012}),
            (Pairs{{0x300C, 5600}, {0x3012, uint16_t(2000000 * 96 / 2800 / 2)}}));
}

TEST_F(CmosLargeModelsTest, K13AndK22Variants) {
  {
    // Variant B of K13 tells the bridge its window before the sensor's.
    Camera& c = Stream(kK13B, 1);
    const Pairs b = BridgeWrites(c);
    EXPECT_EQ(Last(b, 0x0000), 510);
    EXPECT_EQ(Last(SensorWrites(c), 0x034C), 2052);
    EXPECT_EQ(Last(SensorWrites(c), 0x0344), 286);
    EXPECT_EQ(Last(SensorWrites(c), 0x301A), 0x001E);
    Unplug(c);
  }
  {
    Camera& c = Stream(kK13, 1);
    EXPECT_EQ(Last(SensorWrites(c), 0x034C), 2048);
    EXPECT_EQ(Last(SensorWrites(c), 0x0306), 115);
    EXPECT_EQ(Last(SensorWrites(c), 0x301A), 0x10DE);
    Unplug(c);
  }
  {
    // K22 in variant B doubles its binned line and asks the device for the window's mode.
    Camera& c = Stream(kK22, 1, false, 0);
    EXPECT_EQ(LineLength(c), 8400);
    const Pairs v = VendorRequests(c);
    EXPECT_NE(std::find(v.begin(), v.end(), P{0x2F0000u, 1}), v.end());
    EXPECT_EQ(Last(SensorWrites(c), 0x0306), 48);
    Unplug(c);
  }
  // Variant A: the readout mode and 0x3016 of binning.
  Camera& c = Stream(kK22, 1, false, 0, 0, false);
  const Pairs s = SensorWrites(c);
  EXPECT_EQ(Last(s, 0x3040), 65 * 3 + 2048);
  EXPECT_EQ(Last(s, 0x3016), 0x0212);
  EXPECT_TRUE(Only(VendorRequests(c), {0x2F0000u, 0x2F0001u}).empty());
}

// The timed identification of K13 and K22 gives up after 3 s with the value last read.
TEST_F(CmosLargeModelsTest, AChipThatNeverIdentifiesItselfFailsTheStartAfterThreeSeconds) {
  CaptureLog();
  size_t lines = 0;
  for (uint16_t pid : {kK13, kK22}) {
    SCOPED_TRACE(testing::Message() << std::hex << pid);
    Camera& c = PlugModel(pid);
    c.sensor->SetSensorIdentity(0x0000, 0x2E00, -1, 0x2D01);
    c.geometry = Geometry{4096, 3286, 1, 0};
    ASSERT_NE(Open(c), nullptr);
    const uint64_t t0 = clock.NowMs();
    EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
    EXPECT_GE(clock.NowMs() - t0, 3000u);
    EXPECT_LT(clock.NowMs() - t0, 3200u);
    const std::vector<std::string> log = LogLines("InitSensor: chipid timeout");
    ASSERT_EQ(log.size(), ++lines);
    EXPECT_EQ(log.back(), "InitSensor: chipid timeout, chipid = 0x2d01");
    Unplug(c);
  }
}

}  // namespace
