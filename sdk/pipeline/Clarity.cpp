/*
 * Scores how strongly brightness varies within a rectangle of an image. The exported functions
 * lead to CalcClarityFactor, which picks row stride and pixel reader from the bits per pixel and
 * passes layouts of 16-bit samples on to PlClarity16. Both give Variance a lambda that returns one
 * pixel's brightness. Variance checks nothing, so Refused has to run first. Results aren't scaled
 * to the sample range, so figures compare only between images of equal depth.
 */
#include "sdk/pipeline/Clarity.h"

#include <array>

namespace {

// Each product is truncated on its own, so white gives 76 + 149 + 29 = 254, not 255.
struct LumaTables {
  std::array<int, 256> r{}, g{}, b{};
  constexpr LumaTables() {
    for (int i = 0; i < 256; ++i) {
      r[i] = static_cast<int>(i * 0.299);
      g[i] = static_cast<int>(i * 0.587);
      b[i] = static_cast<int>(i * 0.114);
    }
  }
};
constexpr LumaTables kLuma;

// The 64-bit parameters keep x + rw from wrapping: x = 4294967295 with rw = 2 is refused instead
// of passing as 1.
bool Refused(const void* image, uint64_t width, uint64_t height, uint64_t x, uint64_t y, uint64_t rw, uint64_t rh) {
  return !image || rw < 2 || rh < 2 || x + rw > width || y + rh > height;
}

// Two passes over the rectangle: mean, then mean squared deviation.
template <typename Luma>
double Variance(uint32_t x, uint32_t y, uint32_t rw, uint32_t rh, Luma luma) {
  double sum = 0;
  for (uint32_t j = 0; j < rh; ++j)
    for (uint32_t i = 0; i < rw; ++i) sum += luma(x + i, y + j);
  // Dividing twice in double avoids the 32-bit product rw * rh, which could overflow.
  const double mean = sum / rw / rh;
  double var = 0;
  for (uint32_t j = 0; j < rh; ++j)
    for (uint32_t i = 0; i < rw; ++i) {
      const double d = luma(x + i, y + j) - mean;
      var += d * d;
    }
  return var / rw / rh;
}

}  // namespace

double PlClarity16(const uint16_t* img, int spp, uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t rw,
                   uint32_t rh) {
  if (Refused(img, width, height, x, y, rw, rh) || (spp != 1 && spp != 3 && spp != 4)) return -1;
  // Stride in samples, with rows padded to 4 bytes: 5 pixels of 3 samples take 15, rounded up to
  // 16. Four samples per pixel need no padding.
  const size_t stride = spp == 4 ? 4ull * width : ((static_cast<size_t>(spp) * width + 1) & ~size_t(1));
  if (spp == 1) return Variance(x, y, rw, rh, [&](uint32_t i, uint32_t j) { return double(img[j * stride + i]); });
  return Variance(x, y, rw, rh, [&](uint32_t i, uint32_t j) {
    const uint16_t* p = img + j * stride + static_cast<size_t>(i) * spp;
    // Samples lie in B, G, R order. Truncation comes once after the sum, unlike the 8-bit tables.
    return static_cast<double>(static_cast<int64_t>(p[1] * 0.587 + p[2] * 0.299 + p[0] * 0.114));
  });
}

double CalcClarityFactor(const void* image, uint32_t bpp, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                         uint32_t rw, uint32_t rh) {
  if (Refused(image, width, height, x, y, rw, rh)) return -1;
  const uint8_t* img = static_cast<const uint8_t*>(image);
  switch (bpp) {
    case 8: {
      const size_t stride = (static_cast<size_t>(width) + 3) & ~size_t(3);
      return Variance(x, y, rw, rh, [&](uint32_t i, uint32_t j) { return double(img[j * stride + i]); });
    }
    case 24:
    case 32: {
      const size_t spp = bpp / 8;
      // Stride in bytes: 5 pixels of 24 bits take 15, padded to 16.
      const size_t stride = bpp == 32 ? 4ull * width : ((3ull * width + 3) & ~size_t(3));
      return Variance(x, y, rw, rh, [&](uint32_t i, uint32_t j) {
        const uint8_t* p = img + j * stride + i * spp;
        return double(kLuma.r[p[2]] + kLuma.g[p[1]] + kLuma.b[p[0]]);
      });
    }
    case 16:
      return PlClarity16(static_cast<const uint16_t*>(image), 1, width, height, x, y, rw, rh);
    case 30:
    case 33:
    case 36:
    case 42:
    case 48:
      return PlClarity16(static_cast<const uint16_t*>(image), 3, width, height, x, y, rw, rh);
    case 64:
      return PlClarity16(static_cast<const uint16_t*>(image), 4, width, height, x, y, rw, rh);
    default:
      return -1;
  }
}

NEMBRA_EXPORT double Nembra_calc_ClarityFactor(const void* image, int bits, unsigned width,
                                                          unsigned height) {
  // Centred fifth of each side: width 1920 gives rw = 384 at x = 768. A side under 10 gives less
  // than 2 and so -1.
  const unsigned rw = width / 5, rh = height / 5;
  return CalcClarityFactor(image, static_cast<uint32_t>(bits), width, height, (width - rw) / 2, (height - rh) / 2, rw, rh);
}

NEMBRA_EXPORT double Nembra_calc_ClarityFactorV2(const void* image, int bits, unsigned width,
                                                            unsigned height, unsigned x, unsigned y, unsigned rw,
                                                            unsigned rh) {
  return CalcClarityFactor(image, static_cast<uint32_t>(bits), width, height, x, y, rw, rh);
}
