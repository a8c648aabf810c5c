// The camera library's view of the shared preset-table reader: blobs into PresetRecord tables.
#pragma once

#include "sdk/pipeline/Preset.h"
#include "sdk/pipeline/PresetFile.h"

namespace PgtTable {
// A blob of the given layout (0: any) through the shared reader: 0, or a negative code with
// the table untouched.
int ReadLayout(int layout, const uint8_t* blob, size_t length, const char16_t* cameraName,
               std::vector<PresetRecord>& table);
}  // namespace PgtTable
