// Models S08, S09, S10, S23 and S24 (the 2448 x 2048 sensor) on the simulated USB host,
// through the C interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/SonyModelFixture.h"

namespace {

// Drives the public camera calls against a simulated 2448 x 2048 device and compares what reached
// the simulated sensor and bridge. A test plugs a model with its bridge id and a frame geometry
// rule, opens and starts it, changes a setting, then reads the write log or the current registers.
// Frame size is worked out from the readout register the driver wrote, so a wrong mode switch
// shows up as frames of the wrong size. Tests that compare writes clear the log just before the
// call under test, because the log would otherwise still hold writes from starting the camera.
class Sony2448Test : public SonyModelTest {
 protected:
  static constexpr uint16_t kS08 = 0x10A9, kS08Usb2 = 0x10AB, kS09 = 0x1172, kS09Usb2 = 0x1173, kS10 = 0x10A8,
                            kS10Usb2 = 0x10AA, kS23 = 0x111C, kS23Usb2 = 0x111D, kS24 = 0x114C, kS24Usb2 = 0x114D;

  // S09 and S24 share a board whose bridge answers 0x264B (or 0x264A) instead of 0x250A and counts
  // window widths in units of 4 pixels instead of 8. The identity set at plug time and the
  // expected window words both depend on this split.
  static bool SecondBoard(uint16_t pid) { return pid == kS09 || pid == kS09Usb2 || pid == kS24 || pid == kS24Usb2; }
  static bool IsS23(uint16_t pid) { return pid == kS23 || pid == kS23Usb2; }
  static bool IsS24(uint16_t pid) { return pid == kS24 || pid == kS24Usb2; }
  // Bytes that follow the image in each frame. S24 is also a second-board model, so it must be
  // caught before the S09 rule. At version 0x0400 S24 has 60 bytes and S09 has 4; at 0x0500 both
  // have 60; at 0x1000 S24 drops to 52 and S09 to 4.
  static uint32_t Trailer(uint16_t pid, uint16_t version) {
    if (IsS23(pid)) return 52;
    if (IsS24(pid)) return version >= 0x0200 && version <= 0x0FFF ? 60 : 52;
    if (SecondBoard(pid)) return version >= 0x0500 && version <= 0x0FFF ? 60 : 4;
    return 4;
  }

  // The bridge answers its id; the frame follows the sensor's readout mode (chip 02, 0D).
  Camera& PlugModel(uint16_t pid, uint16_t version = 0x0400, uint32_t bytes = 1) {
    Camera& c = Plug(pid, Bus::Ports, version);
    c.sensor->SetBridgeIdentity(0xFFFF, SecondBoard(pid) ? 0x264B : 0x250A);
    const uint32_t trailer = Trailer(pid, version);
    const Geometry full{2448, 2048, bytes, trailer}, half{IsS23(pid) ? 1216u : 1224u, 1024, bytes, trailer};
    sim::SimUsbSensor* sensor = c.sensor.get();
    // The register is read when the rule runs, not when it is set, so one camera can serve full
    // frames, a half-size still and full frames again. Any non-zero word means half size, which
    // covers both the binned 0x12 and the skipping 0x11. The raw pointer is valid only while the
    // camera keeps its sensor.
    c.rule = [sensor, full, half] { return sensor->Sensor(0x020D) ? half : full; };
    return c;
  }
  Camera& Run(uint16_t pid, int pixelFormat = 0, unsigned resolution = 0, uint16_t version = 0x0400) {
    // Any non-zero pixel format is simulated with two bytes per sample. This has to agree with the
    // format passed to Start, or the device would serve frames of another length than the driver
    // expects.
    return Start(PlugModel(pid, version, pixelFormat ? 2 : 1), pixelFormat, resolution);
  }
  Pairs SensorWrites(Camera& c) { return c.sensor->Writes(Kind::Sensor); }
  Pairs BridgeWrites(Camera& c) { return c.sensor->Writes(Kind::Bridge); }
};

TEST_F(Sony2448Test, EachRowStreamsTakesAStillAndCloses) {
  // A long trailer does not by itself mean a time stamp: S09 at 0x0500 carries 60 bytes and still
  // has divisor 0. Only the S24 row at 0x0300 is checked against a tick rate.
  const struct {
    uint16_t pid, version;
    int pixelFormat;
    uint32_t bytes;
    double divisor;  // of the trailer's tick count; 0: no time stamp
  } cases[] = {
      {kS08, 0x0400, 0, 1, 0},      {kS08Usb2, 0x0400, 2, 2, 0}, {kS09, 0x0500, 0, 1, 0}, {kS09Usb2, 0x0400, 2, 2, 0},
      {kS10, 0x0400, 0, 1, 0},      {kS10Usb2, 0x0400, 0, 1, 0}, {kS23, 0x0400, 0, 1, 0}, {kS23Usb2, 0x0400, 2, 2, 0},
      {kS24, 0x0300, 0, 1, 91.201}, {kS24Usb2, 0x1000, 2, 2, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version);
    Camera& c = Run(t.pid, t.pixelFormat, 0, t.version);
    ExpectStampedFrames(c, 1, 2448 * 2048 * t.bytes, t.divisor);
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.bytes > 1 ? 1 : 0);
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 0xFFFF);
    EXPECT_EQ(c.sensor->Sensor(0x0200), 0);  // out of standby

