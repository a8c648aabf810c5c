// Recording, time lapse and batch record of a live window over the capture engine with a fake
// source: the main frame's commands, the wizard, the background writers and the engine's
// record-state message.
#include <QStorageInfo>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/camera/WatermarkDlg.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/EngineCallbacks.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameCommands.h"
#include "app/shell/AppCommands.h"
#include "app/shell/AutoSheet.h"
#include "app/shell/CaptureDialogs.h"
#include "app/shell/CaptureFiles.h"
#include "app/widgets/EditBrowse.h"
#include "app/shell/Magnification.h"
#include "app/core/MetadataTable.h"
#include "app/shell/NamingPages.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureQueues.h"
#include "app/view/CaptureSnapshot.h"
#include "app/view/FrameStatusText.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/St4Command.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "tests/FakeClock.h"
#include "tests/app/CaptureSettingsChurn.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/HeldCaptureJobs.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

constexpr uint32_t kTimeLapse = 30844, kRecord = 30823, kBatchRecord = 31452;

class Recording : public ::testing::Test {
 protected:
  void Start(bool astronomy, ICam* camera = nullptr) {
    savedSettings_ = TheCaptureFileSettings();
    TheCaptureFileSettings() = CaptureFileSettings{};
    TheCaptureFileSettings().fileType = "png";
    TheCaptureFileSettings().nameFormat = 6;
    main_ = MakeShownMainFrame(profile_, astronomy);
    ASSERT_TRUE(main_);
    Env().astronomy = astronomy;
    profile_->WriteString("Auto", "Path", dir_.filePath("auto"));
    profile_->WriteString("Autoastro", "Path", dir_.filePath("astro"));
    profile_->WriteString("Record", "Path", dir_.filePath("rec"));
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    TrelvoInit init{};
    init.msgFrameEvent = 1128, init.msgEngineEvent = 1131, init.msgFrameReady = 2124, init.msgCaptureDone = 2125;
    init.msgRecordState = 1126;
    init.onFrame = &OnEngineFrame;
    ASSERT_EQ(trelvo_init(&init), 0);
    trelvo::FakeEngine::Options o;
    o.width = 40, o.height = 30;
    o.camera = camera;
    engine_ = std::make_unique<trelvo::FakeEngine>(o);
    Capture() = CaptureEnv{};
    Capture().setActivityBit = [this](int bit, bool on) { activity_.push_back(on ? bit : -bit); };
    Capture().showFolder = [this](const QString& folder) {
      shownFolders_ << folder;
      return true;
    };
    live_ = CreateChildFrame(kLive);
    ASSERT_NE(live_, nullptr);
    SetActiveCaptureFrame(live_);
    TrelvoSourceRecord rec{u"cam-1", u"Test camera", 1, 0, nullptr};
    live_->engineSource = trelvo_device(ui::HandleOf(live_), ui::HandleOf(static_cast<QObject*>(live_->View())), 0,
                                        &rec, live_->EngineSink());
    ASSERT_NE(live_->engineSource, nullptr);
    ASSERT_EQ(trelvo_start(live_->engineSource, 4, 3, 0), 0);
    live_->sourceKind = 1;
    live_->camera = camera;
    live_->ShareSourceWithEngine();
    live_->displayName = "Test camera";
    PumpEvents();
    engine_->PushPattern(false);
    PumpEvents();
  }

  void TearDown() override {
    if (live_ && live_->TimeLapseRunning()) live_->StopTimeLapse();
    WaitFor([] { return PendingSaveJobs() == 0 && PendingAviFrames() == 0; });
    if (live_) live_->camera = nullptr;
    if (live_ && live_->engineSource) {
      trelvo_stop(live_->engineSource, 0);
      trelvo_free(live_->engineSource);
      live_->engineSource = nullptr;
    }
    CloseAllFrames(main_.get());
    PumpEvents();
    engine_.reset();
    trelvo_fini();
    Capture() = CaptureEnv{};
    CaptureMemoryProbe() = savedProbe_;
    CloseTimeLapseAvi();
    prompter_.reset();
    main_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
    TheCaptureFileSettings() = savedSettings_;
  }

