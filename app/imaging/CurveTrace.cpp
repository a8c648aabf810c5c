/*
 * Turns a few control points into a 256-entry table by way of a chain of pixel cells. A cubic
 * B-spline is solved so that it passes through the points, and each of its segments is then walked
 * one pixel at a time along the axis that changes faster. The cells are finally averaged per
 * column. Failure travels up as false, for instance when the chain is full or a system cannot be
 * solved. Coordinates are screen positions, so y grows downwards.
 */
#include "app/imaging/CurveTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Below this a coefficient counts as zero; dividing by it would blow up the roots.
constexpr double kEps = 1e-11;

// std::pow gives NaN for a negative base with a fractional exponent, so the sign is taken out
// first.
double Cbrt(double v) { return v < 0 ? -std::pow(-v, 1.0 / 3.0) : std::pow(v, 1.0 / 3.0); }

// Solves p(t) = v for one coordinate's cubic; the v-dependent term is set for a first target and
// then advanced by whole steps, so a run of targets costs one root extraction each.
class CubicSolver {
 public:
  // Picks the highest degree whose coefficient is not near zero. For a cubic, t = u - e_ removes
  // the square term and leaves u^3 + 3 f_ u = 2F, where F is fixed_ plus the part that depends on
  // v. A quadratic becomes (t - w_)^2 = term_. False means the coordinate is constant and has no
  // roots to offer.
  bool Prepare(double a3, double a2, double a1, double a0) {
    a3_ = a3, a2_ = a2, a1_ = a1, a0_ = a0;
    if (std::fabs(a3) > kEps) {
      kind_ = 3;
      e_ = a2 / (3 * a3);
      f_ = (a1 - e_ * a2) / (3 * a3);
      fixed_ = ((a1 / 2 - e_ * a2 / 3) * e_ - a0 / 2) / a3;
    } else if (std::fabs(a2) > kEps) {
      kind_ = 2;
      w_ = a1 / (-2 * a2);
      fixed_ = w_ * w_ - a0 / a2;
    } else if (std::fabs(a1) > kEps) {
      kind_ = 1;
    } else {
      kind_ = 0;
    }
    return kind_ != 0;
  }
  bool Ready() const { return kind_ != 0; }
  void Set(double v) {
    switch (kind_) {
      case 3: term_ = fixed_ + v / (2 * a3_); break;
      case 2: term_ = fixed_ + v / a2_; break;
      case 1: term_ = (v - a0_) / a1_; break;
      default: break;
    }
  }
  // The target enters term_ linearly, so a step of s adds a constant. With a3 = 0.5 the cubic term
  // grows by s / (2 * 0.5) = s.
  void Advance(int s) {
    switch (kind_) {
      case 3: term_ += s / (2 * a3_); break;
      case 2: term_ += s / a2_; break;
      case 1: term_ += s / a1_; break;
      default: break;
    }
  }
  // Real roots in no fixed order, and not limited to 0..1; the caller chooses.
  void Roots(std::vector<double>& out) const {
    out.clear();
    if (kind_ == 3) {
      const double F = term_, d = F * F + f_ * f_ * f_;
      // Three real roots. d can be negative only if f_ is, so both square roots are defined. For
      // t^3 - t = 0, f_ is -1/3 and F is 0, and the roots come out as 1, -1, 0.
      if (d < 0) {
        double phi = std::acos(F / std::sqrt(-(f_ * f_ * f_)));
        if (phi > 3.141592653589793) phi = 6.283185307179586 - phi;
        const double r = 2 * std::sqrt(-f_);
        for (int k = 0; k < 3; ++k) out.push_back(r * std::cos(phi / 3 + k * 2.0943951023931953) - e_);
      } else if (d > 0) {
        const double q = std::sqrt(d);
        out.push_back(Cbrt(F + q) + Cbrt(F - q) - e_);
      } else {
        // Two roots coincide. For t^3 - 3t + 2 = 0, F is -1 and f_ is -1, which gives the double
        // root 1 and the single root -2.
        out.push_back(-Cbrt(F) - e_);
        out.push_back(2 * Cbrt(F) - e_);
      }
    } else if (kind_ == 2) {
      // A term just below zero is taken as rounding error and treated as a double root.
      if (term_ > -kEps) {
        const double q = term_ > 0 ? std::sqrt(term_) : 0;
        out.push_back(w_ + q);
        out.push_back(w_ - q);
      }
    } else if (kind_ == 1) {
      out.push_back(term_);
    }
  }

 private:
  int kind_ = 0;
  double a3_ = 0, a2_ = 0, a1_ = 0, a0_ = 0, e_ = 0, f_ = 0, w_ = 0, fixed_ = 0, term_ = 0;
};

