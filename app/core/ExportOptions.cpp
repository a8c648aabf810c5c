/*
 * Reads zoom and weight from the profile, clamps them and scales the size to the image height.
 * Without a profile the defaults are zoom 100 and weight 1.
 */
#include "app/core/ExportOptions.h"

#include <algorithm>

#include "app/core/Profile.h"

namespace {

int StoredExportValue(const Profile* profile, const char* section, const char* entry, int def) {
  return profile ? profile->GetInt(section, entry, def) : def;
}

}  // namespace

core::ExportOptions StoredExportOptions(const Profile* profile, int imageHeight) {
  const int zoom = std::clamp(StoredExportValue(profile, "ExportOptions", "fontzoom", 100), 25, 400);
  const int weight = std::clamp(StoredExportValue(profile, "ExportOptions", "fontweight", 1), 0, 2);
  // Both divisions truncate, the height's first: height 1000 gives 15, and zoom 150 makes that 22.
  // Heights below 64 give size 0.
  return {zoom * (imageHeight * 16 / 1024) / 100, weight};
}

core::ExportOptions StoredManualCountExportOptions(const Profile* profile, int imageHeight) {
  const int zoom = std::clamp(StoredExportValue(profile, "ManualCountExport", "zoom", 100), 25, 400);
  const int weight = std::clamp(StoredExportValue(profile, "ManualCountExport", "weight", 1), 0, 2);
  return {zoom * (imageHeight * 100 / 1024) / 100, weight};
}
