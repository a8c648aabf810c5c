// Ellipse fits, line crossings, polygon sums, vertex angles and the drawing constraints.
#include "app/measure/shapes/ShapeGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kGeoPi = 3.14159265358979323846;

TEST(ShapeGeometry, ThreePointEllipseAxesAngleAndFoci) {
  struct Case {
    QPoint p[3];
    double a, b, angle;
  } cases[] = {
      // P0P1 vertical and the longer side: the angle is a quarter turn, no swap.
      {{{0, 0}, {0, 20}, {10, 20}}, 10, 5, kGeoPi / 2},
      // P0P1 horizontal but shorter: the axes swap and the angle turns by a quarter.
      {{{0, 0}, {10, 0}, {10, 40}}, 20, 5, kGeoPi / 2},
      // A diagonal rectangle.
      {{{0, 0}, {30, 30}, {20, 40}}, std::hypot(30, 30) / 2, std::hypot(10, 10) / 2, kGeoPi / 4},
  };
  for (const Case& c : cases) {
    EllipseFit f;
    ASSERT_TRUE(FitEllipseFrom3Points(c.p, f));
    EXPECT_NEAR(f.a, c.a, 1e-9);
    EXPECT_NEAR(f.b, c.b, 1e-9);
    EXPECT_NEAR(f.angle, c.angle, 1e-9);
    EXPECT_NEAR(f.centre.x(), (c.p[0].x() + c.p[2].x()) / 2.0, 1e-9);
    // Each focus lies √(a² − b²) from the centre, along the major axis.
    const double fd = std::sqrt(c.a * c.a - c.b * c.b);
    EXPECT_NEAR(std::hypot(f.focus1.x() - f.centre.x(), f.focus1.y() - f.centre.y()), fd, 1e-9);
    EXPECT_NEAR(f.focus1.x() - f.centre.x(), fd * std::cos(c.angle), 1e-9);
    EXPECT_NEAR(f.focus1.y() - f.centre.y(), fd * std::sin(c.angle), 1e-9);
    EXPECT_NEAR(f.focus1.x() + f.focus2.x(), 2 * f.centre.x(), 1e-9);
  }
  const QPoint same01[3] = {{5, 5}, {5, 5}, {9, 9}}, same12[3] = {{1, 1}, {5, 5}, {5, 5}};
  EllipseFit f;
  EXPECT_FALSE(FitEllipseFrom3Points(same01, f));
  EXPECT_FALSE(FitEllipseFrom3Points(same12, f));
}

TEST(ShapeGeometry, FivePointEllipseFitsAndRefusals) {
  // x²/100 + y²/25 = 1 about (50, 40): wide, so the major axis lies along x.
  const QPoint wide[5] = {{60, 40}, {40, 40}, {50, 45}, {50, 35}, {58, 43}};
  EllipseFit f;
  ASSERT_TRUE(FitEllipseFrom5Points(wide, f));
  EXPECT_NEAR(f.centre.x(), 50, 1e-6);
  EXPECT_NEAR(f.centre.y(), 40, 1e-6);
  EXPECT_NEAR(f.a, 10, 0.1);
  EXPECT_NEAR(f.b, 5, 0.1);
  EXPECT_NEAR(std::fmod(std::fabs(f.angle), kGeoPi), 0, 1e-6);
  EXPECT_NEAR(std::fabs(f.focus1.x() - 50), std::sqrt(f.a * f.a - f.b * f.b), 1e-6);
  // The same ellipse standing up: the angle is a quarter turn.
  const QPoint tall[5] = {{40, 60}, {40, 40}, {45, 50}, {35, 50}, {43, 58}};
  ASSERT_TRUE(FitEllipseFrom5Points(tall, f));
  EXPECT_NEAR(std::fabs(f.angle), kGeoPi / 2, 1e-6);
  EXPECT_NEAR(f.a, 10, 0.1);
  EXPECT_NEAR(std::fabs(f.focus1.y() - 50), std::sqrt(f.a * f.a - f.b * f.b), 1e-6);

  const struct {
    const char* what;
    QPoint p[5];
  } refused[] = {
      {"hyperbola x·y = 12 shifted", {{11, 22}, {12, 16}, {13, 14}, {14, 13}, {16, 12}}},
      {"four collinear points", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {7, 1}}},
      {"a repeated point", {{60, 40}, {60, 40}, {50, 45}, {50, 35}, {58, 43}}},
  };
  for (const auto& r : refused) EXPECT_FALSE(FitEllipseFrom5Points(r.p, f)) << r.what;
}

