// Models S11 ("Model B"), S12 and S15 (the 3072 x 2048 sensor) on the simulated USB host,
// through the C interface only.
#include <gtest/gtest.h>

#include "sdk/pipeline/Preset.h"
#include "tests/sdk/models/SonyModelFixture.h"

namespace {

// Runs three models of the 3072 x 2048 sensor through the public calls and checks the registers
// they leave behind. S11 and S12 are recognised by a sensor id and keep their line length in the
// sensor, while S15 is recognised by its bridge and keeps line and frame length there, so many
// checks branch on the model. As in a real camera, the readout register written by the driver
// decides the size of the frames served. Tests change a setting on a running camera, after
// clearing the log, and compare only the writes that follow.
class Sony3072Test : public SonyModelTest {
 protected:
  static constexpr uint16_t kS11 = 0x10F8, kS11Usb2 = 0x10F9, kS12 = 0x4000, kS12Usb2 = 0x4001, kS15 = 0x111A,
                            kS15Usb2 = 0x111B;
  static bool IsS15(uint16_t pid) { return pid == kS15 || pid == kS15Usb2; }

  // S11 and S12 answer their chip id; S15's bridge its id. The frame follows the readout
  // register 0x300D (5 binned, else full size).
  Camera& PlugModel(uint16_t pid, uint16_t version = 0x0400, uint32_t bytes = 1) {
    Camera& c = Plug(pid, Bus::Direct, version);
    if (IsS15(pid))
      c.sensor->SetBridgeIdentity(0xFFFF, 0x230B);
    else
      c.sensor->SetSensorIdentity(0x3037, 7);
    // S11 and S12 always get 4 bytes. S15 gets 60 for versions 0x0200 to 0x0FFF and 52 otherwise,
    // so the 0x0600 row has the long trailer and the 0x1000 row the short one.
    const uint32_t trailer = !IsS15(pid) ? 4 : version >= 0x0200 && version <= 0x0FFF ? 60 : 52;
    const Geometry full{3072, 2048, bytes, trailer}, half{1536, 1024, bytes, trailer};
    sim::SimUsbSensor* sensor = c.sensor.get();
    c.rule = [sensor, full, half] { return sensor->Sensor(0x300D) == 5 ? half : full; };
    return c;
  }
  Camera& Run(uint16_t pid, int pixelFormat = 0, unsigned resolution = 0, uint16_t version = 0x0400) {
    return Start(PlugModel(pid, version, pixelFormat ? 2 : 1), pixelFormat, resolution);
  }
  Pairs SensorWrites(Camera& c) { return c.sensor->Writes(Kind::Sensor); }
  Pairs BridgeWrites(Camera& c) { return c.sensor->Writes(Kind::Bridge); }
};

TEST_F(Sony3072Test, EachRowStreamsTakesAStillAndCloses) {
  const struct {
    uint16_t pid, version;
    int pixelFormat;
    uint32_t bytes;
    double divisor;
  } cases[] = {
      {kS11, 0x0400, 0, 1, 0},     {kS11Usb2, 0x0400, 3, 2, 0},  {kS12, 0x0400, 0, 1, 0},
      {kS12Usb2, 0x0400, 0, 1, 0}, {kS15, 0x0600, 0, 1, 91.638}, {kS15Usb2, 0x1000, 2, 2, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version);
    Camera& c = Run(t.pid, t.pixelFormat, 0, t.version);
    ExpectStampedFrames(c, 1, 3072 * 2048 * t.bytes, t.divisor);
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.bytes > 1 ? 1 : 0);
    ASSERT_EQ(Nembra_Snap(c.h, 1), S_OK);
    std::vector<uint8_t> still(1536 * 1024 * t.bytes + 64);
    ASSERT_TRUE(Pull(c, still, true));
    EXPECT_GE(c.frames->Match(still.data(), 1536 * 1024 * t.bytes), 0);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    // Read before the unplug, while the stop's last writes can still be told apart from those of
    // closing the device.
    EXPECT_EQ(c.sensor->Sensor(0x3009), 1);  // standby
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(Sony3072Test, S11TimesItselfWithFrameLengthAndShutterInTheSensor) {
  // Lines are cut down here, not rounded: 1000 us x 54.6 / 1680 is 32.5 and counts as 32, giving a
  // shutter of 2145 - 32 = 2113. At half size the count is made with the full-size line and
  // doubled, so 2520 - 64 = 2456. An exposure of 3000 lines lengthens the frame to 3008, leaving 8
  // lines.
  const struct {
    unsigned resolution, level;
    int lineLength;
    unsigned us;
    uint32_t vmax, shs;
  } cases[] = {
      {1, 0, 840, 1000, 2520, 2456},  // 2 x trunc(54600 / 1680) = 64 lines
      {0, 0, 1680, 92308, 3008, 8},   // 3000 lines stretch the frame
      {0, 0, 1680, 1000, 2145, 2145 - 32},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    Camera& c = Run(kS11, 0, t.resolution);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    ASSERT_EQ(LineLength(c), t.lineLength);
    EXPECT_EQ(c.sensor->Sensor(0x302F) | c.sensor->Sensor(0x3030) << 8, t.lineLength);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    const Pairs s = SensorWrites(c);
    // Six of the eight writes are the frame length and the shutter, three bytes each. Both must
    // change in the same update, because the shutter is counted back from the end of the frame.
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(Value(s, 0x302C, 3), t.vmax);
    EXPECT_EQ(Value(s, 0x3034, 3), t.shs);
    EXPECT_TRUE(BridgeWrites(c).empty());  // no frame length in the bridge
    Unplug(c);
  }
}

TEST_F(Sony3072Test, GainCodesAndLineLengths) {
  Camera& c = Run(kS12);
  // Gain 5000 is 33.98 dB, which in tenths is rounded up to 340 here, where S10 is expected to cut
  // it down to 339. The code is 0x154, split into 0x54 and 1.
  const struct {
    unsigned gain;
    uint16_t low, high;
  } gains[] = {{100, 0, 0}, {5000, 340 & 0xFF, 1}};
  for (const auto& g : gains) {
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, uint16_t(g.gain == 100 ? 200 : 100)), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, uint16_t(g.gain)), S_OK);
    EXPECT_EQ(SensorWrites(c), (Pairs{{0x3007, 1}, {0x301F, g.low}, {0x3020, g.high}, {0x3007, 0}}));
  }
  Unplug(c);

  const struct {
    const char* name;
    uint16_t pid;
    int pixelFormat;
    unsigned resolution, level;
    int lineLength;
  } cases[] = {
      {"S11 USB 3 full 16-bit 0", kS11, 3, 0, 0, 2044},    {"S11 USB 2 half wide 1", kS11Usb2, 3, 1, 1, 5040},
      {"S12 USB 3 full 8-bit 1", kS12, 0, 0, 1, 2520},     {"S12 USB 3 half 2", kS12, 0, 1, 2, 840},
      {"S15 USB 3 full 16-bit 2", kS15, 2, 0, 2, 600},     {"S15 USB 2 full wide 0", kS15Usb2, 2, 0, 0, 11520},
      {"S15 USB 2 half 8-bit 1", kS15Usb2, 0, 1, 1, 1000},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& d = Run(t.pid, t.pixelFormat, t.resolution);
    // Another level is set first, so the level under test is always a change, even when the camera
    // starts at that level.
    ASSERT_EQ(Nembra_put_Speed(d.h, t.level == 0 ? 1 : 0), S_OK);
    ASSERT_EQ(Nembra_put_Speed(d.h, t.level), S_OK);
    EXPECT_EQ(LineLength(d), t.lineLength);
    if (IsS15(t.pid)) {
      EXPECT_EQ(d.sensor->Bridge(0x8000), t.lineLength);
    }
    Unplug(d);
  }
}

