/*
 * Checks how exposure time and gain travel through PlBase: a request is validated, a time is
 * fitted to the mains rhythm if one is selected, and the values are stored and sent to a simulated
 * camera that logs the calls. Make runs the first-open steps and, unless told otherwise,
 * InitPipeLineStep1, after which device writes go out; before that, values are kept for the start.
 * The tests compare return codes, stored values and the log, which Calls empties on each read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sdk/base/CameraConfig.h"
#include "sdk/pipeline/PlBase.h"
#include "tests/sdk/pipeline/PlBaseFixture.h"
#include "tests/sim/SimCam.h"

namespace {

DeviceModel ExposureModel() {
  DeviceModel m = PlTestModel(u"Expo Cam");
  m.defpixelformat = 0;
  // With 3 here, a new exposure target sets aeFrameCount to 3 - 1 = 2.
  m.autoexpostep = 3;
  return m;
}

class PlBaseExposureTest : public PlConfigFixture {
 protected:
  void Make(bool open = true) {
    cfg.reset(NewConfig(&model));
    pb = std::make_unique<PlBase>(&model, cfg.get());
    cam = std::make_unique<sim::SimCam>(&model);
    pb->backend = cam.get();
    // Counts change notifications, which arrive even while device writes are still held back.
    pb->expoChanged = [this] { ++changed; };
    pb->PlbFirstOpen1();
    pb->PlbFirstOpen2();
    ASSERT_TRUE(pb->HasPipeline());
    if (open) pb->InitPipeLineStep1(0);
    // Opening can log calls and notify, so both records are cleared last.
    cam->calls.clear();
    changed = 0;
  }
  std::vector<std::string> Calls() {
    auto c = cam->calls;
    cam->calls.clear();
    return c;
  }
  using V = std::vector<std::string>;

  DeviceModel model = ExposureModel();
  std::unique_ptr<CameraConfig> cfg;
  std::unique_ptr<sim::SimCam> cam;
  std::unique_ptr<PlBase> pb;
  int changed = 0;
};

}  // namespace

TEST_F(PlBaseExposureTest, MainsQuantisation) {
  Make();
  // Times go to the nearest multiple of half a mains period, but at least one: 8333 us in mode 0,
  // 10000 us in mode 1; mode 2 does not round. 12500 / 8333 is just over 1.5 and gives 2 * 8333 =
  // 16666, while 4000 would round to 0 and is raised to 8333. With a maximum of 15000 the rounded
  // 20000 does not fit, so 10000 is used.
  struct Case {
    unsigned mode;
    uint32_t hwMax;
    uint32_t t;
    uint32_t pushed;
  } cases[] = {
      {0, 2000000, 12500, 16666}, {0, 2000000, 4000, 8333},  {1, 2000000, 14999, 10000},
      {1, 2000000, 15000, 20000}, {1, 15000, 15000, 10000}, {2, 2000000, 12345, 12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    pb->SetLightFrequency(c.mode);
    pb->Core()->hwMaxTime = c.hwMax;
    ASSERT_EQ(pb->SetExpoTime(c.t), S_OK);
    uint32_t real = 0;
    ASSERT_EQ(pb->GetRealExpoTime(&real), S_OK);
    EXPECT_EQ(real, c.pushed);
    EXPECT_EQ(cam->expoTime, c.pushed);
  }
  // The backend's own answer for a quantised time is what reaches the device.
  cam->actualTime = [](unsigned t) { return t - 7; };
  pb->SetLightFrequency(1);
  Calls();
  // 31000 is rounded to 30000 first, then the backend's answer takes off 7.
  ASSERT_EQ(pb->SetExpoTime(31000), S_OK);
  EXPECT_EQ(Calls(), V{"SetExpoTime(29993)"});
}

TEST_F(PlBaseExposureTest, NothingReachesTheDeviceBeforeTheStreamStarts) {
  Make(false);
  EXPECT_EQ(pb->SetExpoGain(200), S_OK);
  EXPECT_EQ(pb->SetExpoTime(20000), S_OK);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(pb->lastGain, 200);
  EXPECT_EQ(pb->Core()->gain, 200);
  EXPECT_EQ(changed, 2);

  // The start forces both on the device.
  pb->InitPipeLineStep1(0);
  pb->InitPipeLineStep2();
  auto calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetExpoTime(20000)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetExpoGain(200)"), calls.end());
}

TEST_F(PlBaseExposureTest, ValidationAndPushRules) {
  Make();
  EXPECT_EQ(pb->SetExpoTime(99), E_INVALIDARG);
  EXPECT_EQ(pb->SetExpoTime(2000001), E_INVALIDARG);
  EXPECT_EQ(pb->SetExpoGain(99), E_INVALIDARG);
  EXPECT_EQ(pb->SetExpoGain(1001), E_INVALIDARG);
  EXPECT_TRUE(Calls().empty());

  ASSERT_EQ(pb->SetExpoTime(5000), S_OK);
  EXPECT_EQ(Calls(), V{"SetExpoTime(5000)"});
  ASSERT_EQ(pb->SetExpoTime(5000), S_OK);  // unchanged: not pushed again
  EXPECT_TRUE(Calls().empty());
  // Video and trigger operation remember separate times; the trigger mode during the call picks
  // the field.
  EXPECT_EQ(pb->videoExpoTime, 5000u);
  cam->triggerMode_ = 1;
  ASSERT_EQ(pb->SetExpoTime(6000), S_OK);
  EXPECT_EQ(pb->triggerExpoTime, 6000u);
  cam->triggerMode_ = 0;
  Calls();

  // A failing device is reported unchanged.
  cam->fail = HRESULT(0x8007001F);
  EXPECT_EQ(pb->SetExpoGain(300), HRESULT(0x8007001F));

  // The automatic exposure's report: unchanged gives 1 and nothing else.
  Calls();
  changed = 0;
  // Passing lastGain itself avoids depending on what the failed call above left stored.
  EXPECT_EQ(pb->ExpoBoth(pb->lastGain), S_FALSE);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(pb->ExpoBoth(400), S_OK);
  EXPECT_EQ(Calls(), V{"SetExpoGain(400)"});
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(pb->ExpoBoth(5000), S_OK);  // clamped to the model's maximum
  EXPECT_EQ(Calls(), V{"SetExpoGain(1000)"});
}

TEST_F(PlBaseExposureTest, CombinedAndSequencerOperations) {
  Make();
  // Bit 7 lets time and gain go out in one call; bit 28 adds the sequencer, whose position 0 gets
  // the main exposure.
  cam->features = (1ull << 7) | (1ull << 28);
  pb->Core()->expoTime = 7000;
  pb->Core()->gain = 250;  // where the automatic exposure leaves its gain
  EXPECT_EQ(pb->ExpoBoth(250), S_OK);
  EXPECT_EQ(Calls(), (V{"SetExpoBoth(7000, 250)", "SetSequencerExpoTime(0, 7000)", "SetSequencerGain(0, 250)"}));

  // Without bit 7 the time goes before the gain, each followed by its sequencer copy. The values
  // equal those just sent, so CallExpoBoth pushes without comparing.
  cam->features = 1ull << 28;
  EXPECT_EQ(pb->CallExpoBoth(), S_OK);
  EXPECT_EQ(Calls(), (V{"SetExpoTime(7000)", "SetSequencerExpoTime(0, 7000)", "SetExpoGain(250)",
                        "SetSequencerGain(0, 250)"}));
}

TEST_F(PlBaseExposureTest, PreciseFrameRateWithoutValueHoldsTheTime) {
  model.flag |= FLAG_PRECISE_FRAMERATE;
  Make();
  pb->precise = 0;
  EXPECT_EQ(pb->PlbSetExpoTime(9000), S_FALSE);
  EXPECT_TRUE(Calls().empty());
  pb->precise = 30;
  EXPECT_EQ(pb->PlbSetExpoTime(9000), S_OK);
  EXPECT_EQ(Calls(), V{"SetExpoTime(9000)"});
}

TEST_F(PlBaseExposureTest, AutoExposureSettings) {
  Make();
  EXPECT_EQ(pb->SetAutoExpoTarget(15), E_INVALIDARG);
  EXPECT_EQ(pb->SetAutoExpoTarget(221), E_INVALIDARG);
  EXPECT_EQ(pb->SetAutoExpoTarget(16), S_OK);
  EXPECT_EQ(pb->SetAutoExpoTarget(220), S_OK);
  EXPECT_EQ(pb->SetAutoExpoTarget(220), S_FALSE);
  EXPECT_EQ(pb->Core()->aeFrameCount, 2u);  // the model's settling count - 1

  // Zeros select the default limits.
  EXPECT_EQ(pb->SetAutoExpoRange(0, 0, 0, 0), S_OK);
  EXPECT_EQ(pb->aeMaxTime, 350000u);
  EXPECT_EQ(pb->aeMinTime, 0u);
  EXPECT_EQ(pb->aeMaxGain, 500);
  EXPECT_EQ(pb->aeMinGain, 100);
  EXPECT_EQ(pb->SetAutoExpoRange(5000001, 0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(pb->SetAutoExpoRange(1000, 2000, 0, 0), E_INVALIDARG);
  EXPECT_EQ(pb->SetAutoExpoRange(1000, 0, 99, 0), E_INVALIDARG);

  EXPECT_EQ(pb->SetMaxAutoExpoTimeGain(200000, 800), S_OK);
  EXPECT_EQ(cfg->ReadUInt("AeMaxTime", 0), 200000u);
  EXPECT_EQ(cfg->ReadUInt("AeMaxGain", 0), 800u);
  EXPECT_EQ(pb->Core()->aeMaxGain, 800);
  // 300000 is above the maximum of 200000 set just before. It would fit under the earlier 350000,
  // so the order of these calls matters.
  EXPECT_EQ(pb->SetMinAutoExpoTimeGain(300000, 0), E_INVALIDARG);
  EXPECT_EQ(pb->SetMinAutoExpoTimeGain(1000, 150), S_OK);
  EXPECT_EQ(pb->Core()->aeMinTime, 1000u);
  EXPECT_EQ(pb->Core()->aeMinGain, 150);
  EXPECT_EQ(pb->SetLightFrequency(3), E_INVALIDARG);
}

TEST(PlBaseNoPipeline, ExposureNeedsAPipeline) {
  DeviceModel m = ExposureModel();
  // No first-open step runs here. The times and gains below are in range, so E_UNEXPECTED comes
  // from the absent pipeline and not from validation.
  PlBase pb(&m, nullptr);
  EXPECT_EQ(pb.SetExpoTime(1000), E_UNEXPECTED);
  EXPECT_EQ(pb.SetExpoGain(200), E_UNEXPECTED);
  EXPECT_EQ(pb.ExpoBoth(200), E_UNEXPECTED);
  EXPECT_EQ(pb.SetAutoExpoEnable(1), E_UNEXPECTED);
  uint32_t t;
  EXPECT_EQ(pb.GetRealExpoTime(&t), E_UNEXPECTED);
  EXPECT_EQ(pb.LoadPreset(-1), -1);
}