TEST(ShapeGeometry, LineCrossingsAndBetweenness) {
  QPointF x;
  ASSERT_TRUE(IntersectLines(x, {0, 0}, {10, 10}, {0, 10}, {10, 0}));
  EXPECT_DOUBLE_EQ(x.x(), 5);
  EXPECT_DOUBLE_EQ(x.y(), 5);
  // Crossing beyond both segments still answers the lines' crossing.
  ASSERT_TRUE(IntersectLines(x, {0, 0}, {1, 0}, {5, 1}, {5, 2}));
  EXPECT_DOUBLE_EQ(x.x(), 5);
  EXPECT_DOUBLE_EQ(x.y(), 0);
  EXPECT_FALSE(IntersectLines(x, {0, 0}, {10, 0}, {0, 5}, {10, 5}));
  EXPECT_FALSE(IntersectLines(x, {0, 0}, {10, 10}, {20, 20}, {30, 30}));
  EXPECT_FALSE(IntersectLines(x, {0, 0}, {0, 0}, {1, 2}, {3, 4}));
  EXPECT_FALSE(IntersectLines(x, {0, 0}, {1e300, 1}, {0, 1}, {1e300, -1e300}));

  EXPECT_TRUE(IsBetweenOnAxis({5, 100}, {0, 0}, {10, 0}));
  EXPECT_TRUE(IsBetweenOnAxis({10, 0}, {0, 0}, {10, 0}));
  EXPECT_FALSE(IsBetweenOnAxis({11, 0}, {0, 0}, {10, 0}));
  EXPECT_TRUE(IsBetweenOnAxis({7, 3}, {0, 0}, {0, 10}));
  EXPECT_FALSE(IsBetweenOnAxis({0, -1}, {0, 0}, {0, 10}));
}

TEST(ShapeGeometry, AnglesAreasAndLengths) {
  EXPECT_NEAR(AngleAtVertex({10, 0}, {0, 0}, {0, 10}), kGeoPi / 2, 1e-12);
  EXPECT_NEAR(AngleAtVertex({-10, 0}, {0, 0}, {10, 0}), kGeoPi, 1e-12);
  EXPECT_NEAR(AngleAtVertex({10, 0}, {0, 0}, {20, 0}), 0, 1e-7);
  EXPECT_EQ(AngleAtVertex({1, 1}, {1, 1}, {5, 0}), 0);
  EXPECT_EQ(AngleAtVertex({1, 1}, {5, 0}, {1, 1}), 0);

  const QPoint square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_DOUBLE_EQ(PolygonArea(square, 4), 100);
  const QPoint concave[5] = {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}};
  EXPECT_DOUBLE_EQ(PolygonArea(concave, 5), 75);
  EXPECT_DOUBLE_EQ(PolylineLength(square, 4, true), 40);
  EXPECT_DOUBLE_EQ(PolylineLength(square, 4, false), 30);
  const QPoint two[2] = {{0, 0}, {3, 4}};
  EXPECT_DOUBLE_EQ(PolylineLength(two, 2, true), 10);
  EXPECT_DOUBLE_EQ(PolylineLength(two, 1, true), 0);
}

TEST(ShapeGeometry, ConstraintsRoundHalfUp) {
  const struct {
    QPoint a, b, p, perpendicular, onLine;
  } cases[] = {
      {{0, 0}, {0, 10}, {7, 3}, {7, 10}, {0, 3}},     // vertical AB
      {{0, 0}, {10, 0}, {7, 3}, {10, 3}, {7, 0}},     // horizontal AB
      {{0, 0}, {10, 10}, {20, 3}, {20, 0}, {20, 20}},  // diagonal: keeps x
      {{0, 0}, {4, 10}, {3, 15}, {3, 10}, {6, 15}},    // steep: x across (10.4), y along
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConstrainPerpendicular(c.a, c.b, c.p), c.perpendicular) << c.p.x() << "," << c.p.y();
    EXPECT_EQ(ConstrainToLine(c.a, c.b, c.p), c.onLine) << c.p.x() << "," << c.p.y();
  }
}

}  // namespace
