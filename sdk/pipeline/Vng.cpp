// Threshold-based variable-number-of-gradients demosaic.
//
// Plain scalar code. Within a row the sites of one kind come every second column, so each row
// runs one loop per site kind, with no tests on the kind inside it. Terms that two directions
// share are formed once; each direction's averages are added through a mask as soon as they are
// formed, so a site needs few registers; the division by the count goes through exact
// reciprocals.
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Demosaic.h"

#include <cstddef>
#include <cstdint>

namespace {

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

// Differences are formed in pointer width: the samples arrive zero-extended, so the table
// index needs no sign extension.
template <typename T>
inline int D(ptrdiff_t a, ptrdiff_t b) {
  if constexpr (sizeof(T) == 1)
    return kDiff.full[a - b + 255];
  else
    return static_cast<int>(a < b ? b - a : a - b);
}
template <typename T>
inline int Hf(ptrdiff_t a, ptrdiff_t b) {
  if constexpr (sizeof(T) == 1)
    return kDiff.half[a - b + 255];
  else
    return static_cast<int>(a < b ? b - a : a - b) >> 1;
}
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

// Threshold gmin + gmax / 2 over the eight gradients, as g - (T + 1): negative exactly for the
// chosen directions, so its sign is the mask.
inline int ThresholdPlusOne(const int g[8]) {
  // Smallest and largest together: each pair is ordered once, then the smaller ones and the
  // larger ones meet in two shallow trees rather than two chains of seven steps.
  int lo[4], hi[4];
  for (int i = 0; i < 4; ++i) {
    const bool less = g[2 * i] < g[2 * i + 1];
    lo[i] = less ? g[2 * i] : g[2 * i + 1];
    hi[i] = less ? g[2 * i + 1] : g[2 * i];
  }
  const int lo01 = lo[0] < lo[1] ? lo[0] : lo[1], lo23 = lo[2] < lo[3] ? lo[2] : lo[3];
  const int hi01 = hi[0] > hi[1] ? hi[0] : hi[1], hi23 = hi[2] > hi[3] ? hi[2] : hi[3];
  const int gmin = lo01 < lo23 ? lo01 : lo23, gmax = hi01 > hi23 ? hi01 : hi23;
  return gmin + (gmax >> 1) + 1;
}

// Sums of the chosen directions' averages: the missing colours need only their differences
// to the own colour, and the count. Each direction is added as soon as its averages are
// formed, so they do not all wait in registers.
struct Chosen {
  int a = 0, b = 0, n = 0;
  int t1;
  explicit Chosen(int threshold) : t1(threshold) {}
  inline void Add(int g, int own, int va, int vb) {
    const int mask = (g - t1) >> 31;
    a += (va - own) & mask;
    b += (vb - own) & mask;
    n -= mask;
  }
};

// The 5 x 5 window around one raw sample: s(dx, dy) as in the tables of the algorithm, read
// through the five row pointers and the column.
template <typename T>
struct Window {
  const T *m2, *m1, *r, *p1, *p2;  // raw rows y - 2 .. y + 2
  ptrdiff_t x;
  int operator()(int dx, int dy) const {
    const T* row = dy == -2 ? m2 : dy == -1 ? m1 : dy == 0 ? r : dy == 1 ? p1 : p2;
    return row[x + dx];
  }
};

// Each group of terms reads its samples afresh: letting the compiler keep the two dozen
// samples of the window in registers across all the terms spills them to the stack.
inline void Reread() { asm volatile("" ::: "memory"); }

// A red or blue site: eight gradients, then the averages per direction (own colour, green,
// other colour) of the chosen ones.
template <typename T>
__attribute__((always_inline)) inline void ColourSite(Window<T> s, T* px, int c, int max) {
  const int s0 = s(0, 0);
  int g[8];
  {
    const int va = D<T>(s(0, -1), s(0, 1));
    const int hv = Hf<T>(s(-1, -1), s(-1, 1)) + Hf<T>(s(1, -1), s(1, 1));
    g[0] = va + hv + D<T>(s(0, -2), s0) + Hf<T>(s(-1, -2), s(-1, 0)) + Hf<T>(s(1, -2), s(1, 0));
    g[3] = va + hv + D<T>(s(0, 2), s0) + Hf<T>(s(-1, 2), s(-1, 0)) + Hf<T>(s(1, 2), s(1, 0));
    Reread();
    const int ha = D<T>(s(1, 0), s(-1, 0));
    const int hh = Hf<T>(s(1, -1), s(-1, -1)) + Hf<T>(s(1, 1), s(-1, 1));
    g[1] = ha + hh + D<T>(s(2, 0), s0) + Hf<T>(s(2, -1), s(0, -1)) + Hf<T>(s(2, 1), s(0, 1));
    g[2] = ha + hh + D<T>(s(-2, 0), s0) + Hf<T>(s(-2, -1), s(0, -1)) + Hf<T>(s(-2, 1), s(0, 1));
    Reread();
    const int anti = D<T>(s(1, -1), s(-1, 1)) + Hf<T>(s(0, -1), s(-1, 0)) + Hf<T>(s(1, 0), s(0, 1));
    g[4] = anti + D<T>(s(2, -2), s0) + Hf<T>(s(1, -2), s(0, -1)) + Hf<T>(s(2, -1), s(1, 0));
    g[7] = anti + D<T>(s(-2, 2), s0) + Hf<T>(s(-2, 1), s(-1, 0)) + Hf<T>(s(-1, 2), s(0, 1));
    Reread();
    const int main = D<T>(s(1, 1), s(-1, -1)) + Hf<T>(s(1, 0), s(0, -1)) + Hf<T>(s(0, 1), s(-1, 0));
    g[5] = main + D<T>(s(2, 2), s0) + Hf<T>(s(2, 1), s(1, 0)) + Hf<T>(s(1, 2), s(0, 1));
    g[6] = main + D<T>(s(-2, -2), s0) + Hf<T>(s(-2, -1), s(-1, 0)) + Hf<T>(s(-1, -2), s(0, -1));
  }
  Reread();
  Chosen a(ThresholdPlusOne(g));
  a.Add(g[0], (s0 + s(0, -2)) >> 1, s(0, -1), (s(-1, -1) + s(1, -1)) >> 1);
  Reread();
  a.Add(g[1], (s0 + s(2, 0)) >> 1, s(1, 0), (s(1, -1) + s(1, 1)) >> 1);
  Reread();
  a.Add(g[2], (s0 + s(-2, 0)) >> 1, s(-1, 0), (s(-1, -1) + s(-1, 1)) >> 1);
  Reread();
  a.Add(g[3], (s0 + s(0, 2)) >> 1, s(0, 1), (s(-1, 1) + s(1, 1)) >> 1);
  Reread();
  a.Add(g[4], (s0 + s(2, -2)) >> 1, (s(0, -1) + s(1, -2) + s(1, 0) + s(2, -1)) >> 2, s(1, -1));
  Reread();
  a.Add(g[5], (s0 + s(2, 2)) >> 1, (s(1, 0) + s(2, 1) + s(0, 1) + s(1, 2)) >> 2, s(1, 1));
  Reread();
  a.Add(g[6], (s0 + s(-2, -2)) >> 1, (s(-1, 0) + s(-2, -1) + s(0, -1) + s(-1, -2)) >> 2, s(-1, -1));
  Reread();
  a.Add(g[7], (s0 + s(-2, 2)) >> 1, (s(-1, 0) + s(-2, 1) + s(0, 1) + s(-1, 2)) >> 2, s(-1, 1));
  px[c] = static_cast<T>(s0);
  px[1] = static_cast<T>(Clamp(s0 + DivCount(a.a, a.n), max));
  px[2 - c] = static_cast<T>(Clamp(s0 + DivCount(a.b, a.n), max));
}

// A green site between row neighbours of channel h: gradients, then the averages per
// direction (green, row-neighbour colour, column-neighbour colour) of the chosen ones.
template <typename T>
__attribute__((always_inline)) inline void GreenSite(Window<T> s, T* px, int h, int max) {
  const int s0 = s(0, 0);
  int g[8];
  {
    const int va = D<T>(s(0, -1), s(0, 1));
    const int hv = Hf<T>(s(-1, -1), s(-1, 1)) + Hf<T>(s(1, -1), s(1, 1));
    g[0] = va + hv + D<T>(s(0, -2), s0) + Hf<T>(s(-1, -2), s(-1, 0)) + Hf<T>(s(1, -2), s(1, 0));
    g[3] = va + hv + D<T>(s(0, 2), s0) + Hf<T>(s(-1, 2), s(-1, 0)) + Hf<T>(s(1, 2), s(1, 0));
    Reread();
    const int ha = D<T>(s(1, 0), s(-1, 0));
    const int hh = Hf<T>(s(1, -1), s(-1, -1)) + Hf<T>(s(1, 1), s(-1, 1));
    g[1] = ha + hh + D<T>(s(2, 0), s0) + Hf<T>(s(2, -1), s(0, -1)) + Hf<T>(s(2, 1), s(0, 1));
    g[2] = ha + hh + D<T>(s(-2, 0), s0) + Hf<T>(s(-2, -1), s(0, -1)) + Hf<T>(s(-2, 1), s(0, 1));
    Reread();
    const int anti = D<T>(s(1, -1), s(-1, 1));
    g[4] = anti + D<T>(s(2, -2), s0) + D<T>(s(1, -2), s(-1, 0)) + D<T>(s(2, -1), s(0, 1));
    g[7] = anti + D<T>(s(-2, 2), s0) + D<T>(s(-1, 2), s(1, 0)) + D<T>(s(-2, 1), s(0, -1));
    Reread();
    const int main = D<T>(s(1, 1), s(-1, -1));
    g[5] = main + D<T>(s(2, 2), s0) + D<T>(s(2, 1), s(0, -1)) + D<T>(s(1, 2), s(-1, 0));
    g[6] = main + D<T>(s(-2, -2), s0) + D<T>(s(-2, -1), s(0, 1)) + D<T>(s(-1, -2), s(1, 0));
  }
  Reread();
  Chosen a(ThresholdPlusOne(g));
  a.Add(g[0], (s0 + s(0, -2)) >> 1, (s(-1, -2) + s(1, -2) + s(-1, 0) + s(1, 0)) >> 2, s(0, -1));
  Reread();
  a.Add(g[1], (s0 + s(2, 0)) >> 1, s(1, 0), (s(0, -1) + s(2, -1) + s(0, 1) + s(2, 1)) >> 2);
  Reread();
  a.Add(g[2], (s0 + s(-2, 0)) >> 1, s(-1, 0), (s(-2, -1) + s(0, -1) + s(-2, 1) + s(0, 1)) >> 2);
  Reread();
  a.Add(g[3], (s0 + s(0, 2)) >> 1, (s(-1, 0) + s(1, 0) + s(-1, 2) + s(1, 2)) >> 2, s(0, 1));
  Reread();
  a.Add(g[4], s(1, -1), (s(1, -2) + s(1, 0)) >> 1, (s(0, -1) + s(2, -1)) >> 1);
  Reread();
  a.Add(g[5], s(1, 1), (s(1, 0) + s(1, 2)) >> 1, (s(0, 1) + s(2, 1)) >> 1);
  Reread();
  a.Add(g[6], s(-1, -1), (s(-1, -2) + s(-1, 0)) >> 1, (s(-2, -1) + s(0, -1)) >> 1);
  Reread();
  a.Add(g[7], s(-1, 1), (s(-1, 0) + s(-1, 2)) >> 1, (s(-2, 1) + s(0, 1)) >> 1);
  px[1] = static_cast<T>(s0);
  px[h] = static_cast<T>(Clamp(s0 + DivCount(a.a, a.n), max));
  px[2 - h] = static_cast<T>(Clamp(s0 + DivCount(a.b, a.n), max));
}

// One image row, one loop per site kind (every second column): r is raw row y, o the output
// row, code[] the site codes of even and odd columns.
// One image row, one loop per site kind (every second column): rows are raw rows y - 2 .. y + 2,
// o the output row, code[] the site codes of even and odd columns.
template <typename T, int CH>
void VngRow(const T* const* rows, T* o, int W, const int code[2], int max) {
  const T *m2 = rows[0], *m1 = rows[1], *r = rows[2], *p1 = rows[3], *p2 = rows[4];
  for (int parity = 0; parity < 2; ++parity) {
    const int c = code[parity], h = code[parity ^ 1];
    if (c == 0 || c == 2) {
      for (ptrdiff_t x = 2 + parity; x <= W - 3; x += 2) ColourSite<T>({m2, m1, r, p1, p2, x}, o + x * CH, c, max);
    } else if (c == 1 && (h == 0 || h == 2)) {
      for (ptrdiff_t x = 2 + parity; x <= W - 3; x += 2) GreenSite<T>({m2, m1, r, p1, p2, x}, o + x * CH, h, max);
    } else if (c == 1) {
      for (ptrdiff_t x = 2 + parity; x <= W - 3; x += 2) o[x * CH + 1] = r[x];
    }
  }
}

template <typename T, int CH>
void VngInterior(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, int max, bool upsideDown) {
  const size_t stride = PlOutStride<T>(W, CH);
  const ptrdiff_t w = W;
  for (int y = 2; y <= H - 3; ++y) {
    const T* r = raw + static_cast<size_t>(y) * static_cast<size_t>(W);
    T* o = out + (upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(H - 1 - y)) * stride;
    const int code[2] = {bc[4 * p + (y & 1)], bc[4 * p + 2 + (y & 1)]};
    const T* const rows[5] = {r - 2 * w, r - w, r, r + w, r + 2 * w};
    VngRow<T, CH>(rows, o, W, code, max);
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
