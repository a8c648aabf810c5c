// Bilinear demosaic at 5472 x 3648, 8 and 16 bits, of a photograph mosaiced RGGB: the
// library's own interpolation (one thread) beside OpenCV's bilinear Bayer conversion on one
// thread and on 8 threads. Outputs are written once before timing.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "bench/BenchCommon.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/SampleOps.h"

namespace {

constexpr int kW = 5472, kH = 3648;
constexpr unsigned kPattern = 1;  // R G / G B: OpenCV's RGGB

// Built on the first call and kept until exit, so the 8-bit and 16-bit cases start from the same
// photograph.
const cv::Mat& Photo() {
  static const cv::Mat p = bench::Photo(kW, kH);
  return p;
}

template <typename T>
const std::vector<T>& Raw() {
  // One mosaic per sample type, made on first use; it outlives each benchmark, so OpenCv can point
  // into it.
  static const std::vector<T> raw = bench::Mosaic<T>(Photo(), kPattern);
  return raw;
}

template <typename T>
void Own(benchmark::State& state) {
  const auto& raw = Raw<T>();
  std::vector<T> out(RowStride<T>(size_t(kW) * 3) * kH);
  uint8_t table[16];
  FillBayerTable(table, true);
  auto run = [&] {
    PlDemosaicLinear<T, true>(kPattern, table, kW, kH, raw.data(), out.data(), sizeof(T) * 8, 3, true);
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(out.data());
  }
  // The int64_t comes first so the whole product is 64-bit: at 16 bits a run is 39,923,712 bytes,
  // and 54 runs already pass the int limit.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * sizeof(T));
}

template <typename T>
void OpenCv(benchmark::State& state) {
  const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
  // Wraps the shared mosaic without copying, rows taken as tightly packed; the cast is needed
  // because cv::Mat takes a non-const pointer, and cvtColor only reads its input.
  cv::Mat in(kH, kW, CV_MAKETYPE(depth, 1), const_cast<T*>(Raw<T>().data()));
  // Already has the result's size and type, so cvtColor reuses this buffer instead of allocating
  // inside the timed loop.
  cv::Mat out(kH, kW, CV_MAKETYPE(depth, 3), cv::Scalar::all(0));
  // The thread count is process-wide, so it is put back after the loop.
  int threads = cv::getNumThreads();
  cv::setNumThreads(int(state.range(0)));
  cv::cvtColor(in, out, cv::COLOR_BayerRGGB2BGR);
  for (auto _ : state) {
    cv::cvtColor(in, out, cv::COLOR_BayerRGGB2BGR);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(threads);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * sizeof(T));
}

// The names must match those registered below, including the /1 or /8 that Arg appends.
int kRatios[] = {bench::Ratio("Bilinear8/own", "Bilinear8/opencv/1"),
                 bench::Ratio("Bilinear8/own", "Bilinear8/opencv/8"),
                 bench::Ratio("Bilinear16/own", "Bilinear16/opencv/1"),
                 bench::Ratio("Bilinear16/own", "Bilinear16/opencv/8")};

}  // namespace

BENCHMARK(Own<uint8_t>)->Name("Bilinear8/own")->Apply(bench::Steady);
BENCHMARK(OpenCv<uint8_t>)->Name("Bilinear8/opencv")->Arg(1)->Arg(8)->Apply(bench::Steady);
BENCHMARK(Own<uint16_t>)->Name("Bilinear16/own")->Apply(bench::Steady);
BENCHMARK(OpenCv<uint16_t>)->Name("Bilinear16/opencv")->Arg(1)->Arg(8)->Apply(bench::Steady);

NEMBRA_BENCH_MAIN()
