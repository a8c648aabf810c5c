// The trigger section of the triggered-camera layouts on a real pane and a real engine source,
// over a camera that keeps its exposure state and logs every trigger call with its arguments.
// The section's timers are driven by hand and the clock is a fake.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CameraTriggerDlg.h"
#include "app/widgets/UpDownField.h"
#include "app/camera/TriggerSequence.h"
#include "app/camera/TriggerState.h"
#include "app/frame/EngineCallbacks.h"
#include "app/frame/Globals.h"
#include "app/view/ScopeFrame.h"
#include "app/view/LiveFrameSink.h"
#include "app/view/TriggeredFrames.h"
#include "app/view/SourceLifeCycle.h"
#include "platform/ui/Prompter.h"
#include "tests/FakeClock.h"
#include "sdk/base/DeviceModel.h"
#include "tests/app/camera/TriggerCam.h"

#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QStackedLayout>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace panetest;

namespace {

using triggertest::TriggerCam;
using triggertest::kSw;
using triggertest::kExt;
using triggertest::kSingleFrame;
using triggertest::FakeTimers;
using triggertest::ButtonImage;
using triggertest::StyleImage;

// Puts a real trigger section on a pane beside a logging camera, hand-driven timers and a fake
// clock. The constructor makes the pane but opens no camera, so a test can still change the
// camera's ranges, options or named values before Open() hands it to the section.
struct TriggerSectionFixture {
  explicit TriggerSectionFixture(uint64_t flags = kSw | kExt, uint32_t ioLines = 0, int layout = 8,
                   std::function<void(Profile&)> prepare = {})
      : f(false, ClassesOtherThan({"CCameraTriggerDlg"})), scope(prompter) {
    // The trigger state is one object for the whole process. It is reset here and the switches the
    // tests rely on are set one by one, so a value left by an earlier test cannot reach the
    // section made below.
    TheTriggerState().Reset();
    TheTriggerState().mixSupported = false;
    TheTriggerState().triggerRetry = true;
    TheTriggerState().captureButtonMode = 0;
    win::SetDefaultClock(&clock);
    f.profile->WriteInt("CameraPane", "DeviceType", layout);
    // Runs after the defaults above and before the pane is made, so a test can override either the
    // trigger state or the profile and the section still finds its values when it is created.
    if (prepare) prepare(*f.profile);
    f.Make();
    model = ModelOf(flags);
    // The model is held as raw bytes, so the I/O line count is copied in at the field's offset
    // instead of being assigned through a cast pointer.
    std::memcpy(model.data() + offsetof(DeviceModel, ioctrol), &ioLines, 4);
    // Null when group 1 of the layout is not a trigger section. The constructor and destructor
    // check for that; the helpers below use the pointer unchecked.
    s = dynamic_cast<CCameraTriggerDlg*>(f.pane->Tasks()->GroupWindow(1));
    // Installed before any camera is opened, so the start of timer 1 during Open() is recorded in
    // timers.running and no real timer fires in a test.
    if (s) s->SetTimerSeam(&timers);
  }
  // Members are destroyed in reverse order, so timers goes before f, whose pane holds the section.
  // The seam has to be taken out here, or the section would be left with a pointer to a dead
  // object.
  ~TriggerSectionFixture() {
    if (s) s->SetTimerSeam(nullptr);
    TheTriggerState().Reset();
    win::SetDefaultClock(nullptr);
  }
  // Connects the camera, delivers what that posted, then empties the log, so a test that calls
  // Take() or Count() afterwards sees just the calls its own steps caused.
  void Open() {
    f.pane->OnCameraChanged(dev.source, &cam, kBackendSdk, 0, model.data());
    QCoreApplication::sendPostedEvents();
    cam.Take();
  }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(s->Control(id)); }
  QComboBox* Box(int id) { return qobject_cast<QComboBox*>(s->Control(id)); }
  void Click(int id) { qobject_cast<QAbstractButton*>(s->Control(id))->click(); }
  // Qt emits activated when the user picks an entry, not when setCurrentIndex is called, so the
  // signal is sent by hand. It goes out even if the index was current already.
  void Choose(int id, int index) {
    Box(id)->setCurrentIndex(index);
    emit Box(id)->activated(index);
  }
  // Seconds, milliseconds and microseconds go into separate edits, and the section adds them up in
  // microseconds: "0", "100", "0" is 100000, the value seen in ModeTime(1,100000).
  void SetTime(const char* sec, const char* ms, const char* us) {
    Edit(1434)->setText(sec);
    Edit(1480)->setText(ms);
    Edit(1435)->setText(us);
  }
  // 0: the exposure group is shown, 1: the trigger group.
  int GroupShown() {
    // The stack is found by its object name. The cast of its layout is unchecked, so the host must
    // keep a QStackedLayout.
    auto* host = s->findChild<QWidget*>("groups");
    return static_cast<QStackedLayout*>(host->layout())->currentIndex();
  }
  // False for a control the layout does not have as well as for a disabled one, so a false result
  // does not prove that the control exists.
  bool Enabled(int id) { return s->Control(id) && s->Control(id)->isEnabled(); }
  QString Caption(int id) { return qobject_cast<QAbstractButton*>(s->Control(id))->text(); }
  // Software trigger mode with a 100 ms trigger time, idle.
  void SoftwareMode() {
    // No source is chosen here. This suits fixtures without I/O lines, where entry 0 of the source
    // box is software; with I/O lines entry 0 is an input line and leads to mode 2.
    Click(1461);
    SetTime("0", "100", "0");
    cam.Take();
  }