// Roots of A·t² + 2h·t + C strictly inside (0, 1).
void QuadraticSplits(double A, double h, double C, std::vector<double>& out) {
  auto keep = [&](double t) {
    if (t > 0 && t < 1) out.push_back(t);
  };
  if (std::fabs(A) > kEps) {
    const double D = h * h - A * C;
    if (D >= 0) {
      // Adding values of equal sign avoids losing digits; the second root then follows from the
      // product C / A. With A 1, h -0.375 and C 0.125, g is 0.5 and the roots are 0.5 and 0.125 /
      // 0.5 = 0.25.
      const double g = h >= 0 ? -(h + std::sqrt(D)) : -(h - std::sqrt(D));
      keep(g / A);
      if (g != 0) keep(C / g);
    } else if (D > -kEps) {
      keep(-h / A);
    }
  } else if (std::fabs(h) > kEps) {
    keep(-C / (2 * h));
  }
}

// Appends cells to the caller's vector, which it empties first, and refuses more than
// kCurveChainMax. Last needs at least one cell.
class Chain {
 public:
  explicit Chain(std::vector<CurvePoint>& out) : out_(out) { out_.clear(); }
  bool Add(int x, int y) {
    if (out_.size() >= kCurveChainMax) return false;
    out_.push_back({x, y});
    return true;
  }
  const CurvePoint& Last() const { return out_.back(); }

 private:
  std::vector<CurvePoint>& out_;
};

// The cell next to from on the side of to. Callers make sure the two differ.
int Toward(int from, int to) { return to > from ? from + 1 : from - 1; }

// Steps one cell at a time along the longer axis and adds a fraction to the other. From 0,0 to 4,2
// the step is 0.5 and the cells are 0,0, 1,1, 2,1, 3,2 and 4,2. A line without length gives just
// its first cell.
bool StraightLine(const CurvePointF& p0, const CurvePointF& p1, Chain& chain) {
  if (!chain.Add(CurveRound(p0.x), CurveRound(p0.y))) return false;
  const double dx = p1.x - p0.x, dy = p1.y - p0.y;
  const bool yDrives = std::fabs(dy) > std::fabs(dx);
  if (!yDrives && !(std::fabs(dx) > kEps)) return true;
  // d: the driving coordinate, o: the other; written back in (x, y) order.
  const double d0 = yDrives ? p0.y : p0.x, d1 = yDrives ? p1.y : p1.x;
  const double o0 = yDrives ? p0.x : p0.y, o1 = yDrives ? p1.x : p1.y;
  const int end = CurveRound(d1), s = d1 - d0 > 0 ? 1 : -1;
  const double step = (o1 - o0) / std::fabs(d1 - d0);
  auto add = [&](int d, int o) { return yDrives ? chain.Add(o, d) : chain.Add(d, o); };
  auto lastD = [&] { return yDrives ? chain.Last().y : chain.Last().x; };
  auto lastO = [&] { return yDrives ? chain.Last().x : chain.Last().y; };
  double o = o0;
  for (int d = CurveRound(d0); d != end;) {
    d += s;
    o += step;
    const int oi = CurveRound(o);
    if (std::abs(oi - lastO()) > 1 && !add(lastD(), Toward(oi, lastO()))) return false;
    if (!add(d, oi)) return false;
  }
  // The summed steps can round differently from the true end value, so the exact end cell is added
  // if it was missed.
  if (lastO() != CurveRound(o1) && !add(CurveRound(d1), CurveRound(o1))) return false;
  return true;
}

// Control points whose uniform cubic B-spline passes through q, one coordinate.
bool SolveControlPoints(const std::vector<double>& q, std::vector<double>& p) {
  // n points give n equations p[i] + 4 p[i+1] + p[i+2] = 6 q[i] for n + 2 unknowns. The two
  // missing rows fix the end differences p[2] - p[1] and p[n] - p[n-1]. The points 0, 1, 2 yield
  // -1, 0, 1, 2, 3. Column m holds the right-hand side.
  const size_t n = q.size(), m = n + 2;
  std::vector<double> a(m * (m + 1), 0.0);
  auto at = [&](size_t r, size_t c) -> double& { return a[r * (m + 1) + c]; };
  for (size_t i = 0; i < n; ++i) {
    at(i, i) = 1, at(i, i + 1) = 4, at(i, i + 2) = 1;
    at(i, m) = 6 * q[i];
  }
  at(n, 1) = -1, at(n, 2) = 1, at(n, m) = q[1] - q[0];
  at(n + 1, n - 1) = -1, at(n + 1, n) = 1, at(n + 1, m) = q[n - 1] - q[n - 2];
  for (size_t c = 0; c < m; ++c) {
    // The largest entry becomes the pivot, which limits rounding errors and avoids a zero on the
    // diagonal.
    size_t best = c;
    for (size_t r = c + 1; r < m; ++r)
      if (std::fabs(at(r, c)) > std::fabs(at(best, c))) best = r;
    if (std::fabs(at(best, c)) < kEps) return false;
    if (best != c)
      for (size_t k = 0; k <= m; ++k) std::swap(at(c, k), at(best, k));
    // Clears the column above the pivot as well as below, so no back substitution is needed and a
    // division by the diagonal finishes the job.
    for (size_t r = 0; r < m; ++r) {
      if (r == c || at(r, c) == 0) continue;
      const double f = at(r, c) / at(c, c);
      for (size_t k = c; k <= m; ++k) at(r, k) -= f * at(c, k);
    }
  }
  p.resize(m);
  for (size_t i = 0; i < m; ++i) p[i] = at(i, m) / at(i, i);
  return true;
}

