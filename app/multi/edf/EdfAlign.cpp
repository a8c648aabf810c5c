// Alignment of a focus stack: colour equalisation, then a coarse-to-fine search of shift and
// scale (and rotation) of every image against its predecessor, chained so that every image is
// resampled into the frame of the last one.
#include "app/multi/edf/EdfEngine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace edf {

namespace {

constexpr uint64_t kRejected = uint64_t(1) << 60;
constexpr int kMaxPasses = 256;  // the strict-improvement rules end a search; this bounds it

inline int B0(uint32_t v) { return int(v & 0xFF); }
inline int B1(uint32_t v) { return int(v >> 8 & 0xFF); }
inline int B2(uint32_t v) { return int(v >> 16 & 0xFF); }

inline uint64_t PixelCost(uint32_t m, uint32_t r) {
  const int d0 = B0(m) - B0(r), d1 = B1(m) - B1(r), d2 = B2(m) - B2(r);
  return uint64_t(d0 * d0 / 16) + uint64_t(d1 * d1 / 16) + uint64_t(d2 * d2 / 16);
}

struct AlignHalfArgs {
  const uint32_t* src;
  uint32_t* dst;
  int sw, dw, dh;
};

void AlignHalfKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<AlignHalfArgs*>(a);
  for (int y = start; y < g.dh; y += step) {
    const uint32_t* r0 = g.src + int64_t(2 * y) * g.sw;
    const uint32_t* r1 = r0 + g.sw;
    uint32_t* out = g.dst + int64_t(y) * g.dw;
    for (int x = 0; x < g.dw; ++x) {
      const uint32_t a0 = r0[2 * x], a1 = r0[2 * x + 1], b0 = r1[2 * x], b1 = r1[2 * x + 1];
      const uint32_t c0 = uint32_t(B0(a0) + B0(a1) + B0(b0) + B0(b1) + 2) / 4;
      const uint32_t c1 = uint32_t(B1(a0) + B1(a1) + B1(b0) + B1(b1) + 2) / 4;
      const uint32_t c2 = uint32_t(B2(a0) + B2(a1) + B2(b0) + B2(b1) + 2) / 4;
      out[x] = c0 | c1 << 8 | c2 << 16;
    }
  }
}

struct AlignCostArgs {
  const uint32_t* moving;
  const uint32_t* ref;
  int w;
  const int* cols;  // moving column per sample column
  int x0, x1, xstep;
  int y0, ystep, rows;
  int yclampLo, yclampHi;
  double inv, half;  // 1/s and the centre row
  int dy;
  // Window variant: only samples inside the disc.
  bool disc;
  int64_t cx, cy, r2;
  uint64_t partial[4];
};

void AlignCostKernel(void* a, int start, int step, int thread) {
  auto& g = *static_cast<AlignCostArgs*>(a);
  uint64_t sum = 0;
  for (int i = start; i < g.rows; i += step) {
    const int y = g.y0 + i * g.ystep;
    int yy = int(((y - g.dy) - g.half) * g.inv + g.half + 0.5);
    yy = std::clamp(yy, g.yclampLo, g.yclampHi);
    const uint32_t* m = g.moving + int64_t(yy) * g.w;
    const uint32_t* r = g.ref + int64_t(y) * g.w;
    for (int x = g.x0, k = 0; x < g.x1; x += g.xstep, ++k) {
      if (g.disc && (x - g.cx) * (x - g.cx) + (y - g.cy) * (y - g.cy) > g.r2) continue;
      sum += PixelCost(m[g.cols[k]], r[x]);
    }
  }
  g.partial[thread] = sum;
}

bool Rejected(int w, int h, int dx, int dy, double s) {
  const double inv = 1.0 / s;
  return std::abs(dx) > w / 8 || std::abs(dy) > h / 8 || inv < 0.95 || inv > 1.05;
}

struct AlignShiftArgs {
  const uint32_t* src;
  uint32_t* dst;
  int W, B, w, h;
  const int* iu;
  const int* fx;
  const bool* colFlag;
  double ty, s, halfH;
};

void AlignShiftKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<AlignShiftArgs*>(a);
  for (int y = g.B + start; y < g.B + g.h; y += step) {
    double v = ((y - g.ty) - g.halfH) * g.s + g.halfH;
    int iv = int(v);
    bool rowFlag = false;
    if (iv < g.B) iv = g.B, v = g.B, rowFlag = true;
    if (iv > g.B + g.h - 2) iv = g.B + g.h - 2, v = iv, rowFlag = true;
    const int64_t fy = int64_t((v - iv) * 2048);
    const uint32_t* r0 = g.src + int64_t(iv) * g.W;
    const uint32_t* r1 = r0 + g.W;
    uint32_t* out = g.dst + int64_t(y) * g.W;
    for (int k = 0; k < g.w; ++k) {
      const int u = g.iu[k];
      const int64_t fx = g.fx[k];
      const uint32_t p00 = r0[u], p10 = r0[u + 1], p01 = r1[u], p11 = r1[u + 1];
      const int64_t w00 = (2048 - fx) * (2048 - fy), w10 = fx * (2048 - fy), w01 = (2048 - fx) * fy, w11 = fx * fy;
      uint32_t px = 0;
      for (int sh = 0; sh < 24; sh += 8) {
        const int64_t c = (w00 * (p00 >> sh & 0xFF) + w10 * (p10 >> sh & 0xFF) + w01 * (p01 >> sh & 0xFF) +
                           w11 * (p11 >> sh & 0xFF)) / 4194304;
        px |= uint32_t(std::min<int64_t>(c, 255)) << sh;
      }
      uint32_t mark = (p00 | p10 | p01 | p11) >> 24;
      if (rowFlag || g.colFlag[k]) mark |= 16;
      out[g.B + k] = px | mark << 24;
    }
  }
}