  void Command(uint32_t id) {
    ui::Post(main_.get(), msg::kCommand, id);
    PumpEvents();
  }
  CommandState State(uint32_t id) {
    CommandState s;
    EXPECT_TRUE(UpdateMainFrameCommand(id, s));
    return s;
  }
  QStringList Files(const QString& sub) const {
    return QDir(dir_.filePath(sub)).entryList(QDir::Files, QDir::Name);
  }
  bool Saved() { return WaitFor([] { return PendingSaveJobs() == 0; }); }

  // The wizard of the microscopy edition: an image series numbered from `start`, or the AVI
  // file `aviName`, ended with Finish.
  void AnswerWizard(int start, const QString& aviName = {}) {
    OnModal([start, aviName](QDialog* d) {
      auto* sheet = dynamic_cast<CAutoSheet*>(d);
      ASSERT_NE(sheet, nullptr);
      sheet->next();
      if (aviName.isEmpty()) {
        CNamingBlock* b = sheet->step2->block;
        b->nameFormat->setCurrentIndex(6);
        b->seqCheck->setChecked(true);
        b->seqEdit->setText(QString::number(start));
      } else {
        sheet->step3->file->setText(aviName);
      }
      sheet->button(QWizard::FinishButton)->click();
    });
  }

  // A recording started with the Record command: the status line's free space is the record
  // disk's, give or take what the recording wrote meanwhile.
  void ExpectFreeSpaceWhileRecording() {
    QDir().mkpath(dir_.filePath("rec"));
    const QStorageInfo disk(dir_.filePath("rec"));
    ASSERT_TRUE(disk.isValid());
    const double gib = double(disk.bytesAvailable()) / (1024.0 * 1024 * 1024);
    ASSERT_GE(gib, 0.5) << "the test needs some free space to see";
    Command(kRecord);
    ASSERT_TRUE(trelvo_frecording(live_->engineSource));
    engine_->PushPattern(false);
    PumpEvents();
    live_->UpdateRecordStatus();
    const QString text = main_->StatusBarEx()->Pane(kPaneRecordStatus)->text();
    const QString label = LoText("ids_free") + "=";
    const int at = text.indexOf(label);
    ASSERT_GE(at, 0) << text.toStdString();
    const double shown = text.mid(at + label.size()).section('G', 0, 0).toDouble();
    EXPECT_NEAR(shown, gib, 0.2) << text.toStdString();
    Command(kRecord);
    EXPECT_FALSE(trelvo_frecording(live_->engineSource));
  }

  QTemporaryDir dir_;
  TempProfile profile_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  std::unique_ptr<CMainFrame> main_;
  std::unique_ptr<trelvo::FakeEngine> engine_;
  CScopeFrame* live_ = nullptr;
  std::vector<int> activity_;
  QStringList shownFolders_;
  CaptureFileSettings savedSettings_;
  std::function<bool()> savedProbe_ = CaptureMemoryProbe();
};

TEST_F(Recording, TimeLapseSavesEachTickAndStopsOnTheTickAfterItsLimit) {
  Start(false);
  profile_->WriteInt("Auto", "Limit", 1);
  profile_->WriteInt("Auto", "Times", 2);
  profile_->WriteInt("Auto", "Slot", 60);
  EXPECT_TRUE(State(kTimeLapse).enabled);
  AnswerWizard(5);
  Command(kTimeLapse);
  ASSERT_TRUE(live_->TimeLapseRunning());
  EXPECT_EQ(activity_, std::vector<int>{8});
  EXPECT_TRUE(State(kTimeLapse).checked);
  EXPECT_EQ(State(kTimeLapse).text, LoText("ids_videostoptimelapse"));
  EXPECT_FALSE(State(kRecord).enabled) << "no recording during a time lapse";

  live_->TimeLapseTick();
  live_->UpdateRecordStatus();
  EXPECT_TRUE(main_->StatusBarEx()->Pane(kPaneRecordStatus)->text().startsWith(LoText("ids_autocapture") + ": 1/2; "));
  engine_->PushPattern(false);
  live_->TimeLapseTick();
  ASSERT_TRUE(Saved());
  EXPECT_EQ(Files("auto"), (QStringList{"0005.png", "0006.png"}));
  EXPECT_TRUE(live_->TimeLapseRunning()) << "the last frame was taken; the next tick stops";

  live_->TimeLapseTick();
  EXPECT_FALSE(live_->TimeLapseRunning());
  EXPECT_EQ(activity_, (std::vector<int>{8, -8}));
  EXPECT_TRUE(script_.shown.empty());
  ASSERT_TRUE(Saved());
  EXPECT_EQ(Files("auto").size(), 2);

  // The frames are the source's pixels.
  FlorixOptions o{};
  BITMAPINFOHEADER* img = Florix_Open(QDir(dir_.filePath("auto")).filePath("0005.png").toStdU16String().c_str(), &o);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->biWidth, 40);
  EXPECT_EQ(img->biHeight, 30);
  Florix_Free(img);
}

