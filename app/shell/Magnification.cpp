/*
 * Reads, checks and writes two kinds of file, the magnification table and the list of targets, and
 * answers which calibration applies now. A table file's layout is told by its length, older
 * layouts are converted, and an MD5 digest at the end must match. The table is one static object
 * shared by the queries, the edit command and the toolbar lists; after a change
 * PublishMagnificationLists must run, or the lists keep the old entries. In the queries a selected
 * nosepiece objective comes before the table's current entry.
 */
#include "app/shell/Magnification.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "app/camera/NosepieceInfo.h"
#include "app/core/AppContext.h"
#include "app/core/CommandIds.h"
#include "app/core/CurrentMagnification.h"
#include "app/core/ModuleRegistry.h"
#include "app/shell/ToolbarLists.h"
#include "app/core/MeasurementServices.h"
#include "app/core/UserDataPath.h"
#include "app/core/Md5Digest.h"
#include "app/view/ViewEnv.h"
#include "platform/ui/Message.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/Utf.h"

namespace {

constexpr size_t kTableBytes = sizeof(MagnificationEntry) * MagnificationTable::kRoom;  // 0x1A000
// The entries are followed by a 4-byte index and a 16-byte digest: 106496 + 20 = 106516 bytes.
constexpr size_t kCurrentFormBytes = kTableBytes + 4 + 16;
// {81A389EF-C8BE-4A93-9DE7-5B60075A7472} in its memory form.
constexpr uint8_t kTargetMagic[16] = {0xEF, 0x89, 0xA3, 0x81, 0xBE, 0xC8, 0x93, 0x4A,
                                      0x9D, 0xE7, 0x5B, 0x60, 0x07, 0x5A, 0x74, 0x72};
constexpr uint64_t kTargetFileLimit = 64ull << 20;

void Digest(const void* bytes, size_t size, uint8_t out[16]) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytes, uint32_t(size));
  MD5Final(out, &ctx);
}

// Table + index + digest of both, checked; the payload is the table part.
bool DigestMatches(const std::string& bytes) {
  uint8_t d[16];
  // The subtraction needs at least 16 bytes; the caller has already matched the size to a known
  // layout.
  Digest(bytes.data(), bytes.size() - 16, d);
  return std::memcmp(d, bytes.data() + bytes.size() - 16, 16) == 0;
}

int32_t ReadI32(const char* p) {
  int32_t v;
  // Copied byte by byte because a position in a file buffer need not be aligned for an integer.
  std::memcpy(&v, p, 4);
  return v;
}
uint32_t ReadU32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// An older layout: `entry` bytes per entry, `rows` rows, a 64-byte UTF-16 name or a 32-byte
// narrow one, the value as a double or an integer.
struct OldForm {
  size_t length, rows, entry;
  bool narrowName, integerValue, stopAtEmpty;
};
// Each length is rows * entry + 4 + 16: 1024 * 72 + 20 = 73748, 1024 * 68 + 20 = 69652 and 20 * 36
// + 20 = 740. The lengths differ, so the size alone picks the layout; a new row must keep that
// true.
constexpr OldForm kOldForms[] = {
    {73748, 1024, 72, false, false, false},
    {69652, 1024, 68, false, true, true},
    {740, 20, 36, true, true, true},
};

void ConvertOld(const OldForm& f, const char* data, MagnificationTable& t) {
  // Cleared first, because rows after an early stop and fields the old layouts lack are not
  // written below.
  t.Clear();
  for (size_t i = 0; i < f.rows; ++i) {
    const char* row = data + i * f.entry;
    MagnificationEntry& e = t.entries[i];
    const size_t nameBytes = f.narrowName ? 32 : 64;
    if (f.narrowName) {
      // A narrow name may fill all 32 bytes without an ending zero, so the search for its end is
      // bounded.
      const std::string_view name(row, strnlen(row, nameBytes));
      win::U16Copy(e.name, 32, win::Utf8ToUtf16(name));
    } else {
      std::memcpy(e.name, row, 64);
      e.name[31] = 0;
    }
    if (f.stopAtEmpty && e.name[0] == 0) break;
    if (f.integerValue) e.calibration = double(ReadI32(row + nameBytes));
    else std::memcpy(&e.calibration, row + nameBytes, 8);
  }
  // The index lies behind all rows, even when the loop stopped early: at 20 * 36 = 720 in the
  // smallest layout.
  t.index = ReadI32(data + f.rows * f.entry);
}

bool ReadMagnificationBytes(const std::string& bytes, MagnificationTable& t) {
  if (bytes.size() == kCurrentFormBytes) {
    if (!DigestMatches(bytes)) return false;
    std::memcpy(t.entries.data(), bytes.data(), kTableBytes);
    t.index = ReadI32(bytes.data() + kTableBytes);
    return true;
  }
  for (const OldForm& f : kOldForms)
    if (bytes.size() == f.length) {
      if (!DigestMatches(bytes)) return false;
      ConvertOld(f, bytes.data(), t);
      return true;
    }
  return false;
}


}  // namespace