struct Segment {
  double x[4], y[4];  // a0..a3
  double X(double t) const { return ((x[3] * t + x[2]) * t + x[1]) * t + x[0]; }
  double Y(double t) const { return ((y[3] * t + y[2]) * t + y[1]) * t + y[0]; }
};

// Power form of one spline segment. At t = 0 it gives (p0 + 4 p1 + p2) / 6 and at t = 1 (p1 + 4 p2
// + p3) / 6, which is where the next segment starts.
void Coefficients(double p0, double p1, double p2, double p3, double a[4]) {
  a[0] = (p0 + 4 * p1 + p2) / 6;
  a[1] = (p2 - p0) / 2;
  a[2] = (p0 - 2 * p1 + p2) / 2;
  a[3] = (3 * (p1 - p2) + p3 - p0) / 6;
}

bool StepSegment(const Segment& g, Chain& chain) {
  std::vector<double> splits;
  // The roots of x' + y' = 0 and x' - y' = 0 are the places where the faster axis can change.
  // Between two splits one axis stays the faster one.
  QuadraticSplits(3 * (g.x[3] + g.y[3]), g.x[2] + g.y[2], g.x[1] + g.y[1], splits);
  QuadraticSplits(3 * (g.y[3] - g.x[3]), g.y[2] - g.x[2], g.y[1] - g.x[1], splits);
  std::sort(splits.begin(), splits.end());
  const bool hasSplits = !splits.empty();
  splits.push_back(1);

  CubicSolver sx, sy;
  std::vector<double> roots;
  double prevT = 0, start = 0;
  for (size_t k = 0; k < splits.size(); ++k) {
    // The midpoint stands for the whole piece: its slopes choose the driving axis and the
    // direction. On a tie y drives.
    const double end = splits[k], m = (start + end) / 2;
    const double dx = (3 * g.x[3] * m + 2 * g.x[2]) * m + g.x[1];
    const double dy = (3 * g.y[3] * m + 2 * g.y[2]) * m + g.y[1];
    const bool yDrives = std::fabs(dy) >= std::fabs(dx);
    const int s = (yDrives ? dy : dx) > 0 ? 1 : -1;
    // Without splits only one axis ever drives, so only its solver is prepared; with splits either
    // may be needed.
    if (k == 0) {
      if ((hasSplits || !yDrives) && !sx.Prepare(g.x[3], g.x[2], g.x[1], g.x[0])) return false;
      if ((hasSplits || yDrives) && !sy.Prepare(g.y[3], g.y[2], g.y[1], g.y[0])) return false;
    }
    CubicSolver& sv = yDrives ? sy : sx;
    if (!sv.Ready()) return false;
    int target = (yDrives ? chain.Last().y : chain.Last().x) + s;
    sv.Set(target);
    for (;;) {
      sv.Roots(roots);
      // Larger than any piece end, so finding no root past prevT also ends the piece.
      double t = 2;
      for (double r : roots)
        if (r > prevT && r < t) t = r;
      if (t > end) break;
      const int o = CurveRound(yDrives ? g.X(t) : g.Y(t));
      const CurvePoint last = chain.Last();
      const int lastD = yDrives ? last.y : last.x, lastO = yDrives ? last.x : last.y;
      if (std::abs(o - lastO) > 1) {
        // Fills the corner when the other coordinate jumps. From 10 to 12, cell 11 goes in first,
        // still at the old driving position.
        const int c = o < lastO ? o + 1 : o - 1;
        if (!(yDrives ? chain.Add(c, lastD) : chain.Add(lastD, c))) return false;
      }
      if (!(yDrives ? chain.Add(o, target) : chain.Add(target, o))) return false;
      prevT = t;
      target += s;
      sv.Advance(s);
    }
    start = end;
  }
  // At t = 1 a polynomial is the sum of its coefficients. The walk stops at the last whole step
  // before the end, so the end cell may still be due.
  const int ex = CurveRound(g.x[0] + g.x[1] + g.x[2] + g.x[3]);
  const int ey = CurveRound(g.y[0] + g.y[1] + g.y[2] + g.y[3]);
  if (chain.Last() == CurvePoint{ex, ey}) return true;
  if (std::abs(ex - chain.Last().x) > 1 && !chain.Add(Toward(ex, chain.Last().x), chain.Last().y)) return false;
  if (std::abs(ey - chain.Last().y) > 1 && !chain.Add(chain.Last().x, Toward(ey, chain.Last().y))) return false;
  return chain.Add(ex, ey);
}

}  // namespace

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, where std::lround would
// give -3.
int CurveRound(double v) { return int(std::floor(v + 0.5)); }

