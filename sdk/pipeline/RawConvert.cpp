/*
 * Converts whole frames between sample forms: packed raw to 16-bit words, shifted raw, negatives,
 * and 16-bit to 8-bit output. Each function rejects empty sizes, then picks a vector kernel by
 * processor features or falls back to a plain loop. Unpacking and raw shifts obey the global SIMD
 * switch, while negatives and narrowing take the choice from the caller. Unpacking grows the data
 * inside its own buffer, so it first moves the trailing block out of the way and then works from
 * the end of the frame to its start.
 */
#include "sdk/pipeline/RawConvert.h"

#include <cstring>

#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/SimdKernels.h"

namespace {

inline void PutWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Checks the sizes in 64 bits and moves the trailing block (which may overlap its new place).
// Returns false when the unpacked words do not fit the buffer.
bool PrepareUnpack(uint8_t* buf, uint32_t trailing, uint64_t n, uint64_t packedLen,
                   size_t capacity) {
  // Two bytes per sample. A frame that does not fit is refused before a byte is changed.
  uint64_t words = 2 * n;
  if (words > capacity) return false;
  if (trailing != 0) {
    // The move has to come before unpacking: 100 samples of 12 bits take 150 bytes, so the block
    // starts at 160, while the words will fill bytes 0 to 199.
    uint64_t from = (packedLen + 15) & ~uint64_t(15);
    if (from + trailing <= capacity && words + trailing <= capacity)
      std::memmove(buf + words, buf + from, trailing);
  }
  return true;
}

}  // namespace

void PlUnpack10(uint8_t* buf, uint32_t trailing, int width, int height, size_t capacity) {
  int64_t n = int64_t(width) * height;
  if (n <= 0) return;
  if (!PrepareUnpack(buf, trailing, uint64_t(n), uint64_t(n) * 5 / 4, capacity)) return;
  // Five bytes become eight, so going from the last group down keeps the writes off groups still
  // to be read.
  for (int64_t g = n / 4; g-- > 0;) {
    const uint8_t* s = buf + 5 * g;
    // All five bytes are copied first, since the words of the lowest groups land on their own
    // source bytes.
    uint8_t b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3], b4 = s[4];
    uint8_t* d = buf + 8 * g;
    // The first sample lies in the last bytes of the group: bytes 0, 0, 0, 1, 2 give 258 as sample
    // 0 and 0 for the others.
    PutWord(d, uint16_t((b3 & 0x03) << 8 | b4));
    PutWord(d + 2, uint16_t((b2 & 0x0F) << 6 | b3 >> 2));
    PutWord(d + 4, uint16_t((b1 & 0x3F) << 4 | b2 >> 4));
    PutWord(d + 6, uint16_t(b0 << 2 | b1 >> 6));
  }
}

void PlUnpack12(uint8_t* buf, uint32_t trailing, int width, int height, size_t capacity) {
  int64_t n = int64_t(width) * height;
  if (n <= 0) return;
  if (!PrepareUnpack(buf, trailing, uint64_t(n), uint64_t(n) * 3 / 2, capacity)) return;
  if (GlobalSimdOn() && Cpu().sse41) {
    SimdUnpack12(buf, width, height);
    return;
  }
  // Bytes 0x34, 0x12, 0x56 give the samples 0x234 and 0x561.
  auto pair = [](uint8_t* d, uint8_t b0, uint8_t b1, uint8_t b2) {
    PutWord(d, uint16_t((b1 & 0x0F) << 8 | b0));
    PutWord(d + 2, uint16_t(b2 << 4 | b1 >> 4));
  };
  uint8_t first[6] = {};
  // Two or three samples have only one whole pair, so 3 bytes are saved; a single sample saves
  // none.
  std::memcpy(first, buf, size_t(n >= 4 ? 6 : n / 2 * 3));
  for (int64_t k = n / 2; k-- > 2;) {
    const uint8_t* s = buf + 3 * k;
    pair(buf + 4 * k, s[0], s[1], s[2]);
  }
  // Samples 0 to 3 from the saved bytes: the words of samples 2 and 3 cover bytes their own
  // pair is read from.
  if (n >= 4) pair(buf + 4, first[3], first[4], first[5]);
  if (n >= 2) pair(buf, first[0], first[1], first[2]);
}

void PlShiftRaw16(uint16_t* buf, int width, int height, int16_t amount) {
  if (width <= 0 || height <= 0 || amount == 0) return;
  if (GlobalSimdOn()) {
    if (Cpu().avx2)
      SimdShift16Avx2(buf, width, height, amount);
    else
      SimdShift16Sse(buf, width, height, amount);
    return;
  }
  PlainShift16(buf, width, height, amount);
}

void PlNegative8(uint8_t* buf, int width, int height, int channels, bool useSimd) {
  if (width <= 0 || height <= 0) return;
  if (useSimd) {
    if (Cpu().avx2)
      SimdNegative8Avx2(buf, width, height, channels);
    else
      SimdNegative8Sse(buf, width, height, channels);
    return;
  }
  // Each sample v becomes 255 - v, a fourth channel included.
  PlainNegative(buf, width, height, channels, 8);
}

void PlNegative16(uint16_t* buf, int width, int height, int channels, int bits, bool useSimd) {
  if (width <= 0 || height <= 0) return;
  if (useSimd) {
    if (Cpu().avx2)
      SimdNegative16Avx2(buf, width, height, channels, bits);
    else
      SimdNegative16Sse(buf, width, height, channels, bits);
    return;
  }
  // The maximum follows the bit depth: at 12 bits, 100 becomes 4095 - 100 = 3995.
  PlainNegative(buf, width, height, channels, unsigned(bits));
}

void PlShift16To8(const uint16_t* src, uint8_t* dst, int width, int height, int channels,
                  int bits, bool useSimd) {
  if (width <= 0 || height <= 0) return;
  // The kernel returns false without touching the output when the processor has neither AVX2 nor
  // SSSE3, and the plain loop takes over. Both shift right by bits - 8, so bits must be at least
  // 8; at 12 bits 0xABC becomes 0xAB.
  if (useSimd && Simd16To8(src, dst, width, height, channels, bits)) return;
  Plain16To8(src, dst, width, height, channels, unsigned(bits));
}
