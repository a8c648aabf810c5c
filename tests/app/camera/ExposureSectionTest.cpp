// The exposure and gain section of cameras of the camera library and of the second library, in
// the real pane, and the auto-exposure options dialog.
#include "app/camera/CameraExposureDlg.h"
#include "app/camera/ExposureButton.h"
#include "app/camera/ExposureDialogs.h"
#include "app/camera/ExposureSectionParts.h"
#include "app/camera/ExposureText.h"
#include "app/core/Dpi.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/camera/ExposureControls.h"
#include "tests/app/camera/ExposureFakes.h"
#include "tests/app/camera/PaneHarness.h"

#include <QFontMetrics>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <thread>

using namespace panetest;
using namespace expotest;

namespace {
constexpr int kTargetText = 1139, kTimeButton = 1144, kGainButton = 1157;

// A pane with only the real exposure sections and one camera of the camera library open.
struct SdkPane {
  // Opens the camera as the application would and leaves the section ready to test. The camera is
  // held by reference, so it must outlive the pane, and a test sets its values before building
  // this.
  explicit SdkPane(ExpoCam& c, bool astronomy = false) : cam(c), f(astronomy, ClassesOtherThan(kExposureClasses)) {
    f.Make();
    // Kept in a local because OnCameraChanged gets a bare pointer into it.
    const auto m = ModelOf(0);
    f.pane->OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
    s = static_cast<CCameraExposureBaseDlg*>(f.pane->Section("CCameraExposureDlg"));
    // Delivers updates that were posted while the camera opened, so that tests start from a
    // settled section.
    QCoreApplication::sendPostedEvents();
  }
  ExpoCam& cam;
  PaneFixture f;
  CCameraExposureBaseDlg* s = nullptr;
};

// The table gives what stays usable while automatic exposure runs: policy 0 leaves the gain, 2
// leaves the time, 1 and 3 leave neither. With it switched off the policy has no effect, which the
// checks before the first and after the second click show.
TEST(ExposureSection, PolicyDecidesWhatAutomaticExposureLeavesToTheUser) {
  const struct {
    int policy;
    bool time, gain;
  } cases[] = {{0, false, true}, {1, false, false}, {2, true, false}, {3, false, false}};
  for (const auto& c : cases) {
    ExpoCam cam;
    cam.options[16].value = c.policy;
    SdkPane p(cam);
    ASSERT_TRUE(p.s && p.s->HasWindow());
    for (int id : {kTime, kTimeButton, kGain, kGainButton}) EXPECT_TRUE(On(p.s, id)) << c.policy;
    // The target only matters to automatic exposure, so it is the one control that goes the other
    // way.
    EXPECT_FALSE(On(p.s, kTarget));
    Click(p.s, kAuto);
    EXPECT_EQ(cam.autoOn, 1);
    EXPECT_EQ(On(p.s, kTime), c.time) << c.policy;
    EXPECT_EQ(On(p.s, kTimeButton), c.time) << c.policy;
    EXPECT_EQ(On(p.s, kGain), c.gain) << c.policy;
    EXPECT_EQ(On(p.s, kGainButton), c.gain) << c.policy;
    EXPECT_TRUE(On(p.s, kTarget));
    Click(p.s, kAuto);
    EXPECT_EQ(cam.autoOn, 0);
    for (int id : {kTime, kTimeButton, kGain, kGainButton}) EXPECT_TRUE(On(p.s, id)) << c.policy;
  }
}

// The callback may come on any thread, and widgets belong to the main one. So it must only post a
// message, and the section reads the camera again when that message arrives.
TEST(ExposureSection, TheCamerasOwnExposureChangesReachTheSectionOnlyAsMessages) {
  ExpoCam cam;
  SdkPane p(cam);
  EXPECT_EQ(p.s->timeButton->text(), "10ms");
  ASSERT_NE(cam.callback, nullptr);
  // The context is the section's window handle and not its address, which is what lets a callback
  // arrive after the section has gone.
  EXPECT_EQ(cam.context, ui::HandleOf(p.s));
  std::thread camera([&] { cam.AutoExposureStep(33250, 300); });
  // Joined before the checks: the callback has fully run by then, so the unchanged text shows that
  // it did no more than post.
  camera.join();
  // Nothing changed on the camera's thread; the posted refresh brings the new values.
  EXPECT_EQ(p.s->timeButton->text(), "10ms");
  QCoreApplication::sendPostedEvents(p.s);
  EXPECT_EQ(p.s->timeButton->text(), "33.25ms");
  EXPECT_EQ(ExposureSlider(p.s, kTime)->value(), int(ExposureTimeToSlider(33250, 100, 1000000)));
  EXPECT_EQ(ExposureSlider(p.s, kGain)->value(), 300);
  EXPECT_EQ(p.s->gainButton->text(), "300%");
  // Closing the camera takes the callback away from the next camera; a section that has gone
  // gets nothing from a late callback.
  const PEXPO_CALLBACK cb = cam.callback;
  // The pair is copied first, since closing the camera can replace what cam holds.
  void* const ctx = cam.context;
  p.f.pane.reset();
  cb(ctx);
  // There is nothing to compare here; the test passes if delivering the late message does not
  // touch the destroyed section.
  QCoreApplication::sendPostedEvents();
}

// Control 1316 restores the defaults. The time goes from 10000 to the camera's default 20000 and
// the target from 80 to 120, while automatic exposure stays on. The gain already starts at its
// default 100, so it just has to stay there.
TEST(ExposureSection, DefaultsLeaveAutomaticExposureAndSetTheTarget) {
  ExpoCam cam;
  cam.autoOn = 1;
  cam.target = 80;
  SdkPane p(cam);
  EXPECT_TRUE(static_cast<QAbstractButton*>(p.s->Control(kAuto))->isChecked());
  EXPECT_EQ(expo::Text(p.s, kTargetText), "80");
  Click(p.s, 1316);
  EXPECT_EQ(cam.autoOn, 1);
  EXPECT_EQ(cam.target, 120);
  EXPECT_EQ(cam.time, 20000u);
  EXPECT_EQ(cam.gain, 100);
  EXPECT_EQ(expo::Text(p.s, kTargetText), "120");
  EXPECT_EQ(ExposureSlider(p.s, kTarget)->value(), 120);
  EXPECT_EQ(p.s->timeButton->text(), "20ms");
  EXPECT_TRUE(static_cast<QAbstractButton*>(p.s->Control(kAuto))->isChecked());
}

// The same texts as FormatGain gives, but with mode and minimum taken through the section: the
// minimum comes from the camera's gain range.
TEST(ExposureSection, GainTextFollowsTheDisplayMode) {
  const int saved = GainDisplayMode();
  const struct {
    int mode;
    unsigned short min;
    const char* text;
  } cases[] = {{0, 100, "150%"}, {1, 100, "1.50"}, {2, 100, "3.52dB"}, {0, 0, "150%"}, {1, 0, "150"}, {2, 0, "150"}};
  for (const auto& c : cases) {
    // Set before the pane is built, because the button text is made when the camera opens.
    GainDisplayMode() = c.mode;
    ExpoCam cam;
    cam.gain = 150, cam.gainMin = c.min;
    SdkPane p(cam);
    EXPECT_EQ(p.s->gainButton->text(), c.text) << c.mode << " " << c.min;
  }
  // The preferences change the mode; the pane shows the gain again.
  GainDisplayMode() = 0;
  ExpoCam cam;
  cam.gain = 150;
  SdkPane p(cam);
  GainDisplayMode() = 1;
  // The pane is already open, so the new mode has to reach its text through this call.
  p.f.pane->ApplyDisplayPreferences();
  EXPECT_EQ(p.s->gainButton->text(), "1.50");
  GainDisplayMode() = saved;
}

// The width is measured once from the widest possible text, so the buttons do not change size as
// the time changes. For a maximum of 3600 s that is the seconds "3600s" with the longest rest,
// "999.999ms", plus 16 scaled pixels.
TEST(ExposureSection, ValueButtonsAreAsWideAsTheLongestTimeText) {
  ExpoCam cam;
  cam.timeMax = 3600000000u;
  SdkPane p(cam);
  const int w = QFontMetrics(p.s->timeButton->font()).horizontalAdvance("3600s999.999ms") + ScaleDpi(16);
  for (int id : {kTimeButton, kGainButton}) {
    // The layout's stored rectangle is checked as well as the widget, since a later layout pass
    // works from the rectangle and would undo a width set on the widget alone.
    const RECT r = p.s->FindAnchor(id).rect;
    EXPECT_EQ(r.right - r.left, w) << id;
    EXPECT_EQ(p.s->Control(id)->width(), w) << id;
  }
  // The seconds dialog serves a maximum of 10 s and more.
  OnModal([](QDialog* d) {
    EXPECT_NE(dynamic_cast<CExposureTimeSecDlg*>(d), nullptr);
    d->reject();
  });
  // The click opens a modal dialog and returns only when it is closed, so the handler that closes
  // it has to be registered beforehand.
  p.s->timeButton->click();
}

// Follows a value on its whole way: button, dialog, camera, and back to the button's text and the
// slider. The maximum here is 1 s, below the 10 s from which the seconds dialog is used, so the
// millisecond dialog is expected.
TEST(ExposureSection, TypedTimeAndGainReachTheCamera) {
  ExpoCam cam;
  SdkPane p(cam);
  OnModal([](QDialog* d) {
    auto* t = dynamic_cast<CExposureTimeDlg*>(d);
    ASSERT_NE(t, nullptr);
    t->Edit(1039)->setText("12.5");
    t->accept();
  });
  p.s->timeButton->click();
  // 12.5 ms typed in the dialog reach the camera as 12500 microseconds.
  EXPECT_EQ(cam.time, 12500u);
  EXPECT_EQ(p.s->timeButton->text(), "12.5ms");
  OnModal([](QDialog* d) {
    auto* g = dynamic_cast<CGainDlg*>(d);
    ASSERT_NE(g, nullptr);
    g->Edit(1039)->setText("250");
    g->accept();
  });
  p.s->gainButton->click();
  EXPECT_EQ(cam.gain, 250);
  EXPECT_EQ(ExposureSlider(p.s, kGain)->value(), 250);
  // The slider sets the time on the cubic scale.
  Drag(p.s, kTime, 500);
  // Position 500 of 1000 is one half; its cube 0.125 times the maximum 1000000 gives 125000.
  EXPECT_EQ(cam.time, 125000u);
  EXPECT_EQ(p.s->timeButton->text(), "125ms");
}

// The section remembers whether it was the one that switched automatic exposure off. Only then
// does the end of the activity switch it on again, both in the box and in the camera.
TEST(ExposureSection, LiveStitchingSwitchesAutomaticExposureOffAndBack) {
  ExpoCam cam;
  cam.autoOn = 1;
  SdkPane p(cam);
  auto* box = static_cast<QAbstractButton*>(p.s->Control(kAuto));
  ASSERT_TRUE(box->isChecked());
  p.f.pane->SetActivityFlags(1, kActivityLiveStitching);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(cam.autoOn, 0);
  p.f.pane->SetActivityFlags(0, kActivityLiveStitching);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(cam.autoOn, 1);
  // Switched off by the user: it stays off after the stitching.
  box->click();
  // A full start and end with the box already cleared: there is nothing to restore, so the camera
  // must stay on manual.
  p.f.pane->SetActivityFlags(1, kActivityLiveStitching);
  p.f.pane->SetActivityFlags(0, kActivityLiveStitching);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(cam.autoOn, 0);
  // The profile can keep automatic exposure during focus stacking.
  box->click();
  // The entry is written with the pane open and before stacking starts; with 0 the box keeps its
  // tick.
  p.f.profile->WriteInt("Edf", "DisableAutoExpo", 0);
  p.f.pane->SetActivityFlags(1, kActivityFocusStacking);
  EXPECT_TRUE(box->isChecked());
}

// ---- second library ----

struct ExposureHarvexPane {
  // Needs HarvexCamera to have run first: the flags are put into the shared record here, and a
  // Reset afterwards would clear them. Entries and flags are in place before the pane is made.
  explicit ExposureHarvexPane(uint32_t flags) : f(false, ClassesOtherThan(kExposureClasses)) {
    f.env.harvex = Harvex::Entries();
    Harvex::record.flags = flags;
    f.Make();
    // The library number is 2 here and 1 for the camera library. The address of handle serves only
    // as a non-null device, since the Harvex functions ignore it.
    f.pane->OnCameraChanged(FakeHandle(), &handle, 2, 0, nullptr);
    s = static_cast<CCameraExposureBaseDlg*>(f.pane->Section("CCameraExposureHarvexDlg"));
    QCoreApplication::sendPostedEvents();
  }
  int handle = 0;
  PaneFixture f;
  CCameraExposureBaseDlg* s = nullptr;
};

// A camera with time (1), gain (2), target (3), automatic exposure (11) and compensation (17).
// Number 17 is marked read-only, which the section takes as not available.
void HarvexCamera() {
  Harvex::Reset();
  Harvex::Param(1, 100, 1000000, 10000);
  Harvex::Param(2, 100, 400, 100);
  Harvex::Param(3, 16, 235, 118);
  Harvex::Param(11, 0, 1, 1);
  Harvex::Param(17, -8, 8, 0, 1);
  // Automatic exposure is off now although its default is 1, so restoring the defaults has a
  // visible effect.
  Harvex::params = {{1, 10000}, {2, 100}, {3, 118}, {11, 0}};
}

// While the user holds the slider, reported times must not move it; the latest one is applied on
// release.
TEST(ExposureHarvexSection, TheTimeSliderStaysUnderTheMouseUntilReleased) {
  HarvexCamera();
  ExposureHarvexPane p(0);
  ASSERT_TRUE(p.s && p.s->HasWindow());
  QSlider* time = ExposureSlider(p.s, kTime);
  // The last argument keeps the slider pressed after the move.
  Drag(p.s, kTime, 500, false);
  EXPECT_EQ(Harvex::params[1], 125000);
  // The camera reports other times while the user holds the slider.
  Harvex::params[1] = 64000;
  p.f.pane->OnParameterChanged(1, 64000);
  EXPECT_EQ(time->sliderPosition(), 500);
  time->setSliderDown(false);
  // 64000 is 0.064 of the maximum, the cube of 0.4, so the slider jumps from 500 to about 400.
  EXPECT_EQ(time->value(), int(ExposureTimeToSlider(64000, 100, 1000000)));
  EXPECT_EQ(p.s->timeButton->text(), "64ms");
  // Defaults: the record's values and its automatic exposure default.
  Click(p.s, 1316);
  EXPECT_EQ(Harvex::params[3], 118);
  EXPECT_EQ(Harvex::params[1], 10000);
  EXPECT_EQ(Harvex::params[2], 100);
  EXPECT_EQ(Harvex::params[11], 1);
  EXPECT_TRUE(static_cast<QAbstractButton*>(p.s->Control(kAuto))->isChecked());
}

// The read-only mark on 11 removes automatic exposure. The mark on 3, together with 17 being
// writable, turns the target slider into a compensation slider with the range of 17, -8 to 8.
TEST(ExposureHarvexSection, WithoutAutomaticExposureEverythingManualStaysOff) {
  HarvexCamera();
  Harvex::Param(11, 0, 1, 0, 1);  // no automatic exposure
  Harvex::Param(3, 16, 235, 118, 1);  // compensation mode ...
  Harvex::Param(17, -8, 8, 0, 0);     // ... with compensation
  ExposureHarvexPane p(0);
  for (int id : {kAuto, kTime, kGain, kTimeButton, kGainButton, 1316}) EXPECT_FALSE(On(p.s, id)) << id;
  EXPECT_EQ(expo::Text(p.s, 1141), LoText("ids_ec") + ":");
  EXPECT_EQ(ExposureSlider(p.s, kTarget)->minimum(), -8);
  EXPECT_EQ(ExposureSlider(p.s, kTarget)->maximum(), 8);
  // Writes made while the camera opened are dropped, so that only the two actions below count.
  Harvex::puts.clear();
  Click(p.s, 1316);
  // Calls the handler directly, past the disabled box: the handler has to refuse by itself as
  // well.
  p.s->OnAutoExposureClicked();
  EXPECT_TRUE(Harvex::puts.empty());
}

// ---- options dialog ----

struct Options {
  // Members are built in their order of declaration, so the profile exists before the dialog that
  // gets a pointer to it, and is destroyed after it.
  Options(ExpoCam& cam, bool policy) : prompt(prompter), dlg(&cam, policy, profile.profile.get()) { dlg.show(); }
  // Controls carry their id as object name; an id that is no radio button gives null.
  QRadioButton* Radio(int id) { return dlg.findChild<QRadioButton*>(QString::number(id)); }
  bool Ok() {
    dlg.accept();
    return !dlg.isVisible();
  }
  TempProfile profile;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter prompt;
  CAeOptionDlg dlg;
};

// Option 74 is 0, so the peak mode is off and the camera has no percentage to show. The field then
// takes the remembered one from the profile, 7.
TEST(AeOptionDialog, PeakModeOffShowsTheRememberedPercentage) {
  ExpoCam cam;
  cam.options[16].value = 2;
  cam.maxAeTime = 350999;
  TempProfile profile;
  profile->WriteInt("Settings", "AePercent", 7);
  CAeOptionDlg dlg(&cam, true, profile.profile.get());
  EXPECT_TRUE(dlg.findChild<QRadioButton*>("1206")->isChecked());
  EXPECT_TRUE(dlg.findChild<QRadioButton*>("1209")->isChecked());
  EXPECT_EQ(dlg.Edit(1057)->text(), "7");
  // 350999 microseconds are cut to 350 whole milliseconds, not rounded to 351.
  EXPECT_EQ(dlg.Edit(1039)->text(), "350");
  EXPECT_EQ(dlg.Edit(1041)->text(), "500");
  EXPECT_EQ(dlg.Edit(1050)->text(), "5");
  dlg.Edit(1039)->setText("1000");
  dlg.accept();
  EXPECT_EQ(cam.maxAeWrites, (std::vector<std::pair<unsigned, unsigned short>>{{1000000, 500}}));
  // The options are written in this order. Option 74 gets 0 and not the 7 in the field, because
  // the peak mode is still off; the 7 only goes back to the profile.
  EXPECT_EQ(cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{16, 2}, {41, 5}, {74, 0}}));
  EXPECT_EQ(profile->GetInt("Settings", "AePercent", 0), 7);
}

