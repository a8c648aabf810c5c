// The colour sections: SDK and second-library cameras, UVC devices through the numbered
// video-amplifier interface, and fbs devices.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/ColourSections.h"
#include "tests/app/camera/ExposureFakes.h"
#include "tests/app/camera/ResolutionCam.h"

#include <gtest/gtest.h>

using namespace panetest;
using expotest::Harvex;

namespace {

const std::vector<std::string> kRealHsb = {"CCameraHSBDlg", "CCameraHSBUvcDlg", "CCameraHSBFbsDlg"};
// The order matters. The mono case expects the first three to be disabled, and the last one is the
// gamma slider, which stays usable there.
constexpr int kHsbSliders[5] = {1388, 1227, 1389, 1223, 1217};

struct HsbFixture {
  explicit HsbFixture(std::shared_ptr<trelvo::FakeFamilyDevice> device = std::make_shared<trelvo::FakeFamilyDevice>())
      : f(false, ClassesOtherThan(kRealHsb)), dev(std::move(device)) {
    // Harvex keeps its parameters and its write log in statics, so each fixture clears what an
    // earlier one left. Tests must therefore call Harvex::Param after building the fixture, and
    // the entries have to be in place before the pane is made.
    Harvex::Reset();
    f.env.harvex = Harvex::Entries();
    f.Make();
  }
  CCameraBaseDlg* Get(const char* cls, int templateId) { return RefreshedSection(*f.pane, cls, templateId); }
  PaneFixture f;
  EngineDevice dev;
  ResolutionCam cam;
  std::array<uint8_t, 176> model{};
};

TEST(ColourSections, SdkCameras) {
  {
    HsbFixture x;
    x.model = ModelOf(0x10);  // mono
    x.f.pane->OnCameraChanged(x.dev.source, &x.cam, kBackendSdk, 0, x.model.data());
    CCameraBaseDlg* s = x.Get("CCameraHSBDlg", 441);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(s->Control(kHsbSliders[i])->isEnabled()) << i;
    EXPECT_TRUE(s->Control(1217)->isEnabled());
    Press(s, 1024);
    // On a mono camera the defaults button writes contrast and gamma and leaves the disabled
    // colour settings alone. Gamma is shown in hundredths, so 100 reads 1.00 and 150 reads 1.50.
    EXPECT_EQ(x.cam.colourPuts, (std::vector<std::pair<char, int>>{{'c', 0}, {'g', 100}}));
    EXPECT_EQ(Text(s, 1203), "1.00");
  }
  HsbFixture x;
  x.model = ModelOf(0);
  x.cam.colour['h'] = -20;
  x.cam.colour['g'] = 150;
  x.f.pane->OnCameraChanged(x.dev.source, &x.cam, kBackendSdk, 0, x.model.data());
  CCameraBaseDlg* s = x.Get("CCameraHSBDlg", 441);
  EXPECT_EQ(Text(s, 1391), "-20");
  EXPECT_EQ(Text(s, 1203), "1.50");
  EXPECT_EQ(Slider(s, 1388)->minimum(), -180);
  Slider(s, 1227)->setValue(200);
  EXPECT_EQ(x.cam.colourPuts.back(), (std::pair<char, int>{'s', 200}));
}

TEST(ColourSections, SecondLibraryCameras) {
  static int handle;
  {
    // Every descriptor fixed: nothing to adjust.
    HsbFixture x;
    // The arguments are minimum, maximum, default and, last, the flag that marks the parameter as
    // fixed.
    for (int p : {6, 7, 8, 9, 10}) Harvex::Param(p, 0, 100, 50, 1);
    x.f.pane->OnCameraChanged(FakeHandle(), &handle, kBackendHarvex, 0, nullptr);
    CCameraBaseDlg* s = x.Get("CCameraHSBDlg", 441);
    for (int id : kHsbSliders) EXPECT_FALSE(s->Control(id)->isEnabled()) << id;
    EXPECT_FALSE(s->Control(1024)->isEnabled());
  }
  HsbFixture x;
  for (int p : {6, 7, 8, 9, 10}) Harvex::Param(p, 0, 200, 64);
  // The current value 70 differs from the default 64, so the slider check shows which of the two
  // was read.
  Harvex::params[8] = 70;
  x.f.pane->OnCameraChanged(FakeHandle(), &handle, kBackendHarvex, 0, nullptr);
  auto* s = dynamic_cast<CCameraHsbBaseDlg*>(x.Get("CCameraHSBDlg", 441));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Slider(s, 1227)->value(), 70);
  EXPECT_EQ(Slider(s, 1227)->maximum(), 200);
  // A report while the user holds the slider does not move it; release reads the camera back.
  QSlider* sat = Slider(s, 1227);
  sat->setSliderDown(true);
  sat->setValue(90);
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{8, 90}));
  s->OnParameter(8, 10);
  EXPECT_EQ(sat->value(), 90);
  Harvex::params[8] = 88;
  // The result 88 can come from nowhere but the camera: the user had set 90 and the ignored report
  // said 10.
  sat->setSliderDown(false);
  EXPECT_EQ(sat->value(), 88);
  s->OnParameter(8, 12);
  EXPECT_EQ(sat->value(), 12);
  Press(s, 1024);
  // A total of 6 also shows that neither the slider's release nor the two reports wrote anything
  // back.
  EXPECT_EQ(Harvex::puts.size(), 6u);  // one setting, then the five defaults
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{10, 64}));
}