    // A half-size still, then the stream again at full size.
    const uint32_t hw = IsS23(t.pid) ? 1216 : 1224;
    ASSERT_EQ(Nembra_Snap(c.h, 1), S_OK);
    std::vector<uint8_t> still(hw * 1024 * t.bytes + 64);
    ASSERT_TRUE(Pull(c, still, true));
    EXPECT_GE(c.frames->Match(still.data(), hw * 1024 * t.bytes), 0);

    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 0);
    EXPECT_EQ(c.sensor->Sensor(0x0200), 1);  // standby
    Unplug(c);
    // Compared only after the unplug, when every open of the device must have been paired with a
    // close.
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(Sony2448Test, TheStartLoadsEachModelsTablesAndCameraIsp) {
  // sensorRows is also an index. For S08 it is 4 + 186 + 12 = 202, so write 201 is the last
  // closing row and write 202 the first readout word. Adding or removing a table row shifts both
  // checks.
  const struct {
    uint16_t pid, version;
    size_t sensorRows;   // lead-in, main table and closing list
    uint16_t firstMain;  // the main table's first register
    bool isp;            // the on-camera ISP is set up
    uint16_t bayer;
  } cases[] = {
      {kS08, 0x0400, 4 + 186 + 12, 0x0201, false, 0}, {kS09, 0x0400, 4 + 198 + 9, 0x0201, false, 0},
      {kS10, 0x0400, 4 + 186 + 13, 0x0201, false, 0}, {kS23, 0x0400, 4 + 186 + 14, 0x0201, true, 4},
      {kS24, 0x0300, 4 + 198 + 9, 0x0201, true, 2},   {kS24, 0x1000, 4 + 198 + 9, 0x0201, true, 4},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version);
    Camera& c = PlugModel(t.pid, t.version);
    // Opening and starting are split here, unlike in Run, so the log can be cleared in between and
    // holds only what the start writes.
    ASSERT_NE(Open(c), nullptr);
    c.sensor->ClearLog();
    ASSERT_EQ(StartRaw(c), S_OK);
    const Pairs all = SensorWrites(c);
    // The start may write other sensor registers ahead of the tables. The first lead-in row is
    // used as the anchor, and the positions below are counted from it.
    auto lead = std::find(all.begin(), all.end(), std::pair<uint32_t, uint16_t>{0x0289, 0x16});
    ASSERT_NE(lead, all.end());
    const Pairs s(lead, all.end());
    // Strictly greater, because the element at index sensorRows is read below.
    ASSERT_GT(s.size(), t.sensorRows);
    EXPECT_EQ(s[4].first, t.firstMain);
    // The readout words follow the closing list directly: full size.
    EXPECT_EQ(s[t.sensorRows], (std::pair<uint32_t, uint16_t>{0x020D, 0}));
    EXPECT_EQ(s[t.sensorRows - 1], (std::pair<uint32_t, uint16_t>{0x02AF, 0x0E}));
    const Pairs b = BridgeWrites(c);
    EXPECT_EQ(std::count(b.begin(), b.end(), std::pair<uint32_t, uint16_t>{0xEE00, 1}),
              IsS24(t.pid) && t.version < 0x1000 ? 1 : 0);
    // Bayer order and demosaic of the on-camera ISP.
    EXPECT_EQ(Only(b, {0xF400}).size(), t.isp ? 1u : 0u);
    if (t.isp) {
      EXPECT_EQ(Last(b, 0xF400), t.bayer);
      // The two words are tied to each other: order 2 goes with 4, and order 4 goes with 2.
      EXPECT_EQ(Last(b, 0xF600), t.bayer == 2 ? 4 : 2);
    }
    Unplug(c);
  }
}

