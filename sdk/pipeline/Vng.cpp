// Threshold-based variable-number-of-gradients demosaic.
//
// Plain scalar code. Within a row the sites of one colour come every second column, so each
// row runs one loop per site kind with the window read through five row pointers; terms that
// two directions share are formed once, the chosen directions are summed through masks rather
// than branches, and the division by the count goes through exact reciprocals.
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Demosaic.h"

#include <cstddef>
#include <cstdint>

namespace {

inline int Abs(int v) { return v < 0 ? -v : v; }
inline int D(int a, int b) { return Abs(a - b); }
inline int Hf(int a, int b) { return Abs(a - b) >> 1; }
inline int Clamp(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

// v / n truncated toward zero for n = 1..8 and |v| < 2^20 (sums of eight samples of at most
// 16 bits): floor(2^32 / n) + 1 is exact over that range.
constexpr uint64_t kReciprocal[9] = {0,          1ull << 32, 2147483649u, 1431655766u, 1073741825u,
                                     858993460u, 715827883u, 613566757u, 536870913u};
inline int DivCount(int v, int n) {
  const int sign = v >> 31;
  const uint32_t a = static_cast<uint32_t>((v ^ sign) - sign);
  const int q = static_cast<int>((a * kReciprocal[n]) >> 32);
  return (q ^ sign) - sign;
}

// Threshold gmin + gmax / 2 over the eight gradients; the chosen directions' averages are
// summed (own colour, then the two others) and the count returned.
struct Chosen {
  int own = 0, a = 0, b = 0, n = 0;
};
inline Chosen Choose(const int g[8], const int own[8], const int a[8], const int b[8]) {
  int gmin = g[0], gmax = g[0];
  for (int i = 1; i < 8; ++i) {
    gmin = g[i] < gmin ? g[i] : gmin;
    gmax = g[i] > gmax ? g[i] : gmax;
  }
  const int t = gmin + (gmax >> 1);
  Chosen c;
  for (int i = 0; i < 8; ++i) {
    const int in = g[i] <= t;
    const int mask = -in;
    c.own += own[i] & mask;
    c.a += a[i] & mask;
    c.b += b[i] & mask;
    c.n += in;
  }
  return c;
}

// One image row: m2..p2 are the raw rows y-2..y+2, o the output row. First the red and blue
// sites (green and the other colour), then the green sites (the two colours).
template <typename T, int CH>
void VngRow(const T* m2, const T* m1, const T* r, const T* p1, const T* p2, T* o, int W, int codeEven,
            int codeOdd, int max) {
  for (int parity = 0; parity < 2; ++parity) {
    const int c = parity ? codeOdd : codeEven;
    if (c != 0 && c != 2) continue;
    for (int x = 2 + parity; x <= W - 3; x += 2) {
      const int s0 = r[x];
      // Terms shared by two directions each.
      const int vc = D(m1[x], p1[x]), vl = Hf(m1[x - 1], p1[x - 1]), vr = Hf(m1[x + 1], p1[x + 1]);
      const int hc = D(r[x + 1], r[x - 1]), hu = Hf(m1[x + 1], m1[x - 1]), hd = Hf(p1[x + 1], p1[x - 1]);
      const int neSw = D(m1[x + 1], p1[x - 1]) + Hf(m1[x], r[x - 1]) + Hf(r[x + 1], p1[x]);
      const int seNw = D(p1[x + 1], m1[x - 1]) + Hf(r[x + 1], m1[x]) + Hf(p1[x], r[x - 1]);
      const int g[8] = {
          vc + D(m2[x], s0) + vl + vr + Hf(m2[x - 1], r[x - 1]) + Hf(m2[x + 1], r[x + 1]),
          hc + D(r[x + 2], s0) + hu + hd + Hf(m1[x + 2], m1[x]) + Hf(p1[x + 2], p1[x]),
          hc + D(r[x - 2], s0) + hu + hd + Hf(m1[x - 2], m1[x]) + Hf(p1[x - 2], p1[x]),
          vc + D(p2[x], s0) + vl + vr + Hf(p2[x - 1], r[x - 1]) + Hf(p2[x + 1], r[x + 1]),
          neSw + D(m2[x + 2], s0) + Hf(m2[x + 1], m1[x]) + Hf(m1[x + 2], r[x + 1]),
          seNw + D(p2[x + 2], s0) + Hf(p1[x + 2], r[x + 1]) + Hf(p2[x + 1], p1[x]),
          seNw + D(m2[x - 2], s0) + Hf(m1[x - 2], r[x - 1]) + Hf(m2[x - 1], m1[x]),
          neSw + D(p2[x - 2], s0) + Hf(p1[x - 2], r[x - 1]) + Hf(p2[x - 1], p1[x]),
      };
      const int own[8] = {(s0 + m2[x]) >> 1,     (s0 + r[x + 2]) >> 1,  (s0 + r[x - 2]) >> 1,
                          (s0 + p2[x]) >> 1,     (s0 + m2[x + 2]) >> 1, (s0 + p2[x + 2]) >> 1,
                          (s0 + m2[x - 2]) >> 1, (s0 + p2[x - 2]) >> 1};
      const int green[8] = {m1[x],
                            r[x + 1],
                            r[x - 1],
                            p1[x],
                            (m1[x] + m2[x + 1] + r[x + 1] + m1[x + 2]) >> 2,
                            (r[x + 1] + p1[x + 2] + p1[x] + p2[x + 1]) >> 2,
                            (r[x - 1] + m1[x - 2] + m1[x] + m2[x - 1]) >> 2,
                            (r[x - 1] + p1[x - 2] + p1[x] + p2[x - 1]) >> 2};
      const int other[8] = {(m1[x - 1] + m1[x + 1]) >> 1, (m1[x + 1] + p1[x + 1]) >> 1,
                            (m1[x - 1] + p1[x - 1]) >> 1, (p1[x - 1] + p1[x + 1]) >> 1,
                            m1[x + 1],                    p1[x + 1],
                            m1[x - 1],                    p1[x - 1]};
      const Chosen s = Choose(g, own, green, other);
      T* px = o + static_cast<size_t>(x) * CH;
      px[c] = static_cast<T>(s0);
      px[1] = static_cast<T>(Clamp(s0 + DivCount(s.a - s.own, s.n), max));
      px[2 - c] = static_cast<T>(Clamp(s0 + DivCount(s.b - s.own, s.n), max));
    }
  }
  for (int parity = 0; parity < 2; ++parity) {
    if ((parity ? codeOdd : codeEven) != 1) continue;
    // Colour of the row neighbours (column x + 1 has the other parity).
    const int hcode = parity ? codeEven : codeOdd;
    if (hcode != 0 && hcode != 2) {
      for (int x = 2 + parity; x <= W - 3; x += 2) o[static_cast<size_t>(x) * CH + 1] = r[x];
      continue;
    }
    const int vcode = 2 - hcode;
    for (int x = 2 + parity; x <= W - 3; x += 2) {
      const int s0 = r[x];
      const int vc = D(m1[x], p1[x]), vl = Hf(m1[x - 1], p1[x - 1]), vr = Hf(m1[x + 1], p1[x + 1]);
      const int hc = D(r[x + 1], r[x - 1]), hu = Hf(m1[x + 1], m1[x - 1]), hd = Hf(p1[x + 1], p1[x - 1]);
      const int neSw = D(m1[x + 1], p1[x - 1]), seNw = D(p1[x + 1], m1[x - 1]);
      const int g[8] = {
          vc + D(m2[x], s0) + vl + vr + Hf(m2[x - 1], r[x - 1]) + Hf(m2[x + 1], r[x + 1]),
          hc + D(r[x + 2], s0) + hu + hd + Hf(m1[x + 2], m1[x]) + Hf(p1[x + 2], p1[x]),
          hc + D(r[x - 2], s0) + hu + hd + Hf(m1[x - 2], m1[x]) + Hf(p1[x - 2], p1[x]),
          vc + D(p2[x], s0) + vl + vr + Hf(p2[x - 1], r[x - 1]) + Hf(p2[x + 1], r[x + 1]),
          neSw + D(m2[x + 2], s0) + D(m2[x + 1], r[x - 1]) + D(m1[x + 2], p1[x]),
          seNw + D(p2[x + 2], s0) + D(p1[x + 2], m1[x]) + D(p2[x + 1], r[x - 1]),
          seNw + D(m2[x - 2], s0) + D(m1[x - 2], p1[x]) + D(m2[x - 1], r[x + 1]),
          neSw + D(p2[x - 2], s0) + D(p2[x - 1], r[x + 1]) + D(p1[x - 2], m1[x]),
      };
      const int own[8] = {(s0 + m2[x]) >> 1, (s0 + r[x + 2]) >> 1, (s0 + r[x - 2]) >> 1, (s0 + p2[x]) >> 1,
                          m1[x + 1],         p1[x + 1],            m1[x - 1],            p1[x - 1]};
      const int rowColour[8] = {(m2[x - 1] + m2[x + 1] + r[x - 1] + r[x + 1]) >> 2,
                                r[x + 1],
                                r[x - 1],
                                (r[x - 1] + r[x + 1] + p2[x - 1] + p2[x + 1]) >> 2,
                                (m2[x + 1] + r[x + 1]) >> 1,
                                (r[x + 1] + p2[x + 1]) >> 1,
                                (m2[x - 1] + r[x - 1]) >> 1,
                                (r[x - 1] + p2[x - 1]) >> 1};
      const int colColour[8] = {m1[x],
                                (m1[x] + m1[x + 2] + p1[x] + p1[x + 2]) >> 2,
                                (m1[x - 2] + m1[x] + p1[x - 2] + p1[x]) >> 2,
                                p1[x],
                                (m1[x] + m1[x + 2]) >> 1,
                                (p1[x] + p1[x + 2]) >> 1,
                                (m1[x - 2] + m1[x]) >> 1,
                                (p1[x - 2] + p1[x]) >> 1};
      const Chosen s = Choose(g, own, rowColour, colColour);
      T* px = o + static_cast<size_t>(x) * CH;
      px[1] = static_cast<T>(s0);
      px[hcode] = static_cast<T>(Clamp(s0 + DivCount(s.a - s.own, s.n), max));
      px[vcode] = static_cast<T>(Clamp(s0 + DivCount(s.b - s.own, s.n), max));
    }
  }
}

template <typename T, int CH>
void VngInterior(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, int max, bool upsideDown) {
  const size_t stride = PlOutStride<T>(W, CH);
  const size_t w = static_cast<size_t>(W);
  for (int y = 2; y <= H - 3; ++y) {
    const T* r = raw + static_cast<size_t>(y) * w;
    T* o = out + (upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(H - 1 - y)) * stride;
    VngRow<T, CH>(r - 2 * w, r - w, r, r + w, r + 2 * w, o, W, bc[4 * p + (y & 1)], bc[4 * p + 2 + (y & 1)], max);
  }
}

}  // namespace

template <typename T>
void PlDemosaicVng(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, uint8_t bitDepth,
                   uint8_t channels, uint8_t upsideDown) {
  PlDemosaicBorder<T>(p, bc, raw, out, W, H, bitDepth, channels, upsideDown);
  if (W < 5 || H < 5) return;
  const int max = PlSampleMax<T>(bitDepth);
  if (channels == 4)
    VngInterior<T, 4>(p, bc, W, H, raw, out, max, upsideDown != 0);
  else if (channels == 3)
    VngInterior<T, 3>(p, bc, W, H, raw, out, max, upsideDown != 0);
}

template void PlDemosaicVng<uint8_t>(uint8_t, const uint8_t*, int, int, const uint8_t*, uint8_t*, uint8_t,
                                     uint8_t, uint8_t);
template void PlDemosaicVng<uint16_t>(uint8_t, const uint8_t*, int, int, const uint16_t*, uint16_t*, uint8_t,
                                      uint8_t, uint8_t);

void PlDemosaicVngBgr8(uint8_t p, const uint8_t* bc, int w, int h, const uint8_t* raw, uint8_t* out,
                       uint8_t bitDepth, uint8_t ch, uint8_t up) {
  PlDemosaicVng<uint8_t>(p, bc, w, h, raw, out, bitDepth, ch, up);
}
void PlDemosaicVngRgb8(uint8_t p, const uint8_t* bc, int w, int h, const uint8_t* raw, uint8_t* out,
                       uint8_t bitDepth, uint8_t ch, uint8_t up) {
  PlDemosaicVng<uint8_t>(p, bc, w, h, raw, out, bitDepth, ch, up);
}
void PlDemosaicVngBgr16(uint8_t p, const uint8_t* bc, int w, int h, const uint16_t* raw, uint16_t* out,
                        uint8_t bitDepth, uint8_t ch, uint8_t up) {
  PlDemosaicVng<uint16_t>(p, bc, w, h, raw, out, bitDepth, ch, up);
}
void PlDemosaicVngRgb16(uint8_t p, const uint8_t* bc, int w, int h, const uint16_t* raw, uint16_t* out,
                        uint8_t bitDepth, uint8_t ch, uint8_t up) {
  PlDemosaicVng<uint16_t>(p, bc, w, h, raw, out, bitDepth, ch, up);
}
