/*
 * Keeps the one nosepiece description, the current objective index and the protocol name as
 * function-local statics, and moves the description between memory, JSON and the per-user file. At
 * start-up the file is read first, the protocol is then derived from the vendor through kVendors,
 * and the saved index is checked last because it depends on the number of objectives. The same
 * vendor table supplies the list of the set-up dialog. The accessors hand out plain references
 * without a lock.
 */
#include "app/camera/NosepieceInfo.h"

#include "app/core/UserDataPath.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

using nlohmann::json;

namespace {

// {F4DAB33E-3B52-4F26-A600-125615B27351} in binary GUID order.
constexpr unsigned char kNoseGuid[16] = {0x3E, 0xB3, 0xDA, 0xF4, 0x52, 0x3B, 0x26, 0x4F,
                                         0xA6, 0x00, 0x12, 0x56, 0x15, 0xB2, 0x73, 0x51};
constexpr uint64_t kMaxNoseFileBytes = 16u << 20;

// The names are UTF-8. Row 0 is special: BuildNoseVendorList() puts it first whatever the sort
// order.
struct VendorRow {
  const char* protocol;
  const char* key;
  const char* company;  // null: offered to every company
  const char* english;
  const char* hans;
  const char* hant;
};

// The protocol of each vendor's turret. Rows 2-9 belong to companies of their own; they are
// offered only to that company.
const VendorRow kVendors[] = {
    {"quenmaris", "generic", nullptr, "Generic", "通用", "通用"},
    {"quenmaris", "alder", "Alder Instrument Works", "Alder", "桤木", "榿木"},
    {"quenmaris", "birch", "Birch Optical Works", "Birch", "桦木", "樺木"},
    {"quenmaris", "cedar", "Cedar Scientific Works", "Cedar", "雪松", "雪松"},
    {"quenmaris", "elm", "Elm Imaging Works", "Elm", "榆木", "榆木"},
    {"quenmaris", "fir", "Fir Precision Works", "Fir", "冷杉", "冷杉"},
    {"quenmaris", "hazel", "Hazel Lab Works", "Hazel", "榛木", "榛木"},
    {"quenmaris", "larch", "Larch Vision Works", "Larch", "落叶松", "落葉松"},
    {"quenmaris", "maple", "Maple Micro Works", "Maple", "枫木", "楓木"},
    {"dalvek", "dalvek", nullptr, "Dalvek", "丹克", "丹克"},
};

// The calibration is written as the hex digits of its raw bytes, so it comes back bit for bit,
// with no decimal rounding. 1.0 becomes "000000000000f03f".
json ObjectiveToJson(const nosepiece::NoseObjective& o) {
  unsigned char bytes[8];
  std::memcpy(bytes, &o.calibration, 8);  // little-endian on every target we build for
  static const char kHex[] = "0123456789abcdef";
  std::string xy;
  for (unsigned char b : bytes) xy += kHex[b >> 4], xy += kHex[b & 15];
  return json{{"name", o.name.toStdString()}, {"unit", o.unit.toStdString()}, {"xy", xy}};
}

// The exception ends the whole parse; ParseNosepieceFile() catches it and refuses the file.
int NoseHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("not a hex digit");
}

// All three members must be present as strings, or at() and get() throw. An "xy" that is not 16
// characters long is accepted and leaves the calibration at 0, which means uncalibrated.
nosepiece::NoseObjective ObjectiveFromJson(const json& j) {
  nosepiece::NoseObjective o;
  const std::string xy = j.at("xy").get<std::string>();
  o.name = QString::fromStdString(j.at("name").get<std::string>());
  o.unit = QString::fromStdString(j.at("unit").get<std::string>());
  if (xy.size() == 16) {
    unsigned char bytes[8];
    for (size_t i = 0; i < 8; ++i)
      bytes[i] = static_cast<unsigned char>(NoseHexDigit(xy[2 * i]) << 4 | NoseHexDigit(xy[2 * i + 1]));
    std::memcpy(&o.calibration, bytes, 8);
  }
  return o;
}

NosepieceInfo InfoFromJson(const json& j) {
  NosepieceInfo info;
  info.com = QString::fromStdString(j.at("com").get<std::string>());
  info.vendor = j.at("vendor").get<std::string>();
  const json& vec = j.at("vec");
  // Checked by hand because a range-for over another JSON type would not fail: null yields no
  // elements and a number yields itself.
  if (!vec.is_array()) throw json::type_error::create(302, std::string("type must be array, but is ") + vec.type_name(), &vec);
  for (const json& e : vec) info.objectives.push_back(ObjectiveFromJson(e));
  info.electric = true;
  // "electric" is optional: when it is missing or not a boolean, the nosepiece counts as
  // motorised.
  if (auto it = j.find("electric"); it != j.end() && it->is_boolean()) info.electric = it->get<bool>();
  return info;
}

// Numbers count from 1, so an unnamed third objective becomes "#3".
void NameUnnamed(NosepieceInfo& info) {
  for (size_t i = 0; i < info.objectives.size(); ++i)
    if (info.objectives[i].name.isEmpty()) info.objectives[i].name = QString::asprintf("#%d", int(i + 1));
}

}  // namespace

