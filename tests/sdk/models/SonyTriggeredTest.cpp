// Models S04 and S29: frame memory, software triggers, sequencer and (S29) bandwidth, on the
// simulated USB host through the C interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/SonyModelFixture.h"

namespace {

class SonyTriggeredTest : public SonyModelTest {
 protected:
  static constexpr uint16_t kS04 = 0x14D2, kS04Usb2 = 0x14D3, kS29 = 0x14B0, kS29Usb2 = 0x14B1;
  static constexpr unsigned kOptTrigger = 0x0B, kOptBandwidth = 0x2E, kOptSequencer = 0x33;
  static bool IsS29(uint16_t pid) { return pid == kS29 || pid == kS29Usb2; }

  // The bridge answers its id; frames carry the 68-byte trailer and come only as the trigger
  // allows. S29's frame follows its bridge window (0x0800 width / 4, 0x0900 height).
  Camera& PlugModel(uint16_t pid, uint32_t bytes = 1) {
    Camera& c = Plug(pid, Bus::Ports);
    if (IsS29(pid)) {
      c.sensor->SetBridgeIdentity(0xFF00, 0x541A);
      c.sensor->SetBridgeIdentity(0xFE00, 0x0100);
      sim::SimUsbSensor* sensor = c.sensor.get();
      c.rule = [sensor, bytes] {
        return Geometry{sensor->Bridge(0x0800) * 4u, sensor->Bridge(0x0900), bytes, 68, false, 20};
      };
    } else {
      c.sensor->SetBridgeIdentity(0xFFFF, 0x174A);
      c.geometry = {1920, 1200, bytes, 68, false, 20};
    }
    c.sensor->TriggerFrames(*c.frames);
    return c;
  }
  // Streams raw frames; in trigger mode frames then wait for a trigger.
  Camera& Run(uint16_t pid, int pixelFormat = 0, unsigned resolution = 0, bool trigger = false) {
    Camera& c = PlugModel(pid, pixelFormat ? 2 : 1);
    EXPECT_NE(Open(c), nullptr);
    Nembra_put_HZ(c.h, 2);
    EXPECT_EQ(Nembra_put_eSize(c.h, resolution), S_OK);
    if (trigger) {
      EXPECT_EQ(Nembra_put_Option(c.h, kOptTrigger, 1), S_OK);
    }
    EXPECT_EQ(StartRaw(c, pixelFormat), S_OK);
    return c;
  }
  Pairs SensorWrites(Camera& c) { return c.sensor->Writes(Kind::Sensor); }
  Pairs BridgeWrites(Camera& c) { return c.sensor->Writes(Kind::Bridge); }
  static uint32_t Bytes(uint16_t pid) { return IsS29(pid) ? 2448 * 2048 : 1920 * 1200; }
};

TEST_F(SonyTriggeredTest, EachRowStreamsTakesAStillAndCloses) {
  const struct {
    uint16_t pid;
    int pixelFormat;
    uint32_t bytes;
    double divisor;
  } cases[] = {
      {kS04, 0, 1, 103.33},
      {kS04Usb2, 2, 2, 103.33},
      {kS29, 0, 1, 100},
      {kS29Usb2, 2, 2, 100},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid);
    Camera& c = Run(t.pid, t.pixelFormat);
    ExpectStampedFrames(c, 2, Bytes(t.pid) * t.bytes, t.divisor);
    EXPECT_EQ(c.sensor->Bridge(0xEE00), 1);
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.bytes > 1 ? 1 : 0);
    const unsigned still = IsS29(t.pid) ? 1 : 0;
    const uint32_t sb = IsS29(t.pid) ? 1216 * 1024 : 1920 * 1200;
    ASSERT_EQ(Nembra_Snap(c.h, still), S_OK);
    std::vector<uint8_t> buf(sb * t.bytes + 128);
    ASSERT_TRUE(Pull(c, buf, true));
    EXPECT_GE(c.frames->Match(buf.data(), sb * t.bytes), 0);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0x1002), 1);
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(SonyTriggeredTest, ASoftwareTriggerForNFramesDeliversNAndThenNone) {
  for (uint16_t pid : {kS04, kS29}) {
    SCOPED_TRACE(testing::Message() << std::hex << pid);
    Camera& c = PlugModel(pid);
    ASSERT_NE(Open(c), nullptr);
    ASSERT_EQ(Nembra_put_Option(c.h, kOptTrigger, 1), S_OK);
    Nembra_put_HZ(c.h, 2);
    ASSERT_EQ(StartRaw(c), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0xEC00), 1);
    if (IsS29(pid)) {
      // The trigger-mode bulk pauses 5 ms (on the camera's clock) before the mode word.
      const auto log = c.sensor->Log();
      auto mode = std::find(log.rbegin(), log.rend(), sim::SimUsbSensor::Entry{Kind::Bridge, 0xEC00, 1, 0});
      ASSERT_NE(mode, log.rend());
      auto run = std::find(mode, log.rend(), sim::SimUsbSensor::Entry{Kind::Bridge, 0x1002, 0x0000, 0});
      ASSERT_NE(run, log.rend());
      EXPECT_GE(mode->atMs - run->atMs, 5u);
    }
    // The start's own calibration pulse is flushed from the frame memory: nothing comes.
    const size_t idle = c.frames->Served().size();
    EXPECT_EQ(idle, 0u);
    for (unsigned n : {3u, 1u}) {
      SCOPED_TRACE(n);
      const size_t before = c.frames->Served().size();
      ASSERT_EQ(Nembra_Trigger(c.h, uint16_t(n)), S_OK);
      EXPECT_EQ(c.sensor->Bridge(0xEC03), n);
      ExpectFramesMatch(c, n, Bytes(pid));
      EXPECT_EQ(c.frames->Served().size(), before + n);
    }
    // Trigger 0xFFFF: S04 leaves trigger mode and runs free; S29 stays in it without a limit.
    const int pulses = c.sensor->Pulses();
    ASSERT_EQ(Nembra_Trigger(c.h, 0xFFFF), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0xEC00), IsS29(pid) ? 1 : 0);
    EXPECT_EQ(c.sensor->Pulses(), pulses + (IsS29(pid) ? 1 : 0));
    ExpectFramesMatch(c, 4, Bytes(pid));
    Unplug(c);
  }
}

