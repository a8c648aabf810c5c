// Models S20, S21 and S22: sensor-pair bulks, hardware regions, the long-exposure word, the
// bridge-timed frames and trigger of S22, through the C interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/BridgeModelFixture.h"

namespace {

// Three related models share these tests. They differ mainly in where timing lives: S20 and S21
// keep the frame length in the sensor, while S22 has it, and the effective line length, in the
// bridge. IsS22 picks the registers to look at.
class SonyS20S22Test : public BridgeModelTest {
 protected:
  static constexpr uint16_t kS20 = 0x11E4, kS20Usb2 = 0x11E5, kS21 = 0x1330, kS21Usb2 = 0x1331, kS22 = 0x13C1,
                            kS22Usb2 = 0x13C2;
  static constexpr unsigned kOptTrigger = 0x0B;

  static bool IsS22(uint16_t pid) { return pid == kS22 || pid == kS22Usb2; }
  // Trailer length and where the sequence number ends, by model and bridge version.
  static std::pair<uint32_t, uint32_t> Trailer(uint16_t pid, uint16_t version) {
    // Bridges outside 0x0300 to 0x0FFF share one 52-byte trailer for all models, so the version is
    // tested before the model.
    if (version < 0x0300 || version > 0x0FFF) return {52, 4};
    return IsS22(pid) ? std::pair<uint32_t, uint32_t>{68, 20} : std::pair<uint32_t, uint32_t>{60, 4};
  }

  // Frames follow the bridge's crop (0xA200 in 4-pixel units, 0xA400 lines).
  Camera& PlugS20(uint16_t pid, uint16_t version, uint32_t bytes) {
    Camera& c = PlugWith(pid, Bus::Direct, version, 0xFFFF, 0x294A);
    sim::SimUsbSensor* sensor = c.sensor.get();
    const auto [trailer, seqBack] = Trailer(pid, version);
    // The init captures are needed because trailer and seqBack are structured bindings, which
    // C++17 does not let a lambda capture directly.
    c.rule = [=, trailer = trailer, seqBack = seqBack] {
      Geometry g{sensor->Bridge(0xA200) * 4u, sensor->Bridge(0xA400), bytes, trailer};
      g.seqBack = seqBack;
      return g;
    };
    return c;
  }
  Camera& Run(uint16_t pid, uint16_t version, int format, unsigned resolution) {
    return Start(PlugS20(pid, version, format ? 2 : 1), format, resolution);
  }
  // Byte registers joined lowest first: the pair 0x302C, 0x302D holding 0x0F and 0x04 reads as
  // 0x040F, or 1039.
  static uint32_t Value(Camera& c, std::initializer_list<uint16_t> regs) {
    uint32_t v = 0;
    int shift = 0;
    for (uint16_t r : regs) {
      v |= uint32_t(c.sensor->Sensor(r)) << shift;
      shift += 8;
    }
    return v;
  }
  // Milliseconds on the fake clock from the last write of `from` (of its kind) before the
  // first write of bridge register `to`.
  static uint64_t Gap(Camera& c, sim::SimUsbSensor::Kind kind, uint32_t from, uint16_t to) {
    // The start time is overwritten at each matching write, so the last one before `to` counts. If
    // `from` was not written first, the result is the time since zero on the fake clock.
    uint64_t start = 0;
    for (const auto& e : c.sensor->Log()) {
      if (e.kind == Kind::Bridge && e.reg == to) return e.atMs - start;
      if (e.kind == kind && e.reg == from) start = e.atMs;
    }
    // A value-returning function cannot use the fatal FAIL, so a missing write is recorded as a
    // failure and 0 is returned.
    ADD_FAILURE() << "no write of 0x" << std::hex << to;
    return 0;
  }
};

TEST_F(SonyS20S22Test, EachRowStreamsFramesWithTheTrailerOfItsBridge) {
  const struct {
    uint16_t pid, version;
    int format;
    unsigned resolution;
    uint32_t width, height;
    double divisor;  // 0: no time stamp
  } cases[] = {
      {kS20, 0x0300, 0, 0, 3704, 2778, 96.002},  {kS20Usb2, 0x0200, 2, 4, 1360, 720, 0},
      {kS21, 0x0500, 0, 5, 1852, 1404, 96.002},  {kS21Usb2, 0x0300, 2, 1, 4096, 2160, 96.002},
      {kS22, 0x0300, 0, 2, 2768, 2072, 100.0},   {kS22Usb2, 0x0600, 2, 3, 2048, 1080, 100.0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version << std::dec << " size "
                                    << t.resolution);
    Camera& c = Run(t.pid, t.version, t.format, t.resolution);
    for (int i = 0; i < 2; ++i) {
      const FrameInfo info = PullChecked(c, t.width * t.height * (t.format ? 2 : 1));
      // A divisor of 0 marks the row whose bridge, 0x0200, is older than the stamped trailers;
      // there both flag bits must stay clear.
      if (t.divisor > 0) {
        EXPECT_EQ(info.flag & 3, 3u);
        EXPECT_EQ(info.timestamp, Stamp(info.seq, t.divisor));
      } else {
        EXPECT_EQ(info.flag & 3, 0u);
      }
    }
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.format ? 1 : 0);
    if (IsS22(t.pid)) {
      EXPECT_EQ(c.sensor->Bridge(0x0A00), 0xFFFF);
    }
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Sensor(0x3033), 0x30);
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(SonyS20S22Test, StillsAtFullSize) {
  const struct {
    uint16_t pid;
    uint32_t width, height;
  } cases[] = {{kS20, 3704, 2778}, {kS21, 3704, 2808}, {kS22, 3712, 2808}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid);
    // Streams at index 4, 1360 x 720, so a full-size still forces a readout change in both
    // directions.
    Camera& c = Run(t.pid, 0x0300, 0, 4);
    ExpectStillAndBack(c, t.width * t.height, 1360 * 720);
    Unplug(c);
  }
}