TEST_F(Recording, CancelledWizardStartsNothingAndAFailedGrabStopsWithAMessage) {
  Start(false);
  OnModal([](QDialog* d) { d->reject(); });
  Command(kTimeLapse);
  EXPECT_FALSE(live_->TimeLapseRunning());
  EXPECT_TRUE(activity_.empty());

  AnswerWizard(1);
  Command(kTimeLapse);
  ASSERT_TRUE(live_->TimeLapseRunning());
  Capture().captureFormat = [] { return int(kCaptureRgb48); };  // the source has no such frames
  live_->TimeLapseTick();
  EXPECT_FALSE(live_->TimeLapseRunning());
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_videoautofail"));
}

TEST_F(Recording, LowMemorySkipsTicksWhileFourJobsWait) {
  Start(true);
  TheCaptureFileSettings().countLimitOn = false;
  TheCaptureFileSettings().interval = 10;
  CaptureMemoryProbe() = [] { return false; };
  Command(kTimeLapse);
  ASSERT_TRUE(live_->TimeLapseRunning());
  {
    HeldCaptureJobs held(4, 0);
    live_->TimeLapseTick();
    live_->TimeLapseTick();
    EXPECT_EQ(live_->TimeLapseSkipped(), 2);
    EXPECT_EQ(PendingSaveJobs(), 4);
    live_->UpdateRecordStatus();
    EXPECT_EQ(main_->StatusBarEx()->Pane(kPaneRecordStatus)->text(),
              QString("%1: 0; %2: 2; %3: 4").arg(LoText("ids_autocapture"), LoText("ids_discard"), LoText("ids_bgfile")));
  }
  // Three jobs or fewer: the tick queues.
  live_->TimeLapseTick();
  EXPECT_EQ(live_->TimeLapseSkipped(), 2);
  ASSERT_TRUE(Saved());
  EXPECT_EQ(Files("astro").size(), 1);
  Command(kTimeLapse);
  EXPECT_FALSE(live_->TimeLapseRunning());
}

TEST_F(Recording, AviTimeLapseClosesItsFileAfterTheQueuedFrames) {
  Start(false);
  profile_->WriteInt("Auto", "Avi", 1);
  profile_->WriteInt("Auto", "Limit", 0);
  AnswerWizard(0, "clip");
  Command(kTimeLapse);
  ASSERT_TRUE(live_->TimeLapseRunning());
  ASSERT_TRUE(TimeLapseAviOpen());
  for (int i = 0; i < 3; ++i) {
    engine_->PushPattern(false);
    live_->TimeLapseTick();
  }
  // Stopping queues the end marker behind the frames; the writer closes the file and tells
  // the main frame.
  Command(kTimeLapse);
  EXPECT_FALSE(live_->TimeLapseRunning());
  ASSERT_TRUE(WaitFor([] { return !TimeLapseAviOpen() && PendingAviFrames() == 0; }));
  const QFileInfo file(QDir(dir_.filePath("auto")).filePath("clip.avi"));
  ASSERT_TRUE(file.exists());
  EXPECT_GT(file.size(), 3 * 40 * 30 / 4);
  // A new time lapse may start once the file is closed; the end message of the first file, if
  // the writer posts it only now, leaves the new one running.
  const uint32_t first = TimeLapseAviNumber();
  AnswerWizard(0, "clip2");
  Command(kTimeLapse);
  EXPECT_TRUE(live_->TimeLapseRunning());
  EXPECT_NE(TimeLapseAviNumber(), first);
  ui::Post(main_.get(), 2139, first);
  PumpEvents();
  EXPECT_TRUE(live_->TimeLapseRunning());
  Command(kTimeLapse);
  EXPECT_TRUE(WaitFor([] { return !TimeLapseAviOpen() && PendingAviFrames() == 0; }));
}

