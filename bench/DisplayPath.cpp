// Display path of a 24-megapixel 48-bit image: the view's reduction to 8 bits and resampling
// of the visible part, against cv::Mat::convertTo + cv::resize on the same samples.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstring>

#include "app/core/PackedDib.h"
#include "app/view/DisplayCache.h"

namespace {

constexpr int kW = 6000, kH = 4000;

PackedDib* Image() {
  static PackedDib* image = [] {
    PackedDib* d = PackedDib::Create(kW, kH, 48);
    for (int y = 0; y < kH; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(d->Row(y));
      for (int i = 0; i < 3 * kW; ++i) row[i] = uint16_t((i * 2654435761u + y * 40503u) >> 7);
    }
    return d;
  }();
  return image;
}

// Zoom in percent: the whole image scaled by it (a full view at that zoom).
void BM_ViewDisplayPath(benchmark::State& state) {
  const int percent = int(state.range(0));
  const int dw = kW * percent / 100, dh = kH * percent / 100;
  const QRect whole(0, 0, kW, kH);
  Image();
  for (auto _ : state) {
    PackedDib* reduced = ReduceDibRegion(Image(), whole);
    PackedDib* shown = ResampleDib(reduced, QRect(0, 0, kW, kH), dw, dh, -1);
    benchmark::DoNotOptimize(shown->Bits());
    PackedDib::Free(reduced);
    PackedDib::Free(shown);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void BM_OpenCvConvertResize(benchmark::State& state) {
  const int percent = int(state.range(0));
  const int dw = kW * percent / 100, dh = kH * percent / 100;
  Image();
  cv::Mat src(kH, kW, CV_16UC3, Image()->Bits(), Image()->Stride());
  for (auto _ : state) {
    cv::Mat eight, shown;
    src.convertTo(eight, CV_8UC3, 1.0 / 256);
    cv::resize(eight, shown, cv::Size(dw, dh), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(shown.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

}  // namespace

BENCHMARK(BM_ViewDisplayPath)->Arg(10)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvConvertResize)->Arg(10)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
