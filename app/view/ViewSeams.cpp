#include "app/view/ViewSeams.h"

namespace seams {

bool ShiftLayerSet(CScopeView*, int, int) { return false; }
bool RestoreSegmentationSplit(CScopeView*, int) { return false; }
void RemoveSegmentationSplit(CScopeView*, int) {}

}  // namespace seams

namespace seams {

int GetViewOverlayValue() { return 0; }
bool CalibrationDialogOpen(const CScopeView*) { return false; }
bool OpenCalibrationDialog(CScopeView*, int, const double*) { return false; }

}  // namespace seams

namespace seams {

bool CurrentMagnification(QString&, double&) { return false; }

}  // namespace seams
