// The focus and focus-and-zoom sections: the slider mapping, steps at the ends, distances,
// the entry dialogs, the mouse wheel and slider release, zoom changes, Reset, repeat timing.
#include "app/camera/CameraAfDlg.h"
#include "app/camera/CameraMotorDlg.h"
#include "app/widgets/UpDownField.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "tests/app/camera/PaneHarness.h"
#include "tests/sim/ProbeCam.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace panetest;

// A camera with a focus motor over [100, 900] and its position.
class FocusCam : public sim::ProbeCam {
 public:
  // Option 36 is the focus position and starts at the upper end, so "+" has no room until
  // something lowers it. Option 37 receives the mode commands.
  FocusCam() {
    optionsOnly = true;
    options[36].value = 900;
    options[37].value = 0;
  }
  // Copies the plain record byte for byte, so its layout has to match the one the caller's
  // FocusMotor has.
  HRESULT get_FocusMotor(FocusMotor* m) override {
    std::memcpy(m, &motor, sizeof motor);
    return S_OK;
  }
  // The highest position comes before the lowest. 50000 and 2 are the distances in micrometres at
  // those two ends.
  FocusMotorRecord motor{900, 100, 0, 50000, 2, 0, 0};
};

// Runs the section on a hand-filled state with no pane around it. The camera is borrowed and must
// outlive this object.
struct AfSection {
  explicit AfSection(FocusCam& cam, bool engine = true) {
    state.backendKind = kBackendSdk;
    state.camera = &cam;
    // The high word's 0x20 is set for each camera with a motor here; 0x800000 adds the focus
    // engine, without which just Manual is offered. The flags must be in the state before
    // CreateSection builds the controls.
    const auto m = ModelOf(uint64_t(0x20) << 32 | (engine ? 0x800000 : 0));
    std::memcpy(state.model.bytes, m.data(), m.size());
    af = std::make_unique<CCameraAfDlg>(&state);
    af->CreateSection(1580, nullptr);
  }
  QSlider* Slider() { return qobject_cast<QSlider*>(af->Control(1585)); }
  QString Text(int id) {
    if (auto* l = qobject_cast<QLabel*>(af->Control(id))) return l->text();
    return qobject_cast<QAbstractButton*>(af->Control(id))->text();
  }
  void Click(int id) { qobject_cast<QAbstractButton*>(af->Control(id))->click(); }
  // Declared before the section, so it is destroyed after it and the section's pointer stays valid
  // to the end.
  CameraControlState state;
  std::unique_ptr<CCameraAfDlg> af;
};

TEST(FocusSection, MappingEndsAndDistance) {
  // The slider runs against the position: each direction is low + high - x, so 900 gives 100 + 900
  // - 900 = 100 and 345 gives 655 and back.
  EXPECT_EQ(SliderPosition(900, 100, 900), 100);
  EXPECT_EQ(SliderValue(100, 100, 900), 900);
  EXPECT_EQ(SliderValue(SliderPosition(345, 100, 900), 100, 900), 345);

  FocusCam cam;
  AfSection s(cam);
  EXPECT_EQ(s.Slider()->minimum(), 100);
  EXPECT_EQ(s.Slider()->maximum(), 900);
  EXPECT_EQ(s.Slider()->value(), 100);  // 900 stands at the top
  EXPECT_EQ(s.Text(1604), "900");
  EXPECT_EQ(s.Text(1605), "100");
  EXPECT_EQ(s.Text(1602), "900");
  EXPECT_EQ(s.Text(1600), "50.00mm");
  cam.optionWrites.clear();
  s.Click(1092);  // "+" at the top
  EXPECT_TRUE(cam.optionWrites.empty());
  s.Click(1101);
  EXPECT_EQ(cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{36, 899}}));
  // The bottom: value 100, distance 2 um shows as zero.
  s.Slider()->setValue(900);
  // Moving the handle does not carry out the move; this call does. Slider 900 stands for position
  // 100.
  s.af->SetFocusFromSlider(900);
  EXPECT_EQ(s.Text(1600), "0.00mm");
  EXPECT_EQ(s.Text(1602), "100");
  cam.optionWrites.clear();
  s.Click(1101);
  EXPECT_TRUE(cam.optionWrites.empty());
}

