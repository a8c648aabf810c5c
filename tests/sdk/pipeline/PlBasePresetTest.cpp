/*
 * Runs preset records through a PlBase attached to a simulated camera and checks what gets
 * corrected, restored and reported. A test calls Open, then hands an edited record to ApplyPreset
 * or stores one in Records() and calls LoadPreset. Results are read from the record, which
 * ApplyPreset corrects in place, from the members of pb, and from cam->calls, the log of device
 * calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/base/CameraConfig.h"
#include "sdk/pipeline/PlBase.h"
#include "tests/sdk/pipeline/PlBaseFixture.h"
#include "tests/sim/SimCam.h"

namespace {

DeviceModel PresetModel() {
  DeviceModel m = PlTestModel(u"Preset Cam");
  m.flag = FLAG_CMOS | FLAG_RAW8 | FLAG_RAW12 | FLAG_FAN | FLAG_TEC | FLAG_TEC_ONOFF | FLAG_BLACKLEVEL;
  m.maxspeed = 3;
  m.maxfanspeed = 3;
  m.mintectarget = -500;
  m.maxtectarget = 300;
  return m;
}

class PlBasePresetTest : public PlConfigFixture {
 protected:
  // Uses the folder made by SetUp. The log is cleared last, so it starts without calls made while
  // opening.
  void Open() {
    cfg.reset(NewConfig(&model));
    pb = std::make_unique<PlBase>(&model, cfg.get());
    cam = std::make_unique<sim::SimCam>(&model);
    pb->backend = cam.get();
    pb->PlbFirstOpen1();
    pb->PlbFirstOpen2();
    pb->InitPipeLineStep1(0);
    cam->calls.clear();
  }
  // Members are destroyed in reverse order, so pb goes first, while the raw pointers it was given
  // to cam, cfg and model are still valid.
  DeviceModel model = PresetModel();
  std::unique_ptr<CameraConfig> cfg;
  std::unique_ptr<sim::SimCam> cam;
  std::unique_ptr<PlBase> pb;
};

}  // namespace

TEST_F(PlBasePresetTest, RecordChecks) {
  Open();
  // The expected values fit a clamp of the low seven bits to 1..8 with bit 7 kept: 0x8C holds 12
  // and becomes 0x88, 0x42 holds 66 and becomes 8.
  struct Case {
    uint8_t in, out;
  } binning[] = {{0x8C, 0x88}, {0x80, 0x81}, {0x42, 8}, {0, 1}, {0x83, 0x83}};
  for (const auto& c : binning) {
    PresetRecord r = pb->MakePreset();
    r.binning = c.in;
    pb->ApplyPreset(r, 0);
    EXPECT_EQ(r.binning, c.out) << int(c.in);
  }
  PresetRecord r = pb->MakePreset();
  r.tecOn = 1;
  r.fanSpeed = 0;
  r.PixelFormat() = 4;  // not supported: the model's default
  r.settings.abbRect[2] = 0;  // empty: the default rectangle
  r.blackLevel = 9999;
  r.usmRadius = 0;
  pb->ApplyPreset(r, 0);
  EXPECT_EQ(r.fanSpeed, 3);
  EXPECT_EQ(r.PixelFormat(), 0);
  EXPECT_EQ(r.settings.abbRect[2], 6000000u);
  EXPECT_EQ(r.blackLevel, 496);
  EXPECT_EQ(r.usmRadius, 1);
}

TEST_F(PlBasePresetTest, CurrentStateRoundTripsThroughATableRecord) {
  Open();
  ASSERT_EQ(pb->SetExpoTime(20000), S_OK);
  pb->fanSpeed = 2;
  pb->tecTarget = -150;
  PresetRecord r = pb->GetPreset();
  EXPECT_EQ(r.settings.expoTime, 20000u);
  EXPECT_EQ(r.fanSpeed, 2);
  EXPECT_EQ(r.tecTarget, -150);
  EXPECT_EQ(r.FormatMarker(), kPresetFormatMarker);
  std::memcpy(r.name, u"mine", sizeof(u"mine"));
  pb->Records().push_back(r);

  ASSERT_EQ(pb->SetExpoTime(30000), S_OK);
  pb->fanSpeed = 1;
  // Without this, a call logged by the setters above could satisfy the searches below in place of
  // one made by LoadPreset.
  cam->calls.clear();
  ASSERT_EQ(pb->LoadPreset(0), 0);
  EXPECT_EQ(pb->Core()->expoTime, 20000u);
  EXPECT_EQ(pb->fanSpeed, 2);
  EXPECT_EQ(pb->tecTarget, -150);
  EXPECT_NE(std::find(cam->calls.begin(), cam->calls.end(), "SetExpoTime(20000)"), cam->calls.end());
  EXPECT_NE(std::find(cam->calls.begin(), cam->calls.end(), "SetFan(2)"), cam->calls.end());

  EXPECT_EQ(pb->LoadPreset(1), -1);  // past the end: an unnamed record
  EXPECT_EQ(pb->LoadPreset(-1), 0);  // the model's defaults
}

TEST_F(PlBasePresetTest, RecordWithoutMarkerTakesTheFormatFromFlags) {
  Open();
  PresetRecord r = pb->MakePreset();
  r.FormatMarker() = 0;
  r.PixelFormat() = 0;
  // With the marker cleared, bits 16 to 19 of the flags decide, so the 0 in PixelFormat() must
  // lose to 2.
  r.settings.flags = (r.settings.flags & ~0xF0000u) | (2u << 16);  // RAW12
  pb->Records() = {r};
  ASSERT_EQ(pb->LoadPreset(0), 0);
  EXPECT_EQ(pb->pixelFormat, 2);
  EXPECT_EQ(cfg->ReadUInt("PixelFormat", 99), 2u);
}

TEST_F(PlBasePresetTest, ASetterFailureIsReported) {
  Open();
  PresetRecord r = pb->MakePreset();
  r.fanSpeed = 2;
  pb->Records() = {r};
  // The device refuses the first push of the preset; the rest still runs.
  cam->fail = HRESULT(0x8007001F);
  EXPECT_EQ(pb->LoadPreset(0), int(HRESULT(0x8007001F)));
  EXPECT_NE(std::find(cam->calls.begin(), cam->calls.end(), "SetFan(2)"), cam->calls.end());
  EXPECT_EQ(pb->fanSpeed, 2);
  // The simulated failure is used up by one call, so the same record now loads cleanly.
  cam->calls.clear();
  EXPECT_EQ(pb->LoadPreset(0), 0);
}
