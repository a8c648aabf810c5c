// The level histogram section on a real pane: the level edits, the level modes with and without
// the camera's own levels (model bit 41), a monochrome camera, and the hook's deliveries.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/HistogramPost.h"
#include "app/camera/HistogramSection.h"
#include "app/camera/TaskGroupPane.h"
#include "tests/sim/ProbeCam.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <unordered_set>

using namespace panetest;

namespace {

std::vector<std::string> HistogramTestSectionsOnly() { return ClassesOtherThan({"CCameraHistogramDlg"}); }

constexpr uint64_t kSelfLevels = uint64_t(1) << 41;

void Pick(CCameraBaseDlg* s, int id, int item) {
  Combo(s, id)->setCurrentIndex(item);
  emit Combo(s, id)->activated(item);
}

// Types into an edit and presses Return.
void Type(CCameraBaseDlg* s, int id, const QString& text) {
  auto* e = qobject_cast<QLineEdit*>(s->Control(id));
  e->setText(text);
  QTest::keyClick(e, Qt::Key_Return);
}

struct HistogramFixture {
  HistogramFixture() : f(false, HistogramTestSectionsOnly()) {
    cam.optionsOnly = true;
    cam.levels = true;
    cam.chrome = 0;
    std::copy_n(std::begin({10, 20, 30, 0}), 4, cam.levelLow);
    std::copy_n(std::begin({200, 210, 220, 255}), 4, cam.levelHigh);
    f.Make();
  }
  CCameraHistogramDlg* Open(uint64_t flags) {
    model = ModelOf(flags);
    f.pane->OnCameraChanged(FakeHandle(), &cam, kBackendSdk, 0, model.data());
    auto* s = dynamic_cast<CCameraHistogramDlg*>(f.pane->Section("CCameraHistogramDlg"));
    EXPECT_TRUE(s && s->Created());
    return s;
  }
  // Expands the section's group (the hook follows).
  void Expand(CCameraHistogramDlg* s) {
    CTaskGroupPane* t = f.pane->Tasks();
    for (int g = 0; g < t->GroupCount(); ++g)
      if (t->GroupWindow(g) == s && t->IsCollapsed(g)) f.Click(g);
  }
  std::vector<unsigned short> Low() { return {cam.levelLow, cam.levelLow + 4}; }
  std::vector<unsigned short> High() { return {cam.levelHigh, cam.levelHigh + 4}; }
  PaneFixture f;
  sim::ProbeCam cam;
  std::array<uint8_t, 176> model{};
};

TEST(HistogramSection, TypedLevelsAreLimitedOrderedAndSharedByTheColourChannels) {
  HistogramFixture x;
  CCameraHistogramDlg* s = x.Open(0);
  ASSERT_TRUE(s);
  EXPECT_EQ(Combo(s, 1106)->currentText(), LoText("ids_rgb"));
  // The smallest low and the largest high of the three colour channels.
  EXPECT_EQ(Text(s, 1039), "10");
  EXPECT_EQ(Text(s, 1041), "220");
  // 300 becomes 255, above the highest high: the pair swaps; all three channels take it.
  Type(s, 1039, "300");
  EXPECT_EQ(x.Low(), (std::vector<unsigned short>{220, 220, 220, 0}));
  EXPECT_EQ(x.High(), (std::vector<unsigned short>{255, 255, 255, 255}));
  EXPECT_EQ(Text(s, 1039), "220");
  EXPECT_EQ(Text(s, 1041), "255");
  // One channel: only its pair changes.
  Pick(s, 1106, 0);
  Type(s, 1041, "5");
  EXPECT_EQ(x.Low(), (std::vector<unsigned short>{5, 220, 220, 0}));
  EXPECT_EQ(x.High(), (std::vector<unsigned short>{220, 255, 255, 255}));
  // Text that is not a number changes nothing.
  Type(s, 1039, "");
  EXPECT_EQ(x.Low()[0], 5);
}

TEST(HistogramSection, LevelModesOnACameraWithItsOwnLevels) {
  HistogramFixture x;
  CCameraHistogramDlg* s = x.Open(kSelfLevels);
  ASSERT_EQ(Combo(s, 1053)->count(), 4);
  EXPECT_EQ(Combo(s, 1053)->currentIndex(), 1);
  // "ids_dis": the full range with levels off; the edits keep the old values, disabled.
  Pick(s, 1053, 0);
  EXPECT_EQ(x.cam.levelMode, 0xfffe);
  EXPECT_EQ(x.Low(), (std::vector<unsigned short>{0, 0, 0, 0}));
  EXPECT_EQ(x.High(), (std::vector<unsigned short>{255, 255, 255, 255}));
  EXPECT_EQ(Text(s, 1039), "10");
  EXPECT_FALSE(Enabled(s, 1039));
  // A refresh reads the mode back.
  s->OnSettingsReloaded(false);
  EXPECT_EQ(Combo(s, 1053)->currentIndex(), 0);
  // "ids_once": the camera adjusts and the section waits for its event.
  Pick(s, 1053, 2);
  EXPECT_EQ(x.cam.levelMode, 1);
  EXPECT_TRUE(s->waiting);
  std::copy_n(std::begin({1, 2, 3, 4}), 4, x.cam.levelLow);
  s->OnLevelEvent(0);
  EXPECT_FALSE(s->waiting);
  EXPECT_TRUE(Enabled(s, 1039));
  EXPECT_EQ(Text(s, 1039), "1");
  Pick(s, 1053, 3);
  EXPECT_EQ(x.cam.levelMode, 2);
  EXPECT_FALSE(Enabled(s, 1041));
}

TEST(HistogramSection, WithoutOwnLevelsOnceAdjustsAtOnce) {
  HistogramFixture x;
  CCameraHistogramDlg* s = x.Open(0);
  EXPECT_EQ(Combo(s, 1053)->count(), 3);
  Pick(s, 1053, 0);
  EXPECT_FALSE(Enabled(s, 1039));
  Pick(s, 1053, 2);
  EXPECT_EQ(Calls(x.cam, 7), 1u);  // LevelRangeAuto
  EXPECT_TRUE(Enabled(s, 1039));
  EXPECT_FALSE(s->waiting);
}

TEST(HistogramSection, MonochromeCameraEditsLuminance) {
  HistogramFixture x;
  CCameraHistogramDlg* s = x.Open(0x10);
  ASSERT_EQ(Combo(s, 1106)->count(), 1);
  EXPECT_EQ(Combo(s, 1106)->itemText(0), LoText("ids_gray"));
  EXPECT_EQ(Text(s, 1041), "255");
  Type(s, 1041, "100");
  EXPECT_EQ(x.Low(), (std::vector<unsigned short>{10, 20, 30, 0}));
  EXPECT_EQ(x.High(), (std::vector<unsigned short>{200, 210, 220, 100}));
}

// Keeps the first luminance bin of each 1127 message the section receives (-1: a message without
// the histogram).
struct ReadySpy : QObject {
  std::vector<float> got;
  bool eventFilter(QObject*, QEvent* e) override {
    // As a receiver takes a message built on another thread.
    if (ui::MessageEvent* m = ui::MessageOf(e); m && m->msg == 1127) {
      const auto* post = dynamic_cast<const HistogramPost*>(m->payload.get());
      got.push_back(post ? post->Data()[0] : -1.0f);
    }
    return false;
  }
};

TEST(HistogramSection, HookDeliveriesCarryTheirArraysAtMostTwoAtATimeAndStopWhenCollapsed) {
  HistogramFixture x;
  CCameraHistogramDlg* s = x.Open(0);
  x.Expand(s);
  ASSERT_NE(x.cam.histogramHook, nullptr);
  EXPECT_EQ(x.cam.histogramFlags, 3);
  // The hook's context is the section's handle, not the section.
  EXPECT_NE(x.cam.histogramContext, static_cast<void*>(s));
  ReadySpy spy;
  s->installEventFilter(&spy);
  float bins[3][256];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) bins[k][i] = float(k + 1);
  std::thread camera([&] {
    for (auto& b : bins) x.cam.histogramHook(b, b, b, b, x.cam.histogramContext);
  });
  camera.join();
  EXPECT_EQ(HistogramPost::InFlight(), 2);
  QCoreApplication::sendPostedEvents(s);
  EXPECT_EQ(spy.got, (std::vector<float>{1, 2}));  // the third found two in flight
  EXPECT_EQ(HistogramPost::InFlight(), 0);
  // Shown and freed: the next delivery goes through, and the graph draws what it carried.
  x.cam.histogramHook(bins[2], bins[2], bins[2], bins[2], x.cam.histogramContext);
  QCoreApplication::sendPostedEvents(s);
  EXPECT_EQ(spy.got, (std::vector<float>{1, 2, 3}));
  // Collapsing removes the hook.
  CTaskGroupPane* t = x.f.pane->Tasks();
  for (int g = 0; g < t->GroupCount(); ++g)
    if (t->GroupWindow(g) == s) x.f.Click(g);
  EXPECT_EQ(x.cam.histogramHook, nullptr);
  EXPECT_EQ(x.cam.histogramFlags, 0);
}

