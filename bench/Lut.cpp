// Look-up table application on a 5472 x 3648 three-sample frame: the library's own loop and
// the image-primitive path beside cv::LUT.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <memory>
#include <random>
#include <vector>

#include "sdk/pipeline/IppLut.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/pipeline/SampleOps.h"

namespace {

constexpr int kW = 5472, kH = 3648;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> f(RowStride<uint8_t>(size_t(kW) * 3) * kH);
  std::mt19937 rng(2);
  for (auto& v : f) v = uint8_t(rng());
  return f;
}

void OwnLoop(benchmark::State& state) {
  auto f = Frame();
  std::vector<uint8_t> t(256);
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(255 - i);
  for (auto _ : state) {
    PlLutCpu<uint8_t>(f.data(), kW, kH, 3, t.data(), t.data(), t.data(), false);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}

void PrimitivePath(benchmark::State& state) {
  auto f = Frame();
  auto pl = std::make_unique<Pipeline8>();
  pl->channels = 3;
  for (int i = 0; i < 256; ++i) pl->monoLevelLut[i] = uint8_t(255 - i);
  for (auto _ : state) {
    PlLutApply8(*pl, kW, kH, f.data(), 0);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}

void OpenCvLut(benchmark::State& state) {
  auto f = Frame();
  cv::Mat img(kH, kW, CV_8UC3, f.data(), RowStride<uint8_t>(size_t(kW) * 3));
  cv::Mat lut(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i) lut.at<cv::Vec3b>(0, i) = cv::Vec3b(uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i));
  for (auto _ : state) {
    cv::LUT(img, lut, img);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}

}  // namespace

BENCHMARK(OwnLoop)->Name("Lut8/own")->Unit(benchmark::kMillisecond);
BENCHMARK(PrimitivePath)->Name("Lut8/primitive")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCvLut)->Name("Lut8/opencv")->Unit(benchmark::kMillisecond);
