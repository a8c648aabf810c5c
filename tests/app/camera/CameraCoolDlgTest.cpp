// The cooling and heating sections on a camera double: the typed target in both units, its
// range, the power text, a cooler without a switch, Return in the edit, the collapsed group
// and the heater slider.
#include "app/camera/CameraCoolDlg.h"
#include "app/view/CaptureEnv.h"
#include "platform/ui/Prompter.h"
#include "tests/app/camera/PaneHarness.h"
#include "tests/sim/ProbeCam.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace panetest;

// A camera with a cooler, its fan and its target as the section reads and writes them.
class ThermalCam : public sim::ProbeCam {
 public:
  ThermalCam() { optionsOnly = true; }
  HRESULT get_TEC(int* on) override {
    if (on) *on = tec;
    return S_OK;
  }
  HRESULT put_TEC(int on) override {
    tec = on;
    return S_OK;
  }
  HRESULT get_TECTarget(int* t) override {
    if (t) *t = target;
    return S_OK;
  }
  // Every write is logged and also becomes the value that get_TECTarget returns, so a later
  // refresh reads back what was applied.
  HRESULT put_TECTarget(int t) override {
    targets.push_back(t);
    target = t;
    return S_OK;
  }
  HRESULT get_Fan(unsigned short* s) override {
    if (s) *s = fan;
    return S_OK;
  }
  HRESULT put_Fan(int s) override {
    fan = (unsigned short)s;
    return S_OK;
  }
  int get_FanMaxSpeed() override { return 3; }
  // The target is in tenths of a degree Celsius: -100 is -10.0 °C.
  int tec = 1, target = -100;
  unsigned short fan = 1;
  std::vector<int> targets;
};

// These are bits of the 64-bit model flags. Bit 39 does not fit an int, hence the ull suffix on
// the shift.
constexpr uint64_t kTec = 0x80, kFan = 0x10000, kSwitch = 0x20000, kHeater = 1ull << 39;

struct Section {
  // The state is filled before the section is built on it, because creation already reads the
  // camera and the model flags. A test must therefore set up its camera first, and the camera must
  // outlive this object.
  explicit Section(ThermalCam& cam, uint64_t flags) {
    state.backendKind = kBackendSdk;
    state.camera = &cam;
    const auto m = ModelOf(flags);
    std::memcpy(state.model.bytes, m.data(), m.size());
    cool = std::make_unique<CCameraCoolDlg>(&state);
    cool->CreateSection(1380, nullptr);
  }
  QLineEdit* Edit() { return qobject_cast<QLineEdit*>(cool->Control(1039)); }
  QString Power() { return qobject_cast<QLabel*>(cool->Control(1184))->text(); }
  // keyClicks adds to the text that is there, so the edit is cleared first. Key events act as user
  // input, which setText would not.
  void Type(const QString& text) {
    Edit()->clear();
    QTest::keyClicks(Edit(), text);
  }
  // Declared before the section, so it is destroyed after it; the section holds a pointer to this
  // state.
  CameraControlState state;
  std::unique_ptr<CCameraCoolDlg> cool;
};

// The unit is a global setting. The destructor goes back to Celsius rather than to the earlier
// value, so these scopes must not be nested.
struct UnitScope {
  explicit UnitScope(bool c) { Capture().centigrade = c; }
  ~UnitScope() { Capture().centigrade = true; }
};

