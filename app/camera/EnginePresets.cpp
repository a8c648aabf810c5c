/*
 * Turns lists of camera presets into the bytes of a store file and back. Writing goes from preset
 * to JSON object to an array behind the format id, and then to the file; reading runs the same
 * steps backwards and checks each one. One table, indexed by setting, gives both directions the
 * JSON keys. The readers fill a local object and hand it over once the whole input has converted,
 * so a failed read leaves the caller's preset or list as it was.
 */
#include "app/camera/EnginePresets.h"

#include "app/camera/PresetJson.h"
#include "app/measure/settings/MeasureText.h"
#include "app/core/UserDataPath.h"
#include "platform/win/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

// {986AF868-8994-44D9-9ACF-1AAF413C9442} in its binary layout.
constexpr uint8_t kStoreId[16] = {0x68, 0xF8, 0x6A, 0x98, 0x94, 0x89, 0xD9, 0x44,
                                  0x9A, 0xCF, 0x1A, 0xAF, 0x41, 0x3C, 0x94, 0x42};
// A store holds a few kilobytes; anything far larger is not one.
constexpr uint64_t kMaxStoreBytes = 64ull << 20;

struct Setting {
  const char* key;
  int hisProperty;  // 0: not a his property
};
// Indexed by EnginePresetSetting, so the rows must keep the order of that enum: a swapped row
// would store a value under another setting's key.
constexpr Setting kSettings[kEpCount] = {
    {"fliphorz", 2},   {"flipvert", 3},    {"aexpotarget", 4}, {"denoise", 5},     {"wbmode", 16},
    {"expotime", 17},  {"aexpo", 19},      {"sharpness", 22},  {"saturation", 23}, {"gamma", 24},
    {"contrast", 25},  {"brightness", 26}, {"hz", 27},         {"wbred", 28},      {"wbgreen", 29},
    {"wbblue", 30},    {"hue", 31},        {"chrome", 32},     {"bps", 50},        {"light_adjustment", 51},
    {"again", 0},      {"negative", 0},    {"codec", 0},       {"res", 0}};

}  // namespace

const char* EnginePresetKey(int setting) {
  return setting >= 0 && setting < kEpCount ? kSettings[setting].key : "";
}

// The bound is kEpHisCount, not kEpCount: kEpWbMode gives 16, while kEpGain and the settings after
// it give 0, as an index out of range does.
int EnginePresetHisProperty(int setting) {
  return setting >= 0 && setting < kEpHisCount ? kSettings[setting].hisProperty : 0;
}

nlohmann::json EnginePresetToJson(const EnginePreset& preset) {
  nlohmann::json o = nlohmann::json::object();
  o["name"] = WstringToUtf8(preset.name);
  // Unavailable settings are written too, as INT32_MIN, because the reader refuses an object that
  // lacks a key.
  for (int i = 0; i < kEpCount; ++i) o[kSettings[i].key] = preset.values[i];
  return o;
}

bool EnginePresetFromJson(const nlohmann::json& object, EnginePreset& preset) {
  if (!object.is_object()) return false;
  auto name = object.find("name");
  if (name == object.end() || !name->is_string()) return false;
  EnginePreset p;
  for (int i = 0; i < kEpCount; ++i)
    if (!ReadPresetJsonInt(object, kSettings[i].key, p.values[i])) return false;
  try {
    p.name = Utf8ToWstring(name->get_ref<const std::string&>());
  } catch (const std::range_error&) {
    return false;
  }
  preset = std::move(p);
  return true;
}

std::string BuildEnginePresetStore(const EnginePresetList& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const EnginePreset& p : list) array.push_back(EnginePresetToJson(p));
  std::string out(reinterpret_cast<const char*>(kStoreId), sizeof kStoreId);
  // With the replace handler, invalid UTF-8 in a name becomes a replacement character; the default
  // handler would throw.
  out += array.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
  return out;
}

bool IsEnginePresetStore(const std::string& bytes) {
  return bytes.size() >= sizeof kStoreId && std::memcmp(bytes.data(), kStoreId, sizeof kStoreId) == 0;
}

int ParseEnginePresetStore(EnginePresetList& list, const std::string& bytes) {
  // A file holding just the 16 id bytes has no JSON behind them and is refused here.
  if (bytes.size() <= sizeof kStoreId || !IsEnginePresetStore(bytes)) return kEnginePresetFormat;
  // The last argument turns exceptions off; a syntax error comes back as a discarded value
  // instead.
  const nlohmann::json doc = nlohmann::json::parse(bytes.begin() + sizeof kStoreId, bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return kEnginePresetFormat;
  EnginePresetList read;
  read.reserve(doc.size());
  for (const nlohmann::json& o : doc) {
    EnginePreset p;
    if (!EnginePresetFromJson(o, p)) return kEnginePresetFormat;
    read.push_back(std::move(p));
  }
  list = std::move(read);
  return kEnginePresetOk;
}

int ReadEnginePresetFile(EnginePresetList& list, const std::filesystem::path& path) {
  // Opened at its end, so that tellg gives the size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return kEnginePresetOpen;
  const std::streamoff end = in.tellg();
  if (end < 0) return kEnginePresetOpen;
  // The size is checked before the buffer is allocated, so a huge file costs no memory.
  if (uint64_t(end) <= sizeof kStoreId || uint64_t(end) > kMaxStoreBytes) return kEnginePresetFormat;
  std::string bytes(size_t(end), '\0');
  in.seekg(0);
  in.read(bytes.data(), end);
  if (in.gcount() != end) return kEnginePresetOpen;
  return ParseEnginePresetStore(list, bytes);
}

int WriteEnginePresetFile(const std::filesystem::path& path, const EnginePresetList& list) {
  return win::WriteFileAtomic(path, BuildEnginePresetStore(list)) == 0 ? kEnginePresetOk : kEnginePresetOpen;
}

bool GetPresetFolder(std::filesystem::path& folder) { return GetUserDataPath(folder, nullptr); }

// Refused characters are dropped, not replaced: "Cam:1/A" becomes "Cam1A.hpst", "Cam." becomes
// "Cam.hpst" and "X.HPST" stays as it is.
QString EnginePresetFileName(const QString& deviceName) {
  // The name comes from the device: nothing in it may lead out of the preset folder.
  static const QString kRefused = QStringLiteral("<>:\"/\\|?*");
  QString name;
  for (QChar c : deviceName)
    if (c.unicode() >= 0x20 && !kRefused.contains(c)) name += c;
  if (name.endsWith(QLatin1String(".hpst"), Qt::CaseInsensitive)) return name;
  return name + (name.endsWith('.') ? QLatin1String("hpst") : QLatin1String(".hpst"));
}
