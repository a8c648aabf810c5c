// Unsharp mask of a 5472 x 3648 three-sample photograph at radius 6: the library's own blur and
// combine, and the pipeline's sharpening step with the library's start-up switches (image
// primitives on), beside OpenCV's GaussianBlur and addWeighted on one thread and on 8; and ours
// beside OpenCV at one thread in alternating rounds at radius 5 and 6 (Usm8/paired).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <time.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchCommon.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/UnsharpMask.h"

namespace {

constexpr int kW = 5472, kH = 3648, kRadius = 6;

const cv::Mat& Photo() {
  static const cv::Mat p = bench::Photo(kW, kH);
  return p;
}

void Own(benchmark::State& state) {
  const size_t n = RowStride<uint8_t>(size_t(kW) * 3) * kH;
  std::vector<uint8_t> src(n), dst(n, 0), blurred(n, 0), work(n, 0);
  for (int y = 0; y < kH; ++y) std::memcpy(&src[size_t(y) * kW * 3], Photo().ptr(y), size_t(kW) * 3);
  auto run = [&] {
    PlUsmApply<uint8_t>(src.data(), dst.data(), blurred.data(), work.data(), 3, 8, kW, kH, 128, kRadius, 0, true);
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(dst.data());
  }
}

// The pipeline's step on a frame in place (the step copies it first), primitives and vector
// kernels allowed as the library sets them at start-up.
void Step(benchmark::State& state) {
  auto pl = std::make_unique<Pipeline<uint8_t>>();
  pl->width = kW;
  pl->height = kH;
  pl->channels = 3;
  pl->bitDepth = 8;
  pl->useIpp = 1;
  pl->useSimd = 1;
  pl->usmStrength = 100;
  pl->usmRadius = kRadius;
  const size_t n = RowStride<uint8_t>(size_t(kW) * 3) * kH;
  std::vector<uint8_t> frame(n);
  for (int y = 0; y < kH; ++y) std::memcpy(&frame[size_t(y) * kW * 3], Photo().ptr(y), size_t(kW) * 3);
  PlUsmStep<uint8_t>(*pl, frame.data(), kW, kH);
  for (auto _ : state) {
    PlUsmStep<uint8_t>(*pl, frame.data(), kW, kH);
    benchmark::DoNotOptimize(frame.data());
  }
}

void OpenCv(benchmark::State& state) {
  const cv::Mat& src = Photo();
  cv::Mat blurred(src.size(), src.type(), cv::Scalar::all(0)), dst(src.size(), src.type(), cv::Scalar::all(0));
  const int threads = cv::getNumThreads();
  cv::setNumThreads(int(state.range(0)));
  auto run = [&] {
    cv::GaussianBlur(src, blurred, cv::Size(2 * kRadius + 1, 2 * kRadius + 1), 0);
    cv::addWeighted(src, 2.0, blurred, -1.0, 0, dst);
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(threads);
}

// Ours and OpenCV at one thread in alternating rounds, at the radius given: on a loaded machine
// the minima of two separate runs swing by more than the gap between the sides.
void Paired(benchmark::State& state) {
  const int radius = int(state.range(0));
  const size_t n = RowStride<uint8_t>(size_t(kW) * 3) * kH;
  std::vector<uint8_t> src(n), dst(n, 0), blurred(n, 0), work(n, 0);
  for (int y = 0; y < kH; ++y) std::memcpy(&src[size_t(y) * kW * 3], Photo().ptr(y), size_t(kW) * 3);
  const cv::Mat& photo = Photo();
  cv::Mat cvBlurred(photo.size(), photo.type(), cv::Scalar::all(0)), cvDst(photo.size(), photo.type(), cv::Scalar::all(0));
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  // This thread's processor time: both sides run on it alone, and time the scheduler gives to
  // other work on a shared machine then counts on neither side.
  auto seconds = [](auto f) {
    auto now = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double t0 = now();
    f();
    return now() - t0;
  };
  auto ours = [&] {
    return seconds([&] {
      PlUsmApply<uint8_t>(src.data(), dst.data(), blurred.data(), work.data(), 3, 8, kW, kH, 128, radius, 0, true);
    });
  };
  auto peer = [&] {
    return seconds([&] {
      cv::GaussianBlur(photo, cvBlurred, cv::Size(2 * radius + 1, 2 * radius + 1), 0);
      cv::addWeighted(photo, 2.0, cvBlurred, -1.0, 0, cvDst);
    });
  };
  ours();
  peer();
  for (auto _ : state) bench::PairedRounds(state, 21, 1, ours, peer);
  cv::setNumThreads(threads);
}

int kRatios[] = {bench::Ratio("Usm8/own", "Usm8/opencv/1"), bench::Ratio("Usm8/own", "Usm8/opencv/8"),
                 bench::Ratio("Usm8/step", "Usm8/opencv/8")};

}  // namespace

BENCHMARK(Own)->Name("Usm8/own")->Apply(bench::Steady);
BENCHMARK(Step)->Name("Usm8/step")->Apply(bench::Steady);
BENCHMARK(OpenCv)->Name("Usm8/opencv")->Arg(1)->Arg(8)->Apply(bench::Steady);
// At one thread, radius 5 and 6.
BENCHMARK(Paired)->Name("Usm8/paired/1")->ArgName("radius")->Arg(5)->Arg(6)->Iterations(1)->Unit(benchmark::kMillisecond);

NEMBRA_BENCH_MAIN()