// The frame count an AVI file states in its main header, 0 until the file was closed.
uint32_t AviTotalFrames(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray head = f.read(52);
  if (head.size() < 52 || !head.startsWith("RIFF") || head.mid(24, 4) != "avih") return 0;
  uint32_t frames = 0;
  std::memcpy(&frames, head.constData() + 48, 4);
  return frames;
}

// Exit while an AVI time lapse runs and saves wait: the time-lapse question, then the one about
// the queued saves; once the user agrees, the AVI file is closed after the frames queued for it.
TEST_F(Recording, ExitStopsTheTimeLapseAsksAboutQueuedSavesAndClosesTheAvi) {
  Start(false);
  profile_->WriteInt("Auto", "Avi", 1);
  profile_->WriteInt("Auto", "Limit", 0);
  AnswerWizard(0, "exit");
  const QString avi = QDir(dir_.filePath("auto")).filePath("exit.avi");
  {
    // The writers wait meanwhile: the frames and two saves stay queued.
    HeldCaptureJobs held(2, 0);
    Command(kTimeLapse);
    ASSERT_TRUE(live_->TimeLapseRunning());
    for (int i = 0; i < 3; ++i) {
      engine_->PushPattern(false);
      live_->TimeLapseTick();
    }
    ASSERT_EQ(PendingAviFrames(), 3);
    script_.shown.clear();
    script_.answers = {ui::IDYES, ui::IDNO};
    EXPECT_FALSE(TheImageWindows()->QueryCloseMainFrame());
    ASSERT_EQ(script_.shown.size(), 2u);
    EXPECT_EQ(script_.shown[0].text, LoText("ids_exacp"));
    EXPECT_EQ(script_.shown[1].text, LoText("ids_exdeq"));
    EXPECT_FALSE(live_->TimeLapseRunning());
    EXPECT_EQ(PendingAviFrames(), 4);  // with the end marker
    // The writers run again as in a running program, and the program ends at once.
    StartCaptureWorkers();
    StopCaptureWorkers();
    EXPECT_FALSE(TimeLapseAviOpen());
    EXPECT_EQ(AviTotalFrames(avi), 3u);
  }
}

// The menu stops an every-frame AVI time lapse while an engine callback is inside its tick:
// the frame that callback takes still reaches the file, ahead of the end marker.
TEST_F(Recording, AviStoppedDuringAnEngineTickKeepsThatFrame) {
  Start(false);
  profile_->WriteInt("Auto", "Avi", 1);
  profile_->WriteInt("Auto", "Limit", 0);
  profile_->WriteInt("Auto", "CaptureAll", 1);
  AnswerWizard(0, "gap");
  Command(kTimeLapse);
  ASSERT_TRUE(live_->TimeLapseRunning());
  // The engine paces the frames: one a second reaches the time lapse.
  win::FakeClock clock;
  win::SetDefaultClock(&clock);
  for (int i = 0; i < 2; ++i) {
    clock.AdvanceMs(1000);
    engine_->PushPattern(false);
  }
  // The memory rule is asked inside the tick, after its running check: the third callback
  // waits there until the stop has begun.
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, go = false;
  CaptureMemoryProbe() = [&] {
    std::unique_lock lock(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    return true;
  };
  clock.AdvanceMs(1000);
  std::thread engineThread([this] { engine_->PushPattern(false); });
  bool entered;
  {
    std::unique_lock lock(mu);
    entered = cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; });
    if (!entered) go = true, cv.notify_all();
  }
  if (!entered) {
    engineThread.join();
    win::SetDefaultClock(nullptr);
    CaptureMemoryProbe() = savedProbe_;
    FAIL() << "the engine callback never reached the time lapse";
  }
  std::thread release([&] {
    while (live_->TimeLapseRunning()) std::this_thread::yield();
    std::lock_guard lock(mu);
    go = true;
    cv.notify_all();
  });
  Command(kTimeLapse);
  release.join();
  engineThread.join();
  win::SetDefaultClock(nullptr);
  CaptureMemoryProbe() = savedProbe_;
  EXPECT_FALSE(live_->TimeLapseRunning());
  ASSERT_TRUE(WaitFor([] { return !TimeLapseAviOpen() && PendingAviFrames() == 0; }));
  EXPECT_EQ(AviTotalFrames(QDir(dir_.filePath("auto")).filePath("gap.avi")), 3u);
}

