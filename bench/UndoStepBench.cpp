// Recording an undo step of a 50 MP 48-bit image (the step keeps a copy of the whole block),
// beside a bare memcpy of the block into memory already in use, and into memory just allocated
// (what any copy that must be kept pays for its fresh pages).
// Run optimised: QT_QPA_PLATFORM=offscreen taskset -c 0-5 bench_UndoStepBench
#include "bench/QtBenchMain.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/core/PackedDib.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 8688, kH = 5792;  // 50.3 MP

struct DibFree {
  void operator()(PackedDib* p) const { PackedDib::Free(p); }
};

const PackedDib* Image() {
  static std::unique_ptr<PackedDib, DibFree> image = [] {
    std::unique_ptr<PackedDib, DibFree> d(PackedDib::Create(kW, kH, 48));
    if (d) {
      uint8_t* p = d->Bits();
      for (size_t i = 0; i < d->PixelBytes(); ++i) p[i] = uint8_t((i * 2654435761u) >> 13);
    }
    return d;
  }();
  return image.get();
}

// A still window with the image's history: each iteration records one step, which is dropped
// again untimed.
void BM_RecordUndoStep(benchmark::State& state) {
  const PackedDib* image = Image();
  if (!image) {
    state.SkipWithError("no image");
    return;
  }
  InitUndoRegistry();
  CScopeFrame frame(kStill);
  if (!frame.Create() || !frame.View()) {
    state.SkipWithError("no window");
    return;
  }
  CScopeView* view = frame.View();
  CreateUndoHistory("bench", view);
  RecordUndoStep(view, "ids_open", image, kUndoImageStep, 0);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int recorded = RecordUndoStep(view, "edit", image, kUndoImageStep, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!recorded) {
      state.SkipWithError("no step recorded");
      break;
    }
    DropLastUndoStep(view);
  }
  RemoveUndoHistory(view);
}
BENCHMARK(BM_RecordUndoStep)->Apply(bench::ManualMinimum<500>);

void BM_Memcpy(benchmark::State& state) {
  const PackedDib* image = Image();
  const size_t n = PackedDib::BlockSize(image);
  std::unique_ptr<uint8_t[]> to(new uint8_t[n]);
  std::memset(to.get(), 1, n);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::memcpy(to.get(), image, n);
    benchmark::DoNotOptimize(to.get());
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_Memcpy)->Apply(bench::ManualMinimum<500>);

void BM_MemcpyFresh(benchmark::State& state) {
  const PackedDib* image = Image();
  const size_t n = PackedDib::BlockSize(image);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    void* to = std::malloc(n);
    if (to) std::memcpy(to, image, n);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    std::free(to);
  }
}
BENCHMARK(BM_MemcpyFresh)->Apply(bench::ManualMinimum<500>);

const int kRatios = (bench::Ratio("BM_RecordUndoStep", "BM_Memcpy"), bench::Ratio("BM_RecordUndoStep", "BM_MemcpyFresh"),
                     0);

}  // namespace

NEMBRA_QT_BENCH_MAIN()
