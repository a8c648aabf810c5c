/*
 * Checks how the six definition lists are written to files and read back. The lists live in global
 * owning pointers that savers, loaders and tests share, so each test fills or resets them before
 * it calls a saver or loader. One test compares whole files with fixtures and loads them again;
 * the others hand made-up images to the Parse functions or place damaged, missing or blocked files
 * in a loader's or saver's way. An image is the first 16 bytes of a fixture followed by JSON text.
 * Script objects name columns, measure types and rows by guid, so those lists must be in place
 * before script objects are read.
 */
#include "TestPaths.h"
#include "MeasureFixture.h"

#include "platform/lokyra/Lokyra.h"

#include <string_view>

namespace {

// Returns the whole file as bytes. A missing file gives an empty string rather than an exception,
// so the comparison that uses it is what fails.
std::string Fixture(const std::string& name) {
  // Binary mode keeps line ends as they are on disk; the comparisons are byte for byte.
  std::ifstream in(std::string(NEMBRA_SOURCE_DIR) + "/tests/data/measure/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes the tag from the fixture itself, so the tests need not spell the bytes out. Tags differ
// between list kinds: the column reader returns nothing for an image that carries the tag of
// ".jro".
std::string Tag(const std::string& ext) { return Fixture("defs" + ext).substr(0, 16); }

// These guids tie the lists together: a script object or a preset column names a record by the
// same text that the record has as its own guid.
const char* kColumn1 = "c0000000-0000-4000-8000-000000000001";
const char* kColumn2 = "c0000000-0000-4000-8000-000000000002";
const char* kType1 = "7e000000-0000-4000-8000-000000000001";
const char* kRow1 = "40000000-0000-4000-8000-000000000001";
const char* kScript1 = "5c0a5b1e-0000-4000-8000-000000000001";
const char* kScript2 = "5c0a5b1e-0000-4000-8000-000000000002";

// The lists the fixtures hold.
void FillLists() {
  // A label item is either a fixed word such as "name" or the guid of a script object, here
  // kScript2.
  labelDefaultsList = std::make_unique<std::vector<LabelDefaults>>(std::vector<LabelDefaults>{
      {"line", {MT_LINE}, {{"name", true}, {kScript2, false}}}, {"point", {}, {}}});
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>(
      std::vector<MeasureTypeDefinition>{{kType1, u"Zelle µm", {MT_LINE, MT_CIRCLE1}, {{"name", true}}, false}});
  // U+1F600 needs two UTF-16 units, so this name also tests that surrogate pairs survive the way
  // to UTF-8 and back.
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>(
      std::vector<ColumnTypeDefinition>{{kColumn1, u"Breite", true}, {kColumn2, u"Grin \U0001F600", false}});
  // Two rows go in, but only "Median" comes back after the round trip, because the count row is
  // built in.
  rowTypeList = std::make_unique<std::vector<RowTypeDefinition>>(
      std::vector<RowTypeDefinition>{{kCountRowGuid, u"Count"}, {kRow1, u"Median"}});
  // The first script links to a user column and a measure type, the second to a row alone. The
  // line breaks, quotes and two-byte sign in the first code text have to be escaped or encoded in
  // JSON and come back unchanged.
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>(std::vector<ScriptObjectDefinition>{
      {MV_ANGLE, kScript1, "function main(o)\n    return \"\xC2\xB5\"\nend", 0, MT_MEAOBJ, kColumn1, kType1, ""},
      {MV_REAL, kScript2, "return 2", 5, MT_NONE, "", "", kRow1}});
  columnPresetList = std::make_unique<std::vector<ColumnPreset>>(std::vector<ColumnPreset>{
      {u"Kurz", {{0, 96, 1, ""}, {128, 150, 0, kColumn2}}}});
}

}  // namespace

using DefinitionFileTest = MeasureTest;

// Pins the file format: a changed key order, spacing or escape alters the bytes and fails here.
// After the comparison the lists are reset, so what the second half checks can come only from the
// files.
TEST_F(DefinitionFileTest, WritersMatchTheCheckedInFilesByteForByte) {
  FillLists();
  ASSERT_TRUE(SaveLabelDefaults());
  ASSERT_TRUE(SaveMeasureTypes());
  ASSERT_TRUE(SaveColumnTypes());
  ASSERT_TRUE(SaveRowTypes());  // the built-in count row is not stored
  ASSERT_TRUE(SaveLuaObjects());
  ASSERT_TRUE(SaveColumnPresets());
  for (const char* ext : {".jdw", ".joj", ".jco", ".jro", ".jlu", ".jct"})
    EXPECT_EQ(ReadDataFile(ext), Fixture(std::string("defs") + ext)) << ext;

  // The same files read back into the same lists, in the start-up order.
  ResetDefinitionListsForTest();
  LoadLabelDefaultsFile();
  LoadMeasureTypesFile();
  LoadColumnTypesFile();
  LoadRowTypesFile();
  // Comes after columns, measure types and rows because a script record whose guid is in none of
  // those lists is dropped.
  LoadLuaObjectsFile();
  LoadColumnPresetsFile();
  // A loader that keeps nothing leaves its pointer null, so this must stop the test before the
  // lines below dereference the lists.
  ASSERT_TRUE(labelDefaultsList && measureTypeList && columnTypeList && rowTypeList && scriptObjectList && columnPresetList);
  EXPECT_EQ((*labelDefaultsList)[0].labelItems, (std::vector<LabelItemSetting>{{"name", true}, {kScript2, false}}));
  EXPECT_EQ((*measureTypeList)[0].name, u"Zelle µm");
  EXPECT_FALSE((*measureTypeList)[0].showSubLabel);
  EXPECT_EQ((*measureTypeList)[0].parts, (std::vector<MeasureType>{MT_LINE, MT_CIRCLE1}));
  EXPECT_EQ((*columnTypeList)[1].name, u"Grin \U0001F600");
  // FillLists marks this column true, yet it loads as false: the shown flag does not survive the
  // round trip.
  EXPECT_FALSE((*columnTypeList)[0].shown);
  ASSERT_EQ(rowTypeList->size(), 1u);  // no statistic switch is on
  const ScriptObjectDefinition& s = (*scriptObjectList)[0];
  EXPECT_EQ(s.code, "function main(o)\n    return \"\xC2\xB5\"\nend");
  EXPECT_EQ(s.valueType, MV_ANGLE);
  // Compares addresses, not contents: the lookup has to return the element inside the list itself.
  EXPECT_EQ(FindColumnType(s.column), &(*columnTypeList)[0]);
  EXPECT_EQ(FindMeasureType(s.measureType), &(*measureTypeList)[0]);
  EXPECT_EQ(FindRowType((*scriptObjectList)[1].rowType), &(*rowTypeList)[0]);
  EXPECT_EQ((*columnPresetList)[0].columns[1].guid, kColumn2);
  EXPECT_EQ((*columnPresetList)[0].columns[1].width, 150);
}

// Each case is one image and the number of records its reader keeps. A missing or wrongly typed
// member refuses the whole file: of three columns, one without a name gives 0. An empty name or
// guid drops just that record: of three columns, two with empty texts give 1. No file is touched,
// since the Parse functions take the bytes directly.
TEST_F(DefinitionFileTest, ReadersKeepOrDropAsTheRulesSay) {
  // The lists script objects link against.
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>(
      std::vector<MeasureTypeDefinition>{{kType1, u"T", {MT_LINE}, {}, true}});
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>(std::vector<ColumnTypeDefinition>{{kColumn1, u"C"}});
  rowTypeList = std::make_unique<std::vector<RowTypeDefinition>>(std::vector<RowTypeDefinition>{{kRow1, u"R"}});
  // Builds a file with one script record. The mtype text goes in without quotes, so a case can
  // pass a number, a boolean or an already quoted string; links is pasted in as well and must
  // therefore begin with a comma when it is not empty.
  auto script = [](const std::string& draw, const std::string& mtype, const std::string& links) {
    return "[{\"code\": \"return 1\", \"draw\": \"" + draw + "\", \"e\": \"real\", \"guid\": \"s1\", \"mtype\": " + mtype +
           links + "}]";
  };
  // The ext member selects both the tag and the parser, and what names the case in a failure
  // message.
  struct Case {
    const char* what;
    std::string ext, json;
    size_t count;
  } cases[] = {
      {"columns: one element without a name", ".jco",
       R"([{"guid":"a","name":"A"},{"guid":"b"},{"guid":"c","name":"C"}])", 0},
      {"columns: empty names and guids dropped", ".jco", R"([{"guid":"a","name":""},{"guid":"","name":"B"},{"guid":"c","name":"C"}])", 1},
      {"columns: a name that is a number", ".jco", R"([{"guid":"a","name":5}])", 0},
      {"columns: root is an object", ".jco", R"({"guid":"a","name":"A"})", 0},
      {"columns: malformed JSON", ".jco", R"([{"guid":"a","name":"A"})", 0},
      {"columns: overlong UTF-8", ".jco", "[{\"guid\":\"a\",\"name\":\"\xC1\x81\"}]", 0},
      {"columns: stray continuation byte", ".jco", "[{\"guid\":\"a\",\"name\":\"A\x80" "B\"}]", 0},
      {"columns: older surrogate pair", ".jco", "[{\"guid\":\"a\",\"name\":\"\xED\xA0\xBD\xED\xB8\x80\"}]", 1},
      {"types: no label keys", ".joj", R"([{"guid":"t","name":"N","vec":["LINE"]}])", 1},
      {"types: empty vec dropped", ".joj", R"([{"guid":"t","name":"N","vec":[]}])", 0},
      {"types: vec not an array", ".joj", R"([{"guid":"t","name":"N","vec":"LINE"}])", 0},
      {"scripts: MEAOBJ naming no type", ".jlu", script("MEAOBJ", "3", R"(, "mguid": "nothing")"), 0},
      {"scripts: MEAOBJ naming a type", ".jlu", script("MEAOBJ", "3", ", \"mguid\": \"" + std::string(kType1) + "\""), 1},
      {"scripts: MEAOBJ without mguid", ".jlu", script("MEAOBJ", "3", ""), 0},
      {"scripts: LINE, column 3, cguid null", ".jlu", script("LINE", "3", R"(, "cguid": "null")"), 1},
      {"scripts: column 7 is not fillable", ".jlu", script("LINE", "7", ""), 0},
      {"scripts: PARALLELANY", ".jlu", script("PARALLELANY", "3", ""), 0},
      {"scripts: VERTICALANY", ".jlu", script("VERTICALANY", "3", ""), 0},
      {"scripts: fraction taken as integer", ".jlu", script("LINE", "3.7", ""), 1},
      {"scripts: boolean taken as 1", ".jlu", script("LINE", "true", ""), 0},
      {"scripts: mtype as text", ".jlu", script("LINE", "\"3\"", ""), 0},
      {"scripts: user column linked", ".jlu", script("LINE", "0", ", \"cguid\": \"" + std::string(kColumn1) + "\""), 1},
      {"scripts: user column unknown", ".jlu", script("LINE", "0", R"(, "cguid": "gone")"), 0},
      {"scripts: statistic row linked", ".jlu", script("NONE", "4", ", \"rguid\": \"" + std::string(kRow1) + "\""), 1},
      {"scripts: misspelt draw reads as NONE", ".jlu", script("Line", "4", R"(, "rguid": "null")"), 0},
      {"labels: enable as a number", ".jdw", R"([{"label":[{"enable":1,"guid":"name"}],"type":"line"}])", 0},
      {"labels: sound", ".jdw", R"([{"label":[{"enable":true,"guid":"name"}],"type":"line"}])", 1},
      {"presets: all widths negative", ".jct", R"([{"name":"P","vec":[{"guid":"","mtype":1,"visible":1,"width":-1}]}])", 0},
      {"presets: user column without guid", ".jct",
       R"([{"name":"P","vec":[{"guid":"","mtype":129,"visible":1,"width":5},{"guid":"","mtype":2,"visible":true,"width":5.5}]}])", 1},
      {"presets: missing visible", ".jct", R"([{"name":"P","vec":[{"guid":"","mtype":1,"width":5}]}])", 0},
  };
  for (const Case& c : cases) {
    const std::string image = Tag(c.ext) + c.json;
    // An extension without a branch below leaves this at 0, so a new kind of file needs its own
    // branch before its cases mean anything.
    size_t n = 0;
    if (c.ext == ".jco") n = ParseColumnTypes(image).size();
    else if (c.ext == ".joj") n = ParseMeasureTypes(image).size();
    else if (c.ext == ".jlu") n = ParseLuaObjects(image).size();
    else if (c.ext == ".jdw") n = ParseLabelDefaults(image).size();
    else if (c.ext == ".jct") n = ParseColumnPresets(image).size();
    EXPECT_EQ(n, c.count) << c.what;
  }
  // Field details of the kept records.
  auto types = ParseMeasureTypes(Tag(".joj") + R"([{"guid":"t","name":"N","vec":["line"]}])");
  // Stops the test before element 0 is read from an empty vector.
  ASSERT_EQ(types.size(), 1u);
  // Type names are matched with their case: "line" is not "LINE". The unknown name stays in the
  // list as MT_NONE and the record is kept.
  EXPECT_EQ(types[0].parts, std::vector<MeasureType>{MT_NONE});
  // The record has no showsublabel member, so the default of true holds.
  EXPECT_TRUE(types[0].showSubLabel);
  types = ParseMeasureTypes(Tag(".joj") +
                            R"([{"guid":"t","label":[{"enable":true,"guid":"x"}],"name":"N","showsublabel":0,"vec":["LINE"]}])");
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].labelItems.size(), 1u);
  // The number 0 is not accepted for a boolean, so the default of true stays.
  EXPECT_TRUE(types[0].showSubLabel);
  types = ParseMeasureTypes(Tag(".joj") +
                            R"([{"guid":"t","label":[{"enable":1,"guid":"x"}],"name":"N","showsublabel":false,"vec":["LINE"]}])");
  ASSERT_EQ(types.size(), 1u);
  // With an enable of 1 instead of true, the label items are refused but the measure type stays.
  // In a label defaults file the same mistake costs the record, as the case "labels: enable as a
  // number" shows.
  EXPECT_TRUE(types[0].labelItems.empty());
  EXPECT_TRUE(types[0].showSubLabel);  // not read when the label items were refused
  auto columns = ParseColumnTypes(Tag(".jco") + "[{\"guid\":\"a\",\"name\":\"\xED\xA0\xBD\xED\xB8\x80\"}]");
  ASSERT_EQ(columns.size(), 1u);
  // ED A0 BD is D83D and ED B8 80 is DE00, each half of the pair written as three bytes. The
  // reader joins them: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  EXPECT_EQ(columns[0].name, u"\U0001F600");
  // The fraction is cut, not rounded: 3.7 gives 3. If the record were dropped, at(0) would throw
  // instead of reading past the end.
  EXPECT_EQ(ParseLuaObjects(Tag(".jlu") + script("LINE", "3.7", "")).at(0).columnId, 3);
  // Wrong tag, or nothing after the tag.
  EXPECT_TRUE(ParseColumnTypes(Tag(".jro") + R"([{"guid":"a","name":"A"}])").empty());
  EXPECT_TRUE(ParseColumnTypes(Tag(".jco")).empty());
}

