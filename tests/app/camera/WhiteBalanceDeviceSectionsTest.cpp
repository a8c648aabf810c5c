// White balance of second-library cameras (the fake library), of UVC devices (the fake video
// amplifier behind the engine) and of the engine's fbs and his devices (the fake family maps),
// on a real pane.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/WhiteBalanceDeviceSections.h"
#include "tests/app/camera/ExposureFakes.h"

#include <gtest/gtest.h>

using namespace panetest;
using expotest::Harvex;

namespace {

// Section classes these tests look up. The fixture passes the complement of this list to the pane
// fixture, so a test for a further section class has to add its name here first.
const std::vector<std::string> kRealWbDevice = {"CCameraNetOnceWBDlg",      "CCameraNetCheckWBDlg", "CCameraNetOnceGainWBDlg",
                                                "CCameraNetCheckGainWBDlg", "CCameraNetHisWBDlg",   "CCameraWBUvcDlg",
                                                "CCameraWBFamilyDlg",       "CCameraWBHisDlg"};
// Control numbers shared by several dialogs, which is why one set of constants serves sections
// with different templates.
constexpr int kWbTint = 1183, kWbRed = 1451, kWbGreen = 1452, kWbBlue = 1453;
// The three mode radios stand for the values the tests see written: manual 0, global 1, region 2.
constexpr int kWbOnce = 1158, kWbGlobal = 1162, kWbManual = 1461, kWbRoi = 1463;

using HarvexPuts = std::vector<std::pair<int, int32_t>>;
using FamilyPuts = std::vector<std::tuple<char, int, int32_t>>;

// Puts a pane in front of either a second-library camera or an engine device. The camera's static
// description has to be filled before a test opens it, so the tests call their camera helper first
// and build the fixture afterwards.
struct WbDeviceFixture {
  explicit WbDeviceFixture(std::shared_ptr<trelvo::FakeFamilyDevice> device = std::make_shared<trelvo::FakeFamilyDevice>())
      : f(false, ClassesOtherThan(kRealWbDevice)), dev(std::move(device)) {
    // The library's entry points go into the environment before Make, so the pane is built with
    // the fake library already in place.
    f.env.harvex = Harvex::Entries();
    f.Make();
  }
  void OpenHarvex() {
    // Only the address counts: it stands for an open camera. The variable is static so that the
    // pointer handed to the pane stays valid after this function returns.
    static int handle;
    f.pane->OnCameraChanged(FakeHandle(), &handle, kBackendHarvex, 0, nullptr);
  }
  // The family flags choose the kind of device: 0 is used for UVC devices, the kFamily constants
  // for fbs and his.
  void OpenEngine(int familyFlags) { f.pane->OnCameraChanged(dev.source, nullptr, kBackendEngine, familyFlags, nullptr); }
  // Returns the section after a refresh, so its controls already show the values the test set up
  // on the fake.
  CCameraBaseDlg* Get(const char* cls, int templateId) { return RefreshedSection(*f.pane, cls, templateId); }
  PaneFixture f;
  EngineDevice dev;
};

// Temperature 2000..15000 (6503), tint 200..2500 (1000), mode 0..2 (0).
void TempTintCamera(uint32_t flags) {
  // The fake keeps its state in static members, so without this reset the settings and recorded
  // writes of an earlier test would leak into the next.
  Harvex::Reset();
  Harvex::record.flags = flags;
  Harvex::Param(4, 2000, 15000, 6503);
  Harvex::Param(5, 200, 2500, 1000);
  Harvex::Param(12, 0, 2, 0);
  // The current values differ from the defaults given above (5000 against 6503, 900 against 1000),
  // so a check can tell which of the two a slider shows.
  Harvex::params[4] = 5000;
  Harvex::params[5] = 900;
  Harvex::params[12] = 0;
}

// Follows one section through reading, writing, reports from the camera and defaults. Parameter 4
// is the temperature, 5 the tint, and 12 the mode, where writing 1 starts a balance.
TEST(SecondLibraryWhiteBalance, TemperatureAndTintOnce) {
  TempTintCamera(0);
  WbDeviceFixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraNetOnceWBDlg", 1295);
  EXPECT_EQ(Slider(s, kWbTemp)->value(), 5000);
  EXPECT_EQ(Text(s, kWbTempText), "5000");
  EXPECT_EQ(Slider(s, kWbTint)->value(), 900);
  for (int id : {kWbTemp, kWbTint, kWbOnce, kWbDefaults}) EXPECT_TRUE(On(s, id)) << id;
  Button(s, kWbOnce)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 1}));

  // A report while the user holds the slider does not move it; release reads the camera back.
  auto* wb = dynamic_cast<CCameraNetWBDlg*>(s);
  ASSERT_NE(wb, nullptr);
  QSlider* t = Slider(s, kWbTemp);
  // Marks the slider as held without a mouse. Values set while it is down are still written to the
  // camera at once, as the 5200 below shows.
  t->setSliderDown(true);
  t->setValue(5200);
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{4, 5200}));
  wb->OnParameter(4, 3000);
  EXPECT_EQ(t->value(), 5200);
  // The camera now holds a value that differs from both the slider (5200) and the ignored report
  // (3000), so 5100 after the release can only come from a fresh read.
  Harvex::params[4] = 5100;
  t->setSliderDown(false);
  EXPECT_EQ(t->value(), 5100);
  // With the slider released, the same kind of report moves it again.
  wb->OnParameter(4, 4000);
  EXPECT_EQ(t->value(), 4000);

  // Earlier writes are dropped so that the next comparison covers the whole effect of the defaults
  // button: both parameters, temperature first, and no write of the mode.
  Harvex::puts.clear();
  Button(s, kWbDefaults)->click();
  EXPECT_EQ(Harvex::puts, (HarvexPuts{{4, 6503}, {5, 1000}}));
  EXPECT_EQ(Text(s, kWbTempText), "6503");
}

