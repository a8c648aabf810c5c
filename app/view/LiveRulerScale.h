// Scale of the live rulers: whether they count pixels, their major step, and the automatic grid
// painted over a live image at that step.
#pragma once

#include <QRect>

#include <string>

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

// The scale bars the engine burns into live frames and stills: lengths in preview and still
// pixels with their texts. All empty in the astronomy edition, for the pixel unit, while a size
// is unknown or without a live calibration; the still bar also while no still size is known.
struct LiveScaleBar {
  int previewLength = 0;
  std::u16string previewText;
  int stillLength = 0;
  std::u16string stillText;
};
LiveScaleBar ComputeLiveScaleBar(bool astronomy);
// Minor tick spacing of the live rulers in screen pixels, as the engine draws its ticks.
int LiveTickSpacing(bool astronomy);

class CScopeFrame;
// Hands the live ruler's tick spacing and the scale bars to the frame's engine source; computed
// but not handed over while the frame has no source.
void UpdateEngineRulerScale(CScopeFrame& frame);
