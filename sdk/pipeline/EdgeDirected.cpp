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

inline int Abs(int v) { return v < 0 ? -v : v; }
// a when c, else b, through masks: the choices below follow image noise, and a compiler that
// turns a plain conditional into a jump loses more on mispredictions than the work saves.
inline int Pick(bool c, int a, int b) { return b ^ ((a ^ b) & -static_cast<int>(c)); }
inline long long Pick(bool c, long long a, long long b) { return b ^ ((a ^ b) & -static_cast<long long>(c)); }
inline int Clamp(long long v, int max) { return v < 0 ? 0 : (v > max ? max : static_cast<int>(v)); }

// num / den truncated toward zero. For 8-bit samples |den| <= 255 and |num| <= 255 * 255, and
// floor(2^32 / d) + 1 is an exact reciprocal while |num| * d < 2^32: a multiply in place of a
// division.
struct Reciprocals {
  uint64_t m[256];
  constexpr Reciprocals() : m() {
    for (uint64_t d = 1; d < 256; ++d) m[d] = d == 1 ? (1ull << 32) : ((1ull << 32) / d + 1);
  }
};
constexpr Reciprocals kReciprocals;

template <typename T>
inline long long Quotient(long long num, int den) {
  if constexpr (sizeof(T) == 1) {
    const int n = static_cast<int>(num);
    const int sn = n >> 31, sd = den >> 31;
    const uint32_t a = static_cast<uint32_t>((n ^ sn) - sn), d = static_cast<uint32_t>((den ^ sd) - sd);
    const int q = static_cast<int>((a * kReciprocals.m[d]) >> 32);
    const int sign = sn ^ sd;
    return (q ^ sign) - sign;
  } else {
    return num / den;
  }
}

// Colour at a pixel of green g between neighbours a and b of greens ga, gb and colours ca, cb.
// Both forms are computed and one is picked: which one applies follows the image noise, so a
// branch would be mispredicted often.
template <typename T>
inline long long Guided(int g, int ga, int gb, int ca, int cb) {
  const long long up = g - ga, rest = gb - g;
  const bool monotonic = up * rest > 0;  // ga < g < gb or ga > g > gb
  const int den = Pick(monotonic, gb - ga, 1);
  const long long ratio = ca + Quotient<T>(up * (cb - ca), den);
  const long long mean = (2 * g - ga - gb) / 4 + ((ca + cb) >> 1);
  return Pick(monotonic, ratio, mean);
}

template <typename T, int CH>
struct EdgeFrame {
  const T* raw;
  T* out;
  size_t stride;
  int W, H, max;
  bool upsideDown;
  uint8_t code[2][2];  // [y & 1][x & 1]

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
      for (int x = 2 + parity; x <= W - 3; x += 2) {
        const int s0 = r[x];
        const int vert = Abs(p1[x] - m1[x]), horz = Abs(r[x + 1] - r[x - 1]);
        const int up = 2 * Abs(m2[x] - s0) + vert, right = horz + 2 * Abs(s0 - r[x + 2]),
                  left = horz + 2 * Abs(s0 - r[x - 2]), down = 2 * Abs(s0 - p2[x]) + vert;
        // First smallest in the order up, right, left, down; its near, opposite and far samples.
        const int n = m1[x], s = p1[x], e = r[x + 1], w = r[x - 1];
        int best = up, nearS = n, oppS = s, farS = m2[x];
        bool take = right < best;
        best = Pick(take, right, best);
        nearS = Pick(take, e, nearS);
        oppS = Pick(take, w, oppS);
        farS = Pick(take, r[x + 2], farS);
        take = left < best;
        best = Pick(take, left, best);
        nearS = Pick(take, w, nearS);
        oppS = Pick(take, e, oppS);
        farS = Pick(take, r[x - 2], farS);
        take = down < best;
        nearS = Pick(take, s, nearS);
        oppS = Pick(take, n, oppS);
        farS = Pick(take, p2[x], farS);
        const int g = (3 * nearS + oppS + s0 - farS) / 4;
        T* px = o + static_cast<size_t>(x) * CH;
        px[1] = static_cast<T>(Clamp(g, max));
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
        px[n] = static_cast<T>(Clamp(Guided<T>(g, gl, gr, r[x - 1], r[x + 1]), max));
        px[2 - n] = static_cast<T>(Clamp(Guided<T>(g, gu, gd, m1[x], p1[x]), max));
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
        const int main = Abs(s0 - p2[x + 2]) + Abs(m2[x - 2] - s0) + Abs(m1[x - 1] - p1[x + 1]) + Abs(gdr - g) +
                         Abs(gul - g);
        const int anti = Abs(s0 - p2[x - 2]) + Abs(m2[x + 2] - s0) + Abs(p1[x - 1] - m1[x + 1]) + Abs(gur - g) +
                         Abs(gdl - g);
        const bool m = main < anti;
        const long long v = Guided<T>(g, Pick(m, gul, gur), Pick(m, gdr, gdl), Pick(m, int(m1[x - 1]), int(m1[x + 1])),
                                      Pick(m, int(p1[x + 1]), int(p1[x - 1])));
        px[k] = static_cast<T>(Clamp(v, max));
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
  EdgeFrame<T, CH> f{raw, out, PlOutStride<T>(W, CH), W, H, max, upsideDown, {}};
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