  PaneFixture f;
  EngineDevice dev;
  TriggerCam cam;
  std::array<uint8_t, 176> model{};
  CCameraTriggerDlg* s = nullptr;
  FakeTimers timers;
  // A new clock for this fixture, so time advanced in one test does not carry into the next.
  win::FakeClock& clock = triggertest::KeptFakeClock();
  // Must stay above scope, which is constructed from it and has to be destroyed first.
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope;
};

using Strings = std::vector<std::string>;

TEST(TriggerSection, LayoutsMakeTheirInstanceWithOrWithoutGainControls) {
  struct Case {
    int layout;
    bool gain, snapBox;
  };
  for (const Case& c : {Case{8, true, false}, Case{13, true, true}, Case{15, false, false}}) {
    SCOPED_TRACE(c.layout);
    TriggerSectionFixture x(kSw, 0, c.layout);
    ASSERT_NE(x.s, nullptr);
    EXPECT_EQ(x.s->HasGainControls(), c.gain);
    EXPECT_EQ(x.s->Control(1433) != nullptr, c.gain);
    EXPECT_EQ(x.s->Control(1142) != nullptr, c.gain);
    EXPECT_EQ(x.s->Control(1047) != nullptr, c.snapBox);
    x.Open();
    x.SoftwareMode();
    // One complete single run, start and frame, so that a gain write at either point would show in
    // the log.
    x.Click(1467);
    x.s->OnTriggerEvent(true);
    // Layout 15 never writes a gain (an unedited trigger gain is not sent by the others either).
    if (!c.gain) {
      EXPECT_EQ(x.cam.Count("Gain(100)"), 0u);
    }
  }
}

TEST(TriggerSection, WithoutACameraEverythingIsDisabledAndIdle) {
  TriggerSectionFixture x;
  // Mode and run state are set to non-zero values first; otherwise the zeros expected below would
  // hold even if losing the camera reset nothing.
  TheTriggerState().mode = 1;
  TheTriggerState().runState = 2;
  x.f.pane->OnCameraChanged(nullptr, nullptr, kBackendNone, 0, nullptr);
  for (int id : {1129, 1063, 1316, 1132, 1137, 1144, 1092, 1101, 1162, 1461, 1467, 1468, 1471, 1474, 1478, 1434, 1431,
                 1480, 1436, 1435, 1154, 1142, 1157, 1433, 1430})
    EXPECT_FALSE(x.Enabled(id)) << id;
  EXPECT_EQ(TheTriggerState().mode, 0);
  EXPECT_EQ(TheTriggerState().runState, 0);
  EXPECT_EQ(x.timers.running.count(1), 0u);
}

// Snap and Record show the capture section's images: Record turns into Stop while the live
// window records and back after it, and the Quick Save image goes to the button the start-up
// setting names (a Quick Save Record keeps it through a recording).
TEST(TriggerSection, CaptureButtonImagesFollowRecordingAndQuickSave) {
  const QImage snap = StyleImage(QStyle::SP_DialogApplyButton), record = StyleImage(QStyle::SP_MediaPlay),
               stop = StyleImage(QStyle::SP_MediaStop), quick = StyleImage(QStyle::SP_DialogSaveButton);
  // The comparisons below mean something only if the style draws these roles differently: with
  // equal images a button showing the wrong one would still pass.
  ASSERT_TRUE(!snap.isNull() && snap != record && record != stop && stop != quick && quick != snap);
  struct Case {
    int quickSaveButton;  // 0 none, 1 Record, 2 Snap
    QImage snap, recordIdle, recordWhileRecording;
  };
  for (const Case& c : {Case{0, snap, record, stop}, Case{1, snap, quick, quick}, Case{2, quick, record, stop}}) {
    SCOPED_TRACE(c.quickSaveButton);
    // Set through prepare because the constructor first puts the mode to 0 and makes the section
    // right after prepare returns.
    TriggerSectionFixture x(kSw | kExt, 0, 8, [&](Profile&) { TheTriggerState().captureButtonMode = c.quickSaveButton; });
    x.Open();
    EXPECT_EQ(ButtonImage(x.s->Control(1092)), c.snap);
    EXPECT_EQ(ButtonImage(x.s->Control(1101)), c.recordIdle);
    x.f.pane->SetActivityFlags(1, kActivityRecording);
    EXPECT_EQ(ButtonImage(x.s->Control(1101)), c.recordWhileRecording);
    EXPECT_EQ(ButtonImage(x.s->Control(1092)), c.snap);
    x.f.pane->SetActivityFlags(0, kActivityRecording);
    EXPECT_EQ(ButtonImage(x.s->Control(1101)), c.recordIdle);
    TheTriggerState().captureButtonMode = 0;
  }
}