TEST_F(SonyS20S22Test, LongExposuresUseTheLongWordExceptOnS22) {
  const struct {
    const char* name;
    uint16_t pid;
    unsigned us;
    // Lines are 54 x us / 1200 and the shutter may not go below 8. For S21, 1500 lines would fit a
    // 1504-line frame but leave a shutter of 4, so the frame grows to 1508. For S20, 70000 lines
    // are written as a frame of 70 with long word 999, and 70 x (999 + 1) is 70000. S22 has no use
    // for the long word and stretches the bridge's frame to 70008.
    uint32_t shutter, frameLength, longWord;
  } cases[] = {
      // 1200 per line: 10000 us are 450 lines in a 2778 / 2 + 100 line frame.
      {"S20, 450 lines", kS20, 10000, 1489 - 450, 1489, 0},
      {"S21, 450 lines", kS21, 10000, 1504 - 450, 1504, 0},
      {"S20, 70000 lines", kS20, 1555556, 8, 70, 0x03E7},
      {"S21, 1500 lines stretch the frame", kS21, 33334, 8, 1508, 0},
      {"S22, 70000 lines", kS22, 1555556, 8, 70008, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, 0x0300, 0, 0);
    ASSERT_EQ(Nembra_put_Speed(c.h, 2), S_OK);
    ASSERT_EQ(LineLength(c), 1200);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    EXPECT_EQ(Value(c, {0x302C, 0x302D}), t.shutter);
    EXPECT_EQ(Value(c, {0x300E, 0x300F}), t.longWord);
    if (IsS22(t.pid))
      EXPECT_EQ(Wide(c, 0x4000, 0x5000), t.frameLength);
    else
      EXPECT_EQ(Value(c, {0x30A9, 0x30AA, 0x30AB}), t.frameLength);
    // Every exposure list is held.
    const Pairs sensor = c.sensor->Writes(Kind::Sensor);
    // The search runs from the end and finds the latest hold. The very last sensor write must then
    // be the release, or the new exposure would stay held.
    const auto hold = std::find(sensor.rbegin(), sensor.rend(), std::pair<uint32_t, uint16_t>{0x302B, 1});
    EXPECT_NE(hold, sensor.rend());
    EXPECT_EQ(sensor.back(), (std::pair<uint32_t, uint16_t>{0x302B, 0}));
    Unplug(c);
  }
}

