// Thumbnail making: the fitted sizes, the readers by edition, deep and palette images, and the
// resampler against a direct transcription of its formulas and against OpenCV's area resize.
#include "TestPaths.h"
#include "tests/app/browse/BrowseFixture.h"

#include <dlfcn.h>

#include "app/browse/SerReader.h"
#include "app/shell/LibraryBinding.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

using namespace browsetest;
namespace fs = std::filesystem;

namespace {

// Builds source images, passes them through the thumbnail maker or straight to the resampler, and
// compares the resulting rows with values worked out independently here. The helpers share one row
// layout: three bytes a pixel and zero padding up to the stride. Both resampler tests call the
// same function and differ only in their sizes: the bilinear cases leave at least one side
// unshrunk, while the area cases shrink both. Bilinear output must match byte for byte; area
// output may differ by one level.
size_t St(int w) { return browse::ThumbStride(w); }

// Padding bytes keep their initial zero because the inner loop stops at 3 * w. A fixed seed makes
// mt19937 give the same image on every run, so a failing case can be repeated.
std::vector<uint8_t> RandomRows(int w, int h, unsigned seed) {
  std::vector<uint8_t> v(St(w) * size_t(h), 0);
  std::mt19937 r(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x) v[size_t(y) * St(w) + size_t(x)] = uint8_t(r());
  return v;
}

// The bilinear formula, written out as stated.
std::vector<uint8_t> BilinearReference(const std::vector<uint8_t>& s, int w0, int h0, int W, int H) {
  std::vector<uint8_t> d(St(W) * size_t(H), 0);
  // Single precision matters, because the caller compares the result for exact equality and
  // doubles could round some bytes differently.
  const float sx = float(w0) / float(W), sy = float(h0) / float(H);
  auto at = [&](int y, int x, int c) { return float(s[size_t(y) * St(w0) + 3 * size_t(x) + size_t(c)]); };
  for (int i = 0; i < H; ++i) {
    const float fy = float(i) * sy;
    // The second row is clamped so the last one blends with itself instead of reading past the
    // source. Columns do the same: from 50 to 60 pixels, j = 59 gives fx = 49.17, so x0 and x1 are
    // both 49.
    const int y0 = int(fy), y1 = std::min(y0 + 1, h0 - 1);
    const float ty = fy - float(y0);
    for (int j = 0; j < W; ++j) {
      const float fx = float(j) * sx;
      const int x0 = int(fx), x1 = std::min(x0 + 1, w0 - 1);
      const float tx = fx - float(x0);
      for (int c = 0; c < 3; ++c) {
        const float v = (at(y0, x0, c) * (1 - ty) + at(y1, x0, c) * ty) * (1 - tx) + (at(y0, x1, c) * (1 - ty) + at(y1, x1, c) * ty) * tx + 0.5f;
        d[size_t(i) * St(W) + 3 * size_t(j) + size_t(c)] = uint8_t(std::min(255, int(v)));
      }
    }
  }
  return d;
}

// Each output pixel as the mean of the source weighted by the part of each pixel it covers.
std::vector<double> AreaMeans(const std::vector<uint8_t>& s, int w0, int h0, int W, int H) {
  std::vector<double> d(size_t(W) * H * 3);
  const double sx = float(w0) / float(W), sy = float(h0) / float(H);
  // Length of source pixel p that lies inside [a0, a1), or zero if they don't meet. Going from 50
  // to 32 pixels the scale is 1.5625, so output pixel 1 spans 1.5625 to 3.125 and takes 0.4375 of
  // pixel 1, all of pixel 2 and 0.125 of pixel 3.
  auto overlap = [](double a0, double a1, int p) { return std::max(0.0, std::min(a1, double(p + 1)) - std::max(a0, double(p))); };
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int y = int(i * sy); y < std::min(h0, int(std::ceil((i + 1) * sy))); ++y)
          for (int x = int(j * sx); x < std::min(w0, int(std::ceil((j + 1) * sx))); ++x)
            sum += overlap(i * sy, (i + 1) * sy, y) * overlap(j * sx, (j + 1) * sx, x) * s[size_t(y) * St(w0) + 3 * size_t(x) + size_t(c)];
        d[(size_t(i) * W + size_t(j)) * 3 + size_t(c)] = sum / (sx * sy);
      }
  return d;
}

}  // namespace

