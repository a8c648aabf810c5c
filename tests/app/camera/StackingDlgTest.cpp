// Image Stacking over a scripted video library (its own frame thread, one frame a Step) and
// over the second library's stand-in on lossless videos made here.
#include "TestPaths.h"
#include "app/core/AppContext.h"
#include "app/camera/StackingDlg.h"
#include "app/frame/MainFrameCommands.h"
#include "app/core/PackedDib.h"
#include "app/view/OpenImageViews.h"
#include "app/shell/LibraryBinding.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/graventa/LiveStack.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "platform/win/CpuFeatures.h"
#include "platform/win/WinTypes.h"
#include "tests/TempDir.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/trelvo/FakeEngine.h"
#include "tests/sim/trelvo/TestVideo.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Frame {
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> pixels;
};

Frame MakeStackFrame(int width, int height, int bits = 24) {
  Frame f;
  f.header.biSize = 40;
  f.header.biWidth = width;
  f.header.biHeight = height;
  f.header.biPlanes = 1;
  f.header.biBitCount = WORD(bits);
  const size_t stride = (size_t(width) * size_t(bits) + 31) / 32 * 4;
  // Never empty: a frame always comes with pixels.
  f.pixels.assign(std::max<size_t>(stride * size_t(height < 0 ? -height : height), 4), 0);
  return f;
}

// The video library's side: Open takes exactly "*" + path, frames go out on the library's own
// thread one per Step, then one call without pixels. Stop joins the thread.
struct ScriptedVideo {
  std::vector<Frame> frames;
  std::string path;             // what Open accepts (without the "*")
  bool durationFails = false, durationZero = false;
  int stepFailsAt = -1;         // the Step that fails (counted from 0)
  int steps = 0;
  int pauseAt = -1;             // the frame not delivered until Stop; onPause runs instead
  std::function<void()> onPause;

  std::string openedWith;
  std::atomic<int> delivered{0}, stops{0}, callsAfterStop{0}, stepsAfterStop{0};

  std::mutex mu;
  std::condition_variable cv;
  int requested = 0;
  bool stopping = false, stopped = false;
  HarvexFrameCallback callback = nullptr;
  void* context = nullptr;
  std::thread worker;

  void Run() {
    size_t next = 0;
    bool ended = false;
    for (;;) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stopping || requested > 0; });
      if (stopping) return;
      --requested;
      lock.unlock();
      if (ended) continue;
      if (int(next) == pauseAt) {
        if (onPause) onPause();
        lock.lock();
        cv.wait(lock, [&] { return stopping; });
        return;
      }
      if (next < frames.size()) {
        ++delivered;
        callback(frames[next].pixels.data(), &frames[next].header, context);
        ++next;
      } else {
        callback(nullptr, nullptr, context);
        ended = true;
      }
    }
  }
};

ScriptedVideo* g_video = nullptr;

void* Open(const char* path) {
  g_video->openedWith = path;
  return g_video->openedWith == "*" + g_video->path ? g_video : nullptr;
}
HRESULT StartPushMode(void* h, HarvexFrameCallback cb, HarvexEventCallback, void* context) {
  auto* v = static_cast<ScriptedVideo*>(h);
  v->callback = cb;
  v->context = context;
  v->worker = std::thread([v] { v->Run(); });
  return S_OK;
}
HRESULT Step(void* h) {
  auto* v = static_cast<ScriptedVideo*>(h);
  std::lock_guard lock(v->mu);
  if (v->stopped) return ++v->stepsAfterStop, E_INVALIDARG;
  if (v->steps++ == v->stepFailsAt) return E_FAIL;
  ++v->requested;
  v->cv.notify_one();
  return S_OK;
}
HRESULT Stop(void* h) {
  auto* v = static_cast<ScriptedVideo*>(h);
  {
    std::lock_guard lock(v->mu);
    v->stopping = true;
    v->cv.notify_one();
  }
  if (v->worker.joinable()) v->worker.join();
  v->stopped = true;
  ++v->stops;
  return S_OK;
}
HRESULT Duration(void* h, int64_t* frames) {
  auto* v = static_cast<ScriptedVideo*>(h);
  if (v->durationFails) return E_FAIL;
  *frames = v->durationZero ? 0 : int64_t(v->frames.size());
  return S_OK;
}
HRESULT Pos(void* h, int64_t* position) {
  *position = static_cast<ScriptedVideo*>(h)->delivered.load();
  return S_OK;
}