// ---- Table ------------------------------------------------------------------------------------

MagnificationTable& TheMagnificationTable() {
  static MagnificationTable table;
  return table;
}

bool LoadMagnificationFile(MagnificationTable& table, const std::filesystem::path& path) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes, kCurrentFormBytes) || !ReadMagnificationBytes(bytes, table)) {
    // A failed load leaves an empty table, so a caller that wants to keep its entries must load
    // into another one.
    table.Clear();
    return false;
  }
  const int used = table.UsedCount();
  // With 3 used entries an index of 7 becomes 2 and -5 becomes -1. For an empty table the index
  // stays as read.
  if (used > 0) {
    if (table.index < 0) table.index = -1;
    else if (table.index >= used) table.index = used - 1;
  }
  return true;
}

bool SaveMagnificationFile(const MagnificationTable& table, const std::filesystem::path& path) {
  std::string bytes(kTableBytes + 4, '\0');
  std::memcpy(bytes.data(), table.entries.data(), kTableBytes);
  std::memcpy(bytes.data() + kTableBytes, &table.index, 4);
  uint8_t d[16];
  // The digest covers entries and index together and is taken before it is appended itself.
  Digest(bytes.data(), bytes.size(), d);
  bytes.append(reinterpret_cast<const char*>(d), 16);
  return win::WriteFileAtomic(path, bytes) == 0;
}

void LoadDefaultMagnificationFile() {
  std::filesystem::path path;
  if (GetUserDataPath(path, u".magn")) LoadMagnificationFile(TheMagnificationTable(), path);
  else TheMagnificationTable().Clear();
  // Runs after a failed load too, so the lists do not go on showing entries the table has lost.
  PublishMagnificationLists();
}

void SaveDefaultMagnificationFile() {
  std::filesystem::path path;
  if (GetUserDataPath(path, u".magn")) SaveMagnificationFile(TheMagnificationTable(), path);
}

// ---- Targets ----------------------------------------------------------------------------------

QStringList DefaultTargets() {
  return {"Sun", "Moon", "Mercury", "Venus", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune", "Pluto"};
}

// The layout is the 16-byte magic, a 4-byte count, the records and a 16-byte digest. A record is a
// 4-byte length in UTF-16 units and the text, so a file with only "Sun" has 16 + 4 + (4 + 6) + 16
// = 46 bytes.
bool LoadTargetFile(const std::filesystem::path& path, QStringList& list) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes, kTargetFileLimit) || bytes.size() < 16 + 4 + 16) return false;
  if (std::memcmp(bytes.data(), kTargetMagic, 16) != 0) return false;
  const char* p = bytes.data();
  size_t at = 16;
  const size_t end = bytes.size() - 16;  // the digest follows the records
  const uint32_t count = ReadU32(p + at);
  at += 4;
  // Every record takes at least its 4-byte length: a larger claim cannot be in the file.
  if (uint64_t(count) * 4 > end - at) return false;
  QStringList read;
  read.reserve(qsizetype(count));
  for (uint32_t i = 0; i < count; ++i) {
    if (end - at < 4) return false;
    const uint64_t chars = ReadU32(p + at);
    at += 4;
    // The length is held in 64 bits so that doubling it cannot wrap; a claim beyond the records is
    // refused before memory is taken for it.
    if (chars * 2 > end - at) return false;
    std::u16string name(size_t(chars), u'\0');
    std::memcpy(name.data(), p + at, size_t(chars) * 2);
    at += size_t(chars) * 2;
    read.append(QString::fromStdU16String(name));
  }
  uint8_t d[16];
  // The digest leaves out the magic and starts at the count. It is looked for right after the last
  // record, where the checks above have left at least 16 bytes.
  Digest(p + 16, at - 16, d);
  if (std::memcmp(d, p + at, 16) != 0) return false;
  // The caller's list is replaced only now, so a file refused at any step leaves it unchanged.
  list = read;
  return true;
}

bool SaveTargetFile(const std::filesystem::path& path, const QStringList& list) {
  std::string bytes(reinterpret_cast<const char*>(kTargetMagic), 16);
  const uint32_t count = uint32_t(list.size());
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  for (const QString& name : list) {
    const std::u16string s = name.toStdU16String();
    // The length counts UTF-16 units, not bytes, as LoadTargetFile expects.
    const uint32_t n = uint32_t(s.size());
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    bytes.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  }
  uint8_t d[16];
  Digest(bytes.data() + 16, bytes.size() - 16, d);
  bytes.append(reinterpret_cast<const char*>(d), 16);
  return win::WriteFileAtomic(path, bytes) == 0;
}

bool LoadDefaultTargets(QStringList& list) {
  std::filesystem::path path;
  return GetUserDataPath(path, u".tgt") && LoadTargetFile(path, list);
}

// ---- Calibration queries ----------------------------------------------------------------------