struct AlignRotateArgs {
  const uint32_t* src;
  uint32_t* dst;
  int W, H;
  int64_t c, sn;
};

// Wraps into 0 .. n - 1; most coordinates are already inside.
inline int Wrap(int64_t v, int n) { return v >= 0 && v < n ? int(v) : int(((v % n) + n) % n); }

void AlignRotateKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<AlignRotateArgs*>(a);
  for (int y = start; y < g.H; y += step) {
    const int64_t yy = 2 * (y - g.H / 2) + 1;
    const int64_t bx = yy * g.sn + 1024, by = yy * g.c + 1024;
    uint32_t* out = g.dst + int64_t(y) * g.W;
    for (int x = 0; x < g.W; ++x) {
      const int64_t xx = 2 * (x - g.W / 2) + 1;
      // An arithmetic shift is the floor of the division by 4096.
      const int64_t sx = ((xx * g.c + bx) >> 12) + g.W / 2;
      const int64_t sy = ((by - xx * g.sn) >> 12) + g.H / 2;
      out[x] = g.src[int64_t(Wrap(sy, g.H)) * g.W + Wrap(sx, g.W)];
    }
  }
}

struct AlignTransformArgs {
  const uint32_t* src;
  uint32_t* dst;
  int W, H;
  double m00, m01, m02, m10, m11, m12;  // source column and row of destination (x, y)
};

void AlignTransformKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<AlignTransformArgs*>(a);
  for (int y = start; y < g.H; y += step) {
    uint32_t* out = g.dst + int64_t(y) * g.W;
    const double u0 = g.m01 * y + g.m02, v0 = g.m11 * y + g.m12;
    for (int x = 0; x < g.W; ++x) {
      double u = g.m00 * x + u0;
      double v = g.m10 * x + v0;
      bool flag = false;
      if (u < 0 || u >= g.W) u = std::fmod(std::fmod(u, g.W) + g.W, g.W), flag = true;
      if (v < 0 || v >= g.H) v = std::fmod(std::fmod(v, g.H) + g.H, g.H), flag = true;
      const int iu = std::min(int(u), g.W - 1), iv = std::min(int(v), g.H - 1);
      const double fx = u - iu, fy = v - iv;
      const int iu1 = (iu + 1) % g.W, iv1 = (iv + 1) % g.H;
      const uint32_t p00 = g.src[int64_t(iv) * g.W + iu], p10 = g.src[int64_t(iv) * g.W + iu1];
      const uint32_t p01 = g.src[int64_t(iv1) * g.W + iu], p11 = g.src[int64_t(iv1) * g.W + iu1];
      uint32_t px = 0;
      for (int sh = 0; sh < 24; sh += 8) {
        const double c = (1 - fx) * (1 - fy) * (p00 >> sh & 0xFF) + fx * (1 - fy) * (p10 >> sh & 0xFF) +
                         (1 - fx) * fy * (p01 >> sh & 0xFF) + fx * fy * (p11 >> sh & 0xFF);
        px |= uint32_t(std::min(255.0, c)) << sh;
      }
      const uint32_t mark = flag ? 16u : (p00 | p10 | p01 | p11) >> 24;
      out[x] = px | mark << 24;
    }
  }
}

// ---- sub-pixel refinement: Gauss-Newton on smoothed grey copies ----

// The grey copies are smoothed by a binomial of 17 taps (sigma 2 pixels) before halving: the
// finest detail is where neighbouring images of a stack differ most in sharpness, and bilinear
// reads of it shift with the fraction; both bias a sub-pixel match.
constexpr int kAlignSmoothRadius = 8;

struct AlignGreyRowsArgs {
  const uint32_t* src;
  float* across;  // rows smoothed across, W x H
  float* half;
  float* pad[4];  // per thread: one grey row with its edges repeated, then two smoothed rows
  int W, H;
  float taps[2 * kAlignSmoothRadius + 1];
};

// Row y: grey sums smoothed across.
void AlignGreyAcrossKernel(void* a, int start, int step, int thread) {
  auto& g = *static_cast<AlignGreyRowsArgs*>(a);
  constexpr int r = kAlignSmoothRadius;
  float* grey = g.pad[thread];
  for (int y = start; y < g.H; y += step) {
    const uint32_t* in = g.src + int64_t(y) * g.W;
    for (int x = 0; x < g.W; ++x) grey[r + x] = float(B0(in[x]) + B1(in[x]) + B2(in[x]));
    for (int k = 0; k < r; ++k) grey[k] = grey[r], grey[r + g.W + k] = grey[r + g.W - 1];
    float* out = g.across + int64_t(y) * g.W;
    for (int x = 0; x < g.W; ++x) out[x] = g.taps[0] * grey[x];
    for (int k = 1; k <= 2 * r; ++k) {
      const float t = g.taps[k];
      const float* p = grey + k;
      for (int x = 0; x < g.W; ++x) out[x] += t * p[x];
    }
  }
}

