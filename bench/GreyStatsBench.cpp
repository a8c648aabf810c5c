// Grey statistics of a 50 MP 24-bit still image, which the view computes on every repaint while
// grey statistics are on, beside cv::meanStdDev on the same pixels. Regions (argument): 0 the
// view's default grey region (the middle third of each side), 1 a third of the image (its middle
// third of rows, full width).
// Run optimised: taskset -c 0-5 bench_GreyStatsBench
#include "bench/BenchRatio.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "app/engine/Trelvo.h"

namespace {

constexpr int kW = 8688, kH = 5792;  // 50.3 MP
constexpr int kStride = (kW * 3 + 3) & ~3;

const std::vector<uint8_t>& Pixels() {
  static const std::vector<uint8_t> v = [] {
    std::vector<uint8_t> p(size_t(kStride) * kH);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i * 2654435761u) >> 13);
    return p;
  }();
  return v;
}

RECT Region(int which) {
  if (which == 0) return {kW / 3, kH / 3, kW - kW / 3, kH - kH / 3};
  return {0, kH / 3, kW, kH - kH / 3};
}

void BM_GreyStats(benchmark::State& state) {
  const auto& px = Pixels();
  const RECT r = Region(int(state.range(0)));
  TrelvoGreyStats st{};
  for (auto _ : state) {
    if (trelvo_greycalibration(&st, px.data(), 24, kW, kH, &r, nullptr) != 0) {
      state.SkipWithError("no statistics");
      return;
    }
    benchmark::DoNotOptimize(st);
  }
  state.counters["mean"] = st.mean;
}
BENCHMARK(BM_GreyStats)->Arg(0)->Arg(1)->Apply(bench::Steady);

// The same rows and columns of the bottom-up image.
void BM_CvMeanStdDev(benchmark::State& state) {
  const auto& px = Pixels();
  const RECT r = Region(int(state.range(0)));
  const cv::Mat whole(kH, kW, CV_8UC3, const_cast<uint8_t*>(px.data()), kStride);
  const cv::Mat roi = whole(cv::Rect(r.left, kH - r.bottom, r.right - r.left, r.bottom - r.top));
  cv::Scalar mean, deviation;
  for (auto _ : state) {
    cv::meanStdDev(roi, mean, deviation);
    benchmark::DoNotOptimize(mean);
    benchmark::DoNotOptimize(deviation);
  }
}
BENCHMARK(BM_CvMeanStdDev)->Arg(0)->Arg(1)->Apply(bench::Steady);

const int kRatios = (bench::Ratio("BM_GreyStats/0", "BM_CvMeanStdDev/0"),
                     bench::Ratio("BM_GreyStats/1", "BM_CvMeanStdDev/1"), 0);

}  // namespace
NEMBRA_BENCH_MAIN()
