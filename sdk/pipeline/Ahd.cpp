// Adaptive homogeneity-directed demosaic: a horizontal and a vertical candidate per pixel,
// the more homogeneous one in YCbCr wins, then a median pass on the colour differences.
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/base/DeviceModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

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

namespace {

// Middle two of eight values, summed: sort both halves, then the fourth smallest is the
// largest of the pairwise minima of one half against the other reversed, the fifth the
// smallest of the maxima.
inline void Order(int& a, int& b) {
  const int lo = a < b ? a : b, hi = a < b ? b : a;
  a = lo;
  b = hi;
}
inline void Sort4(int& a, int& b, int& c, int& d) {
  Order(a, b);
  Order(c, d);
  Order(a, c);
  Order(b, d);
  Order(b, c);
}
inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a < b ? b : a; }
inline int MiddleSum8(int a0, int a1, int a2, int a3, int b0, int b1, int b2, int b3) {
  Sort4(a0, a1, a2, a3);
  Sort4(b0, b1, b2, b3);
  const int fourth = Max(Max(Min(a0, b3), Min(a1, b2)), Max(Min(a2, b1), Min(a3, b0)));
  const int fifth = Min(Min(Max(a0, b3), Max(a1, b2)), Min(Max(a2, b1), Max(a3, b0)));
  return fourth + fifth;
}
// Middle two of four, summed: all four less the smallest and the largest.
inline int MiddleSum4(int a, int b, int c, int d) {
  return a + b + c + d - Min(Min(a, b), Min(c, d)) - Max(Max(a, b), Max(c, d));
}

// One frame through the six steps, run row by row a few rows apart so that the rows a step
// reads are still in cache: row i of the greens, i - 1 of the candidate colours, i - 2 of
// Y, Cb, Cr, i - 3 of the thresholds and counts, i - 4 of the selection and i - 5 of the
// refinement. Each step reads only rows that the steps before it have finished, so the result
// is that of six whole-frame passes.
template <typename T, int CH>
struct AhdFrame {
  // Squared chroma distances: 32 bits hold them for 8-bit samples.
  using Dist = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;

  const T* raw;
  T* out;
  size_t stride;  // output and candidate rows
  int W, H, max, rIndex;
  bool upsideDown;
  uint8_t code[2][2];  // [y & 1][x & 1]
  T* cand[2];
  T* ycc[2];
  T* lumaEps;
  uint32_t* chromaEps;
  uint8_t* hom[2];

  const T* Raw(int y) const { return raw + static_cast<size_t>(y) * static_cast<size_t>(W); }
  T* Out(int y) const {
    return out + (upsideDown ? static_cast<size_t>(y) : static_cast<size_t>(H - 1 - y)) * stride;
  }
  T* Row(T* img, int y) const { return img + static_cast<size_t>(y) * stride; }
  size_t Plane(int y) const { return static_cast<size_t>(y) * static_cast<size_t>(W); }

  // Step 1.1: greens of both candidates, each of the five terms truncated on its own.
  void Greens(int y) const {
    const T *m2 = Raw(y - 2), *m1 = Raw(y - 1), *r = Raw(y), *p1 = Raw(y + 1), *p2 = Raw(y + 2);
    T *h = Row(cand[0], y), *v = Row(cand[1], y);
    for (int parity = 0; parity < 2; ++parity) {
      const int c = code[y & 1][parity];
      if (c == 1) {
        for (int x = 2 + parity; x <= W - 3; x += 2) h[x * CH + 1] = v[x * CH + 1] = r[x];
      } else if (c == 0 || c == 2) {
        for (int x = 2 + parity; x <= W - 3; x += 2) {
          const int half = r[x] >> 1;
          const int gh = (r[x - 1] >> 1) + (r[x + 1] >> 1) + half - (r[x - 2] >> 2) - (r[x + 2] >> 2);
          const int gv = (m1[x] >> 1) + (p1[x] >> 1) + half - (m2[x] >> 2) - (p2[x] >> 2);
          h[x * CH + 1] = static_cast<T>(PlClamp(gh, max));
          v[x * CH + 1] = static_cast<T>(PlClamp(gv, max));
        }
      }
    }
  }

