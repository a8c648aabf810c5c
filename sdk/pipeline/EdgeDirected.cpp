// Edge-directed demosaic: green along the smoothest of four directions, the other colours
// guided by the green profile between two neighbours of that colour.
//
// The colour passes read only greens of the green pass and samples of a site's own colour
// (which the green pass and the border routine copy from the raw frame), never what a colour
// pass writes. So the three passes run interleaved, a few rows apart, while those rows are
// still in cache, and own-colour samples are read from the raw frame.
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Demosaic.h"

#include <cstddef>
#include <cstdint>

namespace {

// |a - b|; for 8-bit samples a table lookup, cheaper than the negate and select.
struct AbsTable {
  uint8_t v[511];
  constexpr AbsTable() : v() {
    for (int d = -255; d <= 255; ++d) v[d + 255] = static_cast<uint8_t>(d < 0 ? -d : d);
  }
};
constexpr AbsTable kAbs;
template <typename T>
inline int Diff(int a, int b) {
  if constexpr (sizeof(T) == 1)
    return kAbs.v[static_cast<ptrdiff_t>(a) - static_cast<ptrdiff_t>(b) + 255];
  else
    return a < b ? b - a : a - b;
}
// 0 .. max without branches: a dark or saturated area would make a jump mispredict.
inline int ClampBranchless(int v, int max) {
  v &= ~(v >> 31);
  const int over = v - max;
  return max + (over & (over >> 31));
}
// a when c, else b, through a mask: where the choice follows image noise, a compiler that turns
// a plain conditional into a jump loses more on mispredictions than the work saves.
template <typename V>
inline V Pick(bool c, V a, V b) { return b ^ ((a ^ b) & -static_cast<V>(c)); }

// For 8-bit samples the guided ratio divides |num| <= 255 * 255 by |den| <= 255, where
// floor(2^32 / d) + 1 is an exact reciprocal (|num| * d < 2^32). The entry for den carries
// den's sign, so that (g - ga) * entry is never negative when the green is monotonic.
struct Reciprocals {
  int64_t m[511];
  constexpr Reciprocals() : m() {
    for (int d = -255; d <= 255; ++d) {
      const int64_t a = d < 0 ? -d : d;
      const int64_t r = a == 0 ? 0 : (a == 1 ? (int64_t{1} << 32) : (int64_t{1} << 32) / a + 1);
      m[d + 255] = d < 0 ? -r : r;
    }
  }
};
constexpr Reciprocals kReciprocals;

// Colour at a pixel of green g between neighbours a and b of greens ga, gb and colours ca, cb.
// Both forms are computed and one is selected without a branch: which one applies follows the
// image noise.
template <typename T>
inline int Guided(int g, int ga, int gb, int ca, int cb) {
  const int up = g - ga, rest = gb - g;
  const int mean = (up - rest) / 4 + ((ca + cb) >> 1);
  if constexpr (sizeof(T) == 1) {
    // ga < g < gb or ga > g > gb exactly when up * rest > 0; the product of two 8-bit
    // differences fits 32 bits, so the sign of its negation is the mask.
    const int monotonic = -(up * rest) >> 31;
    // up and gb - ga have one sign when monotonic, so t carries the sign of cb - ca, and the
    // bias turns the floor of a negative t into truncation toward zero.
    const int64_t t = static_cast<int64_t>(up * (cb - ca)) *
                      kReciprocals.m[static_cast<ptrdiff_t>(gb) - static_cast<ptrdiff_t>(ga) + 255];
    const int ratio = ca + static_cast<int>((t + static_cast<int64_t>(static_cast<uint64_t>(t >> 63) >> 32)) >> 32);
    return mean ^ ((ratio ^ mean) & monotonic);
  } else {
    const bool monotonic = static_cast<int64_t>(up) * rest > 0;
    const int den = monotonic ? gb - ga : 1;
    const int ratio = ca + static_cast<int>(static_cast<int64_t>(up) * (cb - ca) / den);
    return Pick(monotonic, ratio, mean);
  }
}

template <typename T, int CH>
struct EdgeFrame {
  const T* raw;
  T* out;
  size_t stride;
  int W, H, max;
  bool upsideDown;
  uint8_t code[2][2];  // [y & 1][x & 1]
  // 8-bit samples: every value a pass clamps lies in -128 .. 383, and a lookup is cheaper than
  // the two bounds; entry v + 128 holds the clamped v.
  uint8_t clamped[512];