// A fixed temperature or tint rests the whole section, not just its own slider. A fixed mode rests
// only the once button when its default is 0, because the camera then stays in manual mode; with a
// default of 1 the sliders rest too.
TEST(SecondLibraryWhiteBalance, TemperatureAndTintRefusals) {
  struct Case {
    const char* what;
    uint32_t flags;
    int fixed;        // parameter made fixed, 0 none
    int modeDefault;  // default of parameter 12
    bool sliders, once;
  };
  const Case cases[] = {
      {"fixed temperature", 0, 4, 0, false, false},
      {"fixed tint", 0, 5, 0, false, false},
      {"fixed mode with a default of 0 stays adjustable", 0, 12, 0, true, false},
      {"fixed mode with a non-zero default", 0, 12, 1, false, false},
      {"gains: the gain sections serve the camera", 0x40, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    TempTintCamera(c.flags);
    // Declares the mode again with the default of this case. It comes before the next line, which
    // marks a parameter as fixed on the finished description.
    Harvex::Param(12, 0, 2, c.modeDefault);
    if (c.fixed) Harvex::record.params[c.fixed].readOnly = 1;
    WbDeviceFixture x;
    x.OpenHarvex();
    CCameraBaseDlg* s = x.Get("CCameraNetOnceWBDlg", 1295);
    EXPECT_EQ(On(s, kWbTemp), c.sliders) << c.what;
    EXPECT_EQ(On(s, kWbDefaults), c.sliders) << c.what;
    EXPECT_EQ(On(s, kWbOnce), c.once) << c.what;
    Harvex::puts.clear();
    // Qt ignores click() on a disabled button, so a resting section must leave the list of writes
    // empty, while an adjustable one must write something.
    Button(s, kWbDefaults)->click();
    EXPECT_EQ(Harvex::puts.empty(), !c.sliders) << c.what;
  }
}

// Flag 0x10 goes with the section that has an automatic box instead of a once button. The camera
// starts in mode 1, so the box is checked; clicking it writes mode 0 and frees both sliders.
TEST(SecondLibraryWhiteBalance, AutomaticSwitch) {
  TempTintCamera(0x10);
  Harvex::params[12] = 1;
  WbDeviceFixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraNetCheckWBDlg", 1299);
  EXPECT_TRUE(On(s, kWbAuto));
  EXPECT_TRUE(Checked(s, kWbAuto));
  EXPECT_FALSE(On(s, kWbTemp)) << "the sliders rest while the camera balances";
  Button(s, kWbAuto)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 0}));
  EXPECT_TRUE(On(s, kWbTemp));
  EXPECT_TRUE(On(s, kWbTint));
}

