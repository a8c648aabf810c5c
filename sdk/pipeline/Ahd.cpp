// Adaptive homogeneity-directed demosaic: a horizontal and a vertical candidate per pixel,
// the more homogeneous one in YCbCr wins, then a median pass on the colour differences.
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/usb/DeviceModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

inline int Clamp(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

template <typename T>
void ToYCbCr(double r, double g, double b, T* y, T* cb, T* cr, int max) {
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

}  // namespace

void PlRgbToYCbCr8(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr, uint8_t bitDepth) {
  ToYCbCr<uint8_t>(r, g, b, y, cb, cr, PlSampleMax<uint8_t>(bitDepth));
}

void PlRgbToYCbCr16(uint16_t r, uint16_t g, uint16_t b, uint16_t* y, uint16_t* cb, uint16_t* cr,
                    uint8_t bitDepth) {
  ToYCbCr<uint16_t>(r, g, b, y, cb, cr, PlSampleMax<uint16_t>(bitDepth));
}

template <typename T>
bool AhdWork<T>::Ensure(int maxW, int maxH, int ch) {
  if (horz) return maxW <= maxWidth && maxH <= maxHeight && ch == channels;
  if (maxW <= 0 || maxH <= 0 || ch <= 0) return false;
  const size_t image = PlOutStride<T>(maxW, ch) * static_cast<size_t>(maxH);
  const size_t plane = static_cast<size_t>(maxW) * static_cast<size_t>(maxH);
  // Value-initialised: nothing is ever read that was not written or cleared. A failed
  // allocation leaves no blocks and the demosaic keeps the border routine's output.
  horz.reset(new (std::nothrow) T[image]());
  vert.reset(new (std::nothrow) T[image]());
  horzYcc.reset(new (std::nothrow) T[image]());
  vertYcc.reset(new (std::nothrow) T[image]());
  lumaEps.reset(new (std::nothrow) T[plane]());
  chromaEps.reset(new (std::nothrow) uint32_t[plane]());
  homHorz.reset(new (std::nothrow) uint8_t[plane]());
  homVert.reset(new (std::nothrow) uint8_t[plane]());
  if (!horz || !vert || !horzYcc || !vertYcc || !lumaEps || !chromaEps || !homHorz || !homVert) {
    horz.reset();
    vert.reset();
    horzYcc.reset();
    vertYcc.reset();
    lumaEps.reset();
    chromaEps.reset();
    homHorz.reset();
    homVert.reset();
    return false;
  }
  maxWidth = maxW;
  maxHeight = maxH;
  channels = ch;
  return true;
}

template struct AhdWork<uint8_t>;
template struct AhdWork<uint16_t>;

template <typename T>
void PlDemosaicAhd(AhdWork<T>& work, int modelMaxW, int modelMaxH, uint8_t bitDepth, int rIndex, uint8_t p,
                   const uint8_t* bc, int W, int H, const T* raw, T* out, uint8_t channels, uint8_t upsideDown) {
  PlDemosaicBorder<T>(p, bc, raw, out, W, H, bitDepth, channels, upsideDown);
  if (!work.Ensure(std::max(modelMaxW, W), std::max(modelMaxH, H), channels)) return;
  if (W > work.maxWidth || H > work.maxHeight || W < 5 || H < 5) return;

  const int max = PlSampleMax<T>(bitDepth);
  const int ch = channels;
  const size_t stride = PlOutStride<T>(W, ch);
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
        int gh = (s(x - 1, y) >> 1) + (s(x + 1, y) >> 1) + (s0 >> 1) - (s(x - 2, y) >> 2) - (s(x + 2, y) >> 2);
        int gv = (s(x, y - 1) >> 1) + (s(x, y + 1) >> 1) + (s0 >> 1) - (s(x, y - 2) >> 2) - (s(x, y + 2) >> 2);
        at(cand[0], x, y)[1] = static_cast<T>(Clamp(gh, max));
        at(cand[1], x, y)[1] = static_cast<T>(Clamp(gv, max));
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
          int v = g + (s(x - 1, y + 1) - G(x - 1, y + 1)) / 4 + (s(x + 1, y - 1) - G(x + 1, y - 1)) / 4 +
                  (s(x - 1, y - 1) - G(x - 1, y - 1)) / 4 + (s(x + 1, y + 1) - G(x + 1, y + 1)) / 4;
          o[2 - c] = static_cast<T>(Clamp(v, max));
        } else if (c == 1) {
          const int n = code(x - 1, y);
          if (n != 0 && n != 2) continue;
          int hv = g + (s(x - 1, y) - G(x - 1, y)) / 2 + (s(x + 1, y) - G(x + 1, y)) / 2;
          int vv = g + (s(x, y - 1) - G(x, y - 1)) / 2 + (s(x, y + 1) - G(x, y + 1)) / 2;
          o[n] = static_cast<T>(Clamp(hv, max));
          o[2 - n] = static_cast<T>(Clamp(vv, max));
        }
      }
    }
  }

  // Step 2: Y, Cb, Cr of both candidates over the interior and the ring around it.
  const int bIndex = 2 - rIndex;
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
  auto D = [&](int K, int nx, int ny, int x, int y) -> long long {
    const T* a = at(ycc[K], nx, ny);
    const T* b = at(ycc[K], x, y);
    long long dcb = static_cast<long long>(a[1]) - b[1], dcr = static_cast<long long>(a[2]) - b[2];
    return dcb * dcb + dcr * dcr;
  };
  for (int y = 2; y <= H - 3; ++y)
    for (int x = 2; x <= W - 3; ++x) {
      const int yh = Y(0, x, y), yv = Y(1, x, y);
      const int l = std::min(std::max(std::abs(Y(0, x - 1, y) - yh), std::abs(Y(0, x + 1, y) - yh)),
                             std::max(std::abs(Y(1, x, y - 1) - yv), std::abs(Y(1, x, y + 1) - yv)));
      const long long c = std::min(std::max(D(0, x - 1, y, x, y), D(0, x + 1, y, x, y)),
                                   std::max(D(1, x, y - 1, x, y), D(1, x, y + 1, x, y)));
      lumaEps[y * plane + x] = static_cast<T>(l);
      chromaEps[y * plane + x] = static_cast<uint32_t>(std::sqrt(static_cast<double>(c)));
    }

  // Step 4: homogeneity counts.
  uint8_t* hom[2] = {work.homHorz.get(), work.homVert.get()};
  std::memset(hom[0], 0, plane * H);
  std::memset(hom[1], 0, plane * H);
  static constexpr int kNx[4] = {0, 1, -1, 0}, kNy[4] = {1, 0, 0, -1};
  for (int y = 2; y <= H - 3; ++y)
    for (int x = 2; x <= W - 3; ++x) {
      const int l = lumaEps[y * plane + x];
      const long long c = chromaEps[y * plane + x];
      const long long c2 = c * c;
      for (int K = 0; K < 2; ++K) {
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
  for (int y = 2; y <= H - 3; ++y)
    for (int x = 2; x <= W - 3; ++x) {
      T* o = outAt(x, y);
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
        o[k] = static_cast<T>(Clamp(g + (d[3] + d[4]) / 2, max));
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
      o[1] = static_cast<T>(Clamp((m2 + o[0] + o[2] + m0) / 2, max));
    }
}

template void PlDemosaicAhd<uint8_t>(AhdWork<uint8_t>&, int, int, uint8_t, int, uint8_t, const uint8_t*, int, int,
                                     const uint8_t*, uint8_t*, uint8_t, uint8_t);
template void PlDemosaicAhd<uint16_t>(AhdWork<uint16_t>&, int, int, uint8_t, int, uint8_t, const uint8_t*, int,
                                      int, const uint16_t*, uint16_t*, uint8_t, uint8_t);

namespace {

template <typename T>
void AhdMember(Pipeline<T>& pl, int rIndex, uint8_t p, const uint8_t* bc, int w, int h, const T* raw, T* out,
               uint8_t channels, uint8_t upsideDown) {
  const int mw = pl.model ? static_cast<int>(pl.model->maxwidth) : pl.width;
  const int mh = pl.model ? static_cast<int>(pl.model->maxheight) : pl.height;
  PlDemosaicAhd<T>(pl.stage.ahd, mw, mh, pl.bitDepth, rIndex, p, bc, w, h, raw, out, channels, upsideDown);
}

}  // namespace

void PlDemosaicAhdBgr8(Pipeline<uint8_t>& pl, uint8_t p, const uint8_t* bc, int w, int h, const uint8_t* raw,
                       uint8_t* out, uint8_t ch, uint8_t up) {
  AhdMember(pl, 2, p, bc, w, h, raw, out, ch, up);
}
void PlDemosaicAhdRgb8(Pipeline<uint8_t>& pl, uint8_t p, const uint8_t* bc, int w, int h, const uint8_t* raw,
                       uint8_t* out, uint8_t ch, uint8_t up) {
  AhdMember(pl, 0, p, bc, w, h, raw, out, ch, up);
}
void PlDemosaicAhdBgr16(Pipeline<uint16_t>& pl, uint8_t p, const uint8_t* bc, int w, int h, const uint16_t* raw,
                        uint16_t* out, uint8_t ch, uint8_t up) {
  AhdMember(pl, 2, p, bc, w, h, raw, out, ch, up);
}
void PlDemosaicAhdRgb16(Pipeline<uint16_t>& pl, uint8_t p, const uint8_t* bc, int w, int h, const uint16_t* raw,
                        uint16_t* out, uint8_t ch, uint8_t up) {
  AhdMember(pl, 0, p, bc, w, h, raw, out, ch, up);
}