// A sam device of the engine: the engine holds the section's hook while its group is open, and
// the device's deliveries (the four arrays one after the other) reach the section from the
// device's thread.
TEST(HistogramSection, SamDeviceDeliversThroughTheEnginesHook) {
  EngineDevice dev;
  ASSERT_NE(dev.source, nullptr);
  HistogramFixture x;
  x.f.pane->OnCameraChanged(dev.source, nullptr, kBackendEngine, kFamilySam, nullptr);
  auto* s = dynamic_cast<CCameraHistogramDlg*>(x.f.pane->Section("CCameraHistogramDlg"));
  ASSERT_TRUE(s && s->Created());
  EXPECT_EQ(dev.device->histHook, nullptr);
  x.Expand(s);
  ASSERT_NE(dev.device->histHook, nullptr);
  ReadySpy spy;
  s->installEventFilter(&spy);
  std::vector<float> bins(4 * 256);
  for (size_t i = 0; i < bins.size(); ++i) bins[i] = float(i % 256);
  bool fired = false;
  std::thread device([&] { fired = dev.device->FireHistogram(bins.data(), nullptr, 0); });
  device.join();
  EXPECT_TRUE(fired);
  QCoreApplication::sendPostedEvents(s);
  EXPECT_EQ(spy.got, (std::vector<float>{0}));
  // Collapsed: the engine drops the hook and the device calls nothing.
  CTaskGroupPane* t = x.f.pane->Tasks();
  for (int g = 0; g < t->GroupCount(); ++g)
    if (t->GroupWindow(g) == s) x.f.Click(g);
  EXPECT_FALSE(dev.device->FireHistogram(bins.data(), nullptr, 0));
}

