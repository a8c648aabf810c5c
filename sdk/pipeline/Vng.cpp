// Threshold-based variable-number-of-gradients demosaic.
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Demosaic.h"

#include <algorithm>
#include <cstdlib>

namespace {

template <typename T>
struct Window {
  const T* raw;
  int width;
  int x, y;
  int s(int dx, int dy) const { return raw[static_cast<size_t>(y + dy) * width + (x + dx)]; }
  int d(int ax, int ay, int bx, int by) const { return std::abs(s(ax, ay) - s(bx, by)); }
  int h(int ax, int ay, int bx, int by) const { return d(ax, ay, bx, by) >> 1; }
};

// Direction order everywhere: N, E, W, S, NE, SE, NW, SW.
template <typename T>
void AxisGradients(const Window<T>& w, int g[8]) {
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
  int t = gmin + (gmax >> 1), n = 0;
  for (int i = 0; i < 8; ++i) {
    chosen[i] = g[i] <= t;
    n += chosen[i];
  }
  return n;
}

inline int Clamp(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

}  // namespace

template <typename T>
void PlDemosaicVng(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, uint8_t bitDepth,
                   uint8_t channels, uint8_t upsideDown) {
  PlDemosaicBorder<T>(p, bc, raw, out, W, H, bitDepth, channels, upsideDown);
  if (W < 5 || H < 5) return;
  const int max = PlSampleMax<T>(bitDepth);
  const size_t stride = PlOutStride<T>(W, channels);
  auto pixel = [&](int x, int y) {
    size_t row = upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(H - 1 - y);
    return out + row * stride + static_cast<size_t>(x) * channels;
  };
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
      if (c != 0 && c != 2) continue;
      int g[8];
      AxisGradients(w, g);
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
      int sum[3] = {0, 0, 0};
      auto add = [&sum](int a, int b, int c) {
        sum[0] += a;
        sum[1] += b;
        sum[2] += c;
      };
      if (chosen[0]) add((s0 + w.s(0, -2)) >> 1, w.s(0, -1), (w.s(-1, -1) + w.s(1, -1)) >> 1);
      if (chosen[1]) add((s0 + w.s(2, 0)) >> 1, w.s(1, 0), (w.s(1, -1) + w.s(1, 1)) >> 1);
      if (chosen[2]) add((s0 + w.s(-2, 0)) >> 1, w.s(-1, 0), (w.s(-1, -1) + w.s(-1, 1)) >> 1);
      if (chosen[3]) add((s0 + w.s(0, 2)) >> 1, w.s(0, 1), (w.s(-1, 1) + w.s(1, 1)) >> 1);
      if (chosen[4]) add((s0 + w.s(2, -2)) >> 1, (w.s(0, -1) + w.s(1, -2) + w.s(1, 0) + w.s(2, -1)) >> 2, w.s(1, -1));
      if (chosen[5]) add((s0 + w.s(2, 2)) >> 1, (w.s(1, 0) + w.s(2, 1) + w.s(0, 1) + w.s(1, 2)) >> 2, w.s(1, 1));
      if (chosen[6]) add((s0 + w.s(-2, -2)) >> 1, (w.s(-1, 0) + w.s(-2, -1) + w.s(0, -1) + w.s(-1, -2)) >> 2, w.s(-1, -1));
      if (chosen[7]) add((s0 + w.s(-2, 2)) >> 1, (w.s(-1, 0) + w.s(-2, 1) + w.s(0, 1) + w.s(-1, 2)) >> 2, w.s(-1, 1));
      o[c] = static_cast<T>(s0);
      o[1] = static_cast<T>(Clamp(s0 + (sum[1] - sum[0]) / n, max));
      o[2 - c] = static_cast<T>(Clamp(s0 + (sum[2] - sum[0]) / n, max));
    }
  }

  // Second pass: the two colours at green sites, from raw samples only.
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      if (code(x, y) != 1) continue;
      const int hc = code(x + 1, y);
      if (hc != 0 && hc != 2) continue;
      const int vc = 2 - hc;
      Window<T> w{raw, W, x, y};
      int g[8];
      AxisGradients(w, g);
      g[4] = w.d(1, -1, -1, 1) + w.d(2, -2, 0, 0) + w.d(1, -2, -1, 0) + w.d(2, -1, 0, 1);
      g[5] = w.d(1, 1, -1, -1) + w.d(2, 2, 0, 0) + w.d(2, 1, 0, -1) + w.d(1, 2, -1, 0);
      g[6] = w.d(-1, -1, 1, 1) + w.d(-2, -2, 0, 0) + w.d(-2, -1, 0, 1) + w.d(-1, -2, 1, 0);
      g[7] = w.d(-1, 1, 1, -1) + w.d(-2, 2, 0, 0) + w.d(-1, 2, 1, 0) + w.d(-2, 1, 0, -1);
      bool chosen[8];
      int n = Choose(g, chosen);
      const int s0 = w.s(0, 0);
      // Averages of the chosen directions: green, row-neighbour colour, column-neighbour colour.
      int sum[3] = {0, 0, 0};
      auto add = [&sum](int a, int b, int c) {
        sum[0] += a;
        sum[1] += b;
        sum[2] += c;
      };
      if (chosen[0]) add((s0 + w.s(0, -2)) >> 1, (w.s(-1, -2) + w.s(1, -2) + w.s(-1, 0) + w.s(1, 0)) >> 2, w.s(0, -1));
      if (chosen[1]) add((s0 + w.s(2, 0)) >> 1, w.s(1, 0), (w.s(0, -1) + w.s(2, -1) + w.s(0, 1) + w.s(2, 1)) >> 2);
      if (chosen[2]) add((s0 + w.s(-2, 0)) >> 1, w.s(-1, 0), (w.s(-2, -1) + w.s(0, -1) + w.s(-2, 1) + w.s(0, 1)) >> 2);
      if (chosen[3]) add((s0 + w.s(0, 2)) >> 1, (w.s(-1, 0) + w.s(1, 0) + w.s(-1, 2) + w.s(1, 2)) >> 2, w.s(0, 1));
      if (chosen[4]) add(w.s(1, -1), (w.s(1, -2) + w.s(1, 0)) >> 1, (w.s(0, -1) + w.s(2, -1)) >> 1);
      if (chosen[5]) add(w.s(1, 1), (w.s(1, 0) + w.s(1, 2)) >> 1, (w.s(0, 1) + w.s(2, 1)) >> 1);
      if (chosen[6]) add(w.s(-1, -1), (w.s(-1, -2) + w.s(-1, 0)) >> 1, (w.s(-2, -1) + w.s(0, -1)) >> 1);
      if (chosen[7]) add(w.s(-1, 1), (w.s(-1, 0) + w.s(-1, 2)) >> 1, (w.s(-2, 1) + w.s(0, 1)) >> 1);
      T* o = pixel(x, y);
      o[hc] = static_cast<T>(Clamp(s0 + (sum[1] - sum[0]) / n, max));
      o[vc] = static_cast<T>(Clamp(s0 + (sum[2] - sum[0]) / n, max));
    }
  }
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
