// The capture engine's live path, side by side with its peers in one run:
//  - the frame thread's cost per frame, from the reader's delivery to the published buffer, at
//    1920 x 1080 and 5472 x 3648, quiet and while a recording runs, against a memcpy of the frame
//    (target: within 2x, a ratio of 0.5 or more);
//  - the paint of a 5472 x 3648 frame into a 1920 x 1080 view, nearest and bilinear against
//    QPainter::drawImage of the same scaling, area (interpolation 3) against cv::resize with
//    INTER_AREA;
//  - the frame thread while another thread keeps painting with interpolation 3: its time per
//    frame against the quiet one, and its longest frame (max_ms): a frame thread that waited
//    for a paint would show the paint's time there.
// The frame-thread rows also count, per frame, the frame thread's page faults (faults: memory
// that was handed back to the system and is touched again), its waits (waits: a lock or a
// condition it blocked on) and the times it was preempted (preempted).
// Run optimised: QT_QPA_PLATFORM=offscreen taskset -c 0-5 bench_EngineLivePath
#include "bench/BenchRatio.h"

#include <QImage>
#include <QPainter>

#include <opencv2/imgproc.hpp>

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/Producer.h"
#include "app/engine/Source.h"
#include "app/engine/Trelvo.h"
#include "tests/sim/trelvo/SourceOpener.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kViewW = 1920, kViewH = 1080;

std::vector<uint8_t> Pixels(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 2654435761u >> 13);
  return v;
}

// A reader that hands its frame to the engine on the benchmark's thread, as a camera's frame
// thread does. Its own writing of the pixels (into the pool buffer it holds) is not timed.
class BenchProducer : public trelvo::Producer {
 public:
  BenchProducer(int w, int h) : w_(w), h_(h) { frame_.Reset(w, h, 8); }
  HRESULT Start(Sink sink) override {
    sink_ = std::move(sink);
    return S_OK;
  }
  void Stop() override { sink_ = nullptr; }
  bool VideoSize(int* w, int* h) override {
    *w = w_, *h = h_;
    return true;
  }
  void Fill(const std::vector<uint8_t>& pixels) {
    std::memcpy(frame_.bits.data(), pixels.data(), std::min(pixels.size(), frame_.bits.size()));
    ++frame_.number;
  }
  // From delivery to the published buffer: the engine's time on the frame thread.
  double DeliverNs() {
    const auto t0 = Clock::now();
    if (sink_) sink_(frame_, false);
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
  }
  size_t Bytes() const { return frame_.Stride() * size_t(h_); }

 private:
  int w_, h_;
  Sink sink_;
  trelvo::Frame frame_;
};

// One open engine source over a BenchProducer.
class Live {
 public:
  Live(int w, int h) {
    TrelvoInit init{};
    trelvo_init(&init);
    trelvo::sim::InstallOpener([this, w, h](const TrelvoSourceRecord*, const std::u16string&) {
      auto p = std::make_unique<BenchProducer>(w, h);
      producer = p.get();
      return p;
    });
    TrelvoSourceRecord rec{u"bench", u"bench", 1, 0, nullptr};
    source = trelvo_device(nullptr, nullptr, 0, &rec);
    if (source) trelvo_start(source, 0, 0, 0);
  }
  ~Live() {
    trelvo_free(source);
    trelvo::sim::InstallOpener(nullptr);
    trelvo_fini();
  }
  TrelvoSource* source = nullptr;
  BenchProducer* producer = nullptr;
};

// Paints the published frame into a 1920 x 1080 image with the engine's draw call.
void Paint(TrelvoSource* s, QImage& target) {
  const RECT dst{0, 0, kViewW, kViewH};
  const TrelvoDrawRecord draw{&dst, &dst, nullptr, kViewW, kViewH, 1, 1, 0};
  QPainter p(&target);
  trelvo_draw_gdi(s, &p, &draw, nullptr);
}

