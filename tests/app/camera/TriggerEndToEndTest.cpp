// Triggered capture end to end: the camera pane in layout 8 with the real trigger section, a
// live window over the capture engine with a fake source, the engine's frame callback and the
// view's frame and camera events, and the background save queue.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CameraTriggerDlg.h"
#include "app/camera/TriggerState.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/EngineCallbacks.h"
#include "app/frame/Globals.h"
#include "app/core/MetadataTable.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/Magnification.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureQueues.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/TriggeredFrames.h"
#include "app/view/ViewEnv.h"
#include "tests/FakeClock.h"
#include "sdk/base/DeviceModel.h"
#include "tests/app/CaptureSettingsChurn.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/camera/TriggerCam.h"
#include "tests/app/view/MainFrameFixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace triggertest;

class TriggerEndToEnd : public ::testing::Test {
 protected:
  void Start(uint64_t flags) {
    savedSettings_ = TheCaptureFileSettings();
    TheCaptureFileSettings() = CaptureFileSettings{};
    TheCaptureFileSettings().fileType = "png";
    TheCaptureFileSettings().nameFormat = 6;
    TheTriggerState().Reset();
    TheTriggerState().triggerRetry = true;
    main_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(main_);
    profile_->WriteString("Auto", "Path", dir_.filePath("auto"));
    TrelvoInit init{};
    init.msgFrameEvent = 1128, init.msgEngineEvent = 1131, init.msgFrameReady = 2124, init.msgCaptureDone = 2125;
    init.msgRecordState = 1126;
    init.onFrame = &OnEngineFrame;
    ASSERT_EQ(trelvo_init(&init), 0);
    trelvo::FakeEngine::Options o;
    o.width = 40, o.height = 30;
    o.camera = static_cast<ICam*>(&cam_);
    engine_ = std::make_unique<trelvo::FakeEngine>(o);
    Capture() = CaptureEnv{};
    live_ = CreateChildFrame(kLive);
    ASSERT_NE(live_, nullptr);
    SetActiveCaptureFrame(live_);
    TrelvoSourceRecord rec{u"cam-1", u"Trigger camera", 1, 0, nullptr};
    live_->engineSource = trelvo_device(ui::HandleOf(live_), ui::HandleOf(static_cast<QObject*>(live_->View())), 0,
                                        &rec, live_->EngineSink());
    ASSERT_NE(live_->engineSource, nullptr);
    ASSERT_EQ(trelvo_start(live_->engineSource, 4, 3, 0), 0);
    live_->sourceKind = 1;
    live_->camera = static_cast<ICam*>(&cam_);
    live_->ShareSourceWithEngine();

    // The pane of layout 8 with the real trigger section, linked as the program links it.
    pane_.profile->WriteInt("CameraPane", "DeviceType", 8);
    pane_.env.activeCaptureWindow = nullptr;
    pane_.Make();
    Capture().captureFormat = [this] { return pane_.pane->GetCaptureFormat(); };
    model_ = panetest::ModelOf(flags);
    pane_.pane->OnCameraChanged(live_->engineSource, &cam_, kBackendSdk, 0, model_.data());
    section_ = dynamic_cast<CCameraTriggerDlg*>(pane_.pane->Tasks()->GroupWindow(1));
    ASSERT_NE(section_, nullptr);
    section_->SetTimerSeam(&timers_);
    PumpEvents();
    // Software trigger with a 100 ms trigger time.
    Click(1461);
    Edit(1434)->setText("0");
    Edit(1480)->setText("100");
    Edit(1435)->setText("0");
    cam_.Take();
  }

  void TearDown() override {
    WaitFor([] { return PendingSaveJobs() == 0; });
    if (section_) section_->SetTimerSeam(nullptr);
    if (live_) live_->camera = nullptr;
    if (live_ && live_->engineSource) {
      trelvo_stop(live_->engineSource, 0);
      trelvo_free(live_->engineSource);
      live_->engineSource = nullptr;
    }
    pane_.pane.reset();
    CloseAllFrames(main_.get());
    PumpEvents();
    engine_.reset();
    trelvo_fini();
    Capture() = CaptureEnv{};
    main_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    TheCaptureFileSettings() = savedSettings_;
    TheTriggerState().Reset();
    win::SetDefaultClock(nullptr);
  }

  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(section_->Control(id)); }
  void Click(int id) { qobject_cast<QAbstractButton*>(section_->Control(id))->click(); }
  QStringList Files() const { return QDir(dir_.filePath("auto")).entryList(QDir::Files, QDir::Name); }

  // A test's clock outlives TearDown, which closes the windows and the engine that read it.
  win::FakeClock& clock_ = triggertest::KeptFakeClock();
  QTemporaryDir dir_;
  TempProfile profile_;
  ui::ScriptedPrompter script_;
  ui::ScopedPrompter prompter_{script_};
  std::unique_ptr<CMainFrame> main_;
  std::unique_ptr<trelvo::FakeEngine> engine_;
  CScopeFrame* live_ = nullptr;
  TriggerCam cam_;
  panetest::PaneFixture pane_{false, panetest::ClassesOtherThan({"CCameraTriggerDlg"})};
  std::array<uint8_t, 176> model_{};
  CCameraTriggerDlg* section_ = nullptr;
  FakeTimers timers_;
  CaptureFileSettings savedSettings_;
};

