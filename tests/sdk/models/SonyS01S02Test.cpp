// Models S01 ("Model A") and S02 on the simulated USB host, through the C interface only.
#include <gtest/gtest.h>

#include "sdk/base/CameraConfig.h"
#include "tests/sdk/models/SonyModelFixture.h"

namespace {

class SonyS01S02Test : public SonyModelTest {
 protected:
  static constexpr uint16_t kS01 = 0x110D, kS01Usb2 = 0x110E, kS02 = 0x11F8, kS02Usb2 = 0x11F9;

  // A camera whose sensor identifies itself; the frame source serves 1280 x 960 frames with
  // the trailer the bridge version asks for.
  Camera& PlugS01(uint16_t pid, uint16_t version = 0x0400, uint32_t bytesPerSample = 1) {
    Camera& c = Plug(pid, Bus::Direct, version);
    c.sensor->SetSensorIdentity(0x3054, 0x67);
    c.geometry = {1280, 960, bytesPerSample, version >= 0x0500 && version <= 0x0FFF ? 12u : 4u, false};
    return c;
  }
  // The sensor writes since the last clear, without the hold brackets' neighbours.
  Pairs SensorWrites(Camera& c) { return c.sensor->Writes(Kind::Sensor); }
  Pairs BridgeWrites(Camera& c) { return c.sensor->Writes(Kind::Bridge); }
};

TEST_F(SonyS01S02Test, EachRowStreamsRawFramesAndClosesThroughTheCInterface) {
  const struct {
    uint16_t pid;
    int pixelFormat;  // 0 RAW8, 1 RAW10, 2 RAW12
    uint32_t bytes;
    uint16_t version;
  } cases[] = {
      {kS01, 0, 1, 0x0400},     {kS01, 2, 2, 0x0500},     {kS01Usb2, 0, 1, 0x0FFF}, {kS01Usb2, 2, 2, 0x1000},
      {kS02, 0, 1, 0x04FF},     {kS02, 1, 2, 0x0600},     {kS02Usb2, 0, 1, 0x0400}, {kS02Usb2, 1, 2, 0x0400},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " format " << t.pixelFormat << " version " << t.version);
    Camera& c = PlugS01(t.pid, t.version, t.bytes);
    ASSERT_NE(Open(c), nullptr);
    ASSERT_EQ(StartRaw(c, t.pixelFormat), S_OK);
    ExpectFramesMatch(c, 3, 1280 * 960 * t.bytes);
    // The bridge learnt the sample width before the sensor started.
    EXPECT_EQ(c.sensor->Bridge(0x0200), t.bytes > 1 ? 1 : 0);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 0);  // sensor timing stopped
    EXPECT_EQ(c.sensor->Sensor(0x3003), 1);
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

// List B of each model's start, as printed, in order.
TEST_F(SonyS01S02Test, ListBAsPrinted) {
  const struct {
    uint16_t pid;
    Pairs listB;
  } cases[] = {
      {kS01, {{0x3044, 0xE1}, {0x3054, 0x67}, {0x300A, 0x10}, {0x300B, 0x00}}},
      {kS02, {{0x3044, 0xE0}, {0x3054, 0x67}, {0x300A, 0x10}, {0x300B, 0x00}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.pid);
    Camera& c = PlugS01(t.pid);
    ASSERT_NE(Open(c), nullptr);
    ASSERT_EQ(StartRaw(c), S_OK);
    const Pairs w = SensorWrites(c);
    EXPECT_NE(std::search(w.begin(), w.end(), t.listB.begin(), t.listB.end()), w.end());
    Unplug(c);
  }
}

TEST_F(SonyS01S02Test, ASensorThatNeverIdentifiesItselfFailsTheStartAfterTwoSeconds) {
  CaptureLog();
  Camera& c = PlugS01(kS01);
  c.sensor->SetSensorIdentity(0x3054, 0x67, -1, 0x5A);
  ASSERT_NE(Open(c), nullptr);
  const uint64_t t0 = clock.NowMs();
  EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
  EXPECT_GT(clock.NowMs() - t0, 2000u);
  EXPECT_LT(clock.NowMs() - t0, 2100u);
  EXPECT_EQ(LogLines("InitSensor"), std::vector<std::string>{"InitSensor: chipid timeout, chipid = 0x005a"});
  // Nothing of the sensor start went out; the stop that follows a failed start halts it.
  EXPECT_EQ(c.sensor->Writes(Kind::Sensor), (Pairs{{0x3003, 1}}));

  // Bit 0x80000 of the private option word takes any answer.
  DllputPrivateFlag(0x80000, 0x80000);
  EXPECT_EQ(StartRaw(c), S_OK);
  ExpectFramesMatch(c, 1, 1280 * 960);
  DllputPrivateFlag(0, 0x80000);
}

TEST_F(SonyS01S02Test, ASlowSensorIsWaitedFor) {
  Camera& c = PlugS01(kS01);
  c.sensor->SetSensorIdentity(0x3054, 0x67, 5);
  ASSERT_NE(Open(c), nullptr);
  const uint64_t t0 = clock.NowMs();
  ASSERT_EQ(StartRaw(c), S_OK);
  EXPECT_EQ(c.sensor->IdentityReads(0x3054), 6);
  EXPECT_GE(clock.NowMs() - t0, 150u);
  ExpectFramesMatch(c, 1, 1280 * 960);
}

}  // namespace

namespace {

// A running S01 or S02 at full resolution, raw 8-bit, mains quantisation off.
class SonyS01S02Running : public SonyS01S02Test {
 protected:
  Camera& Run(uint16_t pid, int pixelFormat = 0, uint16_t version = 0x0400) {
    return Start(PlugS01(pid, version, pixelFormat ? 2 : 1), pixelFormat);
  }
};

TEST_F(SonyS01S02Running, ExposureProgramsShutterAndStretchesTheFrameAtTheBoundary) {
  Camera& c = Run(kS01);
  ASSERT_EQ(Nembra_put_Speed(c.h, 2), S_OK);
  ASSERT_EQ(LineLength(c), 408);  // 1280 / 4 + 88
  const struct {
    unsigned us;
    uint32_t shutter, frameLength;
  } cases[] = {
      {10000, 396, 1000},      // 603 lines
      {1000000, 8, 60327},     // 60319 lines
      {14, 998, 1000},         // 1 line
      {16462, 6, 1000},        // frame length - 7 lines
      {16480, 8, 1002},        // frame length - 6 lines stretch the frame
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.us);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1), S_OK);  // a change, so the next is written
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    EXPECT_EQ(SensorWrites(c), (Pairs{{0x3001, 1},
                                      {0x3020, t.shutter & 0xFF},
                                      {0x3021, (t.shutter >> 8) & 0xFF},
                                      {0x3022, (t.shutter >> 16) & 1},
                                      {0x3001, 0}}));
    EXPECT_EQ(BridgeWrites(c), (Pairs{{0x4000, t.frameLength >> 16}, {0x5000, t.frameLength & 0xFFFF}}));
  }
}

