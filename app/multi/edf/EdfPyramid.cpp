// The focus pyramids: per-channel Laplacian pyramids (values x 16) and the grey focus-energy
// pyramid (squared Laplacian), with their border rules. Integer arithmetic, truncating division.
// Grey is scaled by 16 like the colours: unscaled, a grey Laplacian below one level truncates to
// no energy at all and the fusion drops that detail even from sharp inputs; (16 x 255)^2 still
// fits 32 bits.
#include "app/multi/edf/EdfEngine.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace edf {

namespace {

struct PyrExtractArgs {
  const uint32_t* pixels;
  int32_t* level;
  int PW, PH, W0;
  int shift;  // channel byte * 8; -1 for grey (x 16 as well)
};

EDF_KERNEL void PyrExtractKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<PyrExtractArgs*>(a);
  for (int y = start; y < g.PH; y += step) {
    const uint32_t* src = g.pixels + int64_t(y) * g.PW;
    int32_t* dst = g.level + int64_t(y + 2) * g.W0 + 2;
    if (g.shift < 0)
      for (int x = 0; x < g.PW; ++x) dst[x] = int32_t(((src[x] & 0xFF) + (src[x] >> 8 & 0xFF) + (src[x] >> 16 & 0xFF)) * 16 / 3);
    else
      for (int x = 0; x < g.PW; ++x) dst[x] = int32_t((src[x] >> g.shift & 0xFF) * 16);
  }
}

struct PyrPlaneArgs {
  const int32_t* src;
  int32_t* dst;
  int32_t* dst2;  // second copy of a reduction, or null
  int W, H;       // level the kernel walks
  int Wsrc;       // source level width (reduce, expand)
  int Wdst, Hdst; // destination level (expand)
  int last;       // last row / column bound where the kernel needs one
  int lastX;
  bool square;
  bool rounded;   // smoothing rounded to nearest
};

// The colour reduction straight from level k: each reduced row takes its two rows of the 5 x 5
// box, formed as they are needed with the two-value border rule applied (box rows and columns
// clamped to 2 and to the last ones the border fill keeps), so the box is never written out.
struct PyrBoxReduceArgs {
  const int32_t* level;
  int W;
  int32_t *dst, *dst2;
  int Wd;
  int last, lastX;          // reduced rows and columns 2 .. last, 2 .. lastX
  int lastBoxRow, lastBoxCol;
};

EDF_KERNEL void PyrBoxReduceKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<PyrBoxReduceArgs*>(a);
  const int W = g.W;
  std::vector<int32_t> store(size_t(3) * size_t(W));
  int32_t* column = store.data();
  int32_t* box[2] = {store.data() + W, store.data() + 2 * W};
  auto boxRow = [&](int r, int32_t* out) {
    const int32_t* r0 = g.level + int64_t(r - 2) * W;
    const int32_t *r1 = r0 + W, *r2 = r1 + W, *r3 = r2 + W, *r4 = r3 + W;
    for (int x = 0; x < W; ++x) column[x] = r0[x] + r1[x] + r2[x] + r3[x] + r4[x];
    for (int x = 2; x <= W - 3; ++x)
      out[x] = (column[x - 2] + column[x - 1] + column[x] + column[x + 1] + column[x + 2] + 12) / 25;
    out[0] = out[1] = out[2];
    for (int x = g.lastBoxCol + 1; x < W; ++x) out[x] = out[g.lastBoxCol];
  };
  for (int i = 2 + start; i <= g.last; i += step) {
    boxRow(std::min(2 * i - 2, g.lastBoxRow), box[0]);
    boxRow(std::min(2 * i - 1, g.lastBoxRow), box[1]);
    const int32_t *s0 = box[0], *s1 = box[1];
    int32_t* out = g.dst + int64_t(i) * g.Wd;
    int32_t* out2 = g.dst2 + int64_t(i) * g.Wd;
    for (int j = 2; j <= g.lastX; ++j) out[j] = out2[j] = (s0[2 * j - 2] + s0[2 * j - 1] + s1[2 * j - 2] + s1[2 * j - 1]) / 4;
  }
}

