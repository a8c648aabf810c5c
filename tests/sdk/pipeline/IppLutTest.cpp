/*
 * Checks the look-up table appliers that work through IPP against the library's own sample loop.
 * Each applier keeps a prepared table object in a pipeline slot, chosen by table group and by the
 * index passed as last argument, and reuses it until the table version or the image size changes.
 * An applier returns false when it cannot do the mapping, and the caller then runs PlLutCpu on the
 * untouched frame.
 */
#include "sdk/pipeline/IppLut.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "sdk/pipeline/Pipeline.h"
#include "sdk/pipeline/SampleOps.h"

namespace {

// The generator is seeded, so the same arguments give the same frame again. Row padding is filled
// with noise too.
template <typename T>
std::vector<T> Frame(int w, int h, int ch, uint32_t seed, uint32_t max) {
  std::vector<T> f(RowStride<T>(size_t(w) * ch) * h);
  std::mt19937 rng(seed);
  for (auto& v : f) v = T(rng() % (max + 1));
  return f;
}

std::unique_ptr<Pipeline8> MakePipeline(int ch, bool bgr) {
  auto pl = std::make_unique<Pipeline8>();
  pl->channels = uint8_t(ch);
  pl->bgr = bgr;
  // Each table maps differently, so applying the wrong one, or swapping red and blue, changes the
  // result.
  for (int i = 0; i < 256; ++i) {
    pl->colorToneLut[i] = uint8_t(255 - i);
    pl->monoLevelLut[i] = uint8_t(i / 2);
    pl->levelLut[0][i] = uint8_t(i | 1);     // red
    pl->levelLut[1][i] = uint8_t(i & 0xF0);  // green
    pl->levelLut[2][i] = uint8_t(i / 3);     // blue
  }
  return pl;
}

TEST(IppLut, SlotIsMadeOnceAndRebuiltOnVersionOrSize) {
  auto pl = MakePipeline(3, false);
  auto f = Frame<uint8_t>(17, 5, 3, 1, 255);
  ASSERT_TRUE(PlLutApplyMono8(*pl, 17, 5, f.data(), 1));
  IppLutSpec* first = pl->bandLutSpec[kLutGroupTone][1].get();
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(PlLutApplyMono8(*pl, 17, 5, f.data(), 1));
  EXPECT_EQ(pl->bandLutSpec[kLutGroupTone][1].get(), first);
  EXPECT_EQ(pl->bandLutSpec[kLutGroupTone][0], nullptr);  // other threads' slots untouched
  // Tables are edited in place, so the slot can only notice a change through this counter. Code
  // that rewrites the table must raise it.
  ++pl->colorToneLutVersion;
  ASSERT_TRUE(PlLutApplyMono8(*pl, 17, 5, f.data(), 1));
  // The stored version and height are compared instead of the pointer, since a new object may be
  // given the address of the old one.
  EXPECT_EQ(pl->bandLutSpec[kLutGroupTone][1]->version, 1u);
  ASSERT_TRUE(PlLutApplyMono8(*pl, 17, 4, f.data(), 1));
  EXPECT_EQ(pl->bandLutSpec[kLutGroupTone][1]->roiHeight, 4);
}

// The IPP path and the sample-by-sample path give the same frame, fourth samples untouched,
// and the red table acts on the red sample in both output orders.
TEST(IppLut, SameResultAsOwnLoop) {
  for (int ch : {1, 3, 4})
    for (bool bgr : {false, true}) {
      SCOPED_TRACE(testing::Message() << ch << bgr);
      auto pl = MakePipeline(ch, bgr);
      const int w = 13, h = 7;
      auto a = Frame<uint8_t>(w, h, ch, 2, 255), b = a;
      if (ch == 1) {
        ASSERT_TRUE(PlLutApply8(*pl, w, h, a.data(), 0));
        PlLutCpu<uint8_t>(b.data(), w, h, 1, pl->monoLevelLut.data(), nullptr, nullptr, false);
      } else {
        ASSERT_TRUE(PlLutApplyRgb8(*pl, w, h, a.data(), 0));
        const uint8_t* red = pl->levelLut[0].data();
        const uint8_t* blue = pl->levelLut[2].data();
        // PlLutCpu takes its tables in sample order, not colour order, so red and blue trade
        // places for B,G,R output.
        PlLutCpu<uint8_t>(b.data(), w, h, ch, bgr ? blue : red, pl->levelLut[1].data(),
                          bgr ? red : blue, false);
      }
      size_t stride = RowStride<uint8_t>(size_t(w) * ch);
      // Only w * ch samples of a row are compared; a 13-pixel row of three channels has 39, and
      // what follows is padding.
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * ch; ++i) ASSERT_EQ(a[y * stride + i], b[y * stride + i]) << y << "," << i;
      if (ch >= 3) {
        // Both a and b have been mapped by now, so the same seed is used to get the original
        // samples back.
        auto c = Frame<uint8_t>(w, h, ch, 2, 255);
        size_t redAt = bgr ? 2 : 0;
        EXPECT_EQ(a[redAt], uint8_t(c[redAt] | 1));
        if (ch == 4) {
          EXPECT_EQ(a[3], c[3]);
        }
      }
    }
}

TEST(IppLut, NoToneTableMapsNothing) {
  auto pl = MakePipeline(3, false);
  auto f = Frame<uint8_t>(8, 4, 3, 3, 255), g = f;
  // A null table counts as success with nothing to do, unlike the false returned when the mapping
  // is not available.
  pl->linearLut = nullptr;
  EXPECT_TRUE(PlLinearLutApply8(*pl, 8, 4, f.data(), 0));
  EXPECT_EQ(f, g);
  pl->linearLut = pl->colorToneLut.data();
  EXPECT_TRUE(PlLinearLutApply8(*pl, 8, 4, f.data(), 0));
  EXPECT_EQ(f[0], uint8_t(255 - g[0]));
}

TEST(IppLut, SixteenBitFallsBackToOwnLoop) {
  auto pl = std::make_unique<Pipeline16>();
  pl->bitDepth = 12;
  pl->channels = 3;
  for (int i = 0; i < 4096; ++i) pl->colorToneLut[i] = uint16_t(4095 - i);
  auto f = Frame<uint16_t>(9, 3, 3, 4, 4095);
  // No 16-bit table on this platform: the applier reports it and maps nothing.
  auto g = f;
  EXPECT_FALSE(PlLutApplyMono16(*pl, 9, 3, f.data(), 0));
  EXPECT_EQ(f, g);
  // With the last argument true, one table serves the whole pixel: the first sample is mapped and
  // written to all three, which is why the other two table pointers may be null.
  PlLutCpu<uint16_t>(f.data(), 9, 3, 3, pl->colorToneLut.data(), nullptr, nullptr, true);
  EXPECT_EQ(f[0], 4095 - g[0]);
  EXPECT_EQ(f[1], f[0]);
  EXPECT_EQ(f[2], f[0]);
}

TEST(IppLut, RawLut8) {
  auto pl = std::make_unique<Pipeline8>();
  std::vector<uint8_t> table(256);
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i ^ 0x55);
  pl->rawLut = table.data();
  std::vector<uint8_t> f = {0, 1, 2, 255, 128, 7, 9};
  ASSERT_TRUE(PlRawLut8(*pl, 7, 1, f.data()));
  // 0 ^ 0x55 = 0x55 and 255 ^ 0x55 = 0xAA.
  EXPECT_EQ(f[0], 0x55);
  EXPECT_EQ(f[3], 0xAA);
}

}  // namespace
