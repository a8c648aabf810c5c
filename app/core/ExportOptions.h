// The stored sizes of what exports burn into an image: the measurement labels and the
// manual-count marks, scaled to the image's height.
#pragma once

#include "app/core/MeasurementServices.h"

class Profile;

// ExportOptions\fontzoom (25..400) and fontweight (0..2) applied to an image of this height:
// label size = fontzoom x (height x 16 / 1024) / 100.
core::ExportOptions StoredExportOptions(const Profile* profile, int imageHeight);
// ManualCountExport\zoom (25..400) and weight (0..2): mark size = zoom x (height x 100 / 1024) / 100.
core::ExportOptions StoredManualCountExportOptions(const Profile* profile, int imageHeight);
