// Tone curves: the spline trace through control points and its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/imaging/CurveTrace.h"

namespace {

// Output levels as the curve dialog applies them.
std::vector<int> Levels(const std::vector<CurvePoint>& points) {
  int32_t t[256];
  // An entry that the call left unset would come out as level 256 below, one past the highest
  // level, so it cannot pass for a real result.
  for (int& v : t) v = -1;
  EXPECT_TRUE(ComputeCurveTable(points, t));
  std::vector<int> out;
  // The table holds screen rows counted from the top; 255 - v turns row 100 back into level 155.
  for (int v : t) out.push_back(255 - v);
  return out;
}

// TraceCurveChain works in screen rows, so y is turned over here: {128, 155} becomes (128, 100).
// ComputeCurveTable takes the points unturned.
std::vector<CurvePointF> Screen(const std::vector<CurvePoint>& points) {
  std::vector<CurvePointF> q;
  for (const CurvePoint& p : points) q.push_back({double(p.x), double(255 - p.y)});
  return q;
}

// Neighbours may differ by one in x, in y or in both. A failed ASSERT leaves only this helper, so
// a caller that loops has to ask HasFatalFailure itself.
void ExpectConnected(const std::vector<CurvePoint>& chain) {
  for (size_t i = 1; i < chain.size(); ++i) {
    ASSERT_LE(std::abs(chain[i].x - chain[i - 1].x), 1) << i;
    ASSERT_LE(std::abs(chain[i].y - chain[i - 1].y), 1) << i;
  }
}

TEST(CurveTrace, TwoEndPointsGiveTheDiagonalAndTheIdentity) {
  std::vector<CurvePoint> chain;
  ASSERT_TRUE(TraceCurveChain(Screen({{0, 0}, {255, 255}}), chain));
  ASSERT_EQ(chain.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(chain[size_t(i)], (CurvePoint{i, 255 - i}));
  const std::vector<int> levels = Levels({{0, 0}, {255, 255}});
  for (int i = 0; i < 256; ++i) EXPECT_EQ(levels[size_t(i)], i);
}

TEST(CurveTrace, ThreePointsPassThroughTheMiddlePoint) {
  std::vector<CurvePoint> chain;
  ASSERT_TRUE(TraceCurveChain(Screen({{0, 0}, {128, 155}, {255, 255}}), chain));
  ExpectConnected(chain);
  const std::vector<int> levels = Levels({{0, 0}, {128, 155}, {255, 255}});
  EXPECT_EQ(levels[128], 155);
  // 27 is the lift of the middle point, 155 - 128: just before it the curve runs parallel to the
  // diagonal, so input 120 gives 147.
  for (int i = 120; i <= 127; ++i) EXPECT_EQ(levels[size_t(i)], i + 27) << i;
}

TEST(CurveTrace, SteepStartIsAveragedPerInputLevel) {
  const std::vector<CurvePoint> pts = {{0, 0}, {60, 200}, {128, 30}, {255, 255}};
  std::vector<CurvePoint> chain;
  ASSERT_TRUE(TraceCurveChain(Screen(pts), chain));
  ExpectConnected(chain);
  const std::vector<int> levels = Levels(pts);
  // Level 0 is 2 although the curve starts at (0, 0): the chain climbs through several rows in one
  // column, and the table takes their average.
  EXPECT_EQ(std::vector<int>(levels.begin(), levels.begin() + 5), (std::vector<int>{2, 8, 15, 23, 30}));
  EXPECT_EQ(std::vector<int>(levels.begin() + 250, levels.end()), (std::vector<int>{239, 242, 246, 249, 252, 255}));
}

TEST(CurveTrace, RandomPointsGiveConnectedChainsWithinTheLimitOrFailCleanly) {
  std::mt19937 rng(46);
  int traced = 0;
  for (int round = 0; round < 200; ++round) {
    const int n = 2 + int(rng() % 12);
    std::vector<CurvePoint> pts;
    int x = int(rng() % 20);
    // x starts at 19 or less and grows by 9 to 48, so it rises strictly and leaves at least two
    // points, though perhaps fewer than n.
    for (int i = 0; i < n && x <= 255; ++i) {
      pts.push_back({x, int(rng() % 256)});
      x += 9 + int(rng() % 40);
    }
    std::vector<CurvePoint> chain;
    // A curve may fail to trace; the count at the end keeps the test from passing when nearly all
    // do.
    if (!TraceCurveChain(Screen(pts), chain)) continue;
    ++traced;
    EXPECT_LE(chain.size(), kCurveChainMax);
    ExpectConnected(chain);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(traced, 150);  // most ordinary curves trace
}

TEST(CurveTrace, ChainThatWouldPassTheLimitFails) {
  // A wildly swinging curve: far outside the 256 × 256 area the chain runs long.
  std::vector<CurvePointF> q;
  for (int i = 0; i < 40; ++i) q.push_back({i * 6.0, (i % 2) ? 40000.0 : -40000.0});
  std::vector<CurvePoint> chain;
  EXPECT_FALSE(TraceCurveChain(q, chain));
  int32_t table[256];
  for (int& v : table) v = 7;
  std::vector<CurvePoint> pts;
  for (const CurvePointF& p : q) pts.push_back({int(p.x), int(p.y)});
  EXPECT_FALSE(ComputeCurveTable(pts, table));
  EXPECT_EQ(table[100], 7);  // left as it was
}

TEST(CurveTrace, CubicSolverFindsTheRootsOfEachDegree) {
  std::vector<double> r;
  // The last argument is the right-hand side: a t³ + b t² + c t + d = e. The vector is reused, so
  // each call must replace the old roots.
  ASSERT_TRUE(SolveCubic(1, -6, 11, -6, 0, r));  // (t-1)(t-2)(t-3)
  ASSERT_EQ(r.size(), 3u);
  std::sort(r.begin(), r.end());
  EXPECT_NEAR(r[0], 1, 1e-9);
  EXPECT_NEAR(r[1], 2, 1e-9);
  EXPECT_NEAR(r[2], 3, 1e-9);
  ASSERT_TRUE(SolveCubic(0, 1, 0, 0, 4, r));  // t² = 4
  std::sort(r.begin(), r.end());
  EXPECT_EQ(r, (std::vector<double>{-2, 2}));
  ASSERT_TRUE(SolveCubic(0, 0, 2, 1, 5, r));
  EXPECT_EQ(r, std::vector<double>{2});
  // 3 = 5 has no unknown left, which is a failure and not an empty success.
  EXPECT_FALSE(SolveCubic(0, 0, 0, 3, 5, r));
}

}  // namespace
