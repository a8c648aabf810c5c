// Mean intensity inside measurement shapes on a 4096 × 4096 image at 24 and 48 bits: a
// 500-vertex polygon, a 2000 × 1500 ellipse, a rectangle, a circle of radius 2000 and the
// annulus between radii 1000 and 2000, beside OpenCV's drawn mask and
// cv::meanStdDev over the same pixels (the peer), and beside one pass that only reads the
// pixels of the bounding box (the memory floor).
// Arguments: shape (0 polygon, 1 ellipse, 2 rectangle, 3 circle, 4 annulus), bits (24, 48).
// Run optimised: taskset -c 0-5 bench_ShapeIntensityBench
#include "bench/BenchRatio.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/core/PackedDib.h"
#include "app/measure/shapes/ShapeIntensity.h"

namespace {

constexpr int kSide = 4096;

struct DibDeleter {
  void operator()(PackedDib* d) const { PackedDib::Free(d); }
};

// The test image of a bit count, filled with a fixed noise.
PackedDib& Image(int bits) {
  static std::unique_ptr<PackedDib, DibDeleter> images[2];
  auto& slot = images[bits == 48 ? 1 : 0];
  if (!slot) {
    slot.reset(PackedDib::Create(kSide, kSide, unsigned(bits)));
    uint8_t* p = slot->Bits();
    for (size_t i = 0; i < slot->PixelBytes(); ++i) p[i] = uint8_t((i * 2654435761u) >> 13);
  }
  return *slot;
}

// The same pixels as an OpenCV matrix (rows top-down over the packed rows).
cv::Mat AsMat(PackedDib& d, int bits) {
  const cv::Mat bottomUp(kSide, kSide, bits == 48 ? CV_16UC3 : CV_8UC3, d.Bits(), d.Stride());
  static cv::Mat flipped[2];
  cv::Mat& f = flipped[bits == 48 ? 1 : 0];
  if (f.empty()) cv::flip(bottomUp, f, 0);
  return f;
}

const std::vector<QPoint>& Polygon500() {
  static const std::vector<QPoint> p = [] {
    std::vector<QPoint> v;
    for (int k = 0; k < 500; ++k) {
      const double a = 2 * 3.14159265358979323846 * k / 500;
      const double r = 1800 + 180 * std::sin(7 * a) + ((k * 37) % 11) * 9;
      v.emplace_back(int(2048 + r * std::cos(a)), int(2048 + r * std::sin(a)));
    }
    return v;
  }();
  return p;
}

const MRect kEllipseBox{1048, 1298, 3048, 2798};
const MRect kRectangle{300, 500, 3800, 3600};
const QPointF kCentre(2048, 2048);
constexpr double kOuter = 2000, kInner = 1000;

MRect BoundingBox(int shape) {
  if (shape == 1) return kEllipseBox;
  if (shape == 2) return kRectangle;
  if (shape >= 3) return MRect{48, 48, 4049, 4049};
  MRect b{kSide, kSide, 0, 0};
  for (const QPoint& p : Polygon500()) {
    b.left = std::min(b.left, p.x()), b.right = std::max(b.right, p.x());
    b.top = std::min(b.top, p.y()), b.bottom = std::max(b.bottom, p.y());
  }
  return b;
}

void BM_Ours(benchmark::State& state) {
  const int shape = int(state.range(0)), bits = int(state.range(1));
  PackedDib& d = Image(bits);
  IntensityStats s;
  for (auto _ : state) {
    bool ok = false;
    if (shape == 0) ok = PolygonIntensity(d, Polygon500().data(), Polygon500().size(), s);
    else if (shape == 1) ok = EllipseIntensity(d, kEllipseBox, s);
    else if (shape == 2) ok = RectIntensity(d, kRectangle, s);
    else ok = CircleIntensity(d, kCentre, shape == 4 ? kInner : -1, kOuter, s);
    if (!ok) {
      state.SkipWithError("no statistics");
      return;
    }
    benchmark::DoNotOptimize(s);
  }
  state.counters["pixels"] = s.count;
}
BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2, 3, 4}, {24, 48}})->Apply(bench::Steady);

// OpenCV: the shape drawn into a mask, then mean and deviation under it.
void BM_OpenCv(benchmark::State& state) {
  const int shape = int(state.range(0)), bits = int(state.range(1));
  const cv::Mat img = AsMat(Image(bits), bits);
  cv::Mat mask(kSide, kSide, CV_8UC1);
  cv::Scalar mean, deviation;
  std::vector<cv::Point> pts;
  for (const QPoint& p : Polygon500()) pts.emplace_back(p.x(), p.y());
  for (auto _ : state) {
    mask.setTo(0);
    if (shape == 0) cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{pts}, 255);
    else if (shape == 1)
      cv::ellipse(mask, cv::Point(2048, 2048), cv::Size(1000, 750), 0, 0, 360, 255, cv::FILLED);
    else if (shape == 2) cv::rectangle(mask, cv::Rect(kRectangle.left, kRectangle.top, 3500, 3100), 255, cv::FILLED);
    else cv::circle(mask, cv::Point(2048, 2048), int(kOuter), 255, cv::FILLED);
    if (shape == 4) cv::circle(mask, cv::Point(2048, 2048), int(kInner), 0, cv::FILLED);
    cv::meanStdDev(img, mean, deviation, mask);
    benchmark::DoNotOptimize(mean);
    benchmark::DoNotOptimize(deviation);
  }
}
BENCHMARK(BM_OpenCv)->ArgsProduct({{0, 1, 2, 3, 4}, {24, 48}})->Apply(bench::Steady);

// The floor: one pass summing every byte of the bounding box's rows.
void BM_Floor(benchmark::State& state) {
  const int shape = int(state.range(0)), bits = int(state.range(1));
  PackedDib& d = Image(bits);
  const MRect b = BoundingBox(shape);
  const size_t bpp = bits == 48 ? 6 : 3;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int j = b.top; j < b.bottom; ++j) {
      const uint8_t* row = d.Row(j) + size_t(b.left) * bpp;
      for (size_t k = 0; k < size_t(b.right - b.left) * bpp; ++k) sum += row[k];
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Floor)->ArgsProduct({{0, 1, 2, 3, 4}, {24, 48}})->Apply(bench::Steady);

int kRatios[] = {
    bench::Ratio("BM_Ours/0/24", "BM_OpenCv/0/24"), bench::Ratio("BM_Ours/1/24", "BM_OpenCv/1/24"),
    bench::Ratio("BM_Ours/2/24", "BM_OpenCv/2/24"), bench::Ratio("BM_Ours/0/48", "BM_OpenCv/0/48"),
    bench::Ratio("BM_Ours/1/48", "BM_OpenCv/1/48"), bench::Ratio("BM_Ours/2/48", "BM_OpenCv/2/48"),
    bench::Ratio("BM_Ours/3/48", "BM_OpenCv/3/48"), bench::Ratio("BM_Ours/4/48", "BM_OpenCv/4/48"),
    bench::Ratio("BM_Ours/3/24", "BM_OpenCv/3/24"), bench::Ratio("BM_Ours/4/24", "BM_OpenCv/4/24"),
    bench::Ratio("BM_Ours/0/24", "BM_Floor/0/24"),  bench::Ratio("BM_Ours/0/48", "BM_Floor/0/48"),
};

}  // namespace

NEMBRA_BENCH_MAIN()