TEST_F(SonyTriggeredTest, S04FrameMemoryTimingAndRowLayout) {
  const struct {
    int pixelFormat;
    unsigned x, y, w, h;
    uint16_t period, b800, ba00, rowWord, rows;
  } cases[] = {
      {0, 0, 0, 1920, 1200, 220, 0x3800, 0x23, 0x3801, 2400},
      // 1024 wide: whole blocks, no rest.
      {0, 0, 0, 1024, 600, uint16_t(512000000 / (1024 * 600 + 4096) - 1), uint16_t((1024 * 600 + 4096) & 0xFFF8),
       uint16_t((1024 * 600 + 4096) >> 16), 0x0001, 600},
      // Wide samples: blocks of 512 samples.
      {2, 0, 0, 1920, 1200, uint16_t(512000000 / (2 * 1920 * 1200 + 4096) - 1),
       uint16_t((2 * 1920 * 1200 + 4096) & 0xFFF8), uint16_t((2 * 1920 * 1200 + 4096) >> 16), 0x3003, 4800},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t.w << " x " << t.h << " format " << t.pixelFormat);
    Camera& c = Run(kS04, t.pixelFormat);
    if (t.w != 1920) {
      ASSERT_EQ(Nembra_put_Roi(c.h, t.x, t.y, t.w, t.h), S_OK);
    }
    const Pairs b = BridgeWrites(c);
    EXPECT_EQ(Last(b, 0xB800), t.b800);
    EXPECT_EQ(Last(b, 0xBA00), t.ba00);
    const uint32_t d = uint32_t(t.w) * t.h * (t.pixelFormat ? 2 : 1) + 4096;
    EXPECT_EQ(Last(b, 0xBC00) | uint32_t(Last(b, 0xBE00)) << 16, d * t.period);
    EXPECT_EQ(Last(b, 0x5C00), t.rowWord);
    EXPECT_EQ(Last(b, 0x5E00), t.rows);
    // Real time: no period; back to paced.
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_AutoExpoEnable(c.h, 1), S_OK);
    EXPECT_EQ(Last(BridgeWrites(c), 0xB600), 0);
    ASSERT_EQ(Nembra_put_AutoExpoEnable(c.h, 0), S_OK);
    EXPECT_EQ(Last(BridgeWrites(c), 0xB600), t.period);
    Unplug(c);
  }
}

