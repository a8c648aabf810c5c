// Calls of the image view into subsystems that are not part of the program yet. Each does
// nothing or answers "none" until its owner fills it in.
#pragma once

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