// All fields are checked before the first write, so one bad field keeps the camera entirely
// unchanged. Empty text is out of range here, unlike in GetDlgItemUIntInRange, where it passes as
// 0. The percentage 1057 is checked even though the peak mode is off.
TEST(AeOptionDialog, RefusedFieldsWriteNothing) {
  const struct {
    int id;
    const char* text;
  } cases[] = {{1039, "5001"}, {1039, "9"}, {1039, ""}, {1041, "5001"}, {1041, ""}, {1050, "16"}, {1050, ""},
               {1057, "0"},    {1057, ""},  {1039, "1x"}};
  for (const auto& c : cases) {
    ExpoCam cam;
    Options o(cam, true);
    // The other fields keep their valid opening texts, so the refusal can only come from this one.
    o.dlg.Edit(c.id)->setText(c.text);
    EXPECT_FALSE(o.Ok()) << c.id << " '" << c.text << "'";
    EXPECT_TRUE(cam.maxAeWrites.empty());
    EXPECT_TRUE(cam.optionWrites.empty());
    // One box per attempt, as checking stops at the first bad field. This has to be an ASSERT,
    // since the next line reads the first entry.
    ASSERT_EQ(o.prompter.shown.size(), 1u);
    EXPECT_EQ(o.prompter.shown[0].text, LoText(std::string(c.text) == "1x" ? "ids_inputv" : "ids_outofrange"));
    EXPECT_EQ(o.dlg.focusWidget(), o.dlg.Edit(c.id));
  }
}

