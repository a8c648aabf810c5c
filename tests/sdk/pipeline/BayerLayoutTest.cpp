// Pins every pattern index and four-character code to its 2x2 layout.
#include "sdk/include/BayerLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>

#include "platform/ipp/OpenCvBayer.h"
#include "tests/sim/BayerScene.h"

namespace {

std::string Cell(unsigned p) {  // row 0 then row 1
  const char name[] = {'R', 'G', 'B'};
  std::string s;
  for (unsigned y = 0; y < 2; ++y)
    for (unsigned x = 0; x < 2; ++x) s += name[BayerColorAt(p, x, y)];
  return s;
}

std::string FourCCText(uint32_t f) {
  return std::string{char(f), char(f >> 8), char(f >> 16), char(f >> 24)};
}

TEST(BayerLayout, PatternCellsAndFourCCs) {
  struct Case {
    unsigned p;
    const char* cell;
    const char* fourcc;
  } cases[] = {{0, "GRBG", "GBRG"}, {1, "RGGB", "RGGB"}, {2, "BGGR", "BGGR"}, {3, "GBRG", "GRBG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(Cell(c.p), c.cell);
    EXPECT_EQ(FourCCText(BayerFourCC(c.p)), c.fourcc);
    EXPECT_EQ(BayerPatternOfFourCC(BayerFourCC(c.p)), int(c.p));
    // The code lists the cell column by column.
    std::string byColumn{c.cell[0], c.cell[2], c.cell[1], c.cell[3]};
    EXPECT_EQ(byColumn, c.fourcc);
  }
  EXPECT_EQ(FourCCText(BayerFourCC(4)), "YYYY");
  EXPECT_EQ(BayerPatternOfFourCC(kFourCCGrey), -1);
}

TEST(BayerLayout, ChannelTableBothOrders) {
  const uint8_t rgb[16] = {1, 2, 0, 1, 0, 1, 1, 2, 2, 1, 1, 0, 1, 0, 2, 1};
  const uint8_t bgr[16] = {1, 0, 2, 1, 2, 1, 1, 0, 0, 1, 1, 2, 1, 2, 0, 1};
  uint8_t t[16];
  FillBayerTable(t, false);
  EXPECT_EQ(0, memcmp(t, rgb, 16));
  FillBayerTable(t, true);
  EXPECT_EQ(0, memcmp(t, bgr, 16));
}

TEST(BayerLayout, ShiftedOrigin) {
  // Moving the origin one column over swaps the columns of the cell.
  EXPECT_EQ(BayerShift(0, 1, 0), 1u);  // G R / B G -> R G / G B
  EXPECT_EQ(BayerShift(0, 0, 1), 2u);  // -> B G / G R
  EXPECT_EQ(BayerShift(0, 1, 1), 3u);
  EXPECT_EQ(BayerShift(2, 1, 1), 1u);
  for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(BayerShift(p, 0, 0), p);
}

TEST(BayerLayout, MosaicFixtureFollowsLayout) {
  auto raw = sim::FlatMosaic<uint8_t>(1, 4, 2, 10, 20, 30);
  const uint8_t want[] = {10, 20, 10, 20, 20, 30, 20, 30};
  EXPECT_EQ(0, memcmp(raw.data(), want, 8));
}

// The one map from grid codes to OpenCV's conversions, through each pattern's grid code, for
// every method and both sample orders. Pinned on flat colours.
TEST(BayerLayout, OpenCvCodesForEachPattern) {
  for (auto method : {ipp::CvDemosaic::kLinear, ipp::CvDemosaic::kVng, ipp::CvDemosaic::kEdgeAware})
    for (bool rgb : {true, false})
      for (unsigned p = 0; p < 4; ++p) {
        SCOPED_TRACE(testing::Message() << "method " << int(method) << " rgb " << rgb << " pattern " << p);
        auto raw = sim::FlatMosaic<uint8_t>(p, 8, 8, 200, 100, 20);
        cv::Mat in(8, 8, CV_8UC1, raw.data()), out;
        cv::cvtColor(in, out, ipp::OpenCvBayerCode(ipp::BayerGrid(kIppGridRowB[p]), method, rgb));
        cv::Vec3b px = out.at<cv::Vec3b>(4, 4);
        EXPECT_EQ(px[rgb ? 0 : 2], 200);
        EXPECT_EQ(px[1], 100);
        EXPECT_EQ(px[rgb ? 2 : 0], 20);
      }
}

}  // namespace
