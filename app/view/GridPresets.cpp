#include "app/view/GridPresets.h"

#include "app/view/ViewSeams.h"

std::vector<GridPreset>& GridPresetList() {
  static std::vector<GridPreset> list;
  return list;
}

bool GridPresetNameTaken(const std::vector<GridPreset>& list, const QString& name) {
  for (const GridPreset& p : list)
    if (p.name == name) return true;
  return false;
}

bool LoadGridPresets() {
  std::vector<GridPreset> read;
  if (seams::ReadGridPresets(read) < 0) return false;
  GridPresetList() = std::move(read);
  return true;
}

bool StoreGridPresets() { return seams::WriteGridPresets(GridPresetList()) >= 0; }
