// One paint of the filter sheet's preview box (200 x 160) over a 5-megapixel image: the box-sized
// copy, the page's worker and the draw, for the heaviest choices of the pages (rank 7 x 7, closing
// with "Circle 11x11", local equalisation with the preview's block size 56). Beside them: the copy
// and draw alone, and OpenCV's nearest filters on the same rectangle (median 7 x 7, closing with an
// 11 x 11 ellipse, CLAHE), which leave out the copy and the draw.
//
//   bench_FilterSheetPreviewBench --benchmark_min_time=0.05
//
// Each paint allocates a box-sized copy; when freeing it shrinks glibc's heap, the unmap can
// cost milliseconds on a loaded virtual machine. Run also with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=268435456
// to see the paint without that.

#include <QImage>
#include <QPainter>

#include <opencv2/imgproc.hpp>

#include "app/imaging/Morphology.h"
#include "app/imaging/NeighbourhoodFilters.h"
#include "app/core/PackedDib.h"
#include "app/view/DibFunctions.h"
#include "bench/BenchRatio.h"

namespace {

constexpr int kW = 2592, kH = 1944;
constexpr int kBoxW = 200, kBoxH = 160;

PackedDib* Source(unsigned bits) {
  static PackedDib* images[2] = {};
  PackedDib*& image = images[bits == 24 ? 1 : 0];
  if (!image) {
    image = PackedDib::Create(kW, kH, bits);
    const int bytes = kW * (bits == 24 ? 3 : 1);
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = image->Row(y);
      for (int i = 0; i < bytes; ++i) row[i] = uint8_t(((i / 3 + y) & 0xFF) ^ ((i * 2654435761u + y * 40503u) >> 27));
    }
  }
  return image;
}

// The paint: copy at the offsets, worker, draw 1:1.
template <typename Worker>
void Paint(benchmark::State& state, unsigned bits, Worker worker) {
  const PackedDib* image = Source(bits);
  QImage box(kBoxW, kBoxH, QImage::Format_RGB32);
  for (auto _ : state) {
    PackedDib* copy = DibCopyRect(image, 600, 500, kBoxW, kBoxH);
    worker(copy);
    QPainter p(&box);
    DrawDib(copy, p, QRect(0, 0, kBoxW, kBoxH), QRect(0, 0, kBoxW, kBoxH));
    p.end();
    PackedDib::Free(copy);
    benchmark::DoNotOptimize(box.constBits());
  }
}

void BM_CopyAndDraw(benchmark::State& state) { Paint(state, unsigned(state.range(0)), [](PackedDib*) {}); }
void BM_Rank7x7(benchmark::State& state) {
  Paint(state, unsigned(state.range(0)), [](PackedDib* d) { DibEnhanceFilter(d, 2, 1, 10, 56, 50, 8, 0, 0); });
}
void BM_ClosingCircle11(benchmark::State& state) {
  const unsigned bits = unsigned(state.range(0));
  Paint(state, bits, [bits](PackedDib* d) { DibMorphologyFilter(d, int(bits), 1, 10, 6, 0, 3, 50); });
}
void BM_LocalEqualisation(benchmark::State& state) {
  Paint(state, unsigned(state.range(0)), [](PackedDib* d) { DibEnhanceFilter(d, 0, 1, 10, 56, 50, 4, 1, 0); });
}

// The peers on the same rectangle (cv::Mat views of the source rows, no paint).
cv::Mat Rect(unsigned bits) {
  const PackedDib* image = Source(bits);
  // Bottom-up rows: the rectangle's rows lie in the same place either way for the timing.
  cv::Mat all(kH, kW, bits == 24 ? CV_8UC3 : CV_8UC1, const_cast<uint8_t*>(image->Bits()), image->Stride());
  return all(cv::Rect(600, 500, kBoxW, kBoxH));
}
void BM_OpenCvMedian7(benchmark::State& state) {
  const cv::Mat src = Rect(unsigned(state.range(0)));
  cv::Mat dst;
  for (auto _ : state) {
    cv::medianBlur(src, dst, 7);
    benchmark::DoNotOptimize(dst.data);
  }
}
void BM_OpenCvClosingEllipse11(benchmark::State& state) {
  const cv::Mat src = Rect(unsigned(state.range(0)));
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, {11, 11});
  cv::Mat dst;
  for (auto _ : state) {
    cv::morphologyEx(src, dst, cv::MORPH_CLOSE, element);
    benchmark::DoNotOptimize(dst.data);
  }
}
void BM_OpenCvClahe(benchmark::State& state) {
  const cv::Mat src = Rect(8);
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(40.0, {kBoxW / 56 + 1, kBoxH / 56 + 1});
  cv::Mat dst;
  for (auto _ : state) {
    clahe->apply(src, dst);
    benchmark::DoNotOptimize(dst.data);
  }
}

void Steady(benchmark::internal::Benchmark* b) { bench::MinimumOf(b->Arg(8)->Arg(24), 5)->Unit(benchmark::kMicrosecond); }

BENCHMARK(BM_CopyAndDraw)->Apply(Steady);
BENCHMARK(BM_Rank7x7)->Apply(Steady);
BENCHMARK(BM_ClosingCircle11)->Apply(Steady);
BENCHMARK(BM_LocalEqualisation)->Apply(Steady);
BENCHMARK(BM_OpenCvMedian7)->Apply(Steady);
BENCHMARK(BM_OpenCvClosingEllipse11)->Apply(Steady);
BENCHMARK(BM_OpenCvClahe)->Arg(8)->Apply([](benchmark::internal::Benchmark* b) {
  bench::MinimumOf(b, 5)->Unit(benchmark::kMicrosecond);
});

const int kRatios = bench::Ratio("BM_Rank7x7/8", "BM_OpenCvMedian7/8") + bench::Ratio("BM_Rank7x7/24", "BM_OpenCvMedian7/24") +
                    bench::Ratio("BM_ClosingCircle11/8", "BM_OpenCvClosingEllipse11/8") +
                    bench::Ratio("BM_ClosingCircle11/24", "BM_OpenCvClosingEllipse11/24") +
                    bench::Ratio("BM_LocalEqualisation/8", "BM_OpenCvClahe/8") +
                    bench::Ratio("BM_Rank7x7/8", "BM_CopyAndDraw/8") + bench::Ratio("BM_Rank7x7/24", "BM_CopyAndDraw/24");

}  // namespace

NEMBRA_BENCH_MAIN()