  // Step 1.2: colours of both candidates from their own greens.
  void Colours(int y) const {
    const T *m1 = Raw(y - 1), *r = Raw(y), *p1 = Raw(y + 1);
    for (int K = 0; K < 2; ++K) {
      const T *gm = Row(cand[K], y - 1) + 1, *gp = Row(cand[K], y + 1) + 1;
      T* o = Row(cand[K], y);
      for (int parity = 0; parity < 2; ++parity) {
        const int c = code[y & 1][parity];
        if (c == 0 || c == 2) {
          for (int x = 2 + parity; x <= W - 3; x += 2) {
            T* px = o + x * CH;
            const int v = px[1] + (p1[x - 1] - gp[(x - 1) * CH]) / 4 + (m1[x + 1] - gm[(x + 1) * CH]) / 4 +
                          (m1[x - 1] - gm[(x - 1) * CH]) / 4 + (p1[x + 1] - gp[(x + 1) * CH]) / 4;
            px[c] = r[x];
            px[2 - c] = static_cast<T>(PlClamp(v, max));
          }
        } else if (c == 1) {
          const int n = code[y & 1][parity ^ 1];
          if (n != 0 && n != 2) continue;
          for (int x = 2 + parity; x <= W - 3; x += 2) {
            T* px = o + x * CH;
            const int g = px[1];
            const int hv = g + (r[x - 1] - px[1 - CH]) / 2 + (r[x + 1] - px[1 + CH]) / 2;
            const int vv = g + (m1[x] - gm[x * CH]) / 2 + (p1[x] - gp[x * CH]) / 2;
            px[n] = static_cast<T>(PlClamp(hv, max));
            px[2 - n] = static_cast<T>(PlClamp(vv, max));
          }
        }
      }
    }
  }

  // Step 2: Y, Cb, Cr of both candidates, interior and the ring around it.
  void Convert(int y) const {
    const int bIndex = 2 - rIndex;
    for (int K = 0; K < 2; ++K) {
      const T* c = Row(cand[K], y);
      T* d = Row(ycc[K], y);
      for (int x = 1; x <= W - 2; ++x) {
        const T* s = c + x * CH;
        T* e = d + x * CH;
        ToYCbCr<T>(s[rIndex], s[1], s[bIndex], &e[0], &e[1], &e[2], max);
      }
    }
  }

  // Steps 3 and 4: thresholds and homogeneity counts. The ring columns of the counts are 0.
  void Homogeneity(int y) const {
    const T *hm = Row(ycc[0], y - 1), *h0 = Row(ycc[0], y), *hp = Row(ycc[0], y + 1);
    const T *vm = Row(ycc[1], y - 1), *v0 = Row(ycc[1], y), *vp = Row(ycc[1], y + 1);
    T* luma = lumaEps + Plane(y);
    uint32_t* chroma = chromaEps + Plane(y);
    uint8_t *ch = hom[0] + Plane(y), *cv = hom[1] + Plane(y);
    ch[1] = cv[1] = ch[W - 2] = cv[W - 2] = 0;
    auto dist = [](const T* a, const T* b) -> Dist {
      const Dist cb = static_cast<Dist>(a[1]) - b[1], cr = static_cast<Dist>(a[2]) - b[2];
      return cb * cb + cr * cr;
    };
    for (int x = 2; x <= W - 3; ++x) {
      const size_t i = static_cast<size_t>(x) * CH;
      const T *hc = h0 + i, *vc = v0 + i;
      const int yh = hc[0], yv = vc[0];
      const int yhl = Abs(hc[-CH] - yh), yhr = Abs(hc[CH] - yh), yhu = Abs(hm[i] - yh), yhd = Abs(hp[i] - yh);
      const int yvl = Abs(vc[-CH] - yv), yvr = Abs(vc[CH] - yv), yvu = Abs(vm[i] - yv), yvd = Abs(vp[i] - yv);
      const int l = Min(Max(yhl, yhr), Max(yvu, yvd));
      const Dist dhl = dist(hc - CH, hc), dhr = dist(hc + CH, hc), dvu = dist(vm + i, vc), dvd = dist(vp + i, vc);
      const Dist c = Min64(Max64(dhl, dhr), Max64(dvu, dvd));
      const uint32_t e = static_cast<uint32_t>(std::sqrt(static_cast<double>(c)));
      const Dist e2 = static_cast<Dist>(e) * static_cast<Dist>(e);
      const Dist dhu = dist(hm + i, hc), dhd = dist(hp + i, hc), dvl = dist(vc - CH, vc), dvr = dist(vc + CH, vc);
      luma[x] = static_cast<T>(l);
      chroma[x] = e;
      ch[x] = static_cast<uint8_t>(1 + (yhd <= l && dhd <= e2) + (yhr <= l && dhr <= e2) + (yhl <= l && dhl <= e2) +
                                   (yhu <= l && dhu <= e2));
      cv[x] = static_cast<uint8_t>(1 + (yvd <= l && dvd <= e2) + (yvr <= l && dvr <= e2) + (yvl <= l && dvl <= e2) +
                                   (yvu <= l && dvu <= e2));
    }
  }

