// Threshold-based variable-number-of-gradients demosaic.
//
// Plain scalar code. Within a row the sites of one colour come every second column, so each
// row runs one loop per site kind with the window read through five row pointers; terms that
// two directions share are formed once, the chosen directions are summed through masks rather
// than branches, and the division by the count goes through exact reciprocals.
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Demosaic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

inline int Abs(int v) { return v < 0 ? -v : v; }

// |a - b| and |a - b| >> 1 of two 8-bit samples, looked up by a - b + 255.
struct DiffTables {
  uint8_t full[511], half[511];
  constexpr DiffTables() : full(), half() {
    for (int d = -255; d <= 255; ++d) {
      full[d + 255] = static_cast<uint8_t>(d < 0 ? -d : d);
      half[d + 255] = static_cast<uint8_t>((d < 0 ? -d : d) >> 1);
    }
  }
};
constexpr DiffTables kDiff;

template <typename T>
inline int D(int a, int b) {
  if constexpr (sizeof(T) == 1)
    return kDiff.full[a - b + 255];
  else
    return Abs(a - b);
}
template <typename T>
inline int Hf(int a, int b) {
  if constexpr (sizeof(T) == 1)
    return kDiff.half[a - b + 255];
  else
    return Abs(a - b) >> 1;
}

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
  // g - (t + 1) is negative exactly for the chosen directions: its sign is the mask.
  const int t1 = gmin + (gmax >> 1) + 1;
  Chosen c;
  for (int i = 0; i < 8; ++i) {
    const int mask = (g[i] - t1) >> 31;
    c.own += own[i] & mask;
    c.a += a[i] & mask;
    c.b += b[i] & mask;
    c.n -= mask;
  }
  return c;
}

// Averages at a red or blue site per direction (own colour, green, other colour), summed over
// the chosen directions; writes the three samples.
template <typename T, int CH>
inline void ColourSite(const T* m2, const T* m1, const T* r, const T* p1, const T* p2, int x, const int g[8], int c,
                       T* px, int max) {
  const int s0 = r[x];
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
  px[c] = static_cast<T>(s0);
  px[1] = static_cast<T>(PlClamp(s0 + DivCount(s.a - s.own, s.n), max));
  px[2 - c] = static_cast<T>(PlClamp(s0 + DivCount(s.b - s.own, s.n), max));
}

// Averages at a green site per direction (green, row-neighbour colour, column-neighbour colour).
template <typename T, int CH>
inline void GreenSite(const T* m2, const T* m1, const T* r, const T* p1, const T* p2, int x, const int g[8],
                      int hcode, T* px, int max) {
  const int s0 = r[x];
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
  px[1] = static_cast<T>(s0);
  px[hcode] = static_cast<T>(PlClamp(s0 + DivCount(s.a - s.own, s.n), max));
  px[2 - hcode] = static_cast<T>(PlClamp(s0 + DivCount(s.b - s.own, s.n), max));
}

