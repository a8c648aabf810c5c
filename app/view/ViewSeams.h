// Calls of the image view into subsystems that are not part of the program yet. Each does
// nothing or answers "none" until its owner fills it in.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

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
// could be opened); the line moved by the mouse.
bool CalibrationDialogOpen(const CScopeView* view);
bool OpenCalibrationDialog(CScopeView* view, int objectiveIndex, const double line[4]);
void SetCalibrationDialogLine(CScopeView* view, const double line[4]);

// The calibration dialog's owner fills these; unset, no dialog is ever open.
struct CalibrationDialogHooks {
  std::function<bool(const CScopeView*)> isOpen;
  std::function<bool(CScopeView*, int objectiveIndex, const double line[4])> open;
  std::function<void(CScopeView*, const double line[4])> setLine;
  std::function<void(CScopeView*)> close;
};
CalibrationDialogHooks& TheCalibrationDialogHooks();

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

