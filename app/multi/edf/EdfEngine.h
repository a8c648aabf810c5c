// The focus-stacking engine of the pyramid methods: padded RGBA slots with mirrored borders, the
// block pool behind them, loading of images and files, a small thread pool for row-parallel
// kernels, alignment, the focus pyramids and their fusion. Integer arithmetic throughout, so
// the result is the same byte for byte whatever the pool size.
#pragma once

#include "app/multi/edf/EdfTypes.h"
#include "platform/win/CpuFeatures.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace win {
class Event;
}

// A kernel body that Vectorised<> builds twice, for AVX2 and for any x86-64.
#define EDF_KERNEL [[gnu::always_inline]] inline

namespace edf {

// The kernel body's copy that the processor query chooses, at each call: a test may force the
// plain one. (Chosen by a plain test rather than by an indirect function, whose resolver runs
// while the program is loaded, before a sanitizer's run time is ready.)
template <auto Body>
struct VectorisedOf;
template <class... A, void (*Body)(A...)>
struct VectorisedOf<Body> {
  [[gnu::target("avx2")]] static void Avx2(A... a) { Body(a...); }
  static void Run(A... a) {
    if (win::Cpu().avx2) Avx2(a...);
    else Body(a...);
  }
};
template <auto Body>
inline constexpr auto Vectorised = &VectorisedOf<Body>::Run;

// The smallest padded side for s: divisible by 4, its odd part a product of 3, 5 and 7 of at
// most 32; 0 for sides of 16381 and more.
int FftFriendlySize(int s);
constexpr int kMaxSide = 16381;

// Pool threads for n images of w x h padded to W x H on `processors` processors: 0, 2 or 4.
int PoolSizeFor(int n, int w, int h, int W, int H, int processors);

// Level geometry of the pyramids over a padded frame of PW x PH.
struct LevelTable {
  int L = 0;              // coarsest Laplacian level
  int64_t S = 0;          // values of levels 1 .. L+1 packed
  int W[26] = {}, H[26] = {};
  int64_t T[26] = {};
  void Build(int PW, int PH);
  bool ExtraColumn(int k) const { return k > 0 && 2 * W[k] != W[k - 1] + 4; }
  bool ExtraRow(int k) const { return k > 0 && 2 * H[k] != H[k - 1] + 4; }
};

class EdfEngine {
 public:
  // Work slots.
  enum : int {
    kResultSlot = 512,
    kAccLevel0 = 524,   // R, G, B
    kAccPyramid = 527,  // R, G, B
    kWeight0 = 530,     // R, G, B
    kBest0 = 533,       // R (534: where the image was the sharpest, as bytes)
    kBestPyramid = 536, // R
    kLevel0 = 540,
    kPyramid = 541,
    kScratch2 = 542,
    kScratch = 543,
    kGrey0 = 544,
    kGreyPyramid = 545,
    kSlotCount = 548,
  };
  enum Channel : int { kRed = 2, kGreen = 1, kBlue = 0 };

  EdfEngine();
  ~EdfEngine();
  EdfEngine(const EdfEngine&) = delete;
  EdfEngine& operator=(const EdfEngine&) = delete;

  void Init(RunFlag* run, Callback callback, uintptr_t user);
  // Processors the pool may use (the machine's by default).
  void SetProcessorCount(int processors) { processors_ = processors; }
  void SetTurnProbe(TurnProbe probe) { turnProbe_ = probe; }

  bool LoadImages(const uint8_t* const* table, int n, int w, int h);
  // Files by UTF-16 path; only one is open at a time.
  bool LoadFiles(const std::u16string* names, int n);

  // Alignment: level 1 shift and scale, other nonzero levels also rotation; angle in tenths of
  // a degree.
  void Align(int level, int maxAngleTenths);

  void PrepareAccumulators();
  void AccumulateImage(int i);    // method 0
  void AccumulatePyramid(int i);  // method 1
  void ComposeSharpest(int p0, int p1, int p2);
  void ComposeWeightedMean(int p0, int p1, int p2);
  // Appends the composed result as a further image and copies it into 24-bit rows.
  void WriteResult(uint8_t* bits);

  void Shutdown();
  bool IsCancelled() const;

  // State for the service and tests.
  int Width() const { return w_; }
  int Height() const { return h_; }
  int PaddedWidth() const { return W_; }
  int PaddedHeight() const { return H_; }
  int Border() const { return B_; }
  int ImageCount() const { return n_; }
  int PoolSize() const { return poolSize_; }
  const LevelTable& Levels() const { return lv_; }
  const uint8_t* FirstFileHeader() const { return firstHeader_; }
  // A bound slot's pixels (B, G, R, mark), row stride PaddedWidth(); null when unbound.
  const uint32_t* SlotPixels(int slot) const { return static_cast<const uint32_t*>(slots_[slot].buffer); }
  const int32_t* SlotValues(int slot) const { return static_cast<const int32_t*>(slots_[slot].buffer); }

  // Per-image alignment results (index 0 unused), for tests. dx, dy, scale and angle are the
  // search's; `step` is the refined map from image j - 1 into image j: a point z of image j - 1
  // (x + iy, taken from the padded centre W / 2, H / 2) lies at a z + t in image j.
  struct AlignResult {
    int dx = 0, dy = 0;
    double scale = 1.0, angle = 0.0;
    struct Step {
      double ar = 1, ai = 0, tr = 0, ti = 0;  // a = ar + i ai, t = tr + i ti
    } step;
  };
  const std::vector<AlignResult>& AlignResults() const { return align_; }