TEST(TriggerSection, SourceBoxAndTriggerModeRadioAgree) {
  struct Case {
    const char* what;
    uint32_t ioLines;
    int index, mode;
  };
  // With I/O lines the box has six entries: input lines from 0, PWM at 4 and software at 5.
  // Without them it has two: software at 0 and external at 1. Software gives mode 1 and the others
  // mode 2, so the same index can mean different modes.
  const Case cases[] = {
      {"I/O lines, software entry", 4, 5, 1},  {"I/O lines, first line", 4, 0, 2}, {"I/O lines, PWM", 4, 4, 2},
      {"no I/O lines, software entry", 0, 0, 1}, {"no I/O lines, external", 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner block ends x before y is made. Both fixtures set the same process-wide trigger
      // state and default clock, and x's destructor resets them.
      TriggerSectionFixture x(kSw | kExt, c.ioLines);
      x.Open();
      EXPECT_EQ(x.Box(1104)->count(), c.ioLines ? 6 : 2);
      // Finds the software entry from the end of the list: 6 - 1 = 5 with I/O lines, 2 - 2 = 0
      // without.
      EXPECT_EQ(x.Box(1104)->itemText(x.Box(1104)->count() - (c.ioLines ? 1 : 2)), LoText("ids_sw"));
      x.Click(1461);
      x.cam.Take();
      x.Choose(1104, c.index);
      EXPECT_EQ(TheTriggerState().mode, c.mode);
      EXPECT_EQ(x.f.profile->GetInt("CameraTrigger", c.ioLines ? "IoSource" : "Source", -1), c.index);
      // The index goes to the camera only when it has I/O lines; without them the choice shows in
      // the log just as the mode in option 11.
      EXPECT_EQ(x.cam.Count("Io(0,14," + std::to_string(c.index) + ")"), c.ioLines ? 1u : 0u);
      EXPECT_EQ(x.cam.Count("Option(11," + std::to_string(c.mode) + ")"), 1u);
    }
    // The radio from video mode with the same selection gives the same mode.
    TriggerSectionFixture y(kSw | kExt, c.ioLines);
    y.Open();
    // Moves the selection without the activated signal, so it is the radio click that has to read
    // the box and derive the mode from it.
    y.Box(1104)->setCurrentIndex(c.index);
    y.Click(1461);
    EXPECT_EQ(TheTriggerState().mode, c.mode);
    EXPECT_EQ(y.GroupShown(), 1);
  }
}

TEST(TriggerSection, StoredSourceIndexIsClampedToTheList) {
  // Three I/O lines also give the six-entry list, so valid indexes are 0 to 5: 9 comes down to 5,
  // -1 goes up to 0 and 3 stays.
  for (auto [stored, index] : {std::pair{9, 5}, std::pair{-1, 0}, std::pair{3, 3}}) {
    SCOPED_TRACE(stored);
    // The init capture makes a plain copy of the structured binding, which a lambda cannot capture
    // directly before C++20.
    TriggerSectionFixture x(kSw | kExt, 3, 8, [stored = stored](Profile& p) { p.WriteInt("CameraTrigger", "IoSource", stored); });
    x.Open();
    EXPECT_EQ(x.Box(1104)->currentIndex(), index);
    EXPECT_FALSE(x.Box(1104)->isEnabled()) << "video mode leaves the source box off";
    x.Click(1461);  // trigger mode
    EXPECT_TRUE(x.Box(1104)->isEnabled());
  }
  // Without external trigger the box stays disabled.
  TriggerSectionFixture y(kSw, 3);
  y.Open();
  y.Click(1461);
  EXPECT_FALSE(y.Box(1104)->isEnabled());
}

TEST(TriggerSection, FrameCountIsCheckedAndArmed) {
  TriggerSectionFixture x(kSw | kExt, 0);
  x.Open();
  x.Click(1461);
  x.Choose(1104, 1);  // external
  x.cam.Take();
  const QString minmax = QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 1, 65534);
  // The accepted range is 1 to 65534. 65535 is the count that starts an endless loop on a camera
  // with loop support, so it must not pass as a number of frames. A refused value brings one
  // message and nothing reaches the camera.
  for (const char* bad : {"0", "65535", "70000"}) {
    SCOPED_TRACE(bad);
    x.prompter.shown.clear();
    x.Edit(1474)->setText(bad);
    ASSERT_EQ(x.prompter.shown.size(), 1u);
    EXPECT_EQ(x.prompter.shown[0].text, minmax);
    EXPECT_TRUE(x.cam.Take().empty());
  }
  x.prompter.shown.clear();
  x.Edit(1474)->setText("x1");
  ASSERT_EQ(x.prompter.shown.size(), 1u);
  EXPECT_EQ(x.prompter.shown[0].text, LoText("ids_integerinvalid"));
  for (const char* good : {"1", "65534"}) {
    SCOPED_TRACE(good);
    x.prompter.shown.clear();
    x.Edit(1474)->setText(good);
    EXPECT_TRUE(x.prompter.shown.empty());
    // In external mode a valid count goes to the camera as soon as the text changes, with no run
    // started, and is stored in the profile as well.
    EXPECT_EQ(x.cam.Take(), Strings{std::string("Io(0,18,") + good + ")"});
    EXPECT_EQ(x.f.profile->GetInt("CameraTrigger", "SeqNum", 0), QString(good).toInt());
  }
}

