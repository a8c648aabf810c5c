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

const std::vector<std::string> kReal = {"CCameraNetOnceWBDlg",      "CCameraNetCheckWBDlg", "CCameraNetOnceGainWBDlg",
                                        "CCameraNetCheckGainWBDlg", "CCameraNetHisWBDlg",   "CCameraWBUvcDlg",
                                        "CCameraWBFamilyDlg",       "CCameraWBHisDlg"};
constexpr int kTemp = 1170, kTempText = 1180, kTint = 1183, kRed = 1451, kGreen = 1452, kBlue = 1453;
constexpr int kOnce = 1158, kDefaults = 1164, kAuto = 1347, kGlobal = 1162, kManual = 1461, kRoi = 1463;

QString Text(CCameraBaseDlg* s, int id) { return s->Control(id)->property("text").toString(); }
QSlider* Slider(CCameraBaseDlg* s, int id) { return qobject_cast<QSlider*>(s->Control(id)); }
QAbstractButton* Button(CCameraBaseDlg* s, int id) { return qobject_cast<QAbstractButton*>(s->Control(id)); }
bool On(CCameraBaseDlg* s, int id) { return s->Control(id)->isEnabled(); }
bool Checked(CCameraBaseDlg* s, int id) { return Button(s, id)->isChecked(); }

using HarvexPuts = std::vector<std::pair<int, int32_t>>;
using FamilyPuts = std::vector<std::tuple<char, int, int32_t>>;

struct Fixture {
  explicit Fixture(std::shared_ptr<trelvo::FakeFamilyDevice> device = std::make_shared<trelvo::FakeFamilyDevice>())
      : f(false, ClassesOtherThan(kReal)), dev(std::move(device)) {
    f.env.harvex = Harvex::Entries();
    f.Make();
  }
  void OpenHarvex() {
    static int handle;
    f.pane->OnCameraChanged(FakeHandle(), &handle, kBackendHarvex, 0, nullptr);
  }
  void OpenEngine(int familyFlags) { f.pane->OnCameraChanged(dev.source, nullptr, kBackendEngine, familyFlags, nullptr); }
  CCameraBaseDlg* Get(const char* cls, int templateId) { return RefreshedSection(*f.pane, cls, templateId); }
  PaneFixture f;
  EngineDevice dev;
};

// Temperature 2000..15000 (6503), tint 200..2500 (1000), mode 0..2 (0).
void TempTintCamera(uint32_t flags) {
  Harvex::Reset();
  Harvex::record.flags = flags;
  Harvex::Param(4, 2000, 15000, 6503);
  Harvex::Param(5, 200, 2500, 1000);
  Harvex::Param(12, 0, 2, 0);
  Harvex::params[4] = 5000;
  Harvex::params[5] = 900;
  Harvex::params[12] = 0;
}

TEST(SecondLibraryWhiteBalance, TemperatureAndTintOnce) {
  TempTintCamera(0);
  Fixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraNetOnceWBDlg", 1295);
  EXPECT_EQ(Slider(s, kTemp)->value(), 5000);
  EXPECT_EQ(Text(s, kTempText), "5000");
  EXPECT_EQ(Slider(s, kTint)->value(), 900);
  for (int id : {kTemp, kTint, kOnce, kDefaults}) EXPECT_TRUE(On(s, id)) << id;
  Button(s, kOnce)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 1}));

  // A report while the user holds the slider does not move it; release reads the camera back.
  auto* wb = dynamic_cast<CCameraNetWBDlg*>(s);
  ASSERT_NE(wb, nullptr);
  QSlider* t = Slider(s, kTemp);
  t->setSliderDown(true);
  t->setValue(5200);
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{4, 5200}));
  wb->OnParameter(4, 3000);
  EXPECT_EQ(t->value(), 5200);
  Harvex::params[4] = 5100;
  t->setSliderDown(false);
  EXPECT_EQ(t->value(), 5100);
  wb->OnParameter(4, 4000);
  EXPECT_EQ(t->value(), 4000);

  Harvex::puts.clear();
  Button(s, kDefaults)->click();
  EXPECT_EQ(Harvex::puts, (HarvexPuts{{4, 6503}, {5, 1000}}));
  EXPECT_EQ(Text(s, kTempText), "6503");
}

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
    Harvex::Param(12, 0, 2, c.modeDefault);
    if (c.fixed) Harvex::record.params[c.fixed].readOnly = 1;
    Fixture x;
    x.OpenHarvex();
    CCameraBaseDlg* s = x.Get("CCameraNetOnceWBDlg", 1295);
    EXPECT_EQ(On(s, kTemp), c.sliders) << c.what;
    EXPECT_EQ(On(s, kDefaults), c.sliders) << c.what;
    EXPECT_EQ(On(s, kOnce), c.once) << c.what;
    Harvex::puts.clear();
    Button(s, kDefaults)->click();
    EXPECT_EQ(Harvex::puts.empty(), !c.sliders) << c.what;
  }
}