// Level k+1 from the scratch of level k: rows 2 .. last, columns 2 .. lastX.
EDF_KERNEL void PyrReduceKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<PyrPlaneArgs*>(a);
  for (int i = 2 + start; i <= g.last; i += step) {
    const int32_t* s0 = g.src + int64_t(2 * i - 2) * g.Wsrc;
    const int32_t* s1 = s0 + g.Wsrc;
    int32_t* out = g.dst + int64_t(i) * g.W;
    int32_t* out2 = g.dst2 ? g.dst2 + int64_t(i) * g.W : nullptr;
    for (int j = 2; j <= g.lastX; ++j) {
      const int32_t v = (s0[2 * j - 2] + s0[2 * j - 1] + s1[2 * j - 2] + s1[2 * j - 1]) / 4;
      out[j] = v;
      if (out2) out2[j] = v;
    }
  }
}

// Each coarse value (rows and columns from 2) into its 2 x 2 block of the finer level.
EDF_KERNEL void PyrExpandKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<PyrPlaneArgs*>(a);
  for (int i = 2 + start; i < g.H; i += step) {
    if (2 * i - 1 >= g.Hdst) continue;
    const int32_t* src = g.src + int64_t(i) * g.W;
    int32_t* d0 = g.dst + int64_t(2 * i - 2) * g.Wdst;
    int32_t* d1 = d0 + g.Wdst;
    for (int j = 2; j < g.W && 2 * j - 1 < g.Wdst; ++j) d0[2 * j - 2] = d0[2 * j - 1] = d1[2 * j - 2] = d1[2 * j - 1] = src[j];
  }
}

inline int32_t Binomial3Sum(const int32_t* c, int64_t W) {
  return c[-W - 1] + 2 * c[-W] + c[-W + 1] + 2 * c[-1] + 4 * c[0] + 2 * c[1] + c[W - 1] + 2 * c[W] + c[W + 1];
}
inline int32_t Binomial3(const int32_t* c, int64_t W) { return Binomial3Sum(c, W) / 16; }

// The Laplacian straight from the coarser level: the expansion bordered by the two-value rule
// is, at (x, y), the coarse value at (c(x) / 2 + 1, r(y) / 2 + 1), where c and r clamp to 2 and
// to the last column and row the border fill keeps. Rows of that expansion are formed as they
// are needed, so the expanded level is never written out; the sums are the same as over it.
struct PyrExpandLaplaceArgs {
  const int32_t* coarse;
  int Wc;
  int32_t* level;
  int W, H;
  int lastX, lastY;  // last expanded column and row the border fill keeps
  bool square;
};

EDF_KERNEL void PyrExpandLaplaceKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<PyrExpandLaplaceArgs*>(a);
  const int W = g.W;
  std::vector<int32_t> store(size_t(3) * size_t(W));
  int32_t* rows[3] = {store.data(), store.data() + W, store.data() + 2 * W};
  int held[3] = {-1, -1, -1};  // coarse row in each buffer
  auto coarseRow = [&](int y) { return std::clamp(y, 2, g.lastY) / 2 + 1; };
  // The expanded row for coarse row i, in one of the buffers not holding `keep0` or `keep1`.
  auto expanded = [&](int i, int keep0, int keep1) -> const int32_t* {
    for (int b = 0; b < 3; ++b)
      if (held[b] == i) return rows[b];
    int b = 0;
    while (held[b] == keep0 || held[b] == keep1) ++b;
    held[b] = i;
    const int32_t* c = g.coarse + int64_t(i) * g.Wc;
    int32_t* e = rows[b];
    const int32_t first = c[2], last = c[g.lastX / 2 + 1];
    e[0] = e[1] = first;
    for (int x = 2; x <= g.lastX; x += 2) {
      e[x] = c[x / 2 + 1];
      if (x + 1 <= g.lastX) e[x + 1] = c[x / 2 + 1];
    }
    for (int x = g.lastX + 1; x < W; ++x) e[x] = last;
    return e;
  };
  for (int y = 1 + start; y <= g.H - 2; y += step) {
    const int i0 = coarseRow(y - 1), i1 = coarseRow(y), i2 = coarseRow(y + 1);
    const int32_t* e0 = expanded(i0, i1, i2);
    const int32_t* e1 = expanded(i1, i0, i2);
    const int32_t* e2 = expanded(i2, i0, i1);
    int32_t* v = g.level + int64_t(y) * W;
    if (g.square)
      for (int x = 1; x <= W - 2; ++x) {
        const int32_t d = v[x] - (e0[x - 1] + 2 * e0[x] + e0[x + 1] + 2 * e1[x - 1] + 4 * e1[x] + 2 * e1[x + 1] + e2[x - 1] +
                                  2 * e2[x] + e2[x + 1]) / 16;
        v[x] = d * d;
      }
    else
      for (int x = 1; x <= W - 2; ++x)
        v[x] -= (e0[x - 1] + 2 * e0[x] + e0[x + 1] + 2 * e1[x - 1] + 4 * e1[x] + 2 * e1[x + 1] + e2[x - 1] + 2 * e2[x] +
                 e2[x + 1]) / 16;
  }
}

