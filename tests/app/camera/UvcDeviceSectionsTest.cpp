// The colour and white balance sections of a USB video camera, through the real capture engine
// and its V4L2 controls on the simulated device.
#include "tests/app/camera/PaneHarness.h"
#include "tests/app/camera/SimUvcDevice.h"

#include "app/camera/ColourSections.h"
#include "app/camera/WhiteBalanceDeviceSections.h"
#include "app/engine/UvcControls.h"

#include <gtest/gtest.h>

using namespace panetest;

namespace {

const std::vector<std::string> kRealUvc = {"CCameraHSBUvcDlg", "CCameraWBUvcDlg"};
constexpr int kHue = 1388, kSaturation = 1227, kBrightness = 1389, kContrast = 1223, kGamma = 1217;
constexpr int kGammaText = 1203, kContrastText = 1208, kHsbDefaults = 1024;

// A pane with the two real sections, showing the simulated camera.
struct UvcFixture {
  explicit UvcFixture(SimV4l2Camera::Config config = SimV4l2Camera::DefaultConfig())
      : dev(std::move(config)), f(false, ClassesOtherThan(kRealUvc)) {
    f.Make();
    if (dev.source) f.pane->OnCameraChanged(dev.source, nullptr, kBackendEngine, 0, nullptr);
  }
  CCameraBaseDlg* Get(const char* cls, int templateId) { return RefreshedSection(*f.pane, cls, templateId); }
  int32_t Device(uint32_t id) const { return dev.cam->Control(id); }
  SimUvcDevice dev;  // outlives the pane
  PaneFixture f;
};

// Only a manual control without an automatic switch is adjustable. Of the colour controls,
// only the hue has a switch in V4L2; any row that is not adjustable rests at its own range
// and position (the gamma's 20..180 at 100).
TEST(UvcDeviceColour, AdjustableOnlyWithoutAnAutomaticSwitch) {
  const auto base = SimV4l2Camera::DefaultConfig();
  struct Case {
    const char* what;
    SimV4l2Camera::Config config;
    int slider;
    bool enabled;
    int min, max, value;
  };
  const Case cases[] = {
      {"hue with its automatic switch", base, kHue, false, -180, 180, 0},
      {"hue without a switch", WithoutControl(base, V4L2_CID_HUE_AUTO), kHue, true, -40, 40, 5},
      {"gamma, manual only", base, kGamma, true, 72, 500, 100},
      {"gamma away from its default", WithControl(base, {V4L2_CID_GAMMA, 72, 500, 1, 100, 250}), kGamma, true, 72, 500, 250},
      {"no gamma control", WithoutControl(base, V4L2_CID_GAMMA), kGamma, false, 20, 180, 100},
      {"contrast", base, kContrast, true, 0, 64, 32},
      {"no contrast control", WithoutControl(base, V4L2_CID_CONTRAST), kContrast, false, -255, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UvcFixture x(c.config);
    ASSERT_NE(x.dev.source, nullptr);
    CCameraBaseDlg* s = x.Get("CCameraHSBUvcDlg", 1286);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(On(s, c.slider), c.enabled);
    EXPECT_EQ(Slider(s, c.slider)->minimum(), c.min);
    EXPECT_EQ(Slider(s, c.slider)->maximum(), c.max);
    EXPECT_EQ(Slider(s, c.slider)->value(), c.value);
    EXPECT_TRUE(On(s, kHsbDefaults));
  }
}

TEST(UvcDeviceColour, SlidersAndDefaultsReachTheDevice) {
  UvcFixture x(WithControl(SimV4l2Camera::DefaultConfig(), {V4L2_CID_GAMMA, 72, 500, 1, 100, 250}));
  ASSERT_NE(x.dev.source, nullptr);
  CCameraBaseDlg* s = x.Get("CCameraHSBUvcDlg", 1286);
  EXPECT_EQ(Text(s, kGammaText), "250") << "UVC gamma is shown as the device's number";
  Slider(s, kContrast)->setValue(50);
  EXPECT_EQ(x.Device(V4L2_CID_CONTRAST), 50);
  EXPECT_EQ(Text(s, kContrastText), "50");
  Slider(s, kSaturation)->setValue(100);
  Slider(s, kBrightness)->setValue(-20);
  EXPECT_EQ(x.Device(V4L2_CID_SATURATION), 100);
  EXPECT_EQ(x.Device(V4L2_CID_BRIGHTNESS), -20);
  // The hue is left to the device's switch: moving its slider writes nothing.
  Slider(s, kHue)->setValue(30);
  EXPECT_EQ(x.Device(V4L2_CID_HUE), 5);
  // Defaults writes the device's own defaults; the hue keeps its value.
  Button(s, kHsbDefaults)->click();
  EXPECT_EQ(x.Device(V4L2_CID_CONTRAST), 32);
  EXPECT_EQ(x.Device(V4L2_CID_SATURATION), 64);
  EXPECT_EQ(x.Device(V4L2_CID_BRIGHTNESS), 0);
  EXPECT_EQ(x.Device(V4L2_CID_GAMMA), 100);
  EXPECT_EQ(x.Device(V4L2_CID_HUE), 5);
  EXPECT_EQ(Text(s, kGammaText), "100");
  EXPECT_EQ(Slider(s, kHue)->value(), 0);
}

// Temperature 2800..10000 K in steps of 10, with the device's automatic switch.
SimV4l2Camera::Config WhiteBalance(int32_t def, int32_t value, int32_t automatic) {
  auto c = WithControl(SimV4l2Camera::DefaultConfig(), {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 10000, 10, def, value});
  return WithControl(c, {V4L2_CID_AUTO_WHITE_BALANCE, 0, 1, 1, 1, automatic, V4L2_CTRL_TYPE_BOOLEAN});
}

TEST(UvcDeviceWhiteBalance, AutomaticAndManual) {
  UvcFixture x(WhiteBalance(4600, 5000, 1));
  ASSERT_NE(x.dev.source, nullptr);
  auto* s = dynamic_cast<CCameraWBUvcDlg*>(x.Get("CCameraWBUvcDlg", 1277));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Slider(s, kWbTemp)->minimum(), 2800);
  EXPECT_EQ(Slider(s, kWbTemp)->maximum(), 10000);
  EXPECT_EQ(Text(s, kWbTempText), "5000");
  EXPECT_TRUE(Button(s, kWbAuto)->isChecked());
  EXPECT_TRUE(On(s, kWbAuto));
  EXPECT_TRUE(On(s, kWbDefaults));
  EXPECT_FALSE(On(s, kWbTemp)) << "the device sets the temperature itself";
  // Manual: the switch goes off and the slider's value reaches the device.
  Button(s, kWbAuto)->click();
  EXPECT_EQ(x.Device(V4L2_CID_AUTO_WHITE_BALANCE), 0);
  EXPECT_TRUE(On(s, kWbTemp));
  Slider(s, kWbTemp)->setValue(5500);
  EXPECT_EQ(x.Device(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5500);
  EXPECT_EQ(Text(s, kWbTempText), "5500");
  // Automatic again: the device takes over, the manual value stays on it.
  Button(s, kWbAuto)->click();
  EXPECT_EQ(x.Device(V4L2_CID_AUTO_WHITE_BALANCE), 1);
  EXPECT_FALSE(On(s, kWbTemp));
  // Another program turns the device to manual at 4000 K: the next poll follows it.
  auto* amp = static_cast<IAMVideoProcAmp*>(trelvo_get_interface(x.dev.source, &IID_IAMVideoProcAmp));
  ASSERT_NE(amp, nullptr);
  EXPECT_EQ(amp->Set(VideoProcAmp_WhiteBalance, 4000, kUvcManual), S_OK);
  amp->Release();
  s->Poll();
  EXPECT_EQ(Slider(s, kWbTemp)->value(), 4000);
  EXPECT_FALSE(Button(s, kWbAuto)->isChecked());
  EXPECT_TRUE(On(s, kWbTemp));
}

// "Defaults" turns the switch on and shows the device's default, or 6503 when the device
// places its default outside its own range.
TEST(UvcDeviceWhiteBalance, DefaultsShowTheDefaultOr6503) {
  struct Case {
    int32_t def;
    const char* shown;
  };
  for (const Case& c : {Case{4600, "4600"}, Case{12000, "6503"}, Case{1000, "6503"}, Case{10000, "10000"}}) {
    SCOPED_TRACE(c.def);
    UvcFixture x(WhiteBalance(c.def, 5000, 0));
    ASSERT_NE(x.dev.source, nullptr);
    CCameraBaseDlg* s = x.Get("CCameraWBUvcDlg", 1277);
    EXPECT_FALSE(Button(s, kWbAuto)->isChecked());
    EXPECT_TRUE(On(s, kWbTemp));
    Button(s, kWbDefaults)->click();
    EXPECT_EQ(x.Device(V4L2_CID_AUTO_WHITE_BALANCE), 1);
    EXPECT_EQ(Text(s, kWbTempText), c.shown);
    EXPECT_TRUE(Button(s, kWbAuto)->isChecked());
    EXPECT_FALSE(On(s, kWbTemp));
  }
}

// A device without a temperature control, and one without the automatic switch.
TEST(UvcDeviceWhiteBalance, ControlsTheDeviceHas) {
  {
    UvcFixture x(WithoutControl(WithoutControl(SimV4l2Camera::DefaultConfig(), V4L2_CID_WHITE_BALANCE_TEMPERATURE),
                             V4L2_CID_AUTO_WHITE_BALANCE));
    ASSERT_NE(x.dev.source, nullptr);
    CCameraBaseDlg* s = x.Get("CCameraWBUvcDlg", 1277);
    for (int id : {kWbTemp, kWbAuto, kWbDefaults}) EXPECT_FALSE(On(s, id)) << id;
    EXPECT_FALSE(Button(s, kWbAuto)->isChecked());
  }
  UvcFixture x(WithoutControl(SimV4l2Camera::DefaultConfig(), V4L2_CID_AUTO_WHITE_BALANCE));
  ASSERT_NE(x.dev.source, nullptr);
  CCameraBaseDlg* s = x.Get("CCameraWBUvcDlg", 1277);
  EXPECT_FALSE(On(s, kWbAuto));
  EXPECT_FALSE(Button(s, kWbAuto)->isChecked());
  EXPECT_TRUE(On(s, kWbTemp));
  EXPECT_TRUE(On(s, kWbDefaults));
  Slider(s, kWbTemp)->setValue(3000);
  EXPECT_EQ(x.Device(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 3000);
}

}  // namespace
