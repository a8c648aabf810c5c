// Main frame commands through the real main window: Open Video by edition, the developer
// commands behind the space bar, and the record, time-lapse and broadcast command texts.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDockWidget>
#include <QKeyEvent>
#include <QMenuBar>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <set>
#include <fstream>

#include <gtest/gtest.h>

#include "app/frame/ChildFrames.h"
#include "app/frame/DeveloperDialogs.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameCommands.h"
#include "app/frame/WindowsDlg.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/view/OpenImageViews.h"
#include "app/core/AppContext.h"
#include "app/core/LengthUnits.h"
#include "app/core/UserDataPath.h"
#include "app/view/GridPresets.h"
#include "app/view/SourceLifeCycle.h"
#include "app/shell/AppCommands.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/NamingPages.h"
#include "app/shell/MessageFilter.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "app/camera/StackingDlg.h"
#include "app/core/CompareWindow.h"
#include "app/core/MeasurementServices.h"
#include "app/core/ThumbnailStrip.h"
#include "tests/app/ScopedService.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/trelvo/LoopbackStream.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

// Drives a real main window against a simulated engine and checks what its commands do, which
// states they report and which messages they raise. A test first calls Start for one edition,
// which brings up the engine library, the fake engine, the frame and a scripted prompter, in that
// order. It then sends commands by number through the frame's own message path and reads their
// menu state. Several hooks, settings and frame pointers belong to the process and not to the
// fixture, so TearDown puts them back and takes the pieces down before the next test.
class MainFrameCommandsTest : public ::testing::Test {
 protected:
  // A plain method and not SetUp, because the edition is a parameter and some tests prepare the
  // environment first. A failed ASSERT here leaves this method but not the test that called it.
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
  // Also called from the body of a test that builds a second frame, so it must leave things ready
  // for another Start. It copes with a null frame_, as after a Start that failed early.
  void TearDown() override {
    // Hooks that tests install capture their locals by reference, so they must not outlive the
    // test body.
    OpenVideoDialog() = nullptr;
    TheCameraPane().setActivityFlags = nullptr;
    GridPresetList().clear();
    ResetLengthUnitsForTest();
    currentLengthUnit = 0;
    ImageWindows::timeLapseRunning = false;
    // Child frames close while the prompter is still in place, so a question asked on closing goes
    // to the script. Pumping afterwards lets posted work run while the main frame still exists.
    if (frame_) CloseAllFrames(frame_.get());
    PumpEvents();
    prompter_.reset();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
    // The fake engine and the library go last, after the frame and its children that may hold
    // engine sources.
    engine_.reset();
    trelvo_fini();
  }
  // Returns after the command and the events it posted have run, so checks can follow directly. A
  // command that opens a modal dialog blocks inside Send, so whatever closes the dialog must be
  // armed before this call.
  void Command(uint32_t id) {
    ui::Send(frame_.get(), msg::kCommand, id);
    PumpEvents();
  }
  // An id that nobody answers fails the test with its number but still returns a default state, so
  // the remaining checks run.
  static CommandState State(uint32_t id) {
    CommandState s;
    EXPECT_TRUE(QueryCommandState(id, s)) << id;
    return s;
  }

  TempProfile profile_;
  std::unique_ptr<trelvo::FakeEngine> engine_;
  std::unique_ptr<CMainFrame> frame_;
  // Declared before prompter_, which is built on it, so the prompter is destroyed first.
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
};

TEST_F(MainFrameCommandsTest, OpenVideoTakesSerFilesAsImagesInTheAstronomyEdition) {
  Start(true);
  QString filter;
  // Stands in for the file dialog: the comma expression stores the filter it was offered, then
  // returns the chosen path. The upper-case extension checks that letter case does not matter.
  OpenVideoDialog() = [&](const QString& f) { return filter = f, QString("/data/night/X.SER"); };
  EXPECT_TRUE(State(31393).enabled);
  Command(31393);
  EXPECT_TRUE(filter.contains("*.ser *.wmv"));
  // No playback window: the file went to the image windows.
  EXPECT_EQ(g_activeCaptureFrame, nullptr);
  EXPECT_EQ(engine_->Opened(), std::vector<std::u16string>{});
  // The test creates no such file. The message that names the path is the evidence that the image
  // side tried to open it, while the engine's list of opened videos stayed empty.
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
  // Installed on the application, the filter sees key events for any object before that object
  // does, which is how the space bar's state is tracked.
  qApp->installEventFilter(&filter);
  int dialogs = 0;
  // Queues a check that runs inside the dialog's own event loop, or in the pumping after the
  // command when no dialog came up. In the second case the cast gives null and the count stays as
  // it was.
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

  // The release also leaves the held state cleared for later tests, since TearDown does not touch
  // it.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(frame_.get(), &release);
  EXPECT_FALSE(SpaceBarHeld());
  qApp->removeEventFilter(&filter);
}