bool CurrentNoseObjective(NoseObjective& objective) {
  const NosepieceInfo& info = TheNosepieceInfo();
  const int i = CurrentObjectiveIndex();
  // The index is checked against the objectives before it is used; on failure the caller's
  // objective is left unchanged.
  if (!info.Configured() || i < 0 || i >= int(info.objectives.size())) return false;
  objective.name = info.objectives[size_t(i)].name;
  objective.calibration = info.objectives[size_t(i)].calibration;
  return true;
}

bool MagnificationNameExists(const QString& name) {
  const MagnificationTable& t = TheMagnificationTable();
  const int used = t.UsedCount();
  for (int i = 0; i < used; ++i)
    if (t.Name(i).compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool IsNoseObjectiveSelected() {
  NoseObjective o;
  return CurrentNoseObjective(o);
}

bool MagnificationStateTest() {
  const MagnificationTable& t = TheMagnificationTable();
  // True means there is no usable current entry: the index is out of range or its name is empty.
  // The range tests come first because they guard the array access.
  return t.index < 0 || t.index >= MagnificationTable::kRoom || t.entries[size_t(t.index)].name[0] == 0;
}

QString GetCurrentMagnificationEntry() {
  NoseObjective o;
  if (CurrentNoseObjective(o)) return o.name;
  if (MagnificationStateTest()) return QString();
  const MagnificationTable& t = TheMagnificationTable();
  return t.Name(t.index);
}

bool GetCurrentCalibrationValue(double& out) {
  out = 0;
  NoseObjective o;
  // A selected objective decides alone. If its calibration is zero, negative or not finite, the
  // result is 0 and the table is not asked.
  if (CurrentNoseObjective(o)) {
    out = o.calibration > 0 && std::isfinite(o.calibration) ? o.calibration : 0;
  } else if (!MagnificationStateTest()) {
    const double v = TheMagnificationTable().entries[size_t(TheMagnificationTable().index)].calibration;
    out = v > 0 && std::isfinite(v) ? v : 0;
  }
  return out > 0;
}

double GetCurrentCalibration(CalibrationSizes sizes) {
  double value = 0;
  if (!GetCurrentCalibrationValue(value)) return 0;
  // Adapts the value to a picture of another size: 2000000 with full 4000 and current 1000 gives
  // 500000. If either size is 0 the value stays unscaled.
  if (sizes.full != 0 && sizes.current != 0) value = value * double(sizes.current) / double(sizes.full);
  return value;
}

// ---- Command and toolbar lists ----------------------------------------------------------------

void OnMagnificationCommand() {
  MagnificationTable& table = TheMagnificationTable();
  // The edit runs on a copy, so the shared table changes only when EditMagnifications returns
  // true.
  auto copy = std::make_unique<MagnificationTable>(table);
  if (core::MeasurementPanes* measurement = EnvService<core::MeasurementPanes>();
      measurement && measurement->EditMagnifications(*copy))
    table = *copy;
  const int used = table.UsedCount();
  // Editing may have left fewer entries than the index needs: with 2 left, an index of 4 becomes
  // 1. A negative one becomes -1, no current entry.
  if (used > 0 && (table.index < 0 || table.index >= used)) table.index = table.index < 0 ? -1 : used - 1;
  SaveDefaultMagnificationFile();
  PublishMagnificationLists();
  // Posted last, when the table and the lists are already up to date, and also after an edit that
  // was not accepted.
  if (Env().app) Env().app->PostToMainWindow(msg::kMagnificationChanged, 1, 0);
}

void PublishMagnificationLists() {
  const MagnificationTable& t = TheMagnificationTable();
  ToolbarLists& l = TheToolbarLists();
  const int used = t.UsedCount();
  l.magnifications.clear();
  l.magnifications.reserve(size_t(used));
  // Each entry carries the unit it was calibrated in: selecting it selects that unit.
  for (int i = 0; i < used; ++i) l.magnifications.push_back({t.Name(i), core::EntryUnit(t.entries[size_t(i)])});
  // An index outside the used entries, as with an empty table, is published as -1.
  l.currentMagnification = t.index >= 0 && t.index < used ? t.index : -1;
}

void PublishTargets(const QStringList& targets, const QString& current) {
  ToolbarLists& l = TheToolbarLists();
  l.targets = targets;
  // An empty current target is shown as "NA".
  l.currentTarget = current.isEmpty() ? QString("NA") : current;
}

namespace {

// The live calibration pane's entry: the magnification table's current entry.
class TableMagnification : public core::CurrentMagnification {
 public:
  bool Current(QString& name, double& pixelsPerMetre) const override {
    double c = 0;
    // The outputs are written only on success. Value and name both prefer the nosepiece objective,
    // so they belong to the same entry.
    if (!GetCurrentCalibrationValue(c) || !(c > 0)) return false;
    name = GetCurrentMagnificationEntry();
    pixelsPerMetre = c;
    return true;
  }
};

}  // namespace

void RegisterCurrentMagnification(core::ModuleRegistry& registry) {
  registry.Provide<core::CurrentMagnification>(std::make_shared<TableMagnification>());
}
