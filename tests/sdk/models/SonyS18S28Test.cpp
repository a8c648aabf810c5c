// Models S28 and S18: sensor registers at 16-bit addresses written in held groups over the bulk
// triple path, with hardware regions, through the C interface only.
#include <gtest/gtest.h>

#include <array>

#include "tests/sdk/models/BridgeModelFixture.h"

namespace {

// Reg shifts one of these above a 16-bit register address, so 0x0306 on the first bus is looked up
// as 0x6C0306 and equal addresses on different buses stay apart.
constexpr uint8_t kBus16 = 0x6C, kBus18 = 0x34, kBlock = 0xBA;

// Both models below share this plumbing. PlugTriples makes the simulated frames obey the window
// registers the camera writes, so a wrongly programmed window shows up in the pulled frames as
// well as in the register checks.
class TripleModelTest : public BridgeModelTest {
 protected:
  // Frames follow the bridge block's window (0x0800 in 4-pixel units, 0x0900 lines).
  Camera& PlugTriples(uint16_t pid, uint16_t version, uint16_t id, uint32_t bytes, uint32_t seqBack) {
    Camera& c = PlugWith(pid, Bus::Direct, version, 0xFF00, id, 0xFE00);
    sim::SimUsbSensor* sensor = c.sensor.get();
    // The window is read when the rule runs, not here: at plug time the camera is not yet open and
    // has programmed nothing. A later change of resolution or region therefore changes the frames
    // too. The lambda keeps a bare pointer, so it must not outlive the camera's sensor.
    c.rule = [=] {
      Geometry g{sensor->Sensor(kBlock << 16 | 0x0800) * 4u, sensor->Sensor(kBlock << 16 | 0x0900), bytes, 60};
      // The 60-byte trailer is common to both models, but the sequence number sits at a different
      // distance in it: 20 for S28, 4 for S18.
      g.seqBack = seqBack;
      return g;
    };
    return c;
  }
  static uint16_t Reg(Camera& c, uint8_t bus, uint16_t reg) { return c.sensor->Sensor(uint32_t(bus) << 16 | reg); }
  // Every group of one bus's triples between hold and release, as the registers it sets.
  static std::vector<Pairs> Groups(const Pairs& triples, uint16_t hold, uint16_t on) {
    // Writing `on` to the hold register starts a group and another value ends it. Neither write is
    // stored, so a hold released at once yields an empty group, which is what the callers test
    // for. Writes outside a hold are dropped.
    std::vector<Pairs> out;
    bool open = false;
    for (const auto& p : triples) {
      if (p.first == hold) {
        open = p.second == on;
        if (open) out.emplace_back();
      } else if (open) {
        out.back().push_back(p);
      }
    }
    return out;
  }
  // The region the camera keeps, as left, top, right, bottom.
  using Rect = std::array<unsigned, 4>;
  Rect Roi(Camera& c) {
    unsigned x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(Nembra_get_Roi(c.h, &x, &y, &w, &h), S_OK);
    return Rect{x, y, x + w, y + h};
  }
};

// ---- S28 ----

class SonyS28Test : public TripleModelTest {
 protected:
  static constexpr uint16_t kS28 = 0x1601, kS28Usb2 = 0x1602;
  // Indexed by the resolution number given to Run: 0 is full size, 1 and 2 are the reduced
  // readouts.
  static constexpr uint32_t kW[] = {4880, 2448, 1632}, kH[] = {3720, 1836, 1224};
  Camera& Run(uint16_t pid, uint16_t version, int format, unsigned resolution) {
    // A nonzero format means two bytes per sample, and the simulated frames must be told so before
    // the start, or their size would not match what the camera expects to read.
    return Start(PlugTriples(pid, version, 0x676C, format ? 2 : 1, 20), format, resolution);
  }
};

TEST_F(SonyS28Test, EachRowStreamsStampedFramesFromItsClockTree) {
  const struct {
    uint16_t pid, version;
    int format;
    unsigned resolution;
    uint16_t r306, r300, r30e;
  } cases[] = {
      {kS28, 0x0502, 0, 0, 0x4D, 0x06, 0x01DB},
      {kS28, 0x0501, 1, 1, 0x4D, 0x06, 0x0247},
      {kS28Usb2, 0x0600, 0, 2, 0x1C, 0x0A, 0x0192},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version);
    Camera& c = Run(t.pid, t.version, t.format, t.resolution);
    for (int i = 0; i < 2; ++i) {
      const FrameInfo info = PullChecked(c, kW[t.resolution] * kH[t.resolution] * (t.format ? 2 : 1));
      // Both low flag bits must be set for the sequence number and time stamp to count, so they
      // are checked before the stamp is compared with the one computed from the sequence number.
      EXPECT_EQ(info.flag & 3, 3u);
      EXPECT_EQ(info.timestamp, Stamp(info.seq, 100.0));
    }
    EXPECT_EQ(Reg(c, kBus16, 0x0306), t.r306);
    EXPECT_EQ(Reg(c, kBus16, 0x0300), t.r300);
    EXPECT_EQ(Reg(c, kBus16, 0x030E), t.r30e);
    EXPECT_EQ(Reg(c, kBus16, 0x0101), 1);  // mirrored
    EXPECT_EQ(c.sensor->Sensor(0x0100), 1);  // streaming (mode select by request 0x26)
    // The main table goes as one transfer of 672 triples.
    bool main = false;
    // The table is recognised by its length alone, 672 triples of 6 bytes being 4032, because
    // other register writes may share request 0x22.
    for (const auto& r : c.dev->RequestsOf(0x22)) main = main || r.data.size() == 4032;
    EXPECT_TRUE(main);
    EXPECT_EQ(Reg(c, kBus16, 0x4000), 0x0114);
    EXPECT_EQ(Reg(c, kBus16, 0x4004), 0x3DFF);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    Unplug(c);
    // Compared after Unplug, when the camera has been let go, so a handle left open by the start
    // or stop path would show as a difference.
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(SonyS28Test, AStillRestartsTheSensorAtFullSize) {
  Camera& c = Run(kS28, 0x0502, 0, 1);
  ExpectStillAndBack(c, kW[0] * kH[0], kW[1] * kH[1]);
  // The register holds the resolution index, so 1 shows that the sensor was programmed back to the
  // stream's readout after the full-size still.
  EXPECT_EQ(c.sensor->Bridge(0x0400), 1);
}

TEST_F(SonyS28Test, LongExposuresLengthenTheLineAndShortOnesReturnToTheBase) {
  Camera& c = Run(kS28, 0x0502, 0, 0);
  ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
  ASSERT_EQ(LineLength(c), 33800);
  // The steps run in order on one camera and the second depends on the first. At 1232 clocks per
  // microsecond, 3 s would need about 109349 lines of 33800, so the count stops at 65530 and the
  // line grows to 56402. 2 s would still need 72899 base lines, so the longer line stays and 43686
  // lines are written. 10 ms is 364 base lines, so the base returns. The ull suffix keeps the
  // products out of int, which they would overflow.
  const struct {
    const char* name;
    unsigned us;
    uint16_t lines;
    uint32_t lineLength;
  } steps[] = {
      {"3 s: 65530 lines on a longer line", 3000000, 65530, uint32_t((1232ull * 3000000 + 32765) / 65530)},
      {"2 s fits at the lengthened line", 2000000, uint16_t((1232ull * 2000000 + 56402 / 2) / 56402), 56402},
      {"10 ms: back to the base length", 10000, uint16_t((1232ull * 10000 + 16900) / 33800), 33800},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, s.us), S_OK);
    EXPECT_EQ(Reg(c, kBus16, 0x0202), s.lines);
    EXPECT_EQ(Reg(c, kBus16, 0x0342), s.lineLength);
    EXPECT_EQ(LineLength(c), int(s.lineLength));
    // The frame length stays at 3780 even with 65530 exposure lines in 0x0202: on this model a
    // long exposure does not rewrite it.
    EXPECT_EQ(Reg(c, kBus16, 0x0340), 3720 + 60);
  }
  // Every group of the sensor is held.
  for (const Pairs& g : Groups(Hw(c, kBus16), 0x0104, 0x0100)) EXPECT_FALSE(g.empty());
}

