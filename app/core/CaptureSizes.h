// The sizes of the running camera, kept once for the process: the live view, its rulers, the
// camera pane and the measurement code all read the same record. It describes the source whose
// frame reported its sizes last.
#pragma once

#include <cstdint>

struct CaptureSizeRecord {
  int32_t fullWidth;
  int32_t fullHeight;
  int32_t previewWidth;
  int32_t previewHeight;
  int32_t ratioNumerator;  // 0 and 0: unknown
  int32_t ratioDenominator;
  int32_t regionWidth;  // region of interest in preview pixels
  int32_t regionHeight;
  int32_t regionX;
  int32_t regionY;
  int32_t stillFullWidth;
  int32_t stillFullHeight;
  int32_t stillWidth;
  int32_t stillHeight;
  int32_t stillRatioNumerator;
  int32_t stillRatioDenominator;
  int32_t zoomDenominator;  // copy of the live view's zoom
  int32_t zoomNumerator;
  double liveCalibration;  // pixels per metre at full resolution; <= 0 uncalibrated
  uint8_t regionActive;
  uint8_t regionSupported;
  int32_t binning;  // software binning, 1..8
  int32_t sensorBinningX;
  int32_t sensorBinningY;
  int32_t rotation;  // 0, 90, 180, 270
};

extern CaptureSizeRecord g_captureSizes;

// A numerator/denominator pair whose quotient scales a calibration to a capture size.
struct CalibrationScale {
  int32_t numerator;
  int32_t denominator;
};

// Everything 0, zoom 1/1, binning 1, sensor binning 1 x 1, rotation 0.
void ResetCaptureSizes();
// 1 when all four already equal the stored values (nothing changes); else stores them, 0.
int UpdatePreviewSizes(int32_t width, int32_t height, int32_t ratioNumerator, int32_t ratioDenominator);
// A region equal to the whole preview at offset 0 clears the region instead.
void UpdateRegionSizes(int32_t width, int32_t height, int32_t x, int32_t y);
void ClearRegionSizes();

// The frames as the source delivers them: the region when one is in force, else the preview.
int32_t GetSourceFrameWidth();
int32_t GetSourceFrameHeight();
// Live image as the view shows it: region (or preview) size, swapped under rotation 90/270,
// divided by the software binning and made even.
int32_t GetLiveImageWidth();
int32_t GetLiveImageHeight();
// The live image size at the live zoom: the live view's scroll sizes.
int32_t GetLiveDisplayWidth();
int32_t GetLiveDisplayHeight();
int32_t GetLiveZoomPercent();
bool IsRotated90();

// Length units per metre of the current length unit (1 until the measurement units set it).
void SetLiveLengthUnitFactor(double unitsPerMetre);
double LiveLengthUnitFactor();
// A length in the current unit as screen pixels of the live view, minus `subtract`.
double LiveLengthToScreenX(double length, double subtract);
double LiveLengthToScreenY(double length, double subtract);

// Scale pair of the live image: the ratio when known, else full width against preview width,
// both times the sensor and software binning.
CalibrationScale GetCalibrationScaleSizes();

// A live region: left, top, right, bottom in live-image pixels.
struct LiveRect {
  float left;
  float top;
  float right;
  float bottom;
  bool operator==(const LiveRect&) const = default;
};

// inner lies within outer (edges may touch).
bool RectContains(const LiveRect& inner, const LiveRect& outer);

// Activity bit of the camera pane that marks a size change not yet applied; the view clears it
// through the pane once the engine restarted the source.
constexpr uint32_t kActivitySizePending = 4096;

// Binning and rotation sections of the camera pane, for the active capture frame with an SDK
// camera: unless forced, nothing happens when the camera already has the value.
void OnActiveCameraBinChanged(int value, bool force);
void OnActiveCameraRotationChanged(int value, bool force);
// The drawn region of interest on (or off) the active capture frame's camera.
void ApplyRoiToActiveCamera(bool on);
