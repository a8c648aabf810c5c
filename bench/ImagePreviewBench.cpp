// One preview step of the adjustment and curve dialogs on a 24-megapixel 24-bit image: the
// unedited image restored and adjusted (one pass, as the dialogs do it), and the view's display
// cache at fit-to-window size; against memcpy of the block and cv::LUT on the same data. The
// thread counts of both sides are printed as counters.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <cstring>
#include <vector>

#include "app/core/ImagingThreads.h"
#include "app/core/PackedDib.h"
#include "app/imaging/ToneTables.h"
#include "bench/BenchRatio.h"
#include "app/view/DisplayCache.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kViewW = 1500, kViewH = 1000;  // the display cache of a window showing all of it

PackedDib* Saved() {
  static PackedDib* image = [] {
    PackedDib* d = PackedDib::Create(kW, kH, 24);
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = d->Row(y);
      for (int i = 0; i < 3 * kW; ++i) row[i] = uint8_t((i * 2654435761u + y * 40503u) >> 11);
    }
    return d;
  }();
  return image;
}

PackedDib* Work() {
  static PackedDib* image = PackedDib::Copy(Saved());
  return image;
}

void Restore() { std::memcpy(static_cast<void*>(Work()), Saved(), PackedDib::BlockSize(Saved())); }

void Threads(benchmark::State& state) {
  state.counters["our_threads"] = imaging::ImagingThreads();
  state.counters["cv_threads"] = cv::getNumThreads();
}

void RefreshCache() {
  PackedDib* shown = ResampleDib(Work(), QRect(0, 0, kW, kH), kViewW, kViewH, -1);
  benchmark::DoNotOptimize(shown);
  PackedDib::Free(shown);
}

void BM_AdjustPreviewStep(benchmark::State& state) {
  Work();
  for (auto _ : state) {
    DibAdjustBrightnessContrast(Work(), 40, 30, Saved());
    RefreshCache();
  }
  Threads(state);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void BM_CurvePreviewStep(benchmark::State& state) {
  Work();
  std::vector<uint32_t> curves(4 * 256);
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) curves[size_t(c * 256 + i)] = uint32_t(c == 0 ? 255 - i : (i * 3 / 4 + c));
  for (auto _ : state) {
    DibApplyCurves(Work(), curves.data(), Saved());
    RefreshCache();
  }
  Threads(state);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

// The peer: the block copied back and one table lookup over the same bytes.
void BM_MemcpyAndLut(benchmark::State& state) {
  Work();
  cv::Mat lut(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i) lut.at<cv::Vec3b>(0, i) = cv::Vec3b(uint8_t(255 - i), uint8_t(i / 2), uint8_t(i));
  cv::Mat pixels(kH, kW, CV_8UC3, Work()->Bits(), Work()->Stride());
  for (auto _ : state) {
    Restore();
    cv::LUT(pixels, lut, pixels);
    benchmark::DoNotOptimize(pixels.data);
  }
  Threads(state);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

}  // namespace

BENCHMARK(BM_AdjustPreviewStep)->Apply(bench::Steady);
BENCHMARK(BM_CurvePreviewStep)->Apply(bench::Steady);
BENCHMARK(BM_MemcpyAndLut)->Apply(bench::Steady);

static const int kRatios = bench::Ratio("BM_AdjustPreviewStep", "BM_MemcpyAndLut") +
                           bench::Ratio("BM_CurvePreviewStep", "BM_MemcpyAndLut");
NEMBRA_BENCH_MAIN();
