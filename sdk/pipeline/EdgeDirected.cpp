// Edge-directed demosaic: green along the smoothest of four directions, the other colours
// guided by the green profile between two neighbours of that colour.
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Demosaic.h"

#include <cstdlib>

namespace {

inline int Clamp(long long v, int max) { return v < 0 ? 0 : (v > max ? max : static_cast<int>(v)); }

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
    const long long g = at(x, y)[1], ga = at(ax, ay)[1], gb = at(bx, by)[1];
    const long long ca = at(ax, ay)[k], cb = at(bx, by)[k];
    if ((ga < g && g < gb) || (ga > g && g > gb)) return ca + (g - ga) * (cb - ca) / (gb - ga);
    return (2 * g - ga - gb) / 4 + ((ca + cb) >> 1);
  }
};

}  // namespace

template <typename T>
void PlDemosaicEdge(uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out, uint8_t bitDepth,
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
      const int grad[4] = {2 * std::abs(s(x, y - 2) - s0) + vert, horz + 2 * std::abs(s0 - s(x + 2, y)),
                           horz + 2 * std::abs(s0 - s(x - 2, y)), 2 * std::abs(s0 - s(x, y + 2)) + vert};
      static constexpr int kDx[4] = {0, 1, -1, 0}, kDy[4] = {-1, 0, 0, 1};
      int best = 0;
      for (int i = 1; i < 4; ++i)
        if (grad[i] < grad[best]) best = i;
      const int dx = kDx[best], dy = kDy[best];
      const int g = (3 * s(x + dx, y + dy) + s(x - dx, y - dy) + s0 - s(x + 2 * dx, y + 2 * dy)) / 4;
      o[1] = static_cast<T>(Clamp(g, max));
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
      o[n] = static_cast<T>(Clamp(img.Guided(n, x, y, x - 1, y, x + 1, y), max));
      o[2 - n] = static_cast<T>(Clamp(img.Guided(2 - n, x, y, x, y - 1, x, y + 1), max));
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
      const int main = std::abs(C(c, x, y) - C(c, x + 2, y + 2)) + std::abs(C(c, x - 2, y - 2) - C(c, x, y)) +
                       std::abs(C(k, x - 1, y - 1) - C(k, x + 1, y + 1)) + std::abs(G(x + 1, y + 1) - G(x, y)) +
                       std::abs(G(x - 1, y - 1) - G(x, y));
      const int anti = std::abs(C(c, x, y) - C(c, x - 2, y + 2)) + std::abs(C(c, x + 2, y - 2) - C(c, x, y)) +
                       std::abs(C(k, x - 1, y + 1) - C(k, x + 1, y - 1)) + std::abs(G(x + 1, y - 1) - G(x, y)) +
                       std::abs(G(x - 1, y + 1) - G(x, y));
      const long long v = main < anti ? img.Guided(k, x, y, x - 1, y - 1, x + 1, y + 1)
                                      : img.Guided(k, x, y, x + 1, y - 1, x - 1, y + 1);
      img.at(x, y)[k] = static_cast<T>(Clamp(v, max));
    }
  }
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
