// Look-up table application on a 5472 x 3648 three-sample frame: the library's own loop (one
// table, or three tables B, G, R) and the image-primitive path beside cv::LUT and a memcpy of
// the same bytes; the same with 16-bit samples and 65536-entry tables; the white balance of an
// 8-bit and a 16-bit mosaic of the same size beside a memcpy of its bytes, the 16-bit one both
// through the tables and as the pipeline runs it on a 12-bit raw frame.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchCommon.h"
#include "bench/BenchPipeline.h"
#include "sdk/pipeline/IppLut.h"
#include "sdk/pipeline/PipelineObject.h"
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

void OwnLoop3(benchmark::State& state) {
  auto f = Frame();
  std::vector<uint8_t> t(3 * 256);
  for (int i = 0; i < 3 * 256; ++i) t[size_t(i)] = uint8_t(255 - i * (i >> 8));
  for (auto _ : state) {
    PlLutCpu<uint8_t>(f.data(), kW, kH, 3, t.data(), t.data() + 256, t.data() + 512, false);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}

void OwnLoop16(benchmark::State& state) {
  std::vector<uint16_t> f(RowStride<uint16_t>(size_t(kW) * 3) * kH);
  std::mt19937 rng(3);
  for (auto& v : f) v = uint16_t(rng() & 0xFFF);
  std::vector<uint16_t> t(3 * 65536);
  for (size_t i = 0; i < t.size(); ++i) t[i] = uint16_t(4095 - (i & 0xFFFF) % 4096 + i / 65536);
  for (auto _ : state) {
    PlLutCpu<uint16_t>(f.data(), kW, kH, 3, t.data(), t.data() + 65536, t.data() + 2 * 65536, false);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size() * 2));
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

void Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void WhiteBalanceRaw8(benchmark::State& state) {
  std::vector<uint8_t> raw(size_t(kW) * kH);
  std::mt19937 rng(4);
  for (auto& v : raw) v = uint8_t(rng());
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) t[c][i] = uint8_t(std::min(255, i * (200 + 40 * c) / 256));
  for (auto _ : state) {
    PlWhiteBalanceRaw<uint8_t>(1, t[0], t[1], t[2], kW, kH, raw.data());
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}

void WhiteBalanceRaw16(benchmark::State& state) {
  std::vector<uint16_t> raw(size_t(kW) * kH);
  std::mt19937 rng(5);
  for (auto& v : raw) v = uint16_t(rng() & 0xFFF);
  std::vector<uint16_t> t(3 * 65536);
  for (size_t i = 0; i < t.size(); ++i) t[i] = uint16_t(std::min<size_t>(4095, (i & 0xFFFF) * (200 + 40 * (i >> 16)) / 256));
  for (auto _ : state) {
    PlWhiteBalanceRaw<uint16_t>(1, t.data(), t.data() + 65536, t.data() + 2 * 65536, kW, kH, raw.data());
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size() * 2));
}

// The white balance step of a 12-bit raw frame as the pipeline runs it (gains set, no other step
// on the raw frame, no output asked for).
void WhiteBalanceRaw16Pipeline(benchmark::State& state) {
  static const DeviceModel model = bench::CmosModel12(kW, kH);
  const PlNewParams p = bench::Raw12Params(model, kW, kH, 0);
  Pipeline16* pl = PL_New16(p);
  PlStage(*pl, kPendWb, [](Pipeline16& s) {
    s.wbGain[0] = 300;
    s.wbGain[1] = 256;
    s.wbGain[2] = 350;
  });
  std::vector<uint16_t> raw(size_t(kW) * kH);
  std::mt19937 rng(5);
  for (auto& v : raw) v = uint16_t(rng() & 0xFFF);
  PlProcessRaw16(pl, raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
  for (auto _ : state) {
    PlProcessRaw16(pl, raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size() * 2));
  PL_Delete16(pl);
}

const int64_t kFrame3 = int64_t(RowStride<uint8_t>(size_t(kW) * 3) * kH), kFrame1 = int64_t(kW) * kH;
int kRatios[] = {bench::Ratio("Lut8/own", "memcpy/" + std::to_string(kFrame3)),
                 bench::Ratio("Lut8/primitive", "memcpy/" + std::to_string(kFrame3)),
                 bench::Ratio("Lut8/own", "Lut8/opencv"),
                 bench::Ratio("Lut8/own3", "memcpy/" + std::to_string(kFrame3)),
                 bench::Ratio("Lut16/own3", "memcpy/" + std::to_string(2 * kFrame3)),
                 bench::Ratio("WhiteBalanceRaw8/own", "memcpy/" + std::to_string(kFrame1)),
                 bench::Ratio("WhiteBalanceRaw16/own", "memcpy/" + std::to_string(2 * kFrame1)),
                 bench::Ratio("WhiteBalanceRaw16/pipeline", "memcpy/" + std::to_string(2 * kFrame1))};

}  // namespace

BENCHMARK(OwnLoop)->Name("Lut8/own")->Apply(bench::Steady);
BENCHMARK(OwnLoop3)->Name("Lut8/own3")->Apply(bench::Steady);
BENCHMARK(OwnLoop16)->Name("Lut16/own3")->Apply(bench::Steady);
BENCHMARK(PrimitivePath)->Name("Lut8/primitive")->Apply(bench::Steady);
BENCHMARK(OpenCvLut)->Name("Lut8/opencv")->Apply(bench::Steady);
BENCHMARK(WhiteBalanceRaw8)->Name("WhiteBalanceRaw8/own")->Apply(bench::Steady);
BENCHMARK(WhiteBalanceRaw16)->Name("WhiteBalanceRaw16/own")->Apply(bench::Steady);
BENCHMARK(WhiteBalanceRaw16Pipeline)->Name("WhiteBalanceRaw16/pipeline")->Apply(bench::Steady);
BENCHMARK(Memcpy)->Name("memcpy")->Arg(kFrame3)->Arg(kFrame1)->Arg(2 * kFrame3)->Arg(2 * kFrame1)->Apply(bench::Steady);

NEMBRA_BENCH_MAIN()
