// Models S03 and S06: sensors behind the bridge's sensor ports, through the C interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/SonyModelFixture.h"

namespace {

// The fixture plugs a simulated camera, gives its bridge an identity, a firmware level and a frame
// geometry, and the tests then drive it through the Nembra calls. Results are judged from two
// sides: the frames the host pulls and the register writes that c.sensor logs. The simulation must
// be set up before Open, and the log cleared just before the call under test, or writes from the
// start would mix into the expected lists.
class SonyS03S06Test : public SonyModelTest {
 protected:
  static constexpr uint16_t kS03 = 0x1144, kS03Usb2 = 0x1145, kS06 = 0x4006, kS06Usb2 = 0x4007;
  static constexpr uint32_t kW = 1920, kH = 1200;

  // firmware: the byte request 0x10 answers (S03 marks its frames from 1 on).
  Camera& PlugPort(uint16_t pid, uint8_t firmware = 0, uint16_t version = 0x0400, uint32_t bytesPerSample = 1) {
    Camera& c = Plug(pid, Bus::Ports, version);
    c.sensor->SetBridgeIdentity(0xFFFF, 0x230B);
    c.dev->SetDeviceLevel(firmware);
    // The marker depends on model and firmware together: firmware 1 marks the frames of S03 but
    // leaves those of S06 plain.
    const bool marked = (pid == kS03 || pid == kS03Usb2) && firmware >= 1;
    c.geometry = {kW, kH, bytesPerSample, 4, marked};
    return c;
  }
  Camera& Run(uint16_t pid, int pixelFormat = 0, uint16_t version = 0x0400) {
    // A nonzero pixel format means two bytes per sample, so the simulated frames agree with the
    // format asked for. Firmware stays 0, which keeps S03 frames unmarked.
    return Start(PlugPort(pid, 0, version, pixelFormat ? 2 : 1), pixelFormat);
  }
  // Port writes as (page << 8 | register, byte).
  Pairs Ports(Camera& c) { return c.sensor->Writes(Kind::Sensor); }
};

// S03's list C, as printed, reaches the bridge in order at every start.
TEST_F(SonyS03S06Test, S03ListCAsPrinted) {
  const Pairs listC = {{0x4000, 0}, {0x5000, 2278}, {0x1002, 0x1500}, {0x1002, 0x1F00}, {0x1002, 0xA0A4},
                       {0x1002, 0xA508}};
  for (uint16_t pid : {kS03, kS03Usb2}) {
    SCOPED_TRACE(pid);
    Camera& c = Run(pid);
    const Pairs w = c.sensor->Writes(Kind::Bridge);
    // 0x1002 is written four times with different values, so order matters. The search wants the
    // six writes as one unbroken run but allows others before and after it.
    EXPECT_NE(std::search(w.begin(), w.end(), listC.begin(), listC.end()), w.end());
    Unplug(c);
  }
}

TEST_F(SonyS03S06Test, EachRowStreamsRawFramesAndClosesThroughTheCInterface) {
  const struct {
    uint16_t pid;
    uint8_t firmware;
    int pixelFormat;
    uint32_t bytes;
  } cases[] = {
      {kS03, 1, 0, 1}, {kS03, 0, 2, 2}, {kS03Usb2, 2, 2, 2}, {kS03Usb2, 0, 0, 1},
      {kS06, 0, 0, 1}, {kS06, 1, 2, 2}, {kS06Usb2, 0, 2, 2}, {kS06Usb2, 0, 0, 1},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " firmware " << int(t.firmware) << " format "
                                    << t.pixelFormat);
    Camera& c = PlugPort(t.pid, t.firmware, 0x0400, t.bytes);
    ASSERT_NE(Open(c), nullptr);
    ASSERT_EQ(StartRaw(c, t.pixelFormat), S_OK);
    // The marker does not count towards the size: a two-byte row expects 1920 x 1200 x 2 = 4608000
    // bytes with or without it.
    ExpectFramesMatch(c, 3, kW * kH * t.bytes);
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.bytes > 1 ? 1 : 0);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Sensor(0x0200), 1);  // page 2 register 0 back to 1
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(SonyS03S06Test, S03DropsAFrameWhoseMarkerDiffersAndShiftsTheOthers) {
  Camera& c = PlugPort(kS03, 1);
  c.frames->SpoilMarker(0);
  c.frames->SpoilMarker(1);
  ASSERT_NE(Open(c), nullptr);
  ASSERT_EQ(StartRaw(c), S_OK);
  std::vector<uint8_t> buf(kW * kH + 16);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Pull(c, buf));
    // Frames 0 and 1 were spoiled, so a result below 2 would mean that a dropped frame still
    // reached the host.
    const int64_t n = c.frames->Match(buf.data(), kW * kH);  // the image after the 4-byte marker
    EXPECT_GE(n, 2) << "frame " << i;
  }
}

