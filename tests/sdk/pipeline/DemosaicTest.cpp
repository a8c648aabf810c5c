#include "sdk/pipeline/Demosaic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/ipp/Ipp.h"
#include "platform/ipp/OpenCvBayer.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/SampleOps.h"
#include "tests/sim/BayerScene.h"

namespace {

template <typename T>
struct Out {
  int w, h, ch;
  size_t stride;
  std::vector<T> buf;
  Out(int w_, int h_, int ch_, T fill) : w(w_), h(h_), ch(ch_), stride(RowStride<T>(size_t(w_) * ch_)),
                                         buf(stride * h_, fill) {}
  T* px(int x, int row) { return buf.data() + size_t(row) * stride + size_t(x) * ch; }
};

template <typename T>
void Linear(bool bgr, unsigned p, int w, int h, const T* raw, T* out, unsigned bits, unsigned ch,
            bool up) {
  uint8_t table[16];
  FillBayerTable(table, bgr);
  if (bgr)
    PlDemosaicLinear<T, true>(p, table, w, h, raw, out, bits, ch, up);
  else
    PlDemosaicLinear<T, false>(p, table, w, h, raw, out, bits, ch, up);
}

TEST(Demosaic, SmallFramesAreLeftAlone) {
  for (auto [w, h] : {std::pair{3, 10}, {10, 3}, {1, 1}}) {
    auto raw = sim::FlatMosaic<uint8_t>(0, w, h, 10, 20, 30);
    Out<uint8_t> o(w, h, 3, 0x5A);
    Linear<uint8_t>(false, 0, w, h, raw.data(), o.buf.data(), 8, 3, true);
    for (size_t i = 0; i < o.buf.size(); ++i) ASSERT_EQ(o.buf[i], 0x5A);
  }
}

// A flat colour comes out as that colour everywhere, border included, for every pattern,
// both orders, 3 and 4 samples, both row orders and odd sizes.
TEST(Demosaic, FlatColourEverywhere) {
  for (unsigned p = 0; p < 4; ++p)
    for (bool bgr : {false, true})
      for (int ch : {3, 4})
        for (auto [w, h] : {std::pair{4, 4}, {5, 5}, {8, 6}, {13, 9}})
          for (bool up : {false, true}) {
            SCOPED_TRACE(testing::Message() << p << bgr << ch << " " << w << "x" << h << up);
            auto raw = sim::FlatMosaic<uint16_t>(p, w, h, 1000, 2000, 3000);
            Out<uint16_t> o(w, h, ch, 7);
            Linear<uint16_t>(bgr, p, w, h, raw.data(), o.buf.data(), 12, ch, up);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) {
                uint16_t* px = o.px(x, y);
                ASSERT_EQ(px[0], bgr ? 3000 : 1000) << x << "," << y;
                ASSERT_EQ(px[1], 2000);
                ASSERT_EQ(px[2], bgr ? 1000 : 3000);
                if (ch == 4) {
                  ASSERT_EQ(px[3], 7);  // fourth sample untouched
                }
              }
          }
}

TEST(Demosaic, GreenAtGreenSiteAveragesUpperLeft) {
  // Pattern 1 (R G / G B): (3, 2) is green, so is (4, 3).
  auto raw = sim::FlatMosaic<uint8_t>(1, 8, 8, 0, 0, 0);
  raw[2 * 8 + 3] = 200;
  Out<uint8_t> o(8, 8, 3, 0);
  Linear<uint8_t>(false, 1, 8, 8, raw.data(), o.buf.data(), 8, 3, true);
  EXPECT_EQ(o.px(3, 2)[1], 100);
  EXPECT_EQ(o.px(4, 3)[1], 100);
  // The neighbours to the left and right of (3, 2) are red: red there is their mean.
  EXPECT_EQ(o.px(3, 2)[0], 0);
}

