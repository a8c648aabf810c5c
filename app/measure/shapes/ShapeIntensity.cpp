/*
 * Measures the brightness of the pixels inside a shape: count, extremes, mean and deviations. Each
 * region function clips the shape's box to the image, turns every remaining row into half-open
 * pixel spans and hands them to StatsOverSpans, which reads them twice through an IntensityReader.
 * For the curved and turned shapes a formula only estimates a row's ends and SettleRun fixes them
 * with the exact pixel test; polygons use exact integer crossings instead. The region functions
 * return false, with the result untouched, when fewer than two pixels remain.
 */
#include "app/measure/shapes/ShapeIntensity.h"

#include "app/core/PackedDib.h"
#include "platform/florix/DibBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using SpanList = std::vector<std::pair<int, int>>;

// One row's spans of every counted pixel, kept for the second pass.
struct RowSpan {
  // `end` is exclusive. Spans must lie inside the image, since the readers do not check, and must
  // not overlap, or pixels would count twice.
  int row, begin, end;
};

enum class PixelLayout { kUnknown, kDeep, kGrey16, kBgr24, kBgr32, kIndex1, kIndex4, kIndex8 };

PixelLayout LayoutOf(const PackedDib& image) {
  const unsigned bits = image.biBitCount;
  // The deep and 16-bit grey tests run first, so the switch sees only the depths they do not
  // claim. A depth nobody claims becomes kUnknown and makes StatsOverSpans fail.
  if (florix::IsDeepColourBits(bits)) return PixelLayout::kDeep;
  if (florix::IsGrey16Bits(bits)) return PixelLayout::kGrey16;
  switch (bits) {
    case 24: return PixelLayout::kBgr24;
    case 32: return PixelLayout::kBgr32;
    case 1: return PixelLayout::kIndex1;
    case 4: return PixelLayout::kIndex4;
    case 8: return PixelLayout::kIndex8;
    default: return PixelLayout::kUnknown;
  }
}

// Assembles the little-endian sample from bytes, so the pointer needs no alignment.
uint16_t Sample16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Reads the pixels of one image through the weight tables; palette entries are weighed once.
class IntensityReader {
 public:
  explicit IntensityReader(const PackedDib& image)
      : image_(image), layout_(LayoutOf(image)), w_(IntensityWeights()) {
    // The header-only count: the measurement module does not link the windows' image code.
    const int entries = int(florix::ColourTableEntries(image.biBitCount));
    // Entries past the image's own table stay 0, so an index beyond it reads as black.
    const RGBQUAD* table = image.Table();
    for (int k = 0; k < entries; ++k)
      palette_[k] = uint32_t(w_.r[table[k].rgbRed]) + w_.g[table[k].rgbGreen] + w_.b[table[k].rgbBlue];
  }
  bool Known() const { return layout_ != PixelLayout::kUnknown; }

  uint32_t At(const uint8_t* row, int i) const {
    switch (layout_) {
      case PixelLayout::kDeep: {
        const uint8_t* p = row + size_t(i) * 6;
        // Samples lie in the order blue, green, red, as in the 24-bit and 32-bit layouts below,
        // only two bytes wide.
        return uint32_t(w_.r[Sample16(p + 4)]) + w_.g[Sample16(p + 2)] + w_.b[Sample16(p)];
      }
      case PixelLayout::kGrey16: {
        const uint16_t v = Sample16(row + size_t(i) * 2);
        return uint32_t(w_.r[v]) + w_.g[v] + w_.b[v];
      }
      case PixelLayout::kBgr24: {
        const uint8_t* p = row + size_t(i) * 3;
        return uint32_t(w_.r[p[2]]) + w_.g[p[1]] + w_.b[p[0]];
      }
      case PixelLayout::kBgr32: {
        const uint8_t* p = row + size_t(i) * 4;
        return uint32_t(w_.r[p[2]]) + w_.g[p[1]] + w_.b[p[0]];
      }
      // The leftmost pixel is the highest bit: pixel 10 is bit 5 of byte 1.
      case PixelLayout::kIndex1: return palette_[(row[i >> 3] >> (7 - (i & 7))) & 1];
      // Even pixels take the high half of the byte, odd ones the low half.
      case PixelLayout::kIndex4: return palette_[(row[i >> 1] >> ((i & 1) ? 0 : 4)) & 15];
      case PixelLayout::kIndex8: return palette_[row[i]];
      default: return 0;
    }
  }