TEST_F(SonyTriggeredTest, S04ExposureInLinesAndInBridgeClocks) {
  Camera& c = Run(kS04);
  ASSERT_EQ(Nembra_put_Speed(c.h, 3), S_OK);
  ASSERT_EQ(LineLength(c), 660);
  const struct {
    unsigned us;
    uint32_t shutter, frame;
  } cases[] = {{15, 1253, 1254}, {10000, 1254 - 757, 1254}, {1000000, 10, 75757 + 10}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    const Pairs s = SensorWrites(c), b = BridgeWrites(c);
    EXPECT_EQ((Last(s, 0x029A) | Last(s, 0x029B) << 8), t.shutter);
    EXPECT_EQ(uint32_t(Last(b, 0x4000)) << 16 | Last(b, 0x5000), t.frame);
    const uint32_t clocks = (t.us - 14) * 50;
    EXPECT_EQ(uint32_t(Last(b, 0xEC05)) << 16 | Last(b, 0xEC06), clocks);
    EXPECT_EQ(Last(b, 0xEC26), 700);
    EXPECT_EQ(uint32_t(Last(b, 0xEC24)) << 16 | Last(b, 0xEC25), 660u * 1254);
    // The sequencer's step 0 follows the exposure.
    EXPECT_EQ(uint32_t(Last(b, 0xEC41)) << 16 | Last(b, 0xEC42), clocks);
  }
  // Sequencer steps and mode.
  ASSERT_EQ(Nembra_put_Option(c.h, 0x34, 4), S_OK);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_Option(c.h, 0x01000003, 5014), S_OK);
  ASSERT_EQ(Nembra_put_Option(c.h, 0x02000003, 1000), S_OK);
  ASSERT_EQ(Nembra_put_Option(c.h, kOptSequencer, 1), S_OK);
  EXPECT_EQ(BridgeWrites(c),
            (Pairs{{0xEC52, 3}, {0xEC41, 3}, {0xEC42, 0xD090}, {0xEC52, 3}, {0xEC40, 201}, {0xEC50, 1}}));
}

TEST_F(SonyTriggeredTest, S29BandwidthSetsTheLineLength) {
  const struct {
    uint16_t pid;
    int pixelFormat;
    unsigned resolution;
    int bandwidth, lineLength;
  } cases[] = {
      {kS29, 0, 0, 100, 532}, {kS29, 0, 0, 50, 1064},      {kS29, 0, 0, 1, 53200},      {kS29, 2, 0, 33, 2830},
      {kS29, 0, 1, 100, 408}, {kS29Usb2, 0, 0, 8, 0xFFFE}, {kS29Usb2, 2, 1, 100, 5066},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << std::dec << " " << t.bandwidth);
    Camera& c = Run(t.pid, t.pixelFormat, t.resolution);
    Nembra_put_Option(c.h, kOptBandwidth, t.bandwidth == 100 ? 99 : 100);
    ASSERT_EQ(Nembra_put_Option(c.h, kOptBandwidth, t.bandwidth), S_OK);
    EXPECT_EQ(LineLength(c), t.lineLength);
    EXPECT_EQ(c.sensor->Sensor(0x02D8) | c.sensor->Sensor(0x02D9) << 8, t.lineLength);
    // Outside trigger mode the slowest rate is 0.1 frame per second for every line length.
    int low = 0;
    EXPECT_EQ(Nembra_get_Option(c.h, 0x32, &low), S_OK);
    EXPECT_EQ(low, 1);
    Unplug(c);
  }
}