// What the graph draws of a delivered histogram, in both scales: a flat one (the same value in
// every bin, as a camera sends before its first picture) is a line of its own below the frame's
// top line; counts only at the first and last level rise inside the side lines, apart from them;
// a real one fills the graph.
TEST(HistogramSection, FlatEdgeAndRealHistogramsDrawVisiblyInsideTheFrame) {
  HistogramFixture x;
  CCameraHistogramDlg* s = x.Open(0);
  x.Expand(s);
  ASSERT_NE(x.cam.histogramHook, nullptr);
  auto coloured = [](QRgb p) { return p == qRgb(255, 0, 0) || p == qRgb(0, 255, 0) || p == qRgb(0, 0, 255); };
  float flat[256], real[256], edges[256] = {};
  for (int i = 0; i < 256; ++i) flat[i] = 128, real[i] = float(1000 * std::exp(-(i - 128) * (i - 128) / 900.0));
  edges[0] = edges[255] = 500;
  for (int scale : {0, 1}) {
    Pick(s, 1072, scale);
    for (const float* bins : {flat, edges, real}) {
      const char* what = bins == flat ? "flat" : bins == edges ? "edges" : "real";
      SCOPED_TRACE(testing::Message() << what << ", scale " << scale);
      x.cam.histogramHook(bins, bins, bins, bins, x.cam.histogramContext);
      QCoreApplication::sendPostedEvents(s);
      const QImage img = s->graph->grab().toImage().convertToFormat(QImage::Format_RGB32);
      const int w = img.width(), h = img.height();
      // Coloured pixels of each row and column inside the frame lines.
      std::vector<int> rows(size_t(h), 0), columns(size_t(w), 0);
      for (int y = 1; y < h - 1; ++y)
        for (int xx = 1; xx < w - 1; ++xx)
          if (coloured(img.pixel(xx, y))) ++rows[size_t(y)], ++columns[size_t(xx)];
      // Nothing beside the top and side frame lines: the curve shows apart from them.
      EXPECT_EQ(rows[1], 0);
      EXPECT_EQ(columns[1], 0);
      EXPECT_EQ(columns[size_t(w - 2)], 0);
      if (bins == flat) {
        // One row near the top holds the line across the width (the level markers cross it in up
        // to six columns).
        const auto line = std::max_element(rows.begin(), rows.end());
        EXPECT_GE(*line, w - 2 - 6 - 8);
        EXPECT_LE(line - rows.begin(), 8);
      } else if (bins == edges) {
        // Near each side the curve rises through most of the graph.
        auto risesIn = [&](int from, int to) {
          int n = 0;
          for (int y = 1; y < h - 1; ++y) {
            bool any = false;
            for (int xx = from; xx <= to && !any; ++xx) any = coloured(img.pixel(xx, y));
            n += any;
          }
          return n;
        };
        EXPECT_GE(risesIn(2, 8), h / 2);
        EXPECT_GE(risesIn(w - 9, w - 3), h / 2);
      } else {
        int inside = 0;
        for (int n : rows) inside += n;
        EXPECT_GT(inside, w / 2);
      }
    }
  }
}