TEST_F(Recording, EveryFrameTimeLapseTicksOnTheEngineThreadAndPostsItsStop) {
  Start(true);
  // The camera pane is a window: it may be asked on the user-interface thread only.
  struct Asked {
    std::atomic<int> here{0}, elsewhere{0};
  };
  auto asked = std::make_shared<Asked>();
  Capture().captureFormat = [asked, ui = std::this_thread::get_id()] {
    ++(std::this_thread::get_id() == ui ? asked->here : asked->elsewhere);
    return int(kCaptureRgb24);
  };
  TheCaptureFileSettings().everyFrame = true;
  TheCaptureFileSettings().countLimitOn = true;
  TheCaptureFileSettings().imageCount = 3;
  Command(kTimeLapse);
  ASSERT_TRUE(live_->TimeLapseRunning());
  // The engine paces the frames: one a second reaches the time lapse.
  win::FakeClock clock;
  win::SetDefaultClock(&clock);
  std::thread engineThread([this, &clock] {
    for (int i = 0; i < 5; ++i) {
      clock.AdvanceMs(1000);
      engine_->PushPattern(false);
    }
  });
  engineThread.join();
  const bool stopped = WaitFor([this] { return !live_->TimeLapseRunning(); });
  win::SetDefaultClock(nullptr);
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(Saved());
  EXPECT_EQ(Files("astro").size(), 3);
  EXPECT_EQ(activity_, (std::vector<int>{8, -8}));
  EXPECT_GT(asked->here.load(), 0);
  EXPECT_EQ(asked->elsewhere.load(), 0);
}

TEST_F(Recording, BatchRecordRecordsItsCountWithThePauseBetween) {
  Start(true);
  TheCaptureFileSettings().frameLimitOn = true;
  TheCaptureFileSettings().frameLimit = 2;
  // The stored count is raised to at least 2, the pause cut to 10 hours.
  struct Row {
    int number, interval, pauseMs;
  } const rows[] = {{1, 5, 5000}, {2, 50000, 36000000}};
  int files = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.interval);
    profile_->WriteInt("BatchRecord", "Number", r.number);
    profile_->WriteInt("BatchRecord", "Inteval", r.interval);
    EXPECT_TRUE(State(kBatchRecord).enabled);
    EXPECT_FALSE(State(kBatchRecord).checked);
    Command(kBatchRecord);
    ASSERT_TRUE(live_->BatchActive());
    EXPECT_EQ(live_->BatchTotal(), 2u);
    EXPECT_TRUE(trelvo_frecording(live_->engineSource));
    EXPECT_TRUE(State(kBatchRecord).checked);
    for (int i = 0; i < 2; ++i) engine_->PushPattern(false);
    // The engine ends the recording at its frame limit; the pause starts.
    ASSERT_TRUE(WaitFor([this] { return live_->BatchTimerActive(); }));
    QTimer* pause = nullptr;
    for (QTimer* t : live_->findChildren<QTimer*>())
      if (t->isSingleShot() && t->isActive()) pause = t;
    ASSERT_TRUE(pause);
    EXPECT_EQ(pause->interval(), r.pauseMs);
    EXPECT_EQ(live_->BatchDone(), 1u);
    EXPECT_FALSE(trelvo_frecording(live_->engineSource));
    live_->UpdateRecordStatus();
    EXPECT_TRUE(main_->StatusBarEx()->Pane(kPaneRecordStatus)->text().startsWith(LoText("ids_batchrecord") + ": 1/2; "));

    live_->OnBatchTimer();  // the pause is over
    EXPECT_TRUE(trelvo_frecording(live_->engineSource));
    for (int i = 0; i < 2; ++i) engine_->PushPattern(false);
    ASSERT_TRUE(WaitFor([this] { return !live_->BatchActive(); }));
    EXPECT_FALSE(live_->BatchTimerActive());
    files += 2;
    EXPECT_EQ(Files("rec").size(), files);
  }
}

