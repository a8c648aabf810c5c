/*
 * Draws the arrow ends, lines and X marks of the line-like shapes at integer view coordinates.
 * DrawArrowLine paints the shaft and leaves both ends to DrawArrowHead; each function restores the
 * painter state it changed.
 */
#include "app/measure/shapes/ShapeDrawing.h"

#include <QPainter>
#include <QPolygon>

#include <cmath>
#include <cstdlib>

void DrawArrowHead(QPainter& painter, QPoint tip, QPoint from, int style, const QPen& pen) {
  if (style <= kArrowNone || style > kArrowFilledBar) return;
  const double dx = double(tip.x()) - from.x(), dy = double(tip.y()) - from.y();
  const double len = std::hypot(dx, dy);
  // Below one pixel there is no usable direction, and a zero length would divide by zero in the
  // next step.
  if (int(len) == 0) return;
  // The head is 16 pixels long and as wide; whole pixels, truncated.
  const int ux = int(dx * 16 / len), uy = int(dy * 16 / len);
  const QPoint base(tip.x() - ux, tip.y() - uy);
  // Half the head turned by a quarter: tip (100, 50) coming from (0, 50) gives base (84, 50) and
  // side (0, -8), so the corners lie at y 42 and 58.
  const QPoint side(uy / 2, -ux / 2);
  painter.save();
  painter.setPen(pen);
  if (style == kArrowOpen || style == kArrowOpenBar) {
    painter.drawLine(base + side, tip);
    painter.drawLine(base - side, tip);
  } else if (style == kArrowFilled || style == kArrowFilledBar) {
    painter.setBrush(pen.color());
    painter.drawPolygon(QPolygon({tip, base + side, base - side}));
  }
  if (style >= kArrowBar) painter.drawLine(tip + side, tip - side);
  painter.restore();
}

void DrawArrowLine(QPainter& painter, QPoint a, QPoint b, int styleA, int styleB, const QPen& linePen,
                   const QPen& endPen) {
  if (int(std::hypot(double(b.x()) - a.x(), double(b.y()) - a.y())) == 0) return;
  painter.save();
  painter.setPen(linePen);
  painter.drawLine(a, b);
  painter.restore();
  DrawArrowHead(painter, b, a, styleB, endPen);
  DrawArrowHead(painter, a, b, styleA, endPen);
}

void DrawPointMark(QPainter& painter, QPoint at, int h, const QColor& colour) {
  painter.save();
  QPen pen(colour, 0);
  pen.setCosmetic(true);
  painter.setPen(pen);
  const int x = at.x(), y = at.y();
  painter.drawLine(x - h, y - h, x + h + 1, y + h + 1);
  painter.drawLine(x + h, y - h, x - h - 1, y + h + 1);
  painter.restore();
}
