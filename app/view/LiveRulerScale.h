// Scale of the live rulers: whether they count pixels, their major step, and the automatic grid
// painted over a live image at that step.
#pragma once

#include <QRect>

class QPainter;
class QPen;

// True when the live rulers count pixels: astronomy edition, pixel unit, an unknown full or
// preview size, or no live calibration.
bool LiveRulerInPixels(bool astronomy);
// Major step multiplier m (1, 2 or 5) and decade exponent of the live rulers in the current unit.
int ComputeLiveRulerStepX(int& exponent);
int ComputeLiveRulerStepY(int& exponent);
// The automatic grid over the live image lying at `imageRect` (lines at every major tick).
void DrawLiveGrid(QPainter& p, const QRect& imageRect, const QPen& pen, bool astronomy);
