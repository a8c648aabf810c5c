// The engine's callbacks run on its frame threads, get the context their source was opened with
// and reach windows only through posted messages; the demosaic callback runs under the frame
// latch, so nothing swaps or frees the frame it writes into. Run under ThreadSanitizer as well
// (build-tsan, test_trelvo).
#include "app/engine/Source.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "tests/FakeClock.h"

#include "tests/sim/trelvo/FakeEngine.h"
#include "tests/app/engine/TestApp.h"

#include <QCoreApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the callbacks saw, process-wide (the record holds plain function pointers).
struct CallbacksSeen {
  std::thread::id ui;
  std::atomic<int> frameCalls{0}, frameOnUi{0};
  std::atomic<int> demosaicCalls{0}, demosaicOnUi{0}, badArgs{0};
  std::atomic<bool> holdNext{false}, inside{false}, release{false};
  // Calls that brought the context a source was opened with (tag), and calls with another one.
  int tag = 0;
  std::atomic<int> framesTagged{0}, demosaicsTagged{0}, foreignContext{0};
  void Context(void* context) {
    if (context && context != &tag) ++foreignContext;
  }
} g_seen;

void OnFrame(void* context) {
  ++g_seen.frameCalls;
  g_seen.Context(context);
  if (context == &g_seen.tag) ++g_seen.framesTagged;
  if (std::this_thread::get_id() == g_seen.ui) ++g_seen.frameOnUi;
}

// Writes a colour made of the mosaic's first sample into every output pixel (bottom-up BGR rows
// padded to 4 bytes), reading every input sample: a frame freed or resized meanwhile shows up
// under the sanitizers.
int OnDemosaic(unsigned fourcc, int w, int h, const void* in, void* out, unsigned char bits, void* context) {
  ++g_seen.demosaicCalls;
  g_seen.Context(context);
  if (context == &g_seen.tag) ++g_seen.demosaicsTagged;
  if (std::this_thread::get_id() == g_seen.ui) ++g_seen.demosaicOnUi;
  if (fourcc != (uint32_t('R') | uint32_t('G') << 8 | uint32_t('G') << 16 | uint32_t('B') << 24) || bits != 8 ||
      w != 8 || h != 8)
    ++g_seen.badArgs;
  if (g_seen.holdNext.exchange(false)) {
    g_seen.inside = true;
    for (int i = 0; i < 2000 && !g_seen.release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_seen.inside = false;
  }
  const auto* raw = static_cast<const uint8_t*>(in);
  unsigned sum = 0;
  for (int i = 0; i < w * h; ++i) sum += raw[i];
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  auto* o = static_cast<uint8_t*>(out);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = o + stride * size_t(y) + 3 * size_t(x);
      p[0] = uint8_t(sum / unsigned(w * h)), p[1] = 7, p[2] = raw[0];
    }
  return 0;
}