TEST_F(SonyS28Test, GainLineLengthsAndBlackLevel) {
  const struct {
    uint16_t pid, version;
    int format;
    unsigned resolution;
    unsigned short level;
    uint16_t lineLength;
  } speeds[] = {
      {kS28, 0x0502, 0, 1, 2, 9900},     {kS28, 0x0400, 1, 0, 2, 38600},
      {kS28Usb2, 0x0502, 1, 2, 1, 48000}, {kS28Usb2, 0x0502, 0, 0, 0, 50000},
  };
  for (const auto& t : speeds) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version << " level " << t.level);
    Camera& c = Run(t.pid, t.version, t.format, t.resolution);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(Reg(c, kBus16, 0x0342), t.lineLength);
    // The blanking added to the image height is 60 lines at full size and 100 at the reduced
    // readouts, whatever the speed level.
    EXPECT_EQ(Reg(c, kBus16, 0x0340), kH[t.resolution] + (t.resolution ? 100 : 60));
    ASSERT_EQ(Nembra_put_Option(c.h, 0x15, 10), S_OK);
    // The level counts in units of the output sample: 10 in 8-bit output becomes 10 x 16 = 160 in
    // the register, while wide output writes 10 unchanged.
    EXPECT_EQ(Reg(c, kBus16, 0x36DE), t.format ? 10 : 160);
    Unplug(c);
  }
  Camera& c = Run(kS28, 0x0502, 0, 0);
  // The rows fit 16 codes per doubling of gain: 200 is one doubling over 100 and gives 16; 5000 is
  // 50 times, or 5.64 doublings, and gives 90.
  for (const auto& [gain, value] : std::vector<std::pair<unsigned short, uint16_t>>{{100, 0}, {200, 16}, {5000, 90}}) {
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, gain), S_OK);
    EXPECT_EQ(Reg(c, kBus16, 0x3062), value) << gain;
  }
}