TEST(FocusSection, WithoutFocusEngineOnlyManual) {
  FocusCam cam;
  AfSection s(cam, false);
  EXPECT_TRUE(qobject_cast<QRadioButton*>(s.af->Control(1587))->isChecked());
  EXPECT_FALSE(s.af->Control(1586)->isEnabled());
  EXPECT_FALSE(s.af->Control(1570)->isEnabled());
  EXPECT_TRUE(s.Slider()->isEnabled());
  cam.optionWrites.clear();
  s.Click(1556);
  // Command 3 goes out once and polling stays off, unlike after the Auto button.
  EXPECT_EQ(cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{37, 3}}));
  EXPECT_FALSE(s.af->Polling());
}

TEST(FocusSection, WheelKeepsPollingAndReleaseClearsIt) {
  FocusCam cam;
  AfSection s(cam);
  s.Click(1586);  // Auto: polling
  EXPECT_TRUE(s.af->Polling());
  cam.optionWrites.clear();
  s.Slider()->setValue(300);
  // The wheel message is queued, so nothing reaches the camera until the posted events are sent.
  // Slider 300 then becomes position 100 + 900 - 300 = 700, written once.
  ui::Post(s.af.get(), msg::kSliderWheel, reinterpret_cast<WPARAM>(ui::HandleOf(s.Slider())), 100);
  QCoreApplication::sendPostedEvents(s.af.get());
  EXPECT_EQ(cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{36, 700}}));
  EXPECT_TRUE(s.af->Polling());
  emit s.Slider()->sliderReleased();
  EXPECT_FALSE(s.af->Polling());
}

TEST(FocusEntryDialogs, ParsingAndRanges) {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  // Millimetres are kept as whole micrometres, so 12.5 gives 12500 and 12.3456 is cut to 12345;
  // zoom is kept in tenths, so 1.55 gives 15. An empty zoom counts as 0, which passes only when
  // the lower limit is 0. A value like 1e300 has to be refused before it is converted to int.
  struct Case {
    const char* what;
    // Each call returns a new dialog that the loop takes ownership of.
    std::function<CFocusEntryDlg*()> make;
    const char* typed;
    int value;         // after OK; ignored when refused
    const char* box;   // empty: accepted
    const char* text;  // the distance dialog's text after OK
  } cases[] = {
      {"distance trimmed", [] { return new CAf1Dlg(50000, 0, 0, ""); }, " 12.5 ", 12500, "", "12.50mm"},
      {"distance with unit", [] { return new CAf1Dlg(50000, 0, 0, ""); }, "12.5mm", 0, "The input is not valid.", ""},
      {"distance truncated", [] { return new CAf1Dlg(50000, 0, 0, ""); }, "12.3456", 12345, "", ""},
      {"distance out of range", [] { return new CAf1Dlg(50000, 0, 0, ""); }, "50.001", 0, "The value is out of range.", ""},
      {"distance huge", [] { return new CAf1Dlg(50000, 0, 0, ""); }, "1e300", 0, "The value is out of range.", ""},
      {"zoom", [] { return new CZoomDlg(40, 10, 10); }, "1.55", 15, "", ""},
      {"zoom empty", [] { return new CZoomDlg(40, 10, 10); }, "", 0, "The value is out of range.", ""},
      {"zoom empty with 0", [] { return new CZoomDlg(40, 0, 10); }, "", 0, "", ""},
      {"position", [] { return new CAf2Dlg(900, 100, 500); }, "123", 123, "", ""},
      {"position letter", [] { return new CAf2Dlg(900, 100, 500); }, "12a", 0, "Please enter a whole number.", ""},
      {"position range", [] { return new CAf2Dlg(900, 100, 500); }, "99", 0, "The value is out of range.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompter.shown.clear();
    std::unique_ptr<CFocusEntryDlg> d(c.make());
    d->Edit()->setText(c.typed);
    d->accept();
    const bool refused = *c.box != 0;
    // Rejected is also the result of a dialog that was never closed, so the number of prompts
    // below is what proves a refusal.
    EXPECT_EQ(d->result(), refused ? QDialog::Rejected : QDialog::Accepted);
    ASSERT_EQ(prompter.shown.size(), refused ? 1u : 0u);
    if (refused) {
      EXPECT_EQ(prompter.shown[0].text, c.box);
      continue;
    }
    EXPECT_EQ(d->value, c.value);
    if (auto* a1 = dynamic_cast<CAf1Dlg*>(d.get()); a1 && *c.text) { EXPECT_EQ(a1->text, c.text); }
  }
  CAf2Dlg position(9999, 0, 5);
  EXPECT_EQ(position.Edit()->maxLength(), 4);
}

TEST(FocusEntryDialogs, PositionUpDownStepsTheEditWithinTheRange) {
  CAf2Dlg dlg(900, 100, 500);
  auto* upDown = dlg.findChild<CUpDownCtrl*>("1149");
  ASSERT_EQ(upDown, dlg.UpDown());
  EXPECT_EQ(upDown->Minimum(), 100);
  EXPECT_EQ(upDown->Maximum(), 900);
  EXPECT_EQ(upDown->Pos(), 500);
  auto arrow = [&](bool up) { upDown->findChild<QToolButton*>(up ? "up" : "down")->click(); };
  arrow(true);
  EXPECT_EQ(dlg.Edit()->text(), "501");
  // The text is changed without the arrows, so the next step must start from the edit and not from
  // the earlier 501: 899 goes to 900, and the second click stays there.
  dlg.Edit()->setText("899");
  arrow(true);
  arrow(true);
  EXPECT_EQ(dlg.Edit()->text(), "900");
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.value, 900);
  CAf2Dlg low(900, 100, 100);
  low.UpDown()->findChild<QToolButton*>("down")->click();
  EXPECT_EQ(low.Edit()->text(), "100");
}

