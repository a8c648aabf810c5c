// Tone curves: the smooth curve through a channel's control points, traced pixel by pixel into
// a chain of 8-connected points, and the chain turned into a 256-entry table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CurvePoint {
  int32_t x, y;
  bool operator==(const CurvePoint& o) const { return x == o.x && y == o.y; }
};

struct CurvePointF {
  double x, y;
};

// The chain buffer holds at most this many points.
constexpr size_t kCurveChainMax = 16384;
// The spline takes at most this many control points.
constexpr size_t kCurveSplineMax = 63;

// floor(v + 0.5).
int CurveRound(double v);

// Roots of a3·t³ + a2·t² + a1·t + a0 = v; false when the polynomial is constant.
bool SolveCubic(double a3, double a2, double a1, double a0, double v, std::vector<double>& roots);

// Traces the interpolating cubic B-spline through the points (one point: that point; two: the
// straight line). False when the chain would pass kCurveChainMax points or a segment cannot be
// stepped; `chain` is then unspecified.
bool TraceCurveChain(const std::vector<CurvePointF>& points, std::vector<CurvePoint>& chain);

// The table of a chain in screen orientation (0 at the top): coordinates clamped to 0..255, the
// mean y per x, gaps and ends filled from their neighbours. False for an empty chain.
bool ChainToTable(const std::vector<CurvePoint>& chain, int32_t table[256]);

// A channel's control points (x input, y output, both 0..255) into its table of screen
// positions (255 - output); the table is left alone when the trace fails.
bool ComputeCurveTable(const std::vector<CurvePoint>& points, int32_t table[256]);
