// White balance of SDK cameras (temperature and tint, RGB gains, the continuous interval and
// its options dialog) and of sam devices, on a real pane.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/WhiteBalanceSections.h"
#include "platform/ui/Prompter.h"
#include "tests/app/camera/ResolutionCam.h"

#include <gtest/gtest.h>

using namespace panetest;

namespace {

// The fixture passes the complement of this list to the pane, so a new section under test has to
// be named here.
const std::vector<std::string> kRealWb = {"CCameraWBTemptintDlg", "CCameraWBRgbgainDlg", "CCameraWBSamDlg"};

// Opens either an SDK camera, through OpenSdk, or an engine device, by calling the pane directly.
// Tests set the camera's values before opening it.
struct WbFixture {
  explicit WbFixture(std::shared_ptr<trelvo::FakeFamilyDevice> device = std::make_shared<trelvo::FakeFamilyDevice>())
      : f(false, ClassesOtherThan(kRealWb)), dev(std::move(device)) {
    cam.optionsOnly = true;
    // Option 108 is the continuous balance; it starts switched off.
    cam.options[108].value = 0;
    f.Make();
  }
  void OpenSdk(uint64_t flags = 0) {
    // The pane receives a pointer into this array, so the bytes are kept in the fixture and not in
    // a local variable.
    model = ModelOf(flags);
    f.pane->OnCameraChanged(dev.source, &cam, kBackendSdk, 0, model.data());
  }
  CCameraBaseDlg* Get(const char* cls, int templateId) { return RefreshedSection(*f.pane, cls, templateId); }
  PaneFixture f;
  EngineDevice dev;
  ResolutionCam cam;
  std::array<uint8_t, 176> model{};
};

TEST(WhiteBalance, ContinuousIntervalAndItsDialog) {
  TempProfile profile;
  // An empty profile gives the default of 1000. Stored values are limited to 100..600000 on
  // reading, so 50 becomes 100 and 700000 becomes 600000.
  EXPECT_EQ(AwbContinuousInterval(profile.profile.get()), 1000);
  profile->WriteInt("CameraWB", "AwbContinous", 50);
  EXPECT_EQ(AwbContinuousInterval(profile.profile.get()), 100);
  profile->WriteInt("CameraWB", "AwbContinous", 700000);
  EXPECT_EQ(AwbContinuousInterval(profile.profile.get()), 600000);

  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  CWbOptionDlg dlg(1000);
  // The dialog refuses bad input where the profile reader would limit it: 99 and 600001 lie just
  // outside the range, and text that is no number gets a message of its own.
  for (auto [text, key] : {std::pair{"99", "ids_outofrange"}, std::pair{"abc", "ids_inputv"}, std::pair{"600001", "ids_outofrange"}}) {
    script.shown.clear();
    dlg.Edit()->setText(text);
    dlg.accept();
    // A refused accept leaves the dialog unaccepted after exactly one message, so the user can
    // correct the entry.
    EXPECT_NE(dlg.result(), QDialog::Accepted) << text;
    ASSERT_EQ(script.shown.size(), 1u) << text;
    EXPECT_EQ(script.shown[0].text, LoText(key));
  }
  dlg.Edit()->setText("600000");
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.interval, 600000);
}

