// Models S05 and S07: sensors that hold frame length and line length in their own registers,
// through the C interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/SonyModelFixture.h"

namespace {

// The fixture simulates a sensor that answers with its own identity and serves frames whose size
// follows the bridge's readout register. Tests choose a resolution by index, start the camera and
// compare pulled frames, logged sensor writes and the line length. Exposure, line length and gain
// are expected in sensor registers here, so most checks read SensorWrites rather than the bridge
// log.
class SonyS05S07Test : public SonyModelTest {
 protected:
  static constexpr uint16_t kS05 = 0x3723, kS05Usb2 = 0x4723, kS07 = 0x4008, kS07Usb2 = 0x4009;

  // The frame geometry follows the bridge's readout register (0 full, 1 reduced).
  Camera& PlugSensor(uint16_t pid, uint32_t bytesPerSample = 1) {
    Camera& c = Plug(pid, Bus::Direct);
    const bool s05 = pid == kS05 || pid == kS05Usb2;
    if (s05) {
      c.sensor->SetSensorIdentity(0x3010, 0x39);
    } else {
      // S07 spreads its identity over two registers, and a wrong value in either one is enough to
      // fail the start.
      c.sensor->SetSensorIdentity(0x3484, 0x23);
      c.sensor->SetSensorIdentity(0x3485, 0x01);
    }
    const Geometry full = s05 ? Geometry{1920, 1200, bytesPerSample, 4} : Geometry{2048, 1536, bytesPerSample, 4};
    const Geometry reduced = s05 ? Geometry{960, 600, bytesPerSample, 4} : Geometry{1920, 1080, bytesPerSample, 4};
    sim::SimUsbSensor* sensor = c.sensor.get();
    // The rule looks at the register whenever it is called, so a readout switch during streaming
    // changes the frames served. It holds a plain pointer and must not outlive c.sensor; the two
    // geometries are copied.
    c.rule = [sensor, full, reduced] { return sensor->Bridge(0x2000) ? reduced : full; };
    return c;
  }
  Camera& Run(uint16_t pid, int pixelFormat = 0, unsigned resolution = 0) {
    return Start(PlugSensor(pid, pixelFormat ? 2 : 1), pixelFormat, resolution);
  }
  Pairs SensorWrites(Camera& c) { return c.sensor->Writes(Kind::Sensor); }
};

TEST_F(SonyS05S07Test, EachRowStreamsRawFramesAtEachResolution) {
  const struct {
    uint16_t pid;
    int pixelFormat;
    uint32_t bytes;
    unsigned resolution;
    uint32_t w, h;
  } cases[] = {
      {kS05, 0, 1, 0, 1920, 1200},     {kS05, 2, 2, 1, 960, 600},      {kS05Usb2, 2, 2, 0, 1920, 1200},
      {kS05Usb2, 0, 1, 1, 960, 600},   {kS07, 0, 1, 0, 2048, 1536},    {kS07, 3, 2, 1, 1920, 1080},
      {kS07Usb2, 3, 2, 0, 2048, 1536}, {kS07Usb2, 0, 1, 1, 1920, 1080},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " format " << t.pixelFormat << " size " << t.resolution);
    Camera& c = Run(t.pid, t.pixelFormat, t.resolution);
    // The two-byte format is 2 on S05 but 3 on S07; the expected size depends on the byte count
    // alone.
    ExpectFramesMatch(c, 2, t.w * t.h * t.bytes);
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.bytes > 1 ? 1 : 0);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Sensor(0x3003), 1);
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(SonyS05S07Test, SensorsThatNeverIdentifyThemselvesFailTheStart) {
  CaptureLog();
  Camera& a = PlugSensor(kS05);
  a.sensor->SetSensorIdentity(0x3010, 0x39, -1, 0x21);
  ASSERT_NE(Open(a), nullptr);
  // Unlike a wrong bridge identity, a wrong sensor identity leaves Open untouched and shows up
  // when the stream starts.
  EXPECT_EQ(StartRaw(a), HRESULT(0x8007001F));
  Camera& b = PlugSensor(kS07);
  // Only the second byte is wrong. The log line still prints both, 0x0023 as expected and 0x0007
  // as the odd one.
  b.sensor->SetSensorIdentity(0x3485, 0x01, -1, 0x07);
  ASSERT_NE(Open(b), nullptr);
  const uint64_t t0 = clock.NowMs();
  EXPECT_EQ(StartRaw(b), HRESULT(0x8007001F));
  EXPECT_GT(clock.NowMs() - t0, 2000u);
  EXPECT_EQ(LogLines("InitSensor"), (std::vector<std::string>{"InitSensor: chipid timeout, chipid = 0x0021",
                                                              "InitSensor: chipid timeout, chipid = [0x0023, 0x0007]"}));
}