// The engine's thread keeps handing histograms over while the pane closes (the sam device's hook
// stays with the engine): it reaches the section by its handle only, so nothing it does touches
// the gone window, and what it posted after that is freed unshown. In the suite that runs under
// ThreadSanitizer.
TEST(EngineCallbacks, HistogramHookOnTheEngineThreadWhileThePaneCloses) {
  EngineDevice dev;
  ASSERT_NE(dev.source, nullptr);
  HistogramFixture x;
  x.f.pane->OnCameraChanged(dev.source, nullptr, kBackendEngine, kFamilySam, nullptr);
  auto* s = dynamic_cast<CCameraHistogramDlg*>(x.f.pane->Section("CCameraHistogramDlg"));
  ASSERT_TRUE(s && s->Created());
  x.Expand(s);
  ASSERT_NE(dev.device->histHook, nullptr);
  ReadySpy spy;
  s->installEventFilter(&spy);
  std::vector<float> bins(4 * 256, 7.0f);
  std::atomic<bool> stop{false};
  std::atomic<long> tries{0};
  std::thread engine([&] {
    while (!stop) {
      dev.device->FireHistogram(bins.data(), nullptr, 0);
      ++tries;
      std::this_thread::yield();
    }
  });
  while (spy.got.size() < 5) QCoreApplication::processEvents();
  s->removeEventFilter(&spy);
  const long before = tries.load();
  x.f.pane.reset();
  while (tries.load() < before + 200) std::this_thread::yield();
  stop = true;
  engine.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.got.front(), 7.0f);
  EXPECT_EQ(HistogramPost::InFlight(), 0);
}

TEST(HistogramSection, ColourModeCallbackRereadsTheMode) {
  HistogramFixture x;
  CCameraHistogramDlg* s = x.Open(0);
  ASSERT_NE(x.cam.chromeCallback, nullptr);
  x.cam.chrome = 1;
  x.cam.chromeCallback(x.cam.chromeContext);
  QCoreApplication::sendPostedEvents(s);
  EXPECT_EQ(Combo(s, 1106)->count(), 1);
  // Reopening the same camera installs it again after removing it.
  s->ReleaseCameraHooks();
  EXPECT_EQ(x.cam.chromeCallback, nullptr);
  s->RefreshFromCamera();
  EXPECT_NE(x.cam.chromeCallback, nullptr);
}

// The child under a virtual screen: a pane with the section expanded, one delivery from the
// camera's thread, and the section's picture.
int RunHistogramShot(const char* png) {
  HistogramFixture x;
  x.f.pane->show();
  CCameraHistogramDlg* s = x.Open(0);
  if (!s) return 2;
  x.Expand(s);
  if (!x.cam.histogramHook) return 3;
  float y[256], r[256], g[256], b[256];
  for (int i = 0; i < 256; ++i) {
    y[i] = float(std::exp(-(i - 128) * (i - 128) / 800.0));
    r[i] = float(std::exp(-(i - 80) * (i - 80) / 300.0));
    g[i] = float(std::exp(-(i - 140) * (i - 140) / 500.0));
    b[i] = float(std::exp(-(i - 190) * (i - 190) / 400.0));
  }
  std::thread camera([&] { x.cam.histogramHook(y, r, g, b, x.cam.histogramContext); });
  camera.join();
  for (int i = 0; i < 20; ++i) PumpEvents();
  return s->grab().save(QString::fromLocal8Bit(png)) ? 0 : 4;
}

TEST(HistogramSection, ScreenshotShowsTheLiveHistogram) {
  QTemporaryDir dir;
  const QString png = dir.filePath("histogram-section.png");
  ASSERT_EQ(RunSelfUnderXvfb({"--child-histogram-shot", png}, 60000), 0);
  const QImage shot = QImage(png).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  std::unordered_set<QRgb> colours;
  for (int yy = 0; yy < shot.height() && colours.size() < 1024; ++yy)
    for (int xx = 0; xx < shot.width(); ++xx) colours.insert(shot.pixel(xx, yy));
  EXPECT_GE(colours.size(), 8u) << "blank";
}

}  // namespace

int RunHistogramSectionShotChild(const char* png) { return RunHistogramShot(png); }