TEST_F(Sony2448Test, ExposureAndGainGoThroughTheChipPortAndTheBridgeFrameLength) {
  Camera& c = Run(kS10);
  ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
  ASSERT_EQ(LineLength(c), 1472);
  // The shutter register holds the frame length minus the exposed lines, so a longer exposure
  // gives a smaller number. At 24.539 clocks per microsecond and 1472 clocks per line, 10000 us is
  // 166.7 lines, rounded to 167, which gives 2094 - 167 = 1927. For 3000 lines the frame grows to
  // 3010, leaving a margin of 10.
  const struct {
    unsigned us;
    uint32_t shutter, frameLength;
  } cases[] = {
      {179960, 10, 3010},  // 3000 lines stretch the 2094-line frame
      {34, 2093, 2094},    // the shortest time still exposes one line
      {10000, 2094 - 167, 2094},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    // A neighbouring time goes first, so that the measured call is a real change of value.
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    const Pairs s = SensorWrites(c);
    // Three shutter bytes between a 1 and a 0 written to 0x0208. The bracket must enclose the
    // whole value, since the bytes arrive one at a time.
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s.front(), (std::pair<uint32_t, uint16_t>{0x0208, 1}));
    EXPECT_EQ(s.back(), (std::pair<uint32_t, uint16_t>{0x0208, 0}));
    EXPECT_EQ(Value(s, 0x028D, 3), t.shutter);
    EXPECT_EQ(Last(BridgeWrites(c), 0x4000), t.frameLength >> 16);
    EXPECT_EQ(Last(BridgeWrites(c), 0x5000), t.frameLength & 0xFFFF);
  }
  // The codes fit tenths of a decibel, cut down to a whole number: gain 1000 is 20 dB and gives
  // 200, while 5000 is 33.98 dB and gives 339, which is 0x153 and is split into 0x53 and 1.
  const struct {
    unsigned gain;
    uint16_t low, high;
  } gains[] = {{100, 0, 0}, {5000, 0x53, 1}, {1000, 200, 0}};
  for (const auto& g : gains) {
    SCOPED_TRACE(g.gain);
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, uint16_t(g.gain == 100 ? 101 : 100)), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, uint16_t(g.gain)), S_OK);
    EXPECT_EQ(SensorWrites(c), (Pairs{{0x0208, 1}, {0x0404, g.low}, {0x0405, g.high}, {0x0208, 0}}));
  }
}

