/*
 * Checks how the column order, widths and visibility of the measurement list are accepted,
 * refused, stored and exchanged. The same rules are approached from three sides: ApplyListLayout()
 * called directly on arrays, registry values written between Fresh() and Start(), and a
 * configuration file that is exported and imported. Layout and definition lists are globals that
 * outlive a single step, so the steps reset them or compare them with a copy taken before. A
 * refused layout is recognised by the earlier one still being in place.
 */
#include "MeasureFixture.h"
#include "app/core/Dpi.h"

#include "app/measure/settings/ListConfig.h"
#include "app/measure/settings/ListLayout.h"
#include "platform/lokyra/Lokyra.h"

#include <array>

namespace {

using Order = std::array<uint32_t, kListPositions>;

// Entries past the given count stay 0, and a 0 after position 0 ends the order, so
// BuiltinOrder(27) reads as columns 0 to 26 followed by the end.
Order BuiltinOrder(int columns) {
  Order o{};
  for (int i = 0; i < columns; ++i) o[size_t(i)] = uint32_t(i);
  return o;
}

// Four bytes per entry, lowest first, whatever the machine's own byte order: entry 3 becomes 03 00
// 00 00. The size matters to the reader: 13 entries make 52 bytes, 128 make 512.
reg::Value Binary(const std::vector<uint32_t>& entries) {
  std::vector<uint8_t> b;
  for (uint32_t e : entries)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(e >> (8 * i)));
  return reg::Value::Binary(b.data(), b.size());
}

// Replaces both global lists. Guids count from "col0" and names from "User A", so index 2 is
// "col2", "User C". The single script belongs to col0, so n must be at least 1 for it to have a
// column.
void Columns(int n) {
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  for (int i = 0; i < n; ++i)
    columnTypeList->push_back({"col" + std::to_string(i), u"User " + std::u16string(1, char16_t('A' + i))});
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>(
      std::vector<ScriptObjectDefinition>{{MV_REAL, "s", "return 1", 0, MT_LINE, "col0", "", ""}});
}

}  // namespace

class ListLayoutTest : public MeasureTest {
 protected:
  // A new store and module state at a given screen DPI.
  void Fresh(int dpi) {
    // The old store goes before user.ini is deleted, and SetUp() runs again within the same test,
    // so values of an earlier block do not carry over. A test stores its values after this call
    // and before Start().
    store_.reset();
    std::filesystem::remove(dir_.filePath("user.ini").toStdString());
    SetUp();
    SetScreenDpi(dpi);
    SetFactoryMeasureDefaults();
  }
};

