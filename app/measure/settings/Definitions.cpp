/*
 * Moves six definition lists between process-wide memory and tagged JSON files. A loader reads the
 * bytes, and the matching parser checks the tag, converts the array all or nothing and may then
 * drop single unusable records; a list left empty becomes null. Saving goes the other way and
 * deletes the file when there is nothing to keep. Scripts look up their links in the column,
 * measure and row lists both when read and when written, so those lists must be current first.
 * Built-in statistic rows are kept out of the row file and rebuilt from the settings.
 */
#include "app/measure/settings/Definitions.h"

#include "app/measure/settings/MeasureDefaults.h"
#include "app/core/UserDataPath.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/win/Utf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

using json = nlohmann::json;

// Pointers from the Find functions point into these vectors. Replacing, growing or resetting a
// list invalidates them, so look records up again instead of keeping the pointers.
DefinitionList<LabelDefaults> labelDefaultsList;
DefinitionList<MeasureTypeDefinition> measureTypeList;
DefinitionList<ColumnTypeDefinition> columnTypeList;
DefinitionList<RowTypeDefinition> rowTypeList;
DefinitionList<ScriptObjectDefinition> scriptObjectList;
DefinitionList<ColumnPreset> columnPresetList;

// Must stay the same text as the StaCount entry of kBuiltinRows, or the count row could not be
// found by it.
const char* const kCountRowGuid = "d23279fc-3d9a-4c92-93b0-3247fb8c6eaf";