TEST(SecondLibraryWhiteBalance, AutomaticSwitch) {
  TempTintCamera(0x10);
  Harvex::params[12] = 1;
  Fixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraNetCheckWBDlg", 1299);
  EXPECT_TRUE(On(s, kAuto));
  EXPECT_TRUE(Checked(s, kAuto));
  EXPECT_FALSE(On(s, kTemp)) << "the sliders rest while the camera balances";
  Button(s, kAuto)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 0}));
  EXPECT_TRUE(On(s, kTemp));
  EXPECT_TRUE(On(s, kTint));
}

// Gains 0..511 (256); green fixed unless said otherwise; mode 0..2 with default 1.
void GainCamera(uint32_t flags, bool greenFixed = true) {
  Harvex::Reset();
  Harvex::record.flags = 0x40 | flags;
  for (int p : {19, 20, 21}) Harvex::Param(p, 0, 511, 256, p == 20 && greenFixed);
  Harvex::Param(12, 0, 2, 1);
  Harvex::params = {{19, 300}, {20, 256}, {21, 200}, {12, 0}};
}

TEST(SecondLibraryWhiteBalance, GainsOnceAndCheck) {
  GainCamera(0);
  {
    Fixture x;
    x.OpenHarvex();
    CCameraBaseDlg* s = x.Get("CCameraNetOnceGainWBDlg", 1375);
    EXPECT_EQ(Slider(s, kRed)->maximum(), 511);
    EXPECT_EQ(Slider(s, kRed)->value(), 300);
    EXPECT_EQ(Text(s, 1456), "200");
    EXPECT_TRUE(On(s, kRed));
    EXPECT_FALSE(On(s, kGreen)) << "a fixed gain";
    EXPECT_TRUE(On(s, kOnce));
    Slider(s, kBlue)->setValue(210);
    Button(s, kOnce)->click();
    Button(s, kDefaults)->click();
    // Only the adjustable gains get their defaults; the once variant has no mode radios.
    EXPECT_EQ(Harvex::puts, (HarvexPuts{{21, 210}, {12, 1}, {19, 256}, {21, 256}}));
  }
  GainCamera(0x10);
  Fixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraNetCheckGainWBDlg", 1376);
  EXPECT_TRUE(On(s, kAuto));
  Button(s, kAuto)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 1}));
  // Every gain fixed: nothing to balance.
  for (int p : {19, 20, 21}) x.f.pane->MutableState().harvexDevice.params[p].readOnly = 1;
  s->RefreshFromCamera();
  EXPECT_FALSE(On(s, kAuto));
  EXPECT_FALSE(On(s, kRed));
}

TEST(SecondLibraryWhiteBalance, GainsWithModes) {
  GainCamera(0x800, false);
  Fixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraNetHisWBDlg", 1607);
  EXPECT_TRUE(Checked(s, kManual));
  for (int id : {kRed, kGreen, kBlue, kGlobal, kManual, kRoi}) EXPECT_TRUE(On(s, id)) << id;
  Button(s, kGlobal)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 1}));
  EXPECT_FALSE(On(s, kRed));
  Button(s, kRoi)->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{12, 2}));
  EXPECT_FALSE(On(s, kRed));
  Button(s, kManual)->click();
  EXPECT_TRUE(On(s, kRed));
  // Defaults: the gains, then the default mode (1, "Global Auto") with the sliders resting.
  Harvex::puts.clear();
  Button(s, kDefaults)->click();
  EXPECT_EQ(Harvex::puts, (HarvexPuts{{19, 256}, {20, 256}, {21, 256}, {12, 1}}));
  EXPECT_TRUE(Checked(s, kGlobal));
  EXPECT_FALSE(On(s, kGreen));
  // Reports of the gains move the sliders unless held.
  dynamic_cast<IParameterSection*>(s)->OnParameter(20, 99);
  EXPECT_EQ(Slider(s, kGreen)->value(), 99);
}