TEST_F(Sony3072Test, S15CountsItsWindowBottomUpExceptOnEarlyFirmware) {
  // The start is 4088 minus the top row, so row 100 gives 3988. Firmware 0x31 makes one exception,
  // at full height, where the start is 8; with a smaller window it counts like later firmware.
  const struct {
    uint8_t firmware;
    unsigned y, h;
    uint32_t start;
  } cases[] = {
      {0x31, 0, 2048, 8},  // early firmware, full height: top down
      {0x31, 100, 1000, 4088 - 100},
      {0x32, 0, 2048, 4088},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << int(t.firmware) << " " << t.h);
    Camera& c = PlugModel(kS15);
    // Set between plugging and starting, so the driver finds this firmware level when it opens the
    // device.
    c.dev->SetDeviceLevel(t.firmware);
    Start(c);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Roi(c.h, 64, t.y, 1024, t.h), S_OK);
    const Pairs s = SensorWrites(c);
    EXPECT_EQ(Last(s, 0x31A0) | Last(s, 0x31A1) << 8, t.start);
    EXPECT_EQ(Last(s, 0x319C) | Last(s, 0x319D) << 8, 64u);
    EXPECT_EQ(Last(s, 0x31A2) | Last(s, 0x31A3) << 8, t.h + 16);
    EXPECT_EQ(Last(BridgeWrites(c), 0xA200), 1024 / 8);
    // The frame length follows the window height.
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, 100), S_OK);
    // For a window of 1000 rows the frame is 1080 lines. The 100 us exposure is far too short to
    // stretch it.
    EXPECT_EQ(Last(BridgeWrites(c), 0x5000), t.h + 80);
    Unplug(c);
  }
}

