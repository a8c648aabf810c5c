// Models S01 ("Model A") and S02 on the simulated USB host, through the C interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/SonyModelFixture.h"

namespace {

using Bus = sim::SimSonySensor::Bus;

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
  static uint16_t Last(const Pairs& writes, uint32_t reg) {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it)
      if (it->first == reg) return it->second;
    ADD_FAILURE() << "no write of 0x" << std::hex << reg;
    return 0;
  }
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
    Close(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
    host.Remove(c.dev);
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