TEST_F(SonyS05S07Test, S05ExposureInSensorRegisters) {
  Camera& c = Run(kS05);
  ASSERT_EQ(Nembra_put_Speed(c.h, 1), S_OK);
  ASSERT_EQ(LineLength(c), 3750);
  const struct {
    unsigned us;
    // The shutter is the frame length less the exposed lines less 1: 1320 - 918 - 1 = 401 lines.
    // One second needs 40133 lines, so the frame stretches to 40134 with shutter 0. Four seconds
    // would need about 160500 and stop at the 17-bit limit 0x1FFFF.
    uint32_t shutter, frameLength;
  } cases[] = {{10000, 918, 1320}, {1000000, 0, 40134}, {4000000, 0, 0x1FFFF}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    const Pairs w = SensorWrites(c);
    // Eight writes are the hold, three registers of frame length, three of shutter, and the
    // release. An extra or skipped write fails here before the values are looked at.
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w.front(), (std::pair<uint32_t, uint16_t>{0x3001, 1}));
    EXPECT_EQ(w.back(), (std::pair<uint32_t, uint16_t>{0x3001, 0}));
    EXPECT_EQ(Value(w, 0x3018, 3), t.frameLength);
    EXPECT_EQ(Value(w, 0x3020, 3), t.shutter);
  }
  const struct {
    unsigned short gain;
    uint16_t code;
  } gains[] = {{100, 0}, {1000, 66}};
  for (const auto& g : gains) {
    // The gain set first always differs from the one under test, so the logged call has something
    // to change.
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, g.gain == 100 ? 200 : 100), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, g.gain), S_OK);
    // The codes fit steps of 0.3 dB: gain 1000 is 20 dB, and 66.67 is cut to 66. The code goes out
    // as a single write without the hold.
    EXPECT_EQ(SensorWrites(c), (Pairs{{0x3014, g.code}}));
  }
}

TEST_F(SonyS05S07Test, LineLengthsInSensorRegisters) {
  const struct {
    const char* name;
    uint16_t pid;
    int pixelFormat;
    unsigned resolution;
    unsigned short level;
    int lineLength;
  } cases[] = {
      {"S05 USB 3, full, 16-bit, level 0", kS05, 2, 0, 0, 5250},
      {"S05 USB 3, half, 16-bit, level 2", kS05, 2, 1, 2, 3600},
      {"S05 USB 2, half, 8-bit, level 1", kS05Usb2, 0, 1, 1, 5250},
      {"S05 USB 2, half, 16-bit, level 0", kS05Usb2, 2, 1, 0, 15000},
      {"S05 USB 2, full, 16-bit, level 2", kS05Usb2, 2, 0, 2, 15000},
      {"S05 level 3", kS05Usb2, 2, 0, 3, 3750},
      {"S07 USB 2, 8-bit, level 2", kS07Usb2, 0, 0, 2, 4480},
      {"S07 USB 2, wide, level 2", kS07Usb2, 3, 0, 2, 8960},
      {"S07 USB 3, level 3", kS07, 0, 0, 3, 1400},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, t.pixelFormat, t.resolution);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(LineLength(c), t.lineLength);
    // The low byte comes first: 5250 is 0x1482, so 0x301B holds 0x82 and 0x301C holds 0x14.
    EXPECT_EQ(c.sensor->Sensor(0x301B) | c.sensor->Sensor(0x301C) << 8, t.lineLength);
    EXPECT_EQ(c.sensor->Bridge(0x8000), 0);  // the bridge keeps no line length here
    Unplug(c);
  }
}

