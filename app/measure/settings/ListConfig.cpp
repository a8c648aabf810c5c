/*
 * Packs five definition lists and the list layout into one file, and restores them from it. Each
 * list travels as its complete file image, tag included, written as an array of byte numbers
 * inside the outer JSON. Import checks the outer file before it changes anything, then replaces
 * and saves the lists in link order and applies the layout last.
 */
#include "app/measure/settings/ListConfig.h"

#include "app/measure/settings/Definitions.h"
#include "app/core/UserDataPath.h"

#include <cstring>

using json = nlohmann::json;

namespace {

const uint8_t kListConfigTag[16] = {0x05, 0x06, 0xc3, 0x01, 0xef, 0x94, 0xe8, 0x4b,
                                    0x9a, 0x43, 0xf5, 0x76, 0x25, 0xba, 0x6a, 0x94};
constexpr uint64_t kMaxConfigFile = uint64_t(256) << 20;

// The cast keeps bytes above 127 positive where char is signed: 0xE0 is written as 224, not -32.
// An empty image becomes [], which Convert accepts.
json Bytes(const std::string& image) {
  json a = json::array();
  for (char c : image) a.push_back(static_cast<uint8_t>(c));
  return a;
}

// Elements are numbers (booleans as 0 and 1), taken as integers.
int64_t Integer(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!(d > -9.2e18 && d < 9.2e18)) throw std::range_error("number");
    return static_cast<int64_t>(d);
  }
  throw std::range_error("not a number");
}

const json& Array(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) throw std::range_error(key);
  return *it;
}

// Fills a local first, so a bad element leaves out untouched. For images T is char, which turns
// 224 back into the byte 0xE0.
template <class T, class V>
void Convert(const json& object, const char* key, V& out) {
  const json& a = Array(object, key);
  V v;
  for (const json& e : a) v.push_back(static_cast<T>(Integer(e)));
  out = std::move(v);
}

// Keeps the rule that a list without records is null. The old vector is freed, and pointers into
// it die with it.
template <class T>
void ReplaceList(DefinitionList<T>& list, std::vector<T> parsed) {
  if (parsed.empty()) list.reset();
  else list = std::make_unique<std::vector<T>>(std::move(parsed));
}

}  // namespace

json MeasureTableConfigToJson(const MeasureListConfig& c) {
  return json{{"colpreset", Bytes(c.colpreset)}, {"coltype", Bytes(c.coltype)}, {"luaobj", Bytes(c.luaobj)},
              {"meatype", Bytes(c.meatype)},     {"order", c.order},            {"rowtype", Bytes(c.rowtype)},
              {"visible", c.visible},            {"width", c.width}};
}

bool MeasureTableConfigFromJson(const json& j, MeasureListConfig& c) {
  if (!j.is_object()) return false;
  try {
    Convert<char>(j, "meatype", c.meatype);
    Convert<char>(j, "coltype", c.coltype);
    Convert<char>(j, "rowtype", c.rowtype);
    Convert<char>(j, "luaobj", c.luaobj);
    Convert<char>(j, "colpreset", c.colpreset);
    Convert<uint32_t>(j, "width", c.width);
    Convert<int32_t>(j, "visible", c.visible);
    Convert<uint32_t>(j, "order", c.order);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// An absent list leaves its image empty, and importing that clears the list. Built-in rows are
// included here, unlike in the row file, so script links to them can resolve on import.
bool ExportMeasureTableConfig(const MeasureListLayout& layout, const std::filesystem::path& path) {
  MeasureListConfig c;
  if (measureTypeList) c.meatype = SerializeMeasureTypes(*measureTypeList);
  if (columnTypeList) c.coltype = SerializeColumnTypes(*columnTypeList);
  if (rowTypeList) c.rowtype = SerializeRowTypes(*rowTypeList);
  if (scriptObjectList) c.luaobj = SerializeLuaObjects(*scriptObjectList);
  if (columnPresetList) c.colpreset = SerializeColumnPresets(*columnPresetList);
  const auto order = StoredListOrder(layout);
  for (int i = 0; i < kListPositions; ++i) {
    c.width.push_back(layout.widths[i]);
    c.visible.push_back(layout.visible[i]);
    // A user column the column list no longer holds is written as its position 0.
    c.order.push_back(layout.columns[i].IsUser() && order[i] == 0 ? kUserColumnFlag : order[i]);
  }
  std::string bytes(reinterpret_cast<const char*>(kListConfigTag), 16);
  bytes += MeasureTableConfigToJson(c).dump(-1, ' ', false, json::error_handler_t::replace);
  return WriteUserFile(path, bytes);
}

bool ImportMeasureTableConfig(const std::filesystem::path& path) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes, kMaxConfigFile) || bytes.size() <= 16 ||
      std::memcmp(bytes.data(), kListConfigTag, 16) != 0)
    return false;
  MeasureListConfig c;
  const json j = json::parse(bytes.begin() + 16, bytes.end(), nullptr, false);
  if (j.is_discarded()) return false;
  // The result needs no test: order is converted last, so any failure leaves it empty in this
  // fresh config and the size check below rejects the file.
  MeasureTableConfigFromJson(j, c);
  if (c.width.size() != kListPositions || c.order.size() != kListPositions || c.visible.size() != kListPositions)
    return false;

  // Rows, measure types and columns come before scripts because ParseLuaObjects keeps only links
  // that resolve in the current lists. Parsed earlier, scripts would be matched against the old
  // definitions.
  ReplaceList(rowTypeList, ParseRowTypes(c.rowtype));
  SaveRowTypes();
  ReplaceList(measureTypeList, ParseMeasureTypes(c.meatype));
  SaveMeasureTypes();
  ReplaceList(columnTypeList, ParseColumnTypes(c.coltype));
  SaveColumnTypes();
  ReplaceList(scriptObjectList, ParseLuaObjects(c.luaobj));
  SaveLuaObjects();
  ReplaceList(columnPresetList, ParseColumnPresets(c.colpreset));
  SaveColumnPresets();

  // A zero at positions 1 to 26 is replaced by the position itself, so order[5] == 0 becomes 5.
  // Position 0 and those above 26 stay as read.
  for (int i = 1; i <= 26; ++i)
    if (c.order[size_t(i)] == 0) c.order[size_t(i)] = uint32_t(i);
  // Built apart from the live layout, so a refused one leaves that unchanged; the definitions stay
  // imported and the result is still true.
  MeasureListLayout fresh;
  if (ApplyListLayout(c.order.data(), c.width.data(), c.visible.data(), fresh)) {
    measureListLayout = std::move(fresh);
    ResolveListLayoutHeaders();
  }
  return true;
}