// One-off use of the solver. When no coefficient of t is left it returns false and does not touch
// roots.
bool SolveCubic(double a3, double a2, double a1, double a0, double v, std::vector<double>& roots) {
  CubicSolver s;
  if (!s.Prepare(a3, a2, a1, a0)) return false;
  s.Set(v);
  s.Roots(roots);
  return true;
}

bool TraceCurveChain(const std::vector<CurvePointF>& input, std::vector<CurvePoint>& out) {
  std::vector<CurvePointF> q;
  // Equal points in a row would add a segment without length, so only the first is kept.
  for (const CurvePointF& p : input)
    if (q.empty() || p.x != q.back().x || p.y != q.back().y) q.push_back(p);
  // Built before the early return, so out is emptied for empty input too.
  Chain chain(out);
  if (q.empty()) return false;
  if (q.size() == 1) return chain.Add(int(q[0].x), int(q[0].y));
  if (q.size() == 2) return StraightLine(q[0], q[1], chain);

  std::vector<double> qx, qy, px, py;
  for (const CurvePointF& p : q) qx.push_back(p.x), qy.push_back(p.y);
  if (!SolveControlPoints(qx, px) || !SolveControlPoints(qy, py)) return false;
  // StepSegment continues from the last cell, so the start of the spline has to be in the chain
  // first.
  if (!chain.Add(CurveRound((px[0] + 4 * px[1] + px[2]) / 6), CurveRound((py[0] + 4 * py[1] + py[2]) / 6)))
    return false;
  // Segment k runs from point k to point k + 1 and uses four control values; the last one reads
  // index n + 1, the end of the n + 2 solved.
  for (size_t k = 0; k + 1 < q.size(); ++k) {
    Segment g;
    Coefficients(px[k], px[k + 1], px[k + 2], px[k + 3], g.x);
    Coefficients(py[k], py[k + 1], py[k + 2], py[k + 3], g.y);
    if (!StepSegment(g, chain)) return false;
  }
  return true;
}

// Several cells in one column are averaged with integer division: 10, 12 and 15 give 37 / 3 = 12.
// Cells outside 0..255 count towards the edge.
bool ChainToTable(const std::vector<CurvePoint>& chain, int32_t table[256]) {
  if (chain.empty()) return false;
  int64_t sum[256] = {};
  int count[256] = {};
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  for (const CurvePoint& p : chain) {
    const int x = clamp(p.x);
    sum[x] += clamp(p.y);
    ++count[x];
  }
  const int first = clamp(chain.front().x), last = clamp(chain.back().x);
  const int firstY = clamp(chain.front().y), lastY = clamp(chain.back().y);
  for (int x = 0; x < first; ++x) table[x] = firstY;
  int carry = firstY;
  for (int x = first; x <= last; ++x) {
    // A column without cells repeats the value of the column before it.
    if (count[x]) carry = int(sum[x] / count[x]);
    table[x] = carry;
  }
  // If the chain ends left of its start, the loop above does not run and this one fills from first
  // onwards, so no entry is left unset.
  for (int x = std::max(last + 1, first); x < 256; ++x) table[x] = lastY;
  return true;
}

bool ComputeCurveTable(const std::vector<CurvePoint>& points, int32_t table[256]) {
  std::vector<CurvePointF> q;
  const size_t n = std::min(points.size(), kCurveSplineMax);
  // Turns output levels into screen positions; the table returned is in screen positions too. The
  // end points 0,0 and 255,255 become 0,255 and 255,0 and give table[i] = 255 - i. Points beyond
  // kCurveSplineMax are ignored.
  for (size_t i = 0; i < n; ++i) q.push_back({double(points[i].x), double(255 - points[i].y)});
  std::vector<CurvePoint> chain;
  if (!TraceCurveChain(q, chain)) return false;
  return ChainToTable(chain, table);
}
