// The process-wide capture size record and the sizes derived from it.
#include "app/core/CaptureSizes.h"

#include "app/core/ZoomTable.h"

// Holds the one record of preview, region, binning, rotation and zoom values, and derives the live
// view's sizes and length scales from it on every call, so no derived size can go stale. A size
// passes through fixed stages: region or preview, side swap under rotation, software binning, then
// zoom. The length conversions read the same record plus a separate unit factor. Zoom and binning
// start at 1 because they serve as divisors and multipliers.
CaptureSizeRecord g_captureSizes = [] {
  CaptureSizeRecord r{};
  r.zoomDenominator = r.zoomNumerator = 1;
  r.binning = r.sensorBinningX = r.sensorBinningY = 1;
  return r;
}();

namespace {

double g_unitsPerMetre = 1.0;

// A binned side: integer division, then even.
int32_t Binned(int32_t size) {
  const CaptureSizeRecord& c = g_captureSizes;
  if (c.binning == 1 || c.binning <= 0) return size;
  // Binning 3 on a side of 1000 gives 333, then 332 once the low bit is dropped. Without binning,
  // an odd size passes through unchanged.
  const int32_t q = size / c.binning;
  return q - (q & 1);
}

}  // namespace

void ResetCaptureSizes() {
  // The unit factor lives outside the record, so it survives this reset.
  CaptureSizeRecord r{};
  r.zoomDenominator = r.zoomNumerator = 1;
  r.binning = r.sensorBinningX = r.sensorBinningY = 1;
  g_captureSizes = r;
}

int UpdatePreviewSizes(int32_t width, int32_t height, int32_t ratioNumerator, int32_t ratioDenominator) {
  CaptureSizeRecord& c = g_captureSizes;
  if (c.previewWidth == width && c.previewHeight == height && c.ratioNumerator == ratioNumerator &&
      c.ratioDenominator == ratioDenominator)
    return 1;
  // The region fields stay as they are, so an active region keeps supplying the source frame size
  // after a preview change.
  c.previewWidth = width;
  c.previewHeight = height;
  c.ratioNumerator = ratioNumerator;
  c.ratioDenominator = ratioDenominator;
  return 0;
}

void ClearRegionSizes() {
  CaptureSizeRecord& c = g_captureSizes;
  c.regionWidth = c.regionHeight = c.regionX = c.regionY = 0;
  c.regionActive = 0;
}

void UpdateRegionSizes(int32_t width, int32_t height, int32_t x, int32_t y) {
  CaptureSizeRecord& c = g_captureSizes;
  // Compares with the stored preview size, so UpdatePreviewSizes has to run first when both
  // change.
  if (width == c.previewWidth && height == c.previewHeight && x == 0 && y == 0) {
    ClearRegionSizes();
    return;
  }
  c.regionWidth = width;
  c.regionHeight = height;
  c.regionX = x;
  c.regionY = y;
  c.regionActive = 1;
}

int32_t GetSourceFrameWidth() {
  const CaptureSizeRecord& c = g_captureSizes;
  return c.regionActive ? c.regionWidth : c.previewWidth;
}

int32_t GetSourceFrameHeight() {
  const CaptureSizeRecord& c = g_captureSizes;
  return c.regionActive ? c.regionHeight : c.previewHeight;
}

bool IsRotated90() { return g_captureSizes.rotation == 90 || g_captureSizes.rotation == 270; }

// The sides swap before binning, so rounding applies to the side actually shown.
int32_t GetLiveImageWidth() { return Binned(IsRotated90() ? GetSourceFrameHeight() : GetSourceFrameWidth()); }
int32_t GetLiveImageHeight() { return Binned(IsRotated90() ? GetSourceFrameWidth() : GetSourceFrameHeight()); }

int32_t GetLiveDisplayWidth() {
  const CaptureSizeRecord& c = g_captureSizes;
  return c.zoomDenominator ? MulDiv(GetLiveImageWidth(), c.zoomNumerator, c.zoomDenominator) : 0;
}

int32_t GetLiveDisplayHeight() {
  const CaptureSizeRecord& c = g_captureSizes;
  return c.zoomDenominator ? MulDiv(GetLiveImageHeight(), c.zoomNumerator, c.zoomDenominator) : 0;
}

int32_t GetLiveZoomPercent() {
  const CaptureSizeRecord& c = g_captureSizes;
  return c.zoomDenominator ? MulDiv(c.zoomNumerator, 100, c.zoomDenominator) : 100;
}

void SetLiveLengthUnitFactor(double unitsPerMetre) {
  // Zero and negative factors are ignored, since LengthToScreen divides by this value.
  if (unitsPerMetre > 0) g_unitsPerMetre = unitsPerMetre;
}

double LiveLengthUnitFactor() { return g_unitsPerMetre; }

namespace {

// d / (n * e) at the live zoom; 0 when a divisor is missing (nothing calibrated or sized yet).
double LengthToScreen(double length, double subtract, int32_t sensorBinning, int32_t preview, int32_t full) {
  const CaptureSizeRecord& c = g_captureSizes;
  const double b = double(c.binning) * sensorBinning;
  // A missing divisor makes the length count as 0, leaving just the offset.
  if (b == 0 || c.zoomDenominator == 0) return -subtract;
  double d, n;
  if (c.ratioNumerator != 0 && c.ratioDenominator != 0) {
    // Calibration is per full-resolution pixel, so binning and the preview ratio shrink it. Length
    // 100 at 1000000 units per metre, calibration 2000000, binning 1, ratio 2/1 and zoom 1/2 gives
    // 100 preview pixels, then 50 on screen.
    d = length * c.liveCalibration / b * c.ratioDenominator;
    n = c.ratioNumerator;
  } else {
    d = length * c.liveCalibration / b * preview;
    n = full;
  }
  if (n == 0) return -subtract;
  return c.zoomNumerator * (d / (n * g_unitsPerMetre)) / c.zoomDenominator - subtract;
}

}  // namespace

double LiveLengthToScreenX(double length, double subtract) {
  const CaptureSizeRecord& c = g_captureSizes;
  return LengthToScreen(length, subtract, c.sensorBinningX, c.previewWidth, c.fullWidth);
}

double LiveLengthToScreenY(double length, double subtract) {
  const CaptureSizeRecord& c = g_captureSizes;
  return LengthToScreen(length, subtract, c.sensorBinningY, c.previewHeight, c.fullHeight);
}

CalibrationScale GetCalibrationScaleSizes() {
  const CaptureSizeRecord& c = g_captureSizes;
  if (c.ratioNumerator != 0 && c.ratioDenominator != 0)
    return {c.ratioNumerator * c.sensorBinningX * c.binning, c.ratioDenominator};
  // The denominator is 0 until a preview width is stored, so check it before dividing.
  return {c.fullWidth * c.sensorBinningX * c.binning, c.previewWidth};
}

bool RectContains(const LiveRect& inner, const LiveRect& outer) {
  return inner.left >= outer.left && outer.right >= inner.right && inner.top >= outer.top &&
         outer.bottom >= inner.bottom;
}
