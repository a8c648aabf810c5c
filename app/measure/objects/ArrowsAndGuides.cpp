/*
 * Draws lines with arrow heads, and guides perpendicular to a line. Both line functions scale the
 * line's direction to a step of head length, find the head's base from it and leave the head
 * itself to DrawArrowHead. The guide is worked out separately, by meeting the perpendicular with
 * the four edge lines of the clip rectangle and keeping the nearer meeting point on each side.
 */
#include "app/measure/objects/ArrowsAndGuides.h"

#include "app/core/MulDiv.h"

#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <cstdlib>

namespace {

// The base of a head at `tip`: moved toward the other end `other` by the step's size per axis.
int ArrowBaseAxis(int tip, int other, int step) { return other < tip ? tip - std::abs(step) : tip + std::abs(step); }

// Widened before subtracting: a distance of 100000 pixels squares to 10^10, beyond 32 bits.
int64_t SquaredDistance(QPoint a, QPoint b) {
  const int64_t dx = int64_t(a.x()) - b.x(), dy = int64_t(a.y()) - b.y();
  return dx * dx + dy * dy;
}

}  // namespace

void DrawArrowHead(QPainter& painter, int style, QPointF direction, QPointF tip, QPointF base) {
  // The direction turned by a quarter and halved: (16, 0) gives (0, -8), so the corners base + u
  // and base - u lie 16 pixels apart.
  const QPointF u(direction.y() / 2, -direction.x() / 2);
  if (style == 1 || style == 4) {
    painter.drawLine(base + u, tip);
    painter.drawLine(base - u, tip);
  }
  if (style == 2 || style == 5) {
    painter.save();
    painter.setBrush(painter.pen().color());
    painter.drawPolygon(QPolygonF({tip, base + u, base - u}));
    painter.restore();
  }
  if (style == 3 || style == 4 || style == 5) painter.drawLine(tip + u, tip - u);
}

// For (0, 0)-(30, 40) the length is 50 and the step (-9, -12), cut toward zero; the end head's
// base is (21, 28), the start head's (9, 12). Both heads share one step, since its sign only swaps
// a head's two corners.
void DrawArrowLine(QPainter& painter, const int segment[4], int startStyle, int endStyle) {
  const int x0 = segment[0], y0 = segment[1], x1 = segment[2], y1 = segment[3];
  const double dx = double(x0) - x1, dy = double(y0) - y1;
  const int64_t len = int64_t(std::sqrt(dx * dx + dy * dy));
  // The length is a divisor below.
  if (len == 0) return;
  // The step toward the start, 16 pixels, in integer division as the heads were always placed.
  const int mx = int((int64_t(x0) - x1) * kArrowHeadLength / len), my = int((int64_t(y0) - y1) * kArrowHeadLength / len);
  painter.drawLine(x0, y0, x1, y1);
  const QPointF step(mx, my);
  if (endStyle != 0) {
    const QPoint base(ArrowBaseAxis(x1, x0, mx), ArrowBaseAxis(y1, y0, my));
    DrawArrowHead(painter, endStyle, step, QPointF(x1, y1), base);
  }
  if (startStyle != 0) {
    const QPoint base(ArrowBaseAxis(x0, x1, mx), ArrowBaseAxis(y0, y1, my));
    DrawArrowHead(painter, startStyle, step, QPointF(x0, y0), base);
  }
}

// The direction keeps its fractions while the base moves by whole pixels: for (0, 0)-(30, 40) the
// step is (-9.6, -12.8), yet the base is (21, 28).
void DrawArrowEnd(QPainter& painter, const double segment[4], int endStyle) {
  const double x0 = segment[0], y0 = segment[1], x1 = segment[2], y1 = segment[3];
  const double squared = (x0 - x1) * (x0 - x1) + (y0 - y1) * (y0 - y1);
  const int64_t len = int64_t(std::sqrt(double(int64_t(squared))));
  if (len == 0) return;
  const double hx = (x0 - x1) * kArrowHeadLength / double(len), hy = (y0 - y1) * kArrowHeadLength / double(len);
  painter.drawLine(QPointF(x0, y0), QPointF(x1, y1));
  if (endStyle == 0) return;
  const double bx = x1 < x0 ? x1 + std::abs(int(hx)) : x1 - std::abs(int(hx));
  const double by = y1 < y0 ? y1 + std::abs(int(hy)) : y1 - std::abs(int(hy));
  DrawArrowHead(painter, endStyle, QPointF(hx, hy), QPointF(x1, y1), QPointF(bx, by));
}

void DrawPerpendicularGuides(QPainter& painter, const QRect& clip, const QPoint* points, int i) {
  const QPoint a = points[0], b = points[1], p = points[i];
  const int ax = a.x() - b.x(), ay = a.y() - b.y();
  // Both differences serve as divisors below.
  if (ax == 0 || ay == 0) return;
  const int left = clip.left(), top = clip.top(), right = clip.left() + clip.width(),
            bottom = clip.top() + clip.height();
  // Where the perpendicular through P meets the four edge lines.
  const QPoint l(left, p.y() + MulDiv(ax, p.x() - left, ay)), r(right, p.y() + MulDiv(ax, p.x() - right, ay));
  const QPoint t(p.x() + MulDiv(ay, p.y() - top, ax), top), d(p.x() + MulDiv(ay, p.y() - bottom, ax), bottom);
  // With equal signs the line falls to the right on screen, so its perpendicular leaves at the
  // bottom on the left side and at the top on the right side. For a = (10, 10), b = (0, 0), P =
  // (20, 50) and a clip of 100 by 100 at the origin, the left candidates are (0, 70) and (-30,
  // 100), the right ones (100, -30) and (70, 0); the guide runs from (0, 70) to (70, 0).
  const bool sameSign = (ax > 0) == (ay > 0);
  const QPoint second = sameSign ? t : d;
  const QPoint first = sameSign ? d : t;
  // Each end the nearer candidate; a tie keeps the left or right edge's.
  const QPoint from = SquaredDistance(first, p) < SquaredDistance(l, p) ? first : l;
  const QPoint to = SquaredDistance(second, p) < SquaredDistance(r, p) ? second : r;
  // P is a corner of its own, so the guide passes through it exactly although the ends are whole
  // pixels.
  const QPoint line[3] = {from, p, to};
  painter.drawPolyline(line, 3);
}