class ReadyView : public QObject, public ui::MessageTarget {
 public:
  ReadyView() {
    OnMessage(kMsgReady, [this](ui::MessageEvent&) {
      ++ready;
      if (QThread::currentThread() != thread()) ++offThread;
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  int ready = 0, offThread = 0;
};

class Callbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    g_seen.ui = std::this_thread::get_id();
    char tmpl[] = "/tmp/trelvo-cb.XXXXXX";
    dir_ = mkdtemp(tmpl);
    TrelvoInit init{};
    init.msgFrameReady = kMsgReady;
    init.onFrame = &OnFrame;
    init.onDemosaic = &OnDemosaic;
    ASSERT_EQ(trelvo_init(&init), 0);
    win::SetDefaultClock(&clock_);
  }
  void TearDown() override {
    win::SetDefaultClock(nullptr);
    trelvo_fini();
    fs::remove_all(dir_);
  }
  // An 8 x 8 RGGB mosaic file (SER colour id 8) of n frames; frame k's samples are 10 k + 1.
  std::u16string BayerFile(int n) {
    std::vector<uint8_t> b(178, 0);
    std::memcpy(b.data(), "LUCAM-RECORDER", 14);
    const int32_t fields[] = {8, 1, 8, 8, 8, n};
    for (int i = 0; i < 6; ++i) std::memcpy(b.data() + 18 + 4 * i, &fields[i], 4);
    for (int k = 0; k < n; ++k) b.insert(b.end(), 64, uint8_t(10 * k + 1));
    const fs::path p = dir_ / "bayer.ser";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return p.u16string();
  }
  fs::path dir_;
  win::FakeClock clock_;
};

TEST_F(Callbacks, RunOnTheFrameThreadWithTheirSourcesContextAndWindowsHearOnlyThroughPostedMessages) {
  ReadyView view;
  TrelvoSource* s = trelvo_file(nullptr, ui::HandleOf(&view), 0, BayerFile(3).c_str(), &g_seen.tag);
  ASSERT_NE(s, nullptr);
  // Counts from this test only: a pushed-frame test delivers on the thread that pushes.
  const int before = g_seen.frameCalls.load(), frameOnUi = g_seen.frameOnUi.load();
  const int demosaicOnUi = g_seen.demosaicOnUi.load(), badArgs = g_seen.badArgs.load();
  const int demosaics = g_seen.demosaicCalls.load(), tagged = g_seen.framesTagged.load();
  const int demosaicsTagged = g_seen.demosaicsTagged.load();
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  // Frames flow without the event loop running; the view hears of them only once it runs.
  for (int i = 0; i < 5000 && g_seen.frameCalls.load() < before + 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(g_seen.frameCalls.load(), before + 3);
  EXPECT_EQ(view.ready, 0);
  ASSERT_TRUE(WaitFor([&] { return view.ready >= 3; }));
  trelvo_free(s);
  EXPECT_EQ(view.offThread, 0);
  // Every callback of the source, frames and demosaics, brought the context it was opened with.
  EXPECT_EQ(g_seen.framesTagged.load() - tagged, g_seen.frameCalls.load() - before);
  EXPECT_GT(g_seen.demosaicCalls.load(), demosaics);
  EXPECT_EQ(g_seen.demosaicsTagged.load() - demosaicsTagged, g_seen.demosaicCalls.load() - demosaics);
  EXPECT_EQ(g_seen.foreignContext.load(), 0);
  EXPECT_EQ(g_seen.frameOnUi.load(), frameOnUi);
  EXPECT_EQ(g_seen.demosaicOnUi.load(), demosaicOnUi);
  EXPECT_EQ(g_seen.badArgs.load(), badArgs);
}

TEST_F(Callbacks, DemosaicHoldsTheFrameLatchWhileFramesAreSwapped) {
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, BayerFile(4).c_str());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, 0) != 0; }));
  // The demosaiced picture is what the view shows: R = first sample, G = 7, B = mean.
  uint16_t rgb[3] = {};
  ASSERT_EQ(trelvo_get_pixel(s, 0, 0, rgb), 0);
  EXPECT_EQ(rgb[1], 7);
  EXPECT_EQ(rgb[0], rgb[2]);

  // While the callback runs, the frame cannot be read, grabbed or swapped.
  g_seen.release = false;
  g_seen.holdNext = true;
  ASSERT_TRUE(WaitFor([&] { return g_seen.inside.load(); }));
  std::atomic<bool> readDone{false};
  std::thread reader([&] {
    uint16_t px[3];
    trelvo_get_pixel(s, 1, 1, px);
    readDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(readDone.load()) << "the frame was read while the callback wrote into it";
  g_seen.release = true;
  reader.join();
  EXPECT_TRUE(readDone.load());

  // Stress: stop, restart, seek, pause, grab and draw against frames being demosaiced.
  std::vector<uint8_t> dib(40 + 8 * 24);
  QImage target(16, 16, QImage::Format_RGB32);
  for (int round = 0; round < 200; ++round) {
    switch (round % 5) {
      case 0: trelvo_stop(s, 0); break;
      case 1: trelvo_start(s, 4, 3, 0); break;
      case 2: trelvo_put_pos(s, round % 4); break;
      case 3: trelvo_put_state(s, 2), trelvo_put_state(s, 1); break;
      default: {
        trelvo_grab(s, dib.data(), nullptr, dib.size(), 0, 0, 0, 0, 8, 8);
        QPainter p(&target);
        RECT d{0, 0, 16, 16};
        TrelvoDrawRecord r{&d, &d, nullptr, 8, 8, 2, 1, 0};
        trelvo_draw_gdi(s, &p, &r, nullptr);
      }
    }
  }
  trelvo_free(s);  // frees while frames may still be demosaiced
  EXPECT_EQ(g_seen.demosaicOnUi.load(), 0);
  EXPECT_EQ(g_seen.badArgs.load(), 0);
}

TEST_F(Callbacks, FiniIsRefusedWhileASourceLivesAndFrameThreadsReadAStableRecord) {
  trelvo::FakeEngine fake;
  TrelvoSourceRecord rec{u"cam", u"Camera", 1, 0, nullptr};
  TrelvoSource* s = trelvo_device(nullptr, nullptr, 0, &rec);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop.load()) fake.PushFrame(1, 2, 3);
  });
  // The user-interface thread finishes and starts the engine again while frames arrive: the
  // finish is refused, a new start replaces the record the frame thread reads.
  const int before = g_seen.frameCalls.load();
  for (int i = 0; i < 100; ++i) {
    trelvo_fini();
    EXPECT_EQ(trelvo::Settings()->onFrame, &OnFrame);
    TrelvoInit init{};
    init.msgFrameReady = kMsgReady;
    init.onFrame = &OnFrame;
    init.onDemosaic = &OnDemosaic;
    ASSERT_EQ(trelvo_init(&init), 0);
  }
  for (int i = 0; i < 5000 && g_seen.frameCalls.load() < before + 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  frames.join();
  EXPECT_GE(g_seen.frameCalls.load(), before + 10);
  trelvo_free(s);
  trelvo_fini();  // no source left: the engine finishes
  EXPECT_EQ(trelvo::Settings()->onFrame, nullptr);
  EXPECT_EQ(trelvo_device(nullptr, nullptr, 0, &rec), nullptr);
}

