// Kept as the algorithms read, pixel by pixel, without regard for speed.
#include "tests/sdk/pipeline/DemosaicReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/OwnDemosaic.h"

namespace ref {

namespace vng {

// A view of the raw samples around (x, y), addressed by offsets. Nothing is bounds-checked, and
// the gradients reach two samples away, so callers must keep x within 2..W-3 and y within 2..H-3.
template <typename T>
struct Window {
  const T* raw;
  int width;
  int x, y;
  int s(int dx, int dy) const { return raw[static_cast<size_t>(y + dy) * width + (x + dx)]; }
  int d(int ax, int ay, int bx, int by) const { return std::abs(s(ax, ay) - s(bx, by)); }
  // Halving happens per difference and drops the odd bit: two differences of 1 add 0, not 1.
  // Summing first and halving later would give other gradients.
  int h(int ax, int ay, int bx, int by) const { return d(ax, ay, bx, by) >> 1; }
};

// Direction order everywhere: N, E, W, S, NE, SE, NW, SW.
template <typename T>
void AxisGradients(const Window<T>& w, int g[8]) {
  // Each difference compares samples two apart in a row or column, which have the same colour in
  // the mosaic, so the formulas hold at green and colour sites alike. The line through the centre
  // counts fully, the two lines beside it by half. Only g[0] to g[3] are filled; the caller must
  // set the diagonals before Choose.
  g[0] = w.d(0, -1, 0, 1) + w.d(0, -2, 0, 0) + w.h(-1, -1, -1, 1) + w.h(1, -1, 1, 1) + w.h(-1, -2, -1, 0) +
         w.h(1, -2, 1, 0);
  g[1] = w.d(1, 0, -1, 0) + w.d(2, 0, 0, 0) + w.h(1, -1, -1, -1) + w.h(1, 1, -1, 1) + w.h(2, -1, 0, -1) +
         w.h(2, 1, 0, 1);
  g[2] = w.d(-1, 0, 1, 0) + w.d(-2, 0, 0, 0) + w.h(-1, -1, 1, -1) + w.h(-1, 1, 1, 1) + w.h(-2, -1, 0, -1) +
         w.h(-2, 1, 0, 1);
  g[3] = w.d(0, 1, 0, -1) + w.d(0, 2, 0, 0) + w.h(-1, 1, -1, -1) + w.h(1, 1, 1, -1) + w.h(-1, 2, -1, 0) +
         w.h(1, 2, 1, 0);
}

// Directions whose gradient is at most gmin + gmax/2; returns their count (1..8).
int Choose(const int g[8], bool chosen[8]) {
  int gmin = g[0], gmax = g[0];
  for (int i = 1; i < 8; ++i) {
    gmin = std::min(gmin, g[i]);
    gmax = std::max(gmax, g[i]);
  }
  // Gradients are not negative, so the smallest one always passes and the callers can divide by n.
  // Seven gradients of 10 and one of 100 give t = 10 + 50 = 60 and n = 7; eight equal gradients
  // all pass.
  int t = gmin + (gmax >> 1), n = 0;
  for (int i = 0; i < 8; ++i) {
    chosen[i] = g[i] <= t;
    n += chosen[i];
  }
  return n;
}

inline int Clamp(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

// Sums of the three averages over the chosen directions: own colour first.
struct DirectionSums {
  // The own-colour sum is the base the other two are compared with: (v[1] - v[0]) / n is the mean
  // colour difference over the chosen directions.
  int v[3] = {0, 0, 0};
  void add(int own, int a, int b) {
    v[0] += own;
    v[1] += a;
    v[2] += b;
  }
};

}  // namespace vng


using namespace vng;

// Estimates missing colours from the directions in which the raw samples change least. Both passes
// read raw samples only and write different channels or sites, so neither depends on the other's
// results.
template <typename T>
void Vng(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, uint8_t bitDepth,
                   uint8_t channels, uint8_t upsideDown) {
  // The border routine covers what the loops below leave out. A frame under 5 samples on a side
  // has no pixel with two neighbours all round, so its output is then the whole result; a 5 x 5
  // frame has one such pixel, (2, 2).
  PlDemosaicBorder<T>(p, bc, raw, out, W, H, bitDepth, channels, upsideDown);
  if (W < 5 || H < 5) return;
  const int max = PlSampleMax<T>(bitDepth);
  const size_t stride = PlOutStride<T>(W, channels);
  auto pixel = [&](int x, int y) {
    // Without upsideDown, sensor row 0 becomes the last output row: with H = 6, y = 2 lands in row
    // 3.
    size_t row = upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(H - 1 - y);
    return out + row * stride + static_cast<size_t>(x) * channels;
  };
  // The table has four entries per pattern, with the column parity as the higher bit: p = 1 at odd
  // x and even y reads bc[6]. The value 1 means green; 0 and 2 are the other colours and also
  // their channel numbers in the output.
  auto code = [&](int x, int y) { return bc[4 * p + 2 * (x & 1) + (y & 1)]; };

  // First pass: green at green sites, all three at red and blue sites.
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      int c = code(x, y);
      T* o = pixel(x, y);
      Window<T> w{raw, W, x, y};
      if (c == 1) {
        o[1] = static_cast<T>(w.s(0, 0));
        continue;
      }
      // c and 2 - c index the output pixel below, so any other code must not get past here.
      if (c != 0 && c != 2) continue;
      int g[8];
      AxisGradients(w, g);
      // At a colour site the samples diagonally next to each other beside the main diagonal are
      // both green, so they can be compared directly; these terms count half.
      g[4] = w.d(1, -1, -1, 1) + w.d(2, -2, 0, 0) + w.h(0, -1, -1, 0) + w.h(1, 0, 0, 1) + w.h(1, -2, 0, -1) +
             w.h(2, -1, 1, 0);
      g[5] = w.d(1, 1, -1, -1) + w.d(2, 2, 0, 0) + w.h(1, 0, 0, -1) + w.h(0, 1, -1, 0) + w.h(2, 1, 1, 0) +
             w.h(1, 2, 0, 1);
      g[6] = w.d(-1, -1, 1, 1) + w.d(-2, -2, 0, 0) + w.h(-1, 0, 0, 1) + w.h(0, -1, 1, 0) + w.h(-2, -1, -1, 0) +
             w.h(-1, -2, 0, -1);
      g[7] = w.d(-1, 1, 1, -1) + w.d(-2, 2, 0, 0) + w.h(0, 1, 1, 0) + w.h(-1, 0, 0, -1) + w.h(-2, 1, -1, 0) +
             w.h(-1, 2, 0, 1);
      bool chosen[8];
      int n = Choose(g, chosen);
      const int s0 = w.s(0, 0);
      // Averages of the chosen directions: own colour, green, other colour.
      DirectionSums sums;
      // The three averages of a direction are centred on the same spot. North uses (0, -1): own
      // colour is the mean of the samples above and below it, green is the sample itself, and the
      // other colour is the mean of its left and right. For a diagonal the spot is the diagonal
      // neighbour.
      if (chosen[0]) sums.add((s0 + w.s(0, -2)) >> 1, w.s(0, -1), (w.s(-1, -1) + w.s(1, -1)) >> 1);
      if (chosen[1]) sums.add((s0 + w.s(2, 0)) >> 1, w.s(1, 0), (w.s(1, -1) + w.s(1, 1)) >> 1);
      if (chosen[2]) sums.add((s0 + w.s(-2, 0)) >> 1, w.s(-1, 0), (w.s(-1, -1) + w.s(-1, 1)) >> 1);
      if (chosen[3]) sums.add((s0 + w.s(0, 2)) >> 1, w.s(0, 1), (w.s(-1, 1) + w.s(1, 1)) >> 1);
      if (chosen[4]) sums.add((s0 + w.s(2, -2)) >> 1, (w.s(0, -1) + w.s(1, -2) + w.s(1, 0) + w.s(2, -1)) >> 2, w.s(1, -1));
      if (chosen[5]) sums.add((s0 + w.s(2, 2)) >> 1, (w.s(1, 0) + w.s(2, 1) + w.s(0, 1) + w.s(1, 2)) >> 2, w.s(1, 1));
      if (chosen[6]) sums.add((s0 + w.s(-2, -2)) >> 1, (w.s(-1, 0) + w.s(-2, -1) + w.s(0, -1) + w.s(-1, -2)) >> 2, w.s(-1, -1));
      if (chosen[7]) sums.add((s0 + w.s(-2, 2)) >> 1, (w.s(-1, 0) + w.s(-2, 1) + w.s(0, 1) + w.s(-1, 2)) >> 2, w.s(-1, 1));
      o[c] = static_cast<T>(s0);
      // Adds the mean colour difference to the centre sample. With s0 = 100, n = 2, an own sum of
      // 210 and a green sum of 250, green is 100 + 40 / 2 = 120. The division truncates toward
      // zero, unlike a shift, and the sum can leave 0..max, hence the clamp.
      o[1] = static_cast<T>(Clamp(s0 + (sums.v[1] - sums.v[0]) / n, max));
      o[2 - c] = static_cast<T>(Clamp(s0 + (sums.v[2] - sums.v[0]) / n, max));
    }
  }

