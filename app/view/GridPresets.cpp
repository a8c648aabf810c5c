/*
 * Holds the process-wide list of grid presets and turns it into a binary file and back: a 16-byte
 * tag, a count, each preset's UTF-16 name and line records, then an MD5 digest. One reader serves
 * both file layouts, which differ in tag and record size; the older one is tried when the current
 * one is rejected. Reading fills a local list that replaces the caller's after the digest has
 * matched. Writing builds the complete file in memory before it touches the disk.
 */
#include "app/view/GridPresets.h"

#include <QFile>

#include <cstring>
#include <filesystem>
#include <string>

#include "app/core/UserDataPath.h"
#include "sdk/usb/Md5.h"
#include "platform/win/AtomicFile.h"

namespace {

// {71F3FFEC-983D-4E6A-A97D-F2B2BCA8468E} and {2BD8D5E1-AD17-4F98-B699-F74F8739FA2E} in the
// binary GUID layout (first three fields little-endian).
constexpr uint8_t kTag[16] = {0xEC, 0xFF, 0xF3, 0x71, 0x3D, 0x98, 0x6A, 0x4E,
                              0xA9, 0x7D, 0xF2, 0xB2, 0xBC, 0xA8, 0x46, 0x8E};
constexpr uint8_t kTagV1[16] = {0xE1, 0xD5, 0xD8, 0x2B, 0x17, 0xAD, 0x98, 0x4F,
                                0xB6, 0x99, 0xF7, 0x4F, 0x87, 0x39, 0xFA, 0x2E};
// Far above 20 presets of long names and many lines; larger files are not preset files.
constexpr qint64 kMaxFileBytes = qint64(64) << 20;

// Reads one layout from the file's bytes; `record` is 16 (current) or 8 (older) bytes.
int ReadLayout(const QString& path, const uint8_t (&tag)[16], size_t record, std::vector<GridPreset>& list) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return -2;
  // The size is tested before readAll, so a huge file is refused without being loaded into memory.
  if (f.size() > kMaxFileBytes) return -3;
  const QByteArray bytes = f.readAll();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  const uint64_t size = uint64_t(bytes.size());
  if (size < 16 || std::memcmp(p, tag, 16) != 0) return -3;
  uint64_t at = 16;
  // Every count and length is bounded by the bytes that remain before the digest.
  auto remaining = [&] { return at + 16 <= size ? size - 16 - at : 0; };
  auto u32 = [&](uint32_t& v) {
    if (remaining() < 4) return false;
    std::memcpy(&v, p + at, 4);
    at += 4;
    return true;
  };
  std::vector<GridPreset> read;
  uint32_t count = 0;
  // A preset takes at least 8 bytes, its name length and its record count. With 800 bytes left a
  // count above 100 is therefore refused before reserve allocates for it; the 64-bit product
  // cannot wrap.
  if (!u32(count) || uint64_t(count) * 8 > remaining()) return -3;
  read.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    GridPreset preset;
    uint32_t length = 0, records = 0;
    // The length counts UTF-16 units, not bytes: a name of 5 units takes 10 bytes.
    if (!u32(length) || uint64_t(length) * 2 > remaining()) return -3;
    std::u16string name(length, u'\0');
    std::memcpy(name.data(), p + at, size_t(length) * 2);
    at += uint64_t(length) * 2;
    preset.name = QString::fromStdU16String(name);
    if (!u32(records) || uint64_t(records) * record > remaining()) return -3;
    preset.items.resize(records);
    for (GuideLine& g : preset.items) {
      // Cleared first because an 8-byte record carries no spacing, which then stays 0.
      g = GuideLine{0, 0, 0};
      std::memcpy(&g.flags, p + at, 4);
      std::memcpy(&g.position, p + at + 4, 4);
      if (record == 16) std::memcpy(&g.spacing, p + at + 8, 8);
      at += record;
    }
    read.push_back(std::move(preset));
  }
  if (size - at < 16) return -3;
  uint8_t digest[16];
  // The digest runs from the count to the last record and leaves out the tag. The writer must
  // cover the same range or its files are refused here.
  Md5::Digest(p + 16, size_t(at - 16), digest);
  if (std::memcmp(digest, p + at, 16) != 0) return -3;
  list = std::move(read);
  return 0;
}

void Append(std::string& out, const void* data, size_t n) { out.append(static_cast<const char*>(data), n); }

}  // namespace

std::vector<GridPreset>& GridPresetList() {
  static std::vector<GridPreset> list;
  return list;
}

bool GridPresetNameTaken(const std::vector<GridPreset>& list, const QString& name) {
  for (const GridPreset& p : list)
    if (p.name == name) return true;
  return false;
}

int ReadGridPresetFile(const QString& path, std::vector<GridPreset>& list) { return ReadLayout(path, kTag, 16, list); }

int ReadGridPresetFileV1(const QString& path, std::vector<GridPreset>& list) {
  return ReadLayout(path, kTagV1, 8, list);
}

int ReadGridPresets(const QString& path, std::vector<GridPreset>& list) {
  // A failed read keeps the caller's list: an import of a bad file must not wipe the presets.
  std::vector<GridPreset> read;
  int rc = ReadGridPresetFile(path, read);
  // Only a format error leads to the second attempt; a file that cannot be opened keeps its -2.
  if (rc == -3) rc = ReadGridPresetFileV1(path, read);
  if (rc == 0) list = std::move(read);
  return rc;
}

int WriteGridPresetFile(const QString& path, const std::vector<GridPreset>& list) {
  std::string out;
  Append(out, kTag, 16);
  const uint32_t count = uint32_t(list.size());
  Append(out, &count, 4);
  for (const GridPreset& preset : list) {
    const uint32_t length = uint32_t(preset.name.size());
    Append(out, &length, 4);
    Append(out, preset.name.utf16(), size_t(length) * 2);
    const uint32_t records = uint32_t(preset.items.size());
    Append(out, &records, 4);
    // Written field by field as 4 + 4 + 8 bytes, the 16-byte record ReadLayout expects, so padding
    // in the struct cannot reach the file.
    for (const GuideLine& g : preset.items) {
      Append(out, &g.flags, 4);
      Append(out, &g.position, 4);
      Append(out, &g.spacing, 8);
    }
  }
  uint8_t digest[16];
  Md5::Digest(out.data() + 16, out.size() - 16, digest);
  Append(out, digest, 16);
  // Whatever error the atomic writer reports, the caller sees -2.
  return win::WriteFileAtomic(std::filesystem::path(path.toStdString()), out) == 0 ? 0 : -2;
}

namespace {

bool GridFilePath(QString& path) {
  std::filesystem::path p;
  if (!GetUserDataPath(p, u".grid")) return false;
  path = QString::fromStdString(p.string());
  return true;
}

}  // namespace

bool LoadGridPresets() {
  QString path;
  // Without a user data path nothing is read and the list stays as it is.
  return GridFilePath(path) && ReadGridPresets(path, GridPresetList()) == 0;
}

bool SaveGridPresets() {
  QString path;
  return GridFilePath(path) && WriteGridPresetFile(path, GridPresetList()) == 0;
}
