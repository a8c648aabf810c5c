// Software binning in place: every k x k group of samples (of one Bayer colour site when the
// colour flag is set) becomes one sample by a saturating sum, a plain sum or an average. The
// output is ow x oh samples packed at the buffer's start, ow = floor(w / k) and
// oh = floor(h / k) each reduced to an even number.
#pragma once

#include <cstddef>
#include <cstdint>

enum BinMethod : uint8_t { kBinSaturate = 0x00, kBinSum = 0x40, kBinAverage = 0x80 };

template <int K, BinMethod M, typename T>
void SoftBin(T* buf, uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colour);
template <int K, BinMethod M>
void SoftBinRgb(uint8_t* buf, uint32_t width, uint32_t height);

// Output size along one axis.
constexpr uint32_t BinnedSize(uint32_t n, uint32_t k) {
  uint32_t o = n / k;
  return (o & 1) ? o - 1 : o;
}

// Chooses the kernel by pixel format, factor and method; other formats and factors leave the
// frame alone.
void BinFrame(void* buf, uint32_t width, uint32_t height, uint8_t factor, uint8_t method,
              uint8_t pixelFormat, uint8_t colour);

#define NEMBRA_SOFTBIN_DECL(K)                                                            \
  void SoftBin##K##Sat8(uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t);                   \
  void SoftBin##K##Sat16(uint16_t*, uint32_t, uint32_t, uint8_t, uint8_t);                 \
  void SoftBin##K##Sum16(uint16_t*, uint32_t, uint32_t, uint8_t, uint8_t);                 \
  void SoftBin##K##Avg8(uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t);                   \
  void SoftBin##K##Avg16(uint16_t*, uint32_t, uint32_t, uint8_t, uint8_t);                 \
  void SoftBinRgb##K##Sat(uint8_t*, uint32_t, uint32_t);                                   \
  void SoftBinRgb##K##Sum(uint8_t*, uint32_t, uint32_t);                                   \
  void SoftBinRgb##K##Avg(uint8_t*, uint32_t, uint32_t);
NEMBRA_SOFTBIN_DECL(2)
NEMBRA_SOFTBIN_DECL(3)
NEMBRA_SOFTBIN_DECL(4)
NEMBRA_SOFTBIN_DECL(5)
NEMBRA_SOFTBIN_DECL(6)
NEMBRA_SOFTBIN_DECL(7)
NEMBRA_SOFTBIN_DECL(8)
#undef NEMBRA_SOFTBIN_DECL
void SoftBin3Sum8(uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t);
void SoftBin4Sum8(uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t);
void SoftBin5Sum8(uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t);
void SoftBin6Sum8(uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t);
void SoftBin7Sum8(uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t);
void SoftBin8Sum8(uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t);