  // Second pass: the two colours at green sites, from raw samples only.
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      if (code(x, y) != 1) continue;
      // Along a row, green alternates with one colour, and along a column with the other. The
      // right neighbour's code therefore decides both.
      const int hc = code(x + 1, y);
      if (hc != 0 && hc != 2) continue;
      const int vc = 2 - hc;
      Window<T> w{raw, W, x, y};
      int g[8];
      AxisGradients(w, g);
      // At a green site the terms beside the diagonal compare samples two columns and two rows
      // apart, and they count fully here, unlike in the first pass.
      g[4] = w.d(1, -1, -1, 1) + w.d(2, -2, 0, 0) + w.d(1, -2, -1, 0) + w.d(2, -1, 0, 1);
      g[5] = w.d(1, 1, -1, -1) + w.d(2, 2, 0, 0) + w.d(2, 1, 0, -1) + w.d(1, 2, -1, 0);
      g[6] = w.d(-1, -1, 1, 1) + w.d(-2, -2, 0, 0) + w.d(-2, -1, 0, 1) + w.d(-1, -2, 1, 0);
      g[7] = w.d(-1, 1, 1, -1) + w.d(-2, 2, 0, 0) + w.d(-1, 2, 1, 0) + w.d(-2, 1, 0, -1);
      bool chosen[8];
      int n = Choose(g, chosen);
      const int s0 = w.s(0, 0);
      // Averages of the chosen directions: green, row-neighbour colour, column-neighbour colour.
      DirectionSums sums;
      // As in the first pass, each direction's averages share a centre. A diagonal neighbour of a
      // green site is itself green, so the diagonal directions use it unaveraged.
      if (chosen[0]) sums.add((s0 + w.s(0, -2)) >> 1, (w.s(-1, -2) + w.s(1, -2) + w.s(-1, 0) + w.s(1, 0)) >> 2, w.s(0, -1));
      if (chosen[1]) sums.add((s0 + w.s(2, 0)) >> 1, w.s(1, 0), (w.s(0, -1) + w.s(2, -1) + w.s(0, 1) + w.s(2, 1)) >> 2);
      if (chosen[2]) sums.add((s0 + w.s(-2, 0)) >> 1, w.s(-1, 0), (w.s(-2, -1) + w.s(0, -1) + w.s(-2, 1) + w.s(0, 1)) >> 2);
      if (chosen[3]) sums.add((s0 + w.s(0, 2)) >> 1, (w.s(-1, 0) + w.s(1, 0) + w.s(-1, 2) + w.s(1, 2)) >> 2, w.s(0, 1));
      if (chosen[4]) sums.add(w.s(1, -1), (w.s(1, -2) + w.s(1, 0)) >> 1, (w.s(0, -1) + w.s(2, -1)) >> 1);
      if (chosen[5]) sums.add(w.s(1, 1), (w.s(1, 0) + w.s(1, 2)) >> 1, (w.s(0, 1) + w.s(2, 1)) >> 1);
      if (chosen[6]) sums.add(w.s(-1, -1), (w.s(-1, -2) + w.s(-1, 0)) >> 1, (w.s(-2, -1) + w.s(0, -1)) >> 1);
      if (chosen[7]) sums.add(w.s(-1, 1), (w.s(-1, 0) + w.s(-1, 2)) >> 1, (w.s(-2, 1) + w.s(0, 1)) >> 1);
      T* o = pixel(x, y);
      // Channel 1 is left alone, as the first pass already stored the green sample there.
      o[hc] = static_cast<T>(Clamp(s0 + (sums.v[1] - sums.v[0]) / n, max));
      o[vc] = static_cast<T>(Clamp(s0 + (sums.v[2] - sums.v[0]) / n, max));
    }
  }
}

