/*
 * Shrinks a frame inside its own buffer by adding up k x k samples and writing one result per
 * group. BinFrame turns format, factor and method into an entry of three kernel tables, whose
 * wrappers instantiate two templates, SoftBin for one-sample formats and SoftBinRgb for three-byte
 * pixels. Both sum into 32 bits and let Combine finish the value. Input is read with stride w
 * while output is packed with the smaller stride ow, so groups must be visited in ascending order
 * for the writes to stay behind the samples still to be read.
 */
#include "sdk/pipeline/SoftBin.h"

#include "sdk/include/PixelFormat.h"

namespace {

// The sum of K * K samples is at most 64 * 65535 = 4194240, so s cannot overflow. A plain sum is
// returned without a limit and the cast to T keeps its low bits: four bytes of 100 make 400,
// stored as 144. The average truncates, so a 2 x 2 sum of 7 gives 1.
template <BinMethod M, int K>
inline uint32_t Combine(uint32_t s, uint32_t limit) {
  if constexpr (M == kBinSaturate) return s < limit ? s : limit;
  if constexpr (M == kBinSum) return s;
  return s / (K * K);
}

// First input row (or column) of output index i, and the spacing of its k samples.
template <int K>
inline uint32_t First(uint32_t i, bool colour) {
  if (!colour) return K * i;
  // Outputs come in pairs that share a block of 2K samples, the even one starting at the block's
  // first site and the odd one at its second: K = 3 gives 0, 1, 6, 7. Each start keeps the parity
  // of its index, so the output has the same Bayer pattern as the input.
  return (i & 1) ? K * (i - 1) + 1 : K * i;
}

}  // namespace

template <int K, BinMethod M, typename T>
void SoftBin(T* buf, uint32_t w, uint32_t h, uint8_t bitDepth, uint8_t colour) {
  const uint32_t ow = BinnedSize(w, K), oh = BinnedSize(h, K);
  // Matters to the saturating method alone. Bytes clip at 255 whatever bitDepth says, words at
  // full scale of the depth, 4095 for 12 bits. For words bitDepth must not be 0, because a shift
  // by 32 is undefined; BinFrame sends only depths above 8 there.
  const uint32_t limit = sizeof(T) == 1 ? 255u : (0xffffffffu >> (32 - bitDepth));
  // Sites of one colour lie two apart in the mosaic. With K = 2, output 1 adds columns 1 and 3;
  // the last odd output ends at column K * ow - 1, still inside the row.
  const uint32_t step = colour ? 2 : 1;
  for (uint32_t i = 0; i < oh; ++i) {
    const uint32_t r0 = First<K>(i, colour);
    for (uint32_t j = 0; j < ow; ++j) {
      const uint32_t c0 = First<K>(j, colour);
      uint32_t s = 0;
      for (int m = 0; m < K; ++m) {
        const T* row = buf + size_t(r0 + step * m) * w + c0;
        for (int n = 0; n < K; ++n) s += row[step * n];
      }
      // Stored only once the sum is complete, as the target can be one of the group's own inputs:
      // output (0, 0) replaces input (0, 0).
      buf[size_t(i) * ow + j] = T(Combine<M, K>(s, limit));
    }
  }
}

template <int K, BinMethod M>
void SoftBinRgb(uint8_t* buf, uint32_t w, uint32_t h) {
  const uint32_t ow = BinnedSize(w, K), oh = BinnedSize(h, K);
  for (uint32_t i = 0; i < oh; ++i)
    for (uint32_t j = 0; j < ow; ++j) {
      uint32_t s[3] = {};
      for (int m = 0; m < K; ++m) {
        // Each pixel carries its three colours, so the group is a solid block of neighbours and
        // needs no colour flag. Channel order does not matter, since the three sums are treated
        // alike.
        const uint8_t* p = buf + (size_t(K * i + m) * w + size_t(K) * j) * 3;
        for (int n = 0; n < K; ++n, p += 3) {
          s[0] += p[0];
          s[1] += p[1];
          s[2] += p[2];
        }
      }
      uint8_t* d = buf + (size_t(i) * ow + j) * 3;
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(Combine<M, K>(s[c], 255));
    }
}

// The templates are defined in this source file, so these named wrappers are what other files can
// link to. The sample type follows from the type of b.
#define NEMBRA_SOFTBIN_DEF(K)                                                                                      \
  void SoftBin##K##Sat8(uint8_t* b, uint32_t w, uint32_t h, uint8_t d, uint8_t c) { SoftBin<K, kBinSaturate>(b, w, h, d, c); } \
  void SoftBin##K##Sat16(uint16_t* b, uint32_t w, uint32_t h, uint8_t d, uint8_t c) { SoftBin<K, kBinSaturate>(b, w, h, d, c); } \
  void SoftBin##K##Sum16(uint16_t* b, uint32_t w, uint32_t h, uint8_t d, uint8_t c) { SoftBin<K, kBinSum>(b, w, h, d, c); } \
  void SoftBin##K##Avg8(uint8_t* b, uint32_t w, uint32_t h, uint8_t d, uint8_t c) { SoftBin<K, kBinAverage>(b, w, h, d, c); } \
  void SoftBin##K##Avg16(uint16_t* b, uint32_t w, uint32_t h, uint8_t d, uint8_t c) { SoftBin<K, kBinAverage>(b, w, h, d, c); } \
  void SoftBinRgb##K##Sat(uint8_t* b, uint32_t w, uint32_t h) { SoftBinRgb<K, kBinSaturate>(b, w, h); }          \
  void SoftBinRgb##K##Sum(uint8_t* b, uint32_t w, uint32_t h) { SoftBinRgb<K, kBinSum>(b, w, h); }               \
  void SoftBinRgb##K##Avg(uint8_t* b, uint32_t w, uint32_t h) { SoftBinRgb<K, kBinAverage>(b, w, h); }