// Rows 2y and 2y + 1 smoothed down (edges repeated), then row y of the halved copy.
void AlignGreyDownKernel(void* a, int start, int step, int thread) {
  auto& g = *static_cast<AlignGreyRowsArgs*>(a);
  constexpr int rad = kAlignSmoothRadius;
  float* rows = g.pad[thread];
  for (int y = start; y < g.H / 2; y += step) {
    for (int i = 0; i < 2; ++i) {
      float* out = rows + int64_t(i) * g.W;
      for (int k = 0; k <= 2 * rad; ++k) {
        const float t = g.taps[k];
        const float* c = g.across + int64_t(std::clamp(2 * y + i + k - rad, 0, g.H - 1)) * g.W;
        if (k == 0)
          for (int x = 0; x < g.W; ++x) out[x] = t * c[x];
        else
          for (int x = 0; x < g.W; ++x) out[x] += t * c[x];
      }
    }
    const float* r0 = rows;
    const float* r1 = rows + g.W;
    float* out = g.half + int64_t(y) * (g.W / 2);
    for (int x = 0; x < g.W / 2; ++x) out[x] = 0.25f * (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]);
  }
}

// Scale, turn, the two shifts, then the gain and offset of the reference.
constexpr int kAlignParams = 6;
constexpr int kAlignTri = kAlignParams * (kAlignParams + 1) / 2;
// The upper half of the normal matrix, the right side, e^2 and the count.
constexpr int kAlignErr = kAlignTri + kAlignParams, kAlignCount = kAlignErr + 1;
constexpr int kAlignRefineSums = kAlignCount + 1;

struct AlignRefineArgs {
  const float* ref;
  const float* mov;
  int w;                 // row stride
  int x0, x1, y0, grid;  // samples x0 <= x < x1 (step grid) on `rows` rows from y0
  int rows;
  double lox, hix, loy, hiy;  // the moving image is read at lo <= u < hi
  double cx, cy, invR;
  double ar, ai, tr, ti;
  double gain, offset;
  double* sums;  // kAlignRefineSums per row
};

// Per sample: the error of the moving image read through the map against the reference (times
// the gain, plus the offset), and the terms for scale, turn and the two shifts (X, Y scaled by
// 1/R) from the gradient of the moving image as read (the reference's gradient would pull the
// scale wherever the two images differ in sharpness), then for gain and offset.
void AlignRefineKernel(void* a, int start, int step, int) {
  auto& g = *static_cast<AlignRefineArgs*>(a);
  for (int i = start; i < g.rows; i += step) {
    const int y = g.y0 + i * g.grid;
    const double Y = y - g.cy, Yn = Y * g.invR;
    const float* r = g.ref + int64_t(y) * g.w;
    double acc[kAlignRefineSums] = {};
    for (int x = g.x0; x < g.x1; x += g.grid) {
      const double X = x - g.cx;
      const double u = g.cx + g.ar * X - g.ai * Y + g.tr;
      const double v = g.cy + g.ai * X + g.ar * Y + g.ti;
      if (!(u >= g.lox && u < g.hix && v >= g.loy && v < g.hiy)) continue;
      const int iu = int(u), iv = int(v);
      const double fx = u - iu, fy = v - iv;
      const float* m = g.mov + int64_t(iv) * g.w + iu;
      const int64_t w = g.w;
      auto read = [&](int64_t offset) {
        const float* p = m + offset;
        const double top = p[0] + fx * (p[1] - p[0]), bottom = p[w] + fx * (p[w + 1] - p[w]);
        return top + fy * (bottom - top);
      };
      const double e = read(0) - g.gain * r[x] - g.offset;
      const double mx = 0.5 * (read(1) - read(-1)), my = 0.5 * (read(w) - read(-w));
      const double gx = g.ar * mx + g.ai * my, gy = g.ar * my - g.ai * mx;
      const double Xn = X * g.invR;
      const double j[kAlignParams] = {gx * Xn + gy * Yn, gy * Xn - gx * Yn, gx, gy, -double(r[x]), -1.0};
      int k = 0;
      for (int p = 0; p < kAlignParams; ++p)
        for (int q = p; q < kAlignParams; ++q) acc[k++] += j[p] * j[q];
      for (int p = 0; p < kAlignParams; ++p) acc[kAlignTri + p] += j[p] * e;
      acc[kAlignErr] += e * e;
      acc[kAlignCount] += 1;
    }
    std::memcpy(g.sums + int64_t(i) * kAlignRefineSums, acc, sizeof acc);
  }
}

// Solves the n x n system in place (partial pivoting); false when it is singular.
bool AlignSolve(double m[kAlignParams][kAlignParams], double b[kAlignParams], int n, double out[kAlignParams]) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::abs(m[r][c]) > std::abs(m[p][c])) p = r;
    if (!(std::abs(m[p][c]) > 1e-9)) return false;
    std::swap(m[p], m[c]), std::swap(b[p], b[c]);
    for (int r = c + 1; r < n; ++r) {
      const double f = m[r][c] / m[c][c];
      for (int k = c; k < n; ++k) m[r][k] -= f * m[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    double v = b[c];
    for (int k = c + 1; k < n; ++k) v -= m[c][k] * out[k];
    out[c] = v / m[c][c];
  }
  return true;
}

}  // namespace

struct EdfEngine::AlignPyramid {
  const uint32_t* level[32] = {};
  int w[32] = {}, h[32] = {};
  int count = 0;
};

struct EdfEngine::AlignGrey {
  std::vector<float> half, quarter;  // W/2 x H/2 and W/4 x H/4
  std::vector<float> across, pad;    // on the way
};