TEST(Demosaic, FiveByFiveInteriorAndBorder) {
  std::vector<uint8_t> raw(25);
  for (int i = 0; i < 25; ++i) raw[i] = uint8_t(i * 9);
  Out<uint8_t> o(5, 5, 3, 0);
  Linear<uint8_t>(false, 1, 5, 5, raw.data(), o.buf.data(), 8, 3, true);
  // (2, 2) is red under pattern 1: the interior formula.
  auto s = [&](int x, int y) { return uint32_t(raw[y * 5 + x]); };
  EXPECT_EQ(o.px(2, 2)[0], s(2, 2));
  EXPECT_EQ(o.px(2, 2)[1], (s(2, 1) + s(2, 3) + s(1, 2) + s(3, 2)) >> 2);
  EXPECT_EQ(o.px(2, 2)[2], (s(1, 1) + s(3, 1) + s(1, 3) + s(3, 3)) >> 2);
  // (4, 4) is red too but comes from the border routine: blue is the mean of (3, 3) only.
  EXPECT_EQ(o.px(4, 4)[2], s(3, 3));
  EXPECT_EQ(o.px(4, 4)[1], uint8_t(double(s(3, 4) + s(4, 3)) / 2));
}

TEST(Demosaic, SixteenBitBorderClampsAveragesOnly) {
  const int w = 8, h = 8;
  std::vector<uint16_t> raw(w * h, 5000);  // above 4095
  Out<uint16_t> o(w, h, 3, 0);
  Linear<uint16_t>(false, 1, w, h, raw.data(), o.buf.data(), 12, 3, true);
  EXPECT_EQ(o.px(0, 0)[0], 5000);  // own sample unclamped
  EXPECT_EQ(o.px(0, 0)[1], 4095);  // average clamped
  EXPECT_EQ(o.px(3, 3)[1], 5000);  // interior not clamped
}

// The border routine against its definition, pixel by pixel: each colour other than the pixel's
// own is the truncated mean of the 3x3 neighbours of that colour inside the frame, clamped to the
// bit depth's maximum; rows 0, 1, h-2, h-1 and columns 0, 1, w-2, w-1; nothing else is written.
// Random samples (16-bit ones above the 12-bit maximum too), every pattern, both orders.
template <typename T>
void BorderEqualsDefinition(unsigned bits, uint32_t range) {
  std::mt19937 rng(5);
  for (unsigned p = 0; p < 4; ++p)
    for (bool bgr : {false, true})
      for (int ch : {3, 4})
        for (bool up : {false, true})
          for (auto [w, h] : {std::pair{4, 4}, {5, 7}, {9, 6}, {17, 11}, {6, 5}}) {
            SCOPED_TRACE(testing::Message() << p << bgr << ch << up << " " << w << "x" << h);
            std::vector<T> raw(size_t(w) * h);
            for (T& v : raw) v = T(rng() % range);
            uint8_t table[16];
            FillBayerTable(table, bgr);
            const uint8_t* t = table + 4 * p;
            Out<T> o(w, h, ch, 7);
            PlDemosaicBorder<T>(p, table, raw.data(), o.buf.data(), w, h, bits, unsigned(ch), up);
            const uint32_t max = MaxOfBits<T>(bits);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) {
                const T* px = o.px(x, up ? y : h - 1 - y);
                const bool border = y < 2 || y >= h - 2 || x < 2 || x >= w - 2;
                const unsigned own = t[2 * (x & 1) + (y & 1)];
                for (unsigned k = 0; k < unsigned(ch); ++k) {
                  uint32_t want = 7;
                  if (border && k == own) {
                    want = raw[size_t(y) * w + x];
                  } else if (border && k < 3) {
                    uint32_t sum = 0, n = 0;
                    for (int ny = y - 1; ny <= y + 1; ++ny)
                      for (int nx = x - 1; nx <= x + 1; ++nx)
                        if (ny >= 0 && ny < h && nx >= 0 && nx < w && t[2 * (nx & 1) + (ny & 1)] == k) {
                          sum += raw[size_t(ny) * w + nx];
                          ++n;
                        }
                    if (n) want = std::min<uint32_t>(uint32_t(double(sum) / n), max);
                  }
                  ASSERT_EQ(px[k], want) << x << "," << y << " sample " << k;
                }
              }
            // The whole demosaic keeps those pixels outside the rows and columns its interior
            // pass covers (from 2, in pairs, up to h - 2 and w - 2 at most).
            Out<T> full(w, h, ch, 7);
            Linear<T>(bgr, p, w, h, raw.data(), full.buf.data(), bits, unsigned(ch), up);
            const int yEnd = h > 4 && w >= 4 ? 2 + 2 * (((h - 5) >> 1) + 1) : 0;
            const int xEnd = w > 4 ? 2 + 2 * (((w - 5) >> 1) + 1) : 2;
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x)
                if (!(y >= 2 && y < yEnd && x >= 2 && x < xEnd))
                  for (int k = 0, row = up ? y : h - 1 - y; k < ch; ++k)
                    ASSERT_EQ(full.px(x, row)[k], o.px(x, row)[k]) << "whole demosaic " << x << "," << y;
          }
}

