// Model S19: 16-bit sensor registers through the bridge's sensor word path, three readouts
// and a still readout switch, through the C interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/SonyModelFixture.h"

namespace {

// The simulated camera takes its frame size from the readout register that the driver writes, so
// one rule serves streaming at three sizes and the switch to a still and back. The tests then
// compare pulled frames with those served, and logged register writes with computed values.
class SonyS19Test : public SonyModelTest {
 protected:
  static constexpr uint16_t kS19 = 0x3016, kS19Usb2 = 0x4016;
  static constexpr uint32_t kW[] = {4632, 2320, 1536}, kH[] = {3488, 1740, 1160};

  // The geometry follows the bridge's readout register (0, 1 or 2); the trailer the version.
  Camera& PlugS19(uint16_t pid, uint16_t version, uint32_t bytesPerSample) {
    Camera& c = Plug(pid, Bus::Words, version);
    c.sensor->SetBridgeIdentity(0xFFFF, 0x1200);
    // Both ends of the range count: 0x0500 and 0x0FFF have the 52-byte trailer, 0x0400 the 4-byte
    // one. The tests below use all three.
    const uint32_t trailer = version >= 0x0500 && version <= 0x0FFF ? 52 : 4;
    sim::SimUsbSensor* sensor = c.sensor.get();
    c.rule = [sensor, trailer, bytesPerSample] {
      // The clamp keeps the index inside the three-entry tables whatever value the register holds.
      // Reading it on each call lets the frame size follow a still switch in mid-stream.
      const unsigned r = std::min<unsigned>(sensor->Bridge(0x2000), 2);
      return Geometry{kW[r], kH[r], bytesPerSample, trailer};
    };
    return c;
  }
  Camera& Run(uint16_t pid, uint16_t version, int pixelFormat, unsigned resolution) {
    return Start(PlugS19(pid, version, pixelFormat ? 2 : 1), pixelFormat, resolution);
  }
  Pairs Words(Camera& c) { return c.sensor->Writes(Kind::Sensor); }
};

TEST_F(SonyS19Test, EachRowStreamsRawFramesWithTheTrailerOfItsBridge) {
  const struct {
    uint16_t pid, version;
    int pixelFormat;
    uint32_t bytes;
    unsigned resolution;
  } cases[] = {
      {kS19, 0x0500, 2, 2, 0},      // wide samples at full size: one frame's bytes per read
      {kS19, 0x0400, 0, 1, 2},      {kS19, 0x0600, 2, 2, 1},
      {kS19Usb2, 0x0400, 2, 2, 2},  {kS19Usb2, 0x0FFF, 0, 1, 2},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version << " format " << t.pixelFormat
                                    << " size " << t.resolution);
    Camera& c = Run(t.pid, t.version, t.pixelFormat, t.resolution);
    // The length covers the image without the trailer, so a trailer misjudged for the bridge
    // version would upset the reads or the match.
    ExpectFramesMatch(c, 2, kW[t.resolution] * kH[t.resolution] * t.bytes);
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.bytes > 1 ? 1 : 0);
    // The readout index is stored with an offset of 2, so sizes 0, 1 and 2 read back as 2, 3 and
    // 4.
    EXPECT_EQ(c.sensor->Bridge(0x1200), t.resolution + 2);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 0);
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(SonyS19Test, ABridgeThatNeverIdentifiesItselfFailsTheOpen) {
  CaptureLog();
  Camera& c = PlugS19(kS19, 0x0500, 1);
  c.sensor->SetBridgeIdentity(0xFFFF, 0x1200, -1, 0x230B);
  // Opening succeeds even with the wrong identity; the check belongs to the start, which fails
  // with the HRESULT form of the Win32 general failure code, 31.
  ASSERT_NE(Open(c), nullptr);
  EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
  // Comparing with a one-element list also proves that the timeout is logged exactly once, while
  // the mismatch line below may repeat.
  EXPECT_EQ(LogLines("OpenUSB: chipid timeout"),
            std::vector<std::string>{"OpenUSB: chipid timeout, chipid = 0x230b, id = 0x1200"});
  EXPECT_FALSE(LogLines("OpenUSB: chipid mismatch, chipid = 0x230b, id = 0x1200").empty());
}

TEST_F(SonyS19Test, ExposureGainAndSpeedInSensorWordsAndBridge) {
  Camera& c = Run(kS19, 0x0500, 0, 0);
  ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
  ASSERT_EQ(LineLength(c), 7440);
  // Setting another exposure first makes the 10000 us call a real change, whatever exposure the
  // start left behind.
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 20000), S_OK);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 10000), S_OK);  // 73 lines at the newer bridge's clock
  // 54 x 10000 / 7440 rounds to 73 lines, and register 100 takes the frame length minus the lines:
  // 3620 - 73 = 3547.
  EXPECT_EQ(Words(c), (Pairs{{99, 0}, {100, 3547}}));
  EXPECT_EQ(c.sensor->Bridge(0x5000), 3620);
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 4000000), S_OK);  // lines past the frame stretch it
  // 4 s is 29032 lines, far beyond 3620. The shutter stays at its smallest value, 10, and the
  // frame becomes 29042 lines, split into a high and a low word in the bridge.
  EXPECT_EQ(c.sensor->Sensor(100), 10);
  EXPECT_EQ(uint32_t(c.sensor->Bridge(0x4000)) << 16 | c.sensor->Bridge(0x5000),
            uint32_t(4000000 * 54.0 / 7440 + 0.5) + 10);

  ASSERT_EQ(Nembra_put_ExpoAGain(c.h, 200), S_OK);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_ExpoAGain(c.h, 100), S_OK);
  // The code sits in the low 9 bits under a fixed 0x6000: gain 100 is code 0x10C, and 511 is the
  // largest that fits.
  EXPECT_EQ(Words(c), (Pairs{{97, 0x610C}}));
  ASSERT_EQ(Nembra_put_ExpoAGain(c.h, 5000), S_OK);  // past the code range: 511
  EXPECT_EQ(c.sensor->Sensor(97), 0x6000 | 511);
}