// The template bodies live in this source file, so other files can link against just the sample
// types instantiated here.
template void Vng<uint8_t>(uint8_t, const uint8_t*, int, int, const uint8_t*, uint8_t*, uint8_t, uint8_t, uint8_t);
template void Vng<uint16_t>(uint8_t, const uint8_t*, int, int, const uint16_t*, uint16_t*, uint8_t, uint8_t, uint8_t);

namespace edge {

// Takes the wide type so that limiting happens before the value is narrowed to int.
inline int ClampLL(long long v, int max) { return v < 0 ? 0 : (v > max ? max : static_cast<int>(v)); }

// A view of the output image that the later passes read back from, in sensor coordinates whatever
// the row order. It does not own the pixels.
template <typename T>
struct EdgeImage {
  T* out;
  size_t stride;
  int height;
  int channels;
  bool upsideDown;
  T* at(int x, int y) const {
    size_t row = upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(height - 1 - y);
    return out + row * stride + static_cast<size_t>(x) * channels;
  }
  // Colour k at (x, y) between neighbours a and b, following the green profile.
  long long Guided(int k, int x, int y, int ax, int ay, int bx, int by) const {
    // long long is needed because with 16-bit samples the product below can reach 65535 * 65535,
    // beyond int.
    const long long g = at(x, y)[1], ga = at(ax, ay)[1], gb = at(bx, by)[1];
    const long long ca = at(ax, ay)[k], cb = at(bx, by)[k];
    // If green runs strictly from ga to gb, the colour moves by the same fraction: ga = 10, g =
    // 20, gb = 50, ca = 100, cb = 140 gives 100 + 10 * 40 / 40 = 110. The strict comparisons also
    // rule out a zero divisor.
    if ((ga < g && g < gb) || (ga > g && g > gb)) return ca + (g - ga) * (cb - ca) / (gb - ga);
    // Otherwise green peaks, dips or is level here, and half its distance from the neighbours'
    // mean is added to the mean colour: g = 60 between 40 and 40, with colours 100 and 120, gives
    // 10 + 110 = 120. The result may be out of range, so callers clamp it.
    return (2 * g - ga - gb) / 4 + ((ca + cb) >> 1);
  }
};

}  // namespace edge