TEST_F(Sony3072Test, S15BlackLevelAndSharpeningInTheCamera) {
  // With 8-bit samples the level is multiplied by 16, so 10 becomes 160 or 0xA0. Wide samples take
  // it unchanged: 400 is 0x190, split into 0x90 and 1.
  const struct {
    int pixelFormat, level;
    uint16_t low, high;
  } cases[] = {{0, 10, 0xA0, 0}, {2, 100, 100, 0}, {2, 400, 0x90, 1}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.level);
    Camera& c = Run(kS15, t.pixelFormat);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Option(c.h, 0x15, t.level), S_OK);
    EXPECT_EQ(SensorWrites(c), (Pairs{{0x3015, t.low}, {0x3016, t.high}}));
    Unplug(c);
  }
  // A bridge of version 0x0600 or later sharpens in the camera: a third of the strength.
  Camera& c = Run(kS15, 0, 0, 0x0600);
  c.sensor->ClearLog();
  // The strength sits in the low 16 bits of the packed option, below the values 2 and 10. A third
  // of 300 is 100, and both registers receive it.
  ASSERT_EQ(Nembra_put_Option(c.h, 0x1E, 300 | 2 << 16 | 10 << 24), S_OK);
  EXPECT_EQ(Only(BridgeWrites(c), {0xBC00, 0xBD00}), (Pairs{{0xBC00, 100}, {0xBD00, 100}}));
}

}  // namespace

// The rows offer speed levels 0 to 2 and put_Speed keeps to them, but a stored preset carries
// its own level: level 3 takes the model's fallback line length, doubled on a USB 2 row with
// wide samples.
TEST_F(Sony3072Test, SpeedLevelThreeFromAPresetTakesTheFallbackLineLength) {
  const struct {
    const char* name;
    uint16_t pid;
    int pixelFormat;
    int lineLength;
  } cases[] = {
      {"S11 USB 3", kS11, 0, 3750},       {"S11 USB 2 wide", kS11Usb2, 3, 7500}, {"S12 USB 3 wide", kS12, 3, 3750},
      {"S12 USB 2", kS12Usb2, 0, 3750},  {"S15 USB 3", kS15, 0, 2000},          {"S15 USB 2 wide", kS15Usb2, 2, 4000},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, t.pixelFormat);
    void* face = nullptr;
    ASSERT_EQ(c.h->QueryInterface(&IID_IPreset, &face), S_OK);
    IPreset* presets = static_cast<IPreset*>(face);
    ASSERT_EQ(presets->AddPreset(u"level 3"), 0);
    PresetRecord record{};
    // The stored record is read back and only its speed is changed, so the other fields stay as
    // the camera saved them and loading the preset alters nothing else.
    ASSERT_EQ(presets->get_Preset(0, &record), S_OK);
    record.speed = 3;
    ASSERT_EQ(presets->put_Presets(&record, 1), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(presets->LoadPreset(0), S_OK);
    // The fallback is 3750 for S11 and S12 and 2000 for S15. It doubles only when USB 2 and wide
    // samples come together: S12 stays at 3750 with wide samples on USB 3 and with 8-bit samples
    // on USB 2.
    EXPECT_EQ(LineLength(c), t.lineLength);
    if (IsS15(t.pid))
      EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    else
      EXPECT_EQ(c.sensor->Sensor(0x302F) | c.sensor->Sensor(0x3030) << 8, t.lineLength);
    // Frames keep coming at the slow line.
    ExpectFramesMatch(c, 1, 3072 * 2048 * (t.pixelFormat ? 2 : 1));
    Unplug(c);
  }
}