TEST_F(SonyS01S02Running, GainCodesInTenthsOfADecibel) {
  Camera& c = Run(kS01);
  const struct {
    unsigned short gain;
    uint16_t low, high;
  } cases[] = {{100, 0, 0}, {1000, 200, 0}, {30000, 0xEF, 1}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.gain);
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, t.gain == 100 ? 200 : t.gain - 1), S_OK);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, t.gain), S_OK);
    EXPECT_EQ(SensorWrites(c), (Pairs{{0x3001, 1}, {0x3014, t.low}, {0x3015, t.high}, {0x3001, 0}}));
  }
}

TEST_F(SonyS01S02Running, LineLengthsByLinkWidthAndSampleWidth) {
  const struct {
    const char* name;
    uint16_t pid;
    int pixelFormat;
    unsigned roiWidth;  // 0: the whole frame
    unsigned short level;
    int lineLength;
  } cases[] = {
      {"S01 USB 3, level 0", kS01, 0, 0, 0, 816},
      {"S01 USB 3, level 1", kS01, 0, 0, 1, 540},
      {"S01 USB 3, 320 wide, raised to 360", kS01, 0, 320, 2, 360},
      {"S01 USB 2, 16-bit, level 0", kS01Usb2, 2, 0, 0, 3840},
      {"S01 USB 2, 16-bit, level 1, rounded to 4", kS01Usb2, 2, 0, 1, 2508},
      {"S01 USB 2, 8-bit, level 0", kS01Usb2, 0, 0, 0, 1920},
      {"S02 USB 3, level 0", kS02, 0, 0, 0, 976},
      {"S02 USB 3, 640 wide, level 0", kS02, 0, 640, 0, 816},
      {"S02 USB 2, wide samples, level 3", kS02Usb2, 1, 0, 3, 816},
      {"S02 USB 2, 8-bit, level 3", kS02Usb2, 0, 0, 3, 408},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, t.pixelFormat);
    if (t.roiWidth) ASSERT_EQ(Nembra_put_Roi(c.h, 0, 0, t.roiWidth, 960), S_OK);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(LineLength(c), t.lineLength);
    EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    Unplug(c);
  }
}

