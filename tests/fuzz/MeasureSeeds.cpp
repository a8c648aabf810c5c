// Writes starting inputs for the measurement settings' fuzz targets with the program's own
// writers: <dir>/unitfile (a unit file with a user unit), <dir>/definitions (one file of each
// definition list), <dir>/jmt (a list configuration holding those lists) and <dir>/block (a
// measurement block with points in two layers and a group, and a clipboard payload of them).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/LengthUnits.h"
#include "app/core/UserDataPath.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/objects/Point.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListConfig.h"
#include "app/measure/settings/ListLayout.h"
#include "tests/fuzz/MeasureFuzzFolder.h"

namespace fs = std::filesystem;

namespace {

// A failed open leaves the stream in a failed state, so the write does nothing and the result is
// false; one check covers both steps.
bool Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

// Returns 2 on wrong usage, 1 at the first seed that can't be made, and 0 once the last is
// written. Seeds written before a failure stay in the folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  // Has to run before the unit calls below: it points XDG_DATA_HOME at a temporary folder, so the
  // unit file is saved there and not among the user's own data.
  StartMeasureFuzzFolder(&argc, &argv);
  std::error_code ec;
  // The error code isn't checked here; a missing folder shows up when the first file is copied or
  // written into it.
  for (const char* sub : {"unitfile", "definitions", "jmt", "block"}) fs::create_directories(dir / sub, ec);

  // A foot among the units, millimetres current.
  ResetLengthUnitsForTest();
  LoadUnitsFile();
  // User units follow the built-in ones, so this index is the first user slot. The ratio counts
  // units per metre: 1 / 0.3048 = 3.28084 feet.
  LengthUnitRecord& foot = lengthUnits[kBuiltinLengthUnits];
  foot.kind = 0, foot.used = 1, foot.ratio = 3.280839895013123;
  // The counts include the terminating null: four letters of "Foot" plus one make 5, and "ft"
  // needs 3.
  std::char_traits<char16_t>::copy(foot.name, u"Foot", 5);
  std::char_traits<char16_t>::copy(foot.key, u"ft", 3);
  std::char_traits<char16_t>::copy(foot.abbreviation, u"ft", 3);
  currentLengthUnit = 3;
  fs::path units;
  if (!GetUserDataPath(units, u".unit") || !SaveUnitsFile()) return 1;
  // Overwriting lets the program run again on the same folder.
  fs::copy_file(units, dir / "unitfile" / "u0", fs::copy_options::overwrite_existing, ec);
  if (ec) return 1;

  // The ids are shared because the definitions refer to each other: the label items name the
  // script, the script names the column, type and row, and the preset names the column.
  const std::string column = "{5B0E6D42-3C1A-4E8B-9F27-0A6C1D2E3F40}", type = "{7C1F8E53-4D2B-4F9C-8A38-1B7D2E3F4051}",
                    row = "{8D2A9F64-5E3C-4A0D-9B49-2C8E3F405162}", script = "{9E3BA075-6F4D-4B1E-8C5A-3D9F40516273}";
  const std::vector<LabelDefaults> labels = {{"line", {}, {{"name", true}, {script, false}}}};
  const std::vector<MeasureTypeDefinition> types = {{type, u"Width", {MT_LINE, MT_POINT}, {{"name", true}}, true}};
  const std::vector<ColumnTypeDefinition> columns = {{column, u"Area ratio", false}};
  const std::vector<RowTypeDefinition> rows = {{row, u"Median"}};
  const std::vector<ScriptObjectDefinition> scripts = {
      {MV_REAL, script, "return 2 * math.pi", 0, MT_LINE, column, type, row}};
  const std::vector<ColumnPreset> presets = {{u"Short", {{1, 80, 1, ""}, {128, 60, 1, column}}}};
  const struct {
    const char* name;
    std::string image;
  } files[] = {{"labels", SerializeLabelDefaults(labels)},   {"types", SerializeMeasureTypes(types)},
               {"columns", SerializeColumnTypes(columns)},   {"rows", SerializeRowTypes(rows)},
               {"scripts", SerializeLuaObjects(scripts)},    {"presets", SerializeColumnPresets(presets)}};
  for (const auto& f : files)
    if (!Write(dir / "definitions" / f.name, f.image)) return 1;

  ResetDefinitionListsForTest();
  // The export call receives only the layout and a path, so the definitions must be in these
  // global lists first. Each gets its own copy.
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>(types);
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>(columns);
  rowTypeList = std::make_unique<std::vector<RowTypeDefinition>>(rows);
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>(scripts);
  columnPresetList = std::make_unique<std::vector<ColumnPreset>>(presets);
  if (!ExportMeasureTableConfig(measureListLayout, dir / "jmt" / "j0")) return 1;

  CLayerSet set(nullptr, nullptr);
  set.resolution = 2e6;
  set.name = u"10x";
  const std::u16string first = u"Cells", second = u"Marks";
  set.AddLayer(&first);
  // Gives three distinct points: (4, 7), (13, 8) and (22, 9).
  for (int i = 0; i < 3; ++i) set.AddObjectToCurrentLayer(std::make_unique<Point>(QPoint(4 + 9 * i, 7 + i)));
  // Grouping works on the selection, so selecting comes first. Both steps precede the second
  // layer, which keeps its point out of the group.
  set.SelectAll();
  set.CurrentLayer()->CombineSelected();
  set.AddLayer(&second);
  set.AddObjectToCurrentLayer(std::make_unique<Point>(QPoint(40, 30)));
  const std::vector<uint8_t> block = WriteBlock(set, true);
  if (block.empty() || !Write(dir / "block" / "b0", std::string(block.begin(), block.end()))) return 1;
  CLayer* cells = set.GetLayer(0);
  // These pointers are borrowed; the layer still owns the objects, so the set must outlive the
  // payload call.
  std::vector<Mobj*> objects;
  for (const auto& o : cells->Objects()) objects.push_back(o.get());
  const QByteArray payload = ClipboardPayload(*cells, objects);
  return !payload.isEmpty() && Write(dir / "block" / "c0", payload.toStdString()) ? 0 : 1;
}
