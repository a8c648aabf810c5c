#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "app/imaging/Histograms.h"
#include "tests/app/imaging/ImageBuilder.h"

using namespace imaging_test;

namespace {

Dib Halves(int a, int b, unsigned bits = 8) {
  std::vector<uint32_t> v;
  for (int i = 0; i < 100; ++i)
    for (int c = 0; c < (bits == 24 ? 3 : 1); ++c) v.push_back(uint32_t(i < 50 ? a : b));
  return Make(10, 10, bits, v);
}

TEST(Equalisation, GlobalMappings) {
  Dib a = Halves(10, 20);
  ASSERT_TRUE(DibEqualizeLinear(a.get()));
  EXPECT_EQ(At(a.get(), 0, 0), 127u);
  EXPECT_EQ(At(a.get(), 0, 9), 255u);

  Dib b = Halves(10, 20);
  ASSERT_TRUE(DibEqualizeLog(b.get()));
  EXPECT_EQ(At(b.get(), 0, 9), 255u);  // cdf 1 gives 255.09

  // Exponential: cdf below about 0.18 maps to 0.
  Dib c = Grey(10, 10, [](int x, int y) { return y < 1 ? 5 : y < 2 ? 6 : 100 + x; });
  ASSERT_TRUE(DibEqualizeExp(c.get()));
  EXPECT_EQ(At(c.get(), 0, 0), 0u);   // cdf 0.1
  EXPECT_EQ(At(c.get(), 0, 1), 0u);   // cdf 0.2 is above 0.18 but rounds under 1
  EXPECT_EQ(At(c.get(), 9, 9), 255u);

  // 24 bits: the luminance distribution applied to each channel value.
  Dib d = Halves(10, 20, 24);
  ASSERT_TRUE(DibEqualizeLinear(d.get()));
  EXPECT_EQ(At(d.get(), 0, 0, 2), 127u);

  Dib e = Make(4, 4, 4, {});
  EXPECT_FALSE(DibEqualizeLinear(e.get()));
  EXPECT_FALSE(DibBestFit(e.get()));
}

TEST(Equalisation, BestFitAndLocalBlocks) {
  Dib a = Halves(100, 101);
  Dib a0(PackedDib::Copy(a.get()));
  ASSERT_TRUE(DibBestFit(a.get()));
  EXPECT_TRUE(SamePixels(a.get(), a0.get()));

  // s larger than the image: unchanged. s = 56 on 100 × 100: one block, the global result.
  Dib r = Random(100, 100, 8, 9);
  Dib r0(PackedDib::Copy(r.get()));
  ASSERT_TRUE(DibLocalEqualizeLinear(r.get(), 101));
  EXPECT_TRUE(SamePixels(r.get(), r0.get()));
  ASSERT_TRUE(DibLocalEqualizeLinear(r.get(), 56));
  ASSERT_TRUE(DibEqualizeLinear(r0.get()));
  EXPECT_TRUE(SamePixels(r.get(), r0.get()));

  // A flat block is not stretched by local best fit.
  Dib f = Grey(20, 20, [](int x, int) { return x < 10 ? 80 : 80 + x * 5; });
  ASSERT_TRUE(DibLocalBestFit(f.get(), 10));
  EXPECT_EQ(At(f.get(), 3, 3), 80u);
  EXPECT_NE(At(f.get(), 15, 3), 155u);

  // 24-bit local: a black pixel stays black, gains keep hue ratios.
  Dib g = Random(30, 20, 24, 2);
  std::memset(g->Row(0), 0, 3);
  ASSERT_TRUE(DibLocalEqualizeLog(g.get(), 10));
  EXPECT_EQ(At(g.get(), 0, 0, 0) + At(g.get(), 0, 0, 1) + At(g.get(), 0, 0, 2), 0u);
}

TEST(Stretches, RangeAndAutomaticPoints) {
  // low = high = 100: high becomes 101, 100 maps to 0 and 101 to 255 (through the table).
  Dib a = Make(2, 1, 8, {100, 101});
  int low = 100, high = 100;
  ASSERT_TRUE(DibRangeStretch(a.get(), &low, &high));
  EXPECT_EQ(high, 101);
  EXPECT_EQ(a->Table()[100].rgbRed, 0);
  EXPECT_EQ(a->Table()[101].rgbGreen, 255);

  // Automatic range counts the pixels through their entries (not each entry once).
  Dib b = Grey(20, 10, [](int x, int y) { return 60 + (x + 20 * y) / 2; });  // 60 .. 159
  ASSERT_TRUE(DibAutoRangeStretch(b.get(), &low, &high));
  EXPECT_EQ(low, 60);
  EXPECT_EQ(high, 158);
  EXPECT_EQ(b->Table()[60].rgbBlue, 0);
  EXPECT_EQ(b->Table()[159].rgbBlue, 255);
  EXPECT_EQ(At(b.get(), 0, 0), 60u);  // indices stay

  // Automatic contrast: half 100, half 101 in 24 bits gives equal points (false); a uniform
  // level v gives low v, high v - 1, so every pixel turns 255.
  Dib c = Halves(100, 101, 24);
  Dib c0(PackedDib::Copy(c.get()));
  EXPECT_FALSE(DibAutoContrast(c.get(), 0.005, 0.995));
  EXPECT_TRUE(SamePixels(c.get(), c0.get()));
  Dib u = Halves(77, 77, 24);
  ASSERT_TRUE(DibAutoContrast(u.get(), 0.005, 0.995));
  EXPECT_EQ(At(u.get(), 5, 5, 1), 255u);

  // Palette automatic contrast picks the nearest entry, the table unchanged.
  Dib p = Make(8, 1, 4, {1, 1, 2, 2, 3, 3, 4, 4}, GreyTable(16));
  ASSERT_TRUE(DibAutoContrast(p.get(), 0.0, 1.0));
  EXPECT_EQ(At(p.get(), 0, 0), 0u);
  EXPECT_EQ(At(p.get(), 7, 0), 15u);
  EXPECT_EQ(p->Table()[4].rgbRed, 68);

  // Automatic levels: every channel its own points.
  std::vector<uint32_t> v;
  for (int i = 0; i < 200; ++i) v.insert(v.end(), {uint32_t(10 + i % 100), uint32_t(50 + i % 50), uint32_t(i % 200)});
  Dib l = Make(20, 10, 24, v);
  ASSERT_TRUE(DibAutoLevel(l.get(), 0.0, 0.999));
  uint32_t lo[3] = {255, 255, 255}, hi[3] = {};
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c2 = 0; c2 < 3; ++c2) {
        lo[c2] = std::min(lo[c2], At(l.get(), x, y, c2));
        hi[c2] = std::max(hi[c2], At(l.get(), x, y, c2));
      }
  for (int c2 = 0; c2 < 3; ++c2) {
    EXPECT_EQ(lo[c2], 0u);
    EXPECT_EQ(hi[c2], 255u);
  }
  Dib bad = Make(2, 2, 32, {});
  EXPECT_FALSE(DibAutoLevel(bad.get(), 0.005, 0.995));
  // Colour with alpha: the colour bytes are stretched, the alpha byte stays.
  Dib rgba = Make(1, 1, 32, {100, 150, 200, 77});
  int from = 100, to = 200;
  ASSERT_TRUE(DibRangeStretch(rgba.get(), &from, &to));
  const uint8_t* px = rgba->Bits();
  EXPECT_EQ(px[0], 0);
  EXPECT_GT(px[1], 100);
  EXPECT_LT(px[1], 155);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3], 77);
}