// Arguments: width, height, 1 while a recording runs, 1 while another thread keeps painting.
void BM_FrameThread(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const bool record = state.range(2) != 0, painting = state.range(3) != 0;
  Live live(w, h);
  if (!live.source || !live.producer) {
    state.SkipWithError("the engine did not open the reader");
    return;
  }
  live.producer->Fill(Pixels(live.producer->Bytes()));
  live.producer->DeliverNs();
  char tmpl[] = "/tmp/bench-live.XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  if (record) {
    const std::u16string path = (dir / "live.mp4").u16string();
    if (trelvo_record_astro(live.source, path.c_str(), 0, 0) < 0) {
      state.SkipWithError("the recording did not start");
      return;
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<int> paints{0};
  std::thread painter;
  if (painting) {
    trelvo_put_interp(live.source, 3);
    painter = std::thread([&] {
      QImage target(kViewW, kViewH, QImage::Format_RGB32);
      while (!stop.load()) {
        Paint(live.source, target);
        ++paints;
      }
    });
    while (paints.load() == 0) std::this_thread::yield();
  }
  // The pool fills during the first frames (and while the recorder's queue fills): the steady
  // state is timed.
  for (int i = 0; i < 16; ++i) live.producer->DeliverNs();
  double maxNs = 0;
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  for (auto _ : state) {
    const double ns = live.producer->DeliverNs();
    maxNs = std::max(maxNs, ns);
    state.SetIterationTime(ns * 1e-9);
  }
  getrusage(RUSAGE_THREAD, &after);
  const double frames = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["faults"] = double(after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt) / frames;
  state.counters["waits"] = double(after.ru_nvcsw - before.ru_nvcsw) / frames;
  state.counters["preempted"] = double(after.ru_nivcsw - before.ru_nivcsw) / frames;
  stop = true;
  if (painter.joinable()) painter.join();
  state.counters["max_ms"] = maxNs * 1e-6;
  if (painting) state.counters["paints"] = paints.load();
  if (record) {
    state.counters["recorded"] = trelvo_get_framecount(live.source);
    state.counters["dropped"] = live.source->recordDropped.load();
    trelvo_stop_record(live.source);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_FrameThread)
    ->Args({1920, 1080, 0, 0})
    ->Args({5472, 3648, 0, 0})
    ->Args({1920, 1080, 1, 0})
    ->Args({5472, 3648, 1, 0})
    ->Args({1920, 1080, 0, 1})
    ->Args({5472, 3648, 0, 1})
    ->Apply(bench::ManualMinimum<300>);

void BM_Memcpy(benchmark::State& state) {
  trelvo::Frame f;
  f.Reset(int(state.range(0)), int(state.range(1)), 8);
  const auto pixels = Pixels(f.bits.size());
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::memcpy(f.bits.data(), pixels.data(), pixels.size());
    benchmark::DoNotOptimize(f.bits.data());
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_Memcpy)->Args({1920, 1080})->Args({5472, 3648})->Apply(bench::ManualMinimum<300>);

// The engine's paint of a 5472 x 3648 frame into the view; argument: interpolation.
void BM_Paint(benchmark::State& state) {
  Live live(5472, 3648);
  if (!live.source || !live.producer) {
    state.SkipWithError("the engine did not open the reader");
    return;
  }
  live.producer->Fill(Pixels(live.producer->Bytes()));
  live.producer->DeliverNs();
  trelvo_put_interp(live.source, int(state.range(0)));
  QImage target(kViewW, kViewH, QImage::Format_RGB32);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Paint(live.source, target);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_Paint)->Arg(0)->Arg(1)->Arg(3)->Apply(bench::ManualMinimum<300>);

// QPainter::drawImage of the same frame at the same scaling; argument: 1 smooth (bilinear).
void BM_QtDrawImage(benchmark::State& state) {
  trelvo::Frame f;
  f.Reset(5472, 3648, 8);
  const auto pixels = Pixels(f.bits.size());
  const QImage img(pixels.data(), f.width, f.height, qsizetype(f.Stride()), QImage::Format_BGR888);
  QImage target(kViewW, kViewH, QImage::Format_RGB32);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform, state.range(0) != 0);
    p.drawImage(QRect(0, 0, kViewW, kViewH), img);
    p.end();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_QtDrawImage)->Arg(0)->Arg(1)->Apply(bench::ManualMinimum<300>);

// OpenCV's area resampling of the frame to the view's size.
void BM_CvResizeArea(benchmark::State& state) {
  trelvo::Frame f;
  f.Reset(5472, 3648, 8);
  auto pixels = Pixels(f.bits.size());
  const cv::Mat in(f.height, f.width, CV_8UC3, pixels.data(), f.Stride());
  cv::Mat out;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    cv::resize(in, out, cv::Size(kViewW, kViewH), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out.data);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_CvResizeArea)->Apply(bench::ManualMinimum<300>);

const int kRatios = (bench::Ratio("BM_FrameThread/1920/1080/0/0", "BM_Memcpy/1920/1080"),
                     bench::Ratio("BM_FrameThread/5472/3648/0/0", "BM_Memcpy/5472/3648"),
                     bench::Ratio("BM_FrameThread/1920/1080/1/0", "BM_Memcpy/1920/1080"),
                     bench::Ratio("BM_FrameThread/5472/3648/1/0", "BM_Memcpy/5472/3648"),
                     bench::Ratio("BM_FrameThread/1920/1080/0/1", "BM_FrameThread/1920/1080/0/0"),
                     bench::Ratio("BM_FrameThread/5472/3648/0/1", "BM_FrameThread/5472/3648/0/0"),
                     bench::Ratio("BM_Paint/0", "BM_QtDrawImage/0"),
                     bench::Ratio("BM_Paint/1", "BM_QtDrawImage/1"),
                     bench::Ratio("BM_Paint/3", "BM_CvResizeArea"), 0);

}  // namespace
NEMBRA_BENCH_MAIN()
