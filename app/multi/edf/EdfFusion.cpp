// Fusion of the focus pyramids: method 0 keeps the coefficient of greatest focus energy,
// method 1 takes the energy-weighted mean; both rebuild the image with three gains.
#include "app/multi/edf/EdfEngine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace edf {

namespace {

struct FuseArgs {
  const int32_t* lap;     // new coefficients
  const int32_t* energy;  // focus energy
  int32_t* acc;
  int32_t* best;          // method 0: best energy so far; method 1: weight sums
  const int32_t* lowSrc;  // low-pass copy of the image (null at level 0)
  int32_t* lowDst;
  int W, H;
  uint8_t* chosen;        // method 0: where the image was the sharpest so far
};

// Red (with the energy): keeps the coefficient and energy where the image is the sharpest so
// far and notes where that was; green and blue (without): the energy is the same grey one, so
// they follow red's choice.
EDF_KERNEL void FuseMaxKernel(void* a, int start, int step, int) {
  const FuseArgs g = *static_cast<const FuseArgs*>(a);
  for (int y = start; y < g.H; y += step) {
    const int64_t o = int64_t(y) * g.W;
    const int32_t* lap = g.lap + o;
    int32_t* acc = g.acc + o;
    uint8_t* chosen = g.chosen + o;
    // Selections by masks (all ones where the image is sharper), so that the loops run on
    // vector blends rather than on branches that real pictures make unpredictable.
    if (g.energy) {
      const int32_t* energy = g.energy + o;
      int32_t* best = g.best + o;
      for (int x = 0; x < g.W; ++x) {
        const int32_t e = energy[x], b = best[x];
        const int32_t m = -int32_t(std::abs(b) < std::abs(e));
        acc[x] = (lap[x] & m) | (acc[x] & ~m);
        best[x] = (e & m) | (b & ~m);
        chosen[x] = uint8_t(m & 1);
      }
    } else {
      for (int x = 0; x < g.W; ++x) {
        const int32_t m = -int32_t(chosen[x]);
        acc[x] = (lap[x] & m) | (acc[x] & ~m);
      }
    }
    if (g.lowSrc) std::memcpy(g.lowDst + o, g.lowSrc + o, size_t(g.W) * 4);
  }
}

// Method 1 works in grey levels: rounding to nearest (halves to even, so that they do not all go
// one way) keeps the mean where it was, where the arithmetic shift lost half a level at every
// level of the pyramid.
inline int32_t GreyOf16(int32_t v) { return (v + 7 + ((v >> 4) & 1)) >> 4; }

EDF_KERNEL void FuseMeanKernel(void* a, int start, int step, int) {
  const FuseArgs g = *static_cast<const FuseArgs*>(a);
  for (int y = start; y < g.H; y += step) {
    const int64_t o = int64_t(y) * g.W;
    for (int64_t p = o; p < o + g.W; ++p) {
      int64_t w = g.energy[p], weights = g.best[p];
      int64_t sum = g.acc[p] + int64_t(GreyOf16(g.lap[p])) * w;
      // Halved with its weight sum, so the mean stays, while either leaves the 32-bit range; a
      // full-scale energy times a bright value needs more than one halving.
      while (sum > INT32_MAX || sum < INT32_MIN || weights + w > INT32_MAX) sum /= 2, weights /= 2, w /= 2;
      g.acc[p] = int32_t(sum);
      g.best[p] = int32_t(weights + w);
      if (g.lowSrc) g.lowDst[p] = GreyOf16(g.lowSrc[p]);
    }
  }
}

// v / l to nearest, l > 0.
inline int32_t RoundedQuotient(int64_t v, int64_t l) { return int32_t(v >= 0 ? (v + l / 2) / l : -((-v + l / 2) / l)); }

struct CombineArgs {
  int32_t* fine;
  const int32_t* weights;  // method 1: weight sums
  int W;
  int g, e;                // detail gain, coarse gain (percent)
  bool finest;             // level 1 into level 0: the expansion enters without the coarse gain
};

// Row y of the finer level with `up`, the smoothed expansion of the coarser rebuilt level.
EDF_KERNEL void CombineMaxRow(void* a, int y, const int32_t* up) {
  const CombineArgs c = *static_cast<const CombineArgs*>(a);
  int32_t* fine = c.fine + int64_t(y) * c.W;
  if (c.finest)
    for (int x = 0; x < c.W; ++x) fine[x] = fine[x] * c.g / 100 + up[x];
  else
    for (int x = 0; x < c.W; ++x) fine[x] = up[x] * c.e / 100 + fine[x] * c.g / 100;
}

EDF_KERNEL void CombineMeanRow(void* a, int y, const int32_t* up) {
  const CombineArgs c = *static_cast<const CombineArgs*>(a);
  int32_t* fine = c.fine + int64_t(y) * c.W;
  const int32_t* weights = c.weights + int64_t(y) * c.W;
  for (int x = 0; x < c.W; ++x) {
    const int64_t l = int64_t(weights[x]) * 100 / c.g;
    const int32_t v = l != 0 ? RoundedQuotient(fine[x], l) : 0;
    fine[x] = c.finest ? v + up[x] : v + up[x] * c.e / 100;
  }
}

struct OutputArgs {
  const int32_t *r, *g, *b;
  uint32_t* out;
  int W0, PW, PH;
  int64_t p0;
  bool mean;
};

EDF_KERNEL void OutputKernel(void* a, int start, int step, int) {
  const OutputArgs o = *static_cast<const OutputArgs*>(a);
  const int64_t scale = o.mean ? 16 : 1;
  // Rounded to nearest: truncating lost half a level of brightness.
  auto byte = [&](int32_t v) -> uint32_t { return uint32_t(std::clamp<int64_t>((v * scale * o.p0 + 800) / 1600, 0, 255)); };
  for (int y = start; y < o.PH; y += step) {
    const int64_t q = int64_t(y + 2) * o.W0 + 2;
    uint32_t* out = o.out + int64_t(y) * o.PW;
    for (int x = 0; x < o.PW; ++x) out[x] = byte(o.b[q + x]) | byte(o.g[q + x]) << 8 | byte(o.r[q + x]) << 16 | 1u << 24;
  }
}

constexpr size_t kClearChunk = size_t(1) << 20;
struct ClearArgs {
  char* p;
  size_t bytes;
};
void ClearKernel(void* a, int start, int step, int) {
  const ClearArgs c = *static_cast<const ClearArgs*>(a);
  for (size_t o = size_t(start) * kClearChunk; o < c.bytes; o += size_t(step) * kClearChunk)
    std::memset(c.p + o, 0, std::min(kClearChunk, c.bytes - o));
}

constexpr int kChannels[3] = {EdfEngine::kRed, EdfEngine::kGreen, EdfEngine::kBlue};

}  // namespace

