#include "sdk/pipeline/Preset.h"

#include <cstring>
#include <new>

#include <boost/crc.hpp>

#include "platform/win/Utf.h"
#include "sdk/api/CameraConfig.h"
#include "sdk/api/Log.h"
#include "sdk/usb/DeviceModel.h"

const GUID kPresetTag = {0x205B1ADE, 0x4D8A, 0x488B, {0x92, 0xCE, 0x97, 0x97, 0x5B, 0x32, 0xB8, 0x94}};

uint32_t PresetCrc32(const uint8_t* data, size_t length) {
  boost::crc_32_type crc;
  crc.process_bytes(data, length);
  return crc.checksum();
}

namespace {

uint32_t ReadLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::u16string_view StripSuffix(std::u16string_view s, std::u16string_view suffix) {
  if (s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix) s.remove_suffix(suffix.size());
  return s;
}

}  // namespace

int PgtTable::MatchModelName(const char16_t* blobName, size_t blobUnits, const char16_t* cameraName) {
  std::u16string_view a(blobName, win::U16LenBounded(blobName, blobUnits));
  std::u16string_view b(cameraName, win::U16LenBounded(cameraName, kPresetNameUnits));
  if (a == b) return 0;
  a = StripSuffix(a, u"@WBRGB");
  b = StripSuffix(b, u"@WBRGB");
  if (a == b) return kPresetOtherWbMode;
  a = StripSuffix(StripSuffix(a, u"(USB2.0)"), u"(USB3.0)");
  b = StripSuffix(StripSuffix(b, u"(USB2.0)"), u"(USB3.0)");
  return a == b ? kPresetOtherUsb : kPresetOtherModel;
}

namespace {

// The stored name is copied out so that an unaligned blob is never read as char16_t.
int MatchStoredName(const uint8_t* at, size_t units, const char16_t* cameraName) {
  char16_t name[kPresetNameUnits] = {};
  std::memcpy(name, at, units * 2);
  return PgtTable::MatchModelName(name, units, cameraName);
}

int ParseCurrent(const uint8_t* blob, size_t length, const char16_t* cameraName, std::vector<PresetRecord>& table) {
  // The length is checked before the name so that a short blob is never read past its end.
  if (length < kPresetBlobHeader || (uint64_t(length) - kPresetBlobHeader) % sizeof(PresetRecord) != 0)
    return kPresetBadFormat;
  if (int r = MatchStoredName(blob + 16, kPresetNameUnits, cameraName); r < 0) return r;
  if (PresetCrc32(blob, length - 4) != ReadLe32(blob + length - 4)) return kPresetBadFormat;
  size_t n = (length - kPresetBlobHeader) / sizeof(PresetRecord);
  std::vector<PresetRecord> records(n);
  if (n) std::memcpy(records.data(), blob + 144, n * sizeof(PresetRecord));
  for (auto& r : records) {
    if (r.settings.expoTimeDamp > 1000) r.settings.expoTimeDamp = 0;
    if (r.settings.expoGainDamp > 1000) r.settings.expoGainDamp = 0;
  }
  table = std::move(records);
  return 0;
}

}  // namespace

int PresetParseBlob(const uint8_t* blob, size_t length, const char16_t* cameraName, std::vector<PresetRecord>& table) {
  if (length == 0 || !blob) return kPresetEmpty;
  if (length < 84) return kPresetBadFormat;
  if (std::memcmp(blob, &kPresetTag, 16) == 0) return ParseCurrent(blob, length, cameraName, table);
  if (int layout = PgtTable::OlderLayout(blob)) return PgtTable::ReadFormat(layout, blob, length, cameraName, table);
  return kPresetBadFormat;
}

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
  if (r < 0) records_.clear();
  if (LogDebugOn()) LogPrint("%s: ret = %d, count = %zu", "Preset::Load", r, records_.size());
  return r;
}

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
