// The user's own measurement definitions: label items per type group, measurement types,
// list columns, statistic rows, scripts and column presets, each in one process-wide list and
// one JSON file (16-byte tag, then UTF-8 JSON) in the per-user data folder.
#pragma once

#include "app/measure/settings/MeasureText.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct LabelItemSetting {
  std::string guid;  // a script object's identifier, or "name"
  bool enable = false;
  bool operator==(const LabelItemSetting&) const = default;
};

struct LabelDefaults {
  std::string type;                      // label group key
  std::vector<MeasureType> measureTypes;  // filled after loading, never stored
  std::vector<LabelItemSetting> labelItems;
};

struct MeasureTypeDefinition {
  std::string guid;
  std::u16string name;
  std::vector<MeasureType> parts;
  std::vector<LabelItemSetting> labelItems;
  bool showSubLabel = true;
};

struct ColumnTypeDefinition {
  std::string guid;
  std::u16string name;
  bool shown = false;  // from the list layout, not stored
};

struct RowTypeDefinition {
  std::string guid;
  std::u16string name;
};

// Links to other records are held as their identifiers and resolved through the current lists
// when used; an empty identifier, or one that no longer resolves, is no link.
struct ScriptObjectDefinition {
  MeasureValueType valueType = MV_REAL;
  std::string guid;
  std::string code;  // UTF-8
  int32_t columnId = 0;  // built-in list column, or 0 for a user column
  MeasureType drawType = MT_NONE;
  std::string column, measureType, rowType;
};

struct ColumnPresetItem {
  int32_t columnId = 0;  // built-in 0..127, 128 for a user column named by guid
  int32_t width = 0;
  int32_t visible = 0;
  std::string guid;
};

struct ColumnPreset {
  std::u16string name;
  std::vector<ColumnPresetItem> columns;
};

// The lists: null when absent (never an empty list).
template <class T>
using DefinitionList = std::unique_ptr<std::vector<T>>;
extern DefinitionList<LabelDefaults> labelDefaultsList;
extern DefinitionList<MeasureTypeDefinition> measureTypeList;
extern DefinitionList<ColumnTypeDefinition> columnTypeList;
extern DefinitionList<RowTypeDefinition> rowTypeList;
extern DefinitionList<ScriptObjectDefinition> scriptObjectList;
extern DefinitionList<ColumnPreset> columnPresetList;

// Link resolution through the current lists (null: none).
ColumnTypeDefinition* FindColumnType(std::string_view guid);
MeasureTypeDefinition* FindMeasureType(std::string_view guid);
RowTypeDefinition* FindRowType(std::string_view guid);
ScriptObjectDefinition* FindScriptObject(std::string_view guid);
// Position of a column type in its list, or -1.
int ColumnTypePosition(std::string_view guid);

// File images (tag and JSON) <-> lists. Parsers return an empty list for an image they cannot
// use; script objects link against the current lists.
std::string SerializeLabelDefaults(const std::vector<LabelDefaults>& list);
std::string SerializeMeasureTypes(const std::vector<MeasureTypeDefinition>& list);
std::string SerializeColumnTypes(const std::vector<ColumnTypeDefinition>& list);
std::string SerializeRowTypes(const std::vector<RowTypeDefinition>& list);
std::string SerializeLuaObjects(const std::vector<ScriptObjectDefinition>& list);
std::string SerializeColumnPresets(const std::vector<ColumnPreset>& list);
std::vector<LabelDefaults> ParseLabelDefaults(std::string_view image);
std::vector<MeasureTypeDefinition> ParseMeasureTypes(std::string_view image);
std::vector<ColumnTypeDefinition> ParseColumnTypes(std::string_view image);
std::vector<RowTypeDefinition> ParseRowTypes(std::string_view image);
std::vector<ScriptObjectDefinition> ParseLuaObjects(std::string_view image);
std::vector<ColumnPreset> ParseColumnPresets(std::string_view image);

// Start-up loaders, in this order (script objects link to the three lists before them).
void LoadLabelDefaultsFile();
void LoadMeasureTypesFile();
void LoadColumnTypesFile();
void LoadRowTypesFile();  // ends with EnsureBuiltinRowTypes
void LoadLuaObjectsFile();
void LoadColumnPresetsFile();

// Write the list's file, or delete it when the list has nothing to keep. A failed write is
// reported to the user and gives false; the old file then stays as it was.
bool SaveLabelDefaults();
bool SaveMeasureTypes();
bool SaveColumnTypes();
bool SaveRowTypes();
bool SaveLuaObjects();
bool SaveColumnPresets();

// Built-in statistic rows, switched by the Sta... settings.
void EnsureBuiltinRowTypes();
void BuildBuiltinRowTypes(std::vector<RowTypeDefinition>& list);
bool IsBuiltinRowType(std::string_view guid);
// The fixed identifier of the count row.
extern const char* const kCountRowGuid;

// Test hook: all lists absent.
void ResetDefinitionListsForTest();
