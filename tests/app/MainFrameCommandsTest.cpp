// Main frame commands through the real main window: Open Video by edition, the developer
// commands behind the space bar, and the record, time-lapse and broadcast command texts.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/frame/ChildFrames.h"
#include "app/frame/DeveloperDialogs.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameCommands.h"
#include "app/shell/AppCommands.h"
#include "app/shell/MessageFilter.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/trelvo/Trelvo.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

class MainFrameCommandsTest : public ::testing::Test {
 protected:
  void Start(bool astronomy) {
    TrelvoInit init{};
    init.msgFrameEvent = 1128, init.msgEngineEvent = 1131, init.msgRecordState = 1126;
    init.msgFrameReady = 2124, init.msgCaptureDone = 2125;
    ASSERT_EQ(trelvo_init(&init), 0);
    engine_ = std::make_unique<trelvo::FakeEngine>();
    frame_ = MakeShownMainFrame(profile_, astronomy);
    ASSERT_TRUE(frame_);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
  }
  void TearDown() override {
    OpenVideoDialog() = nullptr;
    ImageWindows::timeLapseRunning = false;
    if (frame_) CloseAllFrames(frame_.get());
    PumpEvents();
    prompter_.reset();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
    engine_.reset();
    trelvo_fini();
  }
  void Command(uint32_t id) {
    ui::Send(frame_.get(), msg::kCommand, id);
    PumpEvents();
  }
  static CommandState State(uint32_t id) {
    CommandState s;
    EXPECT_TRUE(QueryCommandState(id, s)) << id;
    return s;
  }

  TempProfile profile_;
  std::unique_ptr<trelvo::FakeEngine> engine_;
  std::unique_ptr<CMainFrame> frame_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
};

TEST_F(MainFrameCommandsTest, OpenVideoTakesSerFilesAsImagesInTheAstronomyEdition) {
  Start(true);
  QString filter;
  OpenVideoDialog() = [&](const QString& f) { return filter = f, QString("/data/night/X.SER"); };
  EXPECT_TRUE(State(31393).enabled);
  Command(31393);
  EXPECT_TRUE(filter.contains("*.ser *.wmv"));
  // No playback window: the file went to the image windows.
  EXPECT_EQ(g_activeCaptureFrame, nullptr);
  EXPECT_EQ(engine_->Opened(), std::vector<std::u16string>{});
  ASSERT_FALSE(script_.shown.empty());
  EXPECT_TRUE(script_.shown.back().text.contains("/data/night/X.SER"));

  // Any other video opens a playback window through the engine.
  OpenVideoDialog() = [](const QString&) { return QString("/data/night/clip.avi"); };
  Command(31393);
  EXPECT_EQ(engine_->Opened(), std::vector<std::u16string>{u"/data/night/clip.avi"});
}

TEST_F(MainFrameCommandsTest, DeveloperCommandsNeedTheSpaceBarHeld) {
  Start(false);
  CAppMessageFilter filter(false);
  qApp->installEventFilter(&filter);
  int dialogs = 0;
  auto closeModal = [&] {
    QTimer::singleShot(0, [&] {
      if (auto* d = dynamic_cast<CSecretDlg*>(QApplication::activeModalWidget())) ++dialogs, d->reject();
    });
  };
  closeModal();
  Command(31585);
  EXPECT_EQ(dialogs, 0);

  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(frame_.get(), &press);
  EXPECT_TRUE(SpaceBarHeld());
  closeModal();
  Command(31585);
  EXPECT_EQ(dialogs, 1);

  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(frame_.get(), &release);
  EXPECT_FALSE(SpaceBarHeld());
  qApp->removeEventFilter(&filter);
}

TEST_F(MainFrameCommandsTest, RecordTimeLapseAndBroadcastTextsFollowTheCaptureFrame) {
  Start(false);
  CommandState record = State(30823), lapse = State(30844), cast = State(30201);
  EXPECT_EQ(record.text, LoText("ids_videostartrecord"));
  EXPECT_FALSE(record.enabled);
  EXPECT_FALSE(lapse.enabled);
  EXPECT_EQ(cast.text, LoText("ids_startbroadcast"));
  EXPECT_FALSE(cast.enabled);

  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_TRUE(live);
  SetActiveCaptureFrame(live);
  TrelvoSourceRecord rec{u"cam-1", u"Camera", 1, 0, nullptr};
  live->engineSource = trelvo_device(ui::HandleOf(live), ui::HandleOf(static_cast<QObject*>(live->View())), 0, &rec);
  ASSERT_TRUE(live->engineSource);
  ASSERT_EQ(trelvo_start(live->engineSource, 4, 3, 0), 0);
  live->sourceKind = 1;
  PumpEvents();
  record = State(30823);
  EXPECT_EQ(record.text, LoText("ids_videostartrecord"));
  EXPECT_TRUE(record.enabled);
  EXPECT_TRUE(State(30201).enabled);
  EXPECT_FALSE(State(31393).enabled);  // one live window at a time

  ImageWindows::timeLapseRunning = true;
  lapse = State(30844);
  EXPECT_EQ(lapse.text, LoText("ids_videostoptimelapse"));
  EXPECT_TRUE(lapse.checked);
  EXPECT_TRUE(lapse.enabled);
  EXPECT_FALSE(State(30823).enabled);
  ImageWindows::timeLapseRunning = false;
  EXPECT_EQ(State(30844).text, LoText("ids_videostarttimelapse"));

  trelvo_stop(live->engineSource, 0);
  trelvo_free(live->engineSource);
  live->engineSource = nullptr;
}

}  // namespace
