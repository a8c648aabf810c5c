// A network camera from the device menu to a closed window, through the real capture engine and
// camera library against the simulated GigE camera on loopback. Each run is a fresh program
// (the library starts once per process): this binary started with "--child-live [png]".
#include "TestPaths.h"
#include <QDockWidget>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "app/frame/CameraList.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/imaging/HistogramCtrl.h"
#include "app/imaging/HistogramPane.h"
#include "app/core/PackedDib.h"
#include "app/view/OpenImageViews.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Utf.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace {

int EngineFrameCount(TrelvoSource* s) {
  char16_t count[32] = {}, rate[32] = {};
  if (trelvo_get_property(s, count, rate) < 0) return -1;
  return std::atoi(win::Utf16ToUtf8(count).c_str());
}

// Distinct colours of an image (up to a bound) and its share of black pixels.
void Colours(const QImage& img, size_t& colours, double& black) {
  std::set<QRgb> seen;
  uint64_t dark = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y) & 0xFFFFFF;
      if (seen.size() < 4096) seen.insert(c);
      dark += c == 0;
    }
  colours = seen.size();
  black = img.isNull() ? 1.0 : double(dark) / (double(img.width()) * img.height());
}

// Whether a captured image is one of the simulator's frames: the frame number is not known, so
// every number the pattern can take is tried. The camera keeps its rows in the order they are
// sent (its upside-down option is on by default) in a bottom-up picture: the first row sent is
// the image's bottom row. Grey samples become equal blue, green and red; nothing else changes.
bool MatchesSimFrame(const gige::sim::SimGigeCamera& sim, const PackedDib* image) {
  if (!image || image->biBitCount != 24 || image->biWidth != 256 || image->biHeight != 128) {
    std::fprintf(stderr, "captured image: %s\n", image ? "wrong format" : "none");
    return false;
  }
  int bestMismatch = 256 * 128;
  // The frames sent last, as sent (their brightness follows the exposure of their time, which the
  // automatic exposure moves); a slow build shows a frame some seconds after it was sent.
  const uint32_t last = sim.framesSent();
  for (uint32_t back = 0; back < 8192 && back < last; ++back) {
    const std::vector<uint8_t> f = sim.FrameBytes(last - back);
    int mismatch = 0;
    for (int y = 0; y < 128 && mismatch < bestMismatch; ++y) {
      const uint8_t* row = image->Row(y);
      for (int x = 0; x < 256; ++x) {
        const uint8_t want = f[size_t(127 - y) * 256 + size_t(x)];
        mismatch += row[3 * x] != want || row[3 * x + 1] != want || row[3 * x + 2] != want;
      }
    }
    if (mismatch == 0) return true;
    bestMismatch = std::min(bestMismatch, mismatch);
  }
  const uint8_t* row = image->Row(0);
  std::fprintf(stderr, "captured image matches no frame (best: %d pixels differ); first pixels %u %u %u, %u %u %u\n",
               bestMismatch, row[0], row[1], row[2], row[3], row[4], row[5]);
  return false;
}

// Counts the paints of a widget. The widget also takes messages posted from camera threads: an
// event is read only once ui::MessageOf has taken it over.
struct PaintCounter : QObject {
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    count += !ui::MessageOf(e) && e->type() == QEvent::Paint;
    return false;
  }
  int count = 0;
};