  // Calls f(value) for each pixel of the span; the layout switch stays outside the loop.
  template <typename F>
  void ForSpan(const RowSpan& s, F&& f) const {
    const uint8_t* row = image_.Row(s.row);
    switch (layout_) {
      case PixelLayout::kBgr24:
        for (int i = s.begin; i < s.end; ++i) {
          const uint8_t* p = row + size_t(i) * 3;
          f(uint32_t(w_.r[p[2]]) + w_.g[p[1]] + w_.b[p[0]]);
        }
        break;
      case PixelLayout::kDeep:
        for (int i = s.begin; i < s.end; ++i) {
          const uint8_t* p = row + size_t(i) * 6;
          f(uint32_t(w_.r[Sample16(p + 4)]) + w_.g[Sample16(p + 2)] + w_.b[Sample16(p)]);
        }
        break;
      default:
        // The other layouts go through At, which chooses the layout again for each pixel.
        for (int i = s.begin; i < s.end; ++i) f(At(row, i));
        break;
    }
  }

 private:
  // Held by reference, so the image must outlive the reader.
  const PackedDib& image_;
  PixelLayout layout_;
  const IntensityWeightTables& w_;
  uint32_t palette_[256] = {};
};

// The two passes over the spans: count, sum, extremes, then the squared deviations.
bool StatsOverSpans(const PackedDib& image, const std::vector<RowSpan>& spans, IntensityStats& out) {
  const IntensityReader reader(image);
  if (!reader.Known()) return false;
  uint64_t count = 0, sum = 0;
  uint32_t lo = uint32_t(std::numeric_limits<int32_t>::max()), hi = 0;
  for (const RowSpan& s : spans) {
    count += uint64_t(s.end - s.begin);
    reader.ForSpan(s, [&](uint32_t v) {
      sum += v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    });
  }
  // One pixel would make the sample deviation divide by zero, and a count above the 32-bit range
  // would not fit the result. From two pixels on, the starting values of `lo` and `hi` have been
  // replaced.
  if (count < 2 || count > uint64_t(std::numeric_limits<int32_t>::max())) return false;
  const double mean = double(sum) / double(count);
  double squares = 0;
  for (const RowSpan& s : spans)
    reader.ForSpan(s, [&](uint32_t v) {
      const double d = double(v) - mean;
      squares += d * d;
    });
  out.count = int32_t(count);
  out.minimum = lo;
  out.maximum = hi;
  out.mean = mean;
  out.deviation = std::sqrt(squares / double(count));
  out.sampleDeviation = std::sqrt(squares / double(count - 1));
  return true;
}

// The box [left, right) × [top, bottom) cut to the image; false when nothing is left.
bool ClipToImage(const PackedDib& image, int64_t& left, int64_t& top, int64_t& right, int64_t& bottom) {
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, image.biWidth);
  // A DIB's height is negative when its rows are stored top-down, so the absolute value is the row
  // count.
  bottom = std::min<int64_t>(bottom, std::abs(image.biHeight));
  return left < right && top < bottom;
}

