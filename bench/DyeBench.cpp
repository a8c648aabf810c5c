// Live dyeing runs on every frame on the engine's thread: the dye hook's tint of a 4096 x 2160
// frame (8-bit BGR and 16-bit samples) against OpenCV's multiply by a per-channel scalar on the
// same data, both on one thread.
#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "app/multi/DyeTint.h"
#include "bench/BenchRatio.h"

namespace {

constexpr int kW = 4096, kH = 2160;
constexpr uint32_t kColour = 0x3080F0;  // red 240, green 128, blue 48

std::vector<uint8_t> Frame(int bytesPerSample) {
  std::vector<uint8_t> f(size_t(kW) * 3 * bytesPerSample * kH);
  std::mt19937 rng(3);
  for (uint8_t& b : f) b = uint8_t(rng());
  return f;
}

// The hook as the engine calls it: the colour read atomically, then the tint.
std::atomic<int32_t> g_colour{int32_t(kColour)};
void Hook(void* pixels, int bits) {
  const int32_t c = g_colour.load(std::memory_order_relaxed);
  if (c >= 0) ApplyDyeColor(pixels, kW, kH, bits, uint32_t(c));
}

void BM_Dye8_Ours(benchmark::State& state) {
  std::vector<uint8_t> f = Frame(1);
  for (auto _ : state) {
    Hook(f.data(), 8);
    benchmark::DoNotOptimize(f.data());
  }
}

void BM_Dye8_CvMultiply(benchmark::State& state) {
  cv::setNumThreads(1);
  std::vector<uint8_t> f = Frame(1);
  cv::Mat m(kH, kW, CV_8UC3, f.data());
  const cv::Scalar s((kColour >> 16) & 255, (kColour >> 8) & 255, kColour & 255);
  for (auto _ : state) {
    cv::multiply(m, s, m, 1.0 / 255);
    benchmark::DoNotOptimize(f.data());
  }
}

void BM_Dye16_Ours(benchmark::State& state) {
  std::vector<uint8_t> f = Frame(2);
  for (auto _ : state) {
    Hook(f.data(), 16);
    benchmark::DoNotOptimize(f.data());
  }
}

void BM_Dye16_CvMultiply(benchmark::State& state) {
  cv::setNumThreads(1);
  std::vector<uint8_t> f = Frame(2);
  cv::Mat m(kH, kW, CV_16UC3, f.data());
  const cv::Scalar s((kColour >> 16) & 255, (kColour >> 8) & 255, kColour & 255);
  for (auto _ : state) {
    cv::multiply(m, s, m, 1.0 / 255);
    benchmark::DoNotOptimize(f.data());
  }
}

BENCHMARK(BM_Dye8_Ours)->Apply(bench::Steady);
BENCHMARK(BM_Dye8_CvMultiply)->Apply(bench::Steady);
BENCHMARK(BM_Dye16_Ours)->Apply(bench::Steady);
BENCHMARK(BM_Dye16_CvMultiply)->Apply(bench::Steady);

const int kRatios = bench::Ratio("BM_Dye8_Ours", "BM_Dye8_CvMultiply") + bench::Ratio("BM_Dye16_Ours", "BM_Dye16_CvMultiply");

}  // namespace

NEMBRA_BENCH_MAIN()