TEST_F(SonyS20S22Test, GainStepsAnalogThenDigital) {
  Camera& c = Run(kS21, 0x0300, 0, 0);
  const struct {
    unsigned short gain;
    uint16_t code, step;
  } cases[] = {{100, 0, 0}, {1600, 1920, 0}, {2000, 1843, 1}, {5000, 1884, 2}, {16000, 1945, 3}};
  // Step n doubles the signal n times and the code supplies the rest as 2048 - 204800 / rest, cut
  // to a whole number. 1600 needs no step: 2048 - 128 = 1920. 2000 takes one step, leaving 1000
  // and code 1843; 5000 takes two, leaving 1250 and code 1884; 16000 takes three, leaving 2000 and
  // code 1945.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.gain);
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, t.gain), S_OK);
    EXPECT_EQ(Value(c, {0x300A, 0x300B}), t.code);
    EXPECT_EQ(c.sensor->Sensor(0x3012), t.step);
  }
}

TEST_F(SonyS20S22Test, LineLengthsByLevelGroupAndLinkAndS22sBridgeTiming) {
  const struct {
    const char* name;
    uint16_t pid;
    int format;
    unsigned resolution;
    unsigned short level;
    uint32_t lineLength, sensorLine;
  } cases[] = {
      {"S20 USB 3, wide, full, level 0", kS20, 2, 0, 0, 7800, 7800},
      {"S20 USB 2, 4096 wide, level 1", kS20Usb2, 0, 1, 1, 16800, 16800},
      {"S21 USB 3, 2x2, level 2", kS21, 0, 3, 2, 720, 720},
      {"S21 USB 2, wide, index 5 counts with 0, level 0", kS21Usb2, 2, 5, 0, 63000, 63000},
      {"S22 USB 2, 3x3: the sensor keeps its fastest line", kS22Usb2, 0, 4, 0, 3200, 520},
      {"S22 USB 3, wide, full, level 1", kS22, 2, 0, 1, 3900, 2400},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, 0x0300, t.format, t.resolution);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(uint32_t(LineLength(c)), t.lineLength);
    // The sensor holds the line length in two register pairs, and both have to change together.
    EXPECT_EQ(Value(c, {0x3084, 0x3085}), t.sensorLine);
    EXPECT_EQ(Value(c, {0x30AC, 0x30AD}), t.sensorLine);
    if (IsS22(t.pid)) {
      // On S22 the bridge paces the output with the longer line, so its register carries the
      // reported length while the sensor runs at its own: 3200 against 520 in the 3x3 row.
      EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    }
    Unplug(c);
  }
}

TEST_F(SonyS20S22Test, S22FrameGeometryInTheBridge) {
  Camera& c = Run(kS22, 0x0300, 0, 0);
  // 3712 pixels are three 1024-byte blocks and a part: four blocks a line.
  EXPECT_EQ(c.sensor->Bridge(0x5A00), ((((3712 >> 4) << 8) & 0x3FFF) | 3));
  // The total is lines times blocks: 2808 x 4 = 11232, split over a high and a low word.
  EXPECT_EQ(Wide(c, 0x5E00, 0x5C00), 2808u * 4);
  EXPECT_EQ(c.sensor->Bridge(0xAA00), 0);
  Unplug(c);
  Camera& w = Run(kS22, 0x0300, 2, 5);
  // 1856 wide samples are 3712 bytes, the same line as the 8-bit case above. Shifting by 3 instead
  // of 4 allows for two bytes per sample, so both give 232 and the same register value, 0x2803.
  EXPECT_EQ(w.sensor->Bridge(0x5A00), ((((1856 >> 3) << 8) & 0x3FFF) | 3));
  EXPECT_EQ(Wide(w, 0x5E00, 0x5C00), 1404u * 4);
  EXPECT_EQ(w.sensor->Bridge(0xAA00), 2);
  EXPECT_EQ(w.sensor->Bridge(0xA600), 4);
  EXPECT_EQ(w.sensor->Bridge(0xA800), 6);
}