HarvexEntries ScriptedEntries() {
  HarvexEntries e;
  e.open = Open;
  e.startPushMode = StartPushMode;
  e.step = Step;
  e.stop = Stop;
  e.getDuration = Duration;
  e.getPos = Pos;
  return e;
}

// Runs the dialog until it closes (or 20 s pass): its result, -1 when still open.
int RunDialog(CStackingDlg& dlg) {
  QEventLoop loop;
  QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  dlg.show();
  loop.exec();
  return dlg.isVisible() ? -1 : dlg.result();
}

constexpr int kW = 128, kH = 96;

// A textured picture and frames of it moved by whole pixels, each with its own faint noise and
// new texture where it moved in.
struct Scene {
  cv::Mat base;  // CV_8UC3, kH x kW
  std::mt19937 rng{7};
  Scene() {
    base.create(kH, kW, CV_8UC3);
    cv::randu(base, 20, 220);
    cv::GaussianBlur(base, base, cv::Size(3, 3), 0.8);
  }
  // Frame content: base moved by (dx, dy), so frame(x, y) = base(x - dx, y - dy).
  cv::Mat Moved(int dx, int dy) {
    cv::Mat m(kH, kW, CV_8UC3);
    std::uniform_int_distribution<int> fill(20, 220), noise(-4, 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          const int sx = x - dx, sy = y - dy;
          const int v = sx >= 0 && sx < kW && sy >= 0 && sy < kH ? base.at<cv::Vec3b>(sy, sx)[c] : fill(rng);
          m.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uint8_t>(v + noise(rng));
        }
    return m;
  }
};

Frame FrameOf(const cv::Mat& m) {
  Frame f = MakeStackFrame(m.cols, m.rows);
  const size_t stride = f.pixels.size() / size_t(m.rows);
  for (int y = 0; y < m.rows; ++y) std::memcpy(&f.pixels[size_t(y) * stride], m.ptr(y), size_t(m.cols) * 3);
  return f;
}

// The frame moved back by (dx, dy) with black where nothing came in: out(x, y) = m(x + dx, y + dy).
cv::Mat MovedBack(const cv::Mat& m, int dx, int dy) {
  cv::Mat out(m.size(), m.type(), cv::Scalar::all(0));
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      if (x + dx >= 0 && x + dx < m.cols && y + dy >= 0 && y + dy < m.rows)
        out.at<cv::Vec3b>(y, x) = m.at<cv::Vec3b>(y + dy, x + dx);
  return out;
}

class StackingDlgTest : public ::testing::Test {
 protected:
  void SetUp() override { g_video = &video_; }
  void TearDown() override { g_video = nullptr; }
  ScriptedVideo video_;
  ui::ScriptedPrompter prompter_;
  ui::ScopedPrompter scoped_{prompter_};
};

// The sums against cv::accumulate of the frames as the dialog gets them (rows in memory order),
// each after the first aligned to it by the matcher or left out when it cannot be; and the
// averaged picture close to the frames moved back by their known shifts (away from the edges,
// where moved frames have no content).
void ExpectSums(const StackingResult& r, const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& movedBack) {
  cv::Mat expected = cv::Mat::zeros(kH, kW, CV_64FC3);
  cv::Mat reference = frames[0].clone();
  cv::accumulate(reference, expected);
  uint32_t added = 1;
  for (size_t k = 1; k < frames.size(); ++k) {
    cv::Mat work = frames[k].clone();
    if (tarsk_matcher(work.data, reference.data, kW, kH) < 0) continue;
    cv::accumulate(work, expected);
    ++added;
  }
  ASSERT_EQ(r.width, kW);
  ASSERT_EQ(r.height, kH);
  ASSERT_EQ(r.frames, added);
  ASSERT_EQ(r.frames, movedBack.size());
  cv::Mat truth = cv::Mat::zeros(kH, kW, CV_64FC3);
  for (const cv::Mat& m : movedBack) cv::accumulate(m, truth);
  int wrong = 0;
  double off = 0;
  int inner = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint32_t sum = r.sums[c][size_t(y) * kW + size_t(x)];
        wrong += sum != uint32_t(expected.at<cv::Vec3d>(y, x)[c]);
        if (y >= 6 && y < kH - 6 && x >= 6 && x < kW - 6)
          off += std::abs(double(sum) - truth.at<cv::Vec3d>(y, x)[c]) / added, ++inner;
      }
  EXPECT_EQ(wrong, 0);
  EXPECT_LT(off / inner, 3.0) << "frames not aligned";
}