namespace {

using AlignComplex = std::complex<double>;

// Whether z -> scale z + shift moves no point of a frame with half-diagonal r by a thousandth of
// a pixel.
bool AlignIsIdentity(AlignComplex scale, AlignComplex shift, double r) {
  return std::abs(scale - 1.0) * r + std::abs(shift) < 1e-3;
}

// The coarsest level of the refinement: the quarter copies where they keep some detail, else the
// halved ones.
int AlignRefineCoarsest(int w, int h) { return w >= 272 && h >= 272 ? 2 : 1; }

}  // namespace

void EdfEngine::Align(int level, int maxAngleTenths) {
  EqualizeColours();
  if (IsCancelled()) return;
  if (level == 1) AlignTranslation();
  else AlignFull(maxAngleTenths * 10);
}

void EdfEngine::EqualizeColours() {
  const int n = loaded_;
  std::vector<int64_t> sums(size_t(n) * 3, 1);
  const int ys = H_ / 100 + 1, xs = W_ / 100 + 1;
  for (int i = 0; i < n; ++i) {
    if (IsCancelled()) return;
    const uint32_t* p = SlotPixels(i);
    int64_t s[3] = {};
    for (int y = 0; y < H_; y += ys)
      for (int x = 0; x < W_; x += xs) {
        const uint32_t v = p[int64_t(y) * W_ + x];
        s[0] += B2(v), s[1] += B1(v), s[2] += B0(v);
      }
    for (int c = 0; c < 3; ++c) sums[size_t(i) * 3 + size_t(c)] = s[c] ? s[c] : 1;
  }
  const int64_t* target = &sums[size_t(n - 1) * 3];
  for (int i = 0; i < n; ++i) {
    if (IsCancelled()) return;
    int32_t g[3];
    for (int c = 0; c < 3; ++c) g[c] = int32_t(target[c] * 64 / sums[size_t(i) * 3 + size_t(c)]);
    int32_t table[3][256];
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) table[c][v] = std::min<int32_t>(255, int32_t(int64_t(v) * g[c] / 64));
    uint32_t* p = Pixels(i);
    for (int64_t q = 0, e = int64_t(W_) * H_; q < e; ++q) {
      const uint32_t v = p[q];
      const int R = B2(v), G = B1(v), B = B0(v);
      int r = table[0][R], gg = table[1][G], b = table[2][B];
      if (r >= 255 || gg >= 255 || b >= 255) {
        const int64_t rr = int64_t(R) * g[0] / 64, g2 = int64_t(G) * g[1] / 64, bb = int64_t(B) * g[2] / 64;
        const int64_t d = std::max<int64_t>({rr, g2, bb, 1});
        r = int(std::min<int64_t>(255, rr * 255 / d)), gg = int(std::min<int64_t>(255, g2 * 255 / d));
        b = int(std::min<int64_t>(255, bb * 255 / d));
      }
      p[q] = uint32_t(b) | uint32_t(gg) << 8 | uint32_t(r) << 16 | (v & 0xFF000000u);
    }
    MarkBufferDirty(i);
  }
}

void EdfEngine::BuildAlignLevels(const uint32_t* image, uint32_t* store, AlignPyramid& pyr) {
  pyr.level[0] = image, pyr.w[0] = W_, pyr.h[0] = H_, pyr.count = 1;
  int64_t offset = 0;
  while (pyr.count < 32 && pyr.w[pyr.count - 1] > 32 && pyr.h[pyr.count - 1] > 32) {
    const int k = pyr.count;
    AlignHalfArgs a{pyr.level[k - 1], store + offset, pyr.w[k - 1], pyr.w[k - 1] / 2, pyr.h[k - 1] / 2};
    Dispatch(AlignHalfKernel, &a, a.dh);
    pyr.level[k] = a.dst, pyr.w[k] = a.dw, pyr.h[k] = a.dh;
    offset += int64_t(a.dw) * a.dh;
    ++pyr.count;
  }
}

uint64_t EdfEngine::CostRows(const uint32_t* moving, const uint32_t* ref, int w, int h, int dx, int dy, double s) {
  if (Rejected(w, h, dx, dy, s)) return kRejected;
  const double inv = 1.0 / s;
  const int wc = w - w / 32;
  const int xstep = std::max(2, w / 1000), ystep = std::max(2, h / 1000);
  const int x0 = w / 32, x1 = w - w / 32;
  std::vector<int> cols;
  for (int x = x0; x < x1; x += xstep)
    cols.push_back(std::clamp(int(((x - dx) - w / 2) * inv + w / 2 + 0.5), wc / 16, wc * 15 / 16));
  AlignCostArgs a{};
  a.moving = moving, a.ref = ref, a.w = w, a.cols = cols.data(), a.x0 = x0, a.x1 = x1, a.xstep = xstep;
  a.y0 = h / 32, a.ystep = ystep, a.rows = (h - h / 32 - a.y0 + ystep - 1) / ystep;
  a.yclampLo = h / 16, a.yclampHi = h * 15 / 16, a.inv = inv, a.half = h / 2, a.dy = dy;
  Dispatch(AlignCostKernel, &a, a.rows);
  uint64_t sum = 0;
  for (uint64_t p : a.partial) sum += p;
  return sum;
}

