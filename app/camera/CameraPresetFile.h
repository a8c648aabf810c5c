// Camera preset files (".pgt"): the application's entry to the shared preset-table reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// One preset of an SDK camera as the camera library keeps it (520 bytes; its settings are the
// library's).
struct CameraPresetRecord {
  uint8_t bytes[520];
};
static_assert(sizeof(CameraPresetRecord) == 520);

// The whole file in memory against the open camera's preset model name (zero-terminated,
// "@WBRGB" appended in RGB-gain mode): 0 with `records` replaced by the file's records, or
// -5 (not a preset file of a known layout, wrong size or CRC), -6 (another product), -7 (the
// same model on the other USB generation), -8 (the other white-balance mode), `records` then
// untouched.
int ReadCameraPresetFile(const uint8_t* data, uint32_t size, const char16_t* cameraModel,
                         std::vector<CameraPresetRecord>& records);
// The model comparison alone: 0, -6, -7 or -8 (each name read within 64 units).
int ComparePresetModelName(const char16_t* fileModel, const char16_t* cameraModel);

// A camera preset file of the current layout: format id, the 64-unit model name as the camera
// gives it, the records, then the CRC-32 of everything before it (148 + 520 x n bytes).
std::vector<uint8_t> BuildCameraPresetFile(const char16_t (&model)[64], const std::vector<CameraPresetRecord>& records);
// Writes that file: 0, -1 when the bytes cannot be allocated, -4 when the file cannot be written.
int WriteCameraPresetFile(const std::filesystem::path& path, const char16_t (&model)[64],
                          const std::vector<CameraPresetRecord>& records);