// One image row: m2..p2 are the raw rows y-2..y+2, o the output row. Most gradient terms are
// differences that neighbouring pixels share (the same pair of samples seen from the next
// column), so the row is walked once, left to right, each such difference formed once and
// carried in a window of a few columns:
//   va, vn, vs: |s(c, y-1) - s(c, y+1)|, |s(c, y-2) - s(c, y)|, |s(c, y) - s(c, y+2)|;
//   vnHalf, vsHalf: the halves of va plus vn or vs, as the N and S gradients add them for
//     the columns beside the centre;
//   hFull(c): the pair (c, c + 2) in rows y (full) and y -/+ 1 (halves): E = hFull(x-1) +
//     hFull(x), W = hFull(x-2) + hFull(x-1);
//   ad2(c) = |s(c+1, y-1) - s(c-1, y+1)|, md2(c) = |s(c+1, y+1) - s(c-1, y-1)|;
//   qne, qse, qnw, qsw(c): centre against s(c +/- 2, y -/+ 2).
template <typename T, int CH>
void VngRow(const T* __restrict m2, const T* __restrict m1, const T* __restrict r, const T* __restrict p1,
            const T* __restrict p2, T* __restrict o, int W, int codeEven, int codeOdd, int max) {
  auto hFull = [&](int c) { return D<T>(r[c], r[c + 2]) + Hf<T>(m1[c], m1[c + 2]) + Hf<T>(p1[c], p1[c + 2]); };
  auto ad2 = [&](int c) { return D<T>(m1[c + 1], p1[c - 1]); };
  auto md2 = [&](int c) { return D<T>(p1[c + 1], m1[c - 1]); };
  auto qne = [&](int c) { return D<T>(m2[c + 2], r[c]); };
  auto qse = [&](int c) { return D<T>(p2[c + 2], r[c]); };
  auto qnw = [&](int c) { return D<T>(m2[c - 2], r[c]); };
  auto qsw = [&](int c) { return D<T>(p2[c - 2], r[c]); };
  // Columns 1 and 2 before the first pixel (x = 2).
  int va0 = D<T>(m1[2], p1[2]), vn0 = D<T>(m2[2], r[2]), vs0 = D<T>(r[2], p2[2]);
  int vnM = Hf<T>(m1[1], p1[1]) + Hf<T>(m2[1], r[1]), vsM = Hf<T>(m1[1], p1[1]) + Hf<T>(r[1], p2[1]);
  int vn0Half = (va0 >> 1) + (vn0 >> 1), vs0Half = (va0 >> 1) + (vs0 >> 1);
  int hM2 = hFull(0), hM1 = hFull(1);
  int ad2M = ad2(1), ad2C = ad2(2), md2M = md2(1), md2C = md2(2);
  int qneM = qne(1), qseM = qse(1), qnwC = qnw(2), qswC = qsw(2);
  for (int x = 2; x <= W - 3; ++x) {
    // The new column on the right of each window.
    const int vaP = D<T>(m1[x + 1], p1[x + 1]), vnP = D<T>(m2[x + 1], r[x + 1]), vsP = D<T>(r[x + 1], p2[x + 1]);
    const int vnPHalf = (vaP >> 1) + (vnP >> 1), vsPHalf = (vaP >> 1) + (vsP >> 1);
    const int hC = hFull(x);
    const int ad2P = ad2(x + 1), md2P = md2(x + 1);
    const int qneC = qne(x), qseC = qse(x), qnwP = qnw(x + 1), qswP = qsw(x + 1);

    const int c = (x & 1) ? codeOdd : codeEven;
    T* px = o + static_cast<size_t>(x) * CH;
    int g[8];
    g[0] = va0 + vn0 + vnM + vnPHalf;
    g[1] = hM1 + hC;
    g[2] = hM2 + hM1;
    g[3] = va0 + vs0 + vsM + vsPHalf;
    if (c == 0 || c == 2) {
      const int neSw = ad2C + Hf<T>(r[x - 1], m1[x]) + Hf<T>(p1[x], r[x + 1]);
      const int seNw = md2C + Hf<T>(m1[x], r[x + 1]) + Hf<T>(r[x - 1], p1[x]);
      g[4] = neSw + qneC + Hf<T>(m1[x], m2[x + 1]) + Hf<T>(r[x + 1], m1[x + 2]);
      g[5] = seNw + qseC + Hf<T>(r[x + 1], p1[x + 2]) + Hf<T>(p1[x], p2[x + 1]);
      g[6] = seNw + qnwC + Hf<T>(m1[x - 2], r[x - 1]) + Hf<T>(m2[x - 1], m1[x]);
      g[7] = neSw + qswC + Hf<T>(p1[x - 2], r[x - 1]) + Hf<T>(p2[x - 1], p1[x]);
      ColourSite<T, CH>(m2, m1, r, p1, p2, x, g, c, px, max);
    } else if (c == 1) {
      const int hcode = (x & 1) ? codeEven : codeOdd;  // colour of the row neighbours
      if (hcode == 0 || hcode == 2) {
        g[4] = ad2C + qneC + qneM + ad2P;
        g[5] = md2C + qseC + md2P + qseM;
        g[6] = md2C + qnwC + md2M + qnwP;
        g[7] = ad2C + qswC + qswP + ad2M;
        GreenSite<T, CH>(m2, m1, r, p1, p2, x, g, hcode, px, max);
      } else {
        px[1] = r[x];
      }
    }

    va0 = vaP;
    vn0 = vnP;
    vs0 = vsP;
    vnM = vn0Half;
    vsM = vs0Half;
    vn0Half = vnPHalf;
    vs0Half = vsPHalf;
    hM2 = hM1;
    hM1 = hC;
    ad2M = ad2C;
    ad2C = ad2P;
    md2M = md2C;
    md2C = md2P;
    qneM = qneC;
    qseM = qseC;
    qnwC = qnwP;
    qswC = qswP;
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

template <typename T>
void PlDemosaicVngRows(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, uint8_t bitDepth,
                       uint8_t channels, uint8_t upsideDown, int y0, int y1) {
  const int max = PlSampleMax<T>(bitDepth);
  const size_t w = static_cast<size_t>(W);
  for (int y = std::max(y0, 0); y < std::min(y1, H); ++y) {
    // The whole-frame call makes the border first and the interior after it; within one row
    // the same order leaves every pixel as that does.
    PlDemosaicBorderRows<T>(p, bc, raw, out, W, H, bitDepth, channels, upsideDown != 0, y, y + 1);
    if (W < 5 || H < 5 || y < 2 || y > H - 3 || (channels != 3 && channels != 4)) continue;
    const T* r = raw + static_cast<size_t>(y) * w;
    if (channels == 4) {
      T* o = out + (upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(H - 1 - y)) * PlOutStride<T>(W, 4);
      VngRow<T, 4>(r - 2 * w, r - w, r, r + w, r + 2 * w, o, W, bc[4 * p + (y & 1)], bc[4 * p + 2 + (y & 1)], max);
    } else {
      T* o = out + (upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(H - 1 - y)) * PlOutStride<T>(W, 3);
      VngRow<T, 3>(r - 2 * w, r - w, r, r + w, r + 2 * w, o, W, bc[4 * p + (y & 1)], bc[4 * p + 2 + (y & 1)], max);
    }
  }
}
template void PlDemosaicVngRows<uint8_t>(uint8_t, const uint8_t*, int, int, const uint8_t*, uint8_t*, uint8_t, uint8_t,
                                         uint8_t, int, int);
template void PlDemosaicVngRows<uint16_t>(uint8_t, const uint8_t*, int, int, const uint16_t*, uint16_t*, uint8_t,
                                          uint8_t, uint8_t, int, int);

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