NEMBRA_SOFTBIN_DEF(2)
NEMBRA_SOFTBIN_DEF(3)
NEMBRA_SOFTBIN_DEF(4)
NEMBRA_SOFTBIN_DEF(5)
NEMBRA_SOFTBIN_DEF(6)
NEMBRA_SOFTBIN_DEF(7)
NEMBRA_SOFTBIN_DEF(8)
#undef NEMBRA_SOFTBIN_DEF
#define NEMBRA_SOFTBIN_SUM8(K) \
  void SoftBin##K##Sum8(uint8_t* b, uint32_t w, uint32_t h, uint8_t d, uint8_t c) { SoftBin<K, kBinSum>(b, w, h, d, c); }
NEMBRA_SOFTBIN_SUM8(3)
NEMBRA_SOFTBIN_SUM8(4)
NEMBRA_SOFTBIN_SUM8(5)
NEMBRA_SOFTBIN_SUM8(6)
NEMBRA_SOFTBIN_SUM8(7)
NEMBRA_SOFTBIN_SUM8(8)
#undef NEMBRA_SOFTBIN_SUM8

namespace {

using Raw8 = void (*)(uint8_t*, uint32_t, uint32_t, uint8_t, uint8_t);
using Raw16 = void (*)(uint16_t*, uint32_t, uint32_t, uint8_t, uint8_t);
using Rgb = void (*)(uint8_t*, uint32_t, uint32_t);

// [factor - 2][method: saturate, sum, average]; the 8-bit 2 x 2 plain sum is BinFrame's own.
void Sum2x2Of8(uint8_t* b, uint32_t w, uint32_t h, uint8_t d, uint8_t c) {
  SoftBin<2, kBinSum>(b, w, h, d, c);
}
const Raw8 kRaw8[7][3] = {
    {SoftBin2Sat8, Sum2x2Of8, SoftBin2Avg8},       {SoftBin3Sat8, SoftBin3Sum8, SoftBin3Avg8},
    {SoftBin4Sat8, SoftBin4Sum8, SoftBin4Avg8},    {SoftBin5Sat8, SoftBin5Sum8, SoftBin5Avg8},
    {SoftBin6Sat8, SoftBin6Sum8, SoftBin6Avg8},    {SoftBin7Sat8, SoftBin7Sum8, SoftBin7Avg8},
    {SoftBin8Sat8, SoftBin8Sum8, SoftBin8Avg8}};
const Raw16 kRaw16[7][3] = {
    {SoftBin2Sat16, SoftBin2Sum16, SoftBin2Avg16}, {SoftBin3Sat16, SoftBin3Sum16, SoftBin3Avg16},
    {SoftBin4Sat16, SoftBin4Sum16, SoftBin4Avg16}, {SoftBin5Sat16, SoftBin5Sum16, SoftBin5Avg16},
    {SoftBin6Sat16, SoftBin6Sum16, SoftBin6Avg16}, {SoftBin7Sat16, SoftBin7Sum16, SoftBin7Avg16},
    {SoftBin8Sat16, SoftBin8Sum16, SoftBin8Avg16}};
const Rgb kRgb[7][3] = {
    {SoftBinRgb2Sat, SoftBinRgb2Sum, SoftBinRgb2Avg}, {SoftBinRgb3Sat, SoftBinRgb3Sum, SoftBinRgb3Avg},
    {SoftBinRgb4Sat, SoftBinRgb4Sum, SoftBinRgb4Avg}, {SoftBinRgb5Sat, SoftBinRgb5Sum, SoftBinRgb5Avg},
    {SoftBinRgb6Sat, SoftBinRgb6Sum, SoftBinRgb6Avg}, {SoftBinRgb7Sat, SoftBinRgb7Sum, SoftBinRgb7Avg},
    {SoftBinRgb8Sat, SoftBinRgb8Sum, SoftBinRgb8Avg}};

}  // namespace

void BinFrame(void* buf, uint32_t w, uint32_t h, uint8_t factor, uint8_t method, uint8_t fmt,
              uint8_t colour) {
  // Keeps factor - 2 within the seven table rows and fmt within kPixelFormats.
  if (factor < 2 || factor > 8 || fmt >= kPixelFormatCount) return;
  // A method value other than the saturating or plain sum counts as average.
  const int m = method == kBinSaturate ? 0 : method == kBinSum ? 1 : 2;
  if (IsRawFormat(fmt)) {
    const uint8_t d = kPixelFormats[fmt].bits;
    // The depth decides the sample type: up to 8 bits are read as bytes, anything deeper as 16-bit
    // words.
    if (d <= 8)
      kRaw8[factor - 2][m](static_cast<uint8_t*>(buf), w, h, d, colour);
    else
      kRaw16[factor - 2][m](static_cast<uint16_t*>(buf), w, h, d, colour);
  } else if (fmt == kFmtRgb888) {
    kRgb[factor - 2][m](static_cast<uint8_t*>(buf), w, h);
  }
}
