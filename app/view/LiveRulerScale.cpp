/*
 * This code turns the sizes, zoom, binning and calibration in g_captureSizes into ruler steps, a
 * grid over the live image, scale bars and a tick spacing. LiveRulerInPixels decides first whether
 * lengths can be used at all; otherwise the grid and ticks count pixels and there is no bar. Steps
 * come from ComputeRulerStep as a mantissa and a power of ten. UpdateEngineRulerScale gathers the
 * bar and the spacing and passes them to the engine.
 */
#include "app/view/LiveRulerScale.h"

#include <QPainter>

#include <cmath>

#include <algorithm>

#include "app/core/MulDiv.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/shell/Magnification.h"
#include "app/core/CaptureSizes.h"
#include "app/view/RulerSteps.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "platform/win/Utf.h"

// The sizes and the calibration take part in the divisions of the length path, so a missing one
// switches to pixels.
bool LiveRulerInPixels(bool astronomy) {
  const CaptureSizeRecord& c = g_captureSizes;
  return astronomy || currentLengthUnit == 0 || c.fullWidth == 0 || c.fullHeight == 0 || c.previewWidth == 0 ||
         c.previewHeight == 0 || c.liveCalibration <= 0;
}

namespace {

int LiveRulerStep(bool horizontal, int& exponent) {
  const CaptureSizeRecord& c = g_captureSizes;
  const bool ratio = c.ratioNumerator != 0 && c.ratioDenominator != 0;
  // a / b is the number of screen pixels per full-resolution pixel. Preview width 1000, full width
  // 4000 and zoom 1/2 give 1000/8000, or 1/8; a known ratio of 4/1 gives the same without the
  // sizes.
  const int a = ratio ? c.ratioDenominator * c.zoomNumerator
                      : (horizontal ? c.previewWidth : c.previewHeight) * c.zoomNumerator;
  const int b = ratio ? c.ratioNumerator * c.zoomDenominator
                      : (horizontal ? c.fullWidth : c.fullHeight) * c.zoomDenominator;
  const double binning = double(c.binning) * (horizontal ? c.sensorBinningX : c.sensorBinningY);
  // Binned pixels cover more of the object, so fewer make up a length: a calibration of 100000
  // with a total binning of 2 becomes 50000.
  const double calibration = binning > 0 ? c.liveCalibration / binning : 0;
  // An index outside the table falls back to entry 0 and keeps the access in bounds.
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
      // A mantissa of 5 with exponent -1 is a step of 0.5 units.
      const double length = m * std::pow(10.0, e);
      step[axis] = axis == 0 ? LiveLengthToScreenX(length, 0) : LiveLengthToScreenY(length, 0);
    }
  }
  // With a step of zero the loop would never pass the right edge, and with a tiny one the lines
  // would fill the image. Each axis is tested alone, so one can be drawn without the other.
  if (std::isfinite(step[0]) && step[0] >= 1)
    for (int k = 1;; ++k) {
      // Rounding the product and not the step keeps errors from adding up: a step of 33.4 puts
      // lines at 33, 67 and 100.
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

// ---- the engine's scale -------------------------------------------------------------------------

namespace {

double PowerOfTen(int e) { return std::pow(10.0, e); }

// A bar's text: "1/10(mm)" below one unit, else "200 um" (the space as the measurement
// settings ask).
std::u16string ScaleBarText(int m, int e, const LengthUnitRecord& unit) {
  while (m > 9) m /= 10, ++e;
  // At most 16 code units are read, so an abbreviation without an ending zero within that length
  // does not run on.
  const QString abbreviation = QString::fromUtf16(unit.abbreviation, qsizetype(win::U16LenBounded(unit.abbreviation, 16)));
  QString text;
  // The loop above has brought m down to one digit, so a negative exponent does mean less than one
  // unit. 20 with -1 becomes 2 with 0 and reads as 2 units, while 2 with -1 reads "2/10".
  if (e < 0) text = QString("%1/%2(%3)").arg(m).arg(qlonglong(PowerOfTen64(-e))).arg(abbreviation);
  else text = QString("%1%2%3").arg(qlonglong(m) * qlonglong(PowerOfTen64(e))).arg(measureDefaults.DrawSize_Space ? " " : "").arg(abbreviation);
  return text.toStdU16String();
}

}  // namespace

// Returns a default LiveScaleBar when lengths cannot be used, and one with just the preview part
// when the still sizes are missing.
LiveScaleBar ComputeLiveScaleBar(bool astronomy) {
  LiveScaleBar out;
  const CaptureSizeRecord& c = g_captureSizes;
  if (LiveRulerInPixels(astronomy) || currentLengthUnit < 0 || currentLengthUnit >= kLengthUnitCount) return out;
  const LengthUnitRecord& unit = lengthUnits[currentLengthUnit];
  const double binning = double(c.binning) * c.sensorBinningX;
  if (unit.ratio <= 0 || binning <= 0) return out;
  const double calibration = c.liveCalibration / binning;
  const bool ratio = c.ratioNumerator != 0 && c.ratioDenominator != 0;
  const int n = ratio ? c.ratioNumerator : c.fullWidth, d = ratio ? c.ratioDenominator : c.previewWidth;
  int e = 0;
  // Large previews get longer bars.
  int m = ComputeRulerStep(d, n, calibration, std::max(c.previewHeight / 768.0, 1.0), e, unit);
  // With calibration 4000, unit ratio 1, a step of 0.1, full width 4000 and preview width 1000,
  // the bar is 4000 * 0.1 * 1000 / 4000 = 100 pixels long.
  out.previewLength = int(std::lround(calibration * (m * PowerOfTen(e) * d) / (n * unit.ratio)));
  out.previewText = ScaleBarText(m, e, unit);

  const bool stillRatio = c.stillRatioNumerator != 0 && c.stillRatioDenominator != 0;
  if (!stillRatio && (c.stillFullWidth <= 0 || c.stillWidth <= 0)) return out;
  const int sn = stillRatio ? c.stillRatioNumerator : c.stillFullWidth;
  const int sd = stillRatio ? c.stillRatioDenominator : c.stillWidth;
  // m and e are reused here, so the preview text must already be made. The still bar takes the
  // calibration without the live binning.
  m = ComputeRulerStep(sd, sn, c.liveCalibration, 1, e, unit);
  out.stillLength = int(std::lround(c.liveCalibration * m * PowerOfTen(e) * sd / (unit.ratio * sn)));
  out.stillText = ScaleBarText(m, e, unit);
  return out;
}

int LiveTickSpacing(bool astronomy) {
  const CaptureSizeRecord& c = g_captureSizes;
  if (LiveRulerInPixels(astronomy)) {
    if (c.zoomDenominator <= 0) return 0;
    // One tenth of the grid's pixel spacing, widened to 64 bits before the multiplication.
    return int(int64_t(RulerTickDivisor(c.zoomNumerator, c.zoomDenominator)) * c.zoomNumerator / c.zoomDenominator);
  }
  int e = 0;
  const int m = ComputeLiveRulerStepX(e);
  // Dividing by 10.0 keeps the fraction; with an integer division a mantissa of 5 would give 0.
  const double spacing = LiveLengthToScreenX(m / 10.0 * PowerOfTen(e), 0);
  // The upper bound keeps the rounded value within an int; unusable spacings become 0.
  return std::isfinite(spacing) && spacing > 0 && spacing < 1e9 ? int(std::lround(spacing)) : 0;
}

void UpdateEngineRulerScale(CScopeFrame& frame) {
  const bool astronomy = Env().astronomy;
  const int tick = LiveTickSpacing(astronomy);
  const LiveScaleBar bar = ComputeLiveScaleBar(astronomy);
  TrelvoSource* const source = frame.engineSource;
  if (!source) return;
  // The string is held in a local so that the pointer from c_str stays valid through the call
  // below.
  const std::u16string objective = GetCurrentMagnificationEntry().toStdU16String();
  trelvo_set_scale(source, bar.previewLength, bar.previewText.c_str(), bar.stillLength, bar.stillText.c_str(),
                   objective.c_str());
  trelvo_set_tick(source, tick);
}