// Built-in rows come from the Sta switches and stand ahead of the user rows from the file,
// whatever the file says about them.
TEST_F(DefinitionFileTest, BuiltInStatisticRowsAreRebuiltFromTheSwitches) {
  // A stored file that holds the count row's identifier does not give a second count row.
  WriteDataFile(".jro", Tag(".jro") + "[{\"guid\":\"" + kCountRowGuid + "\",\"name\":\"Old count\"},{\"guid\":\"" + kRow1 +
                            "\",\"name\":\"Median\"}]");
  measureDefaults.StaCount = true;
  measureDefaults.StaMax = true;
  LoadRowTypesFile();
  ASSERT_TRUE(rowTypeList);
  // Count and maximum from the two switches plus "Median"; the stored "Old count" adds nothing.
  ASSERT_EQ(rowTypeList->size(), 3u);
  EXPECT_EQ((*rowTypeList)[0].guid, kCountRowGuid);
  // The name comes from the program's texts, not from the "Old count" in the file.
  EXPECT_EQ(QString::fromStdU16String((*rowTypeList)[0].name), LoText("ids_count"));
  // With just StaCount and StaMax on, this is the maximum row; it stands third once all six
  // switches are on.
  EXPECT_EQ((*rowTypeList)[1].guid, "fa42938a-0d17-4b43-a377-c58a0e49beed");
  EXPECT_EQ((*rowTypeList)[2].guid, kRow1);
  // All six in their order.
  std::vector<RowTypeDefinition> all;
  measureDefaults.StaMean = measureDefaults.StaMin = measureDefaults.StaPopulation = measureDefaults.StaSample = true;
  BuildBuiltinRowTypes(all);
  // The order is fixed by the builder and does not follow the order in which the switches were
  // set.
  const char* order[] = {kCountRowGuid, "57dc857d-5f8c-4a29-b4d9-a186b0b9c0d0", "fa42938a-0d17-4b43-a377-c58a0e49beed",
                         "38ba8bf7-f5e9-453e-a5c7-8cf87ccae2bb", "3aff7ce6-a61d-4290-b8cf-62e87137334a",
                         "e5f7a458-6d1e-47a5-aff0-be88bde7a554"};
  ASSERT_EQ(all.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(all[size_t(i)].guid, order[i]);
    EXPECT_TRUE(IsBuiltinRowType(order[i]));
  }
  EXPECT_FALSE(IsBuiltinRowType("D23279FC-3D9A-4C92-93B0-3247FB8C6EAF"));
  // Saving keeps only the user row; a list of built-in rows only deletes the file.
  ASSERT_TRUE(SaveRowTypes());
  EXPECT_EQ(ParseRowTypes(ReadDataFile(".jro")).size(), 1u);
  // Index 2 is the user row, as checked above; the count and maximum rows remain.
  rowTypeList->erase(rowTypeList->begin() + 2);
  ASSERT_TRUE(SaveRowTypes());
  EXPECT_FALSE(std::filesystem::exists(DataFile(".jro")));
  // All switches off and no file: no row list at all.
  measureDefaults = MeasureDefaults{};
  LoadRowTypesFile();
  // The pointer itself is null, not an empty list, so code that uses the list has to test it
  // first.
  EXPECT_FALSE(rowTypeList);
}