TEST_F(SonyS03S06Test, ABridgeThatNeverIdentifiesItselfFailsTheOpen) {
  CaptureLog();
  Camera& c = PlugPort(kS06);
  c.sensor->SetBridgeIdentity(0xFFFF, 0x230B, -1, 0x1234);
  const uint64_t t0 = clock.NowMs();
  // Open still hands out a handle; the failure is kept and comes back from option 59 and from
  // StartRaw.
  ASSERT_NE(Open(c), nullptr);
  EXPECT_GE(clock.NowMs() - t0, 2000u);
  int v = 0;
  EXPECT_EQ(Nembra_get_Option(c.h, 59, &v), S_OK);
  EXPECT_EQ(HRESULT(v), HRESULT(0x8007001F));
  EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
  const auto mismatches = LogLines("OpenUSB: chipid mismatch, chipid = 0x1234, id = 0x230b");
  // Each attempt reads the identity twice, and the last one logs the timeout instead of a
  // mismatch. With 104 reads, for example, there are 52 attempts and 51 mismatch lines.
  EXPECT_EQ(mismatches.size(), size_t(c.sensor->IdentityReads(0xFFFF) / 2 - 1));
  EXPECT_GT(mismatches.size(), 50u);
  EXPECT_EQ(LogLines("OpenUSB: chipid timeout"),
            std::vector<std::string>{"OpenUSB: chipid timeout, chipid = 0x1234, id = 0x230b"});
  Close(c);

  // Bit 0x80000 of the private option word takes the first answer.
  DllputPrivateFlag(0x80000, 0x80000);
  Camera& d = PlugPort(kS03);
  d.sensor->SetBridgeIdentity(0xFFFF, 0x230B, -1, 0x1234);
  ASSERT_NE(Open(d), nullptr);
  // Two reads are a single attempt: the wrong answer 0x1234 is accepted at once and the camera
  // streams normally.
  EXPECT_EQ(d.sensor->IdentityReads(0xFFFF), 2);
  EXPECT_EQ(StartRaw(d), S_OK);
  ExpectFramesMatch(d, 1, kW * kH);
  DllputPrivateFlag(0, 0x80000);
}

// The shutter value is the frame length less the exposed lines: 1260 - 1053 = 207. It stops at 10,
// so 1250 lines are the most that fit into 1260; beyond that the frame grows, as with 77656 lines
// + 10 = 77666.
TEST_F(SonyS03S06Test, ExposureThroughThePortsStretchesTheFrame) {
  const struct {
    const char* name;
    uint16_t pid, version;
    unsigned short level;
    int lineLength;
    unsigned us;
    uint32_t shutter, frameLength;
  } cases[] = {
      {"S03, 207 lines", kS03, 0x0400, 3, 2400, 10000, 1053, 1260},
      {"S03, window height + 50 lines", kS03, 0x0400, 3, 2400, 60362, 10, 1260},
      {"S03, long", kS03, 0x0400, 0, 640, 1000000, 10, 77666},
      {"S06, long", kS06, 0x0400, 0, 1000, 1000000, 10, 23660},
      {"S06, shortest", kS06, 0x0400, 0, 1000, 20, 1253, 1254},
      {"S06, fast bridge", kS06, 0x0300, 0, 2000, 1000000, 10, 24675},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, 0, t.version);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    ASSERT_EQ(LineLength(c), t.lineLength);
    // Setting a neighbouring value first makes the logged call a real change, whatever exposure
    // was in force before.
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    EXPECT_EQ(Ports(c), (Pairs{{0x020C, 1}, {0x029A, t.shutter & 0xFF}, {0x029B, (t.shutter >> 8) & 0xF}, {0x020C, 0}}));
    // The frame length is split into two words: 77666 puts 1 into 0x4000 and 12130 into 0x5000.
    EXPECT_EQ(Only(c.sensor->Writes(Kind::Bridge), {0x4000, 0x5000}),
              (Pairs{{0x4000, t.frameLength >> 16}, {0x5000, t.frameLength & 0xFFFF}}));
    Unplug(c);
  }
}