uint64_t EdfEngine::CostWindow(const uint32_t* moving, const uint32_t* ref, int dx, int dy, double s) {
  const int W = W_, H = H_;
  if (Rejected(W, H, dx, dy, s)) return kRejected;
  const double inv = 1.0 / s;
  const int cx = W / 2 - W / 32, cy = H / 2 - H / 32;
  const int r = H < W ? cy - H / 16 : cx - W / 16;
  const int xstep = std::max(2, W / 1000), ystep = std::max(2, H / 1000);
  std::vector<int> cols;
  for (int x = cx - r; x < cx + r; x += xstep)
    cols.push_back(std::clamp(int(((x - dx) - W / 2) * inv + W / 2 + 0.5), 2, std::min(W - 1, (cx + r) * 17 / 16)));
  AlignCostArgs a{};
  a.moving = moving, a.ref = ref, a.w = W, a.cols = cols.data(), a.x0 = cx - r, a.x1 = cx + r, a.xstep = xstep;
  a.y0 = cy - r, a.ystep = ystep, a.rows = (2 * r + ystep - 1) / ystep;
  a.yclampLo = 2, a.yclampHi = std::min(H - 1, (cy + r) * 17 / 16), a.inv = inv, a.half = H / 2, a.dy = dy;
  a.disc = true, a.cx = cx, a.cy = cy, a.r2 = int64_t(r) * r;
  Dispatch(AlignCostKernel, &a, a.rows);
  uint64_t sum = 0;
  for (uint64_t p : a.partial) sum += p;
  return sum;
}

bool EdfEngine::SearchPair(const AlignPyramid& ref, const AlignPyramid& cur, AlignResult& r) {
  int dx = 0, dy = 0;
  double s = 1.0;
  const int coarsest = std::min(ref.count, cur.count) - 1;
  auto cost = [&](int k, int x, int y, double sc) { return CostRows(cur.level[k], ref.level[k], ref.w[k], ref.h[k], x, y, sc); };
  // x then y steps while one improves; false when cancelled.
  auto shiftSteps = [&](int k, uint64_t& best, bool& changed) {
    changed = false;
    for (int* v : {&dx, &dy}) {
      const int at = *v;
      for (int cand : {at - 1, at + 1}) {
        if (IsCancelled()) return false;
        const uint64_t c = v == &dx ? cost(k, cand, dy, s) : cost(k, dx, cand, s);
        if (c < best) best = c, *v = cand;
      }
      changed |= *v != at;
    }
    return true;
  };
  for (int k = std::max(coarsest, 0); k >= (coarsest > 0 ? 1 : 0); --k) {
    if (IsCancelled()) return false;
    uint64_t best = cost(k, dx, dy, s);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      bool changed = false;
      if (!shiftSteps(k, best, changed)) return false;
      if (changed) continue;
      const int Ln = std::max(ref.w[k], ref.h[k]);
      const double q = double(Ln + 2) / Ln - 1;
      const double s0 = s;
      uint64_t prev = best;
      for (double t = s0 + q;; t += q) {
        if (IsCancelled()) return false;
        const uint64_t c = cost(k, dx, dy, t);
        if (c > best) break;
        if (c < best) best = c, s = t;
      }
      for (double t = s0 - q;; t -= q) {
        if (IsCancelled()) return false;
        const uint64_t c = cost(k, dx, dy, t);
        if (c > prev) break;
        prev = c;
        if (c < best) best = c, s = t;
      }
      if (s == s0) break;
    }
    if (k > 0) dx *= 2, dy *= 2;
  }
  // Level 0: shift steps only, while they improve.
  if (coarsest > 0) {
    uint64_t best = cost(0, dx, dy, s);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      bool changed = false;
      if (!shiftSteps(0, best, changed)) return false;
      if (!changed) break;
    }
  }
  r.dx = dx, r.dy = dy, r.scale = s;
  return true;
}

void EdfEngine::BuildAlignGrey(const uint32_t* image, AlignGrey& grey) {
  const size_t padWidth = size_t(std::max(W_ + 2 * kAlignSmoothRadius, 2 * W_));
  grey.across.resize(size_t(W_) * size_t(H_));
  grey.half.resize(size_t(W_ / 2) * size_t(H_ / 2));
  grey.pad.resize(4 * padWidth);
  AlignGreyRowsArgs a{};
  a.src = image, a.across = grey.across.data(), a.half = grey.half.data(), a.W = W_, a.H = H_;
  for (int k = 0; k < 4; ++k) a.pad[k] = grey.pad.data() + size_t(k) * padWidth;
  double c[2 * kAlignSmoothRadius + 1] = {1};  // binomial coefficients
  for (int k = 0; k < 2 * kAlignSmoothRadius; ++k)
    for (int i = k + 1; i > 0; --i) c[i] += c[i - 1];
  for (int i = 0; i <= 2 * kAlignSmoothRadius; ++i) a.taps[i] = float(std::ldexp(c[i], -2 * kAlignSmoothRadius));
  Dispatch(AlignGreyAcrossKernel, &a, H_);
  Dispatch(AlignGreyDownKernel, &a, H_ / 2);
  const int hw = W_ / 2, qw = W_ / 4, qh = H_ / 4;
  grey.quarter.resize(size_t(qw) * size_t(qh));
  for (int y = 0; y < qh; ++y) {
    const float* r0 = grey.half.data() + int64_t(2 * y) * hw;
    const float* r1 = r0 + hw;
    float* out = grey.quarter.data() + int64_t(y) * qw;
    for (int x = 0; x < qw; ++x) out[x] = 0.25f * (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]);
  }
}