// Without the policy, radio 1197 is the only choice left and is ticked whatever option 16 holds,
// here 3.
TEST(AeOptionDialog, WithoutThePolicyOnlyTimeThresholdAndPeak) {
  ExpoCam cam;
  cam.options[16].value = 3;
  cam.options[74].value = 40;
  Options o(cam, false);
  EXPECT_TRUE(o.Radio(1197)->isChecked());
  EXPECT_TRUE(o.Radio(1197)->isEnabled());
  for (int id : {1207, 1206, 1029}) {
    EXPECT_FALSE(o.Radio(id)->isChecked());
    EXPECT_FALSE(o.Radio(id)->isEnabled());
  }
  EXPECT_FALSE(o.dlg.Edit(1041)->isEnabled());
  EXPECT_TRUE(o.Radio(1221)->isChecked());
  EXPECT_EQ(o.dlg.Edit(1057)->text(), "40");
  EXPECT_TRUE(o.Ok());
  // The gain field is disabled, but time and gain are written by one call, so the camera's own
  // gain limit 500 is sent back with the time.
  EXPECT_EQ(cam.maxAeWrites, (std::vector<std::pair<unsigned, unsigned short>>{{350000, 500}}));
  // Option 16 is missing from the writes: a policy the user could not choose is not sent.
  EXPECT_EQ(cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{41, 5}, {74, 40}}));
  // With the peak mode on, the camera's percentage 40 is shown and also remembered in the profile
  // for the next time the mode is off.
  EXPECT_EQ(o.profile->GetInt("Settings", "AePercent", 0), 40);
}

}  // namespace
