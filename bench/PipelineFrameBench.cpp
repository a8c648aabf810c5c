// Whole per-frame processing of a 12-bit 4096x3000 raw frame of a photograph (black
// subtraction, white balance, demosaic, 8-bit output, tone, colour, bottom-up rows) by the
// pipeline with 0, 1 and 3 workers, beside the same chain of OpenCV calls on the same data.
// A counting allocator reports the heap allocations per frame of the pipeline. The ratios also
// set 3 workers beside 1, and the pipeline beside one copy of the bytes a frame reads and writes.
// The same frame with the output step's negative and a quarter turn is set beside the plain one.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench/BenchCommon.h"
#include "bench/BenchPipeline.h"

#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/PipelineObject.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<int64_t> gAllocations{0};
}  // namespace

// The replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kW = 4096, kH = 3000;
constexpr unsigned kPattern = 2;  // B G / G R: OpenCV's BayerBG

constexpr uint16_t kBlack = 64;
const double kWb[3] = {350.0 / 256, 1.0, 300.0 / 256};  // B, G, R

const std::vector<uint16_t>& Raw12() {
  static const std::vector<uint16_t> raw = bench::Mosaic<uint16_t>(bench::Photo(kW, kH), kPattern, 12);
  return raw;
}

// The frame with the output step's negative and a quarter turn too (argument 1 of the second
// pair; the output then has room for the turned rows).
void PipelineFrame(benchmark::State& state, bool outputStep) {
  static const DeviceModel model = bench::CmosModel12(kW, kH);
  PlNewParams p = bench::Raw12Params(model, kW, kH, kPattern);
  p.bgr = 1;
  Pipeline16* pl = PL_New16(p);
  const int32_t hsb[3] = {0, 150, 0};
  PL_SetHSB(*pl, hsb);
  PL_SetContrastGamma(*pl, 20, 110);
  PlStage(*pl, kPendWb, [&](Pipeline16& s) {
    s.wbGain[0] = 300;
    s.wbGain[1] = 256;
    s.wbGain[2] = 350;
    s.blackBalance[0] = s.blackBalance[1] = s.blackBalance[2] = kBlack;
    if (outputStep) s.flags |= kPlFlagNegative | kPlFlagRotate90;
  });
  PlStartWorkers(pl, unsigned(state.range(0)));
  std::vector<uint16_t> raw = Raw12();
  std::vector<uint8_t> out(size_t(kW) * 3 * kH);
  auto frame = [&] {
    std::copy(Raw12().begin(), Raw12().end(), raw.begin());  // the steps work in place
    PlProcessRaw16(pl, raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
  };
  frame();
  frame();
  gAllocations = 0;
  gCounting = true;
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(out.data());
  }
  gCounting = false;
  state.counters["allocs/frame"] = double(gAllocations.load()) / double(state.iterations());
  state.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
  PL_Delete16(pl);
}
void BM_Pipeline(benchmark::State& state) { PipelineFrame(state, false); }
void BM_PipelineNegativeTurned(benchmark::State& state) { PipelineFrame(state, true); }
BENCHMARK(BM_Pipeline)->Arg(0)->Arg(1)->Arg(3)->Apply(bench::Steady);
BENCHMARK(BM_PipelineNegativeTurned)->Arg(0)->Arg(3)->Apply(bench::Steady);

// The same steps through OpenCV, every output allocated and written before timing; each frame
// also starts from a copy of the raw frame. Argument: OpenCV's thread count.
void BM_OpenCvChain(benchmark::State& state) {
  std::vector<uint16_t> raw = Raw12();
  cv::Mat in(kH, kW, CV_16UC1, raw.data());
  // White-balance gains at each mosaic site, 8 fractional bits.
  cv::Mat gains(kH, kW, CV_16UC1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) gains.at<uint16_t>(y, x) = uint16_t(kWb[2 - BayerColorAt(kPattern, x, y)] * 256);
  cv::Mat bgr16, bgr8, toned, mixed, flipped;
  cv::Mat lut(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255.0 * std::pow(i / 255.0, 1.1) * 1.08);
  const float s = 150.0f / 128;
  cv::Matx33f mix;
  const float lw[3] = {0.114f, 0.587f, 0.299f};  // B, G, R weights
  for (int q = 0; q < 3; ++q)
    for (int k = 0; k < 3; ++k) mix(q, k) = (1 - s) * lw[k] + (q == k ? s : 0.0f);
  const int threads = cv::getNumThreads();
  cv::setNumThreads(int(state.range(0)));
  auto frame = [&] {
    std::copy(Raw12().begin(), Raw12().end(), raw.begin());
    cv::subtract(in, cv::Scalar(kBlack), in);                  // black level
    cv::multiply(in, gains, in, 1.0 / 256);                    // white balance on the mosaic
    cv::cvtColor(in, bgr16, cv::COLOR_BayerBG2BGR);            // demosaic
    bgr16.convertTo(bgr8, CV_8UC3, 1.0 / 16);                  // to 8 bits
    cv::LUT(bgr8, lut, toned);                                 // tone
    cv::transform(toned, mixed, mix);                          // colour
    cv::flip(mixed, flipped, 0);                               // bottom-up rows
  };
  frame();
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(flipped.data);
  }
  cv::setNumThreads(threads);
  state.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCvChain)->Arg(1)->Arg(8)->Apply(bench::Steady);

// The floor of the frame: its raw samples read and its 24-bit image written once, as one copy of
// each (the raw frame into a working block, a finished image into the output).
void BM_FrameBytesCopy(benchmark::State& state) {
  const std::vector<uint16_t>& src = Raw12();
  std::vector<uint16_t> raw(src.size());
  const std::vector<uint8_t> image(size_t(kW) * 3 * kH, 7);
  std::vector<uint8_t> out(image.size());
  auto frame = [&] {
    std::memcpy(raw.data(), src.data(), src.size() * sizeof(uint16_t));
    std::memcpy(out.data(), image.data(), image.size());
  };
  frame();
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(raw.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size() * sizeof(uint16_t) + out.size()));
}
BENCHMARK(BM_FrameBytesCopy)->Apply(bench::Steady);

int kRatios[] = {bench::Ratio("BM_Pipeline/0", "BM_OpenCvChain/1"), bench::Ratio("BM_Pipeline/0", "BM_OpenCvChain/8"),
                 bench::Ratio("BM_Pipeline/1", "BM_OpenCvChain/8"), bench::Ratio("BM_Pipeline/3", "BM_OpenCvChain/8"),
                 bench::Ratio("BM_Pipeline/3", "BM_Pipeline/1"), bench::Ratio("BM_Pipeline/0", "BM_FrameBytesCopy"),
                 bench::Ratio("BM_Pipeline/3", "BM_FrameBytesCopy"),
                 bench::Ratio("BM_PipelineNegativeTurned/0", "BM_Pipeline/0"),
                 bench::Ratio("BM_PipelineNegativeTurned/3", "BM_Pipeline/3")};

}  // namespace

NEMBRA_BENCH_MAIN()
