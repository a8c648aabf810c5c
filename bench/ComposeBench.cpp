// The colour composite of four channels (each adjusted, tinted and added with saturation) at
// 5 and 20 megapixels, 8-bit and 12-bit deep, beside the same work as an OpenCV chain: a table
// look-up per channel (8-bit; OpenCV has none for 16-bit samples), a multiply by the tint and a
// saturating add, then a copy of the result as the result window takes it. One thread each.
#include <opencv2/core.hpp>

#include <cstring>
#include <random>
#include <vector>

#include "app/core/ImagingThreads.h"
#include "app/core/PackedDib.h"
#include "app/multi/CompositeArithmetic.h"
#include "bench/BenchRatio.h"

namespace {

constexpr uint32_t kTints[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x30A0F0};

struct Size {
  int w, h;
};
Size SizeOf(int64_t megapixels) { return megapixels == 5 ? Size{2592, 1944} : Size{5184, 3888}; }

PackedDib* RandomChannel(Size s, unsigned bits, uint32_t seed) {
  PackedDib* d = PackedDib::Create(s.w, s.h, bits);
  std::mt19937 rng(seed);
  const uint32_t top = bits == 24 ? 255 : 4095;
  for (int y = 0; y < s.h; ++y) {
    uint8_t* row = d->Row(y);
    for (int i = 0; i < s.w * 3; ++i) {
      if (bits == 24) row[i] = uint8_t(rng() & top);
      else reinterpret_cast<uint16_t*>(row)[i] = uint16_t(rng() & top);
    }
  }
  return d;
}

// Four channels of one depth (bits 24 or 36), each brightened a little.
struct ComposeFixture {
  ComposeFixture(int64_t megapixels, unsigned bits) {
    const Size s = SizeOf(megapixels);
    state.width = s.w, state.height = s.h;
    state.bitsPerChannel = bits == 24 ? 8 : 12;
    state.resultBits = bits == 24 ? 24 : 48;
    state.result = CreateCompositeResult(state);
    for (int c = 0; c < 4; ++c) {
      images.push_back(RandomChannel(s, bits, uint32_t(c + 1)));
      CompositeItem item;
      item.kind = CompositeItem::Image::kSource;
      item.image = images.back();
      item.isChannel = true;
      item.colour = kTints[c];
      item.brightness = 55;
      state.items.push_back(item);
    }
    out.resize(state.result->PixelBytes());
  }
  ~ComposeFixture() {
    PackedDib::Free(state.result);
    for (PackedDib* d : images) PackedDib::Free(d);
  }
  CompositeState state;
  std::vector<PackedDib*> images;
  std::vector<uint8_t> out;
};

void BM_Compose_Ours(benchmark::State& st) {
  ComposeFixture f(st.range(0), unsigned(st.range(1)));
  // One thread, as the OpenCV chain.
  imaging::SetImagingThreads(1);
  for (auto _ : st) {
    Compose(f.state);
    std::memcpy(f.out.data(), f.state.result->Bits(), f.out.size());
    benchmark::DoNotOptimize(f.out.data());
  }
  imaging::SetImagingThreads(0);
}

void BM_Compose_CvChain(benchmark::State& st) {
  cv::setNumThreads(1);
  ComposeFixture f(st.range(0), unsigned(st.range(1)));
  const bool deep = st.range(1) != 24;
  const int type = deep ? CV_16UC3 : CV_8UC3;
  const Size s = SizeOf(st.range(0));
  std::vector<cv::Mat> sources;
  for (PackedDib* d : f.images) sources.emplace_back(s.h, s.w, type, d->Bits(), d->Stride());
  // The same brightness table as the composite's (brightness 55).
  cv::Mat lut(1, 256, CV_8U);
  for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = uint8_t(std::min(255, i + 12));
  cv::Mat acc(s.h, s.w, type), tmp;
  cv::Mat out(s.h, s.w, type, f.out.data());
  for (auto _ : st) {
    acc.setTo(cv::Scalar::all(0));
    for (int c = 0; c < 4; ++c) {
      const uint32_t t = kTints[c];
      const cv::Scalar tint((t >> 16) & 255, (t >> 8) & 255, t & 255);
      if (!deep) cv::LUT(sources[size_t(c)], lut, tmp);
      cv::multiply(deep ? sources[size_t(c)] : tmp, tint, tmp, 1.0 / 255);
      cv::add(acc, tmp, acc);
    }
    if (deep) cv::min(acc, cv::Scalar::all(4095), acc);
    acc.copyTo(out);
    benchmark::DoNotOptimize(f.out.data());
  }
}

// What the live composite does with every camera frame of 5 MP: the frame hook's copy, the
// worker's compose of three captured channels and the live one, and the view's copy of the
// result. Threads: 1, and the pool's bands at 4. Goal: 30 frames a second (33 ms).
void BM_Compose_LiveFrame(benchmark::State& st) {
  ComposeFixture f(5, 24);
  for (size_t c = 0; c < 3; ++c) f.state.items[c].kind = CompositeItem::Image::kCaptured;
  f.state.items[3].kind = CompositeItem::Image::kPending;
  f.state.items[3].image = nullptr;
  PackedDib* live = PackedDib::Create(f.state.width, f.state.height, 24);
  f.state.liveFrame = live;
  const PackedDib* camera = f.images[3];
  imaging::SetImagingThreads(unsigned(st.range(0)));
  for (auto _ : st) {
    std::memcpy(live->Bits(), camera->Bits(), live->PixelBytes());
    Compose(f.state);
    std::memcpy(f.out.data(), f.state.result->Bits(), f.out.size());
    benchmark::DoNotOptimize(f.out.data());
  }
  imaging::SetImagingThreads(0);
  PackedDib::Free(live);
}

void ComposeArgs(benchmark::internal::Benchmark* b) {
  for (int64_t mp : {5, 20})
    for (int64_t bits : {24, 36}) b->Args({mp, bits});
  bench::Steady(b);
}

BENCHMARK(BM_Compose_Ours)->Apply(ComposeArgs);
BENCHMARK(BM_Compose_CvChain)->Apply(ComposeArgs);
BENCHMARK(BM_Compose_LiveFrame)->Arg(1)->Arg(4)->Apply(bench::Steady);

const int kComposeRatios = bench::Ratio("BM_Compose_Ours/5/24", "BM_Compose_CvChain/5/24") +
                           bench::Ratio("BM_Compose_Ours/5/36", "BM_Compose_CvChain/5/36") +
                           bench::Ratio("BM_Compose_Ours/20/24", "BM_Compose_CvChain/20/24") +
                           bench::Ratio("BM_Compose_Ours/20/36", "BM_Compose_CvChain/20/36");

}  // namespace

NEMBRA_BENCH_MAIN()