TEST_F(Sony2448Test, LineLengthsByModelLinkSizeAndPipeline) {
  // A higher level means a shorter line: S08 on USB 3 at full size with 8 bits goes from 1472 at
  // level 0, checked in another test, to 450 at level 4. The length depends on link, size and
  // sample width together, so each row names all of them.
  const struct {
    const char* name;
    uint16_t pid;
    int pixelFormat;
    unsigned resolution, level;
    int lineLength;
  } cases[] = {
      {"S08 USB 3 full 4", kS08, 0, 0, 4, 450},
      {"S08 USB 3 binned 1", kS08, 0, 1, 1, 1200},
      {"S08 USB 2 full 16-bit 0", kS08Usb2, 2, 0, 0, 7700},
      {"S08 USB 2 binned 8-bit 3", kS08Usb2, 0, 1, 3, 2200},
      {"S09 USB 3 full 16-bit 1", kS09, 2, 0, 1, 1200},
      {"S09 USB 2 half wide 0", kS09Usb2, 2, 1, 0, 7200},
      {"S09 USB 2 full 8-bit 2", kS09Usb2, 0, 0, 2, 3840},
      {"S10 USB 3 half 2", kS10, 0, 1, 2, 387},
      {"S23 USB 3 full 16-bit 0", kS23, 2, 0, 0, 912},
      {"S23 USB 2 half 16-bit 1", kS23Usb2, 2, 1, 1, 2560},
      {"S24 USB 3 half 1", kS24, 0, 1, 1, 1220},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, t.pixelFormat, t.resolution);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(LineLength(c), t.lineLength);
    // The bridge must hold the same line length as the driver reports, or the two would time the
    // frame differently.
    EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    Unplug(c);
  }
}

TEST_F(Sony2448Test, RegionsAlignWidenAndReachTheWindowTopDownOrBottomUp) {
  // Edges move outwards to multiples of 8 across and 4 down: S10's 10..310 by 6..506 becomes
  // 8..312 by 4..508. Windows narrower than 272 or lower than 64 are widened, and near the right
  // side the right edge stays put, so 2300..2400 becomes 2128..2400. S23 and S24 count rows from
  // the bottom: a window ending at row 500 starts at 2048 - 500 = 1548.
  const struct {
    uint16_t pid;
    unsigned x, y, w, h;
    uint32_t x0, y0, x1, y1;
    uint32_t sensorY;  // vertical start written to chip 05, 12-13
  } cases[] = {
      {kS08, 0, 0, 100, 100, 0, 0, 272, 100, 0},
      {kS08, 2300, 0, 100, 100, 2128, 0, 2400, 100, 0},
      {kS08, 0, 0, 400, 30, 0, 0, 400, 64, 0},
      {kS10, 10, 6, 300, 500, 8, 4, 312, 508, 4},
      {kS09, 0, 0, 1024, 2048, 0, 0, 1024, 2048, 0},
      {kS23, 0, 0, 2448, 1024, 0, 0, 2448, 1024, 1024},
      {kS24, 16, 100, 512, 400, 16, 100, 528, 500, 2048 - 500},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << std::dec << " " << t.x << "," << t.y);
    Camera& c = Run(t.pid);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Roi(c.h, t.x, t.y, t.w, t.h), S_OK);
    const Pairs s = SensorWrites(c), b = BridgeWrites(c);
    const uint32_t w = t.x1 - t.x0, h = t.y1 - t.y0;
    const uint32_t q = SecondBoard(t.pid) ? 4 : 8;
    EXPECT_EQ(Value(s, 0x0510, 1) | (Last(s, 0x0511) << 8), t.x0);
    EXPECT_EQ(Value(s, 0x0512, 1) | (Last(s, 0x0513) << 8), t.sensorY);
    // The sensor reads a border around the window, 16 columns and 8 rows in total, while the
    // bridge words below carry the bare window size.
    EXPECT_EQ(Value(s, 0x0514, 1) | (Last(s, 0x0515) << 8), w + 16);
    EXPECT_EQ(Value(s, 0x0516, 1) | (Last(s, 0x0517) << 8), h + 8);
    EXPECT_EQ(Last(b, 0xA200), w / q);
    EXPECT_EQ(Last(b, 0xA400), h);
    // The frame length follows the window height.
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, 100), S_OK);
    // The time is short enough not to stretch the frame, so only the height counts. At full height
    // the sum is 2048 + 46 = 2094, the frame length used in the exposure test.
    EXPECT_EQ(Last(BridgeWrites(c), 0x5000), h + 46);
    Unplug(c);
  }
}