TEST(FocusEntryDialogs, ZoomLabelAndRepeatInterval) {
  struct Rate {
    int perSecond, ms;
  } rates[] = {{0, 250}, {-1, 250}, {30, 33}, {25, 40}, {2, 500}};
  // The interval is 1000 divided by the rate with the fraction dropped, so 30 gives 33. Zero and
  // negative rates take 250, which also avoids dividing by zero.
  for (const Rate& r : rates) { EXPECT_EQ(KeyboardRepeatIntervalMs(r.perSecond), r.ms) << r.perSecond; }
}

// The focus-and-zoom section on a harvex camera: parameters kept by plain functions.
std::map<int, int> g_focusPara;
std::vector<std::pair<int, int>> g_focusPuts;
// An unknown parameter still reports success but leaves the output untouched, so the caller's own
// initial value survives.
int32_t FocusGetPara(void*, int32_t p, int32_t* v) {
  if (g_focusPara.count(p)) *v = g_focusPara[p];
  return 0;
}
// Logs the write and stores it too, so a later read returns what the section wrote.
int32_t FocusPutPara(void*, int32_t p, int32_t v) {
  g_focusPuts.push_back({p, v});
  g_focusPara[p] = v;
  return 0;
}

struct AfdmSection {
  AfdmSection() : f(false, {"CTestOnlyDlg"}) {
    f.env.harvex.getPara = &FocusGetPara;
    f.env.harvex.putPara = &FocusPutPara;
    f.Make();
    // Parameter 25 is the focus position, 26 takes commands and 41 is the zoom in tenths, so 20
    // shows as 2.0X. They are set before CreateSection, which reads them.
    g_focusPara = {{25, 300}, {26, 0}, {41, 20}};
    g_focusPuts.clear();
    CameraControlState& st = f.pane->MutableState();
    st.backendKind = kBackendHarvex;
    st.camera = &handle;
    st.harvexDevice.flags = kHarvexFocusZoom;
    // The last number is the default: Reset waits for focus 500 and shows zoom 10 as 1.0X.
    st.harvexDevice.params[25] = {0, 0, 1000, 500};
    st.harvexDevice.params[41] = {0, 10, 40, 10};
    afdm = std::make_unique<CCameraAfdmDlg>(&st);
    afdm->CreateSection(1721, nullptr);
  }
  // The section goes first because it points into the pane's state. The pane follows here and not
  // with the members, since handle is declared after the fixture and would otherwise be gone
  // before the pane that refers to it.
  ~AfdmSection() {
    afdm.reset();
    f.pane.reset();
  }
  QString Text(int id) { return qobject_cast<QAbstractButton*>(afdm->Control(id))->text(); }
  bool Enabled(int id) { return afdm->Control(id)->isEnabled(); }
  PaneFixture f;
  int handle = 0;
  std::unique_ptr<CCameraAfdmDlg> afdm;
};