TEST_F(SonyS01S02Running, S02ExposureFollowsItsOwnClock) {
  Camera& c = Run(kS02);
  ASSERT_EQ(Nembra_put_Roi(c.h, 0, 0, 640, 960), S_OK);
  ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
  ASSERT_EQ(LineLength(c), 816);
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 20000), S_OK);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 10000), S_OK);  // 724 lines
  EXPECT_EQ(SensorWrites(c), (Pairs{{0x3001, 1}, {0x3020, 275 & 0xFF}, {0x3021, 275 >> 8}, {0x3022, 0}, {0x3001, 0}}));
  EXPECT_EQ(Last(BridgeWrites(c), 0x5000), 1000);
}

TEST_F(SonyS01S02Running, RegionsAreAlignedAndWidenedBeforeTheWindowIsWritten) {
  Camera& c = Run(kS01);
  const struct {
    unsigned x, y, w, h;
    uint32_t x0, y0, x1, y1;
  } cases[] = {
      {0, 0, 100, 50, 0, 0, 320, 120},
      {1200, 900, 80, 60, 960, 840, 1280, 960},
      {4, 2, 500, 200, 4, 2, 504, 202},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t.x << "," << t.y << " " << t.w << "x" << t.h);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Roi(c.h, t.x, t.y, t.w, t.h), S_OK);
    const Pairs s = SensorWrites(c), b = BridgeWrites(c);
    const uint32_t w = t.x1 - t.x0, h = t.y1 - t.y0;
    EXPECT_EQ(Value(s, 0x3038, 2), t.y0);
    EXPECT_EQ(Value(s, 0x303A, 2), h + 16);
    EXPECT_EQ(Value(s, 0x303C, 2), t.x0);
    EXPECT_EQ(Value(s, 0x303E, 2), w + 16);
    EXPECT_EQ(Last(b, 0xA200), w / 4);
    EXPECT_EQ(Last(b, 0xA400), h);
    EXPECT_EQ(Last(b, 0xA600), 2);
    EXPECT_EQ(Last(b, 0xA800), 22);
  }
}

TEST_F(SonyS01S02Running, HalfSizeCropsInTheBridgeAndSwitchesBinAndSkip) {
  Camera& c = Run(kS01, 0, 0x0500);
  c.geometry = {640, 480, 1, 12, false};
  ASSERT_EQ(Nembra_Stop(c.h), S_OK);
  ASSERT_EQ(Nembra_put_eSize(c.h, 1), S_OK);
  c.sensor->ClearLog();
  ASSERT_EQ(StartRaw(c), S_OK);
  ExpectFramesMatch(c, 2, 640 * 480);
  // The window at half size is the bridge crop only.
  const Pairs s = SensorWrites(c), b = BridgeWrites(c);
  EXPECT_EQ(std::count_if(s.begin(), s.end(), [](auto& p) { return p.first >= 0x3038 && p.first <= 0x303F; }), 0);
  EXPECT_EQ(Last(b, 0xA200), 160);
  EXPECT_EQ(Last(b, 0xA400), 480);
  EXPECT_EQ(Last(b, 0xA600), 2);
  EXPECT_EQ(Last(b, 0xA800), 12);
  EXPECT_EQ(Last(b, 0x2000), 1);  // newer bridge
  EXPECT_EQ(Last(b, 0x5200), 0);  // bin
  EXPECT_EQ(Last(s, 0x3006), 0x22);

  // Skip while streaming: the readout words, the speed of skip mode and the bridge flag.
  ASSERT_EQ(Nembra_put_Speed(c.h, 0), S_OK);
  EXPECT_EQ(LineLength(c), 360);
  c.sensor->ClearLog();
  c.dev->ClearRequests();
  ASSERT_EQ(Nembra_put_Mode(c.h, 1), S_OK);
  const Pairs s2 = SensorWrites(c), b2 = BridgeWrites(c);
  EXPECT_EQ(Last(s2, 0x3005), 1);
  EXPECT_EQ(Last(s2, 0x3006), 0x33);
  EXPECT_EQ(Last(s2, 0x3009), 0x10);
  EXPECT_EQ(Last(b2, 0x5200), 1);
  EXPECT_EQ(LineLength(c), 720);
  EXPECT_EQ(Last(b2, 0x0A00), 0xFFFF);
  std::vector<uint16_t> legacy;
  for (const auto& r : c.dev->RequestsOf(0x01)) legacy.push_back(r.setup.value);
  EXPECT_EQ(legacy, (std::vector<uint16_t>{0, 3}));
  ExpectFramesMatch(c, 1, 640 * 480);

  // Exposure at half size in bin mode runs on the slower clock with a 550-line frame.
  ASSERT_EQ(Nembra_put_Mode(c.h, 0), S_OK);
  ASSERT_EQ(LineLength(c), 360);
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 20000), S_OK);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_ExpoTime(c.h, 10000), S_OK);  // 171 lines
  EXPECT_EQ(Value(SensorWrites(c), 0x3020, 2), 378u);
  EXPECT_EQ(Last(BridgeWrites(c), 0x5000), 550);
}