TEST_F(Recording, StoppingABatchStopsItsRecordingAndRecordToggles) {
  Start(true);
  Command(kBatchRecord);
  ASSERT_TRUE(trelvo_frecording(live_->engineSource));
  engine_->PushPattern(false);
  Command(kBatchRecord);
  EXPECT_FALSE(live_->BatchActive());
  EXPECT_FALSE(trelvo_frecording(live_->engineSource));
  EXPECT_EQ(activity_.back(), -1);

  Command(kRecord);
  EXPECT_TRUE(trelvo_frecording(live_->engineSource));
  EXPECT_EQ(activity_.back(), 1);
  engine_->PushPattern(false);
  EXPECT_EQ(State(kRecord).text, LoText("ids_videostoprecord"));
  // The record-folder command shows the folder of the file being written.
  ui::Post(live_, msg::kCommand, 140);
  PumpEvents();
  ASSERT_EQ(shownFolders_.size(), 1);
  EXPECT_EQ(QDir(shownFolders_[0]), QDir(dir_.filePath("rec")));
  Command(kRecord);
  EXPECT_FALSE(trelvo_frecording(live_->engineSource));
  EXPECT_EQ(Files("rec").size(), 2);
}

// While a recording runs the status line shows the free space of the record folder's disk, in
// both editions.
TEST_F(Recording, RecordLineShowsTheFreeSpaceInTheMicroscopyEdition) {
  Start(false);
  // A quick recording: straight into the record folder, no dialog.
  TheCaptureFileSettings().quickRecord = true;
  TheCaptureFileSettings().recordRename = false;
  ExpectFreeSpaceWhileRecording();
}

TEST_F(Recording, RecordLineShowsTheFreeSpaceInTheAstronomyEdition) {
  Start(true);
  ExpectFreeSpaceWhileRecording();
}

