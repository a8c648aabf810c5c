// An every-frame time lapse ticked by the engine's own frame thread (also under
// ThreadSanitizer): frames grabbed there go to the real save and AVI queues, the end of a run
// reaches the window only as a posted message, and the window's thread starts and stops runs
// while frames flow. The program here has no widget application: code that touched a window
// would abort.
#include "app/core/PackedDib.h"
#include "app/view/CaptureQueues.h"
#include "app/view/FrameUseLatch.h"
#include "app/view/TimeLapseRun.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "tests/FakeClock.h"
#include "tests/app/engine/TestApp.h"

#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_writesOffUi{0}, g_writesOnUi{0};
std::thread::id g_uiThread;

}  // namespace

// The save workers' writer in this program: the job's image bytes into its file.
bool SaveCaptureJob(SaveJob& job) {
  ++(std::this_thread::get_id() == g_uiThread ? g_writesOnUi : g_writesOffUi);
  const QByteArray path = job.path.toUtf8();
  FILE* f = std::fopen(path.constData(), "wb");
  if (!f) return false;
  const size_t n = PackedDib::BlockSize(job.dib);
  const bool ok = std::fwrite(job.dib, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

namespace {

// The capture queues post it (2139) when an AVI file of the run is closed.
constexpr UINT kMsgAviFileClosed = 2139;

// What the engine's frame callback reaches: the frame's part that runs the time lapse, handed
// back by the engine as its source's context and entered through its latch as the program's
// engine callbacks enter it.
struct LiveFrame : TimeLapseRun::Sink {
  std::atomic<bool> running{false}, stopRequested{false};
  std::atomic<int32_t> remaining{0}, skipped{0}, taken{0};
  std::atomic<uint32_t> nextNumber{1};
  TimeLapseRun run{{running, stopRequested, remaining, skipped, taken, nextNumber}};
  bool avi = false;             // set before the run starts
  std::atomic<int> format{0};   // the pane's capture format, taken over while the run goes
  FrameUseLatch latch;
  TrelvoSource* source = nullptr;
  HWND window = nullptr;
  fs::path folder;
  std::atomic<int> ticksOnUi{0}, ticks{0};

  void TakeImage(PackedDib* dib, const void*, int format, uint32_t number) override {
    SaveJob job;
    job.dib = dib;
    job.format = format;
    char name[32];
    std::snprintf(name, sizeof name, "%04u.dib", number);
    job.path = QString::fromStdString((folder / name).string());
    QueueSaveJob(std::move(job));
  }
  // The user-interface thread's stop: no tick queues anything once the latch is passed.
  void Stop() {
    run.End();
    latch.CloseAndWait();
    latch.Reopen();
  }
};

// The live window: it hears of the run's end and of the closed AVI file only by messages.
class Window : public QObject, public ui::MessageTarget {
 public:
  explicit Window(LiveFrame& frame) {
    OnMessage(TimeLapseRun::kMsgEnd, [this, &frame](ui::MessageEvent& e) {
      offThread += QThread::currentThread() != thread();
      ends.push_back(int(e.wParam));
      if (e.wParam == 0 && frame.running.load()) frame.run.End();
      return 0;
    });
    OnMessage(kMsgAviFileClosed, [this](ui::MessageEvent&) { return ++aviClosed, 0; });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  std::vector<int> ends;
  int aviClosed = 0, offThread = 0;
};

void OnEngineFrame(void* context) {
  auto* f = static_cast<LiveFrame*>(context);
  if (!f) return;
  FrameUseGuard use(f->latch);
  if (!use) return;
  ++(std::this_thread::get_id() == g_uiThread ? f->ticksOnUi : f->ticks);
  TimeLapseRun::Frames frames;
  frames.avi = f->avi;
  frames.numbering = true;
  frames.format = f->format.load();
  f->run.Tick(f->source, frames, *f, false, f->window);
}

// The frame count an AVI file states in its main header, 0 until the file was closed.
uint32_t AviTotalFrames(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[52] = {};
  if (!in.read(head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 24, "avih", 4) != 0)
    return 0;
  uint32_t frames = 0;
  std::memcpy(&frames, head + 48, 4);
  return frames;
}

class TimeLapse : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    g_uiThread = std::this_thread::get_id();
    char tmpl[] = "/tmp/trelvo-tl.XXXXXX";
    dir_ = mkdtemp(tmpl);
    TrelvoInit init{};
    init.onFrame = &OnEngineFrame;
    ASSERT_EQ(trelvo_init(&init), 0);
    win::SetDefaultClock(&clock_);  // the file plays without real waits
    savedProbe_ = CaptureMemoryProbe();
    CaptureMemoryProbe() = [] { return true; };
  }
  void TearDown() override {
    WaitFor([] { return PendingSaveJobs() == 0 && PendingAviFrames() == 0; });
    // The workers are joined; the next queued job starts them again.
    StopCaptureWorkers();
    StartCaptureWorkers();
    SetCaptureMessageReceiver(nullptr);
    CaptureMemoryProbe() = savedProbe_;
    win::SetDefaultClock(nullptr);
    trelvo_fini();
    fs::remove_all(dir_);
  }
  // An 8 x 6 RGB file (SER colour id 100) of n frames; frame k's samples are k + 1.
  std::u16string RgbFile(int n) {
    std::vector<uint8_t> b(178, 0);
    std::memcpy(b.data(), "LUCAM-RECORDER", 14);
    const int32_t fields[] = {100, 1, 8, 6, 8, n};
    for (int i = 0; i < 6; ++i) std::memcpy(b.data() + 18 + 4 * i, &fields[i], 4);
    for (int k = 0; k < n; ++k) b.insert(b.end(), 8 * 6 * 3, uint8_t(k + 1));
    const fs::path p = dir_ / "frames.ser";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return p.u16string();
  }

  fs::path dir_;
  win::FakeClock clock_;
  std::function<bool()> savedProbe_;
};

TEST_F(TimeLapse, EngineThreadTicksQueueFramesAndOnlyPostTheEndWhileTheWindowThreadChangesTheRun) {
  struct Case {
    const char* what;
    bool avi;
    int format;         // capture format of image files
    int32_t limit;      // INT_MAX: the window stops the run
    std::vector<int> ends;  // messages the window gets: 0 stop, 1 failure notice
  };
  const Case cases[] = {
      {"five numbered images, then the engine thread ends the run", false, 0, 5, {0}},
      {"four AVI frames, the end marker queued on the engine thread", true, 0, 4, {0}},
      {"an AVI stopped from the window while frames flow", true, 0, INT_MAX, {}},
      {"a raw capture of a colour file cannot be taken", false, 1, 5, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFrame frame;
    Window window(frame);
    frame.window = ui::HandleOf(&window);
    SetCaptureMessageReceiver(frame.window);
    frame.folder = dir_ / "series";
    fs::remove_all(frame.folder);
    fs::create_directories(frame.folder);
    const fs::path avi = dir_ / "lapse.avi";
    if (c.avi) {
      ASSERT_TRUE(OpenTimeLapseAvi(QString::fromStdString(avi.string()), 8, 6, 25, -1, false));
    }
    const int closedBefore = window.aviClosed;
    // Callbacks come from the start on: what they read is set before.
    frame.avi = c.avi;
    frame.format = c.format;
    frame.source = trelvo_file(nullptr, nullptr, 0, RgbFile(3).c_str(), &frame);
    ASSERT_NE(frame.source, nullptr);
    ASSERT_EQ(trelvo_start(frame.source, 4, 3, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(frame.source, 0) != 0; }));

    frame.run.Begin(c.limit, 3);
    // Meanwhile the window thread takes the pane's format over and shows the counters.
    int64_t shown = 0;
    const bool ended = WaitFor([&] {
      frame.format = c.format;
      shown += frame.taken + frame.remaining + frame.skipped;
      if (c.limit == INT_MAX && frame.taken >= 3 && frame.running) {
        // The menu's stop: the end marker only after the wait for engine callbacks.
        frame.Stop();
        QueueAviFrame(nullptr);
      }
      return !frame.running;
    });
    ASSERT_TRUE(ended);
    // The run takes nothing more, however many frames still come.
    const int32_t taken = frame.taken;
    const int ticks = frame.ticks.load();
    ASSERT_TRUE(WaitFor([&] { return frame.ticks.load() > ticks + 3; }));
    EXPECT_EQ(frame.taken.load(), taken);
    frame.Stop();
    trelvo_stop(frame.source, 0);
    trelvo_free(frame.source);
    ASSERT_TRUE(WaitFor([] { return PendingSaveJobs() == 0 && PendingAviFrames() == 0; }));
    WaitFor([&] { return window.ends.size() >= c.ends.size() && (!c.avi || window.aviClosed > closedBefore); });

    EXPECT_EQ(window.ends, c.ends);
    EXPECT_EQ(window.offThread, 0);
    EXPECT_EQ(frame.ticksOnUi.load(), 0);
    EXPECT_GT(frame.ticks.load(), 0);
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(frame.folder)) files.insert(e.path().filename().string());
    if (c.avi) {
      EXPECT_TRUE(files.empty());
      EXPECT_EQ(window.aviClosed, closedBefore + 1);
      EXPECT_FALSE(TimeLapseAviOpen());
      // Every frame the run took is in the file, ahead of the end marker.
      EXPECT_GE(taken, 3);
      EXPECT_EQ(AviTotalFrames(avi), uint32_t(taken));
      if (c.limit != INT_MAX) {
        EXPECT_EQ(taken, c.limit);
      }
    } else if (c.format == 0) {
      EXPECT_EQ(taken, c.limit);
      EXPECT_EQ(files, (std::set<std::string>{"0003.dib", "0004.dib", "0005.dib", "0006.dib", "0007.dib"}));
      for (const std::string& name : files) {
        EXPECT_EQ(fs::file_size(frame.folder / name), sizeof(BITMAPINFOHEADER) + 8 * 6 * 3) << name;
      }
    } else {
      EXPECT_EQ(taken, 0);
      EXPECT_TRUE(files.empty());
    }
    (void)shown;
  }
  EXPECT_EQ(g_writesOnUi.load(), 0);
  EXPECT_EQ(g_writesOffUi.load(), 5);
}

}  // namespace
