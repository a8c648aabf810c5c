#include "app/view/ViewSeams.h"

namespace seams {

bool ShiftLayerSet(CScopeView*, int, int) { return false; }
bool RestoreSegmentationSplit(CScopeView*, int) { return false; }
void RemoveSegmentationSplit(CScopeView*, int) {}

}  // namespace seams

namespace seams {

bool CalibrationDialogOpen(const CScopeView*) { return false; }
bool OpenCalibrationDialog(CScopeView*, int, const double*) { return false; }

}  // namespace seams

namespace seams {

bool CurrentMagnification(QString&, double&) { return false; }

}  // namespace seams

#include "app/view/LayerSetSeams.h"

namespace seams {

int LayerCount(const CScopeView* view) {
  const auto& count = TheLayerSetSeams().layerCount;
  return count ? count(view) : 0;
}
bool LayerSetImageRectEmpty(const CScopeView*) { return true; }

}  // namespace seams

namespace seams {

void CloseCalibrationDialog(CScopeView*) {}

}  // namespace seams