// Widths have a lower limit of 16 at both resolutions and an upper one of 512 at 96 DPI or 1024 at
// 192 DPI; 0 stands for the default, which equals the DPI. The value -5 arrives as a huge unsigned
// number and so becomes 512, not 16.
TEST_F(ListLayoutTest, ApplyListLayoutChecksOrdersAndScalesWidths) {
  struct Case {
    const char* what;
    int dpi;
    int userColumns;
    bool scripts;
    std::vector<std::pair<int, uint32_t>> orderChanges;  // position, entry (on columns 0..26)
    std::vector<std::pair<int, uint32_t>> widths;         // position, width
    bool ok;
    std::vector<std::pair<int, uint32_t>> expectWidths;
  } cases[] = {
      {"plain", 96, 0, false, {}, {{1, 10}, {2, 1000}, {3, 0}, {4, uint32_t(-5)}, {5, 300}}, true,
       {{1, 16}, {2, 512}, {3, 96}, {4, 512}, {5, 300}}},
      {"plain at 192 DPI", 192, 0, false, {}, {{1, 10}, {2, 1000}, {3, 0}, {4, 1025}}, true,
       {{1, 16}, {2, 1000}, {3, 192}, {4, 1024}}},
      {"entry 27", 96, 0, false, {{27, 27}}, {}, false, {}},
      {"entry 5 twice", 96, 0, false, {{3, 5}, {9, 5}}, {}, false, {}},
      {"order[1] not 1", 96, 0, false, {{1, 2}, {2, 1}}, {}, false, {}},
      {"order[0] not 0", 96, 0, false, {{0, 3}, {3, 0}}, {}, false, {}},
      {"entry after the end", 96, 0, false, {{20, 0}, {27, 20}}, {}, false, {}},
      {"user column 2 of two", 96, 2, true, {{27, kUserColumnFlag | 0}, {28, kUserColumnFlag | 2}}, {}, false, {}},
      {"user columns 0 and 1", 96, 2, true, {{27, kUserColumnFlag | 0}, {28, kUserColumnFlag | 1}}, {}, true, {}},
      {"a column type the order leaves out", 96, 1, true, {}, {}, false, {}},
      {"user column without scripts", 96, 1, false, {{27, kUserColumnFlag | 0}}, {}, false, {}},
  };
  for (const Case& c : cases) {
    SetScreenDpi(c.dpi);
    // The previous row's lists are dropped first. Columns() also makes a script, so the script
    // list is taken away afterwards for rows that want column types without scripts.
    ResetDefinitionListsForTest();
    if (c.userColumns) Columns(c.userColumns);
    if (!c.scripts) scriptObjectList.reset();
    Order order = BuiltinOrder(27);
    for (auto [pos, e] : c.orderChanges) order[size_t(pos)] = e;
    Order widths{};
    for (auto [pos, w] : c.widths) widths[size_t(pos)] = w;
    std::array<int32_t, kListPositions> visible{};
    visible[1] = 1;
    MeasureListLayout target;
    EXPECT_EQ(ApplyListLayout(order.data(), widths.data(), visible.data(), target), c.ok) << c.what;
    for (auto [pos, w] : c.expectWidths) EXPECT_EQ(target.widths[size_t(pos)], w) << c.what << " at " << pos;
    if (c.ok && c.userColumns == 2) {
      EXPECT_EQ(target.columns[28].guid, "col1") << c.what;
      EXPECT_EQ(target.columns[26].id, 26) << c.what;
    }
  }
}

TEST_F(ListLayoutTest, RegistryLayoutWithOlderSizesAndDefaults) {
  for (int dpi : {96, 192}) {
    const uint32_t def = uint32_t(dpi);
    // No values at all: the factory layout stays.
    {
      Fresh(dpi);
      Start();
      EXPECT_EQ(measureListLayout.columns[26].id, 26);
      EXPECT_EQ(measureListLayout.visible[12], 1);
      EXPECT_EQ(measureListLayout.visible[13], 0);
      EXPECT_EQ(measureListLayout.widths[5], def);
      EXPECT_EQ(QString::fromStdU16String(measureListLayout.headers[0]), LoText("ids_index"));
      EXPECT_EQ(QString::fromStdU16String(measureListLayout.headers[26]), LoText("ids_type"));
    }
    // An older order of 13 entries: columns 0..26, the visible default, default widths.
    {
      Fresh(dpi);
      std::vector<uint32_t> order;
      for (uint32_t i = 0; i <= 12; ++i) order.push_back(i);
      SetValue("MeasureListOrder", Binary(order));
      Start();
      for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(measureListLayout.columns[size_t(i)].id, i);
        // Positions 0 to 6 and 9 to 12 are visible by default, eleven in all; 7, 8 and 13 to 26
        // start hidden.
        EXPECT_EQ(measureListLayout.visible[size_t(i)], (i <= 6 || (i >= 9 && i <= 12)) ? 1 : 0) << i;
        EXPECT_EQ(measureListLayout.widths[size_t(i)], def) << i;
      }
    }
    // Full values: a changed order, widths and visibility; an order of a size no version wrote
    // fills the built-in columns.
    {
      Fresh(dpi);
      std::vector<uint32_t> order(128, 0), widths(128, 0), visible(128, 0);
      order = {0, 1, 3, 2};
      // The added zeros end the order after four entries while keeping the stored size at 128
      // entries.
      order.resize(128);
      widths[2] = 1000;
      visible[3] = 1;
      SetValue("MeasureListOrder", Binary(order));
      SetValue("MeasureListWidth", Binary(widths));
      SetValue("MeasureListVisible", Binary(visible));
      SetValue("MeasureListFoo", reg::Value::Dword(1));
      Start();
      EXPECT_EQ(measureListLayout.columns[2].id, 3);
      EXPECT_EQ(measureListLayout.columns[3].id, 2);
      // 1000 lies above the limit of 512 at 96 DPI but below the 1024 allowed at 192 DPI.
      EXPECT_EQ(measureListLayout.widths[2], dpi == 96 ? 512u : 1000u);
      EXPECT_EQ(measureListLayout.visible[3], 1);
      EXPECT_EQ(measureListLayout.visible[1], 0);
      EXPECT_EQ(measureListLayout.columns[5].id, 5);  // left as the factory layout had it
    }
    {
      Fresh(dpi);
      SetValue("MeasureListOrder", Binary(std::vector<uint32_t>(30, 0)));  // 120 bytes
      SetValue("MeasureListWidth", reg::Value::Dword(50));
      Start();
      EXPECT_EQ(measureListLayout.columns[26].id, 26);
      EXPECT_EQ(measureListLayout.widths[1], def);
    }
    // Entry 27 refuses the stored layout; the factory layout stays.
    {
      Fresh(dpi);
      auto order = BuiltinOrder(27);
      // Built-in columns end at 26, so 27 is the first number out of range. Widths of 20 would be
      // accepted by themselves; finding the default instead shows that a refused order takes the
      // widths with it.
      order[27] = 27;
      std::vector<uint32_t> widths(128, 20);
      SetValue("MeasureListOrder", Binary(std::vector<uint32_t>(order.begin(), order.end())));
      SetValue("MeasureListWidth", Binary(widths));
      Start();
      EXPECT_EQ(measureListLayout.widths[1], def);
    }
  }
}