TEST_F(MainFrameCommandsTest, RecordTimeLapseAndBroadcastTextsFollowTheCaptureFrame) {
  Start(false);
  // With no capture frame the three commands still answer: they show their start texts and are
  // disabled.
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
  // The source is attached by hand rather than through an open command, so this test owns it and
  // must stop and free it itself.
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

  // Sets the shared flag without running a time-lapse, which is enough to switch the text and the
  // check mark and to block recording. TearDown clears it again in case a check stops the test
  // early.
  ImageWindows::timeLapseRunning = true;
  lapse = State(30844);
  EXPECT_EQ(lapse.text, LoText("ids_videostoptimelapse"));
  EXPECT_TRUE(lapse.checked);
  EXPECT_TRUE(lapse.enabled);
  EXPECT_FALSE(State(30823).enabled);
  ImageWindows::timeLapseRunning = false;
  EXPECT_EQ(State(30844).text, LoText("ids_videostarttimelapse"));

  // Stop comes before free, and the pointer is cleared last so that closing the frame in TearDown
  // finds no freed source.
  trelvo_stop(live->engineSource, 0);
  trelvo_free(live->engineSource);
  live->engineSource = nullptr;
}

TEST_F(MainFrameCommandsTest, PaneCommandsToggleTheirPanesAndCheckWhileShown) {
  Start(false);
  // Two commands, 31451 and 31453, lead to the same histogram pane. That works because each row
  // starts by showing its pane, whatever the row before left behind.
  struct Row {
    uint32_t command, pane;
  } const rows[] = {{30235, cmd::kCameraPane}, {30988, cmd::kUndoPane}, {31451, cmd::kHistogramPane},
                    {31453, cmd::kHistogramPane}, {31671, cmd::kCountResultPane}, {30859, cmd::kLayerPane},
                    {30989, cmd::kPropertiesPane}, {30860, cmd::kMeasurementSheetPane}};
  for (const Row& r : rows) {
    QDockWidget* pane = frame_->Pane(r.pane);
    ASSERT_TRUE(pane) << r.command;
    pane->show();
    EXPECT_TRUE(State(r.command).checked) << r.command;
    Command(r.command);
    // isHidden tells whether the pane itself was hidden, while isVisible would also depend on its
    // parents.
    EXPECT_TRUE(pane->isHidden()) << r.command;
    EXPECT_FALSE(State(r.command).checked) << r.command;
    Command(r.command);
    EXPECT_FALSE(pane->isHidden()) << r.command;
  }
  // The folders pane counts only while its window exists: not installed here.
  EXPECT_FALSE(State(30987).enabled);
  EXPECT_FALSE(State(30987).checked);
}

TEST_F(MainFrameCommandsTest, LengthUnitItemsSelectAmongTheUsedUnitsOnly) {
  Start(false);
  // Restores the default unit list so the count does not depend on tests that ran earlier.
  ResetLengthUnitsForTest();
  const int used = UsedLengthUnitCount();
  ASSERT_GE(used, 2);
  EXPECT_TRUE(State(31173).enabled);
  // An item's id is 31162 plus the index of its unit, so 31163 picks unit 1. Going back to 0
  // afterwards shows that the first item works too, as the value has to change.
  Command(31162 + 1);
  EXPECT_EQ(currentLengthUnit, 1);
  Command(31162);
  EXPECT_EQ(currentLengthUnit, 0);
  // With 11 units in use the id tried is 31162 + 11 = 31173; with 12 it would be 31174, past the
  // items, so the check is skipped.
  if (used < 12) {
    Command(31162 + uint32_t(used));  // past the used units: nothing
    EXPECT_EQ(currentLengthUnit, 0);
  }
}