// A paint device whose engine holds every image drawn until it is released.
class HoldingEngine : public QPaintEngine {
 public:
  HoldingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawImage(const QRectF&, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override {
    inside = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    firstPixel = image.pixel(0, 0);  // the frame is still there after the wait
    inside = false;
  }
  Type type() const override { return QPaintEngine::User; }
  std::atomic<bool> inside{false}, release{false};
  QRgb firstPixel = 0;
};
class HoldingDevice : public QPaintDevice {
 public:
  QPaintEngine* paintEngine() const override { return &engine; }
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return 16;
      case PdmHeight: return 12;
      case PdmDepth: return 32;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      default: return 1;
    }
  }
  mutable HoldingEngine engine;
};

TEST_F(Callbacks, FrameThreadIsNeverBlockedByAPaint) {
  trelvo::FakeEngine fake({8, 6});
  TrelvoSourceRecord rec{u"cam", u"Camera", 1, 0, nullptr};
  TrelvoSource* s = trelvo_device(nullptr, nullptr, 0, &rec);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_EQ(fake.PushFrame(10, 10, 10), 1);
  HoldingDevice device;
  std::thread painter([&] {
    QPainter p(&device);
    const RECT d{0, 0, 16, 12};
    const TrelvoDrawRecord r{&d, &d, nullptr, 8, 6, 2, 1, 0};
    trelvo_draw_gdi(s, &p, &r, nullptr);
  });
  for (int i = 0; i < 5000 && !device.engine.inside.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(device.engine.inside.load());
  // Frames keep arriving and are shown while the paint holds the frame it took.
  std::atomic<bool> delivered{false};
  std::thread frames([&] {
    for (int i = 1; i <= 20; ++i) fake.PushFrame(uint8_t(10 + i), uint8_t(10 + i), uint8_t(10 + i));
    delivered = true;
  });
  for (int i = 0; i < 5000 && !delivered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(delivered.load()) << "the frame thread waited for the paint";
  uint16_t rgb[3] = {};
  EXPECT_EQ(trelvo_get_pixel(s, 0, 0, rgb), 0);
  EXPECT_EQ(rgb[0], delivered.load() ? 30 : rgb[0]);
  device.engine.release = true;
  frames.join();
  painter.join();
  EXPECT_EQ(device.engine.firstPixel, qRgb(10, 10, 10)) << "the painted frame stayed intact";
  trelvo_free(s);
}

}  // namespace
