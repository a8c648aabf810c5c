// The histogram-threshold count dialog's three histograms of a 20 MP 48-bit image (the library's
// RGB histogram call on a segmentation handle, 65536 bins a channel, with its proposed levels)
// beside cv::calcHist of the same samples, one call a channel. HSV shows what the conversion adds.
//
//   taskset -c 2,3 bench_CountHistogramBench
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/BenchRatio.h"
#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskSegm.h"

namespace {

constexpr int kHistW = 5472, kHistH = 3648;  // 19.96 MP

BITMAPINFOHEADER* Image48() {
  static BITMAPINFOHEADER* image = [] {
    BITMAPINFOHEADER* d = florix::NewDib(kHistW, kHistH, 48);
    std::mt19937 rng(3);
    for (int y = 0; y < kHistH; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(florix::DibRow(d, y));
      for (int x = 0; x < 3 * kHistW; ++x) row[x] = uint16_t(rng());
    }
    return d;
  }();
  return image;
}

int Handle() {
  static const int handle = tarsk_segm_init(Image48(), 0, 2, 0, 0);
  return handle;
}

void Ours(benchmark::State& state, bool hsv) {
  const int handle = Handle();
  std::vector<float> block(4 * 65536);
  float* arrays[3] = {block.data() + 65536, block.data() + 2 * 65536, block.data() + 3 * 65536};
  int proposal[3] = {};
  for (auto _ : state) {
    const int ok = hsv ? tarsk_segm_histogram_hsv(handle, arrays, proposal) : tarsk_segm_histogram_rgb(handle, arrays, proposal);
    if (!ok) state.SkipWithError("no histogram");
    benchmark::DoNotOptimize(block.data());
  }
}

void BM_CountHistogramRgb_Ours(benchmark::State& state) { Ours(state, false); }
void BM_CountHistogramHsv_Ours(benchmark::State& state) { Ours(state, true); }

void BM_CountHistogram_CalcHist(benchmark::State& state) {
  BITMAPINFOHEADER* image = Image48();
  const cv::Mat samples(kHistH, kHistW, CV_16UC3, florix::DibBits(image), florix::DibStride(image));
  const int size[] = {65536};
  const float range[] = {0, 65536};
  const float* ranges[] = {range};
  cv::Mat hist[3];
  for (auto _ : state) {
    for (int c = 0; c < 3; ++c) cv::calcHist(&samples, 1, &c, cv::Mat(), hist[c], 1, size, ranges);
    benchmark::DoNotOptimize(hist[2].data);
  }
}

BENCHMARK(BM_CountHistogramRgb_Ours)->Apply(bench::Steady);
BENCHMARK(BM_CountHistogramHsv_Ours)->Apply(bench::Steady);
BENCHMARK(BM_CountHistogram_CalcHist)->Apply(bench::Steady);
const int kCountHistogramRatios = bench::Ratio("BM_CountHistogramRgb_Ours", "BM_CountHistogram_CalcHist") +
                                  bench::Ratio("BM_CountHistogramHsv_Ours", "BM_CountHistogram_CalcHist");

}  // namespace

NEMBRA_BENCH_MAIN()
