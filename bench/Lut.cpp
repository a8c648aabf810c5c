// Look-up table application on a 5472 x 3648 three-sample frame: the library's own loop (one
// table, or three tables B, G, R) and the image-primitive path beside cv::LUT and a memcpy of
// the same bytes; the same with 16-bit samples and 65536-entry tables; the white balance of an
// 8-bit and a 16-bit mosaic of the same size beside a memcpy of its bytes, the 16-bit one both
// through the tables and as the pipeline runs it on a 12-bit raw frame; the pipeline's 16-bit
// level-range step on the three-sample frame.
//
// The 16-bit frames (120 MB of pixels, a 40 MB mosaic) are larger than the last-level cache a core
// reaches (32 MB here), so each pass goes through memory; the 8-bit mosaic (20 MB) is not.
// The 16-bit cases run on the pipeline's own band split: "threads:1" is the calling thread alone
// (a pipeline without workers, and stills), "threads:4" the three workers and the frame thread of
// a live pipeline. Each is compared with a memcpy of the same bytes split the same way over the
// same threads ("memcpy/threads:N/bytes:B", from one block into another). The 16-bit table case
// ("Lut16/own3") takes samples over the whole 16-bit range, so every entry of its three tables is
// used, and its floor is an in-place pass over the same bytes on the same bands
// ("inplace16/threads:N": each sample read and written back changed), the work a lookup in place
// cannot go below; "Lut16/own3-vs-inplace16/threads:N" times the two in alternating rounds.
// "s/sample" is the time per sample; on memcpy "s/2bytes" is its time per two bytes, one 16-bit
// sample.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchCommon.h"
#include "bench/BenchPipeline.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/IppLut.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/pipeline/PipelineThreads.h"
#include "sdk/pipeline/SampleOps.h"

namespace {

constexpr int kW = 5472, kH = 3648;

// A pipeline whose band split the 16-bit cases and their memcpy run on: `threads` 1 (no workers)
// or 4 (three workers and the calling thread).
struct Bands {
  DeviceModel model = bench::CmosModel12(kW, kH);
  Pipeline16* pl;
  explicit Bands(int64_t threads) : pl(PL_New16(bench::Raw12Params(model, kW, kH, 1))) {
    PlStartWorkers(pl, unsigned(threads - 1));
  }
  ~Bands() { PL_Delete16(pl); }
  Bands(const Bands&) = delete;
  Bands& operator=(const Bands&) = delete;
  // Runs fn over the kH rows of `stride` bytes from start, each band on its thread.
  void Run(PlBandFn fn, void* start, size_t stride) { PlRunBands(*pl, fn, static_cast<uint8_t*>(start), kH, stride); }
};

// What the band functions work on (a band function gets only its rows).
struct BandJob {
  uint8_t* base = nullptr;  // the rows' first byte
  size_t stride = 0;
  const uint8_t* from = nullptr;  // memcpy: the block copied from, laid out as base
  const uint16_t* tab[3] = {};
};
BandJob job;

int FirstRow(const uint8_t* start) { return int(size_t(start - job.base) / job.stride); }

void CopyBand(PipelineCore&, int, uint8_t* start, uint32_t rows) {
  std::memcpy(start, job.from + (start - job.base), size_t(rows) * job.stride);
}
// Reads and writes back every sample of the band, the least an in-place pass does.
void InPlaceBand(PipelineCore&, int, uint8_t* start, uint32_t rows) {
  auto* p = reinterpret_cast<uint16_t*>(start);
  const size_t n = size_t(rows) * job.stride / 2;
  for (size_t i = 0; i < n; ++i) p[i] = uint16_t(p[i] ^ 0x5A5A);
}
void LutBand(PipelineCore&, int, uint8_t* start, uint32_t rows) {
  PlLutCpu<uint16_t>(reinterpret_cast<uint16_t*>(start), kW, int(rows), 3, job.tab[0], job.tab[1], job.tab[2], false);
}
// Pattern 1 from row 0, as the whole-frame call takes it.
void WbBand(PipelineCore&, int, uint8_t* start, uint32_t rows) {
  PlWhiteBalanceRaw<uint16_t>(BayerShift(1, 0, unsigned(FirstRow(start)) & 1), job.tab[0], job.tab[1], job.tab[2], kW,
                              int(rows), reinterpret_cast<uint16_t*>(start));
}

void PerSample(benchmark::State& state, const char* name, double samples) {
  state.counters[name] =
      benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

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

// Samples over the whole 16-bit range, so that a lookup reaches every entry of its tables.
std::vector<uint16_t> FullRangeFrame16() {
  std::vector<uint16_t> f(RowStride<uint16_t>(size_t(kW) * 3) * kH);
  std::mt19937 rng(3);
  for (auto& v : f) v = uint16_t(rng());
  return f;
}

void InPlace16(benchmark::State& state) {
  std::vector<uint16_t> f = FullRangeFrame16();
  Bands bands(state.range(0));
  job = {reinterpret_cast<uint8_t*>(f.data()), RowStride<uint16_t>(size_t(kW) * 3) * 2, nullptr, {}};
  for (auto _ : state) {
    bands.Run(InPlaceBand, f.data(), job.stride);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size() * 2));
  PerSample(state, "s/sample", double(f.size()));
}

// Three arbitrary tables: random orders of all 65536 values, no pattern a lookup could take a
// short cut by. Orders, not random entries: the frame goes through them again and again in
// place, and random entries would shrink its values to a few hundred after a few dozen passes,
// whose entries then all sit in the nearest cache; an order keeps the samples over the whole range.
std::vector<uint16_t> ArbitraryTables16() {
  std::vector<uint16_t> t(3 * 65536);
  std::mt19937 trng(7);
  for (size_t k = 0; k < 3; ++k) {
    for (size_t i = 0; i < 65536; ++i) t[k * 65536 + i] = uint16_t(i);
    std::shuffle(t.begin() + long(k * 65536), t.begin() + long((k + 1) * 65536), trng);
  }
  return t;
}

// The job of the 16-bit table cases: the frame f through the three tables of t.
void SetLutJob(std::vector<uint16_t>& f, const std::vector<uint16_t>& t) {
  job = {reinterpret_cast<uint8_t*>(f.data()), RowStride<uint16_t>(size_t(kW) * 3) * 2, nullptr,
         {t.data(), t.data() + 65536, t.data() + 2 * 65536}};
}

void OwnLoop16(benchmark::State& state) {
  std::vector<uint16_t> f = FullRangeFrame16();
  const std::vector<uint16_t> t = ArbitraryTables16();
  Bands bands(state.range(0));
  SetLutJob(f, t);
  for (auto _ : state) {
    bands.Run(LutBand, f.data(), job.stride);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size() * 2));
  PerSample(state, "s/sample", double(f.size()));
}