TEST_F(Sony2448Test, HalfSizeWritesOnlyTheBridgeWindow) {
  const struct {
    uint16_t pid;
    uint16_t a200, a600, a800;
  } cases[] = {{kS08, 512 / 8, (16 + 8) / 8, 20 + 14},
               {kS09, 512 / 4, (16 + 4) / 4, 20 + 12},
               {kS23, 512 / 8, (16 + 16) / 8, 20 + 14}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid);
    Camera& c = Run(t.pid, 0, 1);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Roi(c.h, 18, 22, 500, 300), S_OK);  // aligned to (16, 20) - (520, 324)
    const Pairs s = SensorWrites(c), b = BridgeWrites(c);
    // At half size the sensor keeps reading its whole area and the bridge alone cuts out the
    // region, so a write to the sensor's window registers would be an error.
    EXPECT_TRUE(Only(s, {0x0510, 0x0512, 0x0514, 0x0516}).empty());
    EXPECT_EQ(Last(b, 0xA200), 504 / (SecondBoard(t.pid) ? 4 : 8));
    EXPECT_EQ(Last(b, 0xA400), 304);
    // The offset adds a per-model margin before dividing by the word size: S08 gives (16 + 8) / 8
    // = 3, S09 (16 + 4) / 4 = 5 and S23 (16 + 16) / 8 = 4.
    EXPECT_EQ(Last(b, 0xA600), t.a600);
    EXPECT_EQ(Last(b, 0xA800), t.a800);
    // Half size frames are always 1070 lines long.
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, 100), S_OK);
    EXPECT_EQ(Last(BridgeWrites(c), 0x5000), 1070);
    Unplug(c);
  }
}

TEST_F(Sony2448Test, S08BinsOrSkipsAtHalfSizeAndCarriesTheExposureOverToStills) {
  Camera& c = Run(kS08, 0, 1);
  EXPECT_EQ(c.sensor->Sensor(0x020D), 0x12);  // binned
  ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
  c.sensor->ClearLog();
  // Mode 1 switches from binning to skipping, and the line drops to 736. Going back to mode 0 must
  // restore 1472.
  ASSERT_EQ(Nembra_put_Mode(c.h, 1), S_OK);
  EXPECT_EQ(Only(SensorWrites(c), {0x020D, 0x021B}), (Pairs{{0x020D, 0x11}, {0x021B, 1}}));
  EXPECT_EQ(LineLength(c), 736);
  ASSERT_EQ(Nembra_put_Mode(c.h, 0), S_OK);
  ASSERT_EQ(LineLength(c), 1472);
  Unplug(c);

  // The still's exposure list: binned half size runs at twice full size's clock, so the
  // same time is doubled from half to full size and halved the other way; a still at the
  // stream's own size keeps it.
  const struct {
    unsigned stream, still;
    uint32_t us;  // the time the still's exposure list carries
  } cases[] = {{1, 0, 40000}, {0, 1, 10000}, {0, 0, 20000}, {1, 1, 20000}};
  // Stream and still expose the same number of lines whenever their sizes differ. From half to
  // full, 40000 us at 24.539 is 667 lines, as is 20000 us at 49.078, so the shutter is 2094 - 667
  // = 1427. From full to half it is 333 lines and 1070 - 333 = 737.
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t.stream << " -> " << t.still);
    Camera& d = Run(kS08, 0, t.stream);
    ASSERT_EQ(Nembra_put_Speed(d.h, 0), S_OK);
    ASSERT_EQ(Nembra_put_ExpoTime(d.h, 20000), S_OK);
    ExpectFramesMatch(d, 1, t.stream ? 1224 * 1024 : 2448 * 2048);
    d.sensor->ClearLog();
    ASSERT_EQ(Nembra_Snap(d.h, t.still), S_OK);
    const uint32_t sw = t.still ? 1224 : 2448, sh = t.still ? 1024 : 2048;
    std::vector<uint8_t> still(sw * sh + 64);
    ASSERT_TRUE(Pull(d, still, true));
    EXPECT_GE(d.frames->Match(still.data(), sw * sh), 0);
    // The readout switch re-applies the stream's exposure; the shutter written after it is
    // the still's.
    const Pairs s = SensorWrites(d);
    auto shutter = [](auto& p) { return p.first == 0x028D; };
    auto it = std::find_if(s.begin(), s.end(), shutter);
    ASSERT_NE(it, s.end());
    it = std::find_if(std::next(it), s.end(), shutter);
    ASSERT_NE(it, s.end());
    const double clock = t.still ? 49.078 : 24.539;
    const uint32_t lines = uint32_t(t.us * clock / 1472 + 0.5);
    const uint32_t frame = t.still ? 1070 : 2094;
    // The low byte and the write right after it are joined; these shutter values fit in 16 bits.
    EXPECT_EQ(it->second | (std::next(it)->second << 8), frame - lines);
    Unplug(d);
  }
}

