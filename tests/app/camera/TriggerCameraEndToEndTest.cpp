// Triggered capture on a real camera: the simulated network camera with software trigger,
// through the camera library and the capture engine, in the camera pane's trigger layout. The
// camera sends frames only for triggers. Each run is a fresh program (this binary started with
// "--child-trigger-camera <kind>").
#include "app/camera/CameraPane.h"
#include "app/camera/CameraTriggerDlg.h"
#include "app/camera/TriggerState.h"
#include "app/shell/CaptureFiles.h"
#include "app/view/CaptureQueues.h"
#include "app/view/ScopeFrame.h"
#include "app/view/SourceLifeCycle.h"
#include "app/engine/Source.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Clock.h"
#include "sdk/include/ICam.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/app/camera/TriggerCam.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QStyle>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>

namespace {

constexpr uint64_t kSoftwareTrigger = 1ull << 19, kExternalTrigger = 1ull << 20, kSingleFrameTrigger = 1ull << 21;
constexpr uint32_t kTriggerCode = 0x2029;

// The program's clock stands still unless the test moves it, so the wait between two trigger
// ticks is exactly what the test says. Sleeps are real.
struct HeldClock : win::Clock {
  uint64_t NowMs() override { return NowUs() / 1000; }
  uint64_t NowUs() override { return originUs + offsetMs.load() * 1000; }
  void SleepMs(uint32_t ms) override { win::SystemClock().SleepMs(ms); }
  const uint64_t originUs = win::SystemClock().NowUs();
  std::atomic<uint64_t> offsetMs{0};
};

// Timer 1 and 2 of the section, fired by the test.
struct HeldTimers : TriggerTimerSeam {
  void Start(int, int) override {}
  void Stop(int) override {}
};

// Counts of the software triggers the camera received, by count.
std::map<int32_t, int> Triggers(const gige::sim::SimGigeCamera& sim) {
  std::map<int32_t, int> out;
  for (const auto& r : sim.RequestLog())
    if (r.code == kTriggerCode) ++out[r.val[0]];
  return out;
}

// Each capability the open read agrees with the camera's own answer.
bool OpenFlagsMatchTheCamera(ICam* c) {
  int v = 0;
  const OpenCameraFlags& f = TheOpenCameraFlags();
  return f.sequencer == (c->get_Option(51, &v) != E_NOTIMPL) && f.ioAdvanced == (c->IoControl(0, 47, 0, &v) != E_NOTIMPL) &&
         f.uart == (c->IoControl(0, 41, 0, &v) != E_NOTIMPL);
}

bool ShowsImage(QWidget* w, const char* role, QStyle::StandardPixmap pixmap) {
  const QImage shown = triggertest::ButtonImage(w);
  return !shown.isNull() && w->property("iconRole").toString() == role && shown == triggertest::StyleImage(pixmap);
}

struct TriggerSession {
  explicit TriggerSession(gige::sim::SimGigeCamera::Options o) : session(std::move(o)) {}

  // Open in the trigger layout, then trigger mode with a 100 ms trigger time: 0 or a failing step.
  int Start() {
    TheTriggerState().triggerRetry = true;  // the machine-wide default the program reads at start-up
    if (const int failed = session.OpenWithPane(1000, 900)) return failed;
    // The network camera has still sizes: the trigger layout with a snap resolution box.
    CHILD_CHECK(session.pane->LayoutType() == 13, 30);
    section = dynamic_cast<CCameraTriggerDlg*>(session.pane->TriggerSection(0, 1));
    CHILD_CHECK(section && section->HasWindow(), 31);
    // Timer 1 has run since the camera opened: from now on it fires only when the test says.
    section->SetTimerSeam(&timers);
    return 0;
  }
  int EnterTriggerMode() {
    // Trigger mode starts on the stored source, an input line; the user chooses software.
    Click(1461);
    auto* source = qobject_cast<QComboBox*>(section->Control(1104));
    CHILD_CHECK(source && source->count() == 6 && source->isEnabled(), 34);
    source->setCurrentIndex(5);
    emit source->activated(5);
    PumpEvents();
    CHILD_CHECK(TheTriggerState().mode == 1 && WaitFor([&] { return session.sim->triggerMode(); }), 32);
    Edit(1434)->setText("0");
    Edit(1480)->setText("100");
    Edit(1435)->setText("0");
    // Frames already on their way arrive; then the camera waits for triggers.
    uint32_t sent = 0;
    CHILD_CHECK(WaitFor([&] {
                  const uint32_t now = session.sim->framesSent();
                  const bool still = now == sent && session.sim->lastAck() == now;
                  sent = now;
                  WaitFor([] { return false; }, 100);
                  return still;
                }),
                33);
    session.sim->ClearLogs();
    return 0;
  }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(section->Control(id)); }
  void Click(int id) {
    qobject_cast<QAbstractButton*>(section->Control(id))->click();
    PumpEvents();
  }
  int Close() {
    section->SetTimerSeam(nullptr);
    session.live->CloseFrame(false);
    CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 90);
    PumpEvents();
    return 0;
  }

  HeldTimers timers;  // outlives the section, which the session's frame owns
  SimCameraSession session;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope{script};
  CCameraTriggerDlg* section = nullptr;
};