using namespace edge;

// Works in place on the output in three passes. Passes 2 and 3 need the greens and own colours of
// pass 1 at neighbouring pixels, so pass 1 must finish first. Pixels near the edge also read the
// two outer rows and columns, which the border routine must have filled by then.
template <typename T>
void Edge(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, uint8_t bitDepth,
                    uint8_t channels, uint8_t upsideDown) {
  PlDemosaicBorder<T>(p, bc, raw, out, W, H, bitDepth, channels, upsideDown);
  if (W < 5 || H < 5) return;
  const int max = PlSampleMax<T>(bitDepth);
  const EdgeImage<T> img{out, PlOutStride<T>(W, channels), H, channels, upsideDown != 0};
  auto code = [&](int x, int y) { return bc[4 * p + 2 * (x & 1) + (y & 1)]; };
  auto s = [&](int x, int y) -> int { return raw[static_cast<size_t>(y) * W + x]; };

  // Pass 1: green everywhere, own colour at colour sites.
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      const int c = code(x, y);
      T* o = img.at(x, y);
      const int s0 = s(x, y);
      if (c == 1) {
        o[1] = static_cast<T>(s0);
        continue;
      }
      if (c != 0 && c != 2) continue;
      const int vert = std::abs(s(x, y + 1) - s(x, y - 1));
      const int horz = std::abs(s(x + 1, y) - s(x - 1, y));
      // In the order north, east, west, south: twice the own-colour step in that direction plus
      // the green step across the centre. The strict comparison below lets the earlier direction
      // win a tie.
      const int grad[4] = {2 * std::abs(s(x, y - 2) - s0) + vert, horz + 2 * std::abs(s0 - s(x + 2, y)),
                           horz + 2 * std::abs(s0 - s(x - 2, y)), 2 * std::abs(s0 - s(x, y + 2)) + vert};
      static constexpr int kDx[4] = {0, 1, -1, 0}, kDy[4] = {-1, 0, 0, 1};
      int best = 0;
      for (int i = 1; i < 4; ++i)
        if (grad[i] < grad[best]) best = i;
      const int dx = kDx[best], dy = kDy[best];
      // Green leans on the neighbour in the best direction and is corrected by the own-colour
      // slope. Neighbours 100 and 80, s0 = 60 and a far sample of 40 give (300 + 80 + 60 - 40) / 4
      // = 100. In a uniform area the own-colour terms cancel. A bright far sample can make the
      // result negative.
      const int g = (3 * s(x + dx, y + dy) + s(x - dx, y - dy) + s0 - s(x + 2 * dx, y + 2 * dy)) / 4;
      o[1] = static_cast<T>(ClampLL(g, max));
      o[c] = static_cast<T>(s0);
    }
  }

  // Pass 2: both colours at green sites.
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      if (code(x, y) != 1) continue;
      const int n = code(x + 1, y);
      if (n != 0 && n != 2) continue;
      T* o = img.at(x, y);
      o[n] = static_cast<T>(ClampLL(img.Guided(n, x, y, x - 1, y, x + 1, y), max));
      o[2 - n] = static_cast<T>(ClampLL(img.Guided(2 - n, x, y, x, y - 1, x, y + 1), max));
    }
  }

  // Pass 3: the missing colour at colour sites, along the smoother diagonal.
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      const int c = code(x, y);
      if (c != 0 && c != 2) continue;
      const int k = 2 - c;
      auto C = [&](int ch, int xx, int yy) -> int { return img.at(xx, yy)[ch]; };
      auto G = [&](int xx, int yy) -> int { return img.at(xx, yy)[1]; };
      // Both diagonals are scored by the same five differences: two of the own colour, one of the
      // missing colour and two of green. The samples read come from pass 1 or the border, so
      // writing channel k in place does not disturb later pixels.
      const int main = std::abs(C(c, x, y) - C(c, x + 2, y + 2)) + std::abs(C(c, x - 2, y - 2) - C(c, x, y)) +
                       std::abs(C(k, x - 1, y - 1) - C(k, x + 1, y + 1)) + std::abs(G(x + 1, y + 1) - G(x, y)) +
                       std::abs(G(x - 1, y - 1) - G(x, y));
      const int anti = std::abs(C(c, x, y) - C(c, x - 2, y + 2)) + std::abs(C(c, x + 2, y - 2) - C(c, x, y)) +
                       std::abs(C(k, x - 1, y + 1) - C(k, x + 1, y - 1)) + std::abs(G(x + 1, y - 1) - G(x, y)) +
                       std::abs(G(x - 1, y + 1) - G(x, y));
      // Equal scores take the anti-diagonal.
      const long long v = main < anti ? img.Guided(k, x, y, x - 1, y - 1, x + 1, y + 1)
                                      : img.Guided(k, x, y, x + 1, y - 1, x - 1, y + 1);
      img.at(x, y)[k] = static_cast<T>(ClampLL(v, max));
    }
  }
}

