/*
 * Multiplies the blue, green and red samples of padded image rows by a colour's three bytes and
 * divides by 255, in place. ApplyDyeColor checks the arguments, puts the factors in row order and
 * picks the 8-bit or the 16-bit loop. Both loops take whole vectors first, then finish the row
 * sample by sample with the same rounding. Live frames pass through ApplyDyeColor too, while
 * colour tables have a plain loop of their own.
 */
#include "app/multi/DyeTint.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>

namespace {

// floor(x / 255) for x up to 65535 * 255, without a division.
inline uint32_t Div255(uint32_t x) { return (x + 1 + ((x + 1 + (x >> 8)) >> 8)) >> 8; }

// Four 32-bit lanes of the Div255 formula, so vector and tail samples round alike.
inline __m128i Div255Epi32(__m128i x) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i x1 = _mm_add_epi32(x, one);
  const __m128i t = _mm_srli_epi32(_mm_add_epi32(x1, _mm_srli_epi32(x, 8)), 8);
  return _mm_srli_epi32(_mm_add_epi32(x1, t), 8);
}

// floor(x / 255) for 16-bit lanes up to 255 * 255.
inline __m128i Div255Epi16(__m128i x) {
  // The sum peaks at 65025 + 1 + 254 = 65280 and so fits an unsigned 16-bit lane.
  const __m128i t = _mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8));
  return _mm_srli_epi16(t, 8);
}

// Blue, green, red factors repeated so that each of the three vectors starts a row's pattern
// at its own offset (a row starts with blue).
template <typename Lane>
void Pattern(const uint32_t d[3], int lanes, Lane* out) {
  for (int i = 0; i < 3 * lanes; ++i) out[i] = Lane(d[i % 3]);
}

void Dye8(uint8_t* rows, int width, int height, const uint32_t d[3]) {
  // Row bytes rounded up to 4: width 5 has 15 sample bytes and a stride of 16.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  const size_t n = size_t(width) * 3;
  alignas(16) uint16_t m[48];
  Pattern(d, 16, m);
  __m128i mul[6];
  for (int i = 0; i < 6; ++i) mul[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(m + 8 * i));
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < height; ++y) {
    uint8_t* p = rows + stride * size_t(y);
    size_t i = 0;
    // 48 bytes are 16 whole pixels in three vectors, the shortest run after which the factors
    // start again with blue.
    for (; i + 48 <= n; i += 48)
      for (int k = 0; k < 3; ++k) {
        __m128i* at = reinterpret_cast<__m128i*>(p + i + 16 * k);
        const __m128i v = _mm_loadu_si128(at);
        const __m128i lo = Div255Epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), mul[2 * k]));
        const __m128i hi = Div255Epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), mul[2 * k + 1]));
        _mm_storeu_si128(at, _mm_packus_epi16(lo, hi));
      }
    // i is a multiple of 48 here, so i % 3 still picks the right factor.
    for (; i < n; ++i) p[i] = uint8_t(Div255(p[i] * d[i % 3]));
  }
}

void Dye16(uint16_t* rows, int width, int height, int bits, const uint32_t d[3]) {
  const size_t stride = ((size_t(width) * 6 + 3) & ~size_t(3)) / 2;
  const size_t n = size_t(width) * 3;
  const uint32_t top = (1u << bits) - 1;
  alignas(16) uint16_t m[24];
  Pattern(d, 8, m);
  __m128i mul[3];
  for (int i = 0; i < 3; ++i) mul[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(m + 8 * i));
  // The pack saturates as signed, so 0..65535 is shifted to -32768..32767 first and flip restores
  // it: 40000 becomes 7232, then 40000 again.
  const __m128i bias = _mm_set1_epi32(0x8000), flip = _mm_set1_epi16(int16_t(0x8000));
  const __m128i limit = _mm_set1_epi16(int16_t(top));
  for (int y = 0; y < height; ++y) {
    uint16_t* p = rows + stride * size_t(y);
    size_t i = 0;
    for (; i + 24 <= n; i += 24)
      for (int k = 0; k < 3; ++k) {
        __m128i* at = reinterpret_cast<__m128i*>(p + i + 8 * k);
        const __m128i v = _mm_loadu_si128(at);
        const __m128i lo16 = _mm_mullo_epi16(v, mul[k]), hi16 = _mm_mulhi_epu16(v, mul[k]);
        const __m128i a = Div255Epi32(_mm_unpacklo_epi16(lo16, hi16));
        const __m128i b = Div255Epi32(_mm_unpackhi_epi16(lo16, hi16));
        // Unsigned 32 to 16 bits through the signed pack (results fit 16 bits).
        __m128i q = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)), flip);
        // At 12 bits a q of 5000 loses 905 and becomes 4095; a q within the limit loses 0.
        q = _mm_sub_epi16(q, _mm_subs_epu16(q, limit));  // min(q, top)
        _mm_storeu_si128(at, q);
      }
    for (; i < n; ++i) p[i] = uint16_t(std::min(top, Div255(uint32_t(p[i]) * d[i % 3])));
  }
}

}  // namespace

bool ApplyDyeColor(void* bits, int width, int height, int bitsPerChannel, uint32_t colour) {
  if (!bits || width <= 0 || height <= 0) return false;
  if (bitsPerChannel != 8 && (bitsPerChannel < 9 || bitsPerChannel > 16)) return false;
  if ((colour & 0xFFFFFF) == 0xFFFFFF) return true;
  const uint32_t d[3] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF};  // blue, green, red
  if (bitsPerChannel == 8) Dye8(static_cast<uint8_t*>(bits), width, height, d);
  else Dye16(static_cast<uint16_t*>(bits), width, height, bitsPerChannel, d);
  return true;
}

// Entries are four bytes apart; the fourth byte is left alone.
void ApplyDyeToColourTable(uint8_t* entries, int count, uint32_t colour) {
  const uint32_t d[3] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF};
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) entries[4 * i + c] = uint8_t(std::min(255u, entries[4 * i + c] * d[c] / 255));
}

void ApplyDyeToLiveFrame(void* context, void* pixels, int width, int height, int bitsPerSample) {
  // Loaded once, so a frame gets a single colour even if it is changed meanwhile; relaxed order is
  // enough because no other data is handed over with it.
  const int32_t colour = static_cast<const LiveDyeColour*>(context)->load(std::memory_order_relaxed);
  if (colour >= 0) ApplyDyeColor(pixels, width, height, bitsPerSample, uint32_t(colour));
}