// The cases pin three rules: an image that fits is not enlarged, the scaled side is cut down and
// not rounded (20 * 32 / 50 = 12.8 gives 12), and no side falls below 1 (4000 x 1 stays one pixel
// high).
TEST(ThumbnailMaking, FittedSizes) {
  const struct {
    int w, h, box, ew, eh;
  } cases[] = {{50, 20, 96, 50, 20}, {50, 20, 32, 32, 12}, {4000, 4000, 96, 96, 96}, {4000, 4000, 32, 32, 32},
               {4000, 1, 96, 96, 1},  {1, 4000, 32, 1, 32},  {4000, 3000, 96, 96, 72},  {3000, 4000, 32, 24, 32},
               {96, 96, 96, 96, 96},  {97, 96, 96, 96, 95}};
  for (const auto& c : cases) {
    int32_t w = 0, h = 0;
    browse::FitSize(c.w, c.h, c.box, c.box, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h << " in " << c.box;
  }
}

// The bit count and kind describe the source, while the rows are 24-bit whatever the depth: the
// 48-bit TIFF still reports 48. Only the plain grey bitmap is expected to carry the grey kind; the
// 8-bit palette image reports 0.
TEST(ThumbnailMaking, FilesOfEveryDepthGiveTwentyFourBitRows) {
  testutil::TempDir dir("thumbmake");
  const struct {
    const char* name;
    int w, h;
    unsigned bits;
    bool palette;
    uint32_t reported;
    uint16_t kind;
    int lw, lh, sw, sh;
  } cases[] = {
      {"grey.bmp", 50, 20, 8, false, 8, browse::kKindGray8, 50, 20, 32, 12},
      {"palette.bmp", 200, 100, 8, true, 8, 0, 96, 48, 32, 16},
      {"deep.tif", 300, 300, 48, false, 48, 0, 96, 96, 32, 32},
      {"grey16.tif", 120, 60, 16, false, 16, 0, 96, 48, 32, 16},
      {"rgb.png", 4000, 1, 24, false, 24, 0, 96, 1, 32, 1},
      {"rgb.jpg", 64, 64, 24, false, 24, 0, 64, 64, 32, 32},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SaveDib(dir.path / c.name, GradientDib(c.w, c.h, c.bits, c.palette))) << c.name;
    auto r = browse::MakeBrowseThumbnail(Q(dir.path / c.name), false, 96, 32);
    ASSERT_TRUE(r.opened) << c.name;
    EXPECT_EQ(r.bitCount, c.reported) << c.name;
    EXPECT_EQ(r.kind, c.kind) << c.name;
    ASSERT_TRUE(r.large && r.small) << c.name;
    EXPECT_EQ(std::make_pair(r.large->width, r.large->height), std::make_pair(c.lw, c.lh)) << c.name;
    EXPECT_EQ(std::make_pair(r.small->width, r.small->height), std::make_pair(c.sw, c.sh)) << c.name;
    EXPECT_EQ(r.large->bits.size(), St(c.lw) * size_t(c.lh)) << c.name;
    // Colour reaches the rows (not all black), and the padding is zero.
    EXPECT_TRUE(std::any_of(r.large->bits.begin(), r.large->bits.end(), [](uint8_t b) { return b != 0; })) << c.name;
    // At 50 pixels a row has 150 colour bytes in a 152-byte stride, which leaves two bytes to
    // check.
    for (int y = 0; y < c.lh; ++y)
      for (size_t p = 3 * size_t(c.lw); p < St(c.lw); ++p) ASSERT_EQ(r.large->bits[size_t(y) * St(c.lw) + p], 0) << c.name;
  }
  // The palette's colours, not its indices: the bottom-left pixel of the 200 x 100 image.
  auto r = browse::MakeBrowseThumbnail(Q(dir.path / "palette.bmp"), false, 200, 100);
  // 99 * 13 = 1287 wraps to 7 in a byte, so the three expected bytes are 7, 248 and 3. The 200 x
  // 100 box equals the image size, so no resampling blends the pixel with its neighbours.
  const uint8_t index = uint8_t(99 * 13);
  EXPECT_EQ(r.large->bits[0], index);
  EXPECT_EQ(r.large->bits[1], uint8_t(255 - index));
  EXPECT_EQ(r.large->bits[2], uint8_t(index / 2));
}