template void Edge<uint8_t>(uint8_t, const uint8_t*, int, int, const uint8_t*, uint8_t*, uint8_t, uint8_t, uint8_t);
template void Edge<uint16_t>(uint8_t, const uint8_t*, int, int, const uint16_t*, uint16_t*, uint8_t, uint8_t, uint8_t);

namespace ahd {

inline int ClampA(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

template <typename T>
void ToYCbCr(double r, double g, double b, T* y, T* cb, T* cr, int max) {
  // The integer division scales the 8-bit offsets to the sample depth: 1 for 255 and 16 for 4095,
  // so the offset 16 becomes 256 at 12 bits. Results are limited to 0..max and their fraction is
  // cut off.
  const double k = static_cast<double>(max / 255);
  auto put = [max](double v) {
    if (v > max) return static_cast<T>(max);
    if (v < 0) return static_cast<T>(0);
    return static_cast<T>(static_cast<int>(v));
  };
  *y = put(0.2567882352941176 * r + 0.5041294117647058 * g + 0.09790588235294118 * b + 16 * k);
  *cb = put(-0.1482235294117647 * r - 0.2909921568627451 * g + 0.4392156862745098 * b + 128 * k);
  *cr = put(0.4392156862745098 * r - 0.36778823529411764 * g - 0.07142745098039215 * b + 128 * k);
}

}  // namespace ahd


using namespace ahd;

// Fresh, zeroed working images for one call.
template <typename T>
struct Work {
  Work(int w, int h, int ch)
      : image(PlOutStride<T>(w, ch) * static_cast<size_t>(h)), plane(static_cast<size_t>(w) * h),
        horz(new T[image]()), vert(new T[image]()), horzYcc(new T[image]()), vertYcc(new T[image]()),
        lumaEps(new T[plane]()), chromaEps(new uint32_t[plane]()), homHorz(new uint8_t[plane]()),
        homVert(new uint8_t[plane]()) {}
  // Members are initialised in declaration order, so these sizes must stay ahead of the arrays
  // allocated from them. image counts samples including row padding; plane counts pixels.
  size_t image, plane;
  std::unique_ptr<T[]> horz, vert, horzYcc, vertYcc, lumaEps;
  std::unique_ptr<uint32_t[]> chromaEps;
  std::unique_ptr<uint8_t[]> homHorz, homVert;
};

// Builds two full candidates, one with green interpolated along rows and one along columns, and
// takes each pixel from the candidate whose surroundings are more uniform. The working images are
// in sensor order; only access to out applies the row flip. rIndex is the channel that holds red,
// 0 or 2.
template <typename T>
void Ahd(uint8_t bitDepth, int rIndex, uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out,
         uint8_t channels, uint8_t upsideDown, bool refine) {
  PlDemosaicBorder<T>(p, bc, raw, out, W, H, bitDepth, channels, upsideDown);
  if (W < 5 || H < 5) return;
  Work<T> work(W, H, channels);

  const int max = PlSampleMax<T>(bitDepth);
  const int ch = channels;
  const size_t stride = PlOutStride<T>(W, ch);
  // This is the row length of the per-pixel arrays, not the pixel total that Work calls plane.
  const size_t plane = static_cast<size_t>(W);
  auto code = [&](int x, int y) { return bc[4 * p + 2 * (x & 1) + (y & 1)]; };
  auto s = [&](int x, int y) -> int { return raw[static_cast<size_t>(y) * W + x]; };
  auto outAt = [&](int x, int y) {
    size_t row = upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(H - 1 - y);
    return out + row * stride + static_cast<size_t>(x) * ch;
  };
  T* cand[2] = {work.horz.get(), work.vert.get()};
  T* ycc[2] = {work.horzYcc.get(), work.vertYcc.get()};
  auto at = [&](T* img, int x, int y) { return img + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * ch; };

  // The two outer rows and columns of both candidates take the border routine's pixels, so the
  // ring next to the interior holds defined values.
  for (int y = 0; y < H; ++y) {
    const bool fullRow = y < 2 || y >= H - 2;
    for (int x = 0; x < W; ++x) {
      // Jumps over the interior. With W = 5, a middle row visits columns 0, 1, 3 and 4.
      if (!fullRow && x == 2) x = W - 2;
      const T* o = outAt(x, y);
      for (int k = 0; k < 3; ++k) at(cand[0], x, y)[k] = at(cand[1], x, y)[k] = o[k];
    }
  }

  // Step 1.1: greens of both candidates.
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      const int c = code(x, y);
      const int s0 = s(x, y);
      if (c == 1) {
        at(cand[0], x, y)[1] = at(cand[1], x, y)[1] = static_cast<T>(s0);
      } else if (c == 0 || c == 2) {
        // Every sample is shifted on its own, which loses low bits: a uniform 101 gives 50 + 50 +
        // 50 - 25 - 25 = 100. Collecting the terms into one division would change the result.
        int gh = (s(x - 1, y) >> 1) + (s(x + 1, y) >> 1) + (s0 >> 1) - (s(x - 2, y) >> 2) - (s(x + 2, y) >> 2);
        int gv = (s(x, y - 1) >> 1) + (s(x, y + 1) >> 1) + (s0 >> 1) - (s(x, y - 2) >> 2) - (s(x, y + 2) >> 2);
        at(cand[0], x, y)[1] = static_cast<T>(ClampA(gh, max));
        at(cand[1], x, y)[1] = static_cast<T>(ClampA(gv, max));
      }
    }
  }
  // Step 1.2: colours of both candidates from their own greens.
  for (int K = 0; K < 2; ++K) {
    T* img = cand[K];
    auto G = [&](int x, int y) -> int { return at(img, x, y)[1]; };
    for (int y = 2; y <= H - 3; ++y) {
      for (int x = 2; x <= W - 3; ++x) {
        const int c = code(x, y);
        T* o = at(img, x, y);
        const int g = G(x, y);
        if (c == 0 || c == 2) {
          o[c] = static_cast<T>(s(x, y));
          // Adds the mean difference between the other colour and green at the four diagonal
          // neighbours. Each quarter truncates separately, so four differences of 3 add 0 rather
          // than 3.
          int v = g + (s(x - 1, y + 1) - G(x - 1, y + 1)) / 4 + (s(x + 1, y - 1) - G(x + 1, y - 1)) / 4 +
                  (s(x - 1, y - 1) - G(x - 1, y - 1)) / 4 + (s(x + 1, y + 1) - G(x + 1, y + 1)) / 4;
          o[2 - c] = static_cast<T>(ClampA(v, max));
        } else if (c == 1) {
          const int n = code(x - 1, y);
          if (n != 0 && n != 2) continue;
          int hv = g + (s(x - 1, y) - G(x - 1, y)) / 2 + (s(x + 1, y) - G(x + 1, y)) / 2;
          int vv = g + (s(x, y - 1) - G(x, y - 1)) / 2 + (s(x, y + 1) - G(x, y + 1)) / 2;
          o[n] = static_cast<T>(ClampA(hv, max));
          o[2 - n] = static_cast<T>(ClampA(vv, max));
        }
      }
    }
  }

  // Step 2: Y, Cb, Cr of both candidates over the interior and the ring around it.
  const int bIndex = 2 - rIndex;
  // Steps 3 and 4 look one pixel beyond the interior, so the conversion has to include that ring.
  for (int K = 0; K < 2; ++K)
    for (int y = 1; y <= H - 2; ++y)
      for (int x = 1; x <= W - 2; ++x) {
        const T* c = at(cand[K], x, y);
        T* d = at(ycc[K], x, y);
        ToYCbCr<T>(c[rIndex], c[1], c[bIndex], &d[0], &d[1], &d[2], max);
      }

  // Step 3: per-pixel luminance and chroma thresholds.
  T* lumaEps = work.lumaEps.get();
  uint32_t* chromaEps = work.chromaEps.get();
  auto Y = [&](int K, int x, int y) -> int { return at(ycc[K], x, y)[0]; };
  // Squared chroma distance between two pixels of one candidate. With 16-bit samples it can exceed
  // 32 bits.
  auto D = [&](int K, int nx, int ny, int x, int y) -> long long {
    const T* a = at(ycc[K], nx, ny);
    const T* b = at(ycc[K], x, y);
    long long dcb = static_cast<long long>(a[1]) - b[1], dcr = static_cast<long long>(a[2]) - b[2];
    return dcb * dcb + dcr * dcr;
  };
  for (int y = 2; y <= H - 3; ++y)
    for (int x = 2; x <= W - 3; ++x) {
      const int yh = Y(0, x, y), yv = Y(1, x, y);
      // Each candidate is judged along its own direction by its larger step, and the smaller of
      // the two becomes the limit for both. Horizontal steps of 4 and 10 and vertical steps of 3
      // and 6 give min(10, 6) = 6.
      const int l = std::min(std::max(std::abs(Y(0, x - 1, y) - yh), std::abs(Y(0, x + 1, y) - yh)),
                             std::max(std::abs(Y(1, x, y - 1) - yv), std::abs(Y(1, x, y + 1) - yv)));
      const long long c = std::min(std::max(D(0, x - 1, y, x, y), D(0, x + 1, y, x, y)),
                                   std::max(D(1, x, y - 1, x, y), D(1, x, y + 1, x, y)));
      lumaEps[y * plane + x] = static_cast<T>(l);
      chromaEps[y * plane + x] = static_cast<uint32_t>(std::sqrt(static_cast<double>(c)));
    }

  // Step 4: homogeneity counts.
  uint8_t* hom[2] = {work.homHorz.get(), work.homVert.get()};
  // Step 4 fills the interior only, while the 3x3 sums of step 5 reach one pixel further, where
  // the counts must be 0.
  std::memset(hom[0], 0, plane * H);
  std::memset(hom[1], 0, plane * H);
  static constexpr int kNx[4] = {0, 1, -1, 0}, kNy[4] = {1, 0, 0, -1};
  for (int y = 2; y <= H - 3; ++y)
    for (int x = 2; x <= W - 3; ++x) {
      const int l = lumaEps[y * plane + x];
      const long long c = chromaEps[y * plane + x];
      // Squaring the truncated root can give less than the original distance: 50 is stored as 7
      // and becomes 49, so a neighbour at exactly 50 is not counted.
      const long long c2 = c * c;
      for (int K = 0; K < 2; ++K) {
        // The pixel counts itself, so a count runs from 1 to 5, and up to 4 neighbours join it
        // when both limits hold.
        int count = 1;
        const int y0 = Y(K, x, y);
        for (int i = 0; i < 4; ++i) {
          const int nx = x + kNx[i], ny = y + kNy[i];
          if (std::abs(Y(K, nx, ny) - y0) <= l && D(K, nx, ny, x, y) <= c2) ++count;
        }
        hom[K][y * plane + x] = static_cast<uint8_t>(count);
      }
    }

  // Step 5: the candidate with the larger 3x3 count sum; ties take the vertical one.
  for (int y = 2; y <= H - 3; ++y)
    for (int x = 2; x <= W - 3; ++x) {
      int sh = 0, sv = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          sh += hom[0][(y + dy) * plane + x + dx];
          sv += hom[1][(y + dy) * plane + x + dx];
        }
      const T* src = at(cand[sh > sv ? 0 : 1], x, y);
      T* o = outAt(x, y);
      o[0] = src[0];
      o[1] = src[1];
      o[2] = src[2];
    }

  // Step 6: median refinement of the colour differences, in place, in sensor order.
  if (!refine) return;
  // Pixels above and to the left are already refined when they are read here, the others are not,
  // so another visiting order would give other results.
  for (int y = 2; y <= H - 3; ++y)
    for (int x = 2; x <= W - 3; ++x) {
      T* o = outAt(x, y);
      // Both colours are rebuilt from this green, before green itself is replaced below.
      const int g = o[1];
      for (int k = 0; k <= 2; k += 2) {
        int d[8], m = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const T* n = outAt(x + dx, y + dy);
            d[m++] = static_cast<int>(n[k]) - n[1];
          }
        std::sort(d, d + 8);
        // The median of eight values is the mean of the middle two. Sorted differences -2, 0, 1,
        // 3, 6, 7, 9, 20 give (3 + 6) / 2 = 4, so a green of 100 yields 104.
        o[k] = static_cast<T>(ClampA(g + (d[3] + d[4]) / 2, max));
      }
      int a[4], b[4];
      static constexpr int kQx[4] = {0, -1, 1, 0}, kQy[4] = {-1, 0, 0, 1};
      for (int i = 0; i < 4; ++i) {
        const T* n = outAt(x + kQx[i], y + kQy[i]);
        a[i] = static_cast<int>(n[1]) - n[0];
        b[i] = static_cast<int>(n[1]) - n[2];
      }
      std::sort(a, a + 4);
      std::sort(b, b + 4);
      const int m0 = (a[1] + a[2]) / 2, m2 = (b[1] + b[2]) / 2;
      // Averages two estimates of green, each a refined colour plus its median difference from
      // green: 90 + 20 and 60 + 44 give (110 + 104) / 2 = 107.
      o[1] = static_cast<T>(ClampA((m2 + o[0] + o[2] + m0) / 2, max));
    }
}

template void Ahd<uint8_t>(uint8_t, int, uint8_t, const uint8_t*, int, int, const uint8_t*, uint8_t*, uint8_t, uint8_t,
                           bool);
template void Ahd<uint16_t>(uint8_t, int, uint8_t, const uint8_t*, int, int, const uint16_t*, uint16_t*, uint8_t,
                            uint8_t, bool);

}  // namespace ref