TEST(TriggerSection, TriggerTimeFromTheThreeEdits) {
  TriggerSectionFixture x;
  x.Open();
  x.Click(1461);
  // Fractions are allowed: 1 * 1000000 + 500.5 * 1000 + 20 = 1500520 microseconds.
  x.SetTime("1", "500.5", "20");
  EXPECT_EQ(x.s->ReadTriggerTime(), 1500520u);
  // Blank edits count as 0 and spaces around a number are ignored, which leaves 2 * 1000 = 2000.
  x.SetTime("", " 2 ", "");
  EXPECT_EQ(x.s->ReadTriggerTime(), 2000u);
  EXPECT_TRUE(x.prompter.shown.empty());

  // One unreadable edit spoils the whole time. The result is 0, which callers take as "no valid
  // time", and the user gets a single message.
  x.SetTime("0", "1", "12a");
  EXPECT_EQ(x.s->ReadTriggerTime(), 0u);
  ASSERT_EQ(x.prompter.shown.size(), 1u);
  EXPECT_EQ(x.prompter.shown[0].text, LoText("ids_exptimeinvalid"));

  // An empty microseconds edit and a total outside the range: no question, nothing applied.
  x.prompter.shown.clear();
  x.SetTime("20", "0", "");
  EXPECT_EQ(x.s->ReadTriggerTime(), 0u);
  EXPECT_TRUE(x.prompter.shown.empty());

  // All edits filled: the range question; OK puts the maximum in, Cancel leaves the edits.
  x.SetTime("20", "0", "0");
  x.prompter.answers = {ui::IDCANCEL};
  EXPECT_EQ(x.s->ReadTriggerTime(), 0u);
  ASSERT_EQ(x.prompter.shown.size(), 1u);
  EXPECT_EQ(x.prompter.shown[0].buttons, ui::Buttons::OkCancel);
  EXPECT_EQ(x.Edit(1434)->text(), "20");
  x.prompter.answers = {ui::IDOK};
  // The call that asks still returns 0 after OK; it just rewrites the edits to the camera's
  // maximum of 10000000 microseconds, 10 s. The next read is the one that yields the value.
  EXPECT_EQ(x.s->ReadTriggerTime(), 0u);
  EXPECT_EQ(x.Edit(1434)->text(), "10");
  EXPECT_EQ(x.s->ReadTriggerTime(), 10000000u);

  // A time of 0 never starts a run nor goes to the camera.
  x.cam.Take();
  x.SetTime("0", "0", "0");
  x.Click(1467);
  EXPECT_TRUE(x.cam.Triggers().empty());
  EXPECT_EQ(TheTriggerState().runState, 0);
}

TEST(TriggerSection, TriggerGainIsCheckedInRange) {
  TriggerSectionFixture x;
  x.Open();
  x.Click(1461);
  x.Edit(1433)->setText("abc");
  // Failure is -1 here, not 0 as for the time.
  EXPECT_EQ(x.s->ReadTriggerGain(true), -1);
  // One above the camera's maximum of 500, so it parses as a number and fails on the range alone.
  x.Edit(1433)->setText("501");
  EXPECT_EQ(x.s->ReadTriggerGain(true), -1);
  ASSERT_EQ(x.prompter.shown.size(), 2u);
  EXPECT_EQ(x.prompter.shown[0].icon, ui::Icon::Error);
  EXPECT_TRUE(x.prompter.shown[1].text.endsWith("[100, 500]"));
  x.Edit(1433)->setText("250");
  EXPECT_EQ(x.s->ReadTriggerGain(true), 250);
}

TEST(TriggerSection, ModeSwitchShowsTheGroupAndSendsTheModeTimes) {
  TriggerSectionFixture x(kSw);
  x.Open();
  EXPECT_EQ(x.GroupShown(), 0);
  EXPECT_TRUE(x.Enabled(1129));
  x.Click(1461);
  EXPECT_EQ(TheTriggerState().mode, 1);
  EXPECT_EQ(x.GroupShown(), 1);
  const Strings on = x.cam.Take();
  // The video time is kept, the stored trigger time applied, the mode sent.
  EXPECT_EQ(on.front(), "ModeTime(0,20000)");
  // Searched for instead of compared by position, since other calls may lie between. Only the
  // saving of the video time is pinned to the front: writing the trigger time replaces the
  // camera's current exposure, so the video value has to be kept before that.
  EXPECT_NE(std::find(on.begin(), on.end(), "ModeTime(1,100000)"), on.end());
  EXPECT_NE(std::find(on.begin(), on.end(), "Option(11,1)"), on.end());
  EXPECT_TRUE(x.Enabled(1467) && x.Enabled(1468) && x.Enabled(1471));
  x.Click(1162);
  EXPECT_EQ(TheTriggerState().mode, 0);
  EXPECT_EQ(x.GroupShown(), 0);
  const Strings off = x.cam.Take();
  EXPECT_NE(std::find(off.begin(), off.end(), "Option(11,0)"), off.end());
  // Leaving trigger mode puts back the 20000 that was saved on entry, not the trigger time of
  // 100000.
  EXPECT_NE(std::find(off.begin(), off.end(), "ModeTime(0,20000)"), off.end());
}

// ---- exposure group and capture controls --------------------------------------------------------