// The lookup and its in-place floor in alternating rounds on one frame and one band split: load
// from other work on the machine then falls on both sides of a round alike.
void Lut16Paired(benchmark::State& state) {
  std::vector<uint16_t> f = FullRangeFrame16();
  const std::vector<uint16_t> t = ArbitraryTables16();
  Bands bands(state.range(0));
  SetLutJob(f, t);
  auto pass = [&](PlBandFn fn) {
    const auto t0 = std::chrono::steady_clock::now();
    bands.Run(fn, f.data(), job.stride);
    benchmark::DoNotOptimize(f.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  auto ours = [&] { return pass(LutBand); };
  auto floor = [&] { return pass(InPlaceBand); };
  for (int i = 0; i < 3; ++i) ours(), floor();
  for (auto _ : state) bench::PairedRounds(state, 41, 1, ours, floor);
}

// The level-range step of the same frame as the bands run it (red from 10, blue up to 200 of
// 255, green whole), with the form of the tables found before the bands as a frame finds it.
void LevelBand(PipelineCore& core, int band, uint8_t* start, uint32_t rows) {
  PlLevelStep(static_cast<Pipeline16&>(core), reinterpret_cast<uint16_t*>(start), rows, band, true);
}
void Levels16(benchmark::State& state) {
  std::vector<uint16_t> f(RowStride<uint16_t>(size_t(kW) * 3) * kH);
  std::mt19937 rng(3);
  for (auto& v : f) v = uint16_t(rng() & 0xFFF);
  Bands bands(state.range(0));
  Pipeline16& pl = *bands.pl;
  PlStage(pl, kPendLevel, [](Pipeline16& s) {
    s.levelLow[0] = 10;
    s.levelHigh[2] = 200;
  });
  PlCommitPending(pl);
  pl.frameW = kW;
  pl.frameH = kH;
  for (auto _ : state) {
    PlFindLevelForm(pl);
    bands.Run(LevelBand, f.data(), RowStride<uint16_t>(size_t(kW) * 3) * 2);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size() * 2));
  PerSample(state, "s/sample", double(f.size()));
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

// Arguments: threads, bytes (split into kH rows).
void Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(state.range(1));
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  Bands bands(state.range(0));
  job = {b.data(), bytes / kH, a.data(), {}};
  for (auto _ : state) {
    bands.Run(CopyBand, b.data(), job.stride);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  PerSample(state, "s/2bytes", double(bytes) / 2);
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
  Bands bands(state.range(0));
  job = {reinterpret_cast<uint8_t*>(raw.data()), size_t(kW) * 2, nullptr, {t.data(), t.data() + 65536, t.data() + 2 * 65536}};
  for (auto _ : state) {
    bands.Run(WbBand, raw.data(), job.stride);
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size() * 2));
  PerSample(state, "s/sample", double(raw.size()));
}

// The white balance step of a 12-bit raw frame as the pipeline runs it (gains set, no other step
// on the raw frame, no output asked for): its own kernel on its own band split, with 0 or 3
// workers started.
void WhiteBalanceRaw16Pipeline(benchmark::State& state) {
  static const DeviceModel model = bench::CmosModel12(kW, kH);
  const PlNewParams p = bench::Raw12Params(model, kW, kH, 0);
  Pipeline16* pl = PL_New16(p);
  PlStage(*pl, kPendWb, [](Pipeline16& s) {
    s.wbGain[0] = 300;
    s.wbGain[1] = 256;
    s.wbGain[2] = 350;
  });
  PlStartWorkers(pl, unsigned(state.range(0) - 1));
  std::vector<uint16_t> raw(size_t(kW) * kH);
  std::mt19937 rng(5);
  for (auto& v : raw) v = uint16_t(rng() & 0xFFF);
  PlProcessRaw16(pl, raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
  for (auto _ : state) {
    PlProcessRaw16(pl, raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size() * 2));
  PerSample(state, "s/sample", double(raw.size()));
  PL_Delete16(pl);
}

const int64_t kFrame3 = int64_t(RowStride<uint8_t>(size_t(kW) * 3) * kH), kFrame1 = int64_t(kW) * kH;
std::string Copy(int threads, int64_t bytes) {
  return "memcpy/threads:" + std::to_string(threads) + "/bytes:" + std::to_string(bytes);
}
int kRatios[] = {bench::Ratio("Lut8/own", Copy(1, kFrame3)),
                 bench::Ratio("Lut8/primitive", Copy(1, kFrame3)),
                 bench::Ratio("Lut8/own", "Lut8/opencv"),
                 bench::Ratio("Lut8/own3", Copy(1, kFrame3)),
                 bench::Ratio("WhiteBalanceRaw8/own", Copy(1, kFrame1)),
                 bench::Ratio("Lut16/own3/threads:1", Copy(1, 2 * kFrame3)),
                 bench::Ratio("Lut16/own3/threads:4", Copy(4, 2 * kFrame3)),
                 bench::Ratio("Lut16/own3/threads:1", "inplace16/threads:1"),
                 bench::Ratio("Lut16/own3/threads:4", "inplace16/threads:4"),
                 bench::Ratio("Lut16/levels/threads:1", Copy(1, 2 * kFrame3)),
                 bench::Ratio("Lut16/levels/threads:4", Copy(4, 2 * kFrame3)),
                 bench::Ratio("WhiteBalanceRaw16/tables/threads:1", Copy(1, 2 * kFrame1)),
                 bench::Ratio("WhiteBalanceRaw16/tables/threads:4", Copy(4, 2 * kFrame1)),
                 bench::Ratio("WhiteBalanceRaw16/pipeline/threads:1", Copy(1, 2 * kFrame1)),
                 bench::Ratio("WhiteBalanceRaw16/pipeline/threads:4", Copy(4, 2 * kFrame1))};

}  // namespace

BENCHMARK(OwnLoop)->Name("Lut8/own")->Apply(bench::Steady);
BENCHMARK(OwnLoop3)->Name("Lut8/own3")->Apply(bench::Steady);
BENCHMARK(OwnLoop16)->Name("Lut16/own3")->ArgName("threads")->Arg(1)->Arg(4)->Apply(bench::Steady);
BENCHMARK(InPlace16)->Name("inplace16")->ArgName("threads")->Arg(1)->Arg(4)->Apply(bench::Steady);
BENCHMARK(Lut16Paired)
    ->Name("Lut16/own3-vs-inplace16")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Levels16)->Name("Lut16/levels")->ArgName("threads")->Arg(1)->Arg(4)->Apply(bench::Steady);
BENCHMARK(PrimitivePath)->Name("Lut8/primitive")->Apply(bench::Steady);
BENCHMARK(OpenCvLut)->Name("Lut8/opencv")->Apply(bench::Steady);
BENCHMARK(WhiteBalanceRaw8)->Name("WhiteBalanceRaw8/own")->Apply(bench::Steady);
BENCHMARK(WhiteBalanceRaw16)->Name("WhiteBalanceRaw16/tables")->ArgName("threads")->Arg(1)->Arg(4)->Apply(bench::Steady);
BENCHMARK(WhiteBalanceRaw16Pipeline)
    ->Name("WhiteBalanceRaw16/pipeline")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Apply(bench::Steady);
BENCHMARK(Memcpy)
    ->Name("memcpy")
    ->ArgNames({"threads", "bytes"})
    ->Args({1, kFrame3})
    ->Args({1, kFrame1})
    ->Args({1, 2 * kFrame3})
    ->Args({4, 2 * kFrame3})
    ->Args({1, 2 * kFrame1})
    ->Args({4, 2 * kFrame1})
    ->Apply(bench::Steady);

NEMBRA_BENCH_MAIN()
