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
  const PyrExtractArgs g = *static_cast<const PyrExtractArgs*>(a);
  for (int y = start; y < g.PH; y += step) {
    const uint32_t* src = g.pixels + int64_t(y) * g.PW;
    int32_t* dst = g.level + int64_t(y + 2) * g.W0 + 2;
    if (g.shift < 0)
      for (int x = 0; x < g.PW; ++x) dst[x] = int32_t(((src[x] & 0xFF) + (src[x] >> 8 & 0xFF) + (src[x] >> 16 & 0xFF)) * 16 / 3);
    else
      for (int x = 0; x < g.PW; ++x) dst[x] = int32_t((src[x] >> g.shift & 0xFF) * 16);
  }
}

struct PyrReduceArgs {
  const int32_t* src;
  int32_t* dst;
  int W;      // reduced level
  int Wsrc;   // source level
  int last;   // reduced rows and columns 2 .. last, 2 .. lastX
  int lastX;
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
  const PyrBoxReduceArgs g = *static_cast<const PyrBoxReduceArgs*>(a);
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

// The energy reduction: level k+1 from level k, rows 2 .. last, columns 2 .. lastX.
EDF_KERNEL void PyrReduceKernel(void* a, int start, int step, int) {
  const PyrReduceArgs g = *static_cast<const PyrReduceArgs*>(a);
  for (int i = 2 + start; i <= g.last; i += step) {
    const int32_t* s0 = g.src + int64_t(2 * i - 2) * g.Wsrc;
    const int32_t* s1 = s0 + g.Wsrc;
    int32_t* out = g.dst + int64_t(i) * g.W;
    for (int j = 2; j <= g.lastX; ++j) out[j] = (s0[2 * j - 2] + s0[2 * j - 1] + s1[2 * j - 2] + s1[2 * j - 1]) / 4;
  }
}

// The 3 x 3 binomial sum (weights 1 2 1, 2 4 2, 1 2 1) at column x of three rows.
inline int32_t Binomial3Sum(const int32_t* e0, const int32_t* e1, const int32_t* e2, int x) {
  return e0[x - 1] + 2 * e0[x] + e0[x + 1] + 2 * e1[x - 1] + 4 * e1[x] + 2 * e1[x + 1] + e2[x - 1] + 2 * e2[x] + e2[x + 1];
}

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

// Rows of the bordered expansion of a coarse level, formed as needed; three are held, enough for
// the 3 x 3 smoothing of one row.
class ExpandedRows {
 public:
  ExpandedRows(const int32_t* coarse, int Wc, int W, int lastX, int lastY)
      : coarse_(coarse), Wc_(Wc), W_(W), lastX_(lastX), lastY_(lastY), store_(size_t(3) * size_t(W)) {
    for (int b = 0; b < 3; ++b) rows_[b] = store_.data() + size_t(b) * size_t(W);
  }
  // The expanded rows y - 1, y, y + 1.
  void Around(int y, const int32_t** e) {
    const int i0 = CoarseRow(y - 1), i1 = CoarseRow(y), i2 = CoarseRow(y + 1);
    e[0] = Row(i0, i1, i2), e[1] = Row(i1, i0, i2), e[2] = Row(i2, i0, i1);
  }