NosepieceInfo& TheNosepieceInfo() {
  static NosepieceInfo info;
  return info;
}

int& CurrentObjectiveIndex() {
  static int index = -1;
  return index;
}

std::string& CurrentNoseProtocol() {
  static std::string protocol;
  return protocol;
}

bool IsNosepieceConfigured() { return TheNosepieceInfo().Configured(); }

// The key must match exactly, including case. An unknown key gives nullopt rather than a default
// protocol.
std::optional<std::string> GetNoseProtocolForVendor(const std::string& key) {
  for (const VendorRow& r : kVendors)
    if (key == r.key) return std::string(r.protocol);
  return std::nullopt;
}

// With no protocol set the answer is false even for an empty name.
bool IsNoseProtocol(const char* name) { return !CurrentNoseProtocol().empty() && CurrentNoseProtocol() == name; }

std::string NosepieceFileBytes(const NosepieceInfo& info) {
  json vec = json::array();
  for (const nosepiece::NoseObjective& o : info.objectives) vec.push_back(ObjectiveToJson(o));
  const json j{{"com", info.com.toStdString()}, {"electric", info.electric}, {"vec", vec}, {"vendor", info.vendor}};
  return std::string(reinterpret_cast<const char*>(kNoseGuid), 16) + j.dump(4);
}

bool ParseNosepieceFile(const std::string& image) {
  // 17 bytes is the least that can hold the 16-byte GUID and some JSON text.
  if (image.size() < 17 || std::memcmp(image.data(), kNoseGuid, 16) != 0) return false;
  try {
    // The new description is built completely before the swap, so an exception halfway cannot
    // leave a mixture of old and new. The protocol is not updated here; LoadCurrentNosepiece()
    // derives it afterwards.
    NosepieceInfo fresh = InfoFromJson(json::parse(image.begin() + 16, image.end()));
    std::swap(TheNosepieceInfo(), fresh);
    return true;
  } catch (const std::exception&) {
    return false;  // the description stays as it was
  }
}

// Description and protocol are emptied first, so a missing or unreadable file leaves no nosepiece
// configured instead of the previous one.
void LoadCurrentNosepiece(const Profile* profile) {
  TheNosepieceInfo() = NosepieceInfo{};
  CurrentNoseProtocol().clear();
  std::filesystem::path path;
  std::string bytes;
  if (GetUserDataPath(path, u".jnose") && ReadFileBytes(path, bytes, kMaxNoseFileBytes) && bytes.size() > 16)
    ParseNosepieceFile(bytes);
  NosepieceInfo& info = TheNosepieceInfo();
  if (info.Configured()) {
    // A vendor missing from the table gives an empty protocol, for which IsNoseProtocol() is false
    // whatever name is asked.
    CurrentNoseProtocol() = GetNoseProtocolForVendor(info.vendor).value_or("");
    NameUnnamed(info);
  }
  const int v = profile ? profile->GetInt("Settings", "CurNose", CurrentObjectiveIndex()) : CurrentObjectiveIndex();
  // With four objectives a saved 2 stays 2, a 6 falls back to 0, and any negative value becomes
  // -1, meaning none.
  CurrentObjectiveIndex() = v < 0 ? -1 : v < int(info.objectives.size()) ? v : 0;
}

void SaveCurrentObjectiveIndex(Profile* profile) {
  if (profile) profile->WriteInt("Settings", "CurNose", CurrentObjectiveIndex());
}

// False when there is no path or the write fails; without a path nothing is written.
bool SaveCurrentNosepiece() {
  std::filesystem::path path;
  return GetUserDataPath(path, u".jnose") && WriteUserFile(path, NosepieceFileBytes(TheNosepieceInfo()));
}

// A company that owns a row gets only that row. Others get the rows without an owner: the generic
// one, then the rest by name. Any language code other than "hans" or "hant" gets the English
// names.
std::vector<NoseVendorItem> BuildNoseVendorList(const QString& companyName) {
  const LokyraLanguage* lang = lokyra_current();
  const QString code = lang && lang->code ? QString::fromUtf16(lang->code) : QString();
  auto item = [&](const VendorRow& r) {
    const char* name = code == "hans" ? r.hans : code == "hant" ? r.hant : r.english;
    return NoseVendorItem{r.key, QString::fromUtf8(name)};
  };
  for (const VendorRow& r : kVendors)
    if (r.company && companyName == QString::fromUtf8(r.company)) return {item(r)};
  std::vector<NoseVendorItem> list;
  for (size_t i = 1; i < std::size(kVendors); ++i)
    if (!kVendors[i].company) list.push_back(item(kVendors[i]));
  // Sorted by the displayed name, so the order can differ between languages.
  std::sort(list.begin(), list.end(), [](const NoseVendorItem& a, const NoseVendorItem& b) {
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
  });
  // Added after sorting, and left out of the loop above, so that it stays on top and appears once.
  list.insert(list.begin(), item(kVendors[0]));
  return list;
}

// The function is empty until something assigns it, and calling an empty std::function throws, so
// callers must test it first.
std::function<void(int, NosepieceInfo&)>& NoseCalibrationSeam() {
  static std::function<void(int, NosepieceInfo&)> seam;
  return seam;
}