TEST_F(StackingDlgTest, NoisyFramesWithWholePixelShiftsStackOnTheFirst) {
  Scene scene;
  const int shifts[][2] = {{0, 0}, {3, -2}, {-5, 1}, {2, 4}, {-1, -3}};
  std::vector<cv::Mat> frames, aligned;
  for (const auto& s : shifts) {
    frames.push_back(scene.Moved(s[0], s[1]));
    aligned.push_back(MovedBack(frames.back(), s[0], s[1]));
  }
  // A frame of pure noise cannot be aligned: skipped and not counted.
  cv::Mat noise(kH, kW, CV_8UC3);
  cv::randu(noise, 0, 256);
  frames.insert(frames.begin() + 2, noise);
  for (const cv::Mat& m : frames) video_.frames.push_back(FrameOf(m));
  // The path goes as UTF-8 behind a "*".
  video_.path = "/tmp/stäck/vidéo.avi";
  CStackingDlg dlg(nullptr, ScriptedEntries(), QString::fromUtf8(video_.path.c_str()));
  EXPECT_EQ(dlg.objectName(), "IDD_STACKING");
  ASSERT_EQ(RunDialog(dlg), QDialog::Accepted);
  EXPECT_EQ(video_.openedWith, "*/tmp/stäck/vidéo.avi");
  EXPECT_TRUE(prompter_.shown.empty());
  EXPECT_EQ(video_.stops.load(), 1);
  EXPECT_EQ(dlg.Progress()->value(), 100);
  StackingResult r;
  ASSERT_TRUE(dlg.Result(r));
  ExpectSums(r, frames, aligned);
}

TEST_F(StackingDlgTest, FramesUnlikeTheFirstAreSkipped) {
  // Another width, height, row order or bit count would overrun the buffers sized by the first.
  // Without a frame count (failed or 0) the progress counts in hundredths of frames.
  for (const bool zero : {false, true}) {
    Scene scene;
    ScriptedVideo video;
    g_video = &video;
    video.path = "/v.avi";
    video.durationFails = !zero;
    video.durationZero = zero;
    video.frames = {FrameOf(scene.Moved(0, 0)), MakeStackFrame(kW + 1, kH), MakeStackFrame(kW, kH - 1), MakeStackFrame(kW, -kH),
                    MakeStackFrame(kW, kH, 32), FrameOf(scene.Moved(1, 1))};
    CStackingDlg dlg(nullptr, ScriptedEntries(), "/v.avi");
    ASSERT_EQ(RunDialog(dlg), QDialog::Accepted) << zero;
    StackingResult r;
    ASSERT_TRUE(dlg.Result(r));
    EXPECT_EQ(r.frames, 2u);
    EXPECT_EQ(dlg.Progress()->value(), 6) << zero;
  }
}