// The contiguous run of pixels of a convex shape on one row: starts from an estimate and
// settles each end with the exact test, so the run is exactly the pixels the test takes.
template <typename Inside>
bool SettleRun(int64_t lo, int64_t hi, double estimateBegin, double estimateEnd, Inside inside, int& begin, int& end) {
  // The negated comparison also catches NaN. Unusable or reversed estimates fall back to the whole
  // range, which is correct but tests many more pixels.
  if (!(estimateBegin <= estimateEnd) || !std::isfinite(estimateBegin) || !std::isfinite(estimateEnd)) {
    estimateBegin = double(lo), estimateEnd = double(hi - 1);
  }
  int64_t a = std::clamp<int64_t>(int64_t(std::floor(estimateBegin)), lo, hi - 1);
  int64_t b = std::clamp<int64_t>(int64_t(std::ceil(estimateEnd)), lo, hi - 1);
  // An end already inside grows outward, one outside walks inward. If nothing between the two
  // estimates passes, the row counts as empty, so the estimate must touch the run or come within a
  // pixel of it.
  if (inside(a)) {
    while (a > lo && inside(a - 1)) --a;
  } else {
    while (a <= b && !inside(a)) ++a;
    if (a > b) return false;
  }
  // This walk cannot pass `a`, which is known to be inside by now.
  if (inside(b)) {
    while (b + 1 < hi && inside(b + 1)) ++b;
  } else {
    while (b > a && !inside(b)) --b;
  }
  begin = int(a), end = int(b + 1);
  return true;
}

// C++ division truncates towards zero, so a quotient with a remainder and unlike signs is lowered
// by one: -7 / 2 gives -3, then -4.
int64_t FloorDiv(__int128 num, __int128 den) {
  __int128 q = num / den;
  if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
  return int64_t(q);
}

}  // namespace

const IntensityWeightTables& IntensityWeights() {
  // Built on first use; the static's initialisation is thread-safe.
  static const std::unique_ptr<IntensityWeightTables> tables = [] {
    auto t = std::make_unique<IntensityWeightTables>();
    // One table set serves 8-bit and 16-bit samples. Each product is truncated on its own, so the
    // weights of white add up to slightly less than the sample: 255 gives 76 + 149 + 29 = 254.
    for (int v = 0; v < 65536; ++v) {
      t->r[v] = uint16_t(v * 0.299);
      t->g[v] = uint16_t(v * 0.587);
      t->b[v] = uint16_t(v * 0.114);
    }
    return t;
  }();
  return *tables;
}

uint32_t PixelIntensity(const PackedDib& image, int i, int j) {
  // A new reader weighs the palette again on each call, so this suits single pixels rather than
  // loops. The caller must keep i and j inside the image.
  const IntensityReader reader(image);
  return reader.At(image.Row(j), i);
}

// Non-zero winding rule: an edge counts when the pixel lies strictly left of its crossing. Each
// edge owns its upper end but not its lower one, so a shared corner is not counted twice and
// horizontal edges never count. The square (0,0)-(4,4) therefore holds x and y from 0 to 3.
bool PointInPolygon(const QPoint* p, size_t n, int64_t x, int64_t y) {
  int64_t w = 0;
  for (size_t k = 0; k < n; ++k) {
    const QPoint& a = p[k];
    const QPoint& b = p[(k + 1) % n];
    // Wide products: coordinates are 32-bit and their differences multiply.
    const __int128 d = __int128(int64_t(b.x()) - a.x()) * (y - a.y()) - __int128(x - a.x()) * (int64_t(b.y()) - a.y());
    if (a.y() <= y && y < b.y() && d > 0) ++w;
    else if (b.y() <= y && y < a.y() && d < 0) --w;
  }
  return w != 0;
}

