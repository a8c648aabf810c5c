// Camera presets the application keeps itself for the newer his devices of the capture engine:
// 24 numbers per preset, stored per device as a ".hpst" file (a format id, then sorted JSON) in
// the preset folder.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

// Marks a setting the device did not give; such a value is never sent back.
constexpr int32_t kPresetNotAvailable = INT32_MIN;  // 0x80000000

// Record order of the settings.
enum EnginePresetSetting : int {
  kEpFlipHorz, kEpFlipVert, kEpAeTarget, kEpDenoise, kEpWbMode, kEpExpoTime, kEpAutoExpo, kEpSharpness,
  kEpSaturation, kEpGamma, kEpContrast, kEpBrightness, kEpHz, kEpWbRed, kEpWbGreen, kEpWbBlue, kEpHue, kEpChrome,
  kEpBps, kEpLightAdjustment,
  kEpHisCount,  // the settings above are his properties
  kEpGain = kEpHisCount, kEpNegative, kEpCodec, kEpRes,
  kEpCount
};
static_assert(kEpCount == 24);

// JSON key of a setting, and the his property of the first kEpHisCount settings.
const char* EnginePresetKey(int setting);
int EnginePresetHisProperty(int setting);

struct EnginePreset {
  std::u16string name;
  int32_t values[kEpCount];
  EnginePreset() { std::fill(std::begin(values), std::end(values), kPresetNotAvailable); }
  bool operator==(const EnginePreset& o) const {
    return name == o.name && std::equal(std::begin(values), std::end(values), std::begin(o.values));
  }
};
using EnginePresetList = std::vector<EnginePreset>;

constexpr int kEnginePresetOk = 0, kEnginePresetOpen = -4, kEnginePresetFormat = -5;

nlohmann::json EnginePresetToJson(const EnginePreset& preset);
// False when a key is missing, the name is not a string or a setting is not a number or boolean.
bool EnginePresetFromJson(const nlohmann::json& object, EnginePreset& preset);

// The file's bytes: the format id, then the array of presets (indent 4, keys sorted).
std::string BuildEnginePresetStore(const EnginePresetList& list);
// 0 with `list` replaced, or -5 (too short, another format id, not JSON, not an array, a preset
// that does not convert) with `list` untouched.
int ParseEnginePresetStore(EnginePresetList& list, const std::string& bytes);
// The file: 0, -4 (cannot be opened or read) or -5; `list` replaced only on success.
int ReadEnginePresetFile(EnginePresetList& list, const std::filesystem::path& path);
// Replaces the file: 0, or -4 when it cannot be written.
int WriteEnginePresetFile(const std::filesystem::path& path, const EnginePresetList& list);

// Whether the bytes start with the store's format id (import tells the two preset files apart).
bool IsEnginePresetStore(const std::string& bytes);

// The per-user preset folder (created when missing); false when there is no data location.
bool GetPresetFolder(std::filesystem::path& folder);
// The store file name of a device: its name kept to characters a file name may hold, then
// ".hpst" (only "hpst" after a final dot; nothing when it ends in ".hpst" already).
QString EnginePresetFileName(const QString& deviceName);
