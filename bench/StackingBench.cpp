// The video stacker's sums: 500 frames of 1920 x 1080 added into three 32-bit planes, against
// cv::accumulate of the same frames into one floating-point picture.
#include "app/camera/StackSums.h"
#include "bench/BenchRatio.h"

#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 500;
// A few distinct frames, used in turn (500 distinct frames would not stay in memory).
constexpr int kDistinct = 4;

const std::vector<cv::Mat>& Frames() {
  static const std::vector<cv::Mat> frames = [] {
    std::vector<cv::Mat> v;
    for (int k = 0; k < kDistinct; ++k) {
      cv::Mat m(kHeight, kWidth, CV_8UC3);
      cv::randu(m, 0, 256);
      v.push_back(m);
    }
    return v;
  }();
  return frames;
}

void Accumulate(benchmark::State& state) {
  const auto& frames = Frames();
  const size_t pixels = size_t(kWidth) * kHeight;
  std::vector<uint32_t> b(pixels), g(pixels), r(pixels);
  uint32_t* const sums[3] = {b.data(), g.data(), r.data()};
  for (auto _ : state) {
    for (int k = 0; k < kFrames; ++k) {
      const cv::Mat& f = frames[size_t(k % kDistinct)];
      AccumulateFrame(f.data, kWidth, kHeight, f.step[0], sums);
    }
    benchmark::DoNotOptimize(b.data());
  }
}

void CvAccumulate(benchmark::State& state) {
  const auto& frames = Frames();
  cv::Mat sum = cv::Mat::zeros(kHeight, kWidth, CV_32FC3);
  for (auto _ : state) {
    for (int k = 0; k < kFrames; ++k) cv::accumulate(frames[size_t(k % kDistinct)], sum);
    benchmark::DoNotOptimize(sum.data);
  }
}

BENCHMARK(Accumulate)->Apply(bench::Steady);
BENCHMARK(CvAccumulate)->Apply(bench::Steady);
const int kRatio = bench::Ratio("Accumulate", "CvAccumulate");

}  // namespace

NEMBRA_BENCH_MAIN()
