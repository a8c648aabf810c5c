// Models S13 and S16 (the 4000 x 3000 sensor) and S25 (the 5280 x 3954 sensor) on the
// simulated USB host, through the C interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/SonyModelFixture.h"

namespace {

// Exercises two sensor families behind the same public calls: S13 and S16 with a full and a second
// readout, and S25 with five readout modes. The simulated frames follow what the driver programs,
// the readout register for S13 and S16 and the bridge window for S25, so a wrong window also
// breaks frame matching. Each case plugs its own camera, brings it to a running state, applies one
// change and checks the sensor for shutter, gain and black level and the bridge for line and frame
// length. The register numbers differ between the families, which is why checks often select them
// by model.
class Sony4000Test : public SonyModelTest {
 protected:
  static constexpr uint16_t kS13 = 0x4002, kS13Usb2 = 0x4003, kS16 = 0x1134, kS16Usb2 = 0x1135, kS25 = 0x1256,
                            kS25Usb2 = 0x1257;
  static bool IsS13(uint16_t pid) { return pid == kS13 || pid == kS13Usb2; }
  static bool IsS25(uint16_t pid) { return pid == kS25 || pid == kS25Usb2; }

  // The bridge answers the id of its board. S13 and S16 frames follow the readout register
  // 0x03 (0x33: the second mode); S25's the bridge window (width / 4, height).
  Camera& PlugModel(uint16_t pid, uint16_t version = 0x0400, uint32_t bytes = 1) {
    Camera& c = Plug(pid, Bus::Ports, version);
    const bool current = version >= 0x0500 && version <= 0x0FFF;
    // Only S13 changes its id with the version: 0x1200 normally and 0x226A for 0x0500 to 0x0FFF,
    // the id S16 gives at any version. A mismatch here would keep the camera from starting.
    const uint16_t id = IsS25(pid) ? 0x1254 : IsS13(pid) && !current ? 0x1200 : 0x226A;
    c.sensor->SetBridgeIdentity(0xFFFF, id);
    // The initial 60 stays in force for S25 only; the other models replace it according to their
    // version.
    uint32_t trailer = 60;
    if (IsS13(pid)) trailer = current ? 60 : 4;
    if (pid == kS16 || pid == kS16Usb2) trailer = version >= 0x0200 && version <= 0x0FFF ? 60 : 52;
    sim::SimUsbSensor* sensor = c.sensor.get();
    if (IsS25(pid)) {
      c.rule = [sensor, bytes, trailer] {
        // The bridge counts width in units of 4 pixels, so a full frame of 5280 is stored as 1320.
        // Both words are read each time the rule runs, so a new region changes the frames at once.
        return Geometry{sensor->Bridge(0xA200) * 4u, sensor->Bridge(0xA400), bytes, trailer};
      };
    } else {
      const Geometry full{4000, 3000, bytes, trailer}, second{2048, 1080, bytes, trailer};
      c.rule = [sensor, full, second] { return sensor->Sensor(0x0003) == 0x33 ? second : full; };
    }
    return c;
  }
  Camera& Run(uint16_t pid, int pixelFormat = 0, unsigned resolution = 0, uint16_t version = 0x0400) {
    return Start(PlugModel(pid, version, pixelFormat ? 2 : 1), pixelFormat, resolution);
  }
  Pairs SensorWrites(Camera& c) { return c.sensor->Writes(Kind::Sensor); }
  Pairs BridgeWrites(Camera& c) { return c.sensor->Writes(Kind::Bridge); }
};

TEST_F(Sony4000Test, EachRowStreamsTakesAStillAndCloses) {
  // The still column is a resolution index, and sw and sh are the size it must deliver. S13 at
  // 0x0500 has a 60-byte trailer but no time stamp to check, while the S16 tick rate changes with
  // the version: 84.001 at 0x0300 and 98.18 at 0x0600.
  const struct {
    uint16_t pid, version;
    int pixelFormat;
    uint32_t bytes;
    double divisor;
    unsigned still;
    uint32_t sw, sh;
  } cases[] = {
      {kS13, 0x0400, 0, 1, 0, 1, 2048, 1080},          {kS13Usb2, 0x0500, 2, 2, 0, 1, 2048, 1080},
      {kS16, 0x0300, 0, 1, 84.001, 1, 2048, 1080},     {kS16Usb2, 0x0600, 0, 1, 98.18, 1, 2048, 1080},
      {kS16, 0x1000, 2, 2, 0, 1, 2048, 1080},          {kS25, 0x0400, 0, 1, 98.183, 4, 584, 438},
      {kS25Usb2, 0x0400, 2, 2, 98.183, 2, 2640, 1976},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version);
    Camera& c = Run(t.pid, t.pixelFormat, 0, t.version);
    const uint32_t w = IsS25(t.pid) ? 5280 : 4000, h = IsS25(t.pid) ? 3954 : 3000;
    ExpectStampedFrames(c, 1, w * h * t.bytes, t.divisor);
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.bytes > 1 ? 1 : 0);
    ASSERT_EQ(Nembra_Snap(c.h, t.still), S_OK);
    std::vector<uint8_t> still(t.sw * t.sh * t.bytes + 64);
    ASSERT_TRUE(Pull(c, still, true));
    EXPECT_GE(c.frames->Match(still.data(), t.sw * t.sh * t.bytes), 0);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 0);
    // The families report standby differently: S25 with a 1 in 0x0200, the others with a 3 in
    // 0x0000.
    EXPECT_EQ(c.sensor->Sensor(IsS25(t.pid) ? 0x0200 : 0x0000), IsS25(t.pid) ? 1 : 3);  // standby
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(Sony4000Test, S13ReadsAStillTwiceAndRunsByItsBridgeVersion) {
  const struct {
    uint16_t version;
    uint16_t run;  // the run word of a running sensor
  } cases[] = {{0x0400, 1}, {0x0500, 0xFFFF}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.version);
    Camera& c = Run(kS13, 0, 0, t.version);
    EXPECT_EQ(c.sensor->Bridge(0x0A00), t.run);
    ExpectFramesMatch(c, 1, 4000 * 3000);
    // Served frames are numbered from zero, so the next frame served gets this number. A match
    // above it shows that the first frame after this point was not the one delivered.
    const size_t before = c.frames->Served().size();
    ASSERT_EQ(Nembra_Snap(c.h, 1), S_OK);
    std::vector<uint8_t> still(2048 * 1080 + 64);
    ASSERT_TRUE(Pull(c, still, true));
    const int64_t n = c.frames->Match(still.data(), 2048 * 1080);
    ASSERT_GE(n, 0);
    // Two frames were read for the still: it is the later one.
    EXPECT_GT(size_t(n), before);
    Unplug(c);
  }
}

