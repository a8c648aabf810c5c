/*
 * Builds the lookup tables for tone. CalcLut chains contrast, brightness, gamma and an optional
 * curve for each input level, while GammaTable makes a filmic table spaced logarithmically and
 * sRGB-encoded. The built-in curve exists as a byte table and as a 65536-entry table derived from
 * it and some fixed points; PlSubsampleLut cuts such a 16-bit table down to a smaller depth, the
 * size CalcLut16 expects of its curve. The callers own the destination arrays, which need one
 * entry per input level.
 */
#include "sdk/pipeline/ToneCurve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "sdk/base/Log.h"

namespace {

// Every step returns a whole level from 0 to max, so its result is a valid input for the next step
// and a valid index into curve, which needs max + 1 entries. This holds for brightness from -255
// up; below that the negative branch would leave the range.
template <typename T>
void CalcLut(T* dst, uint8_t bits, bool variant, int32_t contrast, int32_t brightness,
             int32_t gamma, const T* curve) {
  // Depths above the type's width are cut to it: 10 bits give 1023 for words and 255 for bytes.
  const uint32_t max = sizeof(T) == 1 ? (255u >> (8 - std::min<unsigned>(bits, 8)))
                                      : (65535u >> (16 - std::min<unsigned>(bits, 16)));
  const double d = max, e = (max + 1) * 0.5;
  auto contrastOf = [&](uint32_t i) -> uint32_t {
    if (contrast == 0) return i;
    // Without variant the curve turns about the midpoint e, 128 for 8 bits: contrast 51 adds a
    // fifth of the distance, so 228 becomes 248 and 28 becomes 8.
    double g = variant ? (i - e * contrast) / 255 + i : ((i - e) * contrast) / 255 + i;
    return g > d ? max : g < 0 ? 0 : uint32_t(g);
  };
  auto brightnessOf = [&](uint32_t i) -> uint32_t {
    if (brightness == 0) return i;
    if (brightness < 0) {
      // Signed 64-bit arithmetic, as the unsigned i would turn the negative product into a huge
      // value.
      int64_t q = (int64_t(i) * brightness) / 255;
      int64_t v = int64_t(i) + q;
      return uint32_t(std::min<int64_t>(max, v));
    }
    // Equals i * 255 / (255 - brightness): brightness 55 is a gain of 1.275 and takes 100 to 127.
    double f = i + i * (255.0 / (255 - brightness) - 1);
    if (std::isnan(f)) return 0;  // 0 times an infinite gain at brightness 255
    return f > d ? max : f < 0 ? 0 : uint32_t(f);
  };
  auto gammaOf = [&](uint32_t j) -> uint32_t {
    if (gamma == 100) return j;
    // Exponents below 1 brighten: gamma 50 takes 64 of 255 to 127. The ends 0 and max stay put for
    // positive gamma.
    double h = std::pow(j / d, gamma / 100.0);
    return h * d > d ? max : uint32_t(h * d);
  };
  for (uint32_t k = 0; k <= max; ++k) {
    uint32_t v = gammaOf(brightnessOf(contrastOf(k)));
    dst[k] = curve ? curve[v] : T(v);
  }
  uint32_t flags = PrivateFlags();
  if ((flags & LogClassDebug) && (flags & LogTrace))
    LogPrint("%s: bitdepth = %hhu, con = %d, bri = %d, gmm = %d, curve = %d, max = %u", "CalcLut",
             bits, contrast, brightness, gamma, curve ? 1 : 0, max);
  if (flags & LogLut) {
    // Rounds up to whole rows of 16: max 255 gives 16 rows, and max 3 gives one row whose last 12
    // values print as 0.
    for (uint32_t g = 0; g < (max + 16) / 16; ++g) {
      if (!PrivateFlagSet(LogVerbose)) continue;
      uint16_t v[16] = {};
      for (uint32_t i = 0; i < 16 && 16 * g + i <= max; ++i) v[i] = dst[16 * g + i];
      LogPrint("%s: %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu",
               "CalcLut", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
               v[11], v[12], v[13], v[14], v[15]);
    }
  }
}

// Rises from 0 and passes 1 at x of about 7.24, tending to 2.51 / 2.43, which is why GammaTable
// clamps the result before taking its logarithm.
double Filmic(double x) { return x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14); }
double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Inputs run evenly from lo to a. The filmic value's place between the two ends, measured in
// logarithms, becomes the exponent, so the last entry reaches 1 and the first falls to 10^(k * b).
// This needs a above 0 and c strictly between 0 and 255: lo = 0 would give an infinite logarithm,
// and lo = a a division of 0 by 0.
template <typename T>
void GammaTable(double a, double b, double c, uint32_t n, T* dst) {
  const double r = n - 1;
  const double eHi = std::log10(std::min(1.0, std::max(0.0, Filmic(a))));
  const double lo = a * c / 255;
  const double eLo = std::log10(Clamp01(Filmic(lo)));
  // This linear value times 12.92 is 1/255, so with b = 1 the table starts about one 8-bit step
  // above black.
  const double k = std::log10(0.0003035269835488375);
  for (uint32_t i = 0; i < n; ++i) {
    double x = i / r * (a - lo) + lo;
    double m = std::log10(Clamp01(Filmic(x)));
    double o = std::pow(10.0, (eHi - m) / (eHi - eLo) * k * b);
    double v = Clamp01(o);
    double t;
    // Takes values within rounding of 1 as exactly 1; the sRGB formula could land just below, and
    // the truncation at the end would then miss full scale.
    if (v + 0x1p-52 >= 1) {
      t = 1;
    } else {
      t = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
      t = Clamp01(t);
    }
    dst[i] = T(t * r);
  }
}