// Gives the pixels PointInPolygon would accept on one row, cut to [lo, hi), without testing them
// singly. For the square (0,0), (4,0), (4,4), (0,4) row 2 yields the crossings (0, -1) and (4,
// +1), and so the span [0, 4).
void PolygonRowSpans(const QPoint* p, size_t n, int row, int lo, int hi, SpanList& spans) {
  spans.clear();
  // Each edge crossing the row adds its direction to every pixel strictly left of the crossing;
  // `limit` is the first pixel it no longer covers.
  std::vector<std::pair<int64_t, int>> crossings;
  const int64_t y = row;
  for (size_t k = 0; k < n; ++k) {
    const QPoint& a = p[k];
    const QPoint& b = p[(k + 1) % n];
    int dir = 0;
    if (a.y() <= y && y < b.y()) dir = 1;
    else if (b.y() <= y && y < a.y()) dir = -1;
    if (dir == 0) continue;
    // x - ax < (bx - ax)(y - ay) / (by - ay): the first x not covered is ax + ceil(quotient).
    const __int128 num = __int128(int64_t(b.x()) - a.x()) * (y - a.y());
    const __int128 den = int64_t(b.y()) - a.y();
    // The ceiling is written as a negated floor. An edge from (0,0) to (3,2) meets row 1 at 1.5;
    // -FloorDiv(-3, 2) is 2, so pixels 0 and 1 are covered.
    const int64_t limit = int64_t(a.x()) - FloorDiv(-num, den);
    crossings.emplace_back(limit, dir);
  }
  if (crossings.empty()) return;
  std::sort(crossings.begin(), crossings.end());
  int64_t w = 0;
  // Left of all crossings every edge counts, so the walk starts from the full sum and takes off
  // each edge as its limit is passed.
  for (const auto& c : crossings) w += c.second;
  int64_t from = std::numeric_limits<int64_t>::min();
  const auto addSpan = [&](int64_t a, int64_t b) {
    a = std::max<int64_t>(a, lo), b = std::min<int64_t>(b, hi);
    if (a >= b) return;
    // Neighbouring stretches with different non-zero windings touch; joining them keeps the list
    // short and the spans disjoint.
    if (!spans.empty() && spans.back().second == a) spans.back().second = int(b);
    else spans.emplace_back(int(a), int(b));
  };
  for (const auto& c : crossings) {
    if (w != 0) addSpan(from, c.first);
    w -= c.second;
    from = c.first;
  }
  if (w != 0) addSpan(from, hi);
}

bool RectIntensity(const PackedDib& image, const MRect& box, IntensityStats& out) {
  int64_t l = box.left, t = box.top, r = box.right, b = box.bottom;
  // An empty or reversed box is refused rather than normalised.
  if (l >= r || t >= b || !ClipToImage(image, l, t, r, b)) return false;
  std::vector<RowSpan> spans;
  spans.reserve(size_t(b - t));
  for (int64_t j = t; j < b; ++j) spans.push_back({int(j), int(l), int(r)});
  return StatsOverSpans(image, spans, out);
}

bool EllipseIntensity(const PackedDib& image, const MRect& box, IntensityStats& out) {
  if (box.left >= box.right || box.top >= box.bottom) return false;
  // Centre and radii come from the uncut box, so an ellipse reaching past the image keeps its
  // shape. The check above keeps both radii above zero for the divisions.
  const double cx = (double(box.left) + box.right) / 2, cy = (double(box.top) + box.bottom) / 2;
  const double rx = (double(box.right) - box.left) / 2, ry = (double(box.bottom) - box.top) / 2;
  int64_t l = box.left, t = box.top, r = box.right, b = box.bottom;
  if (!ClipToImage(image, l, t, r, b)) return false;
  std::vector<RowSpan> spans;
  for (int64_t j = t; j < b; ++j) {
    const double dy = (double(j) - cy) * (double(j) - cy) / (ry * ry);
    // Pixels on the curve count. The box (0,0)-(4,4) has centre 2 and radii 2: row 0 keeps only
    // pixel 2, rows 1 and 3 keep 1 to 3 and row 2 keeps 0 to 3, 11 pixels in all.
    const auto inside = [&](int64_t i) { return dy + (double(i) - cx) * (double(i) - cx) / (rx * rx) <= 1; };
    const double half = dy <= 1 ? rx * std::sqrt(1 - dy) : 0;
    int begin = 0, end = 0;
    if (SettleRun(l, r, cx - half, cx + half, inside, begin, end)) spans.push_back({int(j), begin, end});
  }
  return StatsOverSpans(image, spans, out);
}

