// The live stacker's add on 16-bit 3840 x 2160 frames, planets and deep sky, against the frame
// interval at 30 frames a second and a memcpy of the frame: whether it keeps up with the camera.
#include "bench/BenchCommon.h"
#include "platform/graventa/LiveStack.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int kW = 3840, kH = 2160;
constexpr size_t kStride = (size_t(kW) * 6 + 3) & ~size_t(3);

// A frame with a banded disc (planets) or a field of stars (deep sky), with noise; shifted by
// (dx, dy) pixels.
std::vector<uint8_t> Frame(bool stars, int dx, int dy, unsigned seed) {
  cv::Mat f(kH, kW, CV_32F, cv::Scalar(stars ? 2000 : 0));
  cv::RNG rng(7);
  if (stars) {
    for (int i = 0; i < 300; ++i) {
      const cv::Point c(rng.uniform(40, kW - 40) + dx, rng.uniform(40, kH - 40) + dy);
      cv::circle(f, c, 3, cv::Scalar(30000 + rng.uniform(0, 20000)), cv::FILLED, cv::LINE_AA);
    }
    cv::GaussianBlur(f, f, cv::Size(0, 0), 1.5);
  } else {
    for (int b = 0; b < 8; ++b)
      cv::ellipse(f, cv::Point(kW / 2 + dx, kH / 2 + dy), cv::Size(600, 600 - 60 * b), 0, 0, 360,
                  cv::Scalar(40000 - 3000 * b), cv::FILLED);
  }
  cv::Mat noise(f.size(), CV_32F);
  cv::theRNG().state = seed;
  cv::randn(noise, 0, 1500);
  f += noise;
  cv::Mat grey, bgr;
  f.convertTo(grey, CV_16U);
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  std::vector<uint8_t> out(kStride * kH);
  for (int y = 0; y < kH; ++y) std::memcpy(out.data() + kStride * size_t(y), bgr.ptr(y), size_t(kW) * 6);
  return out;
}

void Add(benchmark::State& state) {
  const bool stars = state.range(0) == 2;
  void* s = graventa_livestack_new(GRAVENTA_STACK_AVERAGE, int(state.range(0)), nullptr, nullptr);
  graventa_livestack_setnum(s, 10);
  graventa_livestack_start(s);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(Frame(stars, 3 * i, -2 * i, unsigned(i + 1)));
  std::vector<uint8_t> work(frames[0].size());
  int stacked = 0, n = 0;
  // The stack is filled before the timing: its first frames take fresh memory, while a live run
  // spends nearly all its time with a full stack. The filling is reported on its own.
  const auto fillStart = std::chrono::steady_clock::now();
  for (; n < 10; ++n) {
    work = frames[size_t(n % 4)];
    graventa_livestack_add(s, work.data(), kW, kH, 16);
  }
  state.counters["fill_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fillStart).count() / 10;
  n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    work = frames[size_t(n++ % 4)];
    state.ResumeTiming();
    stacked += graventa_livestack_add(s, work.data(), kW, kH, 16) == 0;
  }
  state.counters["stacked"] = double(stacked) / double(n);
  graventa_livestack_delete(s);
}

void Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> a(kStride * kH, 1);
  std::vector<uint8_t> b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}

// The frame interval at 30 frames a second.
void Interval(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(1.0 / 30);
}

}  // namespace

BENCHMARK(Add)->Arg(1)->Arg(2)->Apply(bench::Steady);
BENCHMARK(Memcpy)->Apply(bench::Steady);
BENCHMARK(Interval)->UseManualTime()->Repetitions(5)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
static const int kRatios = (bench::Ratio("Add/1", "Interval"), bench::Ratio("Add/2", "Interval"),
                            bench::Ratio("Add/1", "Memcpy"), bench::Ratio("Add/2", "Memcpy"));

NEMBRA_BENCH_MAIN()