  // Step 5: the candidate with the larger 3x3 count sum; ties take the vertical one.
  void Select(int y) const {
    const uint8_t *hm = hom[0] + Plane(y - 1), *h0 = hom[0] + Plane(y), *hp = hom[0] + Plane(y + 1);
    const uint8_t *vm = hom[1] + Plane(y - 1), *v0 = hom[1] + Plane(y), *vp = hom[1] + Plane(y + 1);
    const T *ch = Row(cand[0], y), *cv = Row(cand[1], y);
    T* o = Out(y);
    int colH[3], colV[3];
    // Column sums of the three rows, kept by column modulo 3.
    for (int j = 1; j <= 2; ++j) {
      colH[j] = hm[j] + h0[j] + hp[j];
      colV[j] = vm[j] + v0[j] + vp[j];
    }
    for (int x = 2; x <= W - 3; ++x) {
      colH[(x + 1) % 3] = hm[x + 1] + h0[x + 1] + hp[x + 1];
      colV[(x + 1) % 3] = vm[x + 1] + v0[x + 1] + vp[x + 1];
      const int sh = colH[0] + colH[1] + colH[2], sv = colV[0] + colV[1] + colV[2];
      const T* src = (sh > sv ? ch : cv) + x * CH;
      T* px = o + x * CH;
      px[0] = src[0];
      px[1] = src[1];
      px[2] = src[2];
    }
  }

  // Step 6: median refinement of the colour differences, in place, in sensor order.
  void Refine(int y) const {
    const T *up = Out(y - 1), *dn = Out(y + 1);
    T* o = Out(y);
    for (int x = 2; x <= W - 3; ++x) {
      const size_t l = static_cast<size_t>(x - 1) * CH, c = l + CH, r = c + CH;
      T* px = o + c;
      const int g = px[1];
      int k0, k2;
      {
        auto d = [](const T* n, int k) { return static_cast<int>(n[k]) - n[1]; };
        k0 = MiddleSum8(d(up + l, 0), d(up + c, 0), d(up + r, 0), d(o + l, 0), d(o + r, 0), d(dn + l, 0),
                        d(dn + c, 0), d(dn + r, 0));
        k2 = MiddleSum8(d(up + l, 2), d(up + c, 2), d(up + r, 2), d(o + l, 2), d(o + r, 2), d(dn + l, 2),
                        d(dn + c, 2), d(dn + r, 2));
      }
      const int c0 = PlClamp(g + k0 / 2, max), c2 = PlClamp(g + k2 / 2, max);
      px[0] = static_cast<T>(c0);
      px[2] = static_cast<T>(c2);
      auto a = [](const T* n, int k) { return static_cast<int>(n[1]) - n[k]; };
      const int m0 = MiddleSum4(a(up + c, 0), a(o + l, 0), a(o + r, 0), a(dn + c, 0)) / 2;
      const int m2 = MiddleSum4(a(up + c, 2), a(o + l, 2), a(o + r, 2), a(dn + c, 2)) / 2;
      px[1] = static_cast<T>(PlClamp((m2 + c0 + c2 + m0) / 2, max));
    }
  }