TEST_F(StackingDlgTest, VideosThatCannotBeStackedEndWithTheirMessage) {
  const struct {
    const char* what;
    std::vector<Frame> frames;
    const char* open;  // path the library accepts
    QString message;
    int stepFailsAt = -1;
  } cases[] = {
      {"one frame", {FrameOf(Scene().Moved(0, 0))}, "/v.avi", LoText("ids_stackingfail")},
      {"no frame", {}, "/v.avi", LoText("ids_stackingfail")},
      {"cannot be opened", {FrameOf(Scene().Moved(0, 0))}, "/other.avi", LoText("ids_videofilestartfail") + "\n/v.avi"},
      {"first frame 32-bit", {MakeStackFrame(kW, kH, 32), MakeStackFrame(kW, kH, 32)}, "/v.avi",
       LoText("ids_videofilestartfail") + "\n/v.avi"},
      {"first frame without rows", {MakeStackFrame(kW, 0), MakeStackFrame(kW, 0)}, "/v.avi",
       LoText("ids_videofilestartfail") + "\n/v.avi"},
      // A library that cannot give the next frame has ended the video.
      {"second Step fails", {FrameOf(Scene().Moved(0, 0)), FrameOf(Scene().Moved(0, 0))}, "/v.avi",
       LoText("ids_stackingfail"), 1},
  };
  for (const auto& c : cases) {
    ScriptedVideo video;
    g_video = &video;
    video.frames = c.frames;
    video.path = c.open;
    video.stepFailsAt = c.stepFailsAt;
    prompter_.shown.clear();
    CStackingDlg dlg(nullptr, ScriptedEntries(), "/v.avi");
    EXPECT_EQ(RunDialog(dlg), QDialog::Rejected) << c.what;
    ASSERT_EQ(prompter_.shown.size(), 1u) << c.what;
    EXPECT_EQ(prompter_.shown[0].text, c.message) << c.what;
    EXPECT_EQ(video.stops.load(), c.open == std::string("/v.avi") ? 1 : 0) << c.what;
    StackingResult r;
    EXPECT_FALSE(dlg.Result(r) && r.frames >= 2) << c.what;
  }
  // A library without the video entries is never called and cannot play the file.
  prompter_.shown.clear();
  CStackingDlg dlg(nullptr, HarvexEntries{}, "/v.avi");
  EXPECT_EQ(RunDialog(dlg), QDialog::Rejected);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_videofilestartfail") + "\n/v.avi");
}

TEST_F(StackingDlgTest, CancelStopsTheVideo) {
  Scene scene;
  video_.path = "/v.avi";
  for (int k = 0; k < 8; ++k) video_.frames.push_back(FrameOf(scene.Moved(k % 3, 0)));
  video_.pauseAt = 3;
  CStackingDlg dlg(nullptr, ScriptedEntries(), "/v.avi");
  // The library holds the fourth frame back; the user cancels meanwhile.
  video_.onPause = [&dlg] {
    QMetaObject::invokeMethod(dlg.findChild<QPushButton*>("2"), "click", Qt::QueuedConnection);
  };
  EXPECT_EQ(RunDialog(dlg), QDialog::Rejected);
  EXPECT_EQ(video_.stops.load(), 1);
  EXPECT_EQ(video_.delivered.load(), 3);
  EXPECT_TRUE(prompter_.shown.empty());
  // Messages of frames already posted ask the stopped video for nothing.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(video_.stepsAfterStop.load(), 0);
}

TEST_F(StackingDlgTest, ModalRunHandsBackTheSums) {
  Scene scene;
  const cv::Mat first = scene.Moved(0, 0), second = scene.Moved(2, 1);
  video_.path = "/v.avi";
  video_.frames = {FrameOf(first), FrameOf(second)};
  // The sums' plain code too, forced on a processor with vectors, each run on a video of its own.
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "vectors");
    ScriptedVideo video;
    video.path = video_.path;
    video.frames = video_.frames;
    g_video = &video;
    if (plain) win::SetCpuFeaturesForTest(win::VectorFeatures{});
    StackingResult r;
    const bool done = RunStackingDialog(nullptr, ScriptedEntries(), "/v.avi", r);
    win::SetCpuFeaturesForTest(std::nullopt);
    g_video = &video_;
    ASSERT_TRUE(done);
    ExpectSums(r, {first, second}, {first, MovedBack(second, 2, 1)});
  }
  // Cancelled: nothing.
  ScriptedVideo held;
  g_video = &held;
  held.path = "/v.avi";
  held.frames = video_.frames;
  held.pauseAt = 1;
  held.onPause = [] {
    QTimer::singleShot(0, qApp, [] {
      if (QWidget* d = QApplication::activeModalWidget()) QMetaObject::invokeMethod(d->findChild<QPushButton*>("2"), "click");
    });
  };
  StackingResult none;
  EXPECT_FALSE(RunStackingDialog(nullptr, ScriptedEntries(), "/v.avi", none));
  EXPECT_EQ(none.frames, 0u);
  EXPECT_EQ(held.stops.load(), 1);
}