TEST_F(SonyS19Test, LineLengthsByLinkReadoutAndSampleWidth) {
  const struct {
    const char* name;
    uint16_t pid;
    int pixelFormat;
    unsigned resolution;
    unsigned short level;
    int lineLength;
  } cases[] = {
      {"USB 2, full, wide, level 0", kS19Usb2, 2, 0, 0, 49720},
      {"USB 2, 2x2, 8-bit, level 1", kS19Usb2, 0, 1, 1, 3950},
      {"USB 3, 3x3, wide, level 2", kS19, 2, 2, 2, 1638},
      {"USB 3, level 3", kS19, 0, 1, 3, 7440},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, 0x0400, t.pixelFormat, t.resolution);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(LineLength(c), t.lineLength);
    // The line length must reach the bridge as well as the reported value, since the two describe
    // the same timing.
    EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    Unplug(c);
  }
}

TEST_F(SonyS19Test, NewerBridgesCropPerReadout) {
  Camera& c = Run(kS19, 0x0700, 0, 1);
  EXPECT_EQ(c.sensor->Bridge(0xA200), 2320 / 4);
  EXPECT_EQ(c.sensor->Bridge(0xA400), 1740);
  EXPECT_EQ(c.sensor->Bridge(0xA600), 8);
  EXPECT_EQ(c.sensor->Bridge(0xA800), 50);
  // The run word is 0xFFFF while streaming, against the 0 that a stop leaves in it.
  EXPECT_EQ(c.sensor->Bridge(0x0A00), 0xFFFF);
  EXPECT_EQ(c.sensor->Sensor(4), 0x0083);
  EXPECT_EQ(c.sensor->Sensor(6), 0x11DC);
}

TEST_F(SonyS19Test, AStillReadsTwiceAtTheStillReadoutAndScalesTheExposure) {
  // A wide still at full size from a 3x3 stream: the exposure is multiplied by 9.
  Camera& c = Run(kS19, 0x0500, 2, 2);
  ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 20000), S_OK);
  ExpectFramesMatch(c, 1, kW[2] * kH[2] * 2);
  c.sensor->ClearLog();
  // Marks where the frames served before the snap end, so that those read earlier are not searched
  // for the still.
  const size_t servedBefore = c.frames->Served().size();
  ASSERT_EQ(Nembra_Snap(c.h, 0), S_OK);
  std::vector<uint8_t> still(size_t(kW[0]) * kH[0] * 2 + 16, 0xEE);
  ASSERT_TRUE(Pull(c, still, true));
  const int64_t n = c.frames->Match(still.data(), size_t(kW[0]) * kH[0] * 2);
  ASSERT_GE(n, 0);
  // The still is the second full-size frame read after the switch.
  const auto served = c.frames->Served();
  std::vector<uint32_t> full;
  // Width tells the two readouts apart: the 3x3 stream is 1536 wide, so a 4632-wide frame must
  // come from the still readout.
  for (size_t i = servedBefore; i < served.size(); ++i)
    if (served[i].second.width == kW[0]) full.push_back(served[i].first);
  ASSERT_GE(full.size(), 2u);
  // The first full-size frame after the switch is read and thrown away; handing that one out would
  // make the index equal full[0].
  EXPECT_EQ(n, full[1]);
  // The readout switch re-applies 20000 us at full size (145 lines); then the scaled
  // 180000 us follows (1306 lines at 7440 per line).
  std::vector<uint16_t> shutters;
  for (const auto& p : Words(c))
    if (p.first == 100) shutters.push_back(p.second);
  ASSERT_GE(shutters.size(), 2u);
  // Both values are the 3620-line frame minus the exposure: 3475 for 145 lines, then 2314 for
  // 1306. The order matters, as the scaled exposure has to be the one in force for the still.
  EXPECT_EQ(shutters[0], 3620 - 145);
  EXPECT_EQ(shutters[1], 3620 - 1306);
  std::vector<uint16_t> readout;
  for (const auto& p : c.sensor->Writes(Kind::Bridge))
    if (p.first == 0x2000) readout.push_back(p.second);
  // One switch to full size and one back to 3x3, with no extra readout write between them.
  EXPECT_EQ(readout, (std::vector<uint16_t>{0, 2}));
  ExpectFramesMatch(c, 1, kW[2] * kH[2] * 2);
}

}  // namespace