TEST_F(SonyS28Test, RegionsAlignAndCountColumnsFromTheRightEdge) {
  struct Case {
    const char* name;
    unsigned x, y, w, h;
    unsigned left, top, right, bottom;  // the aligned region
  };
  const Case cases[] = {
      {"small region grows to 312 x 372 on 16 and 4 steps", 100, 10, 100, 10, 96, 8, 408, 380},
      {"a region at the left edge", 0, 100, 1024, 800, 0, 100, 1024, 900},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // Run is not used here because the region has to be set between the open and the start.
    Camera& c = PlugTriples(kS28, 0x0502, 0x676C, 1, 20);
    ASSERT_NE(Open(c), nullptr);
    Nembra_put_Option(c.h, kOptUpsideDown, 0);
    ASSERT_EQ(Nembra_put_Roi(c.h, t.x, t.y, t.w, t.h), S_OK);
    Nembra_put_HZ(c.h, 2);
    ASSERT_EQ(StartRaw(c), S_OK);
    const unsigned w = t.right - t.left, h = t.bottom - t.top;
    // Columns count from the right end of the sensor: the image is read mirrored.
    EXPECT_EQ(Reg(c, kBus16, 0x0344), 4880 - t.right + 120);
    // End registers are inclusive. In the first row the columns run from 4880 - 408 + 120 = 4592
    // to 4907, which is 316 columns, the w + 4 expected in 0x034C. The rows run from 68 to 447,
    // which is 380, or h + 8.
    EXPECT_EQ(Reg(c, kBus16, 0x0348), 4880 - t.right + w + 123);
    EXPECT_EQ(Reg(c, kBus16, 0x0346), t.top + 60);
    EXPECT_EQ(Reg(c, kBus16, 0x034A), t.top + h + 67);
    EXPECT_EQ(Reg(c, kBus16, 0x034C), w + 4);
    EXPECT_EQ(Reg(c, kBus16, 0x034E), h + 8);
    EXPECT_EQ(Reg(c, kBlock, 0x0800), w / 4);
    EXPECT_EQ(Reg(c, kBlock, 0x0900), h);
    EXPECT_EQ(Reg(c, kBus16, 0x0340), h + 60);  // the frame follows the window's height
    // Frames are compared just for the row whose request was already aligned; the other row gets a
    // larger region than it asked for and is checked through the registers.
    if (t.w == w && t.h == h) ExpectFramesMatch(c, 1, w * h);
    Unplug(c);
  }
}

// ---- S18 ----

