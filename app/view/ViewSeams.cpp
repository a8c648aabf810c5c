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

#include "app/view/GridPresets.h"
#include "app/view/LayerSetSeams.h"

namespace seams {

// The file reader and writer are not in the program yet: "not available".
int ReadGridPresets(std::vector<GridPreset>& list) {
  list.clear();
  return -1;
}
int WriteGridPresets(const std::vector<GridPreset>&) { return -1; }
int LayerCount(const CScopeView* view) {
  const auto& count = TheLayerSetSeams().layerCount;
  return count ? count(view) : 0;
}
bool LayerSetImageRectEmpty(const CScopeView*) { return true; }

}  // namespace seams

namespace seams {

void CloseCalibrationDialog(CScopeView*) {}

}  // namespace seams

namespace seams {

int ReadGridPresetFile(const QString&, std::vector<GridPreset>& list) {
  list.clear();
  return -1;
}
int WriteGridPresetFile(const QString&, const std::vector<GridPreset>&) { return -1; }

}  // namespace seams
