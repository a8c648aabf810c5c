// Drawing pieces the line-like measurement shapes share: arrow ends and point marks, in view
// pixels.
#pragma once

#include <QPen>
#include <QPoint>

class QPainter;

// End styles: 0 none, 1 open head, 2 filled head, 3 bar, 4 open head and bar, 5 filled head
// and bar.
enum ArrowStyle : int { kArrowNone = 0, kArrowOpen = 1, kArrowFilled = 2, kArrowBar = 3, kArrowOpenBar = 4, kArrowFilledBar = 5 };

// The line from `a` to `b` with its ends (the second end drawn first); nothing when the line
// is shorter than a pixel. `endPen` draws the ends (the dotted one for a non-solid line).
void DrawArrowLine(QPainter& painter, QPoint a, QPoint b, int styleA, int styleB, const QPen& linePen,
                   const QPen& endPen);
// One end at tip `tip` of the line coming from `from`.
void DrawArrowHead(QPainter& painter, QPoint tip, QPoint from, int style, const QPen& pen);
// An X of half size h at (x, y), one pixel wide, in `colour`.
void DrawPointMark(QPainter& painter, QPoint at, int h, const QColor& colour);
