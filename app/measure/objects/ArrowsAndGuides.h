// Arrow heads on lines and the dotted perpendicular guides through the ends of a line, in view
// pixels, drawn with the painter's pen.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>

class QPainter;

// Arrow styles: 0 no head, 1 open head, 2 filled head, 3 bar, 4 open head and bar, 5 filled
// head and bar. A head is 16 pixels long and 16 wide.
constexpr int kArrowHeadLength = 16;

// The segment (x0, y0)-(x1, y1) tip to tip with a head of its style at each end; nothing for a
// segment shorter than a pixel.
void DrawArrowLine(QPainter& painter, const int segment[4], int startStyle, int endStyle);
// The segment with a head at its second end only.
void DrawArrowEnd(QPainter& painter, const double segment[4], int endStyle);
// One head: `direction` is the 16-pixel step from the tip toward the line, `base` where the
// head's corners lie across it. A filled head takes the pen's colour.
void DrawArrowHead(QPainter& painter, int style, QPointF direction, QPointF tip, QPointF base);

// The perpendicular to the line points[0]-points[1] through points[i], clipped to `clip`. The
// line is neither horizontal nor vertical (callers draw axis-parallel guides themselves; nothing
// is drawn for them here).
void DrawPerpendicularGuides(QPainter& painter, const QRect& clip, const QPoint* points, int i);