TEST(ThumbnailMaking, ReadersByEdition) {
  // The handle is static and not closed, so the demosaic function handed over below stays valid
  // after this test ends.
  static void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  SetSerDemosaic(reinterpret_cast<KestrixApi::DeBayer>(dlsym(lib, "Nembra_deBayerV2")));
  testutil::TempDir dir("thumbmake");
  // A SER file of one 16 x 8 mono frame.
  std::string ser(178, '\0');
  std::memcpy(&ser[0], "LUCAM-RECORDER", 14);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&ser[at], &v, 4); };
  // Width, height, bits per sample and frame count, as 32-bit values in the header. The colour
  // field stays zero, which means mono, so the frame needs 16 * 8 bytes after the 178-byte header.
  put(26, 16);
  put(30, 8);
  put(34, 8);
  put(38, 1);
  ser += std::string(16 * 8, '\x40');
  WriteText(dir.path / "clip.ser", ser);
  EXPECT_TRUE(browse::MakeBrowseThumbnail(Q(dir.path / "clip.ser"), true, 96, 32).opened) << "astronomy: the SER reader";
  EXPECT_FALSE(browse::MakeBrowseThumbnail(Q(dir.path / "clip.ser"), false, 96, 32).opened)
      << "microscopy: the image library, which has no SER reader";
  // An empty path must come back as not opened.
  EXPECT_FALSE(browse::MakeBrowseThumbnail(QString(), false, 96, 32).opened);
}

TEST(ThumbnailMaking, BilinearPathFollowsItsFormula) {
  const struct {
    int w0, h0, W, H;
  } cases[] = {{50, 20, 60, 10}, {7, 300, 32, 9}, {31, 5, 31, 5}, {3, 3, 9, 9}, {4000, 1, 96, 1}};
  for (const auto& c : cases) {
    const auto src = RandomRows(c.w0, c.h0, unsigned(c.w0 * 31 + c.h0));
    // The 0xCC fill shows up any byte the resampler leaves unwritten. The reference has zero
    // padding, so the whole-buffer comparison also requires the padding to be cleared, as with the
    // three spare bytes of a 31-pixel row.
    std::vector<uint8_t> out(St(c.W) * size_t(c.H), 0xCC);
    browse::ResizeDibBilinear(out.data(), c.W, c.H, src.data(), c.w0, c.h0);
    EXPECT_EQ(out, BilinearReference(src, c.w0, c.h0, c.W, c.H)) << c.w0 << "x" << c.h0 << " -> " << c.W << "x" << c.H;
  }
}

TEST(ThumbnailMaking, AreaPathIsTheCoverageWeightedMean) {
  const struct {
    int w0, h0, W, H;
  } cases[] = {{50, 40, 32, 12}, {400, 300, 96, 72}, {97, 33, 96, 32}, {1000, 17, 7, 3}, {64, 64, 32, 32}};
  for (const auto& c : cases) {
    const auto src = RandomRows(c.w0, c.h0, unsigned(c.w0 + 7 * c.h0));
    std::vector<uint8_t> out(St(c.W) * size_t(c.H), 0xCC);
    browse::ResizeDibBilinear(out.data(), c.W, c.H, src.data(), c.w0, c.h0);
    const auto means = AreaMeans(src, c.w0, c.h0, c.W, c.H);
    // The matrix wraps the source rows in place using their stride; the cast is needed because the
    // constructor takes a non-const pointer, and the resize only reads from it.
    cv::Mat in(c.h0, c.w0, CV_8UC3, const_cast<uint8_t*>(src.data()), St(c.w0)), cvOut;
    cv::resize(in, cvOut, cv::Size(c.W, c.H), 0, 0, cv::INTER_AREA);
    int exact = 0, total = 0;
    for (int i = 0; i < c.H; ++i) {
      for (int j = 0; j < c.W; ++j)
        for (int ch = 0; ch < 3; ++ch) {
          const int got = out[size_t(i) * St(c.W) + 3 * size_t(j) + size_t(ch)];
          const double mean = means[(size_t(i) * c.W + size_t(j)) * 3 + size_t(ch)];
          // Rounds half up, as a mean of 99.5 becomes 100.
          const int want = std::min(255, int(mean + 0.5));
          ASSERT_LE(std::abs(got - want), 1) << c.w0 << "x" << c.h0 << " at " << j << "," << i;
          exact += got == want;
          ++total;
          ASSERT_LE(std::abs(got - int(cvOut.at<cv::Vec3b>(i, j)[ch])), 1) << "OpenCV area " << j << "," << i;
        }
      for (size_t p = 3 * size_t(c.W); p < St(c.W); ++p) ASSERT_EQ(out[size_t(i) * St(c.W) + p], 0);
    }
    // Cross-multiplied to stay in integers. The 32 x 12 output has 1152 samples, so at most 11 may
    // be off by one; the 7 x 3 output has 63, so there every sample must be exact.
    EXPECT_GE(exact * 100, total * 99) << "off by one only where a mean falls on a rounding edge";
  }
}