// Plain smoothing into another plane, rows and columns 1 .. N-2.
EDF_KERNEL void PyrSmoothKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<PyrPlaneArgs*>(a);
  const int W = g.W;
  for (int y = 1 + start; y <= g.H - 2; y += step) {
    const int32_t* e = g.src + int64_t(y) * W;
    int32_t* out = g.dst + int64_t(y) * W;
    if (g.rounded)  // halves to even
      for (int x = 1; x <= W - 2; ++x) {
        const int32_t sum = Binomial3Sum(e + x, W);
        out[x] = (sum + 7 + ((sum >> 4) & 1)) >> 4;
      }
    else
      for (int x = 1; x <= W - 2; ++x) out[x] = Binomial3(e + x, W);
  }
}

}  // namespace

void EdfEngine::FillLevelBorder(int32_t* p, int k) const {
  const int W = lv_.W[k], H = lv_.H[k];
  const bool extraCol = k >= 2 && lv_.ExtraColumn(k);
  const bool extraRow = k != 0 && lv_.ExtraRow(k);
  for (int y = 0; y < H; ++y) {
    int32_t* r = p + int64_t(y) * W;
    r[0] = r[1] = r[2];
    if (!extraCol) r[W - 2] = r[W - 1] = r[W - 3];
    else r[W - 3] = r[W - 2] = r[W - 1] = r[W - 4];
  }
  auto copyRow = [&](int to, int from) { std::memcpy(p + int64_t(to) * W, p + int64_t(from) * W, size_t(W) * 4); };
  copyRow(0, 2), copyRow(1, 2);
  if (!extraRow) copyRow(H - 2, H - 3), copyRow(H - 1, H - 3);
  else copyRow(H - 3, H - 4), copyRow(H - 2, H - 4), copyRow(H - 1, H - 4);
}

void EdfEngine::FillLevelEdge(int32_t* p, int k) const {
  const int W = lv_.W[k], H = lv_.H[k];
  const bool extraCol = k >= 2 && lv_.ExtraColumn(k);
  for (int y = 0; y < H; ++y) {
    int32_t* r = p + int64_t(y) * W;
    r[0] = r[1];
    if (!extraCol) r[W - 1] = r[W - 2];
    else r[W - 2] = r[W - 1] = r[W - 3];
  }
  std::memcpy(p, p + W, size_t(W) * 4);
  std::memcpy(p + int64_t(H - 1) * W, p + int64_t(H - 2) * W, size_t(W) * 4);
}

void EdfEngine::ExtractChannel(int image, int channel) {
  PyrExtractArgs a{Pixels(image), Plane(kLevel0), W_, H_, lv_.W[0], channel * 8};
  Dispatch(PyrExtractKernel, &a, H_);
  FillLevelBorder(a.level, 0);
  ReleaseBuffer(image), MarkBufferDirty(kLevel0);
}

void EdfEngine::ExpandInto(const int32_t* coarse, int a, int32_t* scratch, bool) {
  PyrPlaneArgs e{};
  e.src = coarse, e.dst = scratch, e.W = lv_.W[a], e.H = lv_.H[a], e.Wdst = lv_.W[a - 1], e.Hdst = lv_.H[a - 1];
  Dispatch(PyrExpandKernel, &e, e.H - 2);
  FillLevelBorder(scratch, a - 1);
}

