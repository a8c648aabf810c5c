// Models S26 and S27: paged sensor registers on a 72 MHz clock, through the C interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/BridgeModelFixture.h"

namespace {

// PlugS26 attaches a simulated camera whose frame size follows its own bridge register, and Run
// also starts it. The simulator and the expected values share Width and Height, so a changed size
// needs one edit.
class SonyS26S27Test : public BridgeModelTest {
 protected:
  static constexpr uint16_t kS26 = 0x1233, kS26Usb2 = 0x1234, kS27 = 0x1252, kS27Usb2 = 0x1253;
  // Indexed by resolution: full, 2x2, 3x3. The small sizes are not exact fractions: 5200 / 2 is
  // 2600, yet the width is 2592.
  static constexpr uint32_t kW26[] = {5200, 2592, 1728}, kH26[] = {3888, 1944, 1296};
  static constexpr uint32_t kW27[] = {4880, 2448, 1632}, kH27[] = {3720, 1836, 1224};

  static bool IsS27(uint16_t pid) { return pid == kS27 || pid == kS27Usb2; }
  static uint32_t Width(uint16_t pid, unsigned r) { return IsS27(pid) ? kW27[r] : kW26[r]; }
  static uint32_t Height(uint16_t pid, unsigned r) { return IsS27(pid) ? kH27[r] : kH26[r]; }
  // S27 gets 60 at every version, S26 only from 0x0500 to 0x0FFF: 0x04FF gives 4, 0x0500 gives 60.
  static uint32_t Trailer(uint16_t pid, uint16_t version) {
    return IsS27(pid) || (version >= 0x0500 && version <= 0x0FFF) ? 60 : 4;
  }

  Camera& PlugS26(uint16_t pid, uint16_t version, uint32_t bytes, uint16_t id = 0x1252) {
    Camera& c = PlugWith(pid, Bus::Ports, version, 0xFFFF, id);
    sim::SimUsbSensor* sensor = c.sensor.get();
    const uint32_t trailer = Trailer(pid, version);
    // Register 0x2000 is read whenever the rule runs, so frames follow a resolution change such as
    // a still. The limit of 2 keeps the table index in range. The sensor pointer is captured
    // because capturing c by value would copy the camera.
    c.rule = [=] {
      const unsigned r = std::min<unsigned>(sensor->Bridge(0x2000), 2);
      return Geometry{Width(pid, r), Height(pid, r), bytes, trailer};
    };
    return c;
  }
  // A nonzero format makes the simulated frames two bytes per pixel, to match what the host is
  // asked to stream.
  Camera& Run(uint16_t pid, uint16_t version, int format, unsigned resolution) {
    return Start(PlugS26(pid, version, format ? 2 : 1), format, resolution);
  }
};

TEST_F(SonyS26S27Test, EachRowStreamsFramesAndS27StampsThem) {
  // The S26 rows sit on both sides of the trailer boundary at 0x0500; the S27 row at 0x0300 shows
  // that its trailer ignores the version.
  const struct {
    uint16_t pid, version;
    int format;
    unsigned resolution;
  } cases[] = {
      {kS26, 0x04FF, 0, 0}, {kS26Usb2, 0x0500, 2, 2}, {kS27, 0x0600, 2, 1}, {kS27Usb2, 0x0300, 0, 2},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version);
    Camera& c = Run(t.pid, t.version, t.format, t.resolution);
    for (int i = 0; i < 2; ++i) {
      // The size counts pixel data without the trailer: 1728 x 1296 x 2 = 4478976 bytes for the
      // second row.
      const FrameInfo info =
          PullChecked(c, Width(t.pid, t.resolution) * Height(t.pid, t.resolution) * (t.format ? 2 : 1));
      if (IsS27(t.pid)) {
        EXPECT_EQ(info.flag & 3, 3u);
        EXPECT_EQ(info.timestamp, Stamp(info.seq, 98.183));
      } else {
        EXPECT_EQ(info.flag & 3, 0u);
      }
    }
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 1);
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.format ? 1 : 0);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 0);
    EXPECT_EQ(c.sensor->Sensor(0x00), 0x03);  // standby
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(SonyS26S27Test, AStillSwitchesTheModeBetweenStandbyAndRestart) {
  for (uint16_t pid : {kS26, kS27}) {
    SCOPED_TRACE(testing::Message() << std::hex << pid);
    Camera& c = Run(pid, 0x0500, 0, 2);
    // With the log emptied while streaming, the first sensor write found below belongs to the
    // still.
    c.sensor->ClearLog();
    ExpectStillAndBack(c, Width(pid, 0) * Height(pid, 0), Width(pid, 2) * Height(pid, 2));
    const Pairs sensor = c.sensor->Writes(Kind::Sensor);
    ASSERT_FALSE(sensor.empty());
    // Standby must come before any other sensor write of the mode change.
    EXPECT_EQ(sensor.front(), (std::pair<uint32_t, uint16_t>{0x00, 0x03}));
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 1);
    Unplug(c);
  }
}