TEST(TriggerSection, GainTextsFollowTheDisplayPreference) {
  struct Case {
    int preference;
    unsigned short minimum;
    const char* text;
  };
  // All cases show a gain of 200. As a factor it is divided by the camera's minimum, 200 / 100 =
  // "2.00"; with a minimum of 0 there is nothing to divide by and the plain "200" is shown. The
  // percent text does not depend on the minimum.
  const Case cases[] = {{2, 100, "6.93dB"}, {0, 100, "200%"}, {1, 100, "2.00"}, {0, 0, "200%"}, {1, 0, "200"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TriggerSectionFixture x;
    x.cam.gainMin = c.minimum;
    x.f.profile->WriteInt("Settings", "GainShow", c.preference);
    x.Open();
    x.s->ShowGain(200);
    EXPECT_EQ(qobject_cast<QAbstractButton*>(x.s->Control(1157))->text(), c.text);
  }
}

TEST(TriggerSection, ExposureSliderStopsAtFiveSeconds) {
  TriggerSectionFixture x;
  x.cam.timeMax = 60000000;
  x.Open();
  // The camera allows 60000000 microseconds but the slider ends at 5000000. With 5000 positions
  // for that range, one position is 1000 microseconds.
  EXPECT_EQ(x.s->SliderMax(), 5000000u);
  EXPECT_EQ(qobject_cast<QSlider*>(x.s->Control(1137))->maximum(), 5000);
}

TEST(TriggerSection, CaptureFormatsAndTheStoredFormat) {
  struct Case {
    unsigned fourcc, bits;
    int stored;
    int items, format;
  };
  // The entry count follows the raw format: three at 12 bits, two at 8 bits, one without a raw
  // code. The stored number is not the format itself: with three entries 0 gives format 2 and 1
  // gives format 1. A stored 3, past the last entry, gives the same result as 0.
  const Case cases[] = {{kRggb, 12, 0, 3, 2}, {kRggb, 12, 1, 3, 1}, {kRggb, 8, 2, 2, 0}, {0, 0, 1, 1, 0},
                        {kRggb, 12, 3, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TriggerSectionFixture x(kSw, 0, 8, [&](Profile& p) { p.WriteInt("CameraTrigger", "eCapture", c.stored); });
    x.cam.fourcc = c.fourcc, x.cam.bits = c.bits;
    x.Open();
    EXPECT_EQ(x.Box(1166)->count(), c.items);
    EXPECT_EQ(x.s->CaptureFormat(), c.format);
  }
}

TEST(TriggerSection, AutoExposurePolicyDecidesTheManualControls) {
  struct Case {
    int policy;
    bool exposure, gain;
  };
  // The camera's option 16 says what automatic exposure takes over: with 0 the time, with 2 the
  // gain, with 1 both. The controls for what it takes over are disabled and the rest stay usable,
  // while the target slider 1132 is enabled in all three cases.
  for (const Case& c : {Case{0, false, true}, Case{2, true, false}, Case{1, false, false}}) {
    SCOPED_TRACE(c.policy);
    TriggerSectionFixture x;
    x.cam.options[16].value = c.policy;
    x.Open();
    x.Click(1129);
    EXPECT_EQ(x.cam.autoOn, 1);
    EXPECT_TRUE(x.Enabled(1132));
    EXPECT_EQ(x.Enabled(1137), c.exposure);
    EXPECT_EQ(x.Enabled(1144), c.exposure);
    EXPECT_EQ(x.Enabled(1142), c.gain);
    EXPECT_EQ(x.Enabled(1157), c.gain);
  }
}

TEST(TriggerSection, DefaultsAndExposureFromTheView) {
  TriggerSectionFixture x;
  x.cam.timeDef = 30000;
  x.cam.gainDef = 150;
  x.Open();
  // Moved off 120 so that the default written back by the button is a real change.
  x.cam.target = 90;
  x.Click(1316);
  EXPECT_EQ(x.cam.Take(), (Strings{"Target(120)", "ExpoTime(30000)", "Gain(150)"}));
  EXPECT_EQ(qobject_cast<QSlider*>(x.s->Control(1132))->value(), 120);
  EXPECT_EQ(qobject_cast<QSlider*>(x.s->Control(1142))->value(), 150);

  // Auto asked while off: only switches automatic exposure on.
  x.s->SetExposureFromView(50000, 200, true);
  EXPECT_EQ(x.cam.autoOn, 1);
  // The camera does not log put_AutoExpoEnable, so an empty log means that neither the time 50000
  // nor the gain 200 was sent.
  EXPECT_TRUE(x.cam.Take().empty());
  // Values without auto: automatic exposure off first, then time and gain.
  x.s->SetExposureFromView(50000, 200, false);
  EXPECT_EQ(x.cam.autoOn, 0);
  // The time is written as the video mode's time, ModeTime(0,...), whereas the defaults button
  // above uses ExpoTime.
  EXPECT_EQ(x.cam.Take(), (Strings{"ModeTime(0,50000)", "Gain(200)"}));
}

// ---- runs -------------------------------------------------------------------------------------

TEST(TriggerRuns, SingleTriggersOnceAndEndsWithItsFrame) {
  TriggerSectionFixture x;
  x.Open();
  x.SoftwareMode();
  const QString single = x.Caption(1467);
  x.Click(1467);
  EXPECT_EQ(TheTriggerState().runState, 1);
  EXPECT_EQ(x.Caption(1467), LoText("ids_stop"));
  EXPECT_FALSE(x.Enabled(1434));
  EXPECT_FALSE(x.Enabled(1468));
  // The trigger comes last: gain and time have to be in the camera before the frame they apply to
  // is exposed.
  EXPECT_EQ(x.cam.Take(), (Strings{"Gain(100)", "ModeTime(1,100000)", "Trigger(1)"}));
  // True reports a frame that arrived and false a trigger that was lost. The tests call this
  // directly in place of the engine.
  x.s->OnTriggerEvent(true);
  EXPECT_EQ(TheTriggerState().runState, 0);
  EXPECT_EQ(x.Caption(1467), single);
  EXPECT_TRUE(x.Enabled(1434));
  EXPECT_TRUE(x.cam.Triggers().empty());
}

TEST(TriggerRuns, LoopByTheCameraOrFrameByFrame) {
  for (int support : {1, 0}) {
    SCOPED_TRACE(support);
    TriggerSectionFixture x;
    x.cam.namedValues["islooptriggersupport"] = support;
    x.Open();
    x.SoftwareMode();
    const QString loop = x.Caption(1468);
    x.Click(1468);
    EXPECT_EQ(TheTriggerState().runState, 2);
    // With loop support one Trigger(65535) keeps the camera going and the frames need no reply.
    // Without it the section asks for one frame at a time, so the three frames below bring three
    // further triggers.
    EXPECT_EQ(x.cam.Triggers(), Strings{support ? "Trigger(65535)" : "Trigger(1)"});
    x.cam.Take();
    for (int i = 0; i < 3; ++i) x.s->OnTriggerEvent(true);
    EXPECT_EQ(x.cam.Triggers().size(), support ? 0u : 3u);
    // Stopping: Trigger(0), the caption back, idle.
    x.cam.Take();
    x.Click(1468);
    // Trigger(0) is sent in both variants, also where the section itself was pacing the loop.
    EXPECT_EQ(x.cam.Triggers(), Strings{"Trigger(0)"});
    EXPECT_EQ(x.Caption(1468), loop);
    EXPECT_EQ(TheTriggerState().runState, 0);
  }
}

TEST(TriggerRuns, MultipleAsOneCountOrOneTriggerPerFrame) {
  for (bool singleFrame : {false, true}) {
    SCOPED_TRACE(singleFrame);
    TriggerSectionFixture x(kSw | (singleFrame ? kSingleFrame : 0));
    x.Open();
    x.SoftwareMode();
    x.Edit(1474)->setText("5");
    x.Click(1471);
    EXPECT_EQ(TheTriggerState().runState, 4);
    EXPECT_EQ(x.s->Requested(), 5);
    if (!singleFrame) {
      EXPECT_EQ(x.cam.Triggers(), Strings{"Trigger(5)"});
      x.cam.Take();
      for (int i = 0; i < 5; ++i) x.s->OnTriggerEvent(true);
      EXPECT_TRUE(x.cam.Triggers().empty());
    } else {
      EXPECT_EQ(x.cam.Triggers(), Strings{"Trigger(1)"});
      x.cam.Take();
      for (int i = 0; i < 5; ++i) x.s->OnTriggerEvent(true);
      // The run began with one trigger and the first four frames ask for another: 1 + 4 = 5. The
      // fifth frame completes the count and must end the run without a trigger, or the camera
      // would send a sixth.
      EXPECT_EQ(x.cam.Triggers(), Strings(4, "Trigger(1)"));
    }
    EXPECT_EQ(x.s->Received(), 5);
    EXPECT_EQ(TheTriggerState().runState, 0);
    EXPECT_EQ(x.f.profile->GetInt("CameraTrigger", "SeqNum", 0), 5);
  }
}

TEST(TriggerRuns, ExternalCountAboveOneOnASingleFrameModelEndsSilently) {
  TriggerSectionFixture x(kSw | kExt | kSingleFrame, 2);
  x.Open();
  x.Click(1461);
  x.Choose(1104, 0);  // a line: external
  x.Edit(1474)->setText("3");
  // Setting the count in external mode may itself write to the camera, so the log and the messages
  // are emptied after it; what remains to be seen is RunMultiple alone.
  x.cam.Take();
  x.prompter.shown.clear();
  x.s->RunMultiple(false);
  EXPECT_TRUE(x.prompter.shown.empty());
  EXPECT_TRUE(x.cam.Take().empty());
}

TEST(TriggerRuns, LostTriggerIsRepeatedAfterTheTimeOut) {
  TriggerSectionFixture x(kSw | kSingleFrame);
  x.Open();
  x.SoftwareMode();
  x.Click(1467);
  EXPECT_EQ(x.timers.running[1], 500);
  x.cam.Take();
  // 102% of 100 ms plus 4 s is 4102 ms; 100 ms plus 8 s is 8100 ms: the larger counts.
  x.clock.AdvanceMs(8100);
  x.s->OnTimer(1);
  // Exactly 8100 ms is still within the limit; the comparison is strict, so the repeat comes at
  // 8101.
  EXPECT_TRUE(x.cam.Triggers().empty());
  // The section asks the camera for its time-out figures. This camera answers S_OK but leaves the
  // record untouched, so the section's preset figures decide.
  EXPECT_EQ(x.cam.Count("ReadPtr(triggertimeout)"), 1u);
  x.clock.AdvanceMs(1);
  x.s->OnTimer(1);
  EXPECT_EQ(x.cam.Triggers(), Strings{"Trigger(1)"});
  // The tick was taken again: the next repeat waits the whole time-out.
  x.cam.Take();
  // Measured from the repeat at 8101 ms, 8000 ms is short of the 8100 limit. Had the old tick been
  // kept, this call would have triggered again.
  x.clock.AdvanceMs(8000);
  x.s->OnTimer(1);
  EXPECT_TRUE(x.cam.Triggers().empty());
}

TEST(TriggerRuns, NoTimeOutWhereTheCameraRepeatsItself) {
  // A model that takes several frames per trigger, and layout 15, never time out.
  for (auto [flags, layout] : {std::pair{kSw, 8}, std::pair{kSw | kSingleFrame, 15}}) {
    TriggerSectionFixture x(flags, 0, layout);
    x.Open();
    x.SoftwareMode();
    x.Click(1467);
    x.cam.Take();
    // Far beyond the 8100 ms after which a single-frame model in layout 8 would be triggered
    // again.
    x.clock.AdvanceMs(60000);
    x.s->OnTimer(1);
    EXPECT_TRUE(x.cam.Triggers().empty());
  }
}

TEST(TriggerRuns, CameraEventSevenRetriggersWithTheRetrySwitch) {
  for (bool retry : {true, false}) {
    SCOPED_TRACE(retry);
    TriggerSectionFixture x;
    x.Open();
    x.SoftwareMode();
    TheTriggerState().triggerRetry = retry;
    x.Click(1467);
    x.cam.Take();
    x.s->OnTriggerEvent(false);
    EXPECT_EQ(x.cam.Triggers().size(), retry ? 1u : 0u);
    // The run goes on with or without the retry, because its frame has still not come.
    EXPECT_EQ(TheTriggerState().runState, 1);
  }
  // Idle: nothing to repeat.
  TriggerSectionFixture y;
  y.Open();
  y.SoftwareMode();
  y.s->OnTriggerEvent(false);
  EXPECT_TRUE(y.cam.Triggers().empty());
}

TEST(TriggerRuns, RecordInExternalModeWithoutMixDoesNothing) {
  TriggerSectionFixture x(kSw | kExt, 0);
  x.Open();
  x.Click(1461);
  x.Choose(1104, 1);
  x.cam.Take();
  TheTriggerState().runState = 0;
  // Called directly because the button is disabled in this mode, as checked below, and a click on
  // a disabled button does nothing.
  x.s->OnRecord();
  EXPECT_TRUE(x.cam.Take().empty());
  EXPECT_EQ(TheTriggerState().runState, 0);
  EXPECT_FALSE(x.Enabled(1101));
}

TEST(TriggerRuns, TriggerMixSendsModeThree) {
  TriggerSectionFixture x(kSw | kExt, 0, 8, [](Profile& p) { p.WriteInt("Settings", "TriggerMix", 1); });
  // Set after the constructor, which clears it, and before the camera is opened. The profile
  // setting and this support flag are both in place when external is chosen, and the camera then
  // gets 3 in option 11 instead of 2.
  TheTriggerState().mixSupported = true;
  x.Open();
  x.Click(1461);
  x.Choose(1104, 1);
  EXPECT_TRUE(TheTriggerState().SoftwareOrMix());
  EXPECT_EQ(x.cam.Count("Option(11,3)"), 1u);
  EXPECT_TRUE(x.Enabled(1467));
}

// A live frame whose sequence the runs play (it is the active capture frame meanwhile).
struct ActiveFrame {
  explicit ActiveFrame(uint32_t type, std::vector<SequencerStep> steps) : frame(1) {
    frame.Sequencer().type = type;
    frame.Sequencer().current.steps = std::move(steps);
    // Published once the steps are in place, so a section that looks at the active frame finds the
    // full sequence. Tests create this object before Open() for the same reason.
    g_activeCaptureFrame = &frame;
  }
  // Clears the global before the frame member is destroyed, so that no pointer to a dead frame
  // remains.
  ~ActiveFrame() { g_activeCaptureFrame = nullptr; }
  CScopeFrame frame;
};

TEST(TriggerRuns, SoftwareSequenceWalksItsStepsWithTheirDelays) {
  TriggerSectionFixture x;
  // A step is time, gain and delay in ms, where 0 means nothing of its own. A count of 4 over
  // these three steps plays 0, 1, 2 and then 0 again.
  ActiveFrame live(kSequencerPlanned, {{0, 0, 0}, {50000, 200, 500}, {70000, 0, 0}});
  x.Open();
  x.SoftwareMode();
  EXPECT_EQ(x.Caption(1471), LoText("ids_squ"));
  x.Edit(1474)->setText("4");
  x.cam.Take();
  x.Click(1471);
  // Step 0 is the section's own time and gain.
  EXPECT_EQ(x.cam.Take(), (Strings{"ModeTime(1,100000)", "Gain(100)", "Trigger(1)"}));
  x.s->OnTriggerEvent(true);
  // Step 1 waits 500 ms on timer 2 first.
  EXPECT_TRUE(x.cam.Take().empty());
  EXPECT_EQ(x.timers.running[2], 500);
  // Timer 2 fires once per delay: the section stops it, then sends the step it was holding back.
  x.s->OnTimer(2);
  EXPECT_EQ(x.timers.running.count(2), 0u);
  EXPECT_EQ(x.cam.Take(), (Strings{"ModeTime(1,50000)", "Gain(200)", "Trigger(1)"}));
  x.s->OnTriggerEvent(true);
  // Step 2 keeps step 1's gain; then step 0 again.
  EXPECT_EQ(x.cam.Take(), (Strings{"ModeTime(1,70000)", "Gain(200)", "Trigger(1)"}));
  x.s->OnTriggerEvent(true);
  EXPECT_EQ(x.cam.Take(), (Strings{"ModeTime(1,100000)", "Gain(100)", "Trigger(1)"}));
  x.s->OnTriggerEvent(true);
  EXPECT_TRUE(x.cam.Take().empty());
  EXPECT_EQ(TheTriggerState().runState, 0);
  // Timer 1 was started once, on opening. Timer 2 ran just for step 1, since steps with a delay of
  // 0 are sent straight from the frame event.
  EXPECT_EQ(x.timers.starts, (std::vector<std::pair<int, int>>{{1, 500}, {2, 500}}));
}

TEST(TriggerRuns, HardwareSequencerGetsTheLaterStepsOnly) {
  // A process-wide flag that the fixture does not touch, so it is raised before the section sees
  // the camera and lowered again below to keep it out of later tests.
  TheOpenCameraFlags().sequencer = true;
  TriggerSectionFixture x(kSw);
  ActiveFrame live(kSequencerHardware, {{0, 0, 0}, {1000, 110, 0}, {2000, 0, 0}, {3000, 130, 0}});
  x.Open();
  x.Click(1461);
  TheOpenCameraFlags().sequencer = false;
  Strings options;
  for (const auto& e : x.cam.log)
    if (e.rfind("Option(", 0) == 0) options.push_back(e);
  // The option number carries the step: 16777216 + step for its time and 33554432 + step for its
  // gain. Step 0 is not sent, though the 4 in option 52 counts it. Step 2 has no gain of its own,
  // so it gets 110 from step 1.
  EXPECT_EQ(options, (Strings{"Option(11,1)", "Option(51,1)", "Option(52,4)", "Option(16777217,1000)",
                              "Option(33554433,110)", "Option(16777218,2000)", "Option(33554434,110)",
                              "Option(16777219,3000)", "Option(33554435,130)"}));
  // The time edits go to the camera's sequencer then, not through the external-mode edits.
  EXPECT_EQ(x.Caption(1471), LoText("ids_squ"));
}

// A test's timers installed while the section's window timer 1 runs take it over (and give it
// back), so the two never both fire.
TEST(TriggerRuns, TimerSeamTakesOverTheRunningTimers) {
  TriggerSectionFixture x;
  // Counts all active timers under the section, including those of its child widgets, so the test
  // compares differences and not absolute numbers.
  auto active = [&] {
    int n = 0;
    for (QTimer* t : x.s->findChildren<QTimer*>()) n += t->isActive() ? 1 : 0;
    return n;
  };
  x.Open();
  EXPECT_EQ(x.timers.running, (std::map<int, int>{{1, 500}}));
  const int others = active();
  // Without a seam the section goes back to its own window timer: one more active timer, and the
  // fake's entry is removed by Stop().
  x.s->SetTimerSeam(nullptr);
  EXPECT_EQ(active(), others + 1);
  EXPECT_TRUE(x.timers.running.empty());
  x.s->SetTimerSeam(&x.timers);
  EXPECT_EQ(active(), others);
  EXPECT_EQ(x.timers.running, (std::map<int, int>{{1, 500}}));
}

// The engine's frame callback reads the trigger state on its own thread while the section
// starts and stops runs.
TEST(TriggerRuns, FrameCallbackReadsTheStateWhileRunsChange) {
  TriggerSectionFixture x;
  CScopeFrame frame(1);
  frame.sourceKind = 1;
  frame.ShareSourceWithEngine();
  x.Open();
  x.SoftwareMode();
  std::atomic<bool> stop{false};
  // Collects the callback's results but is not asserted, because how often the thread meets a
  // running state depends on scheduling.
  std::atomic<int> expected{0};
  std::thread engine([&] {
    while (!stop) expected += GrabTriggeredFrame(*frame.EngineSink()) ? 1 : 0;
  });
  // Every round is a complete run, one trigger and its frame, so the 200 rounds must leave exactly
  // 200 Trigger(1) entries however the other thread interleaves.
  for (int i = 0; i < 200; ++i) {
    x.Click(1471);  // Multiple of 1: state 4, a frame expected
    x.s->OnTriggerEvent(true);
  }
  // The thread uses frame, stop and expected, all local here, so it must be stopped and joined
  // before the function returns.
  stop = true;
  engine.join();
  EXPECT_EQ(TheTriggerState().runState, 0);
  EXPECT_EQ(x.cam.Count("Trigger(1)"), 200u);
}

// The child under a virtual screen: the pane in layout 8 with the section in trigger mode.
int RunTriggerShot(const char* png) {
  TriggerSectionFixture x(kSw | kExt, 4);
  x.f.pane->show();
  x.Open();
  x.Click(1461);
  // Several rounds, since handling one event, such as a layout change, can post further ones, and
  // the picture should be taken when they have settled.
  for (int i = 0; i < 20; ++i) PumpEvents();
  return x.s->grab().save(QString::fromLocal8Bit(png)) ? 0 : 4;
}

TEST(TriggerSection, ScreenshotInTriggerMode) {
  QTemporaryDir dir;
  const QString png = dir.filePath("trigger-section.png");
  ASSERT_EQ(RunSelfUnderXvfb({"--child-trigger-shot", png}, 60000), 0);
  // One fixed format without alpha, so pixels of equal colour compare equal whatever the file was
  // stored as.
  const QImage shot = QImage(png).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  std::set<QRgb> colours;
  // Stops at the first row that brings the set to 1024 colours; the check below needs just 8, so
  // reading the rest would be wasted work.
  for (int yy = 0; yy < shot.height() && colours.size() < 1024; ++yy)
    for (int xx = 0; xx < shot.width(); ++xx) colours.insert(shot.pixel(xx, yy));
  EXPECT_GE(colours.size(), 8u) << "blank";
}

}  // namespace

// RunTriggerShot has internal linkage, being in the unnamed namespace; this wrapper makes it
// callable from another source file.
int RunTriggerSectionShotChild(const char* png) { return RunTriggerShot(png); }
