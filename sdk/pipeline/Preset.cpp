/*
 * Holds the preset table in memory and moves it to and from one configuration blob, leaving
 * parsing and the checksum to other code. The constructor forms the model name before loading,
 * because the name is compared with the one in the blob. The white-balance mode decides both the
 * name suffix and the blob key, so each mode has its own table.
 */
#include "sdk/pipeline/Preset.h"
#include "sdk/pipeline/PresetRead.h"

#include <cstring>
#include <new>

#include "platform/win/Utf.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"

const GUID kPresetTag = presetfile::LayoutOf(presetfile::kCurrentLayout).tag;

uint32_t PresetCrc32(const uint8_t* data, size_t length) { return presetfile::Crc32(data, length); }

int PgtTable::MatchModelName(const char16_t* blobName, size_t blobUnits, const char16_t* cameraName) {
  return presetfile::CompareModelName(blobName, blobUnits, cameraName, kPresetNameUnits);
}

int PresetParseBlob(const uint8_t* blob, size_t length, const char16_t* cameraName, std::vector<PresetRecord>& table) {
  if (length == 0 || !blob) return kPresetEmpty;
  return PgtTable::ReadLayout(0, blob, length, cameraName, table);
}

// Records start at byte 144 and the CRC takes the last four bytes, low byte first. Two records
// give 148 + 1040 = 1188 bytes, with the CRC at 1184.
std::vector<uint8_t> PresetBuildBlob(const char16_t name[kPresetNameUnits], const std::vector<PresetRecord>& table) {
  if (table.empty()) return {};
  size_t n = table.size();
  std::vector<uint8_t> blob(kPresetBlobHeader + n * sizeof(PresetRecord));
  std::memcpy(blob.data(), &kPresetTag, 16);
  std::memcpy(blob.data() + 16, name, kPresetNameUnits * 2);
  std::memcpy(blob.data() + 144, table.data(), n * sizeof(PresetRecord));
  uint32_t crc = PresetCrc32(blob.data(), blob.size() - 4);
  for (int i = 0; i < 4; ++i) blob[blob.size() - 4 + i] = uint8_t(crc >> (8 * i));
  return blob;
}

Preset::Preset(const DeviceModel* model, CameraConfig* config) : config_(config) {
  std::u16string name = model && model->name ? std::u16string(model->name) : std::u16string();
  if (config && !config->temptint) name += u"@WBRGB";
  win::U16Copy(modelName_, kPresetNameUnits, name);
  loadResult_ = Load();
}

const char* Preset::BlobKey() const { return config_ && !config_->temptint ? "pgt@WBRGB" : "pgt"; }

int Preset::Load() {
  records_.clear();
  if (!config_) return kPresetEmpty;
  std::vector<uint8_t> blob = config_->GetBlob(BlobKey());
  int r = PresetParseBlob(blob.data(), blob.size(), modelName_, records_);
  // A failed read leaves an empty table; the code tells the caller why.
  if (r < 0) records_.clear();
  if (LogDebugOn()) LogPrint("%s: ret = %d, count = %zu", "Preset::Load", r, records_.size());
  return r;
}

// Without a configuration there is nothing to write, which counts as success. Running out of
// memory gives -1 and leaves the stored blob unchanged.
int Preset::Save() {
  if (!config_) return 0;
  std::vector<uint8_t> blob;
  try {
    blob = PresetBuildBlob(modelName_, records_);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  config_->SetBlob(BlobKey(), blob.data(), blob.size());
  return 0;
}

PresetRecord Preset::GetRecord(size_t n) const {
  PresetRecord r;
  if (n < records_.size()) return records_[n];
  std::memset(&r, 0, sizeof r);
  return r;
}