TEST_F(TriggerEndToEnd, MultipleFramesSavedToDiskUnderNumberedNames) {
  Start(kSw);
  TheCaptureFileSettings().triggerDestination = 2;
  TheCaptureFileSettings().triggerNumbering = true;
  TheCaptureFileSettings().triggerStart = 5;
  Edit(1474)->setText("5");
  Click(1471);
  EXPECT_EQ(cam_.Triggers(), std::vector<std::string>{"Trigger(5)"});
  ASSERT_EQ(TheTriggerState().runState, 4);
  for (int i = 0; i < 5; ++i) {
    engine_->PushPattern(false);
    PumpEvents();
  }
  EXPECT_EQ(TheTriggerState().runState, 0);
  EXPECT_EQ(section_->Received(), 5);
  EXPECT_EQ(live_->triggeredFrames, 5u);
  // A frame after the run is neither expected nor saved.
  engine_->PushPattern(false);
  PumpEvents();
  ASSERT_TRUE(WaitFor([] { return PendingSaveJobs() == 0; }));
  EXPECT_EQ(Files(), (QStringList{"0005.png", "0006.png", "0007.png", "0008.png", "0009.png"}));
}

// The frames of a run arrive on the engine's thread while the user changes the magnification (the
// table replaced as its dialog does), the file format, the naming record and the metadata
// items: the frame callback and the save workers read only the copies the user-interface thread
// takes (the step runs under ThreadSanitizer), and every frame of the run is saved.
TEST_F(TriggerEndToEnd, RunOnTheEngineThreadWhileTheUserChangesMagnificationFormatAndSettings) {
  Start(kSw);
  const MagnificationTable savedTable = TheMagnificationTable();
  TheMagnificationTable().Clear();
  std::memcpy(TheMagnificationTable().entries[0].name, u"10x", 6);
  TheMagnificationTable().entries[0].calibration = 4.0e5;
  TheMagnificationTable().index = 0;
  TheCaptureFileSettings().triggerDestination = 2;
  TheCaptureFileSettings().triggerNumbering = true;
  TheCaptureFileSettings().triggerStart = 1;
  Edit(1474)->setText("8");
  Click(1471);
  ASSERT_EQ(TheTriggerState().runState, 4);
  std::atomic<int> rounds{0};
  std::atomic<bool> done{false};
  std::thread engineThread([&] {
    for (int i = 0; i < 8; ++i) {
      while (rounds.load() < i) std::this_thread::yield();
      engine_->PushPattern(false);
    }
    done = true;
  });
  ChangeCaptureSettingsUntil(done, rounds);
  engineThread.join();
  PumpEvents();
  TheMetadataTable().SetItem("comment", false);
  TheMagnificationTable() = savedTable;
  ASSERT_TRUE(WaitFor([] { return PendingSaveJobs() == 0; }));
  EXPECT_EQ(live_->triggeredFrames, 8u);
  EXPECT_EQ(Files().size(), 8);
}

TEST_F(TriggerEndToEnd, LostFrameOfASingleFrameModelIsTriggeredAgain) {
  win::FakeClock& clock = clock_;
  win::SetDefaultClock(&clock);
  Start(kSw | kSingleFrame);
  Edit(1474)->setText("2");
  Click(1471);
  EXPECT_EQ(cam_.Take(), (std::vector<std::string>{"ModeTime(1,100000)", "Gain(100)", "Trigger(1)"}));
  engine_->PushPattern(false);
  PumpEvents();
  EXPECT_EQ(cam_.Triggers(), std::vector<std::string>{"Trigger(1)"});
  cam_.Take();
  // The second frame is lost: timer 1 repeats the trigger once the time-out has passed.
  clock.AdvanceMs(8000);
  section_->OnTimer(1);
  EXPECT_TRUE(cam_.Triggers().empty());
  clock.AdvanceMs(101);
  section_->OnTimer(1);
  EXPECT_EQ(cam_.Triggers(), std::vector<std::string>{"Trigger(1)"});
  engine_->PushPattern(false);
  PumpEvents();
  EXPECT_EQ(TheTriggerState().runState, 0);
}

TEST_F(TriggerEndToEnd, CameraEventSevenTriggersAgainAtOnce) {
  Start(kSw);
  Click(1468);  // a loop, frame by frame on this camera
  ASSERT_EQ(TheTriggerState().runState, 2);
  cam_.Take();
  ui::Post(live_->View(), 1128, WPARAM(7), 0);
  PumpEvents();
  EXPECT_EQ(cam_.Triggers(), std::vector<std::string>{"Trigger(1)"});
  // Without the retry switch the event is only counted by the camera.
  cam_.Take();
  TheTriggerState().triggerRetry = false;
  ui::Post(live_->View(), 1128, WPARAM(7), 0);
  PumpEvents();
  EXPECT_TRUE(cam_.Triggers().empty());
}

}  // namespace