constexpr uint8_t kCurve8[256] = {
    0,   0,   1,   1,   3,   4,   6,   8,   10,  12,  14,  16,  19,  21,  23,  25,
    27,  29,  31,  33,  35,  38,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,
    60,  62,  63,  65,  67,  69,  71,  73,  75,  76,  78,  80,  82,  84,  85,  87,
    89,  91,  92,  94,  96,  97,  99,  101, 102, 104, 106, 107, 109, 110, 112, 114,
    115, 117, 118, 120, 121, 123, 124, 126, 127, 129, 130, 131, 133, 134, 136, 137,
    138, 140, 141, 143, 144, 145, 147, 148, 149, 150, 152, 153, 154, 156, 157, 158,
    159, 161, 162, 163, 164, 165, 166, 168, 169, 170, 171, 172, 173, 174, 176, 177,
    178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193,
    194, 195, 196, 197, 198, 199, 200, 200, 201, 202, 203, 204, 205, 206, 206, 207,
    208, 209, 210, 211, 211, 212, 213, 214, 214, 215, 216, 217, 217, 218, 219, 220,
    220, 221, 222, 222, 223, 224, 224, 225, 226, 226, 227, 227, 228, 229, 229, 230,
    230, 231, 232, 232, 233, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238,
    239, 239, 240, 240, 241, 241, 241, 242, 242, 243, 243, 243, 244, 244, 245, 245,
    245, 246, 246, 246, 247, 247, 247, 248, 248, 248, 249, 249, 249, 249, 250, 250,
    250, 250, 251, 251, 251, 251, 252, 252, 252, 252, 252, 253, 253, 253, 253, 253,
    253, 254, 254, 254, 254, 254, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255,
};

// The 16-bit curve: linear between the fixed points of the curve and the centres of the
// 8-bit curve's steps (input 256 i + 128 gives 256 t8[i] + 128), flat 0 up to 263 and full
// scale from 63987 on.
std::vector<uint16_t> MakeCurve16() {
  std::vector<std::pair<int, int>> pts = {{0, 0},          {263, 0},         {512, 257},
                                          {1024, 765},     {2048, 2554},     {4096, 6907},
                                          {8192, 15356},   {16384, 29483},   {32768, 49730},
                                          {49152, 61207},  {63987, 65535},   {65535, 65535}};
  // The last centre is 256 * 249 + 128 = 63872, just below the flat top at 63987. Duplicate inputs
  // are kept out so that no segment has zero width.
  for (int i = 1; i < 250; ++i) {
    int x = 256 * i + 128;
    bool fixed = false;
    for (auto& p : pts) fixed |= p.first == x;
    if (!fixed && x > 263 && x < 63987) pts.push_back({x, std::min(65535, 256 * kCurve8[i] + 128)});
  }
  // The walk below only moves forward, so the points must be in ascending order of input.
  std::sort(pts.begin(), pts.end());
  std::vector<uint16_t> t(65536);
  size_t seg = 0;
  for (int x = 0; x < 65536; ++x) {
    while (seg + 1 < pts.size() && pts[seg + 1].first < x) ++seg;
    auto [x0, y0] = pts[seg];
    auto [x1, y1] = pts[std::min(seg + 1, pts.size() - 1)];
    int y = x1 == x0 ? y1 : y0 + int(int64_t(y1 - y0) * (x - x0) / (x1 - x0));
    t[x] = uint16_t(y);
  }
  // The fixed points and the step centres come from different sources and may disagree slightly;
  // the running maximum makes sure the curve never falls.
  for (int x = 1; x < 65536; ++x) t[x] = std::max(t[x], t[x - 1]);
  return t;
}

}  // namespace

void CalcLut8(uint8_t* dst, uint8_t bits, bool variant, int32_t contrast, int32_t brightness,
              int32_t gamma, const uint8_t* curve) {
  CalcLut(dst, bits, variant, contrast, brightness, gamma, curve);
}
void CalcLut16(uint16_t* dst, uint8_t bits, bool variant, int32_t contrast, int32_t brightness,
               int32_t gamma, const uint16_t* curve) {
  CalcLut(dst, bits, variant, contrast, brightness, gamma, curve);
}

void PlGammaTable8(double a, double b, double c, uint8_t* dst) { GammaTable(a, b, c, 256, dst); }
void PlGammaTable16(double a, double b, double c, uint8_t bits, uint16_t* dst) {
  GammaTable(a, b, c, 1u << bits, dst);
}

// Keeps every 2^sh-th entry and scales its value by the same shift: for 12 bits, dst[4095] is
// src[65520] >> 4. src needs 65536 entries and bits must be at most 16, where the table is copied
// unchanged.
void PlSubsampleLut(uint16_t* dst, const uint16_t* src, uint8_t bits) {
  unsigned sh = 16 - bits;
  for (uint32_t i = 0; i < (1u << bits); ++i) dst[i] = uint16_t(src[i << sh] >> sh);
}

const uint8_t* BuiltinToneCurve8() { return kCurve8; }
const uint16_t* BuiltinToneCurve16() {
  // Built on the first call, which C++ makes thread-safe for a local static; the returned pointer
  // stays valid until the program ends.
  static const std::vector<uint16_t> curve = MakeCurve16();
  return curve.data();
}