// Fahrenheit input is converted before the range check: 14 °F is (14 - 32) * 5/9 = -10 °C, written
// as -100, while 104.2 °F is about 40.1 °C and lies above the limit of 40.0. "nan" and "1e300"
// parse as numbers and must fail the range check before any conversion to int; a nan compares
// false with both limits. "12x" does not parse and gets the other message.
TEST(CameraCoolDlg, TypedTargetsInBothUnitsAndTheirRange) {
  struct Case {
    bool centigrade;
    const char* typed;
    bool rangeFails;
    std::vector<int> applied;
    const char* box;  // the warning, empty for none
  } cases[] = {
      {false, "14", false, {-100}, ""},
      {true, "-10.05", false, {-100}, ""},
      {true, " 40.0 ", true, {400}, ""},
      {true, "-50", true, {-500}, ""},
      {true, "40.1", true, {}, "The target temperature must be between -50.0 and 40.0."},
      {false, "104.2", true, {}, "The target temperature must be between -58.0 and 104.0."},
      {true, "1e300", true, {}, "The target temperature must be between -50.0 and 40.0."},
      {true, "nan", true, {}, "The target temperature must be between -50.0 and 40.0."},
      {true, "12x", false, {}, "The input is not valid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    UnitScope unit(c.centigrade);
    ThermalCam cam;
    // Option 109 packs the upper limit into the high 16 bits and the lower limit into the low 16.
    // The uint16_t cast keeps the sign bits of -1000 out of the upper half. When the read fails,
    // the limits are -50.0 and 40.0.
    cam.options[109] = {S_OK, c.rangeFails ? E_FAIL : S_OK, int(uint32_t(uint16_t(600)) << 16 | uint16_t(-1000))};
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scoped(prompter);
    Section s(cam, kTec | kSwitch);
    s.Type(c.typed);
    EXPECT_TRUE(s.cool->Control(1092)->isEnabled());
    QTest::mouseClick(qobject_cast<QAbstractButton*>(s.cool->Control(1092)), Qt::LeftButton);
    EXPECT_EQ(cam.targets, c.applied);
    ASSERT_EQ(prompter.shown.size(), std::string(c.box).empty() ? 0u : 1u);
    if (!prompter.shown.empty()) { EXPECT_EQ(prompter.shown[0].text, c.box); }
    // The button is disabled again after a click, whether the value was written or rejected.
    EXPECT_FALSE(s.cool->Control(1092)->isEnabled());
  }
}

TEST(CameraCoolDlg, ReturnInTheEditAppliesAndTheUnitShowsInTheLabel) {
  UnitScope unit(false);
  ThermalCam cam;
  Section s(cam, kTec | kSwitch);
  EXPECT_EQ(qobject_cast<QLabel*>(s.cool->Control(1182))->text(), "Target Temperature(°F):");
  EXPECT_EQ(s.Edit()->text(), "14.0");  // -10.0 °C
  s.Type("32");
  QTest::keyClick(s.Edit(), Qt::Key_Return);
  // Delivers what the key press posted to the section, so that the target is written before the
  // check. 32 °F is 0 °C.
  QCoreApplication::sendPostedEvents(s.cool.get());
  EXPECT_EQ(cam.targets, std::vector<int>{0});
}

// The text is voltage over maximum: 3/12 gives 25.0%, and 15/12 is capped at 100.0%. A cooler that
// is off shows "0%" without a decimal, unlike a running one at zero voltage.
TEST(CameraCoolDlg, PowerText) {
  struct Case {
    int tec, voltage, maximum;
    const char* text;
  } cases[] = {{1, 3, 12, "25.0%"}, {1, 15, 12, "100.0%"}, {0, 3, 12, "0%"}, {1, 0, 12, "0.0%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ThermalCam cam;
    cam.tec = c.tec;
    cam.options[32].value = c.voltage;
    cam.options[33].value = c.maximum;
    Section s(cam, kTec | kSwitch);
    EXPECT_EQ(s.Power(), c.text);
  }
}

// The missing switch bit outweighs the camera's answer of 0: the on button is checked but cannot
// be changed, and the power is a fixed "100%" rather than a computed ratio. The fan slider is
// disabled because the fan bit is missing as well.
TEST(CameraCoolDlg, CoolerWithoutSwitchIsAlwaysOn) {
  ThermalCam cam;
  cam.tec = 0;
  Section s(cam, kTec);
  EXPECT_TRUE(qobject_cast<QRadioButton*>(s.cool->Control(1215))->isChecked());
  EXPECT_FALSE(s.cool->Control(1215)->isEnabled());
  EXPECT_FALSE(s.cool->Control(1140)->isEnabled());
  EXPECT_TRUE(s.Edit()->text().isEmpty());
  EXPECT_FALSE(s.Edit()->isEnabled());
  EXPECT_FALSE(s.cool->Control(1409)->isEnabled());
  EXPECT_EQ(s.Power(), "100%");
}

TEST(CameraCoolDlg, SwitchAndFan) {
  ThermalCam cam;
  cam.tec = 0;
  Section s(cam, kTec | kSwitch | kFan);
  auto* fan = qobject_cast<QSlider*>(s.cool->Control(1409));
  EXPECT_EQ(fan->maximum(), 3);
  EXPECT_EQ(fan->value(), 1);
  EXPECT_FALSE(s.Edit()->isEnabled());
  // Switching on writes to the camera and enables the target edit at once, without a new refresh.
  qobject_cast<QRadioButton*>(s.cool->Control(1215))->click();
  EXPECT_EQ(cam.tec, 1);
  EXPECT_TRUE(s.Edit()->isEnabled());
  fan->setValue(3);
  EXPECT_EQ(cam.fan, 3);
}

TEST(CameraCoolDlg, CollapsedGroupSkipsThePowerRefresh) {
  PaneFixture f(false, ClassesOtherThan({"CCameraCoolDlg"}));
  CCameraPane& p = f.Make();
  ThermalCam cam;
  cam.options[32].value = 3;
  cam.options[33].value = 12;
  const auto m = ModelOf(kTec | kSwitch);
  p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
  auto* cool = static_cast<CCameraCoolDlg*>(p.Section("CCameraCoolDlg"));
  ASSERT_NE(cool, nullptr);
  const int group = p.RememberedGroups().cool;
  ASSERT_GE(group, 0);
  auto* power = qobject_cast<QLabel*>(cool->Control(1184));
  EXPECT_EQ(power->text(), "25.0%");
  cam.options[32].value = 6;
  p.Tasks()->CollapseGroup(group, true);
  // OnTimer is called directly, so the test does not wait for a real timer. The camera already
  // reports 6 of 12, but the label keeps the 25.0% of the first refresh until the group is
  // expanded and the timer runs again.
  cool->OnTimer(1);
  EXPECT_EQ(power->text(), "25.0%");
  p.Tasks()->CollapseGroup(group, false);
  cool->OnTimer(1);
  EXPECT_EQ(power->text(), "50.0%");
}

TEST(CameraHeatDlg, SliderRangeAndWrites) {
  ThermalCam cam;
  cam.options[54].value = 5;
  cam.options[55].value = 2;
  CameraControlState state;
  state.backendKind = kBackendSdk;
  state.camera = &cam;
  // Both passes share one state; only the model bytes are replaced before each section is created.
  for (uint64_t flags : {uint64_t(0), kHeater}) {
    const auto m = ModelOf(flags);
    std::memcpy(state.model.bytes, m.data(), m.size());
    CCameraHeatDlg heat(&state);
    heat.CreateSection(282, nullptr);
    auto* slider = qobject_cast<QSlider*>(heat.Control(1409));
    EXPECT_EQ(slider->isEnabled(), flags != 0);
    if (!flags) continue;
    EXPECT_EQ(slider->maximum(), 5);
    EXPECT_EQ(slider->value(), 2);
    // Setting the slider's range and position during creation must not be taken for a user's
    // change and written back to the camera.
    EXPECT_TRUE(cam.optionWrites.empty());
    slider->setValue(4);
    EXPECT_EQ(cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{55, 4}}));
  }
}

}  // namespace
