/*
 * Turns preset lists into checked bytes and back, and moves those bytes between the profile,
 * preset files and the caller. Saving runs from records to a JSON array, to PresetBytesOfJson,
 * then to StorePresetBytes or WritePresetFile; loading takes the reverse path and ends in
 * PresetJsonOfBytes, which accepts only text whose digest matches. Failures come back as empty
 * bytes, an empty optional, false or a code, and the functions keep no state between calls.
 */
#include "app/count/CountPresets.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>

#include "app/core/Md5Digest.h"
#include "app/core/Profile.h"
#include "platform/win/Utf.h"

namespace count {

const PresetMember kAutoPresets{u".capst", "CountAutoDlg", "preset1"};
// Shares its extension with kOtsuPresets, as the two histogram members share theirs, so the prefix
// check does not tell their files apart; the profile section does keep the stored lists separate.
const PresetMember kColorCubePresets{u".ccpst", "CountColorCubeDlg", "preset1"};
const PresetMember kOtsuPresets{u".ccpst", "CountOtsuDlg", "preset1"};
const PresetMember kHistogramRgbPresets{u".chpst", "CountHistogramRGBDlg", "preset1"};
const PresetMember kHistogramHsvPresets{u".chpst", "CountHistogramHSVDlg", "preset1"};
const PresetMember kOptionsPresets{u".copst", "CountOption", "preset"};

Bytes PresetBytesOfJson(const nlohmann::json& array) {
  std::string text;
  try {
    // The strict handler throws on text that is not valid UTF-8. The result is then empty, which
    // StorePresetBytes refuses, so the value already in the profile stays.
    text = array.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return {};
  }
  if (text.empty()) return {};
  Bytes out(16 + text.size());
  Md5::Digest(text.data(), text.size(), out.data());
  std::memcpy(out.data() + 16, text.data(), text.size());
  return out;
}

std::optional<nlohmann::json> PresetJsonOfBytes(const uint8_t* bytes, size_t size) {
  if (!bytes || size < 16) return std::nullopt;
  uint8_t digest[16];
  Md5::Digest(bytes + 16, size - 16, digest);
  if (std::memcmp(digest, bytes, 16) != 0) return std::nullopt;
  // Parsing with exceptions off gives a discarded value for malformed text, which the next line
  // tests.
  nlohmann::json j = nlohmann::json::parse(bytes + 16, bytes + size, nullptr, false, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  return j;
}

Bytes SerializeCountAutoPresets(const std::vector<CountAutoSave>& list) {
  return SerializePresets<CountAutoSave>(list, &ToJson);
}

std::optional<std::vector<CountAutoSave>> DeserializeCountAutoPresets(const Bytes& bytes) {
  return DeserializePresets<CountAutoSave>(bytes.data(), bytes.size(), &FromJson);
}

Bytes SerializeCountOptionsPresets(const std::vector<CountOptionsSave>& list) {
  return SerializePresets<CountOptionsSave>(list, &CountOptionsSaveToJson);
}

std::optional<std::vector<CountOptionsSave>> DeserializeCountOptionsPresets(const Bytes& bytes) {
  return DeserializePresets<CountOptionsSave>(bytes.data(), bytes.size(), &CountOptionsSaveFromJson);
}

bool LoadPresetBytes(const Profile* profile, const PresetMember& member, Bytes& bytes) {
  bytes.clear();
  if (!profile) return false;
  std::optional<std::vector<uint8_t>> stored = profile->GetBinary(member.section, member.value);
  // Exactly 16 bytes would be a digest with no text, so such a value counts as absent, not as
  // damaged.
  if (!stored || stored->size() <= 16) return false;
  bytes = std::move(*stored);
  return true;
}

bool StorePresetBytes(Profile* profile, const PresetMember& member, const Bytes& bytes) {
  if (!profile || bytes.empty()) return false;
  return profile->WriteBinary(member.section, member.value, bytes.data(), bytes.size());
}

Bytes ExtensionBytes(const char16_t* extension) {
  Bytes out;
  // Low byte first: "." (0x2E) becomes 2E 00, and the six characters of ".capst" make 12 bytes.
  for (size_t i = 0, n = win::U16Len(extension); i < n; ++i) {
    out.push_back(uint8_t(extension[i] & 0xFF));
    out.push_back(uint8_t(extension[i] >> 8));
  }
  return out;
}

PresetFileRead ReadPresetFile(const QString& path, const char16_t* extension) {
  PresetFileRead r;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    r.code = -4;
    return r;
  }
  const Bytes prefix = ExtensionBytes(extension);
  const uint64_t size = uint64_t(file.size());
  // With a 12-byte prefix a file of 28 bytes or fewer stops here. The test must precede the memcmp
  // below, which reads the whole prefix. The upper limit is likewise tested before the buffer is
  // allocated.
  if (size <= prefix.size() + 16) {
    r.code = 1;
    return r;
  }
  if (size > kMaxPresetFileBytes) {
    r.code = -5;
    return r;
  }
  Bytes all(size);
  if (uint64_t(file.read(reinterpret_cast<char*>(all.data()), qint64(size))) != size) {
    r.code = 1;
    return r;
  }
  if (std::memcmp(all.data(), prefix.data(), prefix.size()) != 0) {
    r.code = -5;
    return r;
  }
  r.bytes.assign(all.begin() + std::ptrdiff_t(prefix.size()), all.end());
  return r;
}

bool WritePresetFile(const QString& path, const char16_t* extension, const Bytes& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (!bytes.empty()) {
    const Bytes prefix = ExtensionBytes(extension);
    if (file.write(reinterpret_cast<const char*>(prefix.data()), qint64(prefix.size())) != qint64(prefix.size()) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())) {
      file.cancelWriting();
      return false;
    }
  }
  return file.flush() && file.commit();
}

std::vector<PresetMenuItem> PresetMenuItems(const std::vector<std::u16string>& names,
                                            const std::vector<bool>& shown) {
  std::vector<PresetMenuItem> items;
  for (size_t i = 0; i < names.size() && i < kMaxPresets; ++i) {
    if (!shown.empty() && (i >= shown.size() || !shown[i])) continue;
    QString text = QString::fromStdString(win::Utf16ToUtf8(names[i]));
    text.replace(QStringLiteral("&"), QStringLiteral("&&"));
    // The command follows the list position, not the place in the menu: position 3 gets 31532 even
    // when earlier entries are filtered out. The last position, 31, gets 31560, just below
    // kPresetManageCommand.
    items.push_back({kPresetFirstCommand + int(i), text});
  }
  return items;
}

}  // namespace count