TEST_F(SonyS26S27Test, S26AcceptsTheOlderBridgeIdAndS27RefusesIt) {
  CaptureLog();
  {
    Camera& c = PlugS26(kS26, 0x0500, 1, 0x1200);
    Start(c);
    ExpectFramesMatch(c, 1, kW26[0] * kH26[0]);
    Unplug(c);
  }
  // The same id lets S27 open but not start: the id is checked when streaming begins, and the
  // failure reaches the caller as an HRESULT.
  Camera& c = PlugS26(kS27, 0x0500, 1, 0x1200);
  ASSERT_NE(Open(c), nullptr);
  EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
  EXPECT_EQ(LogLines("OpenUSB: chipid timeout"),
            std::vector<std::string>{"OpenUSB: chipid timeout, chipid = 0x1200, id = 0x1252"});
}

TEST_F(SonyS26S27Test, S26NamesBothIdsWhileItWaits) {
  CaptureLog();
  Camera& c = PlugS26(kS26, 0x0500, 1);
  // The first two id reads answer 0x0BAD and later ones 0x1252, so the start succeeds after
  // exactly two mismatch lines.
  c.sensor->SetBridgeIdentity(0xFFFF, 0x1252, 2, 0x0BAD);
  Start(c);
  ExpectFramesMatch(c, 1, kW26[0] * kH26[0]);
  EXPECT_EQ(LogLines("OpenUSB: chipid mismatch"),
            std::vector<std::string>(2, "OpenUSB: chipid mismatch, chipid = 0x0bad, id = 0x1252, 0x1200"));
}

// Lines are us x 72 / line length, rounded, and the shutter register holds frame length minus
// lines. For 10000 us at 3500 clocks that is 205.7, so 206 and 3968 - 206 = 3762. For 200000 us it
// is 4114, more than the frame holds: the shutter stays at 10 and the frame grows to 4124.
TEST_F(SonyS26S27Test, ExposureRoundsToTheNearestLineAndStretchesTheFrame) {
  const struct {
    const char* name;
    unsigned resolution;
    unsigned short level;
    unsigned us;
    uint32_t shutter, frameLength;
  } cases[] = {
      {"3500 per line: 206.2 lines", 0, 2, 10000, 3968 - 206, 3968},
      {"206.7 lines round up", 0, 2, 10050, 3968 - 207, 3968},
      {"3x3 frame of 3984 lines", 2, 0, 10000, 3984 - 600, 3984},
      {"4114 lines stretch the frame", 0, 2, 200000, 10, 4114 + 10},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(kS26, 0x0500, 0, t.resolution);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    // Another time goes first, so that the call under test is a real change whatever exposure the
    // camera started with.
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1000), S_OK);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    EXPECT_EQ(uint32_t(c.sensor->Sensor(0x0C)) << 8 | c.sensor->Sensor(0x0B), t.shutter);
    EXPECT_EQ(Wide(c, 0x4000, 0x5000), t.frameLength);
    Unplug(c);
  }
}

TEST_F(SonyS26S27Test, GainCodesInTheFloatingForm) {
  Camera& c = Run(kS27, 0x0600, 0, 0);
  const struct {
    unsigned short gain;
    // The code is 2048 x (1 - 100 / gain), truncated: gain 300 gives 1365.3, so 1365, or 0x55 in
    // register 0x09 and 0x05 in 0x0A.
    uint16_t code;
  } cases[] = {{100, 0}, {300, 1365}, {1500, 1911}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.gain);
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, t.gain), S_OK);
    EXPECT_EQ(c.sensor->Sensor(0x09), t.code & 0xFF);
    EXPECT_EQ(c.sensor->Sensor(0x0A), t.code >> 8);
  }
}

TEST_F(SonyS26S27Test, LineLengthsAndReadoutGeometry) {
  const struct {
    const char* name;
    uint16_t pid, version;
    int format;
    unsigned resolution;
    unsigned short level;
    int lineLength;
    // Values expected in the registers of the same names. 0xA200 is the width over a divisor that
    // depends on model and bridge version: 5200 / 10 = 520 on the older S26 bridge, 5200 / 4 =
    // 1300 on the newer.
    uint16_t a200, a600, a800;
  } cases[] = {
      {"S26 older bridge, full", kS26, 0x04FF, 0, 0, 0, 7000, 5200 / 10, 0x0C, 0x28},
      {"S26 newer bridge, full", kS26, 0x0500, 0, 0, 2, 3500, 5200 / 4, 0x22, 0x28},
      {"S26 USB 2, wide, 2x2, level 1", kS26Usb2, 0x0500, 2, 1, 1, 9000, 2592 / 4, 0x10, 0x0E},
      {"S26 level 5 counts as 2", kS26, 0x0500, 0, 2, 5, 600, 1728 / 4, 0x0B, 0x0E},
      {"S27 wide, full, level 0", kS27, 0x0600, 2, 0, 0, 8536, 4880 / 4, 0x46, 0x7C},
      {"S27 older bridge, 2x2", kS27, 0x0400, 0, 1, 1, 908, 2448 / 6, 0x15, 0x4B},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, t.version, t.format, t.resolution);
    // The level changes while streaming, so the registers must be right after a live switch, not
    // just after a start.
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(LineLength(c), t.lineLength);
    EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    EXPECT_EQ(c.sensor->Bridge(0xA200), t.a200);
    EXPECT_EQ(c.sensor->Bridge(0xA400), Height(t.pid, t.resolution));
    EXPECT_EQ(c.sensor->Bridge(0xA600), t.a600);
    EXPECT_EQ(c.sensor->Bridge(0xA800), t.a800);
    Unplug(c);
  }
}

}  // namespace