TEST(Demosaic, BorderEqualsItsDefinition) {
  BorderEqualsDefinition<uint8_t>(8, 256);
  BorderEqualsDefinition<uint16_t>(12, 6000);
  BorderEqualsDefinition<uint16_t>(16, 65536);
}

TEST(Demosaic, UpsideDownZeroWritesBottomUp) {
  const int w = 8, h = 6;
  auto raw = sim::MakeMosaic<uint8_t>(1, w, h, [](BayerColor, int, int y) { return y * 10u; });
  Out<uint8_t> top(w, h, 3, 0), bottom(w, h, 3, 0);
  Linear<uint8_t>(false, 1, w, h, raw.data(), top.buf.data(), 8, 3, true);
  Linear<uint8_t>(false, 1, w, h, raw.data(), bottom.buf.data(), 8, 3, false);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(top.px(x, y)[k], bottom.px(x, h - 1 - y)[k]);
}

// A smooth scene with distinct red, green and blue ramps: red and blue cannot swap
// silently between the library and OpenCV's bilinear conversion.
uint32_t RampScene(BayerColor c, int x, int y, uint32_t max) {
  double fx = x / 64.0, fy = y / 48.0;
  double v = c == kBayerRed ? 0.2 + 0.6 * fx : c == kBayerGreen ? 0.5 + 0.3 * fy : 0.8 - 0.5 * fx * fy;
  return uint32_t(v * max);
}

// Both interpolate alike: they agree within one step of 255 of full scale at any sample width
// (1 at 8 bits, 16 at 12 bits). Each also stays near the scene (within 9 such steps), so a
// swap of red and blue shows.
template <typename T>
void CompareWithOpenCv(uint32_t max) {
  const double step = double(max) / 255, sceneTolerance = 9 * step;
  const int w = 64, h = 48;
  const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
  for (unsigned p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    auto raw = sim::MakeMosaic<T>(p, w, h, [&](BayerColor c, int x, int y) { return RampScene(c, x, y, max); });
    Out<T> own(w, h, 3, 0);
    Linear<T>(false, p, w, h, raw.data(), own.buf.data(), sizeof(T) * 8, 3, true);
    // OpenCV's codes name the cell differently; the layer maps our grid codes onto them.
    auto grid = ipp::BayerGrid(kIppGridRowB[p]);
    cv::Mat in(h, w, CV_MAKETYPE(depth, 1), raw.data());
    cv::Mat ref;
    cv::cvtColor(in, ref, ipp::OpenCvBayerCode(grid, ipp::CvDemosaic::kLinear, true));
    double worst = 0;
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x)
        for (int k = 0; k < 3; ++k) {
          double want = RampScene(BayerColor(k), x, y, max);
          double d1 = std::abs(double(own.px(x, y)[k]) - ref.ptr<T>(y)[3 * x + k]);
          worst = std::max(worst, d1);
          // Both sit close to the scene itself, so a swap of red and blue shows.
          ASSERT_LT(std::abs(double(own.px(x, y)[k]) - want), sceneTolerance) << x << "," << y << "," << k;
        }
    EXPECT_LE(worst, step);
  }
}

TEST(Demosaic, AgreesWithOpenCvBilinearOnTheInterior) {
  CompareWithOpenCv<uint8_t>(255);
  CompareWithOpenCv<uint16_t>(4095);
}

