// Status texts of a live window: the formatted lines for tables of engine answers, and the
// panes of the main frame's status bar that a live window writes.
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <gtest/gtest.h>

#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/view/CaptureEnv.h"
#include "app/view/FrameStatusText.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "tests/sim/trelvo/FakeEngine.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "tests/FakeClock.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/HeldCaptureJobs.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/ProbeCam.h"

namespace {

// The rate and frame number show together or not at all: frame 120 with an empty rate gives an
// empty line. The trigger part stands in front, and its prefix follows the source number: 1 gives
// SW, 2 gives HW, 0 gives the bare count.
TEST(FrameStatusText, FrameRateLines) {
  struct Case {
    FrameRateInputs in;
    const char* want;
  } cases[] = {
      {{"120", "29.9"}, "Frame rate: 29.9; Frame: 120"},
      {{"120", ""}, ""},  // the engine has no rate yet
      {{"", "", true, 1, 3, 5}, "SW: 3/5"},
      {{"7", "1.5", true, 2, 7, 10}, "HW: 7/10; Frame rate: 1.5; Frame: 7"},
      {{"", "", true, 0, 0, 2}, "0/2"},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameRateText(c.in).toStdString(), c.want);
}

TEST(FrameStatusText, Temperature) {
  // The reading is in tenths of a degree Celsius, so 235 is 23.5.
  EXPECT_EQ(TemperatureText(235, true), QString::fromUtf8("23.5°C"));
  EXPECT_EQ(TemperatureText(-100, true), QString::fromUtf8("-10.0°C"));
  // Fahrenheit is worked out from the tenths: 23.5 x 1.8 + 32 = 74.3.
  EXPECT_EQ(TemperatureText(235, false), QString::fromUtf8("74.3°F"));
}

// Times are in tenths of a second. The total picks the layout for both numbers: with a total of
// 750 (75 s) an elapsed 30 s is written 0:30.0, not 30.0. The percentage drops its fraction in the
// 6005 of 12000 case, 50.04 becoming 50.
TEST(FrameStatusText, ExposureProgressLayouts) {
  struct Case {
    int mode;
    uint32_t elapsed, total, fields;
    const char* want;
    int percent;
  } cases[] = {
      {1, 95, 95, 1, "Exposure: 100%; 9.5 / 9.5", 100},
      {1, 300, 750, 1, "Exposure: 40%; 0:30.0 / 1:15.0", 40},
      {2, 125, 250, 1, "Exposure: 50%; 12.5 / 25.0", 50},
      {3, 6005, 12000, 1, "Delay: 50%; 10:00.5 / 20:00.0", 50},
      {1, 36000, 72000, 1, "Exposure: 50%; 1:00:00.0 / 2:00:00.0", 50},
      // Two fields: the total doubled in parentheses, the percentage of the doubled time.
      {1, 50, 50, 2, "Exposure: 50%; 5.0 / (5.0 x 2)", 50},
      {1, 100, 50, 2, "Exposure: 100%; 10.0 / (5.0 x 2)", 100},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so a call that leaves the percentage unwritten
    // fails.
    int pct = -1;
    EXPECT_EQ(ExposureProgressText(c.mode, c.elapsed, c.total, c.fields, &pct), QString::fromUtf8(c.want));
    EXPECT_EQ(pct, c.percent) << c.want;
  }
}

// Limits pick the layout as the total does for exposures: 20 s of 45 stays in plain seconds, 30 s
// of 7200 becomes 00:00:30. Without a limit the elapsed time picks it, so 3725 s reads 01:02:05. A
// frame limit of 0 leaves out the slash and the limit.
TEST(FrameStatusText, RecordLines) {
  struct Case {
    RecordLineInputs in;
    const char* want;
  } cases[] = {
      // 90 s of a 5-minute limit, no frame limit.
      {{"Record", false, 0, 0, 90, 300, 12, 0, 1.5, 20.5}, "Record: Time=01:30/05:00; Frame=12; File=1.5M; Free=20.5G"},
      {{"Record", false, 0, 0, 20, 45, 3, 100, 0, 1}, "Record: Time=20/45; Frame=3/100; File=0.0M; Free=1.0G"},
      {{"Record", false, 0, 0, 30, 7200, 3, 0, 0, 1}, "Record: Time=00:00:30/02:00:00; Frame=3; File=0.0M; Free=1.0G"},
      // No limits and nothing counted: no frame part.
      {{"Record", false, 0, 0, 75, 0, 0, 0, 2, 3}, "Record: Time=01:15; File=2.0M; Free=3.0G"},
      {{"Record", false, 0, 0, 3725, 0, 9, 0, 2, 3}, "Record: Time=01:02:05; Frame=9; File=2.0M; Free=3.0G"},
      {{"Batch Record", true, 2, 5, 10, 30, 4, 8, 1, 2},
       "Batch Record: 2/5; Time=10/30; Frame=4/8; File=1.0M; Free=2.0G"},
      // Frames the writer could not take are told.
      {{"Record", false, 0, 0, 75, 0, 40, 0, 2, 3, 7}, "Record: Time=01:15; Frame=40; Dropped=7; File=2.0M; Free=3.0G"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordLineText(c.in).toStdString(), c.want);
}

TEST(FrameStatusText, IdleAndTimeLapseLines) {
  bool tip = false;
  // The second value is the age of the save message in milliseconds; at 9999 the message still
  // wins over the two pending saves.
  EXPECT_EQ(IdleRecordText({"Quick Save: /a/b.tif", 9999, 2, "Cam"}, &tip), "Quick Save: /a/b.tif");
  EXPECT_TRUE(tip);
  // One millisecond later the message has expired and the pending count takes its place.
  EXPECT_EQ(IdleRecordText({"Quick Save: /a/b.tif", 10000, 2, "Cam"}, &tip), "Saving: 2");
  EXPECT_TRUE(tip);
  // With no message and nothing pending the line falls back to the source name.
  EXPECT_EQ(IdleRecordText({"", UINT32_MAX, 0, "Cam"}, &tip), "Cam");
  EXPECT_FALSE(tip) << "the source name has no tooltip";

  // A limit of 0 means none, so the count stands alone; the next case has a limit of 10 and shows
  // 4/10.
  EXPECT_EQ(TimeLapseText({4, 0, 1}), "Auto Capture: 4; Discarded: 1");
  EXPECT_EQ(TimeLapseText({4, 10, 0, true, 12.34, 5, 3}),
            "Auto Capture: 4/10; Discarded: 0; File: 12.3M; Free: 5.0G; Saving: 3");
}

// A camera object with a field count and a temperature.
class StatusCam : public sim::ProbeCam {
 public:
  int get_Field() override { return fields; }
  // On failure the output is left untouched, so a caller that used it anyway would show a stale or
  // random number.
  HRESULT get_Temperature(short* t) override { return fail ? E_NOTIMPL : (*t = 235, S_OK); }
  int fields = 1;
  bool fail = false;
};

// Builds a main frame with one live child frame on a fake engine and a fake clock, so elapsed
// times are exact and no test waits in real time.
class FrameStatusPanes : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(main_);
    win::SetDefaultClock(&clock_);
    // The capture environment is shared by the whole process; it is set to defaults here and again
    // in TearDown, so hooks set by one test do not reach the next.
    Capture() = CaptureEnv{};
    TrelvoInit init{};
    ASSERT_EQ(trelvo_init(&init), 0);
    engine_ = std::make_unique<trelvo::FakeEngine>();
    frame_ = CreateChildFrame(kLive);
    ASSERT_NE(frame_, nullptr);
    SetActiveCaptureFrame(frame_);
    TrelvoSourceRecord rec{u"cam-1", u"Cam", 1, 0, nullptr};
    frame_->engineSource = trelvo_device(nullptr, nullptr, 0, &rec);
    ASSERT_EQ(trelvo_start(frame_->engineSource, 4, 3, 0), 0);
    frame_->sourceKind = 1;
    frame_->camera = &cam_;
    frame_->displayName = "Cam";
    ui::Post(main_.get(), msg::kKindVideo, 1);  // the live window's status panes
    // The posted message is handled here; until then the main frame is not in video mode and the
    // panes are not there to be tested.
    PumpEvents();
    ASSERT_EQ(main_->FrameMode(), CMainFrame::kVideo);
  }
  void TearDown() override {
    // The source is released while its engine still exists, and the pointer is cleared before the
    // frames close so that nothing reaches it afterwards.
    trelvo_free(frame_->engineSource);
    frame_->engineSource = nullptr;
    CloseAllFrames(main_.get());
    PumpEvents();
    engine_.reset();
    trelvo_fini();
    Capture() = CaptureEnv{};
    // The clock is a member of this fixture, so the default must stop pointing at it before the
    // fixture is destroyed.
    win::SetDefaultClock(nullptr);
    main_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  // A missing pane gives a text of its own, so it cannot be mistaken for a pane that is present
  // but empty.
  QString Pane(uint32_t id) const {
    QLabel* l = main_->StatusBarEx()->Pane(id);
    return l ? l->text() : QString("<no pane>");
  }

  TempProfile profile_;
  win::FakeClock clock_;
  std::unique_ptr<CMainFrame> main_;
  std::unique_ptr<trelvo::FakeEngine> engine_;
  StatusCam cam_;
  CScopeFrame* frame_ = nullptr;
};

// BeginExposureTimer takes tenths of a second. The three-second threshold applies to the time over
// all fields: 29 is 2.9 s and shows nothing, 20 in two fields is 4 s and does.
TEST_F(FrameStatusPanes, ExposureProgressRunsOverAllFieldsFromThreeSeconds) {
  CMFCStatusBarMoreClick* bar = main_->StatusBarEx();
  frame_->BeginExposureTimer(29, 1);
  EXPECT_EQ(Pane(kPaneExposure), "") << "under 3 seconds: no progress";
  EXPECT_EQ(bar->PaneProgressTotal(kPaneExposure), 0);

  cam_.fields = 2;
  frame_->BeginExposureTimer(20, 1);  // 2 s in two fields: 4 s in all
  EXPECT_EQ(bar->PaneProgressTotal(kPaneExposure), 100);
  // 3 s of the 4 s in all make 75 percent.
  clock_.AdvanceMs(3000);
  frame_->UpdateExposureProgress();
  EXPECT_EQ(Pane(kPaneExposure), "Exposure: 75%; 3.0 / (2.0 x 2)");
  EXPECT_EQ(bar->PaneProgress(kPaneExposure), 75);
  // Now 8 s have passed for a 4 s exposure, so the percentage has to be held at 100.
  clock_.AdvanceMs(5000);
  frame_->UpdateExposureProgress();
  EXPECT_EQ(bar->PaneProgress(kPaneExposure), 100) << "stops at the end of the last field";

  // Mode 3 is a delay: a new frame does not restart it; mode 1 restarts on each frame.
  CScopeFrame::StartExposureTimerForActiveFrame(5000, 3);  // 5000 ms
  clock_.AdvanceMs(2500);
  frame_->RestartExposureProgress();
  frame_->UpdateExposureProgress();
  EXPECT_EQ(Pane(kPaneExposure), "Delay: 50%; 2.5 / 5.0");
  // Back to one field, or the total below would be written as (4.0 x 2).
  cam_.fields = 1;
  CScopeFrame::StartExposureTimerForActiveFrame(4000000, 1);  // 4 s in microseconds
  clock_.AdvanceMs(2000);
  frame_->RestartExposureProgress();
  // The restart writes the pane itself; no update call comes between.
  EXPECT_EQ(Pane(kPaneExposure), "Exposure: 0%; 0.0 / 4.0");
}

TEST_F(FrameStatusPanes, FrameRateTemperatureAndRecordPanes) {
  // Counting a software trigger run.
  Capture().triggerRunState = [] { return 4; };
  Capture().triggerSoftware = [] { return true; };
  frame_->triggerSource = 1, frame_->triggeredFrames = 3, frame_->triggerRequested = 5;
  frame_->UpdateFrameRateStatus();
  EXPECT_EQ(Pane(kPaneFrameRate), "SW: 3/5");
  // The frame keeps the same line for other readers besides the pane.
  EXPECT_EQ(frame_->StatusText(), "SW: 3/5");

  frame_->UpdateTemperatureText();
  EXPECT_EQ(Pane(kPaneTemperature), QString::fromUtf8("23.5°C"));
  Capture().centigrade = false;
  frame_->UpdateTemperatureText();
  EXPECT_EQ(Pane(kPaneTemperature), QString::fromUtf8("74.3°F"));
  cam_.fail = true;
  frame_->UpdateTemperatureText();
  EXPECT_EQ(Pane(kPaneTemperature), QString::fromUtf8("74.3°F")) << "a failed reading keeps the last text";

  QLabel* record = main_->StatusBarEx()->Pane(kPaneRecordStatus);
  // No quick save has been reported yet, so the source name is shown.
  frame_->UpdateRecordStatus();
  EXPECT_EQ(record->text(), "Cam");
  EXPECT_EQ(record->toolTip(), "");
  frame_->ShowQuickSaveStatus("/caps/a.tif");
  // 9 s is still inside the ten seconds for which the message stays.
  clock_.AdvanceMs(9000);
  frame_->UpdateRecordStatus();
  EXPECT_EQ(record->text(), "Quick Save: /caps/a.tif");
  EXPECT_EQ(record->toolTip(), "Quick Save: /caps/a.tif");
  // Two and one held jobs add up to the three pending saves expected below. They matter only once
  // the message is 11 s old.
  HeldCaptureJobs pending(2, 1);
  clock_.AdvanceMs(2000);
  frame_->UpdateRecordStatus();
  EXPECT_EQ(record->text(), "Saving: 3");
}

TEST_F(FrameStatusPanes, NothingIsWrittenWithoutTheVideoPanes) {
  ui::Post(main_.get(), msg::kKindImage, 1);
  PumpEvents();
  ASSERT_EQ(main_->FrameMode(), CMainFrame::kImage);
  // 5 s would be long enough to show progress, so the missing pane is the one reason that nothing
  // appears. The calls below must get by without it.
  frame_->BeginExposureTimer(50, 2);
  clock_.AdvanceMs(1000);
  frame_->UpdateExposureProgress();
  frame_->UpdateFrameRateStatus();
  frame_->UpdateRecordStatus();
  EXPECT_EQ(main_->StatusBarEx()->Pane(kPaneExposure), nullptr);
}

}  // namespace
