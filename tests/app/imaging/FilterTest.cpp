/*
 * Checks the convolution, rank and edge filters against hand-worked pixels, slow reference loops
 * and OpenCV. The filters work in place, so a test copies its image first, filters one copy, runs
 * the reference on the other and compares the pixels. The reference loops walk stored rows, which
 * run bottom-up, while At counts y from the top of the picture. Bodies handed to AtEachVectorLevel
 * build their images inside, so every run starts from unfiltered pixels. Random images take fixed
 * seeds, which makes a failure repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "app/core/ImagingThreads.h"
#include "app/imaging/NeighbourhoodFilters.h"
#include "tests/app/imaging/ImageBuilder.h"
#include "tests/app/imaging/OpenCvView.h"

using namespace imaging_test;

namespace {

// The convolution as its formula reads, one pixel at a time (stored rows, bottom-up).
void ReferenceConvolve(PackedDib* d, const ConvolutionKernel* k, int passes, int strength) {
  const int W = d->biWidth, H = d->biHeight, ch = d->biBitCount / 8;
  const size_t stride = d->Stride();
  // The divisor is the sum of the weights. A kernel whose weights cancel out has sum 0 and is left
  // undivided.
  int sum = 0;
  for (int t = 0; t < k->count; ++t) sum += k->weights[t];
  // A pass reads only work and writes only out, so no pixel sees a neighbour already filtered in
  // the same pass. Starting out as a copy keeps the border pixels that the loops skip.
  std::vector<uint8_t> work(d->Bits(), d->Bits() + d->PixelBytes()), out = work;
  for (int p = 0; p < passes; ++p) {
    for (int y = 0; y < H; ++y) {
      // Rows are stored bottom-up but anchorY counts from the kernel's top, so the window reaches
      // anchorY rows up in y and height - 1 - anchorY rows down. A row whose window would leave
      // the image is skipped.
      if (y - (k->height - 1 - k->anchorY) < 0 || y + k->anchorY > H - 1) continue;
      for (int x = 0; x < W; ++x) {
        if (x - k->anchorX < 0 || x + (k->width - 1 - k->anchorX) > W - 1) continue;
        for (int c = 0; c < ch; ++c) {
          int s = 0;
          // Offsets come in pairs, dx then dy, with dy in stored rows. dx is multiplied by ch so
          // that a colour channel is mixed only with itself.
          for (int t = 0; t < k->count; ++t)
            s += k->weights[t] * work[size_t(y + k->offsets[2 * t + 1]) * stride + size_t(x + k->offsets[2 * t]) * ch + c];
          // Integer division drops the fraction towards zero, for negative sums too: -765 / 7 is
          // -109. A vector version that rounds down would differ.
          if (sum != 0) s /= sum;
          int v = work[size_t(y) * stride + size_t(x) * ch + c];
          // Strength blends in tenths between the old value and the filtered one, again
          // truncating: v = 100, s = 50 and strength 3 give 100 - 150 / 10 = 85.
          if (strength != 10) s = v + strength * (s - v) / 10;
          // The bias comes after the blend, so strength does not scale it, and before the limit to
          // 0..255.
          s += k->bias;
          out[size_t(y) * stride + size_t(x) * ch + c] = uint8_t(std::clamp(s, 0, 255));
        }
      }
    }
    // The next pass starts from this pass's result.
    work = out;
  }
  std::copy(work.begin(), work.end(), d->Bits());
}

TEST(Convolution, EdgeCasesOnSmallImages) {
  // lopass 3x3: the truncated mean of the 8 neighbours, the pixel itself left out.
  Dib a = Grey(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 200 : 10 + x + 3 * y; });
  ASSERT_TRUE(DibConvolve(a.get(), BuiltinKernelByName(u"lopass 3x3"), 1, 10));
  EXPECT_EQ(At(a.get(), 1, 1), uint32_t((10 + 11 + 12 + 13 + 15 + 16 + 17 + 18) / 8));
  EXPECT_EQ(At(a.get(), 0, 0), 10u);  // not computed: kept

  // sculpt on flat grey: 128 wherever it computes, borders kept.
  Dib b = Grey(5, 4, [](int, int) { return 50; });
  ASSERT_TRUE(DibConvolve(b.get(), BuiltinKernelByName(u"sculpt "), 1, 10));
  EXPECT_EQ(At(b.get(), 2, 2), 128u);
  EXPECT_EQ(At(b.get(), 0, 2), 50u);

  // laplace 3x3 is not divided: 800 limited to 255, -100 limited to 0.
  Dib c = Grey(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 100 : 0; });
  ASSERT_TRUE(DibConvolve(c.get(), BuiltinKernelByName(u"laplace 3x3"), 1, 10));
  EXPECT_EQ(At(c.get(), 2, 2), 255u);
  EXPECT_EQ(At(c.get(), 1, 2), 0u);

  // Strength 5: v + 5 × (mean - v) / 10 = 100 + 5 × (50 - 100) / 10 = 75.
  Dib e = Grey(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 100 : 48; });
  // Unlike lopass 3x3, this mean has the pixel itself in it: without the 100 the window would be
  // all 48 and the result 74.
  ASSERT_TRUE(DibConvolve(e.get(), BuiltinKernelByName(u"lopass 5x5"), 1, 5));
  EXPECT_EQ(At(e.get(), 2, 2), 75u);

  // Other bit counts and null arguments are refused unchanged.
  Dib f = Make(4, 4, 4, {1, 2, 3});
  Dib f0(PackedDib::Copy(f.get()));
  EXPECT_FALSE(DibConvolve(f.get(), BuiltinKernelByName(u"gauss 3x3"), 1, 10));
  EXPECT_TRUE(SameImage(f.get(), f0.get()));
  EXPECT_FALSE(DibConvolve(nullptr, BuiltinKernelByName(u"gauss 3x3"), 1, 10));
  // The null kernel must be refused even though the image is a valid one.
  EXPECT_FALSE(DibConvolve(a.get(), nullptr, 1, 10));
}

TEST(Convolution, EveryBuiltinKernelMatchesTheFormula) {
  AtEachVectorLevel([&] {
    // 23 pixels leave short rows (no full vector for the larger kernels on 8 bits); 61 give full
    // vectors and a last one that overlaps the one before.
    for (int width : {23, 61}) {
      for (unsigned bits : {8u, 24u}) {
        for (int i = 0; i < kBuiltinKernelCount; ++i) {
          const ConvolutionKernel* k = BuiltinKernel(i);
          for (int strength : {10, 3}) {
            // The seed leaves out the strength, so both strengths filter the same picture. Two
            // passes make the second one read filtered values.
            Dib fast = Random(width, 17, bits, uint32_t(i * 7 + bits + width));
            Dib ref(PackedDib::Copy(fast.get()));
            ASSERT_TRUE(DibConvolve(fast.get(), k, 2, strength));
            ReferenceConvolve(ref.get(), k, 2, strength);
            EXPECT_TRUE(SamePixels(fast.get(), ref.get())) << std::string(k->name, k->name + 6) << " bits " << bits
                                                          << " strength " << strength << " width " << width;
          }
        }
      }
    }
  }, true);
}

// Two-tap kernels over every pair of byte values: each quotient, strength step and limit the
// vector path takes must be the integer formula's, including negative sums and large weights.
TEST(Convolution, EveryPairOfValuesDividesAsTheFormula) {
  AtEachVectorLevel([&] {
    // Columns 2a and 2a + 1 of row b hold a and b, so 512 × 256 pixels cover all 65,536 pairs. The
    // last column has no right neighbour and stays as it was.
    Dib pairs = Grey(512, 256, [](int x, int y) { return (x & 1) ? y : x / 2; });  // (a, b) side by side
    // The weight sums are 7, 7, 96, -7, 0, 256, 130, 124 and -31: negative divisors, one undivided
    // case and a power of two. With {-5, -2, 3, 10} the pair (10, 10) gives -70 / -7 + 3 = 13.
    const struct {
      int32_t w0, w1, bias, strength;
    } cases[] = {{1, 6, 0, 10}, {-3, 10, 0, 10}, {97, -1, 0, 7}, {-5, -2, 3, 10}, {1, -1, 128, 10},
                 {128, 128, 0, 3}, {129, 1, 0, 10}, {60, 64, 0, 10}, {-40, 9, -7, 4}};
    for (const auto& c : cases) {
      const int32_t offsets[] = {0, 0, 1, 0};
      const int32_t weights[] = {c.w0, c.w1};
      const ConvolutionKernel k{2, 1, 0, 0, 2, c.bias, offsets, u"pair", weights};
      Dib fast(PackedDib::Copy(pairs.get())), ref(PackedDib::Copy(pairs.get()));
      ASSERT_TRUE(DibConvolve(fast.get(), &k, 1, c.strength));
      ReferenceConvolve(ref.get(), &k, 1, c.strength);
      EXPECT_TRUE(SamePixels(fast.get(), ref.get())) << c.w0 << " " << c.w1 << " strength " << c.strength;
    }
  }, true);
}

TEST(RankFilter, EdgeCasesAndSortedReference) {
  AtEachVectorLevel([&] {
    Dib a = Grey(3, 3, [](int x, int y) { return 1 + x + 3 * y; });
    // The window holds 1 to 9 and the rank is a percentage of the last index: 50 × 8 / 100 = 4
    // picks the value 5, while 0 and 100 pick the ends.
    ASSERT_TRUE(DibRankFilter(a.get(), 3, 1, 50));
    EXPECT_EQ(At(a.get(), 1, 1), 5u);
    Dib b = Grey(3, 3, [](int x, int y) { return 1 + x + 3 * y; });
    ASSERT_TRUE(DibRankFilter(b.get(), 3, 1, 0));
    EXPECT_EQ(At(b.get(), 1, 1), 1u);
    Dib c = Grey(3, 3, [](int x, int y) { return 1 + x + 3 * y; });
    ASSERT_TRUE(DibRankFilter(c.get(), 3, 1, 100));
    EXPECT_EQ(At(c.get(), 1, 1), 9u);
    // An even window has no centre pixel and is refused.
    EXPECT_FALSE(DibRankFilter(c.get(), 4, 1, 50));
    EXPECT_EQ(CompareBytes(1, 2), -1);
    EXPECT_EQ(CompareBytes(2, 2), 0);
    EXPECT_EQ(CompareBytes(3, 2), 1);

    // Any rank against sorting the window; 8-bit rows of 19 are too short for a full vector, the
    // others end in a vector that overlaps the one before. Rows of 534 and 180 pixels are longer
    // than the 3 × 3 median's chunk of 512 bytes and end in a chunk shorter than a vector. Rank 62
    // selects the same place as the median.
    for (const auto [bits, W] : {std::pair{24, 19}, std::pair{8, 19}, std::pair{8, 43}, std::pair{8, 534},
                                 std::pair{24, 180}}) {
      for (int n : {3, 5, 7}) {
        // With 3 × 3, ranks 50 and 62 both give index 4. With 5 × 5 they part: 12 and 14.
        for (int rank : {13, 50, 62, 77}) {
          const int ch = bits / 8, H = 14;
          Dib d = Random(W, H, unsigned(bits), uint32_t(n * rank + W));
          Dib ref(PackedDib::Copy(d.get()));
          ASSERT_TRUE(DibRankFilter(d.get(), n, 2, rank));
          const int r = (n - 1) / 2;
          const size_t stride = ref->Stride();
          for (int p = 0; p < 2; ++p) {
            // Each pass sorts windows of an unchanged copy, and the border of r pixels keeps its
            // values.
            std::vector<uint8_t> work(ref->Bits(), ref->Bits() + ref->PixelBytes()), out = work;
            for (int y = r; y < H - r; ++y)
              for (int x = r; x < W - r; ++x)
                for (int c = 0; c < ch; ++c) {
                  std::vector<uint8_t> v;
                  for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) v.push_back(work[size_t(y + dy) * stride + size_t(x + dx) * ch + c]);
                  std::sort(v.begin(), v.end(), [](uint8_t a, uint8_t b) { return CompareBytes(a, b) < 0; });
                  // n * n - 1 is the last index, so rank 100 stays inside the window. The division
                  // truncates: rank 77 with 3 × 3 is 616 / 100 = 6.
                  out[size_t(y) * stride + size_t(x) * ch + c] = v[size_t(rank * (n * n - 1) / 100)];
                }
            std::copy(out.begin(), out.end(), ref->Bits());
          }
          EXPECT_TRUE(SamePixels(d.get(), ref.get()))
              << "window " << n << " rank " << rank << " bits " << bits << " width " << W;
        }
      }
    }
  }, true);
}

TEST(RankFilter, MedianMatchesOpenCvInside) {
  for (unsigned bits : {8u, 24u}) {
    for (int n : {3, 5, 7}) {
      Dib d = Random(37, 29, bits, uint32_t(n + bits));
      cv::Mat expect;
      // The expected picture must be made before DibRankFilter overwrites the source.
      cv::medianBlur(View(d.get()), expect, n);
      ASSERT_TRUE(DibRankFilter(d.get(), n, 1, 50));
      const int r = n / 2;
      // OpenCV extends the image past its edges and filters the border too, whereas the rank
      // filter keeps it, so only the inside can be compared.
      cv::Rect inner(r, r, 37 - 2 * r, 29 - 2 * r);
      EXPECT_EQ(cv::norm(View(d.get())(inner), expect(inner), cv::NORM_INF), 0) << n << " " << bits;
    }
  }
}

TEST(EdgeFilters, SobelStepBordersAndOpenCv) {
  AtEachVectorLevel([&] {
    // The step lies between columns 3 and 4. Both have a 0 on one side and a 100 on the other, so
    // the gradient is (1 + 2 + 1) × 100 = 400, limited to 255; columns 1 and 6 see flat grey.
    Dib a = Grey(8, 5, [](int x, int) { return x < 4 ? 0 : 100; });
    ASSERT_TRUE(DibSobelEdge(a.get()));
    EXPECT_EQ(At(a.get(), 3, 2), 255u);
    EXPECT_EQ(At(a.get(), 4, 2), 255u);
    EXPECT_EQ(At(a.get(), 1, 2), 0u);
    EXPECT_EQ(At(a.get(), 6, 2), 0u);
    // The outer columns and rows have no full window and repeat the result next to them.
    for (int y = 0; y < 5; ++y) {
      EXPECT_EQ(At(a.get(), 0, y), At(a.get(), 1, y));
      EXPECT_EQ(At(a.get(), 7, y), At(a.get(), 6, y));
    }
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(At(a.get(), x, 0), At(a.get(), x, 1));
      EXPECT_EQ(At(a.get(), x, 4), At(a.get(), x, 3));
    }

    for (unsigned bits : {8u, 24u}) {
      Dib d = Random(41, 23, bits, bits);
      cv::Mat gx, gy;
      // Gradients are signed and reach ±1020, hence 16-bit output. Both are taken before
      // DibSobelEdge replaces the image.
      cv::Sobel(View(d.get()), gx, CV_16S, 1, 0, 3);
      cv::Sobel(View(d.get()), gy, CV_16S, 0, 1, 3);
      ASSERT_TRUE(DibSobelEdge(d.get()));
      cv::Mat out = View(d.get());
      const int ch = int(bits / 8);
      int bad = 0;
      for (int y = 1; y < 22; ++y)
        for (int x = 1; x < 40; ++x)
          for (int c = 0; c < ch; ++c) {
            double gxv = gx.ptr<int16_t>(y)[x * ch + c], gyv = gy.ptr<int16_t>(y)[x * ch + c];
            // The root is truncated, not rounded: gradients 6 and 10 give 11.66, stored as 11.
            int expect = std::min(255, int(std::sqrt(gxv * gxv + gyv * gyv)));
            bad += out.ptr<uint8_t>(y)[x * ch + c] != expect;
          }
      EXPECT_EQ(bad, 0) << bits;
    }
  });
}

TEST(EdgeFilters, RobertsAndSmallImages) {
  Dib a = Grey(6, 6, [](int x, int y) { return x > y ? 255 : 0; });
  ASSERT_TRUE(DibRobertsEdge(a.get()));
  uint32_t top = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) top = std::max(top, At(a.get(), x, y));
  EXPECT_EQ(top, 255u);  // 360 limited, not wrapped
  // The bottom stored row (picture's last row) copies stored row 1.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(At(a.get(), x, 5), At(a.get(), x, 4));

  // Two columns are too few for these filters: both report success and change nothing.
  Dib s = Grey(2, 7, [](int x, int y) { return x * 90 + y; });
  Dib s0(PackedDib::Copy(s.get()));
  EXPECT_TRUE(DibSobelEdge(s.get()));
  EXPECT_TRUE(DibRobertsEdge(s.get()));
  EXPECT_TRUE(SamePixels(s.get(), s0.get()));
}

// Roberts as its formula reads, against rows long enough for the vector path (the last vector
// overlapping the one before) and short ones.
TEST(EdgeFilters, RobertsMatchesTheFormula) {
  AtEachVectorLevel([&] {
    for (unsigned bits : {8u, 24u}) {
      for (int width : {7, 37}) {
        Dib d = Random(width, 11, bits, bits + unsigned(width));
        Dib ref(PackedDib::Copy(d.get()));
        ASSERT_TRUE(DibRobertsEdge(d.get()));
        const int ch = int(bits / 8), W = width, H = 11;
        const size_t stride = ref->Stride();
        std::vector<uint8_t> p(ref->Bits(), ref->Bits() + ref->PixelBytes()), out = p;
        for (int y = H - 1; y >= 1; --y) {
          for (int x = 0; x <= W - 2; ++x)
            for (int c = 0; c < ch; ++c) {
              // Reads come from the untouched copy p, so results already written to out never feed
              // back.
              auto at = [&](int xx, int yy) { return int(p[size_t(yy) * stride + size_t(xx * ch + c)]); };
              // The two diagonal differences of a 2 × 2 block made of this pixel, its right
              // neighbour and the stored row before them.
              const double a = at(x, y - 1) - at(x + 1, y), b = at(x, y) - at(x + 1, y - 1);
              // The limit has to come before the cast: two differences of 255 give 360, which a
              // byte cannot hold.
              out[size_t(y) * stride + size_t(x * ch + c)] = uint8_t(std::min(255.0, std::sqrt(a * a + b * b)));
            }
          // The last column has no right neighbour and takes the result beside it.
          for (int c = 0; c < ch; ++c) out[size_t(y) * stride + size_t((W - 1) * ch + c)] = out[size_t(y) * stride + size_t((W - 2) * ch + c)];
        }
        // Stored row 0 has no row before it and copies row 1. This has to follow the loop, once
        // row 1 is complete up to its last column.
        std::copy(out.begin() + std::ptrdiff_t(stride), out.begin() + std::ptrdiff_t(2 * stride), out.begin());
        std::copy(out.begin(), out.end(), ref->Bits());
        EXPECT_TRUE(SamePixels(d.get(), ref.get())) << bits << " width " << width;
      }
    }
  });
}

TEST(EdgeFilters, DispatchersChooseTheirWorkers) {
  Dib a = Random(16, 12, 8, 5);
  Dib a0(PackedDib::Copy(a.get()));
  // Edge kind 4 and enhance kinds 6 and 99 have no worker here: the call returns false and the
  // pixels stay.
  EXPECT_FALSE(DibEdgeFilter(a.get(), 0, 1, 10, 4));
  EXPECT_FALSE(DibEnhanceFilter(a.get(), 0, 1, 10, 56, 50, 6, 0, 0));
  EXPECT_FALSE(DibEnhanceFilter(a.get(), 0, 1, 10, 56, 50, 99, 0, 0));
  EXPECT_TRUE(SamePixels(a.get(), a0.get()));

  // Each case pairs a page, kind and size index with the direct call it must equal. The size index
  // is not a pixel count: for the rank kinds 0 means 3 × 3 and 2 means 7 × 7, while higauss at
  // index 0 is already 5 × 5.
  struct Case {
    int page;  // 0 edge, 1 enhance
    int kind, size;
    std::function<bool(PackedDib*)> same;
  } cases[] = {
      {0, 3, 1, [](PackedDib* d) { return DibConvolve(d, BuiltinKernelByName(u"laplace 5x5"), 2, 7); }},
      {0, 5, 2, [](PackedDib* d) { return DibConvolve(d, BuiltinKernelByName(u"horzedge 7x7"), 2, 7); }},
      {0, 2, 0, [](PackedDib* d) { return DibConvolve(d, BuiltinKernelByName(u"sculpt "), 2, 7); }},
      {1, 3, 0, [](PackedDib* d) { return DibConvolve(d, BuiltinKernelByName(u"higauss 5x5"), 2, 7); }},
      {1, 2, 1, [](PackedDib* d) { return DibConvolve(d, BuiltinKernelByName(u"gauss 5x5"), 2, 7); }},
      {1, 7, 2, [](PackedDib* d) { return DibRankFilter(d, 7, 2, 50); }},
      {1, 8, 0, [](PackedDib* d) { return DibRankFilter(d, 3, 2, 30); }},
  };
  for (auto& c : cases) {
    Dib x(PackedDib::Copy(a0.get())), y(PackedDib::Copy(a0.get()));
    // Passes 2 and strength 7 must reach the convolutions unchanged. The rank 30 is passed for
    // every enhance kind, but kind 7 must ignore it and use 50; kind 8 follows it.
    bool ok = c.page == 0 ? DibEdgeFilter(x.get(), c.size, 2, 7, c.kind)
                          : DibEnhanceFilter(x.get(), c.size, 2, 7, 56, 30, c.kind, 0, 0);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(c.same(y.get()));
    EXPECT_TRUE(SamePixels(x.get(), y.get())) << c.page << " kind " << c.kind;
  }
}

}  // namespace