TEST_F(SonyS20S22Test, RegionsByIndex) {
  struct Case {
    const char* name;
    uint16_t pid, version;
    unsigned resolution;
    unsigned x, y, w, h;
    uint16_t a200, a400, a600, a800;
    uint32_t xStart, xEnd, yStart;  // sensor window; 0: not written by the region
  };
  const Case cases[] = {
      // 24-column steps and the 120 x 1392 minimum at full size.
      {"S20 full size", kS20, 0x0300, 0, 100, 10, 100, 10, 120 / 4, 1392, 6, 9, 96 + 48, 96 + 48 + 120 + 88, 8 / 4},
      {"S20 newer bridge", kS20, 0x0500, 0, 0, 0, 240, 1400, 240 / 4, 1400, 6, 0x0F, 48, 48 + 240 + 88, 0},
      // Binned: 8-column steps, no minimum; the bridge crops.
      {"S20 2x2", kS20, 0x0300, 3, 100, 10, 200, 100, 208 / 4, 104, 96 / 4 + 6, 8 + 9, 0, 0, 0},
      {"S20 2x2 on a newer bridge", kS20, 0x0500, 3, 100, 10, 200, 100, 208 / 4, 104, 96 / 4 + 3, 8 + 9, 0, 0, 0},
      {"S22 16-column steps", kS22, 0x0300, 3, 100, 10, 200, 100, 208 / 4, 104, 96 / 4 + 4, 8 + 12, 0, 0, 0},
      {"S21 index 5 on 24-column steps", kS21, 0x0300, 5, 100, 10, 200, 1380, 216 / 4, 1392, 3, 3, 2 * 96 + 48,
       2 * (96 + 216 + 68), 8 / 2},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = PlugS20(t.pid, t.version, 1);
    ASSERT_NE(Open(c), nullptr);
    Nembra_put_Option(c.h, kOptUpsideDown, 0);
    // The size is chosen before the region because the region is given in pixels of that size.
    ASSERT_EQ(Nembra_put_eSize(c.h, t.resolution), S_OK);
    ASSERT_EQ(Nembra_put_Roi(c.h, t.x, t.y, t.w, t.h), S_OK);
    Nembra_put_HZ(c.h, 2);
    ASSERT_EQ(StartRaw(c), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0xA200), t.a200);
    EXPECT_EQ(c.sensor->Bridge(0xA400), t.a400);
    EXPECT_EQ(c.sensor->Bridge(0xA600), t.a600);
    EXPECT_EQ(c.sensor->Bridge(0xA800), t.a800);
    // The end column serves as the marker since it cannot be 0 for a real window, whereas a start
    // row of 0 is a valid expectation, as in the full-size row on the newer bridge.
    if (t.xEnd) {
      EXPECT_EQ(Value(c, {0x3036, 0x3037}), t.xStart);
      EXPECT_EQ(Value(c, {0x3038, 0x3039}), t.xEnd);
      EXPECT_EQ(Value(c, {0x30E0, 0x30E1}), t.yStart);
    }
    Unplug(c);
  }
}