// ---- UVC devices ----------------------------------------------------------------------------
// The fake amplifier shows what the V4L2 device cannot: the typed interface, the value sent with
// the automatic flag, and a control that is automatic only. The simulated device's cases are in
// UvcDeviceSectionsTest.

TEST(UvcWhiteBalance, AutomaticManualAndDefaults) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  expotest::FakeAmp amp;
  expotest::Offer(*device, &amp, true, true);
  // 2800..10000 K, a default beyond the range, manual at 5000 K.
  amp.controls[VideoProcAmp_WhiteBalance] = {2800, 10000, 10, 12000, kUvcAuto | kUvcManual, 5000, kUvcManual};
  Fixture x(device);
  x.OpenEngine(0);
  auto* s = dynamic_cast<CCameraWBUvcDlg*>(x.Get("CCameraWBUvcDlg", 1277));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Slider(s, kTemp)->minimum(), 2800);
  EXPECT_EQ(Slider(s, kTemp)->maximum(), 10000);
  EXPECT_EQ(Text(s, kTempText), "5000");
  EXPECT_FALSE(Checked(s, kAuto));
  for (int id : {kTemp, kAuto, kDefaults}) EXPECT_TRUE(On(s, id)) << id;
  Slider(s, kTemp)->setValue(5500);
  EXPECT_EQ(amp.sets.back(), (std::tuple<long, long, long>{7, 5500, kUvcManual}));
  Button(s, kDefaults)->click();
  EXPECT_EQ(amp.sets.back(), (std::tuple<long, long, long>{7, 6503, kUvcAuto}));
  EXPECT_EQ(Text(s, kTempText), "6503");
  EXPECT_TRUE(Checked(s, kAuto));
  EXPECT_FALSE(On(s, kTemp));
  // The device turned manual by itself: the next poll follows it.
  amp.controls[7].value = 4000, amp.controls[7].flags = kUvcManual;
  s->Poll();
  EXPECT_EQ(Slider(s, kTemp)->value(), 4000);
  EXPECT_FALSE(Checked(s, kAuto));
  EXPECT_TRUE(On(s, kTemp));
  Button(s, kAuto)->click();
  EXPECT_EQ(amp.sets.back(), (std::tuple<long, long, long>{7, 12000, kUvcAuto}));
  EXPECT_FALSE(On(s, kTemp));
}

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
    expotest::Offer(*device, &amp, c.typed, !c.typed);
    if (c.caps) amp.controls[7] = {2800, 10000, 10, 6500, c.caps, 5000, c.flags};
    Fixture x(device);
    x.OpenEngine(0);
    CCameraBaseDlg* s = x.Get("CCameraWBUvcDlg", 1277);
    EXPECT_EQ(On(s, kAuto), c.box) << c.what;
    EXPECT_EQ(On(s, kTemp), c.slider) << c.what;
    EXPECT_EQ(On(s, kDefaults), c.defaults) << c.what;
    EXPECT_EQ(Checked(s, kAuto), (c.flags & kUvcAuto) != 0) << c.what;
  }
}

TEST(UvcWhiteBalance, SecondLibraryCameraWithUvcControls) {
  TempTintCamera(0x20);
  Harvex::Param(4, 2500, 12000, 6500);
  Harvex::Param(12, 0, 1, 1, 1);  // fixed: automatic always
  Fixture x;
  x.OpenHarvex();
  CCameraBaseDlg* s = x.Get("CCameraWBUvcDlg", 1277);
  EXPECT_EQ(Slider(s, kTemp)->maximum(), 12000);
  EXPECT_EQ(Slider(s, kTemp)->value(), 5000);
  EXPECT_FALSE(On(s, kAuto));
  EXPECT_TRUE(Checked(s, kAuto));
  EXPECT_FALSE(On(s, kTemp));
  Button(s, kDefaults)->click();
  EXPECT_EQ(Harvex::puts, (HarvexPuts{{4, 6500}}));
}