TEST_F(Recording, ABatchWhoseFirstRecordingFailsEndsAtOnce) {
  Start(true);
  // The record folder cannot be made: under a plain file.
  QFile plain(dir_.filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  TheCaptureFileSettings().recordFolder = dir_.filePath("plain/rec");
  Command(kBatchRecord);
  EXPECT_FALSE(trelvo_frecording(live_->engineSource));
  EXPECT_FALSE(live_->BatchActive());
  EXPECT_FALSE(State(kBatchRecord).checked);
  // Nothing is left blocked: a time lapse starts.
  Command(kTimeLapse);
  EXPECT_TRUE(live_->TimeLapseRunning());
}

// The time-stamp list of three save threads: a whole line for each stamped frame while the
// setting is on, none for frames without a stamp, none at all with the setting off.
// An every-frame time lapse on the engine's thread while the user changes the magnification (the
// table replaced as its dialog does), the file format, the naming record and the metadata items:
// the engine's side and the save workers read only the copies the user-interface thread takes
// (the step runs under ThreadSanitizer), and every frame is saved.
TEST_F(Recording, EveryFrameTimeLapseWhileTheUserChangesMagnificationFormatAndSettings) {
  Start(false);
  const MagnificationTable savedTable = TheMagnificationTable();
  TheMagnificationTable().Clear();
  std::memcpy(TheMagnificationTable().entries[0].name, u"10x", 6);
  TheMagnificationTable().entries[0].calibration = 4.0e5;
  TheMagnificationTable().index = 0;
  profile_->WriteInt("Auto", "CaptureAll", 1);
  profile_->WriteInt("Auto", "Limit", 1);
  profile_->WriteInt("Auto", "Times", 12);
  // Memory to spare: no frame is skipped while the save threads lag.
  CaptureMemoryProbe() = [] { return true; };
  AnswerWizard(1);
  Command(kTimeLapse);
  ASSERT_TRUE(live_->TimeLapseRunning());
  // The engine paces the frames: one a second reaches the time lapse. Each frame waits for a
  // round of changes on the user-interface thread.
  win::FakeClock clock;
  win::SetDefaultClock(&clock);
  std::atomic<int> rounds{0};
  std::atomic<bool> done{false};
  std::thread engineThread([&] {
    for (int i = 0; i < 40 && ImageWindows::timeLapseRunning.load(); ++i) {
      while (rounds.load() < i) std::this_thread::yield();
      clock.AdvanceMs(1000);
      engine_->PushPattern(false);
    }
    done = true;
  });
  ChangeCaptureSettingsUntil(done, rounds);
  engineThread.join();
  const bool stopped = WaitFor([this] { return !live_->TimeLapseRunning(); });
  win::SetDefaultClock(nullptr);
  TheMetadataTable().SetItem("comment", false);
  TheMagnificationTable() = savedTable;
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(Saved());
  EXPECT_EQ(Files("auto").size(), 12);
}

TEST_F(Recording, TimeStampListGetsWholeLinesFromThreeSaveThreads) {
  Start(false);
  const auto savedCount = CaptureProcessorCount();
  CaptureProcessorCount() = [] { return 16u; };
  const QString folder = dir_.filePath("stamps");
  ASSERT_TRUE(QDir().mkpath(folder));
  std::shared_ptr<const CaptureSnapshot> settings;
  auto queue = [&](int first, int count) {
    for (int i = first; i < first + count; ++i) {
      SaveJob job;
      job.dib = PackedDib::Create(4, 4, 24);
      job.metadata.timestamp = i % 3 == 0 ? 0 : 1000000000ull + uint64_t(i);
      job.metadata.frameNumber = uint32_t(i);
      job.path = QDir(folder).filePath(QString("frame-with-a-long-name-%1.png").arg(i, 4, 10, QChar('0')));
      job.snapshot = settings;
      QueueSaveJob(std::move(job));
    }
  };
  // The writers take the settings of the copy the job was queued with.
  profile_->WriteInt("Timestamp", "Txt", 0);
  settings = TakeCaptureSnapshot();
  queue(0, 6);
  ASSERT_TRUE(Saved());
  EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("timestamp.txt")));

  profile_->WriteInt("Timestamp", "Txt", 1);
  settings = TakeCaptureSnapshot();
  queue(6, 90);
  ASSERT_TRUE(Saved());
  CaptureProcessorCount() = savedCount;
  QFile list(QDir(folder).filePath("timestamp.txt"));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  std::set<int> seen;
  for (const QByteArray& line : list.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const QList<QByteArray> f = line.split('\t');
    ASSERT_EQ(f.size(), 3) << line.toStdString();
    const int i = f[1].toInt();
    EXPECT_EQ(f[0].toULongLong(), 1000000000ull + uint64_t(i));
    EXPECT_EQ(f[2], QString("frame-with-a-long-name-%1.png").arg(i, 4, 10, QChar('0')).toUtf8());
    EXPECT_NE(i % 3, 0);
    EXPECT_TRUE(seen.insert(i).second) << i;
  }
  EXPECT_EQ(seen.size(), 60u);
  EXPECT_EQ(*seen.begin(), 7);
}

// A camera with a guide port.
class St4Cam : public sim::ProbeCam {
 public:
  HRESULT get_ModelFlags(unsigned long long* flags) override { return *flags = st4 ? 0x200 : 0, S_OK; }
  bool st4 = true;
};