// The file is a 16-byte tag followed by JSON without spaces, in which definition lists are arrays
// of byte values. A file that fails the checks on its form changes nothing; once it passes, the
// lists are taken over even when the layout itself is refused.
TEST_F(ListLayoutTest, ConfigurationFileExportAndImport) {
  const auto jmt = dir_.filePath("setup.jmt").toStdString();
  const std::string jmtTag("\x05\x06\xc3\x01\xef\x94\xe8\x4b\x9a\x43\xf5\x76\x25\xba\x6a\x94", 16);
  // Export with no definitions: five empty arrays, then the built-in rows once a switch is on.
  SetFactoryListLayout(measureListLayout);
  ASSERT_TRUE(ExportMeasureTableConfig(measureListLayout, jmt));
  std::string bytes = ReadFile(jmt);
  ASSERT_EQ(bytes.substr(0, 16), jmtTag);
  auto j = nlohmann::json::parse(bytes.substr(16));
  EXPECT_EQ(bytes.find(' '), std::string::npos);
  for (const char* k : {"colpreset", "coltype", "luaobj", "meatype", "rowtype"}) EXPECT_EQ(j[k], nlohmann::json::array()) << k;
  EXPECT_EQ(j["order"].size(), 128u);
  EXPECT_EQ(j["order"][26], 26);
  EXPECT_EQ(bytes.substr(16, 14), "{\"colpreset\":[");
  measureDefaults.StaMean = true;
  EnsureBuiltinRowTypes();
  ASSERT_TRUE(ExportMeasureTableConfig(measureListLayout, jmt));
  j = nlohmann::json::parse(ReadFile(jmt).substr(16));
  std::string rows;
  for (auto& b : j["rowtype"]) rows.push_back(char(b.get<int>()));
  ASSERT_EQ(ParseRowTypes(rows).size(), 1u);
  EXPECT_EQ(ParseRowTypes(rows)[0].guid, "57dc857d-5f8c-4a29-b4d9-a186b0b9c0d0");

  // An import whose measurement types are empty deletes the user's file and list; order entry
  // 2147483650 names the third imported column.
  WriteDataFile(".joj", "placeholder");
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>(
      std::vector<MeasureTypeDefinition>{{"t", u"T", {MT_LINE}, {}, true}});
  ResetDefinitionListsForTest();
  // The lists exist just long enough to be serialized. Clearing them again means that what the
  // import leaves in them came from the file.
  Columns(3);
  const std::string columns = SerializeColumnTypes(*columnTypeList);
  const std::string scripts = SerializeLuaObjects(*scriptObjectList);
  ResetDefinitionListsForTest();
  auto image = [](const std::string& s) {
    nlohmann::json a = nlohmann::json::array();
    for (char c : s) a.push_back(uint8_t(c));
    return a;
  };
  auto makeFile = [&](const std::vector<uint32_t>& order, size_t widths) {
    nlohmann::json f = {{"colpreset", nlohmann::json::array()}, {"coltype", image(columns)}, {"luaobj", image(scripts)},
                        {"meatype", nlohmann::json::array()},   {"order", order},         {"rowtype", nlohmann::json::array()},
                        {"visible", std::vector<int>(128, 1)},  {"width", std::vector<uint32_t>(widths, 100)}};
    // The temporary stream closes at the end of this statement, so the file is complete before an
    // import opens it.
    std::ofstream(jmt, std::ios::binary) << jmtTag << f.dump();
  };
  std::vector<uint32_t> order(128, 0);
  for (uint32_t i = 0; i <= 26; ++i) order[i] = i;
  // In an order passed straight to ApplyListLayout() a 0 here would count as the end, and the
  // entries after it would get the layout refused.
  order[5] = 0;  // becomes 5 again
  // 2147483650 is 0x80000002, the user column flag with index 2. The user columns are placed as 2,
  // 0, 1, so position and index cannot be confused.
  order[27] = 2147483650u;
  order[28] = kUserColumnFlag | 0;
  order[29] = kUserColumnFlag | 1;
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>(
      std::vector<MeasureTypeDefinition>{{"t", u"T", {MT_LINE}, {}, true}});
  makeFile(order, 128);
  ASSERT_TRUE(ImportMeasureTableConfig(jmt));
  EXPECT_FALSE(measureTypeList);
  EXPECT_FALSE(std::filesystem::exists(DataFile(".joj")));
  ASSERT_TRUE(columnTypeList && scriptObjectList);
  EXPECT_EQ(ParseColumnTypes(ReadDataFile(".jco")).size(), 3u);
  EXPECT_EQ(measureListLayout.columns[27].guid, "col2");
  EXPECT_EQ(measureListLayout.columns[5].id, 5);
  EXPECT_EQ(QString::fromStdU16String(measureListLayout.headers[27]), "User C");
  EXPECT_TRUE((*columnTypeList)[2].shown);

  // 127 widths change nothing at all.
  const MeasureListLayout before = measureListLayout;
  // Marker text that is no column list: if it is still there, the refused import did not write the
  // file.
  WriteDataFile(".jco", "kept");
  makeFile(order, 127);
  EXPECT_FALSE(ImportMeasureTableConfig(jmt));
  EXPECT_EQ(ReadDataFile(".jco"), "kept");
  EXPECT_EQ(measureListLayout.columns, before.columns);
  // Entry 5 = 0 while another position holds 5: the layout is refused, the lists imported.
  order[30] = 5;
  makeFile(order, 128);
  // Success is reported although the layout stays: the 5 restored at position 5 meets the 5 at
  // position 30, a duplicate, while the column types replace the marker text.
  ASSERT_TRUE(ImportMeasureTableConfig(jmt));
  EXPECT_EQ(ParseColumnTypes(ReadDataFile(".jco")).size(), 3u);
  EXPECT_EQ(measureListLayout.columns, before.columns);
  // A foreign or damaged file imports nothing.
  std::ofstream(jmt, std::ios::binary) << jmtTag << "{\"colpreset\":[";
  EXPECT_FALSE(ImportMeasureTableConfig(jmt));
  std::ofstream(jmt, std::ios::binary) << std::string(16, 'x') << "{}";
  EXPECT_FALSE(ImportMeasureTableConfig(jmt));
}