TEST_F(SonyTriggeredTest, S29FrameRateLimitsFollowLineLengthWindowAndTriggerMode) {
  constexpr unsigned kOptMaxRate = 0x2C, kOptMinRate = 0x32, kOptPrecise = 0x2D;
  const struct {
    const char* name;
    uint16_t pid;
    int pixelFormat;
    unsigned resolution;
    int bandwidth;
    bool trigger, window;  // window: 1024 x 512 at (0, 0)
    int most;
  } cases[] = {
      // 742500000 / (minimum frame length x line length); the minimum is the height + 160.
      {"full 100", kS29, 0, 0, 100, false, false, 632},
      {"full 50", kS29, 0, 0, 50, false, false, 316},
      {"full 1", kS29, 0, 0, 1, false, false, 6},
      {"half 100", kS29, 0, 1, 100, false, false, 1596},  // minimum 1140
      {"USB 2 wide", kS29Usb2, 2, 0, 100, false, false, 31},
      {"window", kS29, 0, 0, 100, false, true, 2076},
      // Trigger mode: 10000000 / (line offset x line length / 74.25 + 1), offset width + 120.
      {"trigger full 100", kS29, 0, 0, 100, true, false, 543},
      {"trigger full 50", kS29, 0, 0, 50, true, false, 271},
      {"trigger half", kS29, 0, 1, 100, true, false, 1529},  // offset 1190
      {"trigger window", kS29, 0, 0, 100, true, true, 1219},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, t.pixelFormat, t.resolution, t.trigger);
    if (t.window) {
      ASSERT_EQ(Nembra_put_Roi(c.h, 0, 0, 1024, 512), S_OK);
    }
    Nembra_put_Option(c.h, kOptBandwidth, t.bandwidth == 100 ? 99 : 100);
    ASSERT_EQ(Nembra_put_Option(c.h, kOptBandwidth, t.bandwidth), S_OK);
    int most = 0, least = 0;
    ASSERT_EQ(Nembra_get_Option(c.h, kOptMaxRate, &most), S_OK);
    ASSERT_EQ(Nembra_get_Option(c.h, kOptMinRate, &least), S_OK);
    EXPECT_EQ(most, t.most);
    // 1 outside trigger mode; 0 in it, which the camera object raises to 1.
    EXPECT_EQ(least, 1);
    // The precise rate is held inside the limits.
    EXPECT_EQ(Nembra_put_Option(c.h, kOptPrecise, t.most + 1), E_INVALIDARG);
    EXPECT_EQ(Nembra_put_Option(c.h, kOptPrecise, 0), E_INVALIDARG);
    Unplug(c);
  }

  // At the fastest rate the frame is as short as the sensor allows; a slower rate stretches it.
  Camera& c = Run(kS29);
  ASSERT_EQ(LineLength(c), 532);
  for (int rate : {300, 632}) {
    SCOPED_TRACE(rate);
    ASSERT_EQ(Nembra_put_Option(c.h, kOptPrecise, rate), S_OK);
    EXPECT_EQ(c.sensor->Sensor(0x02D4) | c.sensor->Sensor(0x02D5) << 8 | c.sensor->Sensor(0x02D6) << 16,
              rate == 632 ? 2208 : 742500000 / (300 * 532));
    EXPECT_EQ(uint32_t(c.sensor->Bridge(0xEC35)) << 16 | c.sensor->Bridge(0xEC36), uint32_t(10000000 / rate * 50));
  }
}

// Trigger mode at line length 532 and the fastest rate, 543: frame length 742500000 / (543 x 532)
// = 2570, offset 31 us, line offset 2448 + 120. 18251 us are (18251 - 31) x 74.25 / 532 + 0.5
// = 2543 lines, one more than the frame holds beside the margin of 28: the frame stretches to
// 28 + 2543. The line offset in bridge clocks is trunc(532 x 50 x 2568 / 74.25).
TEST_F(SonyTriggeredTest, S29ExposureAtTheMarginAndTheLineOffsetInClocks) {
  constexpr unsigned kOptPrecise = 0x2D;
  Camera& c = Run(kS29, 0, 0, true);
  ASSERT_EQ(LineLength(c), 532);
  ASSERT_EQ(Nembra_put_Option(c.h, kOptPrecise, 543), S_OK);
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 18000), S_OK);
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 18251), S_OK);
  EXPECT_EQ(uint32_t(c.sensor->Bridge(0xEC30)) << 16 | c.sensor->Bridge(0xEC31), 28u);
  EXPECT_EQ(c.sensor->Sensor(0x02D4) | c.sensor->Sensor(0x02D5) << 8 | c.sensor->Sensor(0x02D6) << 16, 2571);
  EXPECT_EQ(uint32_t(c.sensor->Bridge(0xEC24)) << 16 | c.sensor->Bridge(0xEC25), 919983u);
  EXPECT_EQ(c.sensor->Bridge(0xEC26), 31 * 50);
  // Two lines less (2541) fit: the frame keeps its length and the shutter takes the rest.
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 18237), S_OK);
  EXPECT_EQ(uint32_t(c.sensor->Bridge(0xEC30)) << 16 | c.sensor->Bridge(0xEC31), 29u);
  EXPECT_EQ(c.sensor->Sensor(0x02D4) | c.sensor->Sensor(0x02D5) << 8 | c.sensor->Sensor(0x02D6) << 16, 2570);
  // At the slowest bandwidth the offset is trunc(53200 x 0.0538... + 2.53) = 2868 us: its clocks
  // pass the 16-bit word and stay at its top.
  ASSERT_EQ(Nembra_put_Option(c.h, kOptBandwidth, 1), S_OK);
  ASSERT_EQ(LineLength(c), 53200);
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 100000), S_OK);
  EXPECT_EQ(c.sensor->Bridge(0xEC26), 0xFFFF);
  Unplug(c);
}