// The search leaves whole-pixel shifts and a scale step of 2 / L; chained over a stack these
// errors add up at the corners. Starting from its result, Gauss-Newton steps on the smoothed
// quarter and then half copies (the moving image read through the map and composed with each
// small step, the reference's gain and offset fitted alongside) bring the map to a fraction of a
// pixel. The whole-size copies would add only the detail that biases the match. The result is
// kept when it matches better than the search's own map, moves it by more than a trifle and
// stays within the search's limits.
bool EdfEngine::RefineStep(const AlignGrey& ref, const AlignGrey& cur, bool rotate, AlignResult& r) {
  const AlignComplex searchScale = std::polar(1.0, rotate ? -r.angle : 0.0) / r.scale;
  const AlignComplex searchShift = -searchScale * AlignComplex(r.dx, r.dy);
  r.step = {searchScale.real(), searchScale.imag(), searchShift.real(), searchShift.imag()};

  struct Level {
    const float* ref;
    const float* mov;
    int stride, lox, hix, loy, hiy;  // valid pixels lo .. hi
    double cx, cy, unit;             // centre; level pixels per whole pixel
  };
  // Level k pixel i covers pixels 2i and 2i + 1 of level k - 1 (0: the whole image).
  Level levels[3] = {{nullptr, nullptr, W_, B_, B_ + w_ - 1, B_, B_ + h_ - 1, double(W_ / 2), double(H_ / 2), 1.0}};
  const float* refs[3] = {nullptr, ref.half.data(), ref.quarter.data()};
  const float* movs[3] = {nullptr, cur.half.data(), cur.quarter.data()};
  for (int k = 1; k < 3; ++k) {
    const Level& f = levels[k - 1];
    levels[k] = {refs[k], movs[k], W_ >> k, (f.lox + 1) / 2, (f.hix + 1) / 2 - 1, (f.loy + 1) / 2, (f.hiy + 1) / 2 - 1,
                 (f.cx - 0.5) / 2, (f.cy - 0.5) / 2, f.unit / 2};
  }
  std::vector<double> rowSums;
  double gain = 1, offset = 0;
  // One pass over the samples of a level for the map (scale a, shift t in whole pixels); false
  // when too few samples fall inside both images.
  auto pass = [&](const Level& L, AlignComplex a, AlignComplex t, double out[kAlignRefineSums]) {
    const int vw = L.hix - L.lox + 1, vh = L.hiy - L.loy + 1;
    const int mx = std::max(2, vw / 32), my = std::max(2, vh / 32);
    AlignRefineArgs g{};
    g.ref = L.ref, g.mov = L.mov, g.w = L.stride;
    g.grid = vw >= 256 ? 2 : 1;
    g.x0 = L.lox + mx, g.x1 = L.hix - mx + 1, g.y0 = L.loy + my;
    g.rows = std::max(0, (L.hiy - my + 1 - g.y0 + g.grid - 1) / g.grid);
    // A read takes the 4 x 4 pixels around it.
    g.lox = L.lox + 1, g.hix = L.hix - 1, g.loy = L.loy + 1, g.hiy = L.hiy - 1;
    g.cx = L.cx, g.cy = L.cy, g.invR = 2.0 / std::hypot(double(vw), double(vh));
    g.ar = a.real(), g.ai = a.imag(), g.tr = t.real() * L.unit, g.ti = t.imag() * L.unit;
    g.gain = gain, g.offset = offset;
    std::fill(out, out + kAlignRefineSums, 0.0);
    if (g.rows == 0 || g.x1 <= g.x0) return false;
    rowSums.assign(size_t(g.rows) * kAlignRefineSums, 0.0);
    g.sums = rowSums.data();
    Dispatch(AlignRefineKernel, &g, g.rows);
    // Added in row order, so the result does not depend on the pool.
    for (int i = 0; i < g.rows; ++i)
      for (int k = 0; k < kAlignRefineSums; ++k) out[k] += rowSums[size_t(i) * kAlignRefineSums + size_t(k)];
    return out[kAlignCount] >= 16;
  };
  // The mean square error of a pass with the gain and offset that fit it best.
  auto fitted = [](const double* sums) {
    const auto at = [&](int p, int q) { return sums[p * kAlignParams - p * (p - 1) / 2 + (q - p)]; };
    const double a44 = at(4, 4), a45 = at(4, 5), a55 = at(5, 5), det = a44 * a55 - a45 * a45;
    const double b4 = sums[kAlignTri + 4], b5 = sums[kAlignTri + 5];
    double e2 = sums[kAlignErr];
    if (det > 0) e2 -= (b4 * (a55 * b4 - a45 * b5) + b5 * (a44 * b5 - a45 * b4)) / det;
    return e2 / sums[kAlignCount];
  };

  int use[kAlignParams], n = 0;
  for (int p = 0; p < kAlignParams; ++p)
    if (p != 1 || rotate) use[n++] = p;
  double sums[kAlignRefineSums];
  if (IsCancelled()) return false;
  if (!pass(levels[1], searchScale, searchShift, sums)) return true;
  const double searchError = fitted(sums);
  AlignComplex a = searchScale, t = searchShift;
  for (int li = AlignRefineCoarsest(w_, h_); li >= 1; --li) {
    const Level& L = levels[li];
    const double R = 0.5 * std::hypot(double(L.hix - L.lox + 1), double(L.hiy - L.loy + 1));
    for (int iteration = 0; iteration < 12; ++iteration) {
      if (IsCancelled()) return false;
      if (!pass(L, a, t, sums)) break;
      // The normal equations of the parameters in use.
      double full[kAlignParams][kAlignParams];
      for (int p = 0, k = 0; p < kAlignParams; ++p)
        for (int q = p; q < kAlignParams; ++q, ++k) full[p][q] = full[q][p] = sums[k];
      double m[kAlignParams][kAlignParams] = {}, b[kAlignParams] = {}, x[kAlignParams] = {};
      for (int p = 0; p < n; ++p) {
        b[p] = sums[kAlignTri + use[p]];
        for (int q = 0; q < n; ++q) m[p][q] = full[use[p]][use[q]];
      }
      if (!AlignSolve(m, b, n, x)) break;
      double d[kAlignParams] = {};
      for (int p = 0; p < n; ++p) d[use[p]] = x[p];
      // Compose with the small step (in level pixels).
      const AlignComplex da(1 - d[0] / R, -d[1] / R), dt(-d[2], -d[3]);
      const AlignComplex tl = t * L.unit + a * dt;
      const double moved = std::abs(da - 1.0) * R + std::abs(dt);
      if (!std::isfinite(moved) || !std::isfinite(d[4]) || !std::isfinite(d[5])) break;
      a *= da, t = tl / L.unit;
      gain -= d[4], offset -= d[5];
      if (moved < 0.01) break;
    }
  }
  if (IsCancelled()) return false;
  const double corner = 0.5 * std::hypot(double(w_), double(h_));
  if (std::abs(a - searchScale) * corner + std::abs(t - searchShift) < 0.02) return true;
  if (!pass(levels[1], a, t, sums) || !(fitted(sums) < searchError)) return true;
  // The search's limits: the shift before scaling at most an eighth of the frame, the scale
  // within 5 percent.
  const AlignComplex shift = -t / a;
  const double inv = std::abs(a);
  if (std::abs(shift.real()) > W_ / 8 || std::abs(shift.imag()) > H_ / 8 || inv < 0.95 || inv > 1.05) return true;
  r.step = {a.real(), a.imag(), t.real(), t.imag()};
  return true;
}