TEST(FocusZoomSection, ZoomChangeShowsAutoWithoutAModeCommand) {
  AfdmSection s;
  EXPECT_EQ(s.Text(1177), "2.0X");
  EXPECT_EQ(s.Text(1141), "300");
  EXPECT_TRUE(s.Enabled(1585));
  qobject_cast<QAbstractButton*>(s.afdm->Control(1131))->click();  // zoom "+"
  // A single write proves that no command went to parameter 26, although the Auto button becomes
  // checked.
  EXPECT_EQ(g_focusPuts, (std::vector<std::pair<int, int>>{{41, 21}}));
  EXPECT_EQ(s.Text(1177), "2.1X");
  EXPECT_TRUE(qobject_cast<QRadioButton*>(s.afdm->Control(1586))->isChecked());
  EXPECT_FALSE(s.Enabled(1585));
  EXPECT_FALSE(s.Enabled(1092));
  EXPECT_FALSE(s.Enabled(1570));
}

TEST(FocusZoomSection, ResetKeepsEverythingDisabledUntilTheFocusIsHome) {
  AfdmSection s;
  qobject_cast<QAbstractButton*>(s.afdm->Control(1251))->click();
  EXPECT_EQ(g_focusPuts, (std::vector<std::pair<int, int>>{{26, 3}}));
  EXPECT_EQ(s.Text(1177), "1.0X");  // the zoom default is shown, not written
  EXPECT_TRUE(s.afdm->ResetRunning());
  const int ids[] = {1586, 1587, 1585, 1726, 1092, 1101, 1131, 1063, 1141, 1177, 1251, 1570};
  for (int id : ids) { EXPECT_FALSE(s.Enabled(id)) << id; }
  // A position report short of the default 500 must not end the reset; only the report of 500
  // below enables the controls and selects Manual.
  s.afdm->OnFocusNotify(25, 400);
  for (int id : ids) { EXPECT_FALSE(s.Enabled(id)) << id; }
  s.afdm->OnFocusNotify(25, 500);
  EXPECT_FALSE(s.afdm->ResetRunning());
  EXPECT_TRUE(qobject_cast<QRadioButton*>(s.afdm->Control(1587))->isChecked());
  for (int id : ids) { EXPECT_TRUE(s.Enabled(id)) << id; }
}

}  // namespace

namespace {

TEST(FocusMotorSection, CoarseStepsStopAtTheEnds) {
  FocusCam cam;  // positions 100 to 900
  // Overrides the 900 from the constructor. Here the slider follows the position directly, so 100
  // is its left end and "+" moves towards it.
  cam.options[36].value = 100;
  CameraControlState state;
  state.backendKind = kBackendSdk;
  state.camera = &cam;
  const auto m = ModelOf(uint64_t(0x20) << 32);
  std::memcpy(state.model.bytes, m.data(), m.size());
  CCameraMotorDlg motor(&state);
  motor.CreateSection(1592, nullptr);
  auto* slider = qobject_cast<QSlider*>(motor.Control(1585));
  EXPECT_EQ(slider->value(), 100);
  cam.optionWrites.clear();
  qobject_cast<QAbstractButton*>(motor.Control(1092))->click();  // coarse "+" at the minimum
  EXPECT_TRUE(cam.optionWrites.empty());
  slider->setValue(895);
  qobject_cast<QAbstractButton*>(motor.Control(1101))->click();  // coarse "-" 5 below the maximum
  // The coarse step is longer than the 5 left from 895, so it is cut to the limit and 900 is
  // written. Setting the slider to 895 by itself wrote nothing.
  EXPECT_EQ(cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{36, 900}}));
  EXPECT_EQ(slider->value(), 900);
}

}  // namespace