bool CircleIntensity(const PackedDib& image, QPointF c, double inner, double outer, IntensityStats& out) {
  if (!(outer >= 0) || !std::isfinite(outer) || !std::isfinite(c.x()) || !std::isfinite(c.y())) return false;
  const double cx = c.x(), cy = c.y();
  const double out2 = outer * outer, in2 = inner * inner;
  // A negative inner radius means a full disc.
  const bool ring = inner >= 0;
  // The box from trunc(c - r) to trunc(c + r + 0.5), both ends included.
  int64_t l = int64_t(cx - outer), t = int64_t(cy - outer);
  int64_t r = int64_t(cx + outer + 0.5) + 1, b = int64_t(cy + outer + 0.5) + 1;
  if (l >= r || t >= b || !ClipToImage(image, l, t, r, b)) return false;
  std::vector<RowSpan> spans;
  for (int64_t j = t; j < b; ++j) {
    const double dy2 = (double(j) - cy) * (double(j) - cy);
    const auto inDisc = [&](int64_t i) { return (double(i) - cx) * (double(i) - cx) + dy2 <= out2; };
    const double half = dy2 <= out2 ? std::sqrt(out2 - dy2) : 0;
    int begin = 0, end = 0;
    if (!SettleRun(l, r, cx - half, cx + half, inDisc, begin, end)) continue;
    if (!ring) {
      spans.push_back({int(j), begin, end});
      continue;
    }
    // The hole: pixels nearer than the inner radius.
    const auto inHole = [&](int64_t i) { return (double(i) - cx) * (double(i) - cx) + dy2 < in2; };
    const double holeHalf = dy2 < in2 ? std::sqrt(in2 - dy2) : 0;
    int hb = 0, he = 0;
    // The hole is searched only within the disc's run. A row that misses it, or whose hole falls
    // between two pixels, keeps the whole run.
    if (dy2 >= in2 || !SettleRun(begin, end, cx - holeHalf, cx + holeHalf, inHole, hb, he)) {
      spans.push_back({int(j), begin, end});
      continue;
    }
    // Centre 10, radii 2 and 4, middle row: disc [6, 15) less hole [9, 12) leaves [6, 9) and [12,
    // 15).
    if (hb > begin) spans.push_back({int(j), begin, hb});
    if (end > he) spans.push_back({int(j), he, end});
  }
  return StatsOverSpans(image, spans, out);
}

bool PolygonIntensity(const PackedDib& image, const QPoint* p, size_t n, IntensityStats& out) {
  if (n < 3) return false;
  int64_t l = p[0].x(), t = p[0].y(), r = l, b = t;
  for (size_t k = 1; k < n; ++k) {
    l = std::min<int64_t>(l, p[k].x()), r = std::max<int64_t>(r, p[k].x());
    t = std::min<int64_t>(t, p[k].y()), b = std::max<int64_t>(b, p[k].y());
  }
  // The largest x and y can serve as exclusive ends because the crossing rule never takes pixels
  // in that column or row. A polygon without width or height fails here.
  if (!ClipToImage(image, l, t, r, b)) return false;
  std::vector<RowSpan> spans;
  SpanList row;
  for (int64_t j = t; j < b; ++j) {
    PolygonRowSpans(p, n, int(j), int(l), int(r), row);
    for (const auto& s : row) spans.push_back({int(j), s.first, s.second});
  }
  return StatsOverSpans(image, spans, out);
}