// The IPP path through the image-primitive layer gives true colours for every pattern and
// order, in 3 and 4 samples, bottom-up or not.
TEST(Demosaic, IppBilinearPathColours) {
  const int w = 16, h = 12;
  for (unsigned p = 0; p < 4; ++p)
    for (bool bgr : {false, true})
      for (int ch : {3, 4})
        for (bool up : {false, true}) {
          SCOPED_TRACE(testing::Message() << p << bgr << ch << up);
          auto pl = std::make_unique<Pipeline8>();
          pl->bgr = bgr;
          pl->channels = uint8_t(ch);
          pl->upsideDown = up;
          ASSERT_TRUE(pl->demosaicTemp.Allocate(PlDemosaicTempBytes(w, h, 1)));
          auto raw = sim::MakeMosaic<uint8_t>(p, w, h, [](BayerColor c, int, int y) {
            return c == kBayerRed ? 200u : c == kBayerGreen ? 100u : 10u + y;
          });
          Out<uint8_t> o(w, h, ch, 9);
          ASSERT_TRUE(PlDemosaicBilinearIpp8(*pl, p, w, h, raw.data(), o.buf.data()));
          for (int y = 2; y < h - 2; ++y) {
            int row = up ? y : h - 1 - y;
            uint8_t* px = o.px(6, row);
            EXPECT_EQ(px[bgr ? 2 : 0], 200);
            EXPECT_EQ(px[1], 100);
            EXPECT_NEAR(px[bgr ? 0 : 2], 10 + y, 1);
          }
        }
}

TEST(Demosaic, IppVngPathColoursAndUnavailableAhd) {
  const int w = 16, h = 12;
  for (unsigned p = 0; p < 4; ++p)
    for (bool bgr : {false, true}) {
      auto pl = std::make_unique<Pipeline8>();
      pl->bgr = bgr;
      pl->channels = 3;
      pl->upsideDown = 1;
      ASSERT_TRUE(pl->demosaicTemp.Allocate(PlDemosaicTempBytes(w, h, 1)));
      ASSERT_TRUE(pl->demosaicWork.Allocate(PlDemosaicWorkBytes(w, h, 1)));
      auto raw = sim::FlatMosaic<uint8_t>(p, w, h, 200, 100, 20);
      Out<uint8_t> o(w, h, 3, 0);
      ASSERT_TRUE(PlDemosaicVngIpp8(*pl, p, w, h, raw.data(), o.buf.data()));
      EXPECT_EQ(o.px(7, 5)[bgr ? 2 : 0], 200);
      EXPECT_EQ(o.px(7, 5)[bgr ? 0 : 2], 20);
      // No AHD conversion is offered: the caller falls back to its own.
      EXPECT_FALSE(PlDemosaicAhdIpp8(*pl, p, w, h, raw.data(), o.buf.data()));
    }
}

// The image-primitive VNG lines up with the mosaic: on a scene that changes fast from row to
// row it stays close to the library's own VNG, row for row away from the borders, for every
// pattern and order and both row orders (a shift of two rows is off by tens of levels).
TEST(Demosaic, IppVngLinesUpWithOwnVng) {
  const int w = 40, h = 30;
  for (unsigned p = 0; p < 4; ++p)
    for (bool bgr : {false, true})
      for (bool up : {false, true}) {
        SCOPED_TRACE(testing::Message() << p << bgr << up);
        auto pl = std::make_unique<Pipeline8>();
        pl->bgr = bgr;
        pl->channels = 3;
        pl->upsideDown = up;
        FillBayerTable(pl->bayerTable, bgr);
        ASSERT_TRUE(pl->demosaicTemp.Allocate(PlDemosaicTempBytes(w, h, 1)));
        auto raw = sim::MakeMosaic<uint8_t>(p, w, h, [](BayerColor c, int x, int y) {
          return uint32_t(128 + 90 * std::sin(y * 0.5 + x * 0.05) + 10 * (int(c) - 1));
        });
        Out<uint8_t> ipp(w, h, 3, 0), own(w, h, 3, 0);
        ASSERT_TRUE(PlDemosaicVngIpp8(*pl, p, w, h, raw.data(), ipp.buf.data()));
        if (bgr)
          PlDemosaicVngBgr8(uint8_t(p), pl->bayerTable, w, h, raw.data(), own.buf.data(), 8, 3, up);
        else
          PlDemosaicVngRgb8(uint8_t(p), pl->bayerTable, w, h, raw.data(), own.buf.data(), 8, 3, up);
        for (int y = 4; y < h - 4; ++y) {
          const int row = up ? y : h - 1 - y;
          double sum = 0;
          for (int x = 4; x < w - 4; ++x)
            for (int k = 0; k < 3; ++k) sum += std::abs(int(ipp.px(x, row)[k]) - int(own.px(x, row)[k]));
          EXPECT_LT(sum / (3 * (w - 8)), 6.0) << "row " << y;
        }
      }
}

}  // namespace
