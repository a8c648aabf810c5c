// Whole per-frame processing of a 12-bit 4096x3000 raw frame (demosaic, white balance, tone,
// colour, 8-bit output) by the pipeline with 0, 1 and 3 workers, beside the same chain of
// OpenCV calls on the same data.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "sdk/pipeline/BayerLayout.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/usb/DeviceModel.h"

namespace {

constexpr int kW = 4096, kH = 3000;
constexpr unsigned kPattern = 2;  // B G / G R: OpenCV's BayerBG

const std::vector<uint16_t>& Raw12() {
  static const std::vector<uint16_t> raw = [] {
    std::vector<uint16_t> v(size_t(kW) * kH);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int c = BayerColorAt(kPattern, x, y);
        v[size_t(y) * kW + x] = uint16_t((x * 3 + y * 2 + c * 400 + int(rng() % 64)) % 4096);
      }
    return v;
  }();
  return raw;
}

DeviceModel& Model() {
  static DeviceModel m = [] {
    DeviceModel d{};
    d.flag = FLAG_CMOS;
    d.maxwidth = kW;
    d.maxheight = kH;
    d.mingain = d.maxgain = d.defgain = 100;
    d.maxbitdepth = 12;
    return d;
  }();
  return m;
}

void BM_Pipeline(benchmark::State& state) {
  static const PlExposureRange range{10, 1000000, 10000};
  PlNewParams p;
  p.model = &Model();
  p.width = kW;
  p.height = kH;
  p.pixelFormat = 2;  // RAW12
  p.outputMode = 0;   // 24-bit RGB
  p.bayerPattern = kPattern;
  p.bgr = 1;
  p.exposure = &range;
  p.callbacks.ispColorMatrix = [](const double*) {};
  p.callbacks.ispWbGains = [](const int32_t*) {};
  p.callbacks.ispToneTable = [](void*) {};
  Pipeline16* pl = PL_New16(p);
  const int32_t hsb[3] = {0, 150, 0};
  PL_SetHSB(*pl, hsb);
  PL_SetContrastGamma(*pl, 20, 110);
  PlStage(*pl, kPendWb, [](Pipeline16& s) {
    s.wbGain[0] = 300;
    s.wbGain[1] = 256;
    s.wbGain[2] = 350;
  });
  PlStartWorkers(pl, unsigned(state.range(0)));
  std::vector<uint16_t> raw = Raw12();
  std::vector<uint8_t> out(size_t(kW) * 3 * kH);
  for (auto _ : state) {
    PlProcessRaw16(pl, raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
  PL_Delete16(pl);
}
BENCHMARK(BM_Pipeline)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvChain(benchmark::State& state) {
  cv::Mat raw(kH, kW, CV_16UC1, const_cast<uint16_t*>(Raw12().data()));
  cv::Mat bgr16, bgr8, toned, mixed;
  cv::Mat lut(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255.0 * std::pow(i / 255.0, 1.1) * 1.08);
  const float s = 150.0f / 128;
  cv::Matx33f mix;
  const float lw[3] = {0.114f, 0.587f, 0.299f};  // B, G, R weights
  for (int q = 0; q < 3; ++q)
    for (int k = 0; k < 3; ++k) mix(q, k) = (1 - s) * lw[k] + (q == k ? s : 0.0f);
  for (auto _ : state) {
    cv::cvtColor(raw, bgr16, cv::COLOR_BayerBG2BGR);                       // demosaic
    cv::multiply(bgr16, cv::Scalar(350.0 / 256, 1.0, 300.0 / 256), bgr16);  // white balance
    bgr16.convertTo(bgr8, CV_8UC3, 1.0 / 16);                               // to 8 bits
    cv::LUT(bgr8, lut, toned);                                              // tone
    cv::transform(toned, mixed, mix);                                       // colour
    benchmark::DoNotOptimize(mixed.data);
  }
  state.counters["MPix/s"] = benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCvChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