TEST_F(MainFrameCommandsTest, StackedSumsMakeAnImageAndTheCommandNeedsTheSecondLibrary) {
  Start(false);
  // 3 x 2 pixels: rows padded to 12 bytes; the first sum is the first byte of a pixel.
  StackingResult r;
  // Each byte is a sum divided by the 4 frames, with the fraction dropped and the result capped at
  // 255: 8 gives 2, 43 gives 10 and not 11, 1024 gives 256 and is stored as 255, and 4000 gives
  // 1000, also stored as 255.
  r.width = 3, r.height = 2, r.frames = 4;
  r.sums[0] = {0, 4, 8, 400, 1020, 1024};
  r.sums[1] = {40, 41, 42, 43, 44, 45};
  r.sums[2] = {4000, 0, 3, 7, 11, 2000};
  PackedDib* image = PackStackedImage(r);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->biBitCount, 24);
  // A 24-bit picture has no colour table here, so the pixels start right after the header.
  const uint8_t* row0 = reinterpret_cast<const uint8_t*>(image) + image->biSize;
  // Bytes of three pixels, taken from the three sums in turn. The first three entries of each sum
  // fill this row and the last three fill the next.
  const uint8_t expected0[] = {0, 10, 255, 1, 10, 0, 2, 10, 0};
  const uint8_t expected1[] = {100, 10, 1, 255, 11, 2, 255, 11, 255};
  EXPECT_TRUE(std::equal(std::begin(expected0), std::end(expected0), row0));
  // The second row starts at byte 12 and not 9, because 3 pixels of 3 bytes are padded to a
  // multiple of four.
  EXPECT_TRUE(std::equal(std::begin(expected1), std::end(expected1), row0 + 12));
  PackedDib::Free(image);
  // No frames, or sums that do not cover the picture: nothing.
  StackingResult empty = r;
  empty.frames = 0;
  EXPECT_EQ(PackStackedImage(empty), nullptr);
  StackingResult shortSums = r;
  shortSums.sums[2].pop_back();
  EXPECT_EQ(PackStackedImage(shortSums), nullptr);

  QString filter;
  // An empty path stands for a cancelled file dialog.
  OpenVideoDialog() = [&](const QString& f) { return filter = f, QString(); };
  const size_t before = OpenImageViews().size();
  Command(30253);  // cancelled: no dialog, no window
  EXPECT_TRUE(script_.shown.empty());
  EXPECT_FALSE(filter.contains("*.ser"));
  EXPECT_TRUE(filter.contains("*.avi"));
  // Without the second camera library the dialog cannot decode the video: it says so and
  // nothing opens (the stacked picture of a real video: StackingDlgTest).
  OpenVideoDialog() = [](const QString&) { return QString("/data/stack.avi"); };
  Command(30253);
  PumpEvents();
  // An ASSERT, because the next line indexes the list. The message is compared by its beginning,
  // which leaves room for detail after the fixed text.
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_videofilestartfail"))) << script_.shown[0].text.toStdString();
  EXPECT_EQ(OpenImageViews().size(), before);
}

TEST_F(MainFrameCommandsTest, GridPresetPopupListsThePresetsOrNone) {
  Start(false);
  QMenu menu;
  // Builds the popup as the menu resource would: two commands, a separator (the 0) and the
  // placeholder 30210 at position 3. The id kept in each action's data identifies the item.
  for (uint32_t id : {31522u, 31523u, 0u, 30210u}) {
    if (!id) {
      menu.addSeparator();
      continue;
    }
    menu.addAction(QString::number(id))->setData(id);
  }
  UpdateGridPresetMenu(&menu);
  ASSERT_EQ(menu.actions().size(), 4);
  // An empty list still leaves one entry, disabled, in the placeholder's position.
  EXPECT_EQ(menu.actions()[3]->text(), LoText("ids_none"));
  EXPECT_FALSE(menu.actions()[3]->isEnabled());
  EXPECT_FALSE(State(30210).enabled);

  // Two presets take ids 30210 and 30211 after the three fixed entries, which makes 5. The
  // ampersand in the name is doubled because Qt reads a single one as a shortcut mark.
  GridPresetList() = {{"A&B", {}}, {"C", {}}};
  UpdateGridPresetMenu(&menu);
  ASSERT_EQ(menu.actions().size(), 5);
  EXPECT_EQ(menu.actions()[3]->text(), "A&&B");
  EXPECT_EQ(menu.actions()[3]->data().toUInt(), 30210u);
  EXPECT_EQ(menu.actions()[4]->data().toUInt(), 30211u);
  EXPECT_FALSE(menu.actions()[4]->isEnabled());  // no image window

  PackedDib* dib = PackedDib::Create(8, 8, 24);
  ASSERT_TRUE(OpenImageWindow(dib, nullptr, nullptr, false, 0, true, 0, 0, QString()));
  PumpEvents();
  UpdateGridPresetMenu(&menu);
  // The same menu is updated a third time and still has 5 entries, so an update replaces the
  // preset items and does not append to them.
  ASSERT_EQ(menu.actions().size(), 5);
  EXPECT_TRUE(menu.actions()[4]->isEnabled());
  EXPECT_TRUE(State(30211).enabled);
}

TEST_F(MainFrameCommandsTest, DyeListNeedsADyeFileAndNoComparePopup) {
  QTemporaryDir data;
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  // Points user data at an empty temporary folder before the frame starts, so a dye file of the
  // user running the tests cannot enable the command.
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  Start(false);
  EXPECT_FALSE(State(31408).enabled);
  std::filesystem::path dye;
  ASSERT_TRUE(GetUserDataPath(dye, u".dye"));
  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // disk before the state is asked.
  std::ofstream(dye) << "dyes";
  EXPECT_TRUE(State(31408).enabled);
  struct Compare : core::CompareWindow {
    bool PopupOpen() override { return true; }
  } compare;
  // Declared after compare, so the service is withdrawn before the object it refers to goes away.
  ScopedService<core::CompareWindow> module(compare);
  EXPECT_FALSE(State(31408).enabled);
  // qgetenv returns an empty value for a variable that is not set. Unsetting it is right for an
  // empty one too, since the XDG rules treat both alike.
  if (saved.isEmpty()) qunsetenv("XDG_DATA_HOME");
  else qputenv("XDG_DATA_HOME", saved);
}

