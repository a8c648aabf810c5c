// The compare window's four scaled copies at a zoom change (four 24-megapixel 24-bit images
// scaled to 37 % for four panes) beside four cv::resize(INTER_AREA) calls on the same pixels
// alone. Goal: within 1.25x.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>

#include "app/core/PackedDib.h"
#include "app/multi/CompareView.h"
#include "bench/BenchRatio.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kZw = 2220, kZh = 1480;  // 37 %

// Built once at the first call and kept until the program ends; both benchmarks read the same four
// pictures, about 72 MB of pixels each.
const std::array<PackedDib*, 4>& Sources() {
  static const std::array<PackedDib*, 4> images = [] {
    std::array<PackedDib*, 4> a{};
    for (int n = 0; n < 4; ++n) {
      PackedDib* d = PackedDib::Create(kW, kH, 24);
      for (int y = 0; y < kH; ++y) {
        uint8_t* row = d->Bits() + d->Stride() * size_t(y);
        // Unsigned arithmetic wraps by definition, which scatters the values, and n makes the
        // pictures differ. At i = 0, y = 1 picture 0 gets 40503 >> 11 = 19 and picture 1 gets
        // 41480 >> 11 = 20.
        for (int i = 0; i < 3 * kW; ++i) row[i] = uint8_t((i * 2654435761u + y * 40503u + n * 977u) >> 11);
      }
      a[size_t(n)] = d;
    }
    return a;
  }();
  return images;
}

void BM_CompareFourCaches(benchmark::State& state) {
  // Builds the pictures before the loop so that their making is not timed.
  Sources();
  for (auto _ : state)
    for (PackedDib* image : Sources()) {
      // The cast makes the shift 64 bits wide; a plain int could not hold it.
      PackedDib* cache = MakeCompareCache(image, kZw, kZh, false, uint64_t(1) << 40);
      benchmark::DoNotOptimize(cache);
      PackedDib::Free(cache);
    }
  // Counts source pixels, not scaled ones: 4 * 24 million for each iteration.
  state.SetItemsProcessed(state.iterations() * 4 * int64_t(kW) * kH);
}

void BM_FourCvResizeArea(benchmark::State& state) {
  Sources();
  for (auto _ : state)
    for (PackedDib* image : Sources()) {
      const cv::Mat src(kH, kW, CV_8UC3, image->Bits(), image->Stride());
      // Declared inside the loop so that each resize allocates its output anew, as each cache
      // above is made and freed.
      cv::Mat dst;
      cv::resize(src, dst, cv::Size(kZw, kZh), 0, 0, cv::INTER_AREA);
      benchmark::DoNotOptimize(dst.data);
    }
  state.SetItemsProcessed(state.iterations() * 4 * int64_t(kW) * kH);
}

}  // namespace

BENCHMARK(BM_CompareFourCaches)->Apply(bench::Steady);
BENCHMARK(BM_FourCvResizeArea)->Apply(bench::Steady);

// The initializer registers the pair before main runs, in time for the reporter to print it.
static const int kRatios = bench::Ratio("BM_CompareFourCaches", "BM_FourCvResizeArea");
NEMBRA_BENCH_MAIN();
