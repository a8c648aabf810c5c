// Cameras of the CMOS model family on the simulated USB host, reached only through the C
// interface: the shared simulated camera with its CMOS sensor side (sensor requests 10/11 or
// 18/19, bridge request 13) and frames on the model's own bulk pipe.
#pragma once

#include "tests/sdk/models/SonyModelFixture.h"

class CmosModelTest : public SonyModelTest {
 protected:
  using P = std::pair<uint32_t, uint16_t>;  // a logged register write: address, value
  static constexpr uint16_t kK01 = 0x110F, kK02 = 0x1106, kK03 = 0x1107, kK04 = 0x1381, kK05 = 0x1108,
                            kK06 = 0xC310, kK06Usb2 = 0xD310, kK23 = 0x3310, kK23Usb2 = 0x4310, kK17 = 0xF310,
                            kK14 = 0xF132, kK15 = 0xF130, kK16 = 0x1207;

  // The chip-identification register and id each model polls (0: none).
  static std::pair<uint16_t, uint16_t> ChipId(uint16_t pid) {
    switch (pid) {
      case kK01: return {0x3382, 0x5700};
      case kK02: return {0x301E, 0xB200};
      case kK03:
      case kK04: return {0x3016, 0x0900};
      case kK05: return {0x3011, 0x1000};
      case kK14: return {0x3000, 0x2402};
      default: return {0, 0};
    }
  }
  static bool EndpointOne(uint16_t pid) { return pid == kK06 || pid == kK06Usb2 || pid == kK23 || pid == kK23Usb2; }

  // A camera of the model on the bus, its chip answering right at once. version: the bridge
  // version word (read through the FPGA request).
  Camera& PlugCmos(uint16_t pid, uint16_t revision = 0x0100, uint16_t version = 0x0100) {
    Camera& c = Plug(pid, Bus::Cmos, version, revision);
    c.dev->SetReg(0xFEFF, version);
    if (pid == kK15) c.sensor->SetCmosCodes(18, 19);
    if (auto [reg, id] = ChipId(pid); reg) c.sensor->SetSensorIdentity(reg, id);
    Camera* self = &c;
    c.frames.reset();
    c.frames = std::make_unique<sim::SimFrameSource>(
        *c.dev, [self] { return self->rule ? self->rule() : self->geometry; }, EndpointOne(pid) ? 0x81 : 0x82);
    return c;
  }
  // Plugged and opened at the resolution, speed level and region (w x h at x, y; none when
  // all zero), then streaming raw 8-bit frames of the region's size.
  Camera& RunRegion(uint16_t pid, unsigned resolution, unsigned short level, unsigned x, unsigned y, unsigned w,
                    unsigned h) {
    Camera& c = PlugCmos(pid);
    c.geometry = Geometry{w, h, 1, 0};
    EXPECT_NE(Open(c), nullptr);
    Nembra_put_HZ(c.h, 2);
    EXPECT_EQ(Nembra_put_eSize(c.h, resolution), S_OK);
    EXPECT_GE(Nembra_put_Speed(c.h, level), S_OK);
    Nembra_put_Option(c.h, kOptUpsideDown, 0);  // rows as the sensor counts them
    EXPECT_EQ(Nembra_put_Roi(c.h, x, y, w, h), S_OK);
    EXPECT_EQ(StartRaw(c), S_OK);
    return c;
  }
  // Plugged, opened and streaming raw 8-bit frames of w x h (plus `trailer` bytes) at the
  // resolution and speed level.
  Camera& Run(uint16_t pid, unsigned resolution, uint32_t w, uint32_t h, int level = -1, uint16_t revision = 0x0100,
              uint16_t version = 0x0100, uint32_t trailer = 0) {
    Camera& c = PlugCmos(pid, revision, version);
    c.geometry = Geometry{w, h, 1, trailer};
    return OpenAndStart(c, resolution, level);
  }
  // Opened at the resolution, speed level (-1: the row's) and bin (0) or skip (1; -1: the
  // row's), then streaming raw 8-bit frames.
  Camera& OpenAndStart(Camera& c, unsigned resolution, int level = -1, int skip = -1) {
    EXPECT_NE(Open(c), nullptr);
    Nembra_put_HZ(c.h, 2);
    EXPECT_EQ(Nembra_put_eSize(c.h, resolution), S_OK);
    if (skip >= 0) Nembra_put_Mode(c.h, skip);
    if (level >= 0) {
      EXPECT_GE(Nembra_put_Speed(c.h, uint16_t(level)), S_OK);
    }
    EXPECT_EQ(StartRaw(c), S_OK);
    return c;
  }
  // A still at the resolution matches a served frame and live frames follow; the stop leaves
  // the sensor register as given, and the camera closes.
  void ExpectStillThenStop(Camera& c, unsigned resolution, uint32_t bytes, uint32_t stopReg, uint16_t stopValue,
                           bool still = true) {
    if (still) {
      ASSERT_EQ(Nembra_Snap(c.h, resolution), S_OK);
      std::vector<uint8_t> buf(bytes + 16, 0xEE);
      ASSERT_TRUE(Pull(c, buf, true));
      EXPECT_GE(c.frames->Match(buf.data(), bytes), 0);
      ExpectFramesMatch(c, 1, bytes);
    }
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Sensor(stopReg), stopValue);
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
  // The sensor writes of one exposure time, set as it stands.
  Pairs Expose(Camera& c, unsigned us) {
    c.sensor->ClearLog();
    EXPECT_EQ(Nembra_put_ExpoTime(c.h, us), S_OK);
    return SensorWrites(c);
  }
  Pairs SensorWrites(Camera& c) { return c.sensor->Writes(Kind::Sensor); }
  Pairs BridgeWrites(Camera& c) { return c.sensor->Writes(Kind::Bridge); }
  Pairs VendorRequests(Camera& c) { return c.sensor->Writes(Kind::Vendor); }
  // The writes of one exposure time, made after a different one (`before`, else one more) so
  // that none is skipped.
  Pairs ExposureWrites(Camera& c, unsigned us, unsigned before = 0) {
    EXPECT_EQ(Nembra_put_ExpoTime(c.h, before ? before : us + 1), S_OK);
    c.sensor->ClearLog();
    EXPECT_EQ(Nembra_put_ExpoTime(c.h, us), S_OK);
    return SensorWrites(c);
  }
  Pairs GainWrites(Camera& c, unsigned short gain) {
    EXPECT_EQ(Nembra_put_ExpoAGain(c.h, gain == 100 ? 110 : 100), S_OK);
    c.sensor->ClearLog();
    EXPECT_EQ(Nembra_put_ExpoAGain(c.h, gain), S_OK);
    return SensorWrites(c);
  }
};

// The model row of a product: listed with a factory, these flags and these preview sizes.
inline const DeviceModel* ExpectCmosRow(uint16_t pid, uint64_t flags,
                                        const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
  const ModelTable& table = ModelTable::Instance();
  const DeviceModel* m = table.FindByUsbId(kMakerUsbVendorId, pid);
  EXPECT_NE(m, nullptr);
  if (!m) return nullptr;
  EXPECT_EQ(m->flag, flags);
  EXPECT_EQ(m->preview, sizes.size());
  for (size_t i = 0; i < sizes.size() && i < m->preview; ++i) {
    EXPECT_EQ(m->res[i].width, sizes[i].first);
    EXPECT_EQ(m->res[i].height, sizes[i].second);
  }
  EXPECT_NE(table.SlotOf(m)->factory, nullptr);
  return m;
}