// Each method uses only some of the accumulators: they are cleared when first used, so that the
// others cost neither the clearing nor their memory.
void EdfEngine::PrepareAccumulators() {
  if (!loaded_) return;
  lv_.Build(W_, H_);
  uncleared_ = (1u << (kBestPyramid + 3 - kAccLevel0)) - 1;
}

int32_t* EdfEngine::Accumulator(int s) {
  int32_t* p = Plane(s);
  const uint32_t bit = 1u << (s - kAccLevel0);
  if (p && (uncleared_ & bit)) {
    const bool isPyramid = (s >= kAccPyramid && s < kWeight0) || s >= kBestPyramid;
    ClearArgs c{reinterpret_cast<char*>(p), isPyramid ? size_t(3 * lv_.S) * 4 : size_t(lv_.W[0]) * size_t(lv_.H[0]) * 4};
    Dispatch(ClearKernel, &c, int((c.bytes + kClearChunk - 1) / kClearChunk));
    uncleared_ &= ~bit;
  }
  return p;
}

// Red keeps the best energy so far and notes where the image beat it (in the bytes of slot
// kBest0 + 1: level 0, then the pyramid at W0 x H0 + T_k); green and blue follow that choice,
// which is the same for them, without reading the energies again.
void EdfEngine::AccumulateChannelMax(int ci, int i) {
  ExtractChannel(i, kChannels[ci]);
  BuildChannelPyramid();
  const int32_t* pyr = Plane(kPyramid);
  int32_t* acc = Accumulator(kAccPyramid + ci);
  auto* chosen = reinterpret_cast<uint8_t*>(Plane(kBest0 + 1));
  const int32_t* energy = ci == 0 ? Plane(kGreyPyramid) : nullptr;
  int32_t* best = ci == 0 ? Accumulator(kBestPyramid) : nullptr;
  if (!pyr || !acc || !chosen || (ci == 0 && (!energy || !best))) return;
  const int64_t level0 = int64_t(lv_.W[0]) * lv_.H[0];
  for (int k = lv_.L; k >= 1; --k) {
    const int64_t t = lv_.T[k];
    FuseArgs a{pyr + t, energy ? energy + t : nullptr, acc + t, best ? best + t : nullptr, pyr + lv_.S + t, acc + lv_.S + t,
               lv_.W[k], lv_.H[k], chosen + level0 + t};
    Dispatch(Vectorised<FuseMaxKernel>, &a, a.H);
  }
  FuseArgs a0{Plane(kLevel0), ci == 0 ? Plane(kGrey0) : nullptr, Accumulator(kAccLevel0 + ci), ci == 0 ? Accumulator(kBest0) : nullptr,
              nullptr, nullptr, lv_.W[0], lv_.H[0], chosen};
  if (a0.lap && a0.acc && (ci != 0 || (a0.energy && a0.best))) Dispatch(Vectorised<FuseMaxKernel>, &a0, a0.H);
}