  int ClampOut(int v) const {
    if constexpr (sizeof(T) == 1)
      return clamped[static_cast<ptrdiff_t>(v) + 128];
    else
      return ClampBranchless(v, max);
  }

  const T* Raw(int y) const { return raw + static_cast<size_t>(y) * static_cast<size_t>(W); }
  T* Out(int y) const {
    return out + (upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(H - 1 - y)) * stride;
  }

  // Green everywhere, own colour at colour sites.
  void GreenRow(int y) const {
    const T *m2 = Raw(y - 2), *m1 = Raw(y - 1), *r = Raw(y), *p1 = Raw(y + 1), *p2 = Raw(y + 2);
    T* o = Out(y);
    for (int parity = 0; parity < 2; ++parity) {
      const int c = code[y & 1][parity];
      if (c == 1) {
        for (int x = 2 + parity; x <= W - 3; x += 2) o[static_cast<size_t>(x) * CH + 1] = r[x];
        continue;
      }
      if (c != 0 && c != 2) continue;
      const ptrdiff_t w = W;
      for (int x = 2 + parity; x <= W - 3; x += 2) {
        const T* q = r + x;
        const int s0 = q[0];
        const int vert = Diff<T>(q[w], q[-w]), horz = Diff<T>(q[1], q[-1]);
        // First smallest in the order up, right, left, down, as the step to its near sample.
        int best = 2 * Diff<T>(q[-2 * w], s0) + vert;
        ptrdiff_t step = -w;
        const int right = horz + 2 * Diff<T>(s0, q[2]);
        step = right < best ? 1 : step;
        best = right < best ? right : best;
        const int left = horz + 2 * Diff<T>(s0, q[-2]);
        step = left < best ? -1 : step;
        best = left < best ? left : best;
        const int down = 2 * Diff<T>(s0, q[2 * w]) + vert;
        step = Pick(down < best, w, step);
        const int g = (3 * q[step] + q[-step] + s0 - q[2 * step]) / 4;
        T* px = o + static_cast<size_t>(x) * CH;
        px[1] = static_cast<T>(ClampOut(g));
        px[c] = static_cast<T>(s0);
      }
    }
  }

  // Both colours at the green sites: the row neighbours' colour from them, the other from the
  // column neighbours.
  void GreenSiteColourRow(int y) const {
    const T *m1 = Raw(y - 1), *r = Raw(y), *p1 = Raw(y + 1);
    const T *om = Out(y - 1), *op = Out(y + 1);
    T* o = Out(y);
    for (int parity = 0; parity < 2; ++parity) {
      if (code[y & 1][parity] != 1) continue;
      const int n = code[y & 1][parity ^ 1];
      if (n != 0 && n != 2) continue;
      for (int x = 2 + parity; x <= W - 3; x += 2) {
        T* px = o + static_cast<size_t>(x) * CH;
        const int g = px[1];
        const int gl = px[1 - CH], gr = px[1 + CH];
        const int gu = om[static_cast<size_t>(x) * CH + 1], gd = op[static_cast<size_t>(x) * CH + 1];
        px[n] = static_cast<T>(ClampOut(Guided<T>(g, gl, gr, r[x - 1], r[x + 1])));
        px[2 - n] = static_cast<T>(ClampOut(Guided<T>(g, gu, gd, m1[x], p1[x])));
      }
    }
  }

  // The missing colour at colour sites, along the smoother diagonal.
  void DiagonalRow(int y) const {
    const T *m2 = Raw(y - 2), *m1 = Raw(y - 1), *r = Raw(y), *p1 = Raw(y + 1), *p2 = Raw(y + 2);
    const T *om = Out(y - 1), *op = Out(y + 1);
    T* o = Out(y);
    for (int parity = 0; parity < 2; ++parity) {
      const int c = code[y & 1][parity];
      if (c != 0 && c != 2) continue;
      const int k = 2 - c;
      for (int x = 2 + parity; x <= W - 3; x += 2) {
        T* px = o + static_cast<size_t>(x) * CH;
        const int s0 = r[x], g = px[1];
        const size_t xl = static_cast<size_t>(x - 1) * CH + 1, xr = static_cast<size_t>(x + 1) * CH + 1;
        const int gul = om[xl], gur = om[xr], gdl = op[xl], gdr = op[xr];
        const int ul = m1[x - 1], ur = m1[x + 1], dl = p1[x - 1], dr = p1[x + 1];
        const int main = Diff<T>(s0, p2[x + 2]) + Diff<T>(m2[x - 2], s0) + Diff<T>(ul, dr) + Diff<T>(gdr, g) + Diff<T>(gul, g);
        const int anti = Diff<T>(s0, p2[x - 2]) + Diff<T>(m2[x + 2], s0) + Diff<T>(dl, ur) + Diff<T>(gur, g) + Diff<T>(gdl, g);
        const bool m = main < anti;
        const int v = Guided<T>(g, Pick(m, gul, gur), Pick(m, gdr, gdl), Pick(m, ul, ur), Pick(m, dr, dl));
        px[k] = static_cast<T>(ClampOut(v));
      }
    }
  }

