/*
 * Tests the reduction of images to palettes of 2, 16 or 256 colours by the NeuQuant network, the
 * expansion from a palette to 24 bits, and the conversion to black and white at a grey level. The
 * converters take the address of the image pointer and may put a new block there, so the tests
 * release their owner first and free whatever the slot holds at the end. A refused conversion
 * returns 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/imaging/Quantize.h"
#include "tests/app/imaging/ImageBuilder.h"

using namespace imaging_test;

namespace {

// A fixed generated picture: smooth gradients with a few saturated patches.
Dib Generated(int w, int h) {
  // Samples go in as blue, green, red. Patches are 8 by 8 tiles that fix blue and green, while red
  // goes on changing by 97 per step, modulo 256.
  std::vector<uint32_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool patch = (x / 8 + y / 8) % 5 == 0;
      v.push_back(uint32_t(patch ? 20 : (x * 255) / w));
      v.push_back(uint32_t(patch ? 200 : (y * 255) / h));
      v.push_back(uint32_t(((x + y) * 97) % 256));
    }
  return Make(w, h, 24, v);
}

// Hashes the palette and the pixel bytes after it in one run, row padding included but not the
// header. The recorded digests depend on this range and on both constants.
uint64_t Digest(const PackedDib* d) {
  uint64_t hash = 1469598103934665603ull;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(d->Table());
  size_t n = size_t(PackedDib::PaletteEntryCount(d)) * 4 + d->PixelBytes();
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

TEST(NeuQuant, RecordedResultsAndNearestEntries) {
  const struct { int target; uint64_t digest; } cases[] = {{1, 16591808915090743611ull}, {4, 16712387210680241862ull}, {8, 1439928794958838410ull}};
  for (auto c : cases) {
    PackedDib* slot = Generated(64, 48).release();
    // The conversion gives up the original colours, so the nearest-entry check needs its own copy.
    Dib source(PackedDib::Copy(slot));
    ASSERT_EQ(DibConvertBitDepth(&slot, c.target), 1);
    ASSERT_EQ(slot->biBitCount, c.target);
    EXPECT_EQ(slot->biClrUsed, 1u << c.target);
    // Header of 40 bytes, then 4 per palette entry, then the pixels. At 8 bits this is 40 + 1024 +
    // 3072 = 4136.
    EXPECT_EQ(PackedDib::BlockSize(slot), 40u + (4u << c.target) + slot->PixelBytes());
    EXPECT_EQ(Digest(slot), c.digest) << c.target;
    // Every index is the entry nearest by the search's distance (green first, then blue, red).
    const RGBQUAD* t = slot->Table();
    for (int y = 0; y < 48; y += 3)
      for (int x = 0; x < 64; x += 5) {
        int b = int(At(source.get(), x, y, 0)), g = int(At(source.get(), x, y, 1)), r = int(At(source.get(), x, y, 2));
        int best = 1 << 30;
        for (int i = 0; i < (1 << c.target); ++i)
          best = std::min(best, std::abs(t[i].rgbBlue - b) + std::abs(t[i].rgbGreen - g) + std::abs(t[i].rgbRed - r));
        const RGBQUAD& q = t[At(slot, x, y)];
        // Compares distances, not indices, because two entries may be equally near.
        EXPECT_EQ(std::abs(q.rgbBlue - b) + std::abs(q.rgbGreen - g) + std::abs(q.rgbRed - r), best) << x << "," << y;
      }
    PackedDib::Free(slot);
  }
}

TEST(NeuQuant, SmallImagesAndExpansion) {
  // A 10 × 10 image samples fewer than 3000 bytes: the schedule adjusts after every sample.
  PackedDib* small = Generated(10, 10).release();
  ASSERT_EQ(DibConvertBitDepth(&small, 8), 1);
  EXPECT_EQ(small->biBitCount, 8);
  PackedDib::Free(small);
  PackedDib* tiny = Generated(1, 1).release();
  ASSERT_EQ(DibConvertBitDepth(&tiny, 4), 1);
  PackedDib::Free(tiny);

  // 8 → 24 returns after the expansion; 8 → 1 expands then quantises; same depth fails.
  PackedDib* p = Make(3, 1, 8, {0, 1, 2}, {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}}).release();
  PackedDib* before = p;
  EXPECT_EQ(DibConvertBitDepth(&p, 8), 0);
  // A refusal must leave the slot pointing at the same block, which the next call goes on to
  // convert.
  EXPECT_EQ(p, before);
  ASSERT_EQ(DibConvertBitDepth(&p, 24), 1);
  EXPECT_EQ(p->biBitCount, 24);
  // Index 1 becomes the second palette entry, whose blue is 4, and index 2 the third, whose red is
  // 9.
  EXPECT_EQ(At(p, 1, 0, 0), 4u);
  EXPECT_EQ(At(p, 2, 0, 2), 9u);
  PackedDib::Free(p);
  PackedDib* q = Make(3, 1, 8, {0, 1, 2}).release();
  ASSERT_EQ(DibConvertBitDepth(&q, 1), 1);
  EXPECT_EQ(q->biBitCount, 1);
  PackedDib::Free(q);
  PackedDib* w = Make(2, 2, 32, {}).release();
  EXPECT_EQ(DibConvertBitDepth(&w, 8), 0);
  EXPECT_EQ(DibConvertBitDepth(&w, 2), 0);
  PackedDib::Free(w);

  // Two neurons and no neighbour updates for one bit.
  NeuQuantState s;
  Dib g = Generated(8, 8);
  // The steps build on each other through s: learning needs the samples from Init, and the search
  // needs the index built from the unbiased colours.
  s.Init(2, g->Bits(), g->PixelBytes());
  NeuQuantLearn(s);
  NeuQuantUnbias(s);
  NeuQuantBuildIndex(s);
  int i = NeuQuantSearch(s, 0, 0, 0);
  EXPECT_TRUE(i == 0 || i == 1);
}

TEST(Binarisation, EqualToLevelRules) {
  // Find a colour whose single-precision grey is exactly 128.
  int r = 128, g = 128, b = 128;
  // Single precision matters here, since the tests below depend on a sum that comes out at exactly
  // 128 after rounding.
  auto grey = [](int r, int g, int b) { return float(r) * 0.3f + float(g) * 0.59f + float(b) * 0.11f; };
  bool found = false;
  for (int rr = 0; rr < 256 && !found; ++rr)
    for (int bb = 0; bb < 256 && !found; ++bb)
      for (int gg = 100; gg < 200 && !found; ++gg)
        if (grey(rr, gg, bb) == 128.0f) r = rr, g = gg, b = bb, found = true;
  ASSERT_TRUE(found);
  for (unsigned bits : {4u, 8u, 24u}) {
    // All entries hold the colour found, so the palette images and the 24-bit one present the same
    // grey.
    std::vector<RGBQUAD> table(bits == 4 ? 16 : 256, RGBQUAD{uint8_t(b), uint8_t(g), uint8_t(r), 0});
    PackedDib* d = bits == 24 ? Make(1, 1, 24, {uint32_t(b), uint32_t(g), uint32_t(r)}).release()
                              : Make(1, 1, bits, {3}, table).release();
    ASSERT_EQ(DibThresholdToBinary(&d, 128), 1);
    EXPECT_EQ(d->biBitCount, 1);
    EXPECT_EQ(d->biClrUsed, 2u);
    EXPECT_EQ(At(d, 0, 0), 0u) << bits;  // equal at 128: black
    EXPECT_EQ(d->Table()[1].rgbRed, 255);
    PackedDib::Free(d);
  }
  // 1 bit: the table decides; an entry with grey 128 turns white at 128.
  PackedDib* one = Make(2, 1, 1, {0, 1}, {{uint8_t(b), uint8_t(g), uint8_t(r), 7}, {0, 0, 0, 0}}).release();
  // For a 1-bit image the palette is rewritten and the pixels keep their indices. The reserved
  // byte, 7 here, survives as well.
  ASSERT_EQ(DibThresholdToBinary(&one, 128), 1);
  EXPECT_EQ(one->Table()[0].rgbGreen, 255);
  EXPECT_EQ(one->Table()[0].rgbReserved, 7);
  EXPECT_EQ(one->Table()[1].rgbGreen, 0);
  EXPECT_EQ(At(one, 1, 0), 1u);
  PackedDib::Free(one);
  PackedDib* both = Make(1, 1, 1, {0}, {{10, 10, 10, 0}, {90, 90, 90, 0}}).release();
  // Both entries lie below 200 and both turn black, so the two colours need not end up different.
  ASSERT_EQ(DibThresholdToBinary(&both, 200), 1);
  EXPECT_EQ(both->Table()[0].rgbRed, 0);
  EXPECT_EQ(both->Table()[1].rgbRed, 0);
  PackedDib::Free(both);
  PackedDib* deep = Make(1, 1, 48, {}).release();
  EXPECT_EQ(DibThresholdToBinary(&deep, 10), 0);
  PackedDib::Free(deep);
}

}  // namespace
