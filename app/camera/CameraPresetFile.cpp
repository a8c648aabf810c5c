#include "app/camera/CameraPresetFile.h"

#include <cstring>

#include "sdk/pipeline/PresetFile.h"

int ReadCameraPresetFile(const uint8_t* data, uint32_t size, const char16_t* cameraModel,
                         std::vector<CameraPresetRecord>& records) {
  std::vector<uint8_t> bytes;
  const int r = presetfile::Read(data, size, cameraModel, presetfile::kNameUnits, bytes);
  if (r < 0) return r;
  std::vector<CameraPresetRecord> out(bytes.size() / sizeof(CameraPresetRecord));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  records = std::move(out);
  return 0;
}

int ComparePresetModelName(const char16_t* fileModel, const char16_t* cameraModel) {
  return presetfile::CompareModelName(fileModel, presetfile::kNameUnits, cameraModel, presetfile::kNameUnits);
}
