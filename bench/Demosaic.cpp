// Bilinear demosaic at 5472 x 3648, 8 and 16 bits: the library's own interpolation beside
// OpenCV's bilinear Bayer conversion (one thread and OpenCV's default threads).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "sdk/pipeline/BayerLayout.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/SampleOps.h"

namespace {

constexpr int kW = 5472, kH = 3648;

template <typename T>
std::vector<T> Raw() {
  std::vector<T> raw(size_t(kW) * kH);
  std::mt19937 rng(1);
  for (auto& v : raw) v = T(rng() & (sizeof(T) == 1 ? 0xFF : 0xFFF));
  return raw;
}

template <typename T>
void Own(benchmark::State& state) {
  auto raw = Raw<T>();
  std::vector<T> out(RowStride<T>(size_t(kW) * 3) * kH);
  uint8_t table[16];
  FillBayerTable(table, true);
  for (auto _ : state) {
    PlDemosaicLinear<T, true>(1, table, kW, kH, raw.data(), out.data(), sizeof(T) * 8, 3, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * sizeof(T));
}

template <typename T>
void OpenCv(benchmark::State& state) {
  auto raw = Raw<T>();
  const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
  cv::Mat in(kH, kW, CV_MAKETYPE(depth, 1), raw.data()), out(kH, kW, CV_MAKETYPE(depth, 3));
  int threads = cv::getNumThreads();
  cv::setNumThreads(int(state.range(0)));
  for (auto _ : state) {
    cv::cvtColor(in, out, cv::COLOR_BayerRGGB2BGR);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(threads);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * sizeof(T));
}

}  // namespace

BENCHMARK(Own<uint8_t>)->Name("Bilinear8/own")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCv<uint8_t>)->Name("Bilinear8/opencv")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Own<uint16_t>)->Name("Bilinear16/own")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCv<uint16_t>)->Name("Bilinear16/opencv")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