class SonyS18Test : public TripleModelTest {
 protected:
  static constexpr uint16_t kS18 = 0x1556, kS18Usb2 = 0x1557;
  static constexpr uint32_t kW[] = {5440, 2736, 1824}, kH[] = {3648, 1824, 1216};
  Camera& Run(uint16_t pid, int format, unsigned resolution) {
    return Start(PlugTriples(pid, 0x0600, 0x283D, format ? 2 : 1, 4), format, resolution);
  }
  // Joins 8-bit registers into one number, lowest byte first: 0x6A in 0x3036 and 0x01 in 0x3037
  // read as 0x016A, or 362. Four registers fill the result, so no longer list may be passed.
  static uint32_t Value(Camera& c, std::initializer_list<uint16_t> regs) {
    uint32_t v = 0;
    int shift = 0;
    for (uint16_t r : regs) {
      v |= uint32_t(Reg(c, kBus18, r)) << shift;
      shift += 8;
    }
    return v;
  }
  // Counts from the start of the frame to the start of the exposure, so the exposed lines are
  // FrameLength minus this value and a smaller number means a longer exposure.
  static uint32_t Shutter(Camera& c) { return Value(c, {0x303B, 0x303C}); }
  static uint32_t FrameLength(Camera& c) { return Value(c, {0x3038, 0x3039, 0x303A}); }
  static uint32_t SensorLine(Camera& c) { return Value(c, {0x3036, 0x3037}); }
};

TEST_F(SonyS18Test, EachRowStreamsStampedFramesAndStandsByAtStop) {
  const struct {
    uint16_t pid;
    int format;
    unsigned resolution;
  } cases[] = {{kS18, 0, 0}, {kS18, 2, 1}, {kS18Usb2, 2, 2}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " format " << t.format);
    Camera& c = Run(t.pid, t.format, t.resolution);
    for (int i = 0; i < 2; ++i) {
      const FrameInfo info = PullChecked(c, kW[t.resolution] * kH[t.resolution] * (t.format ? 2 : 1));
      EXPECT_EQ(info.flag & 3, 3u);
      EXPECT_EQ(info.timestamp, Stamp(info.seq, 102.86));
    }
    EXPECT_EQ(c.sensor->Bridge(0x0400), t.resolution);
    EXPECT_EQ(Reg(c, kBus18, 0x3006), t.resolution == 1 ? 0x70 : 0x30);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    // Register 0x3000 is 1 in standby. It is read before Unplug so that the value comes from the
    // stop itself.
    EXPECT_EQ(c.sensor->Sensor(0x3000), 1);
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(SonyS18Test, AStillStandsTheSensorByForTheModeChange) {
  Camera& c = Run(kS18, 0, 2);
  // Drops the writes of the start, so the first two mode writes found below belong to the switch
  // to the still: 1 puts the sensor in standby, 0 wakes it in the new mode.
  c.sensor->ClearLog();
  ExpectStillAndBack(c, kW[0] * kH[0], kW[2] * kH[2]);
  const Pairs mode = Only(c.sensor->Writes(Kind::Sensor), {0x3000});
  ASSERT_GE(mode.size(), 2u);
  EXPECT_EQ(mode[0].second, 1);
  EXPECT_EQ(mode[1].second, 0);
}

TEST_F(SonyS18Test, HugeLineCountsAreHalvedOnALongerWrittenLine) {
  Camera& c = Run(kS18, 0, 1);
  ASSERT_EQ(Nembra_put_Speed(c.h, 2), S_OK);
  ASSERT_EQ(LineLength(c), 362);
  // 72 x 10544015 / 362 = 2097152 lines: written as 524288 on four times the line.
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 10544015), S_OK);
  // Two halvings take 2097152 to 524288 while the line goes from 362 to 1448, so lines times line
  // length, and with it the exposure, is unchanged. LineLength still reports 362 because the
  // longer line exists just in the sensor.
  EXPECT_EQ(SensorLine(c), 4u * 362);
  EXPECT_EQ(FrameLength(c), 524288u + 4);
  EXPECT_EQ(Shutter(c), 4u);
  EXPECT_EQ(LineLength(c), 362);
  // Back to a short exposure: the stored line is written again.
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 10000), S_OK);
  EXPECT_EQ(SensorLine(c), 362u);
  EXPECT_EQ(FrameLength(c), 2u * 1824 + 192);
  // 72 x 10000 / 362 is cut to 1988 lines, so the shutter is 3840 - 1988 = 1852.
  EXPECT_EQ(Shutter(c), 2u * 1824 + 192 - 72 * 10000 / 362);
  for (const Pairs& g : Groups(Hw(c, kBus18), 0x303F, 1)) EXPECT_FALSE(g.empty());
}