int LiveSession(const char* shot) {
  SimCameraSession session;
  gige::sim::SimGigeCamera& sim = *session.sim;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.Open(1000, 700)) return failed;
  CMainFrame* frame = session.frame.get();
  CScopeFrame* live = session.live;
  const int index = session.index;
  CHILD_CHECK(live->Kind() == kLive && live->SourceKind() == 1 && live->Camera() != nullptr, 5);
  CHILD_CHECK(live->ModelInfo() != nullptr, 6);
  CHILD_CHECK(WaitFor([&] { return sim.connected() && sim.streaming(); }), 7);
  CHILD_CHECK(script.shown.empty(), 8);

  // Frames reach the view as the engine's messages; the engine counts them.
  FrameCounter counter(live->View());
  TrelvoSource* source = live->EngineSource();
  CHILD_CHECK(WaitFor([&] { return counter.frames >= 10 && EngineFrameCount(source) >= 10; }), 9);
  const int seen = EngineFrameCount(source);
  CHILD_CHECK(WaitFor([&] { return EngineFrameCount(source) > seen; }), 10);
  // The frame-rate pane of the status bar follows the engine's count on the status timer.
  auto rateText = [&] {
    QLabel* pane = frame->StatusBarEx()->Pane(173);
    return pane ? pane->text() : QString();
  };
  CHILD_CHECK(WaitFor([&] { return !rateText().isEmpty(); }), 22);
  const QString firstRate = rateText();
  CHILD_CHECK(WaitFor([&] { return rateText() != firstRate; }), 23);
  int w = 0, h = 0;
  CHILD_CHECK(trelvo_video_size(source, &w, &h) && w == 256 && h == 128, 11);
  CHILD_CHECK(g_captureSizes.previewWidth == 256 && g_captureSizes.previewHeight == 128, 12);
  CHILD_CHECK(g_captureSizes.fullWidth == 256 && g_captureSizes.fullHeight == 128, 13);
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 256 * 3 * 128);
  CHILD_CHECK(trelvo_grab(source, dib.data(), nullptr, dib.size(), 0, 0, 0, 0, 256, 128) > 0, 14);

  // The view paints the camera's frame: the engine's picture fills its live image rectangle.
  const QRect liveRect = live->View()->LiveImageRect();
  CHILD_CHECK(liveRect.width() > 100 && liveRect.height() > 50, 20);
  size_t colours = 0;
  double black = 0;
  Colours(live->View()->Render().copy(liveRect), colours, black);
  if (colours < 16 || black > 0.5) std::fprintf(stderr, "view: %zu colours, %.2f black\n", colours, black);
  CHILD_CHECK(colours >= 16 && black < 0.5, 21);

  // The camera menu while the camera runs only brings its window to the front.
  ui::Post(frame, msg::kCommand, kFirstCameraCommand + uint32_t(index));
  PumpEvents();
  CHILD_CHECK(frame->MdiArea()->subWindowList().size() == 1 && live->EngineSource() == source, 15);

  // The docked histogram pane, once shown, follows the camera frame by frame.
  QDockWidget* dock = frame->Pane(cmd::kHistogramPane);
  auto* pane = dock ? dynamic_cast<CHistogramPane*>(dock->widget()) : nullptr;
  CHILD_CHECK(pane != nullptr, 27);
  dock->show();
  CHILD_CHECK(WaitFor([&] { return pane->Camera() == live->Camera() && pane->Ctrl()->HasBlock(); }), 28);
  PaintCounter paints(pane->Ctrl());
  CHILD_CHECK(WaitFor([&] { return paints.count >= 5; }), 29);
  CHILD_CHECK(pane->Ctrl()->Bits() == 8 && !pane->Ctrl()->StatisticsText().isEmpty(), 30);

  if (shot) {
    CHILD_CHECK(WaitFor([&] { return counter.frames >= 30; }), 16);
    const QImage image = frame->grab().toImage();
    CHILD_CHECK(image.save(QString::fromLocal8Bit(shot), "PNG"), 17);
  }

  // The capture command of the live window opens the frame in a new image window: the camera's
  // 8-bit grey samples, pixel for pixel, as equal blue, green and red.
  const size_t imagesBefore = OpenImageViews().size();
  ui::Post(live, msg::kCommand, cmd::kCaptureImage);
  CHILD_CHECK(WaitFor([&] { return OpenImageViews().size() == imagesBefore + 1 && !live->StillPending(); }), 24);
  CHILD_CHECK(MatchesSimFrame(sim, OpenImageViews().back()->Image()), 25);
  CHILD_CHECK(frame->MdiArea()->subWindowList().size() == 2, 26);
  if (QMdiSubWindow* sub = live->SubWindow()) frame->MdiArea()->setActiveSubWindow(sub);

  // Closing the window releases the camera: the camera sees its channel closed.
  live->CloseFrame(false);
  CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 18);
  CHILD_CHECK(WaitFor([&] { return !sim.connected() && sim.Requests(0x10000001) >= 1; }), 19);
  // The captured image was never saved: its window asks, and the answer is No.
  ui::ScriptedPrompter prompter;
  prompter.answers.push_back(ui::IDNO);
  ui::ScopedPrompter scoped(prompter);
  for (QMdiSubWindow* s : frame->MdiArea()->subWindowList()) s->close();
  PumpEvents();
  CHILD_CHECK(prompter.shown.size() == 1 && prompter.answers.empty(), 31);
  return 0;
}

QString Self() { return QCoreApplication::applicationFilePath(); }

}  // namespace

// Entry of the child program (see Main.cpp).
int RunLiveCameraChild(const char* shot) { return LiveSession(shot); }

TEST(LiveCameraEndToEnd, CameraFromTheDeviceMenuStreamsIntoItsWindowAndCloseReleasesIt) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(Self(), {"--child-live"});
  ASSERT_TRUE(child.waitForFinished(120000));
  ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << "the live session crashed";
  EXPECT_EQ(child.exitCode(), 0);
}

TEST(LiveCameraEndToEnd, ScreenshotOfALiveWindowOnAVirtualScreen) {
  const QString png = QString(QUARVEL_BUILD_DIR) + "/live-window.png";
  QFile::remove(png);
  ASSERT_EQ(RunSelfUnderXvfb({"--child-live", png}, 120000), 0);

  QImage shot(png);
  ASSERT_FALSE(shot.isNull()) << png.toStdString();
  EXPECT_GE(shot.width(), 600);
  EXPECT_GE(shot.height(), 400);
  size_t colours = 0;
  double black = 0;
  Colours(shot, colours, black);
  // A drawn window: menus, bars, rulers and the view, not one flat colour.
  EXPECT_GE(colours, 8u);
  EXPECT_LT(black, 0.9);
}