// A camera with I/O lines, a hardware sequencer and an exposure-active output: what the open
// reads, the Snap and Record images, counted triggers saved to disk, and camera event 7.
int IoCameraSession(const char* shot) {
  gige::sim::SimGigeCamera::Options o;
  o.info.flags |= kSoftwareTrigger | kExternalTrigger;  // I/O lines come with both
  o.info.ioctrol = 4;
  o.info.flags2 |= 0x20;                    // exposure-active output
  o.info.params.push_back({0x2054, 0, 1, 0});  // hardware sequencer
  o.info.model = "SIM-T1";
  TriggerSession s(o);
  if (const int failed = s.Start()) return failed;

  // The open read each capability of a camera with I/O lines and a trigger.
  CHILD_CHECK(TheTriggerState().mixSupported && OpenFlagsMatchTheCamera(s.session.camera), 10);
  CHILD_CHECK(TheOpenCameraFlags().sequencer, 11);

  // Snap and Record images; Record shows the stop image while the live window records.
  CHILD_CHECK(ShowsImage(s.section->Control(1092), "snap", QStyle::SP_DialogApplyButton), 12);
  CHILD_CHECK(ShowsImage(s.section->Control(1101), "record", QStyle::SP_MediaPlay), 13);
  trelvo::SetRecordFolder((s.session.dir / "video").u16string());
  // A quick recording without the rename dialog: nothing asks for a name.
  TheCaptureFileSettings().quickRecord = true;
  TheCaptureFileSettings().recordRename = false;
  s.Click(1101);
  CHILD_CHECK(WaitFor([&] { return ShowsImage(s.section->Control(1101), "stop", QStyle::SP_MediaStop); }), 14);
  if (shot) CHILD_CHECK(s.section->grab().toImage().save(QString::fromLocal8Bit(shot), "PNG"), 15);
  s.Click(1101);
  CHILD_CHECK(WaitFor([&] { return ShowsImage(s.section->Control(1101), "record", QStyle::SP_MediaPlay); }), 16);
  CHILD_CHECK(!QDir(QString::fromStdString((s.session.dir / "video").string())).entryList(QDir::Files).isEmpty(), 17);

  if (const int failed = s.EnterTriggerMode()) return failed;
  gige::sim::SimGigeCamera& sim = *s.session.sim;

  // Multiple 5 saved to disk under numbers from 5: one counted trigger, five frames, five files.
  const QString autoDir = QString::fromStdString((s.session.dir / "auto").string());
  s.session.profile.profile->WriteString("Auto", "Path", autoDir);
  CaptureFileSettings& files = TheCaptureFileSettings();
  files.fileType = "png";
  files.nameFormat = 6;
  files.triggerDestination = 2;
  files.triggerNumbering = true;
  files.triggerStart = 5;
  const uint32_t before = sim.framesSent();
  s.Edit(1474)->setText("5");
  s.Click(1471);
  CHILD_CHECK((Triggers(sim) == std::map<int32_t, int>{{5, 1}}), 20);
  CHILD_CHECK(WaitFor([&] { return TheTriggerState().runState == 0 && s.section->Received() == 5; }), 21);
  CHILD_CHECK(WaitFor([] { return PendingSaveJobs() == 0; }), 22);
  CHILD_CHECK(sim.framesSent() == before + 5, 23);
  CHILD_CHECK((QDir(autoDir).entryList(QDir::Files, QDir::Name) ==
               QStringList{"0005.png", "0006.png", "0007.png", "0008.png", "0009.png"}),
              24);

  // A single trigger the camera lost: its event 7 makes the section trigger again at once.
  files.triggerDestination = 0;
  sim.ClearLogs();
  sim.LoseTriggers(1);
  const uint32_t sent = sim.framesSent();
  s.Click(1467);
  CHILD_CHECK(TheTriggerState().runState == 1 && Triggers(sim)[1] == 1, 25);
  WaitFor([] { return false; }, 200);
  CHILD_CHECK(sim.framesSent() == sent && TheTriggerState().runState == 1, 26);
  sim.SendEvent(7, {});
  CHILD_CHECK(WaitFor([&] { return Triggers(sim)[1] == 2; }), 27);
  CHILD_CHECK(WaitFor([&] { return TheTriggerState().runState == 0; }) && sim.framesSent() == sent + 1, 28);
  CHILD_CHECK(s.script.shown.empty(), 29);
  return s.Close();
}

