// What the image views ask of modules that plug into them (measurement layers, counting,
// calibration, magnifications): each through the registry in force or the view's document, and
// each answering "none" or doing nothing while its module is not there.
#pragma once

#include <QString>

#include "app/core/ModuleRegistry.h"
#include "app/view/ViewEnv.h"

class CScopeView;
namespace core {
class CountRun;
class CountWindows;
class LayerSet;
struct ManualCountState;
}  // namespace core

namespace modules {

// ---- measurement layers ----
// The view's layer set; null without one.
core::LayerSet* Layers(const CScopeView* view);
int LayerCount(const CScopeView* view);
bool HasCurrentLayer(const CScopeView* view);
// True without a layer set.
bool LayerSetImageRectEmpty(const CScopeView* view);
// Moves every object of the view's layer set by (dx, dy); false: nothing moved.
bool ShiftLayerSet(CScopeView* view, int dx, int dy);

// ---- counting ----
core::CountWindows* Counting();
// The view's manual count dialog; null: none.
core::ManualCountState* ManualDialog(const CScopeView* view);
bool AutoDialogOpen(const CScopeView* view);
bool AutoPicking(const CScopeView* view);
// The view's running segmentation; null: none.
core::CountRun* CountRunOf(const CScopeView* view);
// Restores the view's segmentation run to the split with this id; false: none.
bool RestoreSegmentationSplit(CScopeView* view, int id);
// Deletes the split with this id from the run.
void RemoveSegmentationSplit(CScopeView* view, int id);

// ---- calibration ----
// The view's calibration dialog: whether one is open; opening one with the line (false: none
// could be opened); the line moved by the mouse; closing it.
bool CalibrationDialogOpen(const CScopeView* view);
bool OpenCalibrationDialog(CScopeView* view, int objectiveIndex, const double line[4]);
void SetCalibrationDialogLine(CScopeView* view, const double line[4]);
void CloseCalibrationDialog(CScopeView* view);
// The name and calibration (pixels per metre) of the current objective or magnification entry;
// false when there is none.
bool CurrentMagnification(QString& name, double& pixelsPerMetre);

}  // namespace modules