TEST(WhiteBalance, TemperatureAndTintOfAnSdkCamera) {
  WbFixture x;
  x.cam.temperature = 5000, x.cam.tint = 900;
  // The interval is below the minimum on purpose: switching continuous mode on must send 100, not
  // 50.
  x.f.profile->WriteInt("CameraWB", "AwbContinous", 50);
  x.OpenSdk();
  CCameraBaseDlg* s = x.Get("CCameraWBTemptintDlg", 124);
  EXPECT_EQ(Text(s, 1180), "5000");
  EXPECT_EQ(Slider(s, 1183)->value(), 900);
  Slider(s, 1170)->setValue(7000);
  // The camera takes temperature and tint as a pair, so moving one slider sends the other's
  // current value too.
  EXPECT_EQ(x.cam.tempTintWrites.back(), (std::pair<int, int>{7000, 900}));
  // Continuous mode takes the stored interval, clamped.
  Button(s, 1059)->click();
  EXPECT_EQ(x.cam.optionWrites.back(), (std::pair<unsigned, int>{108, 100}));
  // The one-shot result arrives from the camera's thread as 1025.
  Button(s, 1158)->click();
  ASSERT_NE(x.cam.awbOnce, nullptr);
  // Plays the camera's part by calling the callback the click registered, with the context it was
  // given. The result is only posted, so the texts change once the events are pumped.
  x.cam.awbOnce(4100, 1100, x.cam.awbContext);
  PumpEvents();
  EXPECT_EQ(Text(s, 1180), "4100");
  EXPECT_EQ(Text(s, 1188), "1100");
  Button(s, 1164)->click();
  // Defaults also end the continuous mode, which would otherwise go on changing the values just
  // restored.
  EXPECT_EQ(x.cam.optionWrites.back(), (std::pair<unsigned, int>{108, 0}));
  EXPECT_EQ(x.cam.tempTintWrites.back(), (std::pair<int, int>{6503, 1000}));
  EXPECT_FALSE(Button(s, 1059)->isChecked());
  // A mono camera gets nothing to adjust.
  x.OpenSdk(0x10);
  s->RefreshFromCamera();
  EXPECT_FALSE(s->Control(1170)->isEnabled());
}

// The three gains run from -127 and are written together: moving blue to -30 sends red 12 and
// green 0 with it.
TEST(WhiteBalance, GainsOfAnSdkCamera) {
  WbFixture x;
  x.cam.wbGain[0] = 12;
  x.OpenSdk();
  auto* s = dynamic_cast<CCameraWBSdkDlg*>(x.Get("CCameraWBRgbgainDlg", 1357));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Slider(s, 1451)->minimum(), -127);
  EXPECT_EQ(Text(s, 1454), "12");
  Slider(s, 1453)->setValue(-30);
  EXPECT_EQ(x.cam.gainWrites.back(), (std::vector<int>{12, 0, -30}));
  // The camera's gain event (6) reaches the section through the pane.
  x.cam.wbGain[1] = 44;
  // Reads the gains back from the camera, so green shows 44 without any write.
  s->UpdateState();
  EXPECT_EQ(Text(s, 1455), "44");
  Button(s, 1158)->click();
  ASSERT_NE(x.cam.awbInit, nullptr);
  x.cam.wbGain[2] = 5;
  // The callback's array agrees with the camera's own gains, so the expected blue of 5 holds
  // whichever of the two the section reads.
  const int g[3] = {12, 44, 5};
  x.cam.awbInit(g, x.cam.awbContext);
  PumpEvents();
  EXPECT_EQ(Text(s, 1456), "5");
}

// Parameters 18, 19 and 20 are the red, green and blue gains and 13 is the mode. In region mode
// the once button replaces the sliders and the defaults button.
TEST(WhiteBalance, SamDeviceModes) {
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  for (int p : {18, 19, 20}) device->values[{'s', p}] = 100;
  device->values[{'s', 13}] = 0;
  WbFixture x(device);
  x.f.pane->OnCameraChanged(x.dev.source, nullptr, kBackendEngine, kFamilySam, nullptr);
  CCameraBaseDlg* s = x.Get("CCameraWBSamDlg", 1647);
  EXPECT_TRUE(s->Control(1451)->isEnabled());
  EXPECT_FALSE(s->Control(1158)->isEnabled());
  Button(s, 1463)->click();  // ROI
  EXPECT_TRUE(s->Control(1158)->isEnabled());
  EXPECT_FALSE(s->Control(1164)->isEnabled());
  EXPECT_FALSE(s->Control(1451)->isEnabled());
  Button(s, 1158)->click();
  // The once button writes 3 to the mode parameter, a value of its own.
  EXPECT_EQ(device->puts.back(), (std::tuple<char, int, int32_t>{'s', 13, 3}));
  // The defaults button rests in region mode, so manual has to come back before it can be clicked.
  Button(s, 1461)->click();  // Manual
  Button(s, 1164)->click();
  // Blue is the last gain written and gets 128, while green gets 64, as the text below shows: the
  // defaults differ per channel.
  EXPECT_EQ(device->puts.back(), (std::tuple<char, int, int32_t>{'s', 20, 128}));
  EXPECT_EQ(Text(s, 1455), "64");
}

}  // namespace