TEST_F(SonyTriggeredTest, S29SequencerStepsTakeTheExposureOffsetOfTheMode) {
  constexpr unsigned kOptSeqCount = 0x34, kOptSeqExpo = 0x01000000, kOptSeqGain = 0x02000000;
  const struct {
    const char* name;
    bool trigger;
    unsigned resolution;
    unsigned us;
    uint32_t clocks;  // (us - offset) x 50
  } cases[] = {
      {"video", false, 0, 5014, (5014 - 3) * 50},
      {"video shortest", false, 0, 10, (10 - 3) * 50},
      // Trigger mode at line length 532: offset trunc(532 x 0.0538... + 2.53) = 31.
      {"trigger full", true, 0, 1000, (1000 - 31) * 50},
      // An exposure no longer than the offset keeps 1 us.
      {"trigger below the offset", true, 0, 20, 50},
      // At the half size (line length 408) the offset is trunc(408 x 0.1077... + 2.53) = 46.
      {"trigger half", true, 1, 1000, (1000 - 46) * 50},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(kS29, 0, t.resolution, t.trigger);
    ASSERT_EQ(LineLength(c), t.resolution ? 408 : 532);
    ASSERT_EQ(Nembra_put_Option(c.h, kOptSeqCount, 4), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Option(c.h, kOptSeqExpo | 2, int(t.us)), S_OK);
    ASSERT_EQ(Nembra_put_Option(c.h, kOptSeqGain | 3, 1000), S_OK);  // code 200, sent plus 1
    ASSERT_EQ(Nembra_put_Option(c.h, kOptSequencer, 1), S_OK);
    EXPECT_EQ(Only(BridgeWrites(c), {0xEC52, 0xEC43, 0xEC44, 0xEC46, 0xEC50}),
              (Pairs{{0xEC52, 2},
                     {0xEC44, uint16_t(t.clocks >> 16)},
                     {0xEC46, uint16_t(t.clocks & 0xFFFF)},
                     {0xEC52, 3},
                     {0xEC43, 201},
                     {0xEC50, 1}}));
    // S04's step registers stay untouched.
    EXPECT_TRUE(Only(BridgeWrites(c), {0xEC40, 0xEC41, 0xEC42}).empty());
    Unplug(c);
  }
}

TEST_F(SonyTriggeredTest, S29TemperatureIspOffsetAndRawStill) {
  Camera& c = PlugModel(kS29);
  c.sensor->SetBridgeIdentity(0x1294, 0x0060);
  ASSERT_NE(Open(c), nullptr);
  short t = 0;
  ASSERT_EQ(Nembra_get_Temperature(c.h, &t), S_OK);
  EXPECT_EQ(t, 336);  // trunc((96 - 51.784) x 7.619...)
  EXPECT_EQ(Only(BridgeWrites(c), {0x1007}), (Pairs{{0x1007, 0x9601}, {0x1007, 0x9600}}));

  // A raw still switches the ISP off for the still and back on for the stream.
  Nembra_put_HZ(c.h, 2);
  ASSERT_EQ(StartRaw(c), S_OK);
  ExpectFramesMatch(c, 1, 2448 * 2048);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_SnapR(c.h, 1, 1), S_OK);
  std::vector<uint8_t> buf(1216 * 1024 + 128);
  ASSERT_TRUE(Pull(c, buf, true));
  EXPECT_GE(c.frames->Match(buf.data(), 1216 * 1024), 0);
  ASSERT_TRUE(WaitForOption(c, kOptRaw, [&](int) { return Only(BridgeWrites(c), {0xF200}).size() >= 2; }));
  EXPECT_EQ(Only(BridgeWrites(c), {0xF200}), (Pairs{{0xF200, 0}, {0xF200, 1}}));
}

}  // namespace