  void Run() const {
    for (int i = 2; i <= H + 2; ++i) {
      if (i <= H - 3) Greens(i);
      if (i - 1 >= 2 && i - 1 <= H - 3) Colours(i - 1);
      if (i - 2 >= 1 && i - 2 <= H - 2) Convert(i - 2);
      if (i - 3 >= 2 && i - 3 <= H - 3) Homogeneity(i - 3);
      if (i - 4 >= 2 && i - 4 <= H - 3) Select(i - 4);
      if (i - 5 >= 2 && i - 5 <= H - 3) Refine(i - 5);
    }
  }

  static int Abs(int v) { return v < 0 ? -v : v; }
  static Dist Min64(Dist a, Dist b) { return a < b ? a : b; }
  static Dist Max64(Dist a, Dist b) { return a < b ? b : a; }
};

template <typename T, int CH>
void AhdInterior(AhdWork<T>& work, int rIndex, uint8_t p, const uint8_t* bc, int W, int H, const T* raw, T* out,
                 int max, bool upsideDown) {
  AhdFrame<T, CH> f{raw,
                    out,
                    PlOutStride<T>(W, CH),
                    W,
                    H,
                    max,
                    rIndex,
                    upsideDown,
                    {},
                    {work.horz.get(), work.vert.get()},
                    {work.horzYcc.get(), work.vertYcc.get()},
                    work.lumaEps.get(),
                    work.chromaEps.get(),
                    {work.homHorz.get(), work.homVert.get()}};
  for (int py = 0; py < 2; ++py)
    for (int px = 0; px < 2; ++px) f.code[py][px] = bc[4 * p + 2 * px + py];

  // The two outer rows and columns of both candidates take the border routine's pixels, so the
  // ring next to the interior holds defined values.
  for (int y = 0; y < H; ++y) {
    const bool fullRow = y < 2 || y >= H - 2;
    const T* o = f.Out(y);
    for (int x = 0; x < W; ++x) {
      if (!fullRow && x == 2) x = W - 2;
      for (int K = 0; K < 2; ++K)
        for (int k = 0; k < 3; ++k) f.Row(f.cand[K], y)[x * CH + k] = o[x * CH + k];
    }
  }
  // Counts outside the interior are 0: the rows here, the columns as each row is counted.
  const size_t plane = static_cast<size_t>(W);
  for (int K = 0; K < 2; ++K)
    for (int y : {0, 1, H - 2, H - 1}) std::memset(f.hom[K] + y * plane, 0, plane);
  f.Run();
}

}  // namespace

template <typename T>
void PlDemosaicAhd(AhdWork<T>& work, int modelMaxW, int modelMaxH, uint8_t bitDepth, int rIndex, uint8_t p,
                   const uint8_t* bc, int W, int H, const T* raw, T* out, uint8_t channels, uint8_t upsideDown) {
  PlDemosaicBorder<T>(p, bc, raw, out, W, H, bitDepth, channels, upsideDown);
  if (!work.Ensure(std::max(modelMaxW, W), std::max(modelMaxH, H), channels)) return;
  if (W > work.maxWidth || H > work.maxHeight || W < 5 || H < 5) return;
  const int max = PlSampleMax<T>(bitDepth);
  if (channels == 4)
    AhdInterior<T, 4>(work, rIndex, p, bc, W, H, raw, out, max, upsideDown != 0);
  else if (channels == 3)
    AhdInterior<T, 3>(work, rIndex, p, bc, W, H, raw, out, max, upsideDown != 0);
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