  // Pieces used by the steps and open to tests.
  int StoreImage(int i, const uint8_t* rows);
  void MirrorBorders(int i);
  void FillLevelBorder(int32_t* level, int k) const;
  void FillLevelEdge(int32_t* level, int k) const;
  void BuildFocusEnergyPyramid(int image);
  void ExtractChannel(int image, int channel);
  void BuildChannelPyramid();

  // A row-parallel kernel: rows start, start + step, ... of its own range. The kernels hold
  // nearly all the time of a job; those dispatched as Vectorised<> run built for AVX2 where the
  // processor has it (integer arithmetic: the bytes are the same either way). Each kernel works on a copy of its
  // argument record: stores through the record's pointers then cannot alias its fields, which
  // would otherwise be read again at every step and keep the loops from vectorising.
  using Kernel = void (*)(void* args, int start, int step, int thread);
  using RowSink = void (*)(void* args, int y, const int32_t* row);

 private:
  struct Slot {
    void* buffer = nullptr;
    int block = -1;
    int uses = 0;
  };
  struct Block {
    void* memory = nullptr;
    int slot = -1;
    bool pending = true;
  };

  void Report(int code, void* first = nullptr, int width = 0, int height = 0);
  bool SetupBuffers();
  void FreeBuffers();
  void* AcquireBuffer(int slot);
  void ReleaseBuffer(int slot);
  void MarkBufferDirty(int slot);
  int AllocateSlotMemory();
  void FillSlot(uint32_t* pixels, const uint8_t* rows);
  // An accumulator slot, cleared on its first use after PrepareAccumulators.
  int32_t* Accumulator(int slot);
  void StartPool();
  void RunPoolTasks(int k);
  // Runs the kernel over `rows` rows, on the pool when it has more than one thread, fewer
  // threads than rows + 1 and the step at least 64 rows; the result is the same either way.
  void Dispatch(Kernel kernel, void* args, int rows);
  int32_t* Plane(int slot) { return static_cast<int32_t*>(AcquireBuffer(slot)); }
  uint32_t* Pixels(int slot) { return static_cast<uint32_t*>(AcquireBuffer(slot)); }

  void DecomposeColourLevel(int32_t* src, int k, int32_t* dst);
  void DecomposeEnergyLevel(int32_t* src, int k, int32_t* dst);
  // Level k minus the smoothed expansion of level k + 1 (squared for the focus energy).
  void SubtractExpansion(const int32_t* coarse, int k, int32_t* level, bool square);
  // Hands each row y of the smoothed, edged expansion of level k + 1 to sink(args, y, row), on
  // the pool; method 1's smoothing rounds to nearest.
  void ForSmoothedExpansion(const int32_t* coarse, int k, bool rounded, RowSink sink, void* sinkArgs);
  void AccumulateChannelMax(int c, int i);
  void AccumulateChannelMean(int c, int i);
  void CollapseChannel(int c, int32_t* out, bool mean);
  void ExpandAndAdd(int a, int32_t* fine, const int32_t* weights, bool mean);
  void ComposeOutput(bool mean);
  void AppendResult();

  // Alignment.
  struct AlignPyramid;
  struct AlignGrey;
  void EqualizeColours();
  void AlignTranslation();
  void AlignFull(int hundredthsOfDegree);
  void BuildAlignLevels(const uint32_t* image, uint32_t* store, AlignPyramid& pyr);
  uint64_t CostRows(const uint32_t* moving, const uint32_t* ref, int w, int h, int dx, int dy, double s);
  uint64_t CostWindow(const uint32_t* moving, const uint32_t* ref, int dx, int dy, double s);
  // False when cancelled.
  bool SearchPair(const AlignPyramid& ref, const AlignPyramid& cur, AlignResult& r);
  // Smoothed grey copies of a slot, halved and quartered, for the refinement.
  void BuildAlignGrey(const uint32_t* image, AlignGrey& grey);
  // Refines the search's result of an image against its predecessor to sub-pixel precision
  // (rotation too when `rotate`) and stores it in r.step; false when cancelled.
  bool RefineStep(const AlignGrey& ref, const AlignGrey& cur, bool rotate, AlignResult& r);
  // Resamples every image into the frame of the last one by the chained steps: shift and scale,
  // or the whole similarity when `rotated`. False when cancelled.
  bool PlaceInLastFrame(bool rotated);
  void ApplyShiftScale(int slot, double tx, double ty, double s);
  // Resamples the slot: pixel z (from the padded centre) takes the source at scale z + shift.
  void ApplySimilarity(int slot, double scaleRe, double scaleIm, double shiftRe, double shiftIm);
  void RotateNearest(const uint32_t* src, uint32_t* dst, double angle);

  RunFlag* run_ = nullptr;
  Callback callback_ = nullptr;
  uintptr_t user_ = 0;
  int64_t slotBytes_ = 0;
  int blockCount_ = 0;
  int n_ = 0, loaded_ = 0;
  int B_ = 0, H_ = 0, W_ = 0, h_ = 0, w_ = 0;
  int params_[4] = {100, 100, 100, 100};
  uint8_t firstHeader_[40] = {};
  int processors_;
  TurnProbe turnProbe_ = nullptr;
  LevelTable lv_;
  uint32_t uncleared_ = 0;  // accumulator slots (bit slot - kAccLevel0) still to be cleared

  // The pool: one start and one done event per thread; the task is read after the start.
  Kernel task_ = nullptr;
  void* taskArgs_ = nullptr;
  bool ending_ = false;
  int poolSize_ = 0;
  std::thread threads_[4];
  std::unique_ptr<win::Event> start_[4], done_[4];

  Slot slots_[kSlotCount];
  std::vector<Block> blocks_;
  std::vector<AlignResult> align_;
};

}  // namespace edf