TEST_F(Sony4000Test, ExposureRoundsToLinesWithEachModelsMinimumAndStretchesTheFrame) {
  // The shutter is the frame length minus the exposed lines, with a margin of 10 lines on S13 and
  // S16 and 2 on S25. For S16, one second is 63636 lines, so the frame becomes 63646. The 3110
  // lines of S13 and the 3984 of S25 plus their margins come to exactly 3120 and 3986, the normal
  // frame lengths. Very short times are held at one line on S13 and two on the others.
  const struct {
    const char* name;
    uint16_t pid;
    unsigned level;
    int lineLength;
    unsigned us;
    uint32_t shs, frame;
  } cases[] = {
      {"S13 10 us is one line", kS13, 1, 1400, 10, 3119, 3120},
      {"S16 10 us is two lines", kS16, 2, 660, 10, 3118, 3120},
      {"S13 3110 lines stretch the frame", kS13, 2, 1080, 139928, 10, 3120},
      {"S16 long exposure", kS16, 2, 660, 1000000, 10, 63646},
      {"S25 10 us is two lines", kS25, 0, 1060, 10, 3984, 3986},
      {"S25 3984 lines stretch the frame", kS25, 0, 1060, 117314, 2, 3986},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    ASSERT_EQ(LineLength(c), t.lineLength);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    const Pairs s = SensorWrites(c), b = BridgeWrites(c);
    const uint32_t reg = IsS25(t.pid) ? 0x0207 : 0x000B;
    EXPECT_EQ(Last(s, reg) | Last(s, reg + 1) << 8, t.shs);
    EXPECT_EQ(uint32_t(Last(b, 0x4000)) << 16 | Last(b, 0x5000), t.frame);
    Unplug(c);
  }
}