void EdfEngine::SmoothInto(const int32_t* expanded, int k, int32_t* out, bool rounded) {
  PyrPlaneArgs s{};
  s.src = expanded, s.dst = out, s.W = lv_.W[k], s.H = lv_.H[k], s.rounded = rounded;
  Dispatch(PyrSmoothKernel, &s, s.H - 2);
  FillLevelEdge(out, k);
}

namespace {

// Rows and columns of level k+1 that its border fill leaves alone.
int ReducedLast(const LevelTable& lv, int k1, bool rows) {
  const int n = rows ? lv.H[k1] : lv.W[k1];
  const bool extra = rows ? (k1 != 0 && lv.ExtraRow(k1)) : (k1 >= 2 && lv.ExtraColumn(k1));
  return extra ? n - 4 : n - 3;
}

}  // namespace

void EdfEngine::DecomposeColourLevel(int32_t* src, int k, int32_t* dst) {
  const int W = lv_.W[k], H = lv_.H[k];
  PyrBoxReduceArgs red{src, W, dst, dst + lv_.S, lv_.W[k + 1], ReducedLast(lv_, k + 1, true), ReducedLast(lv_, k + 1, false), 0, 0};
  red.lastBoxRow = k != 0 && lv_.ExtraRow(k) ? H - 4 : H - 3;
  red.lastBoxCol = k >= 2 && lv_.ExtraColumn(k) ? W - 4 : W - 3;
  Dispatch(PyrBoxReduceKernel, &red, red.last - 1);
  FillLevelBorder(dst, k + 1), FillLevelBorder(dst + lv_.S, k + 1);
  SubtractExpansion(dst, k, src, false);
}

void EdfEngine::SubtractExpansion(const int32_t* coarse, int k, int32_t* level, bool square) {
  const int W = lv_.W[k], H = lv_.H[k];
  PyrExpandLaplaceArgs lap{coarse, lv_.W[k + 1], level, W, H, 0, 0, square};
  lap.lastX = k >= 2 && lv_.ExtraColumn(k) ? W - 4 : W - 3;
  lap.lastY = k != 0 && lv_.ExtraRow(k) ? H - 4 : H - 3;
  Dispatch(PyrExpandLaplaceKernel, &lap, H - 2);
  FillLevelEdge(level, k);
}

void EdfEngine::DecomposeEnergyLevel(int32_t* src, int k, int32_t* dst) {
  const int W = lv_.W[k];
  // No box here: the reduction reads the level itself, which stays as it is until its Laplacian
  // is formed.
  PyrPlaneArgs red{};
  red.src = src, red.dst = dst, red.W = lv_.W[k + 1], red.Wsrc = W;
  red.last = ReducedLast(lv_, k + 1, true), red.lastX = ReducedLast(lv_, k + 1, false);
  Dispatch(PyrReduceKernel, &red, red.last - 1);
  FillLevelBorder(dst, k + 1);
  SubtractExpansion(dst, k, src, true);
}

void EdfEngine::BuildChannelPyramid() {
  int32_t* level0 = Plane(kLevel0);
  int32_t* pyr = Plane(kPyramid);
  DecomposeColourLevel(level0, 0, pyr + lv_.T[1]);
  for (int k = 1; k <= lv_.L; ++k) DecomposeColourLevel(pyr + lv_.T[k], k, pyr + lv_.T[k + 1]);
  MarkBufferDirty(kLevel0), MarkBufferDirty(kPyramid);
}

void EdfEngine::BuildFocusEnergyPyramid(int image) {
  PyrExtractArgs a{Pixels(image), Plane(kGrey0), W_, H_, lv_.W[0], -1};
  Dispatch(PyrExtractKernel, &a, H_);
  FillLevelBorder(a.level, 0);
  int32_t* pyr = Plane(kGreyPyramid);
  DecomposeEnergyLevel(a.level, 0, pyr + lv_.T[1]);
  for (int k = 1; k <= lv_.L; ++k) DecomposeEnergyLevel(pyr + lv_.T[k], k, pyr + lv_.T[k + 1]);
  ReleaseBuffer(image), MarkBufferDirty(kGrey0), MarkBufferDirty(kGreyPyramid);
}

}  // namespace edf