// ---- engine families ------------------------------------------------------------------------

TEST(FamilyWhiteBalance, FbsModesAndDefaults) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  device->values = {{{'f', 69}, 30}, {{'f', 71}, 40}, {{'f', 8}, 0}};
  Fixture x(device);
  x.OpenEngine(kFamilyFbs);
  CCameraBaseDlg* s = x.Get("CCameraWBFamilyDlg", 1373);
  EXPECT_EQ(s->Control(kGreen), nullptr) << "red and blue only";
  EXPECT_EQ(Slider(s, kRed)->maximum(), 63);
  EXPECT_EQ(Text(s, 1454), "30");
  EXPECT_TRUE(Checked(s, kManual));
  EXPECT_TRUE(On(s, kRed));
  EXPECT_FALSE(On(s, kOnce));
  Button(s, kRoi)->click();
  EXPECT_FALSE(On(s, kRed));
  EXPECT_TRUE(On(s, kOnce));
  Button(s, kOnce)->click();
  Button(s, kDefaults)->click();
  EXPECT_EQ(device->puts, (FamilyPuts{{'f', 8, 2}, {'f', 8, 2}, {'f', 69, 18}, {'f', 71, 20}}));
}

TEST(FamilyWhiteBalance, OlderHisPacksRedAndBlue) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  device->ranges[{'h', 14}] = {0x0000, 0x3F3F, 0x2010};
  device->values = {{{'h', 14}, 0x1E10}, {{'h', 16}, 0}};
  Fixture x(device);
  x.OpenEngine(kFamilyHis);
  CCameraBaseDlg* s = x.Get("CCameraWBFamilyDlg", 1373);
  EXPECT_EQ(Slider(s, kRed)->value(), 0x10);
  EXPECT_EQ(Slider(s, kBlue)->value(), 0x1E);
  EXPECT_EQ(Slider(s, kBlue)->maximum(), 0x3F);
  Slider(s, kRed)->setValue(18);
  Slider(s, kBlue)->setValue(20);
  EXPECT_EQ(device->puts.back(), (std::tuple<char, int, int32_t>{'h', 14, 5138}));
  Button(s, kDefaults)->click();
  EXPECT_EQ(device->puts.back(), (std::tuple<char, int, int32_t>{'h', 14, 32 * 256 + 16}));
  EXPECT_EQ(Text(s, 1456), "32");
}

TEST(FamilyWhiteBalance, NewerHisThreeGainsFollowTheDevice) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  device->ranges = {{{'h', 16}, {0, 2, 1}}, {{'h', 28}, {0, 255, 128}}, {{'h', 29}, {0, 255, 128}}, {{'h', 30}, {0, 255, 128}}};
  device->values = {{{'h', 28}, 100}, {{'h', 29}, 110}, {{'h', 30}, 120}, {{'h', 16}, 1}};
  Fixture x(device);
  x.OpenEngine(kFamilyHis | kFamilyHisGen10);
  auto* s = dynamic_cast<CCameraWBFbsHisBaseDlg*>(x.Get("CCameraWBHisDlg", 1607));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Control(kOnce), nullptr);
  EXPECT_TRUE(Checked(s, kGlobal));
  EXPECT_EQ(Text(s, 1455), "110");
  EXPECT_FALSE(On(s, kGreen));
  Button(s, kRoi)->click();
  // In the region mode the device's values are read again; only changes move.
  device->values[{'h', 28}] = 90;
  s->ReadGains();
  EXPECT_EQ(Slider(s, kRed)->value(), 90);
  Button(s, kManual)->click();
  Slider(s, kGreen)->setValue(77);
  device->puts.clear();
  Button(s, kDefaults)->click();
  EXPECT_EQ(device->puts, (FamilyPuts{{'h', 28, 128}, {'h', 29, 128}, {'h', 30, 128}, {'h', 16, 1}}));
  EXPECT_TRUE(Checked(s, kGlobal));
  // Without a family device everything rests.
  x.f.pane->MutableState().familyFlags = 0;
  s->RefreshFromCamera();
  for (int id : {kRed, kGlobal, kDefaults}) EXPECT_FALSE(On(s, id)) << id;
}

}  // namespace