void EdfEngine::AlignTranslation() {
  const int n = loaded_;
  align_.assign(size_t(n), AlignResult{});
  AlignPyramid pyr[2];
  AlignGrey grey[2];
  uint32_t* store[2] = {Pixels(kLevel0), Pixels(kPyramid)};
  if (!store[0] || !store[1]) return;
  BuildAlignLevels(SlotPixels(0), store[0], pyr[0]);
  BuildAlignGrey(SlotPixels(0), grey[0]);
  for (int j = 1; j < n; ++j) {
    if (IsCancelled()) return;
    const int refIx = (j - 1) % 2, curIx = j % 2;
    BuildAlignLevels(SlotPixels(j), store[curIx], pyr[curIx]);
    if (!SearchPair(pyr[refIx], pyr[curIx], align_[size_t(j)])) return;
    BuildAlignGrey(SlotPixels(j), grey[curIx]);
    if (!RefineStep(grey[refIx], grey[curIx], false, align_[size_t(j)])) return;
  }
  if (!PlaceInLastFrame(false)) return;
  for (int i = 0; i < n; ++i) AcquireBuffer(i), MirrorBorders(i);
  MarkBufferDirty(kLevel0), MarkBufferDirty(kPyramid);
}

bool EdfEngine::PlaceInLastFrame(bool rotated) {
  // Image i into the frame of the last image: the inverse steps chained, z -> scale z + shift
  // (a real scale without rotation).
  const double corner = 0.5 * std::hypot(double(W_), double(H_));
  AlignComplex scale = 1.0, shift = 0.0;
  for (int i = loaded_ - 2; i >= 0; --i) {
    if (IsCancelled()) return false;
    const AlignResult::Step& st = align_[size_t(i) + 1].step;
    const AlignComplex a(st.ar, st.ai), t(st.tr, st.ti);
    scale /= a, shift = (shift - t) / a;
    if (AlignIsIdentity(scale, shift, corner)) continue;
    if (rotated) ApplySimilarity(i, scale.real(), scale.imag(), shift.real(), shift.imag());
    else ApplyShiftScale(i, -shift.real() / scale.real(), -shift.imag() / scale.real(), scale.real());
  }
  return true;
}

void EdfEngine::ApplyShiftScale(int slot, double tx, double ty, double s) {
  uint32_t* p = Pixels(slot);
  uint32_t* scratch = Pixels(kScratch);
  if (!p || !scratch) return;
  const int64_t count = int64_t(W_) * H_;
  std::memcpy(scratch, p, size_t(count) * 4);
  std::fill(p, p + count, 16u << 24);
  std::vector<int> iu(static_cast<size_t>(w_)), fx(static_cast<size_t>(w_));
  std::vector<char> flag(static_cast<size_t>(w_));
  for (int k = 0; k < w_; ++k) {
    const int x = B_ + k;
    double u = ((x - tx) - W_ / 2) * s + W_ / 2;
    int i = int(u);
    if (i < B_) i = B_, u = B_, flag[size_t(k)] = 1;
    if (i > B_ + w_ - 2) i = B_ + w_ - 2, u = i, flag[size_t(k)] = 1;
    iu[size_t(k)] = i, fx[size_t(k)] = int((u - i) * 2048);
  }
  static_assert(sizeof(bool) == sizeof(char));
  AlignShiftArgs a{scratch, p, W_, B_, w_, h_, iu.data(), fx.data(), reinterpret_cast<const bool*>(flag.data()), ty, s, double(H_ / 2)};
  Dispatch(AlignShiftKernel, &a, h_);
  MirrorBorders(slot);
  ReleaseBuffer(kScratch);
}