// Gains 0..511 (256); green fixed unless said otherwise; mode 0..2 with default 1.
void GainCamera(uint32_t flags, bool greenFixed = true) {
  Harvex::Reset();
  Harvex::record.flags = 0x40 | flags;
  // Only parameter 20, the green gain, can become fixed here; 19 (red) and 21 (blue) stay
  // adjustable in both variants.
  for (int p : {19, 20, 21}) Harvex::Param(p, 0, 511, 256, p == 20 && greenFixed);
  Harvex::Param(12, 0, 2, 1);
  // Red and blue start away from the default of 256, and the mode starts at manual although its
  // default is 1, so defaults and current values can be told apart.
  Harvex::params = {{19, 300}, {20, 256}, {21, 200}, {12, 0}};
}

// Covers both gain sections without radios. The first camera lives in its own scope so that its
// pane is gone before GainCamera resets the static fake for the second one.
TEST(SecondLibraryWhiteBalance, GainsOnceAndCheck) {
  GainCamera(0);
  {
    WbDeviceFixture x;
    x.OpenHarvex();
    CCameraBaseDlg* s = x.Get("CCameraNetOnceGainWBDlg", 1375);
    EXPECT_EQ(Slider(s, kWbRed)->maximum(), 511);
    EXPECT_EQ(Slider(s, kWbRed)->value(), 300);
    EXPECT_EQ(Text(s, 1456), "200");
    EXPECT_TRUE(On(s, kWbRed));
    // Green rests alone here, unlike a fixed tint, which rests the whole temperature section.
    EXPECT_FALSE(On(s, kWbGreen)) << "a fixed gain";
    EXPECT_TRUE(On(s, kWbOnce));
    Slider(s, kWbBlue)->setValue(210);
    Button(s, kWbOnce)->click();
    // The expected list joins three actions: the blue slider (21 to 210), the once button (mode 12
    // to 1), then the defaults for red and blue. Green, 20, is skipped because it is fixed.
    Button(s, kWbDefaults)->click();
    // Only the adjustable gains get their defaults; the once variant has no mode radios.
    EXPECT_EQ(Harvex::puts, (HarvexPuts{{21, 210}, {12, 1}, {19, 256}, {21, 256}}));
  }
  GainCamera(0x10);
  WbDeviceFixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraNetCheckGainWBDlg", 1376);
  EXPECT_TRUE(On(s, kWbAuto));
  // The mode starts at 0, so the first click turns the automatic balance on and writes 1.
  Button(s, kWbAuto)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 1}));
  // Every gain fixed: nothing to balance.
  for (int p : {19, 20, 21}) x.f.pane->MutableState().harvexDevice.params[p].readOnly = 1;
  // The fixed marks were set directly in the pane's state, which tells no section about it; the
  // refresh makes this one work out its controls again.
  s->RefreshFromCamera();
  EXPECT_FALSE(On(s, kWbAuto));
  EXPECT_FALSE(On(s, kWbRed));
}

// All three gains are adjustable here, so whether a slider is enabled depends on the mode alone:
// free in manual, resting in global and region mode.
TEST(SecondLibraryWhiteBalance, GainsWithModes) {
  GainCamera(0x800, false);
  WbDeviceFixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraNetHisWBDlg", 1607);
  EXPECT_TRUE(Checked(s, kWbManual));
  for (int id : {kWbRed, kWbGreen, kWbBlue, kWbGlobal, kWbManual, kWbRoi}) EXPECT_TRUE(On(s, id)) << id;
  Button(s, kWbGlobal)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 1}));
  EXPECT_FALSE(On(s, kWbRed));
  Button(s, kWbRoi)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 2}));
  EXPECT_FALSE(On(s, kWbRed));
  Button(s, kWbManual)->click();
  EXPECT_TRUE(On(s, kWbRed));
  // Defaults: the gains, then the default mode (1, "Global Auto") with the sliders resting.
  Harvex::puts.clear();
  // The button is pressed in manual mode. The gains go out in the order red, green, blue and the
  // mode last, after which the section shows global and its sliders rest.
  Button(s, kWbDefaults)->click();
  EXPECT_EQ(Harvex::puts, (HarvexPuts{{19, 256}, {20, 256}, {21, 256}, {12, 1}}));
  EXPECT_TRUE(Checked(s, kWbGlobal));
  EXPECT_FALSE(On(s, kWbGreen));
  // Reports of the gains move the sliders unless held.
  dynamic_cast<IParameterSection*>(s)->OnParameter(20, 99);
  EXPECT_EQ(Slider(s, kWbGreen)->value(), 99);
}

