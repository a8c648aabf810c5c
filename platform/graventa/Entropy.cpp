/*
 * Builds a 256-bin grey histogram for each image in turn, turns it into an entropy and keeps the
 * index of the highest so far.
 */
#include "platform/graventa/Entropy.h"

#include <cmath>
#include <cstdint>

extern "C" int tarsk_entropy(const void* const* table, int count, int width, int height) {
  if (!table || count < 1 || width < 1 || height < 1) return -1;
  // A width of 5 gives 120 bits, rounded up to 4 words: 16 bytes.
  const int64_t stride = (int64_t(width) * 24 + 31) / 32 * 4;
  const double pixels = double(width) * double(height);
  int best = 0;
  double bestEntropy = -1;
  for (int i = 0; i < count; ++i) {
    if (!table[i]) return -1;
    int64_t hist[256] = {};
    const uint8_t* base = static_cast<const uint8_t*>(table[i]);
    for (int y = 0; y < height; ++y) {
      const uint8_t* p = base + stride * y;
      for (int x = 0; x < width; ++x, p += 3) ++hist[(p[0] + p[1] + p[2]) / 3];
    }
    double entropy = 0;
    // Empty bins are skipped because log2(0) would make the sum NaN.
    for (int64_t c : hist)
      if (c) entropy -= double(c) / pixels * std::log2(double(c) / pixels);
    if (entropy > bestEntropy) bestEntropy = entropy, best = i;
  }
  return best;
}