// Covers five of the six savers; the one for rows is covered by the test above.
TEST_F(DefinitionFileTest, SavesDeleteFilesWithNothingToKeepAndReportFailedWrites) {
  FillLists();
  for (auto save : {SaveLabelDefaults, SaveMeasureTypes, SaveColumnTypes, SaveLuaObjects, SaveColumnPresets}) ASSERT_TRUE(save());
  // The entries stay and lose only their items: label defaults without any items count as nothing
  // to keep.
  for (auto& d : *labelDefaultsList) d.labelItems.clear();
  // Some lists are emptied and others reset to null, so both forms must lead to the file's
  // removal.
  measureTypeList->clear();
  columnTypeList.reset();
  scriptObjectList->clear();
  columnPresetList.reset();
  // Removing the file is a success, so the savers still return true and no message is shown.
  for (auto save : {SaveLabelDefaults, SaveMeasureTypes, SaveColumnTypes, SaveLuaObjects, SaveColumnPresets}) ASSERT_TRUE(save());
  for (const char* ext : {".jdw", ".joj", ".jco", ".jlu", ".jct"})
    EXPECT_FALSE(std::filesystem::exists(DataFile(ext))) << ext;
  EXPECT_TRUE(prompter_.shown.empty());

  // A write that cannot replace the file leaves it as it was and tells the user.
  FillLists();
  // Puts a directory where the file belongs. The subdirectory keeps it from being empty, so
  // neither a plain remove nor a rename over it can succeed.
  std::filesystem::create_directories(DataFile(".jco") / "in the way");
  EXPECT_FALSE(SaveColumnTypes());
  EXPECT_TRUE(std::filesystem::is_directory(DataFile(".jco") / "in the way"));
  EXPECT_EQ(prompter_.shown.size(), 1u);
  // A damaged file is left alone by the reader.
  WriteDataFile(".joj", Tag(".joj") + "[{\"guid\":");
  LoadMeasureTypesFile();
  // FillLists had set this list, so a null pointer shows that a failed load also discards what was
  // in memory.
  EXPECT_FALSE(measureTypeList);
  EXPECT_EQ(ReadDataFile(".joj"), Tag(".joj") + "[{\"guid\":");
}