// A single-frame-trigger camera with I/O lines but neither sequencer nor exposure-active output:
// the open reads each capability on its own, and a lost frame is triggered again after the
// time-out.
int SingleFrameCameraSession() {
  static HeldClock clock;
  win::SetDefaultClock(&clock);
  gige::sim::SimGigeCamera::Options o;
  o.info.flags |= kSoftwareTrigger | kExternalTrigger | kSingleFrameTrigger;
  o.info.ioctrol = 2;
  o.info.model = "SIM-T2";
  o.clock = &win::SystemClock();  // the camera's own time does not jump
  TriggerSession s(o);
  if (const int failed = s.Start()) return failed;
  CHILD_CHECK(TheTriggerState().mixSupported && OpenFlagsMatchTheCamera(s.session.camera), 10);
  CHILD_CHECK(!TheOpenCameraFlags().sequencer && !TheOpenCameraFlags().ioAdvanced, 11);
  if (const int failed = s.EnterTriggerMode()) return failed;
  gige::sim::SimGigeCamera& sim = *s.session.sim;
  // A network camera's model record comes from its own description, which carries no trigger
  // time-out: the time-out is the trigger time itself.
  uint32_t record[3] = {102, 4000, 8000};
  CHILD_CHECK(s.session.camera->ReadPtr("triggertimeout", record, 0) == S_OK, 12);
  CHILD_CHECK(record[0] == 0 && record[1] == 0 && record[2] == 0, 13);

  // Multiple 2: a trigger a frame. The first trigger is lost.
  sim.LoseTriggers(1);
  const uint32_t sent = sim.framesSent();
  s.Edit(1474)->setText("2");
  s.Click(1471);
  CHILD_CHECK(TheTriggerState().runState == 4 && (Triggers(sim) == std::map<int32_t, int>{{1, 1}}), 20);
  WaitFor([] { return false; }, 200);
  CHILD_CHECK(sim.framesSent() == sent && s.section->Received() == 0, 21);
  // Up to the time-out (100 ms) timer 1 waits; past it, it triggers again.
  clock.offsetMs += 100;
  s.section->OnTimer(1);
  CHILD_CHECK(Triggers(sim)[1] == 1, 22);
  clock.offsetMs += 1;
  s.section->OnTimer(1);
  CHILD_CHECK(Triggers(sim)[1] == 2, 23);
  CHILD_CHECK(WaitFor([&] { return TheTriggerState().runState == 0 && s.section->Received() == 2; }), 24);
  CHILD_CHECK(Triggers(sim)[1] == 3 && sim.framesSent() == sent + 2, 25);
  CHILD_CHECK(s.script.shown.empty(), 26);
  return s.Close();
}

int RunChild(const QString& args) {
  return RunSelfOffscreen(QStringList{"--child-trigger-camera"} + args.split(' '), 120000);
}

}  // namespace

// Entry of the child program (see Main.cpp): "io [png]" or "single".
int RunTriggerCameraChild(const char* kind, const char* png) {
  if (kind && std::strcmp(kind, "single") == 0) return SingleFrameCameraSession();
  return IoCameraSession(png);
}

TEST(TriggerCameraEndToEnd, IoCameraImagesCountedTriggersToDiskAndEventSeven) { EXPECT_EQ(RunChild("io"), 0); }

TEST(TriggerCameraEndToEnd, SingleFrameCameraRetriggersALostFrameAfterTheTimeOut) {
  EXPECT_EQ(RunChild("single"), 0);
}