bool RotatedRectIntensity(const PackedDib& image, QPoint p0, QPoint p1, QPoint p2, double angle, IntensityStats& out) {
  // The fourth corner, needed only for the bounding box.
  const QPoint p3 = p0 + p2 - p1;
  int64_t l = std::min({p0.x(), p1.x(), p2.x(), p3.x()}), r = std::max({p0.x(), p1.x(), p2.x(), p3.x()});
  int64_t t = std::min({p0.y(), p1.y(), p2.y(), p3.y()}), b = std::max({p0.y(), p1.y(), p2.y(), p3.y()});
  if (!ClipToImage(image, l, t, r, b)) return false;
  // Turning the coordinates by `angle` must bring the sides parallel to the u and v axes; P0 and
  // P2 are then opposite corners and two ranges describe the rectangle. The strict comparisons
  // leave out pixels on the edges.
  const double c = std::cos(angle), s = std::sin(angle);
  const double u0 = p0.x() * c - p0.y() * s, u2 = p2.x() * c - p2.y() * s;
  const double v0 = p0.y() * c + p0.x() * s, v2 = p2.y() * c + p2.x() * s;
  const double ulo = std::min(u0, u2), uhi = std::max(u0, u2), vlo = std::min(v0, v2), vhi = std::max(v0, v2);
  std::vector<RowSpan> spans;
  for (int64_t j = t; j < b; ++j) {
    const auto inside = [&](int64_t i) {
      const double u = double(i) * c - double(j) * s, v = double(j) * c + double(i) * s;
      return u > ulo && u < uhi && v > vlo && v < vhi;
    };
    // Each strict band gives an interval of x on this row; their meet estimates the run.
    double a = double(l), e = double(r - 1);
    const auto band = [&](double k, double base, double lo, double hi) {
      // lo < k·x + base < hi
      if (std::fabs(k) < 1e-12) {
        if (!(base > lo && base < hi)) a = 1, e = 0;
        return;
      }
      double x1 = (lo - base) / k, x2 = (hi - base) / k;
      if (x1 > x2) std::swap(x1, x2);
      a = std::max(a, x1), e = std::min(e, x2);
    };
    band(c, -double(j) * s, ulo, uhi);
    band(s, double(j) * c, vlo, vhi);
    // Passed on reversed, the interval would make SettleRun scan the whole row.
    if (a > e) {
      // The estimate may miss a run of a pixel or two at a corner: look at its ends only.
      const double mid = (a + e) / 2;
      a = mid, e = mid;
    }
    int begin = 0, end = 0;
    if (SettleRun(l, r, a, e, inside, begin, end)) spans.push_back({int(j), begin, end});
  }
  return StatsOverSpans(image, spans, out);
}

bool FittedEllipseIntensity(const PackedDib& image, const EllipseFit& fit, IntensityStats& out) {
  const double cx = fit.centre.x(), cy = fit.centre.y(), a = fit.a;
  // The major semi-axis is used in both directions, so the box needs no regard for the ellipse's
  // angle.
  int64_t l = int64_t(cx - a), t = int64_t(cy - a), r = int64_t(cx + a + 0.5), b = int64_t(cy + a + 0.5);
  if (!ClipToImage(image, l, t, r, b)) return false;
  const double ca = std::cos(fit.angle), sa = std::sin(fit.angle);
  const double bb = fit.b;
  std::vector<RowSpan> spans;
  for (int64_t j = t; j < b; ++j) {
    const double y = double(j);
    const auto inside = [&](int64_t i) {
      const double x = double(i);
      // The distances to the foci add up to 2a on the curve and to less inside it. This test
      // decides; the chord below only says where to start looking.
      return std::hypot(x - fit.focus1.x(), y - fit.focus1.y()) + std::hypot(x - fit.focus2.x(), y - fit.focus2.y()) <
             2 * a;
    };
    // The row's chord of the turned ellipse: ((x'·c + y'·s)/a)² + ((−x'·s + y'·c)/b)² = 1 with
    // x' = x − cx, y' = y − cy, solved for x'.
    const double dy = y - cy;
    const double qa = ca * ca / (a * a) + sa * sa / (bb * bb);
    const double qb = 2 * dy * ca * sa * (1 / (a * a) - 1 / (bb * bb));
    const double qc = dy * dy * (sa * sa / (a * a) + ca * ca / (bb * bb)) - 1;
    const double disc = qb * qb - 4 * qa * qc;
    // A row that misses the curve has no real roots; the estimate then stays at the centre column
    // and only the pixels around it are tested.
    double e0 = cx, e1 = cx;
    if (disc >= 0 && qa > 0) {
      const double root = std::sqrt(disc);
      e0 = cx + (-qb - root) / (2 * qa), e1 = cx + (-qb + root) / (2 * qa);
    }
    int begin = 0, end = 0;
    if (SettleRun(l, r, e0, e1, inside, begin, end)) spans.push_back({int(j), begin, end});
  }
  return StatsOverSpans(image, spans, out);
}