TEST_F(MainFrameCommandsTest, ThumbnailWindowIsMadeOnceThenActivated) {
  Start(false);
  // A thumbnail service that counts how often a window is requested and remembers the MDI window
  // around it, so a repeated command can be told from a second creation.
  struct Strip : core::ThumbnailStrip {
    QMdiArea* area;
    int made = 0;
    QPointer<QMdiSubWindow> sub;
    explicit Strip(QMdiArea* a) : area(a) {}
    QWidget* CreateWindow() override {
      ++made;
      auto* w = new QWidget;
      sub = area->addSubWindow(w);
      sub->show();
      return w;
    }
  } strip(frame_->MdiArea());
  ScopedService<core::ThumbnailStrip> module(strip);
  const int& made = strip.made;
  QPointer<QMdiSubWindow>& sub = strip.sub;
  Command(31476);
  ASSERT_EQ(made, 1);
  ASSERT_TRUE(TheThumbnailWindow());
  // Opening a picture takes the activation away from the thumbnail window. Without it the second
  // command would have nothing visible to do.
  PackedDib* dib = PackedDib::Create(8, 8, 24);
  ASSERT_TRUE(OpenImageWindow(dib, nullptr, nullptr, false, 0, true, 0, 0, QString()));
  PumpEvents();
  EXPECT_NE(frame_->MdiArea()->activeSubWindow(), sub.data());
  Command(31476);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(frame_->MdiArea()->activeSubWindow(), sub.data());
  // Deleting the MDI window also deletes the widget inside it, while the service that made it is
  // still registered.
  delete sub.data();
}

