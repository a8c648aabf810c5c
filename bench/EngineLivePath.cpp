// The capture engine's live path per frame: the frame as the reader delivers it, through the
// engine (image modes, hooks, overlays, the shown-frame copy) to the view painted with the
// engine's draw call into an offscreen image, at 1920 x 1080 and 5472 x 3648. Beside it the two
// floors of that path: a bare memcpy of the frame and a bare QPainter::drawImage of it into the
// same target. The live path reports its time as a ratio of each floor (x_memcpy, x_drawImage).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/trelvo/Producer.h"
#include "platform/trelvo/Trelvo.h"
#include "tests/sim/trelvo/SourceOpener.h"

namespace {

using Clock = std::chrono::steady_clock;

trelvo::Frame MakeFrame(int w, int h) {
  trelvo::Frame f;
  f.Reset(w, h, 8);
  for (size_t i = 0; i < f.bits.size(); ++i) f.bits[i] = uint8_t(i * 2654435761u >> 13);
  return f;
}

// A reader whose frames the benchmark hands over on its own thread.
class BenchProducer : public trelvo::Producer {
 public:
  BenchProducer(int w, int h) : w_(w), h_(h) {}
  HRESULT Start(Sink sink) override {
    sink_ = std::move(sink);
    return S_OK;
  }
  void Stop() override { sink_ = nullptr; }
  bool VideoSize(int* w, int* h) override {
    *w = w_, *h = h_;
    return true;
  }
  void Deliver(trelvo::Frame& f) {
    if (sink_) sink_(f, false);
  }

 private:
  int w_, h_;
  Sink sink_;
};

BenchProducer* g_producer = nullptr;

double MemcpyNs(const trelvo::Frame& f, std::vector<uint8_t>& dst) {
  const auto t0 = Clock::now();
  std::memcpy(dst.data(), f.bits.data(), f.bits.size());
  benchmark::DoNotOptimize(dst.data());
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

double DrawImageNs(const QImage& img, QImage& target) {
  const auto t0 = Clock::now();
  QPainter p(&target);
  p.drawImage(QRect(0, 0, target.width(), target.height()), img);
  p.end();
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

void BM_EngineLivePath(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  TrelvoInit init{};
  trelvo_init(&init);
  trelvo::sim::InstallOpener([w, h](const TrelvoSourceRecord*, const std::u16string&) {
    auto p = std::make_unique<BenchProducer>(w, h);
    g_producer = p.get();
    return p;
  });
  TrelvoSourceRecord rec{u"bench", u"bench", 1, 0, nullptr};
  TrelvoSource* s = trelvo_device(nullptr, nullptr, 0, &rec);
  trelvo_start(s, 0, 0, 0);
  trelvo::Frame frame = MakeFrame(w, h);
  QImage target(w, h, QImage::Format_RGB32);
  const RECT dst{0, 0, w, h};
  const TrelvoDrawRecord draw{&dst, &dst, nullptr, w, h, 1, 1, 0};

  double liveNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    g_producer->Deliver(frame);
    QPainter p(&target);
    trelvo_draw_gdi(s, &p, &draw, nullptr);
    p.end();
    liveNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
  }
  liveNs /= double(state.iterations());

  // The floors, measured the same way right after.
  std::vector<uint8_t> copy(frame.bits.size());
  const QImage img(frame.bits.data(), w, h, qsizetype(frame.Stride()), QImage::Format_BGR888);
  double memNs = 0, drawNs = 0;
  constexpr int kReps = 10;
  for (int i = 0; i < kReps; ++i) memNs += MemcpyNs(frame, copy), drawNs += DrawImageNs(img, target);
  state.counters["x_memcpy"] = liveNs / (memNs / kReps);
  state.counters["x_drawImage"] = liveNs / (drawNs / kReps);
  state.SetBytesProcessed(state.iterations() * int64_t(frame.bits.size()));

  trelvo_free(s);
  trelvo::sim::InstallOpener(nullptr);
  trelvo_fini();
}

void BM_BareMemcpy(benchmark::State& state) {
  const trelvo::Frame frame = MakeFrame(int(state.range(0)), int(state.range(1)));
  std::vector<uint8_t> copy(frame.bits.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.bits.data(), frame.bits.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(frame.bits.size()));
}

void BM_BareDrawImage(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const trelvo::Frame frame = MakeFrame(w, h);
  const QImage img(frame.bits.data(), w, h, qsizetype(frame.Stride()), QImage::Format_BGR888);
  QImage target(w, h, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&target);
    p.drawImage(QRect(0, 0, w, h), img);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(frame.bits.size()));
}

}  // namespace

BENCHMARK(BM_EngineLivePath)->Args({1920, 1080})->Args({5472, 3648})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMemcpy)->Args({1920, 1080})->Args({5472, 3648})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDrawImage)->Args({1920, 1080})->Args({5472, 3648})->Unit(benchmark::kMillisecond);