namespace {

using Tag = uint8_t[16];
// One tag per kind of file, shared by its writer and parser. A file renamed to another kind's
// extension fails the comparison in RootArray and loads as no list; changing a tag makes existing
// files of that kind unreadable.
const Tag kTagJdw = {0x0c, 0x3e, 0x19, 0x0b, 0x09, 0x89, 0x57, 0x4a, 0x8b, 0xbb, 0x0c, 0xe2, 0xe0, 0x50, 0xaf, 0x8e};
const Tag kTagJoj = {0x73, 0xdf, 0x40, 0xd6, 0x6e, 0x2c, 0x93, 0x4d, 0x8e, 0x96, 0xa0, 0xdf, 0x5e, 0xfe, 0x36, 0x36};
const Tag kTagJco = {0xbb, 0xa7, 0x8a, 0xfa, 0x95, 0xc2, 0xe6, 0x46, 0x82, 0x12, 0xe6, 0xd5, 0x65, 0xa0, 0x03, 0x76};
const Tag kTagJro = {0x47, 0x4f, 0xb8, 0x19, 0x4f, 0x32, 0xd4, 0x40, 0xb7, 0x9e, 0xbb, 0x75, 0xf8, 0x27, 0x3a, 0xfc};
const Tag kTagJlu = {0x49, 0xcd, 0xef, 0xc6, 0xc9, 0x36, 0x65, 0x4e, 0x8e, 0x0c, 0x12, 0xac, 0xb7, 0x30, 0x47, 0x55};
const Tag kTagJct = {0xcc, 0x67, 0x5e, 0xf6, 0xcf, 0xc1, 0x18, 0x4b, 0x84, 0x34, 0xed, 0xdb, 0xa6, 0x2d, 0x93, 0xd2};

// Definition files are small; anything larger is not one of ours.
constexpr uint64_t kMaxDefinitionFile = uint64_t(64) << 20;

struct BuiltinRow {
  bool MeasureDefaults::*sw;
  const char* guid;
  const char* nameKey;
};
// In insertion order: each goes to the front, so the list reads count, mean, max, min, ...
const BuiltinRow kBuiltinRows[6] = {
    {&MeasureDefaults::StaSample, "e5f7a458-6d1e-47a5-aff0-be88bde7a554", "ids_samstarddev"},
    {&MeasureDefaults::StaPopulation, "3aff7ce6-a61d-4290-b8cf-62e87137334a", "ids_starddev"},
    {&MeasureDefaults::StaMin, "38ba8bf7-f5e9-453e-a5c7-8cf87ccae2bb", "ids_min"},
    {&MeasureDefaults::StaMax, "fa42938a-0d17-4b43-a377-c58a0e49beed", "ids_max"},
    {&MeasureDefaults::StaMean, "57dc857d-5f8c-4a29-b4d9-a186b0b9c0d0", "ids_mean"},
    {&MeasureDefaults::StaCount, "d23279fc-3d9a-4c92-93b0-3247fb8c6eaf", "ids_count"},
};

// Columns a script may fill besides user columns. 7 and 8 are absent, so ParseLuaObjects drops a
// script with columnId 7.
const int kFillableColumns[17] = {3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

// Invalid UTF-8 becomes the replacement character instead of making dump throw, so one bad string
// cannot stop the writing.
std::string WithTag(const Tag& tag, const json& root, int indent) {
  std::string out(reinterpret_cast<const char*>(tag), 16);
  out += root.dump(indent, ' ', false, json::error_handler_t::replace);
  return out;
}

// The JSON root array of an image, or a discarded value.
json RootArray(std::string_view image, const Tag& tag) {
  if (image.size() <= 16 || std::memcmp(image.data(), tag, 16) != 0) return json(json::value_t::discarded);
  // With exceptions off, a syntax error gives a discarded value, which is not an array and so
  // leaves the same way as a wrong root type. An empty array passes and gives an empty list.
  json root = json::parse(JoinEncodedSurrogatePairs(image.substr(16)), nullptr, false);
  if (!root.is_array()) return json(json::value_t::discarded);
  return root;
}

// Signals a missing key or a wrong type. ParseAll catches it as std::exception along with the JSON
// library's own errors; ParseMeasureTypes catches this type by itself to forgive bad label
// settings.
struct Refused : std::runtime_error {
  Refused() : std::runtime_error("refused") {}
};

// The reference points into the parsed document, so it must not outlive the root that ParseAll
// holds during conversion.
const json& Required(const json& object, const char* key) {
  if (!object.is_object()) throw Refused();
  auto it = object.find(key);
  if (it == object.end()) throw Refused();
  return *it;
}

std::string RequiredString(const json& object, const char* key) {
  const json& v = Required(object, key);
  if (!v.is_string()) throw Refused();
  return v.get<std::string>();
}

std::u16string RequiredName(const json& object, const char* key) { return Utf8ToWstring(RequiredString(object, key)); }

// Numbers are taken as integers: booleans as 0 and 1, fractions cut towards zero.
int32_t ToInteger(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return static_cast<int32_t>(v.get<int64_t>());
  if (v.is_number_unsigned()) return static_cast<int32_t>(v.get<uint64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The cast cuts the fraction, so the bounds lie one past the int32 limits: -2147483648.5
    // becomes -2147483648 and fits, while casting 2147483648.0 would be undefined. The negated
    // form also refuses NaN.
    if (!(d > -2147483649.0 && d < 2147483648.0)) throw Refused();
    return static_cast<int32_t>(d);
  }
  throw Refused();
}

int32_t RequiredInteger(const json& object, const char* key) { return ToInteger(Required(object, key)); }

std::vector<LabelItemSetting> LabelItemsFromJson(const json& array) {
  if (!array.is_array()) throw Refused();
  std::vector<LabelItemSetting> items;
  for (const json& e : array) {
    const json& enable = Required(e, "enable");
    if (!enable.is_boolean()) throw Refused();
    items.push_back({RequiredString(e, "guid"), enable.get<bool>()});
  }
  return items;
}

json LabelItemsToJson(const std::vector<LabelItemSetting>& items) {
  // Starting as an array writes no items as [], which LabelItemsFromJson accepts; a default json
  // would be written as null and refused.
  json a = json::array();
  for (const auto& i : items) a.push_back({{"enable", i.enable}, {"guid", i.guid}});
  return a;
}

// Converts every element or nothing: any error leaves the result empty.
template <class T, class Convert>
std::vector<T> ParseAll(std::string_view image, const Tag& tag, Convert convert) {
  const json root = RootArray(image, tag);
  if (root.is_discarded()) return {};
  std::vector<T> out;
  try {
    for (const json& e : root) out.push_back(convert(e));
  } catch (const std::exception&) {
    // Elements already converted go too: if the third of five records lacks a key, the caller gets
    // none, not two.
    return {};
  }
  return out;
}

template <class T, class Pred>
void DropIf(std::vector<T>& v, Pred pred) {
  v.erase(std::remove_if(v.begin(), v.end(), pred), v.end());
}

// An empty identifier means no link, so it is turned away before it could match a record. When two
// records share an identifier, the first one wins.
template <class T>
T* FindByGuid(const DefinitionList<T>& list, std::string_view guid) {
  if (!list || guid.empty()) return nullptr;
  for (T& e : *list)
    if (e.guid == guid) return &e;
  return nullptr;
}

template <class T>
void LoadList(const char16_t* extension, std::vector<T> (*parse)(std::string_view), DefinitionList<T>& list) {
  std::filesystem::path path;
  // Without a path the list stays as it is. Past this point a missing, unreadable or unusable file
  // makes it null, so old contents do not survive a reload.
  if (!GetUserDataPath(path, extension)) return;
  std::vector<T> loaded;
  std::string bytes;
  if (ReadFileBytes(path, bytes, kMaxDefinitionFile) && bytes.size() > 16) loaded = parse(bytes);
  if (loaded.empty()) list.reset();
  else list = std::make_unique<std::vector<T>>(std::move(loaded));
}

bool WriteOrDelete(const char16_t* extension, bool write, const std::string& image) {
  std::filesystem::path path;
  if (!GetUserDataPath(path, extension)) return false;
  if (write) return WriteUserFile(path, image);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return true;
}

}  // namespace

ColumnTypeDefinition* FindColumnType(std::string_view guid) { return FindByGuid(columnTypeList, guid); }
MeasureTypeDefinition* FindMeasureType(std::string_view guid) { return FindByGuid(measureTypeList, guid); }
RowTypeDefinition* FindRowType(std::string_view guid) { return FindByGuid(rowTypeList, guid); }
ScriptObjectDefinition* FindScriptObject(std::string_view guid) { return FindByGuid(scriptObjectList, guid); }

int ColumnTypePosition(std::string_view guid) {
  if (!columnTypeList || guid.empty()) return -1;
  for (size_t i = 0; i < columnTypeList->size(); ++i)
    if ((*columnTypeList)[i].guid == guid) return int(i);
  return -1;
}

// ---- Writers -----------------------------------------------------------------------------------

std::string SerializeLabelDefaults(const std::vector<LabelDefaults>& list) {
  json a = json::array();
  for (const auto& d : list) a.push_back({{"label", LabelItemsToJson(d.labelItems)}, {"type", d.type}});
  return WithTag(kTagJdw, a, 4);
}

std::string SerializeMeasureTypes(const std::vector<MeasureTypeDefinition>& list) {
  json a = json::array();
  for (const auto& d : list) {
    json parts = json::array();
    for (MeasureType t : d.parts) parts.push_back(MeasureTypeToJson(t));
    a.push_back({{"guid", d.guid},
                 {"label", LabelItemsToJson(d.labelItems)},
                 {"name", WstringToUtf8(d.name)},
                 {"showsublabel", d.showSubLabel},
                 {"vec", parts}});
  }
  return WithTag(kTagJoj, a, 4);
}

namespace {
template <class T>
json NamedRecords(const std::vector<T>& list) {
  json a = json::array();
  for (const auto& d : list) a.push_back({{"guid", d.guid}, {"name", WstringToUtf8(d.name)}});
  return a;
}
// The result borrows from guid, so the record must outlive its use. An unresolved link is written
// as the string "null", not a JSON null, because the parser insists on a string for each link it
// reads.
const char* LinkText(bool resolves, const std::string& guid) { return resolves ? guid.c_str() : "null"; }
}  // namespace

std::string SerializeColumnTypes(const std::vector<ColumnTypeDefinition>& list) { return WithTag(kTagJco, NamedRecords(list), 4); }
std::string SerializeRowTypes(const std::vector<RowTypeDefinition>& list) { return WithTag(kTagJro, NamedRecords(list), 4); }

// Links are tested against the lists as they stand now. Written while the measure list is absent,
// a script drawing MT_MEAOBJ gets "null" as its mguid, and the next load drops it.
std::string SerializeLuaObjects(const std::vector<ScriptObjectDefinition>& list) {
  json a = json::array();
  for (const auto& s : list) {
    a.push_back({{"cguid", LinkText(FindColumnType(s.column), s.column)},
                 {"code", s.code},
                 {"draw", MeasureTypeToJson(s.drawType)},
                 {"e", MeasureValueTypeToJson(s.valueType)},
                 {"guid", s.guid},
                 {"mguid", LinkText(FindMeasureType(s.measureType), s.measureType)},
                 {"mtype", s.columnId},
                 {"rguid", LinkText(FindRowType(s.rowType), s.rowType)}});
  }
  return WithTag(kTagJlu, a, 4);
}

std::string SerializeColumnPresets(const std::vector<ColumnPreset>& list) {
  json a = json::array();
  for (const auto& p : list) {
    json columns = json::array();
    for (const auto& c : p.columns)
      columns.push_back({{"guid", c.guid}, {"mtype", c.columnId}, {"visible", c.visible}, {"width", c.width}});
    a.push_back({{"name", WstringToUtf8(p.name)}, {"vec", columns}});
  }
  return WithTag(kTagJct, a, 4);
}

// ---- Readers -----------------------------------------------------------------------------------

std::vector<LabelDefaults> ParseLabelDefaults(std::string_view image) {
  return ParseAll<LabelDefaults>(image, kTagJdw, [](const json& e) {
    LabelDefaults d;
    d.labelItems = LabelItemsFromJson(Required(e, "label"));
    d.type = RequiredString(e, "type");
    return d;
  });
}

std::vector<MeasureTypeDefinition> ParseMeasureTypes(std::string_view image) {
  auto list = ParseAll<MeasureTypeDefinition>(image, kTagJoj, [](const json& e) {
    MeasureTypeDefinition d;
    d.guid = RequiredString(e, "guid");
    // Label settings are optional: if they are missing or malformed, the definition stays, with no
    // label items and the sublabel shown. A refusal outside this block reaches ParseAll and
    // empties the whole list.
    try {
      d.labelItems = LabelItemsFromJson(Required(e, "label"));
      auto s = e.find("showsublabel");
      if (s != e.end() && s->is_boolean()) d.showSubLabel = s->get<bool>();
    } catch (const Refused&) {
      d.labelItems.clear();
      d.showSubLabel = true;
    }
    d.name = RequiredName(e, "name");
    const json& parts = Required(e, "vec");
    if (!parts.is_array()) throw Refused();
    for (const json& p : parts) d.parts.push_back(MeasureTypeFromJson(p));
    return d;
  });
  DropIf(list, [](const MeasureTypeDefinition& d) { return d.guid.empty() || d.name.empty() || d.parts.empty(); });
  return list;
}

namespace {
template <class T>
std::vector<T> ParseNamedRecords(std::string_view image, const Tag& tag) {
  auto list = ParseAll<T>(image, tag, [](const json& e) {
    T d;
    d.guid = RequiredString(e, "guid");
    d.name = RequiredName(e, "name");
    return d;
  });
  // Removes single records that parsed but are blank. Of three records, one with an empty name
  // leaves two, whereas one without the name key has already emptied the list.
  DropIf(list, [](const T& d) { return d.guid.empty() || d.name.empty(); });
  return list;
}
}  // namespace

std::vector<ColumnTypeDefinition> ParseColumnTypes(std::string_view image) {
  return ParseNamedRecords<ColumnTypeDefinition>(image, kTagJco);
}
std::vector<RowTypeDefinition> ParseRowTypes(std::string_view image) {
  return ParseNamedRecords<RowTypeDefinition>(image, kTagJro);
}

std::vector<ScriptObjectDefinition> ParseLuaObjects(std::string_view image) {
  auto list = ParseAll<ScriptObjectDefinition>(image, kTagJlu, [](const json& e) {
    ScriptObjectDefinition s;
    s.guid = RequiredString(e, "guid");
    s.columnId = RequiredInteger(e, "mtype");
    s.valueType = MeasureValueTypeFromJson(json(RequiredString(e, "e")));
    s.drawType = MeasureTypeFromJson(json(RequiredString(e, "draw")));
    // Reads just the link this draw type needs, so a bad mguid does no harm to a script with
    // MT_NONE. An unresolved link stays empty and is judged by the filter below, which costs that
    // one script and not the file.
    if (s.drawType == MT_MEAOBJ) {
      const std::string g = RequiredString(e, "mguid");
      if (FindMeasureType(g)) s.measureType = g;
    } else if (s.drawType == MT_NONE) {
      const std::string g = RequiredString(e, "rguid");
      if (FindRowType(g)) s.rowType = g;
    }
    if (s.columnId == 0) {
      const std::string g = RequiredString(e, "cguid");
      if (FindColumnType(g)) s.column = g;
    }
    s.code = RequiredString(e, "code");
    Utf8ToWstring(s.code);  // a script that is no text drops the file
    return s;
  });
  DropIf(list, [](const ScriptObjectDefinition& s) {
    const bool fillable = std::find(std::begin(kFillableColumns), std::end(kFillableColumns), s.columnId) !=
                          std::end(kFillableColumns);
    const bool column = fillable || (s.columnId == 0 && !s.column.empty());
    // MT_MEAOBJ and MT_NONE need their resolved link, the two ANY types are refused, and the rest
    // need nothing more. For example, columnId 0 with a resolved column but MT_NONE with an
    // unresolved rguid gives column true and draw false, so the script goes.
    const bool draw = s.drawType == MT_MEAOBJ   ? !s.measureType.empty()
                      : s.drawType == MT_NONE   ? !s.rowType.empty()
                                                : s.drawType != MT_PARALLELANY && s.drawType != MT_VERTICALANY;
    return s.guid.empty() || s.code.empty() || !column || !draw;
  });
  return list;
}

std::vector<ColumnPreset> ParseColumnPresets(std::string_view image) {
  auto list = ParseAll<ColumnPreset>(image, kTagJct, [](const json& e) {
    ColumnPreset p;
    p.name = RequiredName(e, "name");
    const json& columns = Required(e, "vec");
    if (!columns.is_array()) throw Refused();
    for (const json& c : columns) {
      ColumnPresetItem i;
      i.guid = RequiredString(c, "guid");
      i.columnId = RequiredInteger(c, "mtype");
      i.visible = RequiredInteger(c, "visible");
      i.width = RequiredInteger(c, "width");
      p.columns.push_back(std::move(i));
    }
    return p;
  });
  // Columns are filtered before presets, so a preset that loses its last column here is removed by
  // the next step. A width of 0 is kept; -1 drops the column.
  for (auto& p : list)
    DropIf(p.columns, [](const ColumnPresetItem& c) { return c.width < 0 || (c.columnId >= 129 && c.guid.empty()); });
  DropIf(list, [](const ColumnPreset& p) { return p.name.empty() || p.columns.empty(); });
  return list;
}

// ---- Files -------------------------------------------------------------------------------------

void LoadLabelDefaultsFile() { LoadList(u".jdw", &ParseLabelDefaults, labelDefaultsList); }
void LoadMeasureTypesFile() { LoadList(u".joj", &ParseMeasureTypes, measureTypeList); }
void LoadColumnTypesFile() { LoadList(u".jco", &ParseColumnTypes, columnTypeList); }
// Built-in rows are added after reading because LoadList replaces the whole list. They must be in
// place before LoadLuaObjectsFile, or scripts linked to them would lose the link and be dropped.
void LoadRowTypesFile() {
  LoadList(u".jro", &ParseRowTypes, rowTypeList);
  EnsureBuiltinRowTypes();
}
void LoadLuaObjectsFile() { LoadList(u".jlu", &ParseLuaObjects, scriptObjectList); }
void LoadColumnPresetsFile() { LoadList(u".jct", &ParseColumnPresets, columnPresetList); }

// Groups without any label items count as nothing to keep. Once one group has items, all groups
// are written, the empty ones included.
bool SaveLabelDefaults() {
  const bool keep = labelDefaultsList && std::any_of(labelDefaultsList->begin(), labelDefaultsList->end(),
                                                     [](const LabelDefaults& d) { return !d.labelItems.empty(); });
  return WriteOrDelete(u".jdw", keep, keep ? SerializeLabelDefaults(*labelDefaultsList) : std::string());
}

bool SaveMeasureTypes() {
  const bool keep = measureTypeList && !measureTypeList->empty();
  return WriteOrDelete(u".joj", keep, keep ? SerializeMeasureTypes(*measureTypeList) : std::string());
}

bool SaveColumnTypes() {
  const bool keep = columnTypeList && !columnTypeList->empty();
  return WriteOrDelete(u".jco", keep, keep ? SerializeColumnTypes(*columnTypeList) : std::string());
}

// Filters a copy, so the list in memory keeps its built-in rows. If those are all it holds, the
// file is deleted.
bool SaveRowTypes() {
  std::vector<RowTypeDefinition> stored;
  if (rowTypeList)
    for (const auto& r : *rowTypeList)
      if (!IsBuiltinRowType(r.guid)) stored.push_back(r);
  return WriteOrDelete(u".jro", !stored.empty(), stored.empty() ? std::string() : SerializeRowTypes(stored));
}

bool SaveLuaObjects() {
  const bool keep = scriptObjectList && !scriptObjectList->empty();
  return WriteOrDelete(u".jlu", keep, keep ? SerializeLuaObjects(*scriptObjectList) : std::string());
}

bool SaveColumnPresets() {
  const bool keep = columnPresetList && !columnPresetList->empty();
  return WriteOrDelete(u".jct", keep, keep ? SerializeColumnPresets(*columnPresetList) : std::string());
}

// ---- Built-in statistic rows -------------------------------------------------------------------

bool IsBuiltinRowType(std::string_view guid) {
  for (const auto& r : kBuiltinRows)
    if (guid == r.guid) return true;
  return false;
}

// Does not look for duplicates, so the caller must remove built-in rows first. With StaMin and
// StaCount on and a user row X, the list becomes min, X and then count, min, X.
void BuildBuiltinRowTypes(std::vector<RowTypeDefinition>& list) {
  for (const auto& r : kBuiltinRows) {
    if (!(measureDefaults.*r.sw)) continue;
    // A missing text gives an empty name, since building a u16string from a null pointer is
    // undefined.
    const char16_t* name = lokyra_string(r.nameKey);
    list.insert(list.begin(), RowTypeDefinition{r.guid, std::u16string(name ? name : u"")});
  }
}

// Removing before adding makes repeated calls give the same list and lets a changed setting take
// effect. The reset keeps an emptied list null when every switch is off.
void EnsureBuiltinRowTypes() {
  if (rowTypeList) {
    DropIf(*rowTypeList, [](const RowTypeDefinition& r) { return IsBuiltinRowType(r.guid); });
    if (rowTypeList->empty()) rowTypeList.reset();
  }
  const MeasureDefaults& d = measureDefaults;
  // Must name the same settings as kBuiltinRows: a new one tested just in the table would add no
  // row when it is the sole switch on.
  if (d.StaCount || d.StaMean || d.StaPopulation || d.StaMax || d.StaMin || d.StaSample) {
    if (!rowTypeList) rowTypeList = std::make_unique<std::vector<RowTypeDefinition>>();
    BuildBuiltinRowTypes(*rowTypeList);
  }
}

void ResetDefinitionListsForTest() {
  labelDefaultsList.reset();
  measureTypeList.reset();
  columnTypeList.reset();
  rowTypeList.reset();
  scriptObjectList.reset();
  columnPresetList.reset();
}