TEST_F(SonyS18Test, ARegionShortensTheFrameAndAStretchedFrameKeepsTheExposure) {
  {
    SCOPED_TRACE("a small region grows to 720 x 372 on 12 and 4 steps");
    Camera& c = PlugTriples(kS18, 0x0600, 0x283D, 1, 4);
    ASSERT_NE(Open(c), nullptr);
    Nembra_put_Option(c.h, kOptUpsideDown, 0);
    ASSERT_EQ(Nembra_put_Roi(c.h, 100, 10, 100, 10), S_OK);
    Nembra_put_HZ(c.h, 2);
    ASSERT_EQ(StartRaw(c), S_OK);
    // Column 100 falls to 96, a multiple of 12, and 120 is added. Unlike S28, the window counts
    // from the left edge.
    EXPECT_EQ(Value(c, {0x3058, 0x3059}), 96u + 120);
    EXPECT_EQ(Value(c, {0x300F, 0x3010}), 8u / 2);
    EXPECT_EQ(Reg(c, kBlock, 0x0800), 720 / 4);
    EXPECT_EQ(Reg(c, kBlock, 0x0900), 372);
    Unplug(c);
  }
  Camera& c = PlugTriples(kS18, 0x0600, 0x283D, 1, 4);
  ASSERT_NE(Open(c), nullptr);
  Nembra_put_Option(c.h, kOptUpsideDown, 0);
  // Already on 12-column and 4-line steps and at the minimum size, so the region is kept as given
  // and the frames can be compared.
  ASSERT_EQ(Nembra_put_Roi(c.h, 120, 40, 720, 372), S_OK);
  Nembra_put_HZ(c.h, 2);
  ASSERT_EQ(StartRaw(c), S_OK);
  ExpectFramesMatch(c, 1, 720 * 372);
  EXPECT_EQ(Value(c, {0x3058, 0x3059}), 120u + 120);
  EXPECT_EQ(Value(c, {0x3011, 0x3012}), (3694u - 372) / 8);
  ASSERT_EQ(Nembra_put_Speed(c.h, 2), S_OK);
  ASSERT_EQ(LineLength(c), 1200);
  // Lines are 72 x us / 1200 and the shutter may not go below 4. 8534 us is 512 lines, shutter 5.
  // 8550 us is 513 lines, and 513 + 4 is again 517, so the frame length reads the same while the
  // shutter drops to 4. 20000 us is 1200 lines and needs 1204.
  const struct {
    unsigned us;
    uint32_t lines, frameLength;
  } cases[] = {
      {8534, 512, 517},  // the longest exposure inside a 517-line frame
      {8550, 513, 517},  // one more line stretches the frame
      {20000, 1200, 1204},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    EXPECT_EQ(FrameLength(c), t.frameLength);
    EXPECT_EQ(FrameLength(c) - Shutter(c), t.lines);
  }
}

TEST_F(SonyS18Test, GainCodesAndLineLengths) {
  Camera& c = Run(kS18Usb2, 2, 0);
  // The code is 2048 - 204800 / gain with the quotient cut: 300 gives 2048 - 682 = 1366, and 5000
  // gives 2048 - 40 = 2008.
  for (const auto& [gain, code] : std::vector<std::pair<unsigned short, uint16_t>>{{100, 0}, {300, 1366}, {5000, 2008}}) {
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, gain), S_OK);
    EXPECT_EQ(Value(c, {0x3042, 0x3043}), code) << gain;
    EXPECT_EQ(Reg(c, kBus18, 0x3044), 0);
  }
  // USB 2, wide samples: doubled.
  ASSERT_EQ(Nembra_put_Speed(c.h, 1), S_OK);
  EXPECT_EQ(LineLength(c), 2 * 13300);
  EXPECT_EQ(SensorLine(c), 2u * 13300);
}

}  // namespace