TEST_F(Sony4000Test, GainCodesLineLengthsAndBlackLevels) {
  // The codes follow an inverse law rather than decibels. S13 and S16 fit 2048 minus the whole
  // part of 2048 / gain: 1.5 gives 2048 - 1365 = 683 or 0x2AB, and 50 gives 2048 - 40 = 2008. S25
  // works on a scale of 4096, where 1.5 gives 1365 or 0x555, and the code goes to two register
  // pairs.
  const struct {
    uint16_t pid;
    unsigned gain;
    Pairs writes;
  } gains[] = {
      {kS13, 150, {{0x0009, 0xAB}, {0x000A, 0x02}}},
      {kS16, 5000, {{0x0009, 2008 & 0xFF}, {0x000A, 2008 >> 8}}},
      {kS25, 150, {{0x0275, 0x55}, {0x0276, 0x05}, {0x0277, 0x55}, {0x0278, 0x05}}},
  };
  for (const auto& g : gains) {
    SCOPED_TRACE(g.gain);
    Camera& c = Run(g.pid);
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, 100), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, uint16_t(g.gain)), S_OK);
    // An exact match, so these models must write the gain bytes alone, without the opening and
    // closing writes seen on the other sensors.
    EXPECT_EQ(SensorWrites(c), g.writes);
    Unplug(c);
  }

  const struct {
    const char* name;
    uint16_t pid;
    int pixelFormat;
    unsigned resolution, level;
    int lineLength;
  } speeds[] = {
      {"S13 USB 3 second 1", kS13, 0, 1, 1, 460},
      {"S13 USB 2 full wide 3", kS13Usb2, 2, 0, 3, 1760},
      {"S16 USB 3 full 16-bit 3", kS16, 2, 0, 3, 1060},
      {"S16 USB 2 second wide 0", kS16Usb2, 2, 1, 0, 4800},
      {"S25 USB 3 index 3 level 2", kS25, 0, 3, 2, 534},
      {"S25 USB 3 wide index 2 level 3", kS25, 2, 2, 3, 640},
      {"S25 USB 2 index 4 level 1", kS25Usb2, 0, 4, 1, 956},
  };
  for (const auto& t : speeds) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, t.pixelFormat, t.resolution);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level == 0 ? 1 : 0), S_OK);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(LineLength(c), t.lineLength);
    EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    Unplug(c);
  }

  // The scale depends on model and sample width. S16 multiplies by 4 for 8-bit samples (20 gives
  // 80) and divides by 4 for wide ones (400 gives 100). S25 multiplies by 16 for 8-bit samples (10
  // gives 160) and takes wide levels as they are, 400 being 0x190.
  const struct {
    uint16_t pid;
    int pixelFormat, level;
    Pairs writes;
  } levels[] = {
      {kS16, 0, 20, {{0x0045, 80}}},
      {kS16, 2, 400, {{0x0045, 100}}},
      {kS25, 0, 10, {{0x024A, 160}, {0x024B, 0}}},
      {kS25, 2, 400, {{0x024A, 0x90}, {0x024B, 1}}},
  };
  for (const auto& t : levels) {
    SCOPED_TRACE(t.level);
    Camera& c = Run(t.pid, t.pixelFormat);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Option(c.h, 0x15, t.level), S_OK);
    EXPECT_EQ(SensorWrites(c), t.writes);
    Unplug(c);
  }
}

TEST_F(Sony4000Test, S25WindowsCountFromTheRightEdgeInEachReadoutMode) {
  // The horizontal word is the distance from the window's right edge to the edge of the readout,
  // plus a margin per mode, divided by 4. In mode 0 that is (5280 - 100 - 1000 + 68) / 4 = 1062.
  // The vertical start is 51 plus the top row times a factor: 1 in mode 0, 2 in mode 2, 3 in mode
  // 3 and 9 in mode 4, where row 10 gives 141. The sensor reads 2 rows more than the window, but 4
  // more in mode 1.
  const struct {
    unsigned resolution;
    unsigned x, y, w, h;
    uint16_t a600, vstart, vsize;
  } cases[] = {
      {0, 100, 10, 1000, 1000, 1062, 61, 1002},
      {0, 0, 0, 5280, 3950, 17, 51, 3952},
      {1, 0, 0, 1000, 1000, (2952 + 732) / 4, 51, 1004},
      {2, 40, 20, 400, 300, (2200 + 28) / 4, 2 * 20 + 51, 302},
      {3, 0, 6, 1000, 500, (760 + 16) / 4, 3 * 6 + 51, 502},
      {4, 0, 10, 200, 100, 384 / 4, 141, 102},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.resolution);
    Camera& c = Run(kS25, 0, t.resolution);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Roi(c.h, t.x, t.y, t.w, t.h), S_OK);
    const Pairs s = SensorWrites(c), b = BridgeWrites(c);
    EXPECT_EQ(Last(b, 0xA600), t.a600);
    EXPECT_EQ(Last(b, 0xA200), t.w / 4);
    EXPECT_EQ(Last(s, 0x020E) | Last(s, 0x020F) << 8, t.vstart);
    EXPECT_EQ(Last(s, 0x0210) | Last(s, 0x0211) << 8, t.vsize);
    // The frame length follows the window's height in every mode.
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, 10), S_OK);
    EXPECT_EQ(Last(BridgeWrites(c), 0x5000), t.h + 32);
    Unplug(c);
  }
}

TEST_F(Sony4000Test, S25ConversionGainSwitchesTheSensorTableOnlyInTheFullReadouts) {
  const struct {
    unsigned resolution;
    bool table;
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.resolution);
    Camera& c = Run(kS25, 0, t.resolution);
    // The row starts in high conversion gain: low first, then back.
    ASSERT_EQ(Nembra_put_Option(c.h, 0x19, 0), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Option(c.h, 0x19, 1), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0x0600), 1);
    const Pairs s = Only(SensorWrites(c), {0x03DE, 0x050D});
    // At index 2 the bridge word still switches, but neither of these sensor registers may be
    // touched.
    EXPECT_EQ(s, t.table ? (Pairs{{0x03DE, 0xDA}, {0x050D, 0x11}}) : Pairs{});
    ASSERT_EQ(Nembra_put_Option(c.h, 0x19, 0), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0x0600), 0);
    if (t.table) {
      EXPECT_EQ(c.sensor->Sensor(0x03DE), 0x84);
    }
    Unplug(c);
  }
}

}  // namespace