 private:
  int CoarseRow(int y) const { return std::clamp(y, 2, lastY_) / 2 + 1; }
  // The expanded row of coarse row i, formed in a buffer not holding `keep0` or `keep1`.
  const int32_t* Row(int i, int keep0, int keep1) {
    for (int b = 0; b < 3; ++b)
      if (held_[b] == i) return rows_[b];
    int b = 0;
    while (held_[b] == keep0 || held_[b] == keep1) ++b;
    held_[b] = i;
    const int32_t* c = coarse_ + int64_t(i) * Wc_;
    int32_t* e = rows_[b];
    const int lastX = lastX_, W = W_;
    e[0] = e[1] = c[2];
    for (int x = 2; x <= lastX; x += 2) {
      e[x] = c[x / 2 + 1];
      if (x + 1 <= lastX) e[x + 1] = c[x / 2 + 1];
    }
    for (int x = lastX + 1; x < W; ++x) e[x] = c[lastX / 2 + 1];
    return e;
  }
  const int32_t* coarse_;
  int Wc_, W_, lastX_, lastY_;
  std::vector<int32_t> store_;
  int32_t* rows_[3];
  int held_[3] = {-1, -1, -1};
};

EDF_KERNEL void PyrExpandLaplaceKernel(void* a, int start, int step, int) {
  const PyrExpandLaplaceArgs g = *static_cast<const PyrExpandLaplaceArgs*>(a);
  const int W = g.W;
  ExpandedRows rows(g.coarse, g.Wc, W, g.lastX, g.lastY);
  for (int y = 1 + start; y <= g.H - 2; y += step) {
    const int32_t* e[3];
    rows.Around(y, e);
    const int32_t *e0 = e[0], *e1 = e[1], *e2 = e[2];
    int32_t* v = g.level + int64_t(y) * W;
    if (g.square)
      for (int x = 1; x <= W - 2; ++x) {
        const int32_t d = v[x] - Binomial3Sum(e0, e1, e2, x) / 16;
        v[x] = d * d;
      }
    else
      for (int x = 1; x <= W - 2; ++x) v[x] -= Binomial3Sum(e0, e1, e2, x) / 16;
  }
}

// The rebuild's view of a coarser level: its expansion smoothed and edged by the one-value rule,
// row by row, each row handed to the combining step (at (x, y) the smoothed value at the
// position clamped to 1 .. lastEdge, 1 .. H - 2).
struct PyrExpandSmoothArgs {
  const int32_t* coarse;
  int Wc, W, H;
  int lastX, lastY;  // as for the Laplacian
  int lastEdge;      // last smoothed column the edge fill keeps
  bool rounded;
  EdfEngine::RowSink sink;
  void* sinkArgs;
};

EDF_KERNEL void PyrExpandSmoothKernel(void* a, int start, int step, int) {
  const PyrExpandSmoothArgs g = *static_cast<const PyrExpandSmoothArgs*>(a);
  const int W = g.W;
  ExpandedRows rows(g.coarse, g.Wc, W, g.lastX, g.lastY);
  std::vector<int32_t> up(static_cast<size_t>(W));
  for (int y = start; y < g.H; y += step) {
    const int32_t* e[3];
    rows.Around(std::clamp(y, 1, g.H - 2), e);
    const int32_t *e0 = e[0], *e1 = e[1], *e2 = e[2];
    int32_t* u = up.data();
    if (g.rounded)  // halves to even
      for (int x = 1; x <= W - 2; ++x) {
        const int32_t sum = Binomial3Sum(e0, e1, e2, x);
        u[x] = (sum + 7 + ((sum >> 4) & 1)) >> 4;
      }
    else
      for (int x = 1; x <= W - 2; ++x) u[x] = Binomial3Sum(e0, e1, e2, x) / 16;
    u[0] = u[1];
    for (int x = g.lastEdge + 1; x < W; ++x) u[x] = u[g.lastEdge];
    g.sink(g.sinkArgs, y, u);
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
  Dispatch(Vectorised<PyrExtractKernel>, &a, H_);
  FillLevelBorder(a.level, 0);
  ReleaseBuffer(image), MarkBufferDirty(kLevel0);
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
  Dispatch(Vectorised<PyrBoxReduceKernel>, &red, red.last - 1);
  FillLevelBorder(dst, k + 1), FillLevelBorder(dst + lv_.S, k + 1);
  SubtractExpansion(dst, k, src, false);
}

void EdfEngine::ForSmoothedExpansion(const int32_t* coarse, int k, bool rounded, RowSink sink, void* sinkArgs) {
  const int W = lv_.W[k], H = lv_.H[k];
  const bool extraCol = k >= 2 && lv_.ExtraColumn(k);
  PyrExpandSmoothArgs a{coarse, lv_.W[k + 1], W, H, extraCol ? W - 4 : W - 3, k != 0 && lv_.ExtraRow(k) ? H - 4 : H - 3,
                        extraCol ? W - 3 : W - 2, rounded, sink, sinkArgs};
  Dispatch(Vectorised<PyrExpandSmoothKernel>, &a, H);
}

void EdfEngine::SubtractExpansion(const int32_t* coarse, int k, int32_t* level, bool square) {
  const int W = lv_.W[k], H = lv_.H[k];
  PyrExpandLaplaceArgs lap{coarse, lv_.W[k + 1], level, W, H, 0, 0, square};
  lap.lastX = k >= 2 && lv_.ExtraColumn(k) ? W - 4 : W - 3;
  lap.lastY = k != 0 && lv_.ExtraRow(k) ? H - 4 : H - 3;
  Dispatch(Vectorised<PyrExpandLaplaceKernel>, &lap, H - 2);
  FillLevelEdge(level, k);
}

void EdfEngine::DecomposeEnergyLevel(int32_t* src, int k, int32_t* dst) {
  const int W = lv_.W[k];
  // No box here: the reduction reads the level itself, which stays as it is until its Laplacian
  // is formed.
  PyrReduceArgs red{src, dst, lv_.W[k + 1], W, ReducedLast(lv_, k + 1, true), ReducedLast(lv_, k + 1, false)};
  Dispatch(Vectorised<PyrReduceKernel>, &red, red.last - 1);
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
  Dispatch(Vectorised<PyrExtractKernel>, &a, H_);
  FillLevelBorder(a.level, 0);
  int32_t* pyr = Plane(kGreyPyramid);
  DecomposeEnergyLevel(a.level, 0, pyr + lv_.T[1]);
  for (int k = 1; k <= lv_.L; ++k) DecomposeEnergyLevel(pyr + lv_.T[k], k, pyr + lv_.T[k + 1]);
  ReleaseBuffer(image), MarkBufferDirty(kGrey0), MarkBufferDirty(kGreyPyramid);
}

}  // namespace edf