void EdfEngine::AccumulateImage(int i) {
  if (!loaded_) return;
  BuildFocusEnergyPyramid(i);
  for (int ci = 0; ci < 3; ++ci) AccumulateChannelMax(ci, i);
}

void EdfEngine::AccumulateChannelMean(int ci, int i) {
  ExtractChannel(i, kChannels[ci]);
  BuildChannelPyramid();
  const int32_t* pyr = Plane(kPyramid);
  const int32_t* energy = Plane(kGreyPyramid);
  int32_t* acc = Accumulator(kAccPyramid + ci);
  if (!pyr || !energy || !acc) return;
  for (int k = lv_.L; k >= 1; --k) {
    const int64_t t = lv_.T[k];
    FuseArgs a{pyr + t, energy + t, acc + t, acc + 2 * lv_.S + t, pyr + lv_.S + t, acc + lv_.S + t, lv_.W[k], lv_.H[k], nullptr};
    Dispatch(Vectorised<FuseMeanKernel>, &a, a.H);
  }
  FuseArgs a0{Plane(kLevel0), Plane(kGrey0), Accumulator(kAccLevel0 + ci), Accumulator(kWeight0 + ci), nullptr, nullptr, lv_.W[0], lv_.H[0], nullptr};
  if (a0.lap && a0.energy && a0.acc && a0.best) Dispatch(Vectorised<FuseMeanKernel>, &a0, a0.H);
}

void EdfEngine::AccumulatePyramid(int i) {
  if (!loaded_) return;
  BuildFocusEnergyPyramid(i);
  for (int ci = 0; ci < 3; ++ci) AccumulateChannelMean(ci, i);
}

// Expands level a of the working copy to the size of level a-1, smooths it and adds it to the
// finer level with the detail and coarse gains. Method 1's values are whole grey levels, so its
// smoothing rounds to nearest rather than losing half a level at every level.
void EdfEngine::ExpandAndAdd(int a, int32_t* fine, const int32_t* weights, bool mean) {
  const int32_t* work = Plane(kLevel0);
  const int p1 = params_[1], p2 = params_[2], L = lv_.L;
  CombineArgs c{fine, weights, lv_.W[a - 1], 100, 100, a == 1};
  c.g = a <= 3 ? 100 + (p1 - 100) * (12 - a) / 12 : 100;
  if (!mean) c.e = std::abs(a - L) >= 4 ? 100 + (p2 - 100) * a * a / (L * L) : 100;
  else c.e = std::abs(a - L) >= 2 ? 100 + (p2 - 100) * a / (8 * L) : 100;
  ForSmoothedExpansion(work + lv_.T[a], a - 1, mean, mean ? Vectorised<CombineMeanRow> : Vectorised<CombineMaxRow>, &c);
  MarkBufferDirty(kLevel0);
}