// ---- UVC devices ----------------------------------------------------------------------------
// The fake amplifier shows what the V4L2 device cannot: the typed interface, the value sent with
// the automatic flag, and a control that is automatic only. The simulated device's cases are in
// UvcDeviceSectionsTest.

TEST(UvcWhiteBalance, AutomaticManualAndDefaults) {
  // Walks one device that can do both modes through manual, defaults, a change of its own and back
  // to automatic. The expected writes are control number, value and flag; 7 is the white balance
  // control.
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  expotest::FakeAmp amp;
  // The device offers both ways to reach the amplifier, the typed interface and the numbered pair.
  expotest::Offer(*device, &amp, true, true);
  // 2800..10000 K, a default beyond the range, manual at 5000 K.
  amp.controls[VideoProcAmp_WhiteBalance] = {2800, 10000, 10, 12000, kUvcAuto | kUvcManual, 5000, kUvcManual};
  WbDeviceFixture x(device);
  x.OpenEngine(0);
  auto* s = dynamic_cast<CCameraWBUvcDlg*>(x.Get("CCameraWBUvcDlg", 1277));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Slider(s, kWbTemp)->minimum(), 2800);
  EXPECT_EQ(Slider(s, kWbTemp)->maximum(), 10000);
  EXPECT_EQ(Text(s, kWbTempText), "5000");
  EXPECT_FALSE(Checked(s, kWbAuto));
  for (int id : {kWbTemp, kWbAuto, kWbDefaults}) EXPECT_TRUE(On(s, id)) << id;
  Slider(s, kWbTemp)->setValue(5500);
  // Moving the slider sends the manual flag along with the value.
  EXPECT_EQ(amp.sets.back(), (std::tuple<long, long, long>{7, 5500, kUvcManual}));
  Button(s, kWbDefaults)->click();
  // The device's default, 12000, is outside 2800..10000, so 6503 is sent instead. The automatic
  // flag goes with it, because this device is able to balance by itself.
  EXPECT_EQ(amp.sets.back(), (std::tuple<long, long, long>{7, 6503, kUvcAuto}));
  EXPECT_EQ(Text(s, kWbTempText), "6503");
  EXPECT_TRUE(Checked(s, kWbAuto));
  EXPECT_FALSE(On(s, kWbTemp));
  // The device turned manual by itself: the next poll follows it.
  amp.controls[7].value = 4000, amp.controls[7].flags = kUvcManual;
  // No event announces the change made above; the section learns of it only by asking the device.
  s->Poll();
  EXPECT_EQ(Slider(s, kWbTemp)->value(), 4000);
  EXPECT_FALSE(Checked(s, kWbAuto));
  EXPECT_TRUE(On(s, kWbTemp));
  Button(s, kWbAuto)->click();
  // Turning the box on sends the control's own default of 12000 with the automatic flag, not the
  // slider's 4000 and not the 6503 of the defaults button.
  EXPECT_EQ(amp.sets.back(), (std::tuple<long, long, long>{7, 12000, kUvcAuto}));
  EXPECT_FALSE(On(s, kWbTemp));
}

