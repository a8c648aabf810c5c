// Calls of the image view into subsystems that are not part of the program yet. Each does
// nothing or answers "none" until its owner fills it in.
#pragma once

#include <QString>

#include <cstdint>

class CScopeView;

namespace seams {

// Measurement layers: moves every object of the view's layer set by (dx, dy); false: no layer set.
bool ShiftLayerSet(CScopeView* view, int dx, int dy);
// Segmentation: restores the view's segmentation run to the split with this id; false: none.
bool RestoreSegmentationSplit(CScopeView* view, int id);
// Segmentation: deletes the split with this id.
void RemoveSegmentationSplit(CScopeView* view, int id);

}  // namespace seams

namespace seams {

// Calibration dialog of the view: whether one is open; opening one with the line (false: none
// could be opened).
bool CalibrationDialogOpen(const CScopeView* view);
bool OpenCalibrationDialog(CScopeView* view, int objectiveIndex, const double line[4]);

}  // namespace seams

namespace seams {

// Magnification table: the name and calibration (pixels per metre) of the current objective or
// magnification entry; false when there is none.
bool CurrentMagnification(QString& name, double& pixelsPerMetre);

}  // namespace seams

namespace seams {

// Measurement layers: the layer count and whether the layer set's image rectangle is empty.
int LayerCount(const CScopeView* view);
bool LayerSetImageRectEmpty(const CScopeView* view);

}  // namespace seams

namespace seams {

void CloseCalibrationDialog(CScopeView* view);

}  // namespace seams