// A gamma with an automatic switch exists only on the fake amplifier (V4L2 has no such switch);
// the simulated device's rows are in UvcDeviceSectionsTest.
TEST(ColourSections, UvcDeviceTakesOnlyManualControls) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  expotest::FakeAmp amp;
  expotest::Offer(*device, &amp, false, true);
  // A row holds minimum, maximum, step, default, the supported modes, the current value and the
  // current mode. This gamma supports an automatic mode, so its slider stays disabled and shows 20
  // to 180 at 100 instead of the device's 1 to 500 at 120.
  amp.controls[5] = {1, 500, 1, 100, kUvcAuto | kUvcManual, 120, kUvcManual};  // gamma with an automatic switch
  amp.controls[1] = {0, 64, 1, 32, kUvcManual, 40, kUvcManual};               // contrast
  HsbFixture x(device);
  x.f.pane->OnCameraChanged(x.dev.source, nullptr, kBackendEngine, 0, nullptr);
  CCameraBaseDlg* s = x.Get("CCameraHSBUvcDlg", 1286);
  EXPECT_FALSE(s->Control(1217)->isEnabled());
  EXPECT_EQ(Slider(s, 1217)->minimum(), 20);
  EXPECT_EQ(Slider(s, 1217)->maximum(), 180);
  EXPECT_EQ(Slider(s, 1217)->value(), 100);
  EXPECT_TRUE(s->Control(1223)->isEnabled());
  EXPECT_EQ(Slider(s, 1223)->maximum(), 64);
  EXPECT_EQ(Text(s, 1208), "40");
  Slider(s, 1223)->setValue(50);
  EXPECT_EQ(amp.sets.back(), (std::tuple<long, long, long>{1, 50, kUvcManual}));
  Press(s, 1024);
  // The defaults button writes the contrast's own default, 32, from the row above.
  EXPECT_EQ(amp.sets.back(), (std::tuple<long, long, long>{1, 32, kUvcManual}));
  EXPECT_EQ(amp.sets.size(), 2u);  // the gamma is never set
}

TEST(ColourSections, FbsDevices) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  device->values[{'f', 66}] = 3;
  device->values[{'f', 67}] = 9;
  device->values[{'f', 72}] = 40;
  HsbFixture x(device);
  x.f.pane->OnCameraChanged(x.dev.source, nullptr, kBackendEngine, kFamilyFbs, nullptr);
  CCameraBaseDlg* s = x.Get("CCameraHSBFbsDlg", 502);
  EXPECT_EQ(s->Control(1388), nullptr);
  EXPECT_EQ(Slider(s, 1217)->maximum(), 63);
  // The fbs gamma is shown as the raw device value, so 40 reads 40 and not 0.40. Its range ends at
  // 63.
  EXPECT_EQ(Text(s, 1203), "40");
  Press(s, 1024);
  // The defaults are 8, 8 and 32, written in property order. None equals the value stored at the
  // start, so each write is a real change.
  EXPECT_EQ(device->puts, (std::vector<std::tuple<char, int, int32_t>>{{'f', 66, 8}, {'f', 67, 8}, {'f', 72, 32}}));
}

}  // namespace
