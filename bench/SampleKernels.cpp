// Per-sample kernels on a 5472 x 3648 frame beside memcpy of the same bytes: flat-field gain,
// dark-frame subtraction, 16-bit to 8-bit and the 12-bit unpack.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "sdk/base/Log.h"
#include "sdk/pipeline/AlignedBuffer.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/RawConvert.h"
#include "sdk/pipeline/SimdKernels.h"

namespace {

constexpr int kW = 5472, kH = 3648;
// 19,961,856 pixels. As a size_t it keeps the byte counts built from it, up to kN * 6, in 64 bits
// on a 64-bit build.
constexpr size_t kN = size_t(kW) * kH;

// The count is in elements, not bytes, and the mask bounds the values: 0xFFF gives 0 to 4095. The
// fixed seed repeats the same draws in every call, so two buffers of one length match in their
// shared low bits.
template <typename T>
AlignedBuffer Filled(size_t count, uint32_t mask) {
  AlignedBuffer b;
  b.Allocate(count * sizeof(T), 64);
  std::mt19937 rng(3);
  for (size_t i = 0; i < count; ++i) b.as<T>()[i] = T(rng() & mask);
  return b;
}

void Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  // Both vectors are written here, so their pages are already mapped when timing starts.
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void Gain16(benchmark::State& state) {
  auto f = Filled<uint16_t>(kN, 0xFFF);
  auto g = Filled<uint32_t>(kN, 0x1FFF);
  for (auto _ : state) {
    SimdGain16Avx2(kW, kH, f.as<uint16_t>(), 12, g.as<uint32_t>());
    benchmark::DoNotOptimize(f.data());
  }
  // The rate counts the frame's two bytes per pixel and leaves out the four of the gain table.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kN * 2));
}

void Gain8(benchmark::State& state) {
  auto f = Filled<uint8_t>(kN, 0xFF);
  auto g = Filled<uint32_t>(kN, 0x1FFF);
  for (auto _ : state) {
    SimdGain8Avx2(kW, kH, f.as<uint8_t>(), g.as<uint32_t>());
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kN));
}

void DarkSubtract16(benchmark::State& state) {
  auto f = Filled<uint16_t>(kN, 0xFFF);
  // A draw ending in 0xABC gives sample 0xABC and dark value 0x3C, so at the start no dark value
  // exceeds its sample.
  auto d = Filled<uint16_t>(kN, 0x3F);
  for (auto _ : state) {
    SimdSubFrame16(kW, kH, f.as<uint16_t>(), d.as<uint16_t>());
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kN * 2));
}

void To8(benchmark::State& state) {
  auto s = Filled<uint16_t>(kN, 0xFFF);
  AlignedBuffer d;
  d.Allocate(kN, 64);
  for (auto _ : state) {
    Simd16To8(s.as<uint16_t>(), d.as<uint8_t>(), kW, kH, 1, 12);
    benchmark::DoNotOptimize(d.data());
  }
  // Counted on the 16-bit source; the 8-bit output is half as many bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kN * 2));
}

void Unpack12(benchmark::State& state) {
  PrivateFlagOr(UseSimd);
  // Two 12-bit samples take three bytes, so the packed frame is 29,942,784 bytes.
  auto packed = Filled<uint8_t>(kN * 3 / 2, 0xFF);
  AlignedBuffer work;
  // Sized for the unpacked 16-bit frame, since the unpack is given this one buffer for input and
  // output.
  work.Allocate(kN * 2, 64);
  for (auto _ : state) {
    // Each pass needs packed input again, and the pause keeps that copy out of the measured time.
    state.PauseTiming();
    std::memcpy(work.data(), packed.data(), kN * 3 / 2);
    state.ResumeTiming();
    PlUnpack12(work.as<uint8_t>(), 0, kW, kH, kN * 2);
    benchmark::DoNotOptimize(work.data());
  }
  // Counted on the unpacked size, not the packed bytes read.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kN * 2));
}

}  // namespace

// memcpy of the bytes each kernel reads and writes once: 8-bit and 16-bit frames.
// The gain kernels also read a 32-bit table entry per pixel: 5 N and 6 N bytes.
BENCHMARK(Memcpy)->Name("memcpy")->Arg(int64_t(kN))->Arg(int64_t(kN * 2))->Arg(int64_t(kN * 5))->Arg(int64_t(kN * 6))->Unit(benchmark::kMillisecond);
BENCHMARK(Gain8)->Name("Gain8/avx2")->Unit(benchmark::kMillisecond);
BENCHMARK(Gain16)->Name("Gain16/avx2")->Unit(benchmark::kMillisecond);
BENCHMARK(DarkSubtract16)->Name("DarkSubtract16")->Unit(benchmark::kMillisecond);
BENCHMARK(To8)->Name("16to8")->Unit(benchmark::kMillisecond);
BENCHMARK(Unpack12)->Name("Unpack12")->Unit(benchmark::kMillisecond);
