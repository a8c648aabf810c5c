// Multi-region layouts: strips of columns or rows with step alignment, and regular grids.
#include <gtest/gtest.h>

#include "sdk/usb/RoiLayout.h"

namespace {

struct StripCase {
  const char* what;
  std::vector<RoiRect> regions;
  unsigned stepX, stepY, stepW, stepH;
  HRESULT result;
  RoiRect real;
};

TEST(CalcRoiN, StripsAndTheirRules) {
  const std::vector<StripCase> cases = {
      {"one region", {{10, 20, 110, 70}}, 4, 4, 4, 4, S_OK, {10, 20, 110, 70}},
      {"row of columns", {{0, 0, 100, 50}, {200, 0, 300, 50}}, 1, 1, 1, 1, S_OK, {0, 0, 200, 50}},
      {"column of rows", {{8, 0, 40, 10}, {8, 30, 40, 50}, {8, 60, 40, 61}}, 1, 1, 1, 1, S_OK, {8, 0, 40, 31}},
      {"overlapping columns", {{0, 0, 100, 50}, {50, 0, 150, 50}}, 1, 1, 1, 1, E_INVALIDARG, {}},
      {"unaligned left", {{2, 0, 102, 50}, {200, 0, 300, 50}}, 4, 1, 4, 1, E_INVALIDARG, {}},
      {"unaligned width", {{0, 0, 8, 50}, {16, 0, 28, 50}}, 4, 1, 8, 1, E_INVALIDARG, {}},
      {"grid of two by two", {{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 20, 10, 30}, {20, 20, 30, 30}}, 1, 1, 1, 1,
       E_INVALIDARG, {}},
      {"zero steps count as no rule", {{0, 0, 3, 5}, {7, 0, 9, 5}}, 0, 0, 0, 0, S_OK, {0, 0, 5, 5}},
  };
  for (const StripCase& c : cases) {
    SCOPED_TRACE(c.what);
    RoiRect real{0, 0, 0, 0};
    EXPECT_EQ(CalcRoiN(real, c.regions.data(), unsigned(c.regions.size()), c.stepX, c.stepY, c.stepW, c.stepH),
              c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(real, c.real);
    }
  }
  RoiRect real{1, 2, 3, 4};
  EXPECT_EQ(CalcRoiN(real, nullptr, 0, 1, 1, 1, 1), S_OK);
  EXPECT_EQ(real, (RoiRect{1, 2, 3, 4}));
}

// Regions of a grid in row order: cols column spans, rows row spans, shifted as asked.
std::vector<RoiRect> Grid(int cols, int rows) {
  std::vector<RoiRect> v;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) v.push_back({c * 100, r * 60, c * 100 + 50, r * 60 + 40});
  return v;
}

TEST(GenTLRoiN, RegularGrids) {
  std::vector<RoiSpan> cols, rows;
  auto g = Grid(2, 3);
  ASSERT_EQ(GenTLRoiN(g.data(), 6, cols, rows), S_OK);
  EXPECT_EQ(cols, (std::vector<RoiSpan>{{0, 50}, {100, 150}}));
  EXPECT_EQ(rows, (std::vector<RoiSpan>{{0, 40}, {60, 100}, {120, 160}}));

  // Five regions, the first two sharing a row: 5 is no multiple of 2.
  cols.clear();
  rows.clear();
  auto five = Grid(2, 3);
  five.resize(5);
  EXPECT_EQ(GenTLRoiN(five.data(), 5, cols, rows), E_INVALIDARG);

  // The second row's first region shifted by one pixel.
  cols.clear();
  rows.clear();
  g[2].left += 1;
  g[2].right += 1;
  EXPECT_EQ(GenTLRoiN(g.data(), 6, cols, rows), E_INVALIDARG);

  // A region of a grid row that leaves the row's top and bottom.
  cols.clear();
  rows.clear();
  auto h = Grid(3, 2);
  h[4].top += 2;
  h[4].bottom += 2;
  EXPECT_EQ(GenTLRoiN(h.data(), 6, cols, rows), E_INVALIDARG);

  cols.clear();
  rows.clear();
  EXPECT_EQ(GenTLRoiN(nullptr, 0, cols, rows), S_OK);
  EXPECT_TRUE(cols.empty());
}

}  // namespace
