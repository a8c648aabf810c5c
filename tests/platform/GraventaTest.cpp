// Demosaicing of the image processing library: every Bayer layout the engine names (as the
// application maps it to the library's grid code), both bit depths it passes and each method give
// back the colours that were mosaiced, bottom-up.
#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "platform/graventa/Graventa.h"
#include "platform/win/CpuFeatures.h"
#include "platform/win/WinTypes.h"
#include "sdk/include/BayerLayout.h"

namespace {

// A frame whose top half is one colour and bottom half another, mosaiced under pattern p.
std::vector<uint8_t> Mosaic(unsigned p, int w, int h, int depth, const int top[3], const int bottom[3]) {
  const bool deep = depth > 8;
  std::vector<uint8_t> raw(size_t(w) * h * (deep ? 2 : 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int* rgb = y < h / 2 ? top : bottom;
      const uint16_t v = uint16_t(rgb[BayerColorAt(p, unsigned(x), unsigned(y))]);
      if (deep) std::memcpy(&raw[2 * (size_t(y) * w + x)], &v, 2);
      else raw[size_t(y) * w + x] = uint8_t(v);
    }
  return raw;
}

}  // namespace

TEST(Graventa, DemosaicKeepsColoursOfEveryLayoutDepthAndMethod) {
  const int w = 22, h = 16;  // rows of 66 / 132 bytes: padded to 68 / 132
  for (unsigned p = 0; p < 4; ++p)
    for (int depth : {8, 12})
      for (int method : {0, 1, 2}) {
        const int scale = depth == 8 ? 1 : 16;
        const int top[3] = {200 * scale, 100 * scale, 50 * scale}, bottom[3] = {20 * scale, 180 * scale, 240 * scale};
        const std::vector<uint8_t> raw = Mosaic(p, w, h, depth, top, bottom);
        const size_t sample = depth > 8 ? 2 : 1, stride = (size_t(w) * 3 * sample + 3) & ~size_t(3);
        std::vector<uint8_t> out(stride * h, 0xEE);
        ASSERT_EQ(graventa_demosaic(raw.data(), out.data(), w, h, depth, kIppGridRowB[p], 0, method), 0);
        // Away from the edges and the colour border, bottom-up rows, B G R, deep samples at full range.
        for (int y : {3, h - 4})
          for (int x = 3; x < w - 3; ++x) {
            const int* rgb = y < h / 2 ? top : bottom;
            const uint8_t* px = out.data() + stride * size_t(h - 1 - y) + 3 * sample * size_t(x);
            for (int c = 0; c < 3; ++c) {
              int v = px[c];
              if (sample == 2) v = int(px[2 * c] | px[2 * c + 1] << 8);
              const int want = depth > 8 ? rgb[2 - c] << (16 - depth) : rgb[2 - c];
              ASSERT_EQ(v, want) << "pattern " << p << " depth " << depth << " method " << method << " at " << x
                                 << "," << y << " sample " << c;
            }
          }
        if (stride > size_t(w) * 3 * sample) {
          EXPECT_EQ(out[stride - 1], 0);  // row padding is cleared
        }
      }
}

TEST(Graventa, DemosaicRefusesWhatItCannotTake) {
  std::vector<uint8_t> raw(64 * 64 * 2, 10), out(64 * 64 * 6);
  struct Case {
    const void* in;
    void* out;
    int w, h, depth;
    int grid;
    int method;
  };
  const int rggb = kIppGridRowB[1];
  const Case cases[] = {
      {raw.data(), out.data(), 8, 8, 8, -1, 0},  // no layout at all
      {raw.data(), out.data(), 8, 8, 8, 4, 0},
      {nullptr, out.data(), 8, 8, 8, rggb, 0},
      {raw.data(), nullptr, 8, 8, 8, rggb, 0},
      {raw.data(), out.data(), 1, 8, 8, rggb, 0},
      {raw.data(), out.data(), 8, -4, 8, rggb, 0},
      {raw.data(), out.data(), 8, 8, 0, rggb, 0},
      {raw.data(), out.data(), 8, 8, 17, rggb, 0},
      {raw.data(), out.data(), 8, 8, 8, rggb, 3},
  };
  for (const Case& c : cases)
    EXPECT_LT(graventa_demosaic(c.in, c.out, c.w, c.h, c.depth, c.grid, 0, c.method), 0)
        << c.w << "x" << c.h << " depth " << c.depth << " method " << c.method;
}

// The resize call's own bilinear resize of 24-bit pixels gives exactly OpenCV's bytes, with the
// processor's vectors and on plain code: shrinking and growing, rows whose windows run into the edge, steps too wide for a
// window, single pixels, exact halving, strides with padding, and a camera-sized frame over many
// bands. Samples are random with the extremes salted in.
TEST(Graventa, OwnBilinearResizeGivesOpenCvBytes) {
  const struct {
    int w, h, nw, nh;
  } cases[] = {{257, 131, 193, 98},  {640, 480, 480, 360}, {101, 67, 250, 170}, {300, 200, 149, 101},
               {1, 9, 5, 3},         {9, 1, 2, 4},         {5, 5, 1, 1},        {200, 100, 100, 50},
               {1000, 40, 97, 13},   {64, 64, 65, 63},     {31, 17, 17, 31},    {2000, 1500, 1500, 1125}};
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    const size_t srcStride = (size_t(c.w) * 3 + 3) & ~size_t(3), dstStride = (size_t(c.nw) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> src(srcStride * size_t(c.h));
    for (uint8_t& b : src) {
      const uint32_t r = rng();
      b = (r & 7) == 0 ? 255 : (r & 7) == 1 ? 0 : uint8_t(r >> 8);
    }
    const cv::Mat in(c.h, c.w, CV_8UC3, src.data(), srcStride);
    cv::Mat want;
    cv::resize(in, want, cv::Size(c.nw, c.nh), 0, 0, cv::INTER_LINEAR);
    // Blocks of a 24-bit header and the rows (in memory order: the call does not flip them).
    auto block = [](int w, int h, size_t stride) {
      std::vector<uint8_t> b(40 + stride * size_t(h), 0xEE);
      BITMAPINFOHEADER header{};
      header.biSize = 40, header.biWidth = w, header.biHeight = h, header.biPlanes = 1, header.biBitCount = 24;
      std::memcpy(b.data(), &header, 40);
      return b;
    };
    std::vector<uint8_t> source = block(c.w, c.h, srcStride);
    std::memcpy(source.data() + 40, src.data(), src.size());
    for (bool vectors : {true, false}) {
      win::SetCpuFeaturesForTest(vectors ? std::optional<win::VectorFeatures>() : win::VectorFeatures{});
      std::vector<uint8_t> got = block(c.nw, c.nh, dstStride);
      const int done = graventa_resizeV1(source.data(), got.data(), 1);
      win::SetCpuFeaturesForTest(std::nullopt);
      ASSERT_EQ(done, 0);
      for (int y = 0; y < c.nh; ++y) {
        const uint8_t* row = got.data() + 40 + dstStride * size_t(y);
        ASSERT_EQ(std::memcmp(row, want.ptr(y), size_t(c.nw) * 3), 0)
            << c.w << "x" << c.h << " to " << c.nw << "x" << c.nh << " vectors " << vectors << " row " << y;
        for (size_t x = size_t(c.nw) * 3; x < dstStride; ++x) ASSERT_EQ(row[x], 0xEE) << "padding written";
      }
    }
  }
}