// The top level starts from the reduced copy alone: that copy already holds the level's detail,
// and adding the fused detail to it as well counted that band twice.
void EdfEngine::CollapseChannel(int ci, int32_t* out, bool mean) {
  int32_t* work = Plane(kLevel0);
  const int32_t* acc0 = Accumulator(kAccLevel0 + ci);
  const int32_t* acc = Accumulator(kAccPyramid + ci);
  const int32_t* weight0 = mean ? Accumulator(kWeight0 + ci) : nullptr;
  if (!work || !acc0 || !acc || (mean && !weight0) || !out) return;
  std::memcpy(out, acc0, size_t(lv_.W[0]) * size_t(lv_.H[0]) * 4);
  std::memcpy(work, acc, size_t(3 * lv_.S) * 4);
  const int L = lv_.L;
  const int64_t n = int64_t(lv_.W[L]) * lv_.H[L];
  for (int64_t p = 0; p < n; ++p) work[lv_.T[L] + p] = work[lv_.S + lv_.T[L] + p] * params_[2] / 100;
  for (int a = L; a >= 2; --a) ExpandAndAdd(a, work + lv_.T[a - 1], mean ? work + 2 * lv_.S + lv_.T[a - 1] : nullptr, mean);
  ExpandAndAdd(1, out, weight0, mean);
  MarkBufferDirty(kLevel0);
}

void EdfEngine::ComposeOutput(bool mean) {
  OutputArgs o{Plane(kPyramid), Plane(kScratch2), Plane(kScratch), Pixels(kResultSlot), lv_.W[0], W_, H_, params_[0], mean};
  if (!o.r || !o.g || !o.b || !o.out) return;
  Dispatch(Vectorised<OutputKernel>, &o, H_);
  MarkBufferDirty(kResultSlot);
}

void EdfEngine::ComposeSharpest(int p0, int p1, int p2) {
  params_[0] = p0, params_[1] = p1, params_[2] = p2;
  if (!loaded_ || lv_.L < 1) return;
  for (int ci = 0; ci < 3; ++ci) CollapseChannel(ci, Plane(kPyramid + ci), false), MarkBufferDirty(kPyramid + ci);
  ComposeOutput(false);
}

void EdfEngine::ComposeWeightedMean(int p0, int p1, int p2) {
  params_[0] = p0, params_[1] = p1, params_[2] = p2;
  if (!loaded_ || lv_.L < 1) return;
  for (int ci = 0; ci < 3; ++ci) CollapseChannel(ci, Plane(kPyramid + ci), true), MarkBufferDirty(kPyramid + ci);
  ComposeOutput(true);
}

void EdfEngine::AppendResult() {
  if (!loaded_ || n_ < 1) return;
  // With a full table the result slot is the next image slot itself.
  if (n_ < kResultSlot) {
    uint32_t* dst = Pixels(n_);
    const uint32_t* src = Pixels(kResultSlot);
    if (!dst || !src) return;
    for (int64_t p = 0, e = int64_t(W_) * H_; p < e; ++p) dst[p] = (src[p] & 0x00FFFFFFu) | 1u << 24;
    MarkBufferDirty(n_), ReleaseBuffer(kResultSlot);
  }
  ++n_;
}

void EdfEngine::WriteResult(uint8_t* bits) {
  if (!loaded_) return;
  AppendResult();
  const uint32_t* src = SlotPixels(std::min(n_ - 1, int(kResultSlot)));
  if (!src || !bits) return;
  const int64_t stride = Stride24(w_);
  for (int r = 0; r < h_; ++r) {
    const uint32_t* s = src + int64_t(B_ + r) * W_ + B_;
    uint8_t* d = bits + stride * r;
    for (int x = 0; x < w_; ++x, d += 3) d[0] = uint8_t(s[x]), d[1] = uint8_t(s[x] >> 8), d[2] = uint8_t(s[x] >> 16);
  }
}

}  // namespace edf