TEST_F(Recording, GuidePortTestOpensAndClosesFromTheViewCommand) {
  St4Cam cam;
  Start(true, static_cast<ICam*>(&cam));
  bool enabled = false;
  ASSERT_TRUE(UpdateSt4Command(live_->View(), kSt4TestCommand, enabled));
  EXPECT_TRUE(enabled);
  ui::Post(live_, msg::kCommand, kSt4TestCommand);
  PumpEvents();
  CSt4Dlg* dlg = live_->View()->findChild<CSt4Dlg*>();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->Duration(), 2000);
  ui::Post(live_, msg::kCommand, kSt4TestCommand);
  PumpEvents();
  EXPECT_EQ(live_->View()->findChild<CSt4Dlg*>(), nullptr);

  // Without the guide port the command is disabled and opens nothing.
  cam.st4 = false;
  ASSERT_TRUE(UpdateSt4Command(live_->View(), kSt4TestCommand, enabled));
  EXPECT_FALSE(enabled);
  ui::Post(live_, msg::kCommand, kSt4TestCommand);
  PumpEvents();
  EXPECT_EQ(live_->View()->findChild<CSt4Dlg*>(), nullptr);
}

// A prompter that runs a step while its box is up.
class StepUnderBox : public ui::Prompter {
 public:
  int Ask(QWidget*, const QString& text, ui::Icon, ui::Buttons) override {
    shown << text;
    if (step) step();
    return ui::IDOK;
  }
  std::function<void()> step;
  QStringList shown;
};

TEST_F(Recording, GuidePortTestTakesItsClampedDurationAndStaysUnderItsMessageBox) {
  St4Cam cam;
  Start(true, static_cast<ICam*>(&cam));
  CScopeView* view = live_->View();
  const struct {
    int stored, duration;
  } cases[] = {{50, 100}, {70000, 60000}, {2500, 2500}};
  for (const auto& c : cases) {
    profile_->WriteInt("Settings", "St4DlgDuration", c.stored);
    ui::Post(live_, msg::kCommand, kSt4TestCommand);
    PumpEvents();
    CSt4Dlg* dlg = view->findChild<CSt4Dlg*>();
    ASSERT_NE(dlg, nullptr) << c.stored;
    EXPECT_EQ(dlg->Duration(), c.duration) << c.stored;
    ui::Post(live_, msg::kCommand, kSt4TestCommand);
    PumpEvents();
    EXPECT_EQ(view->findChild<CSt4Dlg*>(), nullptr) << c.stored;
  }

  // The command while the dialog warns about a bad duration leaves the dialog open.
  ui::Post(live_, msg::kCommand, kSt4TestCommand);
  PumpEvents();
  CSt4Dlg* dlg = view->findChild<CSt4Dlg*>();
  ASSERT_NE(dlg, nullptr);
  StepUnderBox box;
  bool keptUnderBox = false;
  box.step = [&] {
    ui::Send(live_, msg::kCommand, kSt4TestCommand);
    keptUnderBox = view->findChild<CSt4Dlg*>() != nullptr;
  };
  ui::SetPrompter(&box);
  dlg->edit->setText("50");
  dlg->directions[0]->click();
  ui::SetPrompter(&script_);
  EXPECT_EQ(box.shown.size(), 1);
  EXPECT_TRUE(keptUnderBox);
  ASSERT_NE(view->findChild<CSt4Dlg*>(), nullptr);
  ui::Post(live_, msg::kCommand, kSt4TestCommand);
  PumpEvents();
  EXPECT_EQ(view->findChild<CSt4Dlg*>(), nullptr);
}

TEST_F(Recording, VideoWatermarkIsOnWhileTheSourcePreviews) {
  Start(false);
  ASSERT_EQ(ActiveScopeFrame(), live_);
  ::CommandState s;
  ASSERT_TRUE(QueryCommandState(kVideoWatermarkCommand, s));
  EXPECT_TRUE(s.enabled);
  trelvo_stop(live_->engineSource, 0);
  PumpEvents();
  ASSERT_TRUE(QueryCommandState(kVideoWatermarkCommand, s));
  EXPECT_FALSE(s.enabled);
}

TEST_F(Recording, DiagnoseTellsTheUserItIsNotAvailable) {
  Start(false);
  Command(31055);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_diagnosena"));
  EXPECT_EQ(script_.shown[0].icon, ui::Icon::Information);
}

}  // namespace