// Runs events until pred holds; false after about a minute.
template <class Pred>
bool WaitUntil(Pred pred) {
  // Events run before pred is asked, so it sees the latest state. pred is called on every round
  // and may do work of its own, such as pushing another frame.
  for (int i = 0; i < 60000; ++i) {
    QCoreApplication::processEvents();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A player of a UDP transport stream on loopback: on its own thread it opens the address with
// FFmpeg's reader and decodes the frames that arrive, until destroyed.
class StreamPlayer {
 public:
  // Waits until the thread is about to open the address, so a sender started afterwards has a
  // player coming up. The flag is set before the first open attempt, so callers keep sending until
  // a frame arrives.
  StreamPlayer() {
    port = trelvo::sim::FreeUdpPort();
    thread_ = std::thread([this] { Play(); });
    while (!listening_.load()) std::this_thread::yield();
  }
  // The flag ends both loops of Play and, through the interrupt callback, a blocking FFmpeg call,
  // so the join returns.
  ~StreamPlayer() {
    stop_ = true;
    thread_.join();
  }
  std::string Address() const { return "udp://127.0.0.1:" + std::to_string(port); }
  int Frames() const { return frames_.load(); }
  // Frames whose centre is near black.
  int Dark() const { return dark_.load(); }
  // The codec, size and centre pixel (B, G, R) of the last frame decoded.
  struct Seen {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    std::array<int, 3> centre{};
  };
  // Returns a copy taken under the lock, because the player thread overwrites the value with each
  // decoded frame.
  Seen Last() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int port = 0;

 private:
  // Runs on the player's thread: it retries the open until it succeeds or the player stops, then
  // reads packets, creates the decoder from the first one and records what each decoded frame
  // looks like.
  void Play() {
    AVFormatContext* fmt = avformat_alloc_context();
    // FFmpeg takes a plain C callback, so the lambda captures nothing and gets the player through
    // the opaque pointer. A result of 1 aborts a blocking call.
    fmt->interrupt_callback = {[](void* p) { return static_cast<StreamPlayer*>(p)->stop_.load() ? 1 : 0; }, this};
    AVDictionary* o = nullptr;
    av_dict_set(&o, "protocol_whitelist", "udp", 0);
    // The value is in microseconds, so a silent socket gives up after a tenth of a second.
    av_dict_set(&o, "timeout", "100000", 0);  // polls the stop flag between reads
    const std::string url = "udp://127.0.0.1:" + std::to_string(port) + "?reuse=1";
    listening_ = true;
    bool open = false;
    while (!stop_.load() && !open) {
      // avformat_open_input replaces the dictionary with the options it did not use, so each
      // attempt gets a fresh copy.
      AVDictionary* copy = nullptr;
      av_dict_copy(&copy, o, 0);
      // A failed open frees the context and sets it to null, so a retry needs a new one with the
      // callback set again.
      if (!fmt) {
        fmt = avformat_alloc_context();
        fmt->interrupt_callback = {[](void* p) { return static_cast<StreamPlayer*>(p)->stop_.load() ? 1 : 0; }, this};
      }
      open = avformat_open_input(&fmt, url.c_str(), av_find_input_format("mpegts"), &copy) >= 0;
      av_dict_free(&copy);
    }
    av_dict_free(&o);
    if (!open) return;
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    while (!stop_.load()) {
      // A read that times out or fails is just tried again; the loop condition decides when to
      // end.
      if (av_read_frame(fmt, pkt) < 0) continue;
      // Created from the first packet's stream and reused from then on. If no decoder can be set
      // up, the loop ends and the frees below accept whatever is still null.
      if (!ctx && pkt->stream_index < int(fmt->nb_streams)) {
        const AVCodecParameters* par = fmt->streams[pkt->stream_index]->codecpar;
        const AVCodec* dec = avcodec_find_decoder(par->codec_id);
        ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
        if (!ctx || avcodec_parameters_to_context(ctx, par) < 0 || avcodec_open2(ctx, dec, nullptr) < 0) break;
      }
      // One packet may give no frame or several, so the inner loop drains the decoder. A packet
      // the decoder refuses, for example before a key frame, is skipped.
      if (avcodec_send_packet(ctx, pkt) >= 0)
        while (avcodec_receive_frame(ctx, frame) == 0) {
          const int w = frame->width, h = frame->height;
          // The converter is kept between frames and rebuilt when the size or pixel format
          // changes.
          sws = sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGR24, SWS_POINT,
                                     nullptr, nullptr, nullptr);
          std::vector<uint8_t> bgr(size_t(w) * size_t(h) * 3);
          uint8_t* dst[1] = {bgr.data()};
          const int stride[1] = {w * 3};
          sws_scale(sws, frame->data, frame->linesize, 0, h, dst, stride);
          // Byte offset of the centre pixel in tightly packed rows: for 640 x 480 it is (240 * 640
          // + 320) * 3 = 461760.
          const size_t c = (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 3;
          std::lock_guard lock(mu_);
          // The details are stored and the dark count raised before frames_, so a reader who sees
          // the new count also finds the matching data.
          seen_ = {ctx->codec_id, w, h, {bgr[c], bgr[c + 1], bgr[c + 2]}};
          // All three channels must be below 16: a pushed (1, 1, 1) counts as dark, while (40,
          // 120, 200) does not.
          if (bgr[c] < 16 && bgr[c + 1] < 16 && bgr[c + 2] < 16) ++dark_;
          ++frames_;
        }
      av_packet_unref(pkt);
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }
  std::atomic<bool> stop_{false}, listening_{false};
  std::atomic<int> frames_{0}, dark_{0};
  mutable std::mutex mu_;
  Seen seen_;
  std::thread thread_;
};

// Start Broadcast asks for the address and sends the frames shown there until stopped, which
// the pane's activity follows; Open Broadcast and the record page's Option... open their
// dialogs; an engine device's codec, which no device here has, is told to be not available.
TEST_F(MainFrameCommandsTest, BroadcastSendsTheShownFramesAndTheRestIsToldOrOpensItsOptions) {
  Start(false);
  std::vector<std::pair<bool, uint32_t>> activity;
  // Records every activity change in order as on/off and bits, so the tests below can check the
  // last one or the whole list.
  TheCameraPane().setActivityFlags = [&](bool on, uint32_t bits) { activity.push_back({on, bits}); };
  Command(30201);  // no capture frame: nothing
  EXPECT_TRUE(activity.empty());
  EXPECT_TRUE(script_.shown.empty());
  // Open Broadcast asks for the address to receive at; cancelled, no window opens.
  QString asked;
  // Armed before the command, because the command does not return until its dialog closes.
  OnModal([&](QDialog* d) {
    asked = d->objectName();
    d->reject();
  });
  Command(30202);
  EXPECT_EQ(asked, "IDD_OPENBROADCAST");
  EXPECT_TRUE(script_.shown.empty());
  EXPECT_EQ(g_activeCaptureFrame, nullptr);

  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_TRUE(live);
  SetActiveCaptureFrame(live);
  TrelvoSourceRecord rec{u"cam-1", u"Camera", 1, 0, nullptr};
  live->engineSource = trelvo_device(ui::HandleOf(live), ui::HandleOf(static_cast<QObject*>(live->View())), 0, &rec);
  ASSERT_TRUE(live->engineSource);
  ASSERT_EQ(trelvo_start(live->engineSource, 4, 3, 0), 0);
  live->sourceKind = 3;
  engine_->PushFrame(1, 2, 3);
  PumpEvents();
  activity.clear();  // what the source start set
  ASSERT_TRUE(State(30201).enabled);

  // A cancelled dialog starts nothing.
  OnModal([](QDialog* d) { d->reject(); });
  Command(30201);
  ASSERT_EQ(activity.size(), 1u);
  // Even a cancelled start reports the activity once, as off, with the same bits a running
  // broadcast uses.
  EXPECT_EQ(activity[0], std::make_pair(false, uint32_t(16)));
  EXPECT_FALSE(trelvo_fbroadcasting(live->engineSource));
  EXPECT_TRUE(script_.shown.empty());

  // An address other than udp://host:port (a file, another protocol, no port) is refused.
  StreamPlayer player;
  int refused = 0;
  QString dialogName;
  OnModal([&](QDialog* d) {
    dialogName = d->objectName();
    auto* address = d->findChild<QLineEdit*>("address");
    for (const char* bad : {"/tmp/out.ts", "file:/tmp/out.ts", "tcp://127.0.0.1:5000", "udp://127.0.0.1",
                            "udp://127.0.0.1:5000?localport=1", "udp://127.0.0.1:70000"}) {
      address->setText(bad);
      d->accept();
      // Adds 1 when the dialog is still open after accept, so six refusals give 6. The list
      // includes a port above 65535 and an address with an extra option.
      refused += d->isVisible();
    }
    // The good address has a space on both sides, which the dialog has to trim.
    address->setText(QString::fromStdString(" " + player.Address() + " "));
    d->accept();
  });
  Command(30201);
  EXPECT_EQ(dialogName, "IDD_BROADCAST");
  EXPECT_EQ(refused, 6);
  ASSERT_EQ(script_.shown.size(), 6u);
  EXPECT_EQ(script_.shown[5].text, LoText("ids_broadcastaddressbad"));
  ASSERT_TRUE(trelvo_fbroadcasting(live->engineSource));
  EXPECT_EQ(activity.back(), std::make_pair(true, uint32_t(16)));
  EXPECT_EQ(State(30201).text, LoText("ids_stopbroadcast"));
  // The player receives the frames shown (a key frame may be missed while it starts up).
  ASSERT_TRUE(WaitUntil([&] {
    engine_->PushFrame(40, 120, 200);
    return player.Frames() >= 3;
  }));
  const StreamPlayer::Seen seen = player.Last();
  EXPECT_TRUE(seen.codec == AV_CODEC_ID_H264 || seen.codec == AV_CODEC_ID_MPEG4);
  int w = 0, h = 0;
  ASSERT_TRUE(trelvo_video_size(live->engineSource, &w, &h));
  EXPECT_EQ(std::make_pair(seen.width, seen.height), std::make_pair(w, h));
  // The allowance of 8 covers the loss from video coding and colour conversion. The channels come
  // in the order in which they were pushed.
  EXPECT_NEAR(seen.centre[0], 40, 8);
  EXPECT_NEAR(seen.centre[1], 120, 8);
  EXPECT_NEAR(seen.centre[2], 200, 8);
  // Recording waits while it runs; Stop Broadcast ends it.
  EXPECT_FALSE(State(30823).enabled);
  Command(30201);
  EXPECT_FALSE(trelvo_fbroadcasting(live->engineSource));
  EXPECT_EQ(activity.back(), std::make_pair(false, uint32_t(16)));
  EXPECT_EQ(State(30201).text, LoText("ids_startbroadcast"));
  // Frames sent before the stop may still be on their way or in the player's decoder; the
  // frames shown after it are near black, and none of them arrives.
  ASSERT_EQ(player.Dark(), 0);
  // Near-black frames mark what was shown after the stop. The total count would not do, because
  // late frames of the broadcast can still raise it.
  for (int i = 0; i < 5; ++i) engine_->PushFrame(1, 1, 1);
  PumpEvents();
  EXPECT_EQ(player.Dark(), 0) << "nothing is sent after the stop";

  // The codec of an engine device.
  SetVideoCodec(1);
  // Six refused addresses and this message make seven; the count must stay there when the options
  // dialog opens below.
  ASSERT_EQ(script_.shown.size(), 7u);
  EXPECT_EQ(script_.shown[6].text, LoText("ids_codecna"));

  // The record page's Option... for MP4 recordings opens the engine's recording options.
  const CaptureFileSettings saved = TheCaptureFileSettings();
  QTemporaryDir records;
  profile_->WriteString("Record", "Path", records.path());
  {
    CRecordPage page(frame_.get());
    page.fileType->setCurrentIndex(2);
    ASSERT_TRUE(page.option->isEnabled());
    QString opened;
    OnModal([&opened](QDialog* d) {
      opened = d->objectName();
      d->reject();
    });
    page.option->click();
    EXPECT_EQ(opened, "IDD_RECORDOPTIONS");
    EXPECT_EQ(script_.shown.size(), 7u);
  }
  TheCaptureFileSettings() = saved;
  trelvo_stop(live->engineSource, 0);
  trelvo_free(live->engineSource);
  live->engineSource = nullptr;
}

TEST_F(MainFrameCommandsTest, WindowsDialogClosesAndActivatesTheChosenWindows) {
  Start(false);
  CScopeView* views[3] = {};
  for (CScopeView*& v : views) {
    v = OpenImageWindow(PackedDib::Create(8, 8, 24), nullptr, nullptr, false, 0, true, 0, 0, QString());
    ASSERT_TRUE(v);
  }
  PumpEvents();
  QMdiSubWindow* first = views[0]->Frame()->SubWindow();
  // A guarded pointer, because this window is closed below and the test checks that it turned
  // null. The first window survives, so a plain pointer will do.
  QPointer<QMdiSubWindow> second = views[1]->Frame()->SubWindow();
  int listed = -1;
  OnModal([&](QDialog* d) {
    auto* w = dynamic_cast<CMFCWindowsManagerDialogEx*>(d);
    // An unexpected dialog is closed at once so the command can return; listed then stays -1 and
    // fails the check.
    if (!w) return d->reject();
    listed = w->List()->count();
    // The active (last) window comes selected; close the second one instead.
    EXPECT_EQ(w->List()->selectedItems().size(), 1);
    w->List()->clearSelection();
    w->List()->item(1)->setSelected(true);
    w->Button(16922)->click();
    // Lets the closing finish inside the dialog, so the list has dropped from 3 rows to 2 before
    // it is counted.
    PumpEvents();
    EXPECT_EQ(w->List()->count(), 2);
    w->List()->clearSelection();
    w->List()->item(0)->setSelected(true);
    w->Button(16920)->click();
  });
  // One answer is enough, since one picture is closed while the dialog runs. It has to be in place
  // before the command starts.
  script_.answers = {ui::IDNO};  // the untitled picture goes unsaved
  Command(171);
  EXPECT_EQ(listed, 3);
  PumpEvents();
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(frame_->MdiArea()->activeSubWindow(), first);
}

// The popup of the menu bar holding a command, null when none.
QAction* BarItem(QMenuBar* bar, uint32_t id, QMenu** popup) {
  // Looks one level deep, in bar order, and passes over items that open a submenu. When nothing
  // matches, popup keeps its old value, so callers set it to null first.
  for (QAction* top : bar->actions())
    if (QMenu* m = top->menu())
      for (QAction* a : m->actions())
        if (!a->menu() && a->data().toUInt() == id) return *popup = m, a;
  return nullptr;
}

TEST_F(MainFrameCommandsTest, MenusOfARebuiltBarTakeTheirStatesWhenOpened) {
  Start(false);
  InstallCommandStateUpdates(frame_.get());
  QDockWidget* camera = frame_->Pane(cmd::kCameraPane);
  ASSERT_TRUE(camera);
  // An image window changes the bar to its own menu, closing it brings the main menu back: each
  // rebuilt View menu checks the camera pane as shown and disables the missing folders pane at
  // once, before any idle pass.
  for (const int menu : {130, 128}) {
    // The order matters: the first round opens the picture that the second one closes.
    SCOPED_TRACE(menu);
    if (menu == 130) {
      ASSERT_TRUE(OpenImageWindow(PackedDib::Create(8, 8, 24), nullptr, nullptr, false, 0, true, 0, 0, QString()));
    } else {
      CloseAllFrames(frame_.get());
    }
    PumpEvents();
    ASSERT_EQ(frame_->menuBar()->property("menuResource").toInt(), menu);
    // Looked up again in each round, because a rebuilt bar has new actions and pointers from the
    // round before would be stale.
    QMenu* view = nullptr;
    QAction* cameraItem = BarItem(frame_->menuBar(), 30235, &view);
    ASSERT_TRUE(cameraItem);
    QMenu* folderView = nullptr;
    QAction* foldersItem = BarItem(frame_->menuBar(), 30987, &folderView);
    ASSERT_TRUE(foldersItem);
    // Both items share one popup, so a single aboutToShow refreshes the two of them.
    ASSERT_EQ(folderView, view);
    camera->show();
    // Sends by hand the signal Qt gives when a menu opens, so no popup has to appear on screen.
    emit view->aboutToShow();
    EXPECT_TRUE(cameraItem->isChecked());
    EXPECT_FALSE(foldersItem->isEnabled());
    camera->hide();
    emit view->aboutToShow();
    EXPECT_FALSE(cameraItem->isChecked());
  }
}

// Every id of a menu bar, popups included.
void CollectIds(const QList<QAction*>& actions, std::set<uint32_t>& ids) {
  // An item with a submenu adds the ids below it and not its own. The set merges repeats, and an
  // item without data adds 0.
  for (QAction* a : actions) {
    if (QMenu* m = a->menu()) CollectIds(m->actions(), ids);
    else if (!a->isSeparator()) ids.insert(a->data().toUInt());
  }
}

TEST_F(MainFrameCommandsTest, MainMenusCarryTheFrameCommandsOfTheirEdition) {
  for (const bool astronomy : {false, true}) {
    SCOPED_TRACE(astronomy ? "astronomy" : "microscopy");
    // The second round needs a clean start, so the first frame is taken down here; the framework
    // calls TearDown again for the last one.
    if (frame_) TearDown();
    Start(astronomy);
    std::set<uint32_t> ids;
    CollectIds(frame_->menuBar()->actions(), ids);
    for (uint32_t id : {31393u, 30252u, 30202u, 57604u, 30248u, 30253u, 30235u, 30987u, 30988u, 31451u, 30771u, 31476u,
                        30835u, 30844u, 30823u, 30201u, 31477u, 31685u, 30985u, 30236u, 30904u, 30978u, 31523u, 30210u,
                        31201u, 30208u, 30432u, 171u, 31435u, 31436u, 31437u, 31438u, 31107u})
      EXPECT_TRUE(ids.count(id)) << id;
    // These belong to the microscopy edition alone, and 31452 below to the astronomy edition
    // alone.
    for (uint32_t id : {30859u, 30989u, 30860u, 31671u, 31408u, 30862u, 31162u})
      EXPECT_EQ(ids.count(id), astronomy ? 0u : 1u) << id;
    EXPECT_EQ(ids.count(31452u), astronomy ? 1u : 0u);
    // The camera list fills itself when it opens: no device here.
    InstallCommandStateUpdates(frame_.get());
    QMenu *cameras = nullptr, *capture = nullptr;
    // The camera submenu is recognised by its first entry, 31201, so it has to be found before
    // opening it replaces the entries. Its parent is kept too, because the parent is opened first,
    // as a user would.
    for (QAction* top : frame_->menuBar()->actions())
      for (QAction* a : top->menu() ? top->menu()->actions() : QList<QAction*>())
        if (a->menu() && !a->menu()->actions().isEmpty() && a->menu()->actions().front()->data().toUInt() == 31201u)
          cameras = a->menu(), capture = top->menu();
    ASSERT_TRUE(cameras);
    emit capture->aboutToShow();
    emit cameras->aboutToShow();
    ASSERT_EQ(cameras->actions().size(), 1);
    EXPECT_EQ(cameras->actions().front()->text(), LoText("ids_none"));
    EXPECT_FALSE(cameras->actions().front()->isEnabled());
  }
}

// Stand-ins for the main frame's receivers on one command of an image window (zoom 100%): they
// count what reaches them while a test offers them, and decline once it has withdrawn them.
constexpr uint32_t kChildZoom100 = 31179;
// firstTakes decides whether the rows before the child keep the command; the counters tell which
// stage was asked, and how often.
struct ReceiverOrderProbe {
  bool firstTakes = true;
  int first = 0, own = 0;
};
// The rows are constant tables of functions without captures, so they can reach a test's probe
// only through this pointer.
ReceiverOrderProbe* receiverOrderProbe = nullptr;
constexpr core::CommandRow<MainFrameCommands> kProbeFirstRows[] = {
    {kChildZoom100, nullptr, [](MainFrameCommands&, uint32_t, CommandState&) { return false; },
     [](MainFrameCommands&, uint32_t) {
       if (!receiverOrderProbe) return false;
       ++receiverOrderProbe->first;
       return receiverOrderProbe->firstTakes;
     }},
};
// The same command for the frame itself, the last stage. It takes the command whenever a probe is
// set, so its count shows that nobody earlier did.
constexpr core::CommandRow<CMainFrame> kProbeOwnRows[] = {
    {kChildZoom100, nullptr, [](CMainFrame&, uint32_t, CommandState&) { return false; },
     [](CMainFrame&, uint32_t) {
       if (!receiverOrderProbe) return false;
       ++receiverOrderProbe->own;
       return true;
     }},
};

TEST_F(MainFrameCommandsTest, RowsBeforeTheChildTakeACommandFirstAndTheFramesOwnOnlyWhatTheChildLeaves) {
  Start(false);
  ASSERT_NE(Env().app, nullptr);
  Env().app->registry.AddCommands(kProbeFirstRows);
  Env().app->registry.AddCommands(kProbeOwnRows);
  ReceiverOrderProbe probe;
  receiverOrderProbe = &probe;
  // Clears the pointer even when an ASSERT leaves the test early. Declared after probe, it runs
  // before the probe is gone.
  struct Withdraw {
    ~Withdraw() { receiverOrderProbe = nullptr; }
  } withdraw;
  CScopeView* v = OpenImageWindow(PackedDib::Create(64, 64, 24), nullptr, nullptr, false, 0, true, 0, 0, QString());
  ASSERT_TRUE(v);
  PumpEvents();
  // Starts at half size so that 100% is a visible change: 1 * 2 equals 2 as long as the window has
  // not taken the command.
  v->SetZoomRatio(1, 2);

  Command(kChildZoom100);  // the frame's rows before the child take it: the window keeps its zoom
  EXPECT_EQ(probe.first, 1);
  EXPECT_EQ(v->ZoomNum() * 2, v->ZoomDen());
  EXPECT_EQ(probe.own, 0);

  probe.firstTakes = false;
  Command(kChildZoom100);  // declined there: the window takes it, the frame's own are not asked
  EXPECT_EQ(probe.first, 2);
  EXPECT_EQ(v->ZoomNum(), v->ZoomDen());
  EXPECT_EQ(probe.own, 0);

  CloseAllFrames(frame_.get());
  PumpEvents();
  Command(kChildZoom100);  // no child: the frame's own rows
  // Asked a third time and still declining, the first rows pass the command on, and with no child
  // in between it reaches the frame's own.
  EXPECT_EQ(probe.first, 3);
  EXPECT_EQ(probe.own, 1);
}

}  // namespace
