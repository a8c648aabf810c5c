#include "app/view/LiveRulerScale.h"

#include <QPainter>

#include <cmath>

#include "app/imaging/MulDiv.h"
#include "app/measure/settings/LengthUnits.h"
#include "app/shell/AppCommands.h"
#include "app/view/CaptureSizes.h"

bool LiveRulerInPixels(bool astronomy) {
  const CaptureSizeRecord& c = g_captureSizes;
  return astronomy || currentLengthUnit == 0 || c.fullWidth == 0 || c.fullHeight == 0 || c.previewWidth == 0 ||
         c.previewHeight == 0 || c.liveCalibration <= 0;
}

namespace {

int LiveRulerStep(bool horizontal, int& exponent) {
  const CaptureSizeRecord& c = g_captureSizes;
  const bool ratio = c.ratioNumerator != 0 && c.ratioDenominator != 0;
  const int a = ratio ? c.ratioDenominator * c.zoomNumerator
                      : (horizontal ? c.previewWidth : c.previewHeight) * c.zoomNumerator;
  const int b = ratio ? c.ratioNumerator * c.zoomDenominator
                      : (horizontal ? c.fullWidth : c.fullHeight) * c.zoomDenominator;
  const double binning = double(c.binning) * (horizontal ? c.sensorBinningX : c.sensorBinningY);
  const double calibration = binning > 0 ? c.liveCalibration / binning : 0;
  const int unit = currentLengthUnit >= 0 && currentLengthUnit < kLengthUnitCount ? currentLengthUnit : 0;
  return ComputeRulerStep(a, b, calibration, 1, exponent, lengthUnits[unit]);
}

}  // namespace

int ComputeLiveRulerStepX(int& exponent) { return LiveRulerStep(true, exponent); }
int ComputeLiveRulerStepY(int& exponent) { return LiveRulerStep(false, exponent); }

void DrawLiveGrid(QPainter& p, const QRect& imageRect, const QPen& pen, bool astronomy) {
  const CaptureSizeRecord& c = g_captureSizes;
  if (c.previewWidth <= 0 || c.previewHeight <= 0 || c.zoomDenominator <= 0 || c.zoomNumerator <= 0) return;
  p.save();
  p.setPen(pen);
  const bool pixels = LiveRulerInPixels(astronomy);
  // Screen spacing of the major ticks on each axis.
  double step[2];
  for (int axis = 0; axis < 2; ++axis) {
    if (pixels) {
      step[axis] = double(RulerTickDivisor(c.zoomNumerator, c.zoomDenominator)) * 10 * c.zoomNumerator /
                   c.zoomDenominator;
    } else {
      int e = 0;
      const int m = axis == 0 ? ComputeLiveRulerStepX(e) : ComputeLiveRulerStepY(e);
      const double length = m * std::pow(10.0, e);
      step[axis] = axis == 0 ? LiveLengthToScreenX(length, 0) : LiveLengthToScreenY(length, 0);
    }
  }
  if (std::isfinite(step[0]) && step[0] >= 1)
    for (int k = 1;; ++k) {
      const int x = imageRect.left() + int(std::lround(k * step[0]));
      if (x > imageRect.right()) break;
      p.drawLine(x, imageRect.top(), x, imageRect.bottom());
    }
  if (std::isfinite(step[1]) && step[1] >= 1)
    for (int k = 1;; ++k) {
      const int y = imageRect.top() + int(std::lround(k * step[1]));
      if (y > imageRect.bottom()) break;
      p.drawLine(imageRect.left(), y, imageRect.right(), y);
    }
  p.restore();
}
