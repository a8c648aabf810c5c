#include "app/view/ViewSeams.h"

namespace seams {

bool ShiftLayerSet(CScopeView*, int, int) { return false; }
bool RestoreSegmentationSplit(CScopeView*, int) { return false; }
void RemoveSegmentationSplit(CScopeView*, int) {}

}  // namespace seams