void EdfEngine::RotateNearest(const uint32_t* src, uint32_t* dst, double angle) {
  AlignRotateArgs a{src, dst, W_, H_, int64_t(std::cos(angle) * 2048), int64_t(std::sin(angle) * 2048)};
  Dispatch(AlignRotateKernel, &a, H_);
}

void EdfEngine::ApplySimilarity(int slot, double scaleRe, double scaleIm, double shiftRe, double shiftIm) {
  uint32_t* p = Pixels(slot);
  uint32_t* copy = Pixels(kLevel0);
  if (!p || !copy) return;
  std::memcpy(copy, p, size_t(W_) * size_t(H_) * 4);
  const double cx = W_ / 2, cy = H_ / 2;
  AlignTransformArgs a{copy, p, W_, H_, scaleRe, -scaleIm, cx - scaleRe * cx + scaleIm * cy + shiftRe,
                       scaleIm, scaleRe, cy - scaleIm * cx - scaleRe * cy + shiftIm};
  Dispatch(AlignTransformKernel, &a, H_);
  MarkBufferDirty(slot), MarkBufferDirty(kLevel0);
}

void EdfEngine::AlignFull(int hundredths) {
  const int n = loaded_;
  align_.assign(size_t(n), AlignResult{});
  uint32_t* refStore = Pixels(kLevel0);
  uint32_t* curStore = Pixels(kPyramid);
  uint32_t* rotated = Pixels(kScratch2);
  uint32_t* keep = Pixels(kScratch);  // the reference levels for the next image
  if (!refStore || !curStore || !rotated || !keep) return;
  AlignPyramid ref;
  AlignGrey prevGrey, curGrey;
  BuildAlignLevels(SlotPixels(0), refStore, ref);
  BuildAlignGrey(SlotPixels(0), prevGrey);
  const double imageCorner = 0.5 * std::hypot(double(w_), double(h_));
  for (int j = 1; j < n; ++j) {
    if (IsCancelled()) return;
    const uint32_t* prev = SlotPixels(j - 1);
    AlignPyramid cur;
    // Cost of image j turned by t against image j-1; fills the shift and scale.
    auto measure = [&](double t, AlignResult& res) -> bool {
      if (turnProbe_) turnProbe_(j, t);
      RotateNearest(SlotPixels(j), rotated, t);
      BuildAlignLevels(rotated, curStore, cur);
      if (!SearchPair(ref, cur, res)) return false;
      if (IsCancelled()) return false;
      res.angle = t;
      return true;
    };
    double t = 0, d = float(hundredths * 7.284f / 36000.0f);
    bool known = false;
    uint64_t c0 = 0, cm = 0, cp = 0;
    AlignResult centre, minus, plus;
    for (;;) {
      if (known) {
        const uint64_t tol = c0 / 1000;
        const uint64_t dm = cm > c0 ? cm - c0 : c0 - cm, dp = cp > c0 ? cp - c0 : c0 - cp;
        if (dm <= tol && dp <= tol) break;
      }
      if (!measure(t - d, minus)) return;
      cm = CostWindow(rotated, prev, minus.dx, minus.dy, minus.scale);
      if (!known) {
        if (!measure(t, centre)) return;
        c0 = CostWindow(rotated, prev, centre.dx, centre.dy, centre.scale);
        known = true;
      }
      if (!measure(t + d, plus)) return;
      cp = CostWindow(rotated, prev, plus.dx, plus.dy, plus.scale);
      bool moved = false;
      const double plusAngle = t + d;
      if (cm < c0) c0 = cm, centre = minus, t = t - d, moved = true;
      if (cp < c0) c0 = cp, centre = plus, t = plusAngle, moved = true;
      if (cm + cp != 2 * c0) {
        const double den = double(cm) - 2.0 * double(c0) + double(cp);
        const double offset = den != 0 ? (d / 2) * (double(cm) - double(cp)) / den : 0;
        if (t + offset > t - d / 2 && t + offset < t + d / 2) t += offset, d /= 2;
      }
      if (!moved) d /= 2;
      // The refinement takes the angle on once a step turns the corners by a few pixels of its
      // coarsest level.
      if (d * 9000 / 6.28318 < 1 || d * imageCorner < 4 << AlignRefineCoarsest(w_, h_)) break;
    }
    centre.angle = t;
    align_[size_t(j)] = centre;
    BuildAlignGrey(SlotPixels(j), curGrey);
    if (!RefineStep(prevGrey, curGrey, true, align_[size_t(j)])) return;
    std::swap(prevGrey, curGrey);
    // The levels last built become the reference levels of the next image.
    int64_t offset = 0;
    ref = cur;
    ref.level[0] = SlotPixels(j);
    for (int k = 1; k < cur.count; ++k) {
      std::memcpy(keep + offset, cur.level[k], size_t(cur.w[k]) * size_t(cur.h[k]) * 4);
      ref.level[k] = keep + offset;
      offset += int64_t(cur.w[k]) * cur.h[k];
    }
    std::swap(refStore, keep);
  }
  if (!PlaceInLastFrame(true)) return;
  for (int i = 0; i < n; ++i) AcquireBuffer(i), MirrorBorders(i);
  MarkBufferDirty(kLevel0), MarkBufferDirty(kPyramid), MarkBufferDirty(kScratch2), MarkBufferDirty(kScratch);
}

}  // namespace edf