// The box needs both capabilities, since with one there is nothing to switch. The slider needs the
// manual capability and automatic to be off, and the defaults button needs the manual capability
// only.
TEST(UvcWhiteBalance, CapabilitiesDecideTheControls) {
  struct Case {
    const char* what;
    long caps, flags;
    bool typed;
    bool box, slider, defaults;
  };
  const Case cases[] = {
      {"automatic only", kUvcAuto, kUvcAuto, true, false, false, false},
      {"manual only, through the numbered pair", kUvcManual, kUvcManual, false, false, true, true},
      {"both, automatic on", kUvcAuto | kUvcManual, kUvcAuto, true, true, false, true},
      {"no white balance control", 0, 0, true, false, false, false},
  };
  for (const Case& c : cases) {
    auto device = std::make_shared<trelvo::FakeFamilyDevice>();
    expotest::FakeAmp amp;
    // Each case offers exactly one of the two ways to the amplifier, so a section that relied on
    // the other one would find no control.
    expotest::Offer(*device, &amp, c.typed, !c.typed);
    // A case without capabilities adds no entry at all, which is how the fake stands for a missing
    // control.
    if (c.caps) amp.controls[7] = {2800, 10000, 10, 6500, c.caps, 5000, c.flags};
    WbDeviceFixture x(device);
    x.OpenEngine(0);
    CCameraBaseDlg* s = x.Get("CCameraWBUvcDlg", 1277);
    EXPECT_EQ(On(s, kWbAuto), c.box) << c.what;
    EXPECT_EQ(On(s, kWbTemp), c.slider) << c.what;
    EXPECT_EQ(On(s, kWbDefaults), c.defaults) << c.what;
    // The check mark follows the device's current flag even where the box is disabled, as in the
    // automatic-only case.
    EXPECT_EQ(Checked(s, kWbAuto), (c.flags & kUvcAuto) != 0) << c.what;
  }
}

// The same dialog serves a second-library camera carrying flag 0x20, with parameters 4 and 12 in
// place of the amplifier's control.
TEST(UvcWhiteBalance, SecondLibraryCameraWithUvcControls) {
  TempTintCamera(0x20);
  Harvex::Param(4, 2500, 12000, 6500);
  // The current mode is still 0 from the helper, yet the box must show automatic: for a fixed mode
  // its default of 1 decides.
  Harvex::Param(12, 0, 1, 1, 1);  // fixed: automatic always
  WbDeviceFixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraWBUvcDlg", 1277);
  EXPECT_EQ(Slider(s, kWbTemp)->maximum(), 12000);
  EXPECT_EQ(Slider(s, kWbTemp)->value(), 5000);
  EXPECT_FALSE(On(s, kWbAuto));
  EXPECT_TRUE(Checked(s, kWbAuto));
  EXPECT_FALSE(On(s, kWbTemp));
  Button(s, kWbDefaults)->click();
  // The defaults button works although the slider rests, and it writes the temperature alone; tint
  // has no place in this dialog.
  EXPECT_EQ(Harvex::puts, (HarvexPuts{{4, 6500}}));
}

// ---- engine families ------------------------------------------------------------------------

TEST(FamilyWhiteBalance, FbsModesAndDefaults) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  // For fbs, 69 is the red gain, 71 the blue gain and 8 the mode, here manual.
  device->values = {{{'f', 69}, 30}, {{'f', 71}, 40}, {{'f', 8}, 0}};
  WbDeviceFixture x(device);
  x.OpenEngine(kFamilyFbs);
  CCameraBaseDlg* s = x.Get("CCameraWBFamilyDlg", 1373);
  EXPECT_EQ(s->Control(kWbGreen), nullptr) << "red and blue only";
  // The fake was given no range for these gains, so 63 is the section's own limit.
  EXPECT_EQ(Slider(s, kWbRed)->maximum(), 63);
  EXPECT_EQ(Text(s, 1454), "30");
  EXPECT_TRUE(Checked(s, kWbManual));
  EXPECT_TRUE(On(s, kWbRed));
  // The once button is usable in region mode only, the reverse of the sliders.
  EXPECT_FALSE(On(s, kWbOnce));
  Button(s, kWbRoi)->click();
  EXPECT_FALSE(On(s, kWbRed));
  EXPECT_TRUE(On(s, kWbOnce));
  Button(s, kWbOnce)->click();
  Button(s, kWbDefaults)->click();
  // Mode 2 appears twice: the radio writes it first, and the once button writes the same value
  // again to start a balance. The defaults then set red to 18 and blue to 20 and leave the mode
  // alone.
  EXPECT_EQ(device->puts, (FamilyPuts{{'f', 8, 2}, {'f', 8, 2}, {'f', 69, 18}, {'f', 71, 20}}));
}