// The stand-in beside the program decodes a lossless video made here: the main frame's command
// asks for the file, stacks it through the binding and opens the averaged picture.
TEST_F(StackingDlgTest, LosslessVideoThroughTheCommandOpensTheAveragedPicture) {
  testutil::TempDir dir;
  Scene scene;
  const int shifts[][2] = {{0, 0}, {3, -2}, {-5, 1}, {2, 4}};
  std::vector<cv::Mat> frames, aligned;
  for (const auto& s : shifts) {
    frames.push_back(scene.Moved(s[0], s[1]));
    aligned.push_back(MovedBack(frames.back(), s[0], s[1]));
  }
  cv::Mat noise(kH, kW, CV_8UC3);
  cv::randu(noise, 0, 256);
  frames.insert(frames.begin() + 2, noise);
  const std::string path = (dir.path / "stäck.mkv").string();
  ASSERT_TRUE(testvideo::MakeVideo(path, kW, kH, int(frames.size()), [&](int k, int x, int y, uint8_t bgr[3]) {
    std::memcpy(bgr, frames[size_t(k)].ptr(y, x), 3);
  }));

  LibraryBinding binding;
  QString error;
  ASSERT_TRUE(binding.BindSecond(QUARVEL_BIN_DIR, "libharvex.so", &error)) << error.toStdString();
  StackingResult r;
  ASSERT_TRUE(RunStackingDialog(nullptr, binding.Harvex(), QString::fromStdString(path), r));
  // The library gives bottom-up rows.
  std::vector<cv::Mat> stored(frames.size()), storedBack(aligned.size());
  for (size_t k = 0; k < frames.size(); ++k) cv::flip(frames[k], stored[k], 0);
  for (size_t k = 0; k < aligned.size(); ++k) cv::flip(aligned[k], storedBack[k], 0);
  ExpectSums(r, stored, storedBack);
  // A file the library cannot decode.
  const std::string text = (dir.path / "notes.mkv").string();
  std::ofstream(text) << "not a video";
  StackingResult none;
  EXPECT_FALSE(RunStackingDialog(nullptr, binding.Harvex(), QString::fromStdString(text), none));
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_videofilestartfail") + "\n" + QString::fromStdString(text));
  prompter_.shown.clear();

  TrelvoInit init{};
  ASSERT_EQ(trelvo_init(&init), 0);
  auto engine = std::make_unique<trelvo::FakeEngine>();
  TempProfile profile;
  {
    // The program's main window with the binding (the shared fixture's has none).
    StartupContext ctx;
    ctx.exeDir = "/nonexistent/bin";
    ctx.binding = &binding;
    auto frame = std::make_unique<CMainFrame>(ctx);
    ASSERT_TRUE(frame->Create());
    g_mainFrame = frame.get();
    Env().app->mainWindow = frame.get();
    frame->show();
    InstallImageWindows(frame.get(), profile.profile.get(), {false, 0, 0, -1, 8});
    OpenVideoDialog() = [&](const QString&) { return QString::fromStdString(path); };
    const size_t before = OpenImageViews().size();
    ui::Send(frame.get(), msg::kCommand, 30253);
    PumpEvents();
    ASSERT_EQ(OpenImageViews().size(), before + 1);
    const PackedDib* shown = OpenImageViews().back()->Image();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->biWidth, kW);
    EXPECT_EQ(shown->biHeight, kH);
    EXPECT_EQ(shown->biBitCount, 24);
    // The picture is the averaged sums, rows as stored (bottom-up, so it stands upright).
    const auto* bits = reinterpret_cast<const uint8_t*>(shown) + shown->biSize;
    const size_t stride = (size_t(kW) * 3 + 3) & ~size_t(3);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c)
          wrong += bits[size_t(y) * stride + size_t(x) * 3 + size_t(c)] != r.sums[c][size_t(y) * kW + size_t(x)] / r.frames;
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(prompter_.shown.empty());
    OpenVideoDialog() = nullptr;
    CloseAllFrames(frame.get());
    PumpEvents();
  }
  g_mainFrame = nullptr;
  Env().profile = nullptr;
  engine.reset();
  trelvo_fini();
}

}  // namespace