TEST_F(SonyS20S22Test, TheStartSettlesByLinkLevelAndPipeline) {
  const struct {
    const char* name;
    uint16_t pid;
    int format;
    unsigned resolution;
    // At full size on USB 2 the 16-bit pipeline waits 500 ms longer than the 8-bit one; the 2x2
    // readout and USB 3 need less.
    uint64_t ms;
  } cases[] = {
      {"USB 2, full, level 0, 16-bit pipeline", kS20Usb2, 2, 0, 1800},
      {"USB 2, full, level 0, 8-bit pipeline", kS20Usb2, 0, 0, 1300},
      {"USB 2, 2x2, level 0, 16-bit pipeline", kS21Usb2, 2, 3, 700},
      {"USB 3", kS20, 2, 0, 300},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // At level 0, below the rows' default.
    Camera& c = PlugS20(t.pid, 0x0300, t.format ? 2 : 1);
    ASSERT_NE(Open(c), nullptr);
    // The comparison accepts any success code, not just S_OK, because the level is set before
    // streaming and may already be the current one.
    ASSERT_GE(Nembra_put_Speed(c.h, 0), S_OK);
    Nembra_put_HZ(c.h, 2);
    ASSERT_EQ(Nembra_put_eSize(c.h, t.resolution), S_OK);
    ASSERT_EQ(StartRaw(c, t.format), S_OK);
    // From the exposure applied again after the ISP to the bridge's 0xEE00.
    EXPECT_EQ(Gap(c, Kind::Sensor, 0x302C, 0xEE00), t.ms);
    Unplug(c);
  }
}

TEST_F(SonyS20S22Test, S22SoftTriggerReleasesFramesThroughTheRunWord) {
  Camera& c = PlugS20(kS22, 0x0300, 1);
  ASSERT_NE(Open(c), nullptr);
  // Trigger mode is chosen before the start, so the stream comes up waiting for Nembra_Trigger.
  ASSERT_EQ(Nembra_put_Option(c.h, kOptTrigger, 1), S_OK);
  Nembra_put_HZ(c.h, 2);
  ASSERT_EQ(StartRaw(c), S_OK);
  // Clears the start's requests, so a 0x2A request found at the end cannot date from it.
  c.dev->ClearRequests();
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_Trigger(c.h, 5), S_OK);
  // The run word first goes to 0 and then to the number of frames asked for, 5; both writes and
  // their order are checked.
  EXPECT_EQ(Only(c.sensor->Writes(Kind::Bridge), {0x0A00}), (Pairs{{0x0A00, 0}, {0x0A00, 5}}));
  ExpectFramesMatch(c, 1, 3712 * 2808);
  // Back to video: the run word runs free and the frame memory is flushed.
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_Option(c.h, kOptTrigger, 0), S_OK);
  EXPECT_EQ(Only(c.sensor->Writes(Kind::Bridge), {0x0A00}).front(), (std::pair<uint32_t, uint16_t>{0x0A00, 0xFFFF}));
  EXPECT_FALSE(c.dev->RequestsOf(0x2A).empty());
}

TEST_F(SonyS20S22Test, SensorTemperatureInTenthsOfADegree) {
  Camera& c = PlugS20(kS20, 0x0300, 1);
  ASSERT_NE(Open(c), nullptr);
  // The raw reading counts eighths of a degree in the upper 11 bits: 25.5 / 0.125 is 204, shifted
  // left by 5 to 6528. The API returns tenths, so 255 is expected.
  c.dev->SetSensorTemperatureRaw(uint16_t(int(25.5 / 0.125) << 5));
  short t = 0;
  ASSERT_EQ(Nembra_get_Temperature(c.h, &t), S_OK);
  EXPECT_EQ(t, 255);
  // A failed read, once the last good one is older than the second that bridges it.
  clock.AdvanceMs(2000);
  // The failure is armed after the clock has moved; within the bridging second the call could
  // still answer with the stored 255.
  c.dev->FailRequest(0x28, usb::UsbStatus::Stall, -1);
  EXPECT_EQ(Nembra_get_Temperature(c.h, &t), E_FAIL);
}

}  // namespace
