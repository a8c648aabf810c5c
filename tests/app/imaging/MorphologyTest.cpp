/*
 * Tests erosion, dilation and what is built on them, the distance map and thinning, on 8-bit and
 * 24-bit images. Small pictures with results worked out by hand cover the edge rules, while random
 * ones are compared byte for byte with OpenCV or with slow reference loops written here. The
 * workers change an image in place, so a test that needs the input again copies it first. Elements
 * are lists of dx, dy pairs whose weights play no part in the references.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "app/imaging/Morphology.h"
#include "app/imaging/NeighbourhoodFilters.h"
#include "tests/app/imaging/ImageBuilder.h"
#include "tests/app/imaging/OpenCvView.h"

using namespace imaging_test;

namespace {

// The comparison is strict, so level 0 counts whatever is not black and level 254 counts full
// white alone.
int CountAbove(const PackedDib* d, uint32_t level) {
  int n = 0;
  for (int y = 0; y < d->biHeight; ++y)
    for (int x = 0; x < d->biWidth; ++x) n += At(d, x, y) > level;
  return n;
}

// Erosion or dilation written tap by tap as the workers describe it.
void ReferenceMorph(PackedDib* d, const int32_t* off, int count, int passes, bool erode) {
  // Bytes per pixel, so the loops hold for 8 and 24 bits, where a sample is one whole byte.
  const int W = d->biWidth, H = d->biHeight, ch = d->biBitCount / 8;
  const size_t stride = d->Stride();
  for (int p = 0; p < passes; ++p) {
    // Each pass reads a snapshot of the pass before. Reading the image itself would let pixels
    // already written in this pass spread further along the scan.
    std::vector<uint8_t> snap(d->Bits(), d->Bits() + d->PixelBytes());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < ch; ++c) {
          // Starts at the value that cannot win: 255 for a minimum, 0 for a maximum.
          int m = erode ? 255 : 0;
          for (int t = 0; t < count; ++t) {
            int sx = x + off[2 * t], sy = y + off[2 * t + 1];
            // Taps outside the image are skipped, not read as black or white, so a border does not
            // erode an object that touches it.
            if (sx < 0 || sx >= W || sy < 0 || sy >= H) continue;
            int v = snap[size_t(sy) * stride + size_t(sx) * ch + c];
            m = erode ? std::min(m, v) : std::max(m, v);
          }
          // A result still at its starting value is not written, and the pixel keeps what it had.
          // This shows with elements that lack their centre: in an erosion, a pixel of 40 whose
          // taps all read 255 stays 40.
          if (m != (erode ? 255 : 0)) d->Bits()[size_t(y) * stride + size_t(x) * ch + c] = uint8_t(m);
        }
  }
}

TEST(Morphology, EdgeCases) {
  const ConvolutionKernel* cross = BuiltinKernelByName(u"Cross 3x3");
  // One white pixel grows to the cross of 5, and the second dilation to a diamond with rows of 1,
  // 3, 5, 3 and 1, which makes 13.
  Dib a = Grey(9, 9, [](int x, int y) { return x == 4 && y == 4 ? 255 : 0; });
  ASSERT_TRUE(DibDilate8ByKernel(a.get(), cross, 1));
  EXPECT_EQ(CountAbove(a.get(), 0), 5);
  ASSERT_TRUE(DibDilate8ByKernel(a.get(), cross, 1));
  EXPECT_EQ(CountAbove(a.get(), 0), 13);

  Dib white = Grey(6, 5, [](int, int) { return 255; });
  Dib white0(PackedDib::Copy(white.get()));
  // The element is larger than the image, so at each pixel some taps fall outside. White must stay
  // white through all three passes.
  ASSERT_TRUE(DibErode8ByKernel(white.get(), BuiltinKernelByName(u"Circle 11x11"), 3));
  EXPECT_TRUE(SamePixels(white.get(), white0.get()));

  // Square 2x2: itself, its right neighbour and the two below them, so white grows left and up.
  Dib sq = Grey(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 255 : 0; });
  ASSERT_TRUE(DibDilate8ByKernel(sq.get(), BuiltinKernelByName(u"Square 2x2"), 1));
  // Pixel 1, 1 is lit through its tap one to the right and one row down, which lands on the white
  // pixel at 2, 2.
  EXPECT_EQ(At(sq.get(), 1, 1), 255u);
  EXPECT_EQ(At(sq.get(), 2, 1), 255u);
  EXPECT_EQ(At(sq.get(), 1, 2), 255u);
  EXPECT_EQ(At(sq.get(), 3, 3), 0u);
  EXPECT_EQ(CountAbove(sq.get(), 0), 4);

  // Opening with Circle 5x5 removes a speck and keeps a big area.
  Dib o = Grey(30, 20, [](int x, int y) { return (x >= 10 && x < 22 && y >= 4 && y < 16) || (x == 3 && y == 3) ? 255 : 0; });
  ASSERT_TRUE(DibOpening8(o.get(), BuiltinKernelByName(u"Circle 5x5"), 1));
  EXPECT_EQ(At(o.get(), 3, 3), 0u);
  EXPECT_EQ(At(o.get(), 15, 10), 255u);

  // Gradient with Square 3x3 of one white pixel: a white 3 × 3 square.
  Dib g = Grey(7, 7, [](int x, int y) { return x == 3 && y == 3 ? 255 : 0; });
  ASSERT_TRUE(DibMorphGradient(g.get(), BuiltinKernelByName(u"Square 3x3")));
  // Dilation gives nine white pixels, and erosion turns even the centre black because its
  // neighbours are black, so the difference is 255 at exactly nine places.
  EXPECT_EQ(CountAbove(g.get(), 254), 9);
  EXPECT_EQ(At(g.get(), 2, 2), 255u);

  // Binarisation at 50: threshold 127.
  Dib t = Grey(2, 1, [](int x, int) { return 127 + x; });
  // Half of 255 is cut down to 127. The two pixels are 127 and 128, and a value equal to the
  // threshold goes black.
  ASSERT_TRUE(DibThreshold8(t.get(), 50));
  EXPECT_EQ(At(t.get(), 0, 0), 0u);
  EXPECT_EQ(At(t.get(), 1, 0), 255u);
}

TEST(Morphology, FilterTableOperations) {
  Dib rgb = Random(12, 9, 24, 3);
  Dib rgb0(PackedDib::Copy(rgb.get()));
  // Four refused calls run on the same image before the one comparison, so a refusal that had
  // already written something would show there.
  EXPECT_FALSE(DibMorphologyFilter(rgb.get(), 24, 1, 10, 0, 0, 6, 50));  // gradient
  EXPECT_FALSE(DibMorphologyFilter(rgb.get(), 24, 1, 10, 0, 0, 9, 50));  // watershed
  EXPECT_FALSE(DibMorphologyFilter(rgb.get(), 24, 1, 10, 7, 0, 0, 50));  // unknown element
  EXPECT_FALSE(DibMorphologyFilter(rgb.get(), 24, 1, 10, 0, 0, 10, 50)); // unknown operation
  EXPECT_TRUE(SamePixels(rgb.get(), rgb0.get()));
  Dib grey = Random(12, 9, 8, 4);
  Dib grey0(PackedDib::Copy(grey.get()));
  // On a grey image operation 9 reports success and leaves the pixels as they were, unlike the
  // refusal at 24 bits above.
  EXPECT_TRUE(DibMorphologyFilter(grey.get(), 8, 1, 10, 0, 0, 9, 50));
  EXPECT_TRUE(SamePixels(grey.get(), grey0.get()));

  // Operations 0 to 3 use the element of the kind; 4 and 5 the top-hat and well kernels.
  ASSERT_TRUE(DibMorphologyFilter(rgb.get(), 24, 2, 10, 6, 0, 1, 50));
  Dib ref(PackedDib::Copy(rgb0.get()));
  ASSERT_TRUE(DibDilate24ByKernel(ref.get(), BuiltinKernelByName(u"Circle 11x11"), 2));
  EXPECT_TRUE(SamePixels(rgb.get(), ref.get()));
  // Operation 5 takes its kernel size from the sixth argument, where 2 means 7x7, and hands the
  // fourth, 6, on to the convolution as its last argument.
  ASSERT_TRUE(DibMorphologyFilter(grey.get(), 8, 1, 6, 0, 2, 5, 50));
  Dib ref2(PackedDib::Copy(grey0.get()));
  ASSERT_TRUE(DibConvolve(ref2.get(), BuiltinKernelByName(u"well 7x7"), 1, 6));
  EXPECT_TRUE(SamePixels(grey.get(), ref2.get()));
}

TEST(Morphology, SymmetricElementsMatchOpenCv) {
  AtEachVectorLevel([&] {
    const char16_t* names[] = {u"Square 3x3", u"Square 7x7", u"Cross 3x3", u"Circle 5x5", u"Circle 11x11"};
    for (unsigned bits : {8u, 24u}) {
      for (const char16_t* name : names) {
        const ConvolutionKernel* k = BuiltinKernelByName(name);
        cv::Mat element = cv::Mat::zeros(k->height, k->width, CV_8U);
        // Matrix rows run downwards and dy upwards, hence anchorY minus dy. The mask marks
        // positions and ignores weights, as the taps of Circle 5x5 net to 0 and would otherwise
        // leave it empty.
        for (int t = 0; t < k->count; ++t) element.at<uint8_t>(k->anchorY - k->offsets[2 * t + 1], k->offsets[2 * t] + k->anchorX) = 1;
        for (bool erode : {true, false}) {
          Dib d = Random(45, 31, bits, bits + (erode ? 1 : 2));
          cv::Mat expect;
          // Stored rows run bottom-up, so the element is seen flipped vertically.
          cv::Mat flipped;
          cv::flip(element, flipped, 0);
          // OpenCV's default border for these two calls does not affect the minimum or maximum,
          // which agrees with skipping taps outside the image.
          if (erode) cv::erode(View(d.get()), expect, flipped);
          else cv::dilate(View(d.get()), expect, flipped);
          ASSERT_TRUE(erode ? (bits == 8 ? DibErode8ByKernel(d.get(), k, 1) : DibErode24ByKernel(d.get(), k, 1))
                            : (bits == 8 ? DibDilate8ByKernel(d.get(), k, 1) : DibDilate24ByKernel(d.get(), k, 1)));
          EXPECT_EQ(cv::norm(View(d.get()), expect, cv::NORM_INF), 0) << bits << (erode ? " erode" : " dilate");
        }
      }
    }
  }, true);
}

TEST(Morphology, RunDecompositionMatchesTheTapLoop) {
  AtEachVectorLevel([&] {
    // Elements without their centre (the write rule shows), one-sided ones, gaps, far taps.
    std::vector<std::vector<int32_t>> elements = {
        {-1, 0, 1, 0, 0, 1, 0, -1, 1, 1},
        {0, 0, 1, 0, 0, -1, 1, -1},
        {-3, 2, -2, 2, 2, 2, 5, 0, -7, -1, 0, -4, 1, -4, 2, -4},
        {40, 0, 0, 40},
        // Rectangles (separable): off the centre, and wholly below it.
        {1, 1, 2, 1, 3, 1, 1, 2, 2, 2, 3, 2},
        {-2, -2, -1, -2, 0, -2},
    };
    const ConvolutionKernel* ring = BuiltinKernelByName(u"Ring 7x7");
    // Offsets hold two numbers per tap, so the 28 taps of Ring 7x7 end at 56.
    elements.emplace_back(ring->offsets, ring->offsets + 2 * ring->count);
    const ConvolutionKernel* square = BuiltinKernelByName(u"Square 7x7");
    elements.emplace_back(square->offsets, square->offsets + 2 * square->count);
    for (unsigned bits : {8u, 24u}) {
      for (size_t e = 0; e < elements.size(); ++e) {
        // 21 pixels stay under one vector of 8-bit bytes; 77 reach whole vectors and a last block;
        // 300 reach the blocks of four vectors.
        for (int width : {21, 77, 300})
        for (bool erode : {true, false}) {
          // Heights come to 13, 13 and 19 rows, so the tap 40 rows up lies outside in each case.
          // At width 21 the tap 40 to the right does too, and no pixel of that element has a tap
          // to read.
          Dib d = Random(width, 13 + width % 7, bits, uint32_t(e + bits + width));
          // Some saturated pixels so that the write rule's two cases both occur.
          for (size_t i = 0; i < d->PixelBytes(); i += 5) d->Bits()[i] = erode ? 255 : 0;
          // Copied after the saturated bytes are set, so that both sides start from the same
          // picture.
          Dib ref(PackedDib::Copy(d.get()));
          const int count = int(elements[e].size() / 2);
          // Two passes, so that the second one has to read the finished output of the first.
          ASSERT_TRUE(erode ? (bits == 8 ? DibErode8(d.get(), elements[e].data(), count, 2)
                                         : DibErode24(d.get(), elements[e].data(), count, 2))
                            : (bits == 8 ? DibDilate8(d.get(), elements[e].data(), count, 2)
                                         : DibDilate24(d.get(), elements[e].data(), count, 2)));
          ReferenceMorph(ref.get(), elements[e].data(), count, 2, erode);
          EXPECT_TRUE(SamePixels(d.get(), ref.get()))
              << "element " << e << " bits " << bits << " width " << width << (erode ? " erode" : " dilate");
        }
      }
    }
  }, true);
}

// The distance map as written, with row counts kept wide.
void ReferenceDistance(PackedDib* d) {
  // Row counts start at m at either side, not at 0, so an edge of the image does not count as
  // background. With W = 9 a white pixel in the first column counts 4 from the left.
  const int W = d->biWidth, H = d->biHeight, m = int(std::sqrt(double(W)));
  std::vector<int> v(size_t(W * H));
  for (int y = 0; y < H; ++y) {
    int c = m;
    for (int x = 0; x < W; ++x) v[size_t(y * W + x)] = c = At(d, x, y) == 0 ? 0 : c + 1;
    c = m;
    for (int x = W - 1; x >= 0; --x) {
      c = At(d, x, y) == 0 ? 0 : c + 1;
      // Keeps the nearer of the two sides and caps it at 255.
      v[size_t(y * W + x)] = std::min({v[size_t(y * W + x)], c, 255});
    }
  }
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) {
      int q = v[size_t(y * W + x)] * v[size_t(y * W + x)];
      int out = 0;
      if (q != 0) {
        // Rows further away than e cannot help, since i * i alone would then exceed q.
        int e = int(std::sqrt(double(q))), dmin = q;
        for (int i = -e; i <= e; ++i)
          if (y + i >= 0 && y + i < H) dmin = std::min(dmin, v[size_t((y + i) * W + x)] * v[size_t((y + i) * W + x)] + i * i);
        // The root is cut to a whole number before the scaling, so a squared distance of 2 gives
        // 10, not 14.
        out = std::min(255, int(std::sqrt(double(dmin))) * 10);
      }
      d->Row(y)[x] = uint8_t(out);
    }
}

TEST(Morphology, DistanceMap) {
  AtEachVectorLevel([&] {
    Dib a = Grey(9, 9, [](int x, int y) { return x >= 2 && x <= 6 && y >= 2 && y <= 6 ? 255 : 0; });
    ASSERT_TRUE(DibDistanceTransform(a.get()));
    EXPECT_EQ(At(a.get(), 2, 4), 10u);
    EXPECT_EQ(At(a.get(), 4, 2), 10u);
    // The row count is 3 from both sides and the black rows lie 3 away, so the smallest square is
    // 9 and the result 3 * 10.
    EXPECT_EQ(At(a.get(), 4, 4), 30u);
    EXPECT_EQ(At(a.get(), 0, 0), 0u);

    // Blobs of every size against the formula.
    Dib b = Grey(97, 71, [](int x, int y) {
      return ((x - 40) * (x - 40) + (y - 30) * (y - 30) < 900) || (x > 80 && y % 13 > 2) || (x * 7 + y * 3) % 29 == 0 ? 0
                                                                                                               : 255;
    });
    Dib ref(PackedDib::Copy(b.get()));
    ASSERT_TRUE(DibDistanceTransform(b.get()));
    ReferenceDistance(ref.get());
    EXPECT_TRUE(SamePixels(b.get(), ref.get()));

    // Objects wider than 256 pixels: row counts do not wrap into a dark band.
    Dib wide = Grey(700, 61, [](int x, int y) { return x >= 50 && x < 650 && y > 0 && y < 60 ? 255 : 0; });
    ASSERT_TRUE(DibDistanceTransform(wide.get()));
    // Row 30 is 30 rows from the black above and below, which gives 300 and is capped at 255.
    for (int x = 80; x < 620; ++x) ASSERT_EQ(At(wide.get(), x, 30), 255u) << x;
  });
}

TEST(Morphology, ThinningLeavesAOnePixelLine) {
  // A bar 5 pixels high and 20 long with a 2-pixel margin.
  Dib a = Grey(24, 9, [](int x, int y) { return x >= 2 && x < 22 && y >= 2 && y < 7 ? 255 : 0; });
  ASSERT_TRUE(DibSkeleton(a.get(), 50));
  int lit = 0;
  for (int x = 0; x < 24; ++x) {
    int column = 0;
    for (int y = 0; y < 9; ++y) column += At(a.get(), x, y) == 255;
    EXPECT_LE(column, 1) << x;
    lit += column;
  }
  // Thinning may shorten the ends of the bar, but at least half of its 20 columns must keep a
  // pixel.
  EXPECT_GE(lit, 10);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 24; ++x) EXPECT_TRUE(At(a.get(), x, y) == 0 || At(a.get(), x, y) == 255);
}

}  // namespace