TEST_F(SonyS03S06Test, GainCodeUnderTheRegisterHold) {
  Camera& c = Run(kS06);
  ASSERT_EQ(Nembra_put_ExpoAGain(c.h, 200), S_OK);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_ExpoAGain(c.h, 1000), S_OK);
  // The codes fit tenths of a decibel above gain 100: 1000 is ten times that, 20 dB, hence 200.
  // For 5000 the result 339.79 is cut to 339.
  EXPECT_EQ(Ports(c), (Pairs{{0x020C, 1}, {0x0404, 200}, {0x0405, 0}, {0x020C, 0}}));
  ASSERT_EQ(Nembra_put_ExpoAGain(c.h, 5000), S_OK);  // code 339
  EXPECT_EQ(Only(Ports(c), {0x0404, 0x0405}), (Pairs{{0x0404, 200}, {0x0405, 0}, {0x0404, 339 & 0xFF}, {0x0405, 1}}));
}

TEST_F(SonyS03S06Test, LineLengthsByLinkAndSampleWidth) {
  const struct {
    const char* name;
    uint16_t pid, version;
    int pixelFormat;
    unsigned short level;
    int lineLength;
  } cases[] = {
      {"S03 USB 2, 8-bit, level 1", kS03Usb2, 0x0400, 0, 1, 4608},
      {"S03 USB 2, wide, level 0", kS03Usb2, 0x0400, 2, 0, 12288},
      {"S03 USB 3, wide, level 2", kS03, 0x0400, 2, 2, 640},
      {"S03 USB 3, level 3", kS03, 0x0400, 2, 3, 2400},
      {"S06 USB 3, level 1", kS06, 0x0400, 0, 1, 760},
      {"S06 USB 2, wide, level 0", kS06Usb2, 0x0400, 2, 0, 4000},
      {"S06 USB 2, 8-bit, level 2", kS06Usb2, 0x0400, 0, 2, 1240},
      {"S06 USB 3, fast bridge, level 0", kS06, 0x0200, 0, 0, 2000},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, t.pixelFormat, t.version);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(LineLength(c), t.lineLength);
    EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    Unplug(c);
  }
}

// The sensor selects rows only; columns are cut by the bridge. In these cases 100x30 grows to
// 208x64, a region at the lower right corner moves back to stay inside 1920x1200, and columns 2 to
// 402 widen to 0 to 408, in steps of 8. Row 2 stays as asked.
TEST_F(SonyS03S06Test, S03RegionsGoToTheVerticalWindowAndTheBridgeCrop) {
  Camera& c = Run(kS03);
  const struct {
    unsigned x, y, w, h;
    uint32_t x0, y0, x1, y1;
  } cases[] = {
      {8, 0, 100, 30, 8, 0, 216, 64},
      {1900, 1190, 20, 10, 1712, 1136, 1920, 1200},
      {2, 2, 400, 300, 0, 2, 408, 302},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t.x << "," << t.y << " " << t.w << "x" << t.h);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Roi(c.h, t.x, t.y, t.w, t.h), S_OK);
    const uint32_t w = t.x1 - t.x0, h = t.y1 - t.y0;
    // The sensor window is 16 rows taller than the region: 300 rows give 316, written as 0x3C and
    // 1.
    EXPECT_EQ(Only(Ports(c), {0x0300, 0x0303, 0x0304, 0x0307, 0x0308}),
              (Pairs{{0x0300, 2}, {0x0303, t.y0 & 0xFF}, {0x0304, t.y0 >> 8}, {0x0307, (h + 16) & 0xFF},
                     {0x0308, (h + 16) >> 8}}));
    EXPECT_EQ(Only(c.sensor->Writes(Kind::Bridge), {0xA200, 0xA400, 0xA600, 0xA800}),
              (Pairs{{0xA200, w}, {0xA400, h}, {0xA600, t.x0 + 8}, {0xA800, 19}}));
  }
}

TEST_F(SonyS03S06Test, S06StartsWithAHardwareResetAndRunsTheBridge) {
  Camera& c = Run(kS06);
  ExpectFramesMatch(c, 1, kW * kH);
  EXPECT_EQ(c.dev->RequestsOf(0x25).size(), 1u);
  EXPECT_EQ(c.sensor->Bridge(0x0A00), 1);
  EXPECT_EQ(c.sensor->Bridge(0x5000), 1254);
  // The version word is read afresh from the bridge.
  c.sensor->SetBridgeIdentity(0xFEFF, 0x0312);
  char text[32] = {};
  ASSERT_EQ(Nembra_get_FpgaVersion(c.h, text), S_OK);
  // Each byte of the version word is printed in decimal, so 0x0312 reads 3.18 and not 3.12.
  EXPECT_STREQ(text, "3.18");
}

}  // namespace