TEST_F(Sony2448Test, SensorTemperatureThroughTheLatchAndTheRegistersOfTheBridge) {
  const struct {
    uint16_t pid, version;
    uint16_t low;  // register of the low byte
  } cases[] = {{kS08, 0x0400, 0x321E},
               {kS09, 0x0400, 0x321E},
               {kS09, 0x0500, 0x121E},
               {kS23, 0x0400, 0x121E},
               {kS24, 0x0300, 0x121E}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " " << t.version);
    Camera& c = PlugModel(t.pid, t.version);
    c.sensor->SetBridgeIdentity(t.low, 0x0034);
    c.sensor->SetBridgeIdentity(uint16_t(t.low + 1), 0x0002);
    ASSERT_NE(Open(c), nullptr);
    c.sensor->ClearLog();
    short temp = 0;
    ASSERT_EQ(Nembra_get_Temperature(c.h, &temp), S_OK);
    // The two bytes form 0x234 = 564, so the result is 246.312 - 171.456 = 74.856 degrees,
    // reported in tenths and cut down to 748.
    EXPECT_EQ(temp, short((246.312 - 0.304 * 0x234) * 10));
    EXPECT_EQ(SensorWrites(c), (Pairs{{0x021D, 1}, {0x021D, 0}}));
    Unplug(c);
  }
}

TEST_F(Sony2448Test, TheOpenWaitsForTheBridgeIdOfTheBoard) {
  CaptureLog();
  const struct {
    uint16_t pid;
    uint16_t id;
    const char* timeout;
  } cases[] = {
      {kS08, 0x250A, "OpenUSB: chipid timeout, chipid = 0x0bad, id = 0x250a"},
      {kS24, 0x264A, "OpenUSB: chipid timeout, chipid = 0x0bad, id = 0x264a, 0x264b"},
  };
  for (const auto& t : cases) {
    Camera& c = PlugModel(t.pid);
    // With -1 the right id never appears. The open itself still succeeds, and the failure comes
    // out at the start as 0x8007001F, the Windows code for a device that is not working.
    c.sensor->SetBridgeIdentity(0xFFFF, t.id, -1);
    ASSERT_NE(Open(c), nullptr);
    EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
    const std::vector<std::string> lines = LogLines("OpenUSB: chipid timeout");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), t.timeout);
    Unplug(c);
    c.sensor->SetBridgeIdentity(0xFFFF, t.id, 3);  // right on the fourth read
    c.dev->ClearRequests();
  }
  // A second-board bridge with either id opens; the firmware byte and version are read.
  Camera& c = PlugModel(kS09);
  // Replaces the 0x264B set by PlugModel with the other accepted id. Two wrong answers come first,
  // so the third read succeeds.
  c.sensor->SetBridgeIdentity(0xFFFF, 0x264A, 2);
  const uint64_t t0 = clock.NowMs();
  ASSERT_NE(Open(c), nullptr);
  EXPECT_GE(clock.NowMs() - t0, 300u);  // 100 ms ahead of each of three reads
  EXPECT_EQ(StartRaw(c), S_OK);
  ExpectFramesMatch(c, 1, 2448 * 2048);
}

}  // namespace
