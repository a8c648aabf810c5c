// Count presets: the bytes of a preset list (MD5 of the text, then the JSON text), preset files
// (the extension as UTF-16LE, then the bytes), the profile values that hold them and the preset
// menu's offer. One set of functions serves every JSON member through its record's reader and
// writer.
#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/count/CountClass.h"

class Profile;

namespace count {

using Bytes = std::vector<uint8_t>;

// The most presets a list takes by saving, and the menu's commands.
constexpr size_t kMaxPresets = 32;
constexpr int kPresetSaveCommand = 31528;
constexpr int kPresetManageCommand = 31561;
constexpr int kPresetFirstCommand = 31529;
// The largest preset file that is read.
constexpr uint64_t kMaxPresetFileBytes = 64ull << 20;

// What each member supplies: extension, profile place.
struct PresetMember {
  const char16_t* extension;
  const char* section;
  const char* value;
};
extern const PresetMember kAutoPresets;           // ".capst", CountAutoDlg\preset1
extern const PresetMember kColorCubePresets;      // ".ccpst", CountColorCubeDlg\preset1
extern const PresetMember kOtsuPresets;           // ".ccpst", CountOtsuDlg\preset1
extern const PresetMember kHistogramRgbPresets;   // ".chpst", CountHistogramRGBDlg\preset1
extern const PresetMember kHistogramHsvPresets;   // ".chpst", CountHistogramHSVDlg\preset1
extern const PresetMember kOptionsPresets;        // ".copst", CountOption\preset

// A JSON array as preset bytes: digest of the text, then the text (indent 4, keys sorted, UTF-8
// unescaped). Empty when the text would be.
Bytes PresetBytesOfJson(const nlohmann::json& array);
// The JSON array of preset bytes; nothing when the digest differs, the text is no JSON or no
// array.
std::optional<nlohmann::json> PresetJsonOfBytes(const uint8_t* bytes, size_t size);

// Typed lists: a reader failure (missing key, wrong type) gives nothing.
template <class Record>
Bytes SerializePresets(const std::vector<Record>& list, void (*write)(nlohmann::json&, const Record&)) {
  nlohmann::json array = nlohmann::json::array();
  for (const Record& r : list) write(array.emplace_back(), r);
  return PresetBytesOfJson(array);
}

template <class Record>
std::optional<std::vector<Record>> DeserializePresets(const uint8_t* bytes, size_t size,
                                                      void (*read)(const nlohmann::json&, Record&)) {
  const std::optional<nlohmann::json> array = PresetJsonOfBytes(bytes, size);
  if (!array) return std::nullopt;
  std::vector<Record> list;
  try {
    for (const nlohmann::json& j : *array) read(j, list.emplace_back());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return list;
}

// The members' lists.
Bytes SerializeCountAutoPresets(const std::vector<CountAutoSave>& list);
std::optional<std::vector<CountAutoSave>> DeserializeCountAutoPresets(const Bytes& bytes);
Bytes SerializeCountOptionsPresets(const std::vector<CountOptionsSave>& list);
std::optional<std::vector<CountOptionsSave>> DeserializeCountOptionsPresets(const Bytes& bytes);

// Loading from the profile: a missing value or one of 16 bytes or fewer leaves the list as it
// is; otherwise the list becomes what the bytes hold, and an undecodable value is reported
// (false) with the list left as it was, so that nothing stored is lost by a later save.
bool LoadPresetBytes(const Profile* profile, const PresetMember& member, Bytes& bytes);
// Stores non-empty bytes as the member's profile value.
bool StorePresetBytes(Profile* profile, const PresetMember& member, const Bytes& bytes);

// Preset files. Reading answers the bytes after the extension, or a code: -4 the file cannot be
// opened, -5 a wrong prefix, a size above kMaxPresetFileBytes; 1 (silent) a file not longer than
// the prefix plus a digest, or one that cannot be read whole.
struct PresetFileRead {
  int code = 0;
  Bytes bytes;
};
PresetFileRead ReadPresetFile(const QString& path, const char16_t* extension);
// Writes the extension and the bytes through a temporary file renamed over the old one; false
// when the file could not be written.
bool WritePresetFile(const QString& path, const char16_t* extension, const Bytes& bytes);
// The extension's bytes as UTF-16LE without terminator.
Bytes ExtensionBytes(const char16_t* extension);

// A preset menu entry: its command and text ("&" doubled).
struct PresetMenuItem {
  int command;
  QString text;
};
// The items a menu offers: list positions 0 to 31 that pass the filter (`shown[i]` for position i;
// an empty filter passes all).
std::vector<PresetMenuItem> PresetMenuItems(const std::vector<std::u16string>& names,
                                            const std::vector<bool>& shown = {});

}  // namespace count

namespace count {

// Imports a preset file into `list`: 0 replaced, -4 / -5 as ShowPresetError takes them (a file
// without presets is -5), 1 ignored without a message. The list is kept on every failure.
template <class Record>
int ImportPresetFile(const QString& path, const char16_t* extension, void (*read)(const nlohmann::json&, Record&),
                     std::vector<Record>& list) {
  PresetFileRead file = ReadPresetFile(path, extension);
  if (file.code != 0) return file.code;
  std::optional<std::vector<Record>> got = DeserializePresets<Record>(file.bytes.data(), file.bytes.size(), read);
  if (!got || got->empty()) return -5;
  list = std::move(*got);
  return 0;
}

}  // namespace count