TEST(Histogram, ChannelsMatchOpenCvAndLuminanceIsWrittenBack) {
  Dib d = Random(33, 21, 24, 11);
  cv::Mat view(21, 33, CV_8UC3, d->Bits(), d->Stride());
  for (int channel = 1; channel <= 3; ++channel) {
    uint32_t counts[256];
    ASSERT_TRUE(DibHistogram(d.get(), counts, channel));
    cv::Mat hist;
    int cvChannel = 3 - channel, size = 256;
    float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::calcHist(&view, 1, &cvChannel, cv::Mat(), hist, 1, &size, ranges);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(counts[i], uint32_t(hist.at<float>(i))) << channel << " " << i;
  }
  uint32_t counts[256];
  ASSERT_TRUE(DibHistogram(d.get(), counts, 4));
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 33; ++x) {
      ASSERT_EQ(At(d.get(), x, y, 0), At(d.get(), x, y, 1));
      ASSERT_EQ(At(d.get(), x, y, 1), At(d.get(), x, y, 2));
    }
  // Palette images count through the table; a bad channel is false only for 1 bit.
  Dib p = Make(5, 1, 1, {0, 1, 1, 1, 0}, {{0, 0, 10, 0}, {0, 0, 200, 0}});
  ASSERT_TRUE(DibHistogram(p.get(), counts, 1));
  EXPECT_EQ(counts[10], 2u);
  EXPECT_EQ(counts[200], 3u);
  EXPECT_FALSE(DibHistogram(p.get(), counts, 5));
  EXPECT_TRUE(DibHistogram(d.get(), counts, 5));
  EXPECT_FALSE(DibHistogram(nullptr, counts, 1));
}

TEST(Histogram, MedianLevel) {
  Dib a = Grey(2, 1, [](int x, int) { return x ? 200 : 10; });
  EXPECT_EQ(DibMedianLevel(a.get()), 199);
  Dib b = Grey(3, 1, [](int x, int) { return x ? 0 : 90; });
  EXPECT_EQ(DibMedianLevel(b.get()), 0);
  Dib c = Make(2, 2, 32, {});
  EXPECT_EQ(DibMedianLevel(c.get()), 0);
}

}  // namespace

namespace {

// Linear equalisation pinned by digests of the whole block as it comes out today, on textured
// pictures at one thread, every core and three threads, with each vector level: a change of the
// counting, the table or the mapping that alters one byte fails here.
TEST(Equalisation, LinearKeepsItsPinnedBytes) {
  const struct {
    int w, h;
    unsigned bits;
    uint64_t digest;
  } cases[] = {{1031, 777, 8, 0xbbd9a4c91f9ed9f0},
                 {37, 3001, 8, 0xed15860b09fba3a7},
                 {513, 129, 24, 0x490120ef06c74d0b}};
  for (const auto& c : cases) {
    AtEachThreadCount([&] {
      AtEachVectorLevel(
          [&] {
            Dib image = Textured(c.w, c.h, c.bits, uint32_t(c.w + c.h));
            ASSERT_TRUE(DibEqualizeLinear(image.get()));
            EXPECT_EQ(BlockDigest(image.get()), c.digest)
                << c.w << "x" << c.h << "/" << c.bits << std::hex << ": 0x" << BlockDigest(image.get());
          },
          true);
    });
  }
}

}  // namespace