// Full size has four times the pixels of half size, so the exposure is multiplied or divided by 4
// to keep the brightness. The second case gives 660 - 278 - 1 = 381 for the shutter; the first
// runs past the normal frame length and ends with shutter 0.
TEST_F(SonyS05S07Test, S05StillsSwitchTheReadoutAndScaleTheExposure) {
  const struct {
    unsigned stream, still;
    uint32_t shutter, frameLength;
  } cases[] = {
      // 40000 us from half size becomes 160000 us at full size: 5350 lines at 4500 per line.
      {1, 0, 0, 5351},
      // 40000 us from full size becomes 10000 us at half size: 278 lines at 5400 per line.
      {0, 1, 381, 660},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.still);
    Camera& c = Run(kS05, 0, t.stream);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, 40000), S_OK);
    const uint32_t sw = t.stream ? 960 : 1920, sh = t.stream ? 600 : 1200;
    const uint32_t w = t.still ? 960 : 1920, h = t.still ? 600 : 1200;
    // One stream frame is pulled before the log is cleared, so the writes of the start are over
    // and the log shows the still alone.
    ExpectFramesMatch(c, 1, sw * sh);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_Snap(c.h, t.still), S_OK);
    std::vector<uint8_t> still(w * h + 16);
    ASSERT_TRUE(Pull(c, still, true));
    EXPECT_GE(c.frames->Match(still.data(), w * h), 0);
    // Readout to the still's size and back.
    std::vector<uint16_t> readout;
    for (const auto& p : c.sensor->Writes(Kind::Bridge))
      if (p.first == 0x2000) readout.push_back(p.second);
    EXPECT_EQ(readout, (std::vector<uint16_t>{uint16_t(t.still), uint16_t(t.stream)}));
    // The first exposure list (hold, frame length, shutter, release) is the one of entering.
    const Pairs s = SensorWrites(c);
    Pairs entering;
    // A hold counts only when a frame length write follows it. The bound i + 8 keeps the slice
    // inside the log, and the search ends at the first hit, since returning to the stream writes
    // an exposure list of its own.
    for (size_t i = 0; i + 8 <= s.size() && entering.empty(); ++i)
      if (s[i] == std::pair<uint32_t, uint16_t>{0x3001, 1} && s[i + 1].first == 0x3018)
        entering.assign(s.begin() + long(i), s.begin() + long(i) + 8);
    EXPECT_EQ(Value(entering, 0x3018, 3), t.frameLength);
    EXPECT_EQ(Value(entering, 0x3020, 3), t.shutter);
    ExpectFramesMatch(c, 1, sw * sh);
    Unplug(c);
  }
}

TEST_F(SonyS05S07Test, S07ExposureWritesBothFrameLengthCopies) {
  const struct {
    unsigned resolution, us;
    uint32_t shutter, frameLength;
  } cases[] = {{0, 10000, 1758, 1920}, {1, 1000000, 10, 22340}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    Camera& c = Run(kS07, 0, t.resolution);
    ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
    ASSERT_EQ(LineLength(c), 3360);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    const Pairs w = SensorWrites(c);
    // Three values of three registers each make nine writes, and two more complete the list.
    ASSERT_EQ(w.size(), 11u);
    // The copy at 0x3103 is one less than the one at 0x3018: 1919 against 1920. Both must change
    // together when the frame stretches.
    EXPECT_EQ(Value(w, 0x3103, 3), t.frameLength - 1);
    EXPECT_EQ(Value(w, 0x3018, 3), t.frameLength);
    EXPECT_EQ(Value(w, 0x301E, 3), t.shutter);
    Unplug(c);
  }
}

TEST_F(SonyS05S07Test, S07BlackLevelFollowsTheSampleWidth) {
  const struct {
    int pixelFormat, level;
    uint16_t low, high;
  } cases[] = {{0, 16, 0x00, 0x04}, {3, 100, 100, 0}, {3, 0x3FF, 0xFF, 0x03}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.level);
    Camera& c = Run(kS07, t.pixelFormat);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Option(c.h, 0x15, t.level), S_OK);
    // An 8-bit level is scaled by 64, so 16 becomes 1024, or 0x0400. In the wide format the level
    // is written as given, up to 0x3FF; the low byte goes first.
    EXPECT_EQ(SensorWrites(c), (Pairs{{0x300A, t.low}, {0x300B, t.high}}));
    Unplug(c);
  }
}

}  // namespace
