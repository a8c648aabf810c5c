// The automatic count's segmentation run (tarsk_segm_pro on a packed bitmap: class mask, objects,
// measures, the output drawn) against the bare OpenCV steps a counting program would make on a
// matrix of the same samples: grey and Otsu's threshold (or one inRange a colour box),
// connectedComponentsWithStats, the outer contour's length of each object and the objects filled
// into a copy of the picture. Per class method: Otsu dark and colour cube; 4 MP pictures with
// about 1200 objects.
//
//   bench_SegmentationBench --benchmark_min_time=0.05
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchRatio.h"
#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskSegm.h"

namespace {

constexpr int kW = 2304, kH = 1728;

struct Picture {
  BITMAPINFOHEADER* dib = nullptr;
  std::vector<uint8_t> pristine;
  cv::Mat samples;  // over the block's rows (stored bottom-up: the order does not change the count)
  ~Picture() { florix::FreeBlock(dib); }
  void Restore() { std::memcpy(florix::DibBits(dib), pristine.data(), pristine.size()); }
};

// Dark red discs of several sizes on a light, slightly noisy background.
const Picture& Scene() {
  static std::unique_ptr<Picture> p = [] {
    auto pic = std::make_unique<Picture>();
    pic->dib = florix::NewDib(kW, kH, 24);
    pic->samples = cv::Mat(kH, kW, CV_8UC3, florix::DibBits(pic->dib), florix::DibStride(pic->dib));
    pic->samples.setTo(cv::Scalar(200, 205, 210));
    cv::RNG rng(7);
    for (int y = 30; y < kH - 30; y += 55)
      for (int x = 30; x < kW - 30; x += 60)
        cv::circle(pic->samples, {x + rng.uniform(-5, 6), y + rng.uniform(-5, 6)}, rng.uniform(8, 22),
                   cv::Scalar(40, 50, 160), cv::FILLED, cv::LINE_8);
    cv::Mat noise(kH, kW, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 6);
    pic->samples += noise;
    const size_t bytes = florix::DibStride(pic->dib) * size_t(kH);
    pic->pristine.assign(florix::DibBits(pic->dib), florix::DibBits(pic->dib) + bytes);
    return pic;
  }();
  return *p;
}

Picture& Mutable() { return const_cast<Picture&>(Scene()); }

const SegmColorBox kBox{140, 175, 45, 65, 35, 55, 0};

SegmClassParams Class(int method) {
  SegmClassParams p{};
  p.enable = 1;
  p.method = method;
  if (method == 2) p.boxCount = 1, p.boxes = &kBox;
  return p;
}

SegmClassOptions Options() {
  SegmClassOptions o{};
  o.red = 255;
  o.largestArea = o.largestPerimeter = 3.4028234663852886e38;
  o.smallestArea = 10;
  return o;
}

void Ours(benchmark::State& state) {
  const int method = int(state.range(0));
  Picture& pic = Mutable();
  pic.Restore();  // the run keeps its own copy of the picture as it is now
  const int handle = tarsk_segm_init(pic.dib, 0, 1, 0, 0);
  const SegmClassParams params = Class(method);
  const SegmClassOptions options = Options();
  int objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pic.Restore();
    state.ResumeTiming();
    tarsk_segm_pro(handle, pic.dib, 1, &params, &options);
    double area = 0;
    CountResultObject* records = nullptr;
    objects = tarsk_segm_result(handle, &area, &records);
    std::free(records);
  }
  tarsk_segm_fini(handle);
  state.counters["objects"] = objects;
}

void Peer(benchmark::State& state) {
  const int method = int(state.range(0));
  Picture& pic = Mutable();
  pic.Restore();
  cv::Mat original = pic.samples.clone();
  int objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pic.Restore();
    state.ResumeTiming();
    cv::Mat mask;
    if (method == 2) {
      cv::inRange(original, cv::Scalar(kBox.bmin, kBox.gmin, kBox.rmin), cv::Scalar(kBox.bmax, kBox.gmax, kBox.rmax),
                  mask);
    } else {
      cv::Mat grey;
      cv::cvtColor(original, grey, cv::COLOR_BGR2GRAY);
      cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    }
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    objects = 0;
    for (int i = 1; i < n; ++i) {
      if (stats.at<int>(i, cv::CC_STAT_AREA) < 10) continue;
      const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                         stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
      cv::Mat object = labels(box) == i;
      std::vector<std::vector<cv::Point>> contours;
      cv::findContours(object, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
      const double perimeter = contours.empty() ? 0 : cv::arcLength(contours[0], true);
      benchmark::DoNotOptimize(perimeter);
      pic.samples(box).setTo(cv::Scalar(0, 0, 255), object);
      ++objects;
    }
  }
  state.counters["objects"] = objects;
}

void Args(benchmark::internal::Benchmark* b) {
  b->Arg(4)->Arg(2);
  bench::Steady(b);
}

BENCHMARK(Ours)->Apply(Args);
BENCHMARK(Peer)->Apply(Args);
const int kRatios = bench::Ratio("Ours/4", "Peer/4") + bench::Ratio("Ours/2", "Peer/2");

}  // namespace

NEMBRA_BENCH_MAIN()