  void Run() const {
    // Row t of the green pass, then row t - 1 of the green-site colours (it reads greens of rows
    // t - 2 .. t) and row t - 2 of the diagonal colours (greens of rows t - 3 .. t - 1).
    for (int t = 2; t <= H - 1; ++t) {
      if (t <= H - 3) GreenRow(t);
      if (t - 1 >= 2 && t - 1 <= H - 3) GreenSiteColourRow(t - 1);
      if (t - 2 >= 2) DiagonalRow(t - 2);
    }
  }
};

template <typename T, int CH>
void EdgeInterior(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, int max, bool upsideDown) {
  EdgeFrame<T, CH> f{raw, out, PlOutStride<T>(W, CH), W, H, max, upsideDown, {}, {}};
  if constexpr (sizeof(T) == 1)
    for (int v = -128; v < 384; ++v) f.clamped[v + 128] = static_cast<uint8_t>(ClampBranchless(v, max));
  for (int py = 0; py < 2; ++py)
    for (int px = 0; px < 2; ++px) f.code[py][px] = bc[4 * p + 2 * px + py];
  f.Run();
}

}  // namespace

template <typename T>
void PlDemosaicEdge(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, uint8_t bitDepth,
                    uint8_t channels, uint8_t upsideDown) {
  PlDemosaicBorder<T>(p, bc, raw, out, W, H, bitDepth, channels, upsideDown);
  if (W < 5 || H < 5) return;
  const int max = PlSampleMax<T>(bitDepth);
  if (channels == 4)
    EdgeInterior<T, 4>(p, bc, W, H, raw, out, max, upsideDown != 0);
  else if (channels == 3)
    EdgeInterior<T, 3>(p, bc, W, H, raw, out, max, upsideDown != 0);
}

template void PlDemosaicEdge<uint8_t>(uint8_t, const uint8_t*, int, int, const uint8_t*, uint8_t*, uint8_t,
                                      uint8_t, uint8_t);
template void PlDemosaicEdge<uint16_t>(uint8_t, const uint8_t*, int, int, const uint16_t*, uint16_t*, uint8_t,
                                       uint8_t, uint8_t);

void PlDemosaicEdgeBgr8(uint8_t p, const uint8_t* bc, int w, int h, const uint8_t* raw, uint8_t* out,
                        uint8_t bitDepth, uint8_t ch, uint8_t up) {
  PlDemosaicEdge<uint8_t>(p, bc, w, h, raw, out, bitDepth, ch, up);
}
void PlDemosaicEdgeRgb8(uint8_t p, const uint8_t* bc, int w, int h, const uint8_t* raw, uint8_t* out,
                        uint8_t bitDepth, uint8_t ch, uint8_t up) {
  PlDemosaicEdge<uint8_t>(p, bc, w, h, raw, out, bitDepth, ch, up);
}
void PlDemosaicEdgeBgr16(uint8_t p, const uint8_t* bc, int w, int h, const uint16_t* raw, uint16_t* out,
                         uint8_t bitDepth, uint8_t ch, uint8_t up) {
  PlDemosaicEdge<uint16_t>(p, bc, w, h, raw, out, bitDepth, ch, up);
}
void PlDemosaicEdgeRgb16(uint8_t p, const uint8_t* bc, int w, int h, const uint16_t* raw, uint16_t* out,
                         uint8_t bitDepth, uint8_t ch, uint8_t up) {
  PlDemosaicEdge<uint16_t>(p, bc, w, h, raw, out, bitDepth, ch, up);
}