TEST(FamilyWhiteBalance, OlderHisPacksRedAndBlue) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  // One parameter holds both gains, blue in the high byte and red in the low byte. The maximum
  // 0x3F3F therefore gives 63 for each slider, and the default 0x2010 means blue 32 and red 16.
  device->ranges[{'h', 14}] = {0x0000, 0x3F3F, 0x2010};
  device->values = {{{'h', 14}, 0x1E10}, {{'h', 16}, 0}};
  WbDeviceFixture x(device);
  x.OpenEngine(kFamilyHis);
  CCameraBaseDlg* s = x.Get("CCameraWBFamilyDlg", 1373);
  EXPECT_EQ(Slider(s, kWbRed)->value(), 0x10);
  EXPECT_EQ(Slider(s, kWbBlue)->value(), 0x1E);
  EXPECT_EQ(Slider(s, kWbBlue)->maximum(), 0x3F);
  Slider(s, kWbRed)->setValue(18);
  Slider(s, kWbBlue)->setValue(20);
  // Either slider writes the pair as a whole: blue 20 and red 18 give 20 * 256 + 18 = 5138.
  // Writing one byte alone would reset the other gain.
  EXPECT_EQ(device->puts.back(), (std::tuple<char, int, int32_t>{'h', 14, 5138}));
  Button(s, kWbDefaults)->click();
  EXPECT_EQ(device->puts.back(), (std::tuple<char, int, int32_t>{'h', 14, 32 * 256 + 16}));
  EXPECT_EQ(Text(s, 1456), "32");
}

// Newer devices have a parameter for each gain, 28 red, 29 green and 30 blue, beside the mode in
// 16. The ranges and defaults come from the device here.
TEST(FamilyWhiteBalance, NewerHisThreeGainsFollowTheDevice) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  device->ranges = {{{'h', 16}, {0, 2, 1}}, {{'h', 28}, {0, 255, 128}}, {{'h', 29}, {0, 255, 128}}, {{'h', 30}, {0, 255, 128}}};
  device->values = {{{'h', 28}, 100}, {{'h', 29}, 110}, {{'h', 30}, 120}, {{'h', 16}, 1}};
  WbDeviceFixture x(device);
  x.OpenEngine(kFamilyHis | kFamilyHisGen10);
  auto* s = dynamic_cast<CCameraWBFbsHisBaseDlg*>(x.Get("CCameraWBHisDlg", 1607));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Control(kWbOnce), nullptr);
  EXPECT_TRUE(Checked(s, kWbGlobal));
  EXPECT_EQ(Text(s, 1455), "110");
  EXPECT_FALSE(On(s, kWbGreen));
  Button(s, kWbRoi)->click();
  // In the region mode the device's values are read again; only changes move.
  device->values[{'h', 28}] = 90;
  s->ReadGains();
  EXPECT_EQ(Slider(s, kWbRed)->value(), 90);
  // Back to manual, so that the defaults below have to restore the mode as well as the gains.
  Button(s, kWbManual)->click();
  Slider(s, kWbGreen)->setValue(77);
  device->puts.clear();
  Button(s, kWbDefaults)->click();
  // The gains go first and the default mode, 1, last, the same order as for the second-library
  // camera with modes.
  EXPECT_EQ(device->puts, (FamilyPuts{{'h', 28, 128}, {'h', 29, 128}, {'h', 30, 128}, {'h', 16, 1}}));
  EXPECT_TRUE(Checked(s, kWbGlobal));
  // Without a family device everything rests.
  x.f.pane->MutableState().familyFlags = 0;
  s->RefreshFromCamera();
  for (int id : {kWbRed, kWbGlobal, kWbDefaults}) EXPECT_FALSE(On(s, id)) << id;
}

}  // namespace