TEST_F(SonyS01S02Running, S02HasNoBinOrSkipChoice) {
  Camera& c = Run(kS02);
  c.sensor->ClearLog();
  EXPECT_EQ(Nembra_put_Mode(c.h, 1), E_NOTIMPL);
  EXPECT_EQ(c.sensor->Log().size(), 0u);
}

TEST_F(SonyS01S02Running, AStillIsTheNextRawFrame) {
  Camera& c = Run(kS01, 2, 0x0500);
  ExpectFramesMatch(c, 1, 1280 * 960 * 2);
  ASSERT_EQ(Nembra_Snap(c.h, 0xFFFFFFFFu), S_OK);
  std::vector<uint8_t> still(1280 * 960 * 2 + 16, 0xEE);
  ASSERT_TRUE(Pull(c, still, true));
  EXPECT_GE(c.frames->Match(still.data(), 1280 * 960 * 2), 0);
  ExpectFramesMatch(c, 1, 1280 * 960 * 2);
}

// The cooler's voltage: the register of the link generation is cleared twice, 1 ms apart, then
// read back; a failed request answers E_FAIL. No row of the family has a cooler, so the camera
// is built from S01's row with the cooler bit set.
TEST_F(SonyS01S02Test, TecVoltageIsReadFromTheRegisterOfTheLink) {
  const struct {
    uint16_t revision, reg;
    uint8_t failing;  // the request that fails at the end: the write (0x0B) or the read (0x0A)
  } cases[] = {{0x0100, 0x4600, 0x0A}, {0x0200, 0x4600, 0x0B}, {0x00FF, 0x7200, 0x0A}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "revision " << t.revision);
    Camera& c = Plug(kS01, Bus::Direct, 0x0400, t.revision);
    c.sensor->SetSensorIdentity(0x3054, 0x67);
    c.sensor->SetBridgeIdentity(t.reg, 0x0BC7);  // a measured value: writes do not change it
    const ModelTable& table = ModelTable::Instance();
    const DeviceModel* row = table.FindByUsbId(kMakerUsbVendorId, kS01);
    ASSERT_NE(row, nullptr);
    DeviceModel cooled = *row;
    cooled.flag |= FLAG_TEC;
    const std::string id = host.IdOf(*c.dev);
    const std::u16string wide(id.begin(), id.end());
    c.h = table.SlotOf(row)->factory(wide.c_str(), Implcfg(&cooled, u""), &cooled);
    ASSERT_NE(c.h, nullptr);
    int v = 0;
    ASSERT_EQ(Nembra_get_Option(c.h, 0x20, &v), S_OK);  // opens the device first
    c.sensor->ClearLog();
    const uint64_t t0 = clock.NowMs();
    ASSERT_EQ(Nembra_get_Option(c.h, 0x20, &v), S_OK);
    EXPECT_EQ(v, 0x0BC7);
    EXPECT_EQ(Only(BridgeWrites(c), {t.reg}), (Pairs{{t.reg, 0}, {t.reg, 0}}));
    const auto log = c.sensor->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].atMs - log[0].atMs, 1u);
    EXPECT_GE(clock.NowMs() - t0, 2u);
    c.dev->FailRequest(t.failing, usb::UsbStatus::Timeout, 4);
    EXPECT_EQ(Nembra_get_Option(c.h, 0x20, &v), E_FAIL);
    Unplug(c);
  }
}

// The host pulls nothing until the library has every back buffer full and waits for one; a
// still asked for then is still taken (it needs no back buffer) and the stream goes on.
TEST_F(SonyS01S02Running, AStillIsTakenWhileEveryPulledFrameWaitsForTheHost) {
  Camera& c = Run(kS01, 2, 0x0500);
  ASSERT_TRUE(WaitForOption(c, 0x85, [](int overflows) { return overflows >= 1; }));
  ASSERT_EQ(Nembra_Snap(c.h, 0xFFFFFFFFu), S_OK);
  std::vector<uint8_t> still(1280 * 960 * 2 + 16, 0xEE);
  ASSERT_TRUE(Pull(c, still, true));
  EXPECT_GE(c.frames->Match(still.data(), 1280 * 960 * 2), 0);
  ExpectFramesMatch(c, 2, 1280 * 960 * 2);
}

}  // namespace
