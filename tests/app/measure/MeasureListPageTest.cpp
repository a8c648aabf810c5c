// The Measurement list page of the measurement options sheet: moving, showing and resetting the
// columns, the statistic switches, and the export and import of whole configurations, bad files
// included.
#include "tests/app/measure/MeasureFixture.h"

#include "app/measure/settings/ListConfig.h"
#include "app/measure/settings/MeasureTypeNames.h"
#include "app/view/MeasureListPage.h"
#include "app/view/MeasureSheet.h"
#include "app/view/DefinitionDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/TestUtil.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <tuple>

namespace {

// The tests look for these identifiers both in the live lists and as text in the written files.
const char* const kTypeGuid = "0b7f2c1e-6f43-4c55-9d1a-2a3b4c5d6e7f";
const char* const kColumnGuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Starts the module before each test, so a page finds a live layout and lists. A page works on its
// own copy of the layout in page.layout, and Apply carries that copy into measureListLayout.
class MeasureListPageTest : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    Start();
  }
  static bool IsCountRow(const RowTypeDefinition& r) { return r.guid == kCountRowGuid; }
  static bool HasCountRow() {
    // The list pointer can be null when there are no rows, so it is tested before the search.
    return rowTypeList && std::any_of(rowTypeList->begin(), rowTypeList->end(), IsCountRow);
  }
  // One user type and one user column, written to their files.
  static void AddDefinitions() {
    // The lists are replaced whole, so nothing from start-up remains in them. Saving creates the
    // .joj and .jco files that later checks compare or delete.
    measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>();
    measureTypeList->push_back({kTypeGuid, u"Gap", {MT_LINE, MT_POINT}, {}, true});
    columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
    columnTypeList->push_back({kColumnGuid, u"Depth", false});
    ASSERT_TRUE(SaveMeasureTypes());
    ASSERT_TRUE(SaveColumnTypes());
  }
  // The index must be below columns->count(), because item() returns null outside the list.
  static QString Line(const CMeasureListPage& page, int i) { return page.columns->item(i)->text(); }
};

TEST_F(MeasureListPageTest, FirstTwoLinesStayAndTheOthersMoveWithinTheList) {
  CMeasureListPage page(nullptr);
  const int count = page.columns->count();
  ASSERT_EQ(count, kBuiltinColumns);
  const QString index = Line(page, 0), name = Line(page, 1), third = Line(page, 2), fourth = Line(page, 3);
  for (int line : {0, 1, 2}) {
    page.columns->setCurrentRow(line);
    EXPECT_FALSE(page.up->isEnabled()) << line;
    page.OnUp();
  }
  EXPECT_EQ(Line(page, 0), index);
  EXPECT_EQ(Line(page, 1), name);
  EXPECT_EQ(Line(page, 2), third);
  page.columns->setCurrentRow(1);
  EXPECT_FALSE(page.down->isEnabled());
  // The fourth line up: it takes the third place with its check, and stays selected.
  page.columns->item(3)->setCheckState(Qt::Unchecked);
  page.columns->setCurrentRow(3);
  page.up->click();
  EXPECT_EQ(Line(page, 2), fourth);
  EXPECT_EQ(page.columns->item(2)->checkState(), Qt::Unchecked);
  EXPECT_EQ(page.columns->currentRow(), 2);
  // Down on the last line does nothing.
  const QString last = Line(page, count - 1);
  page.columns->setCurrentRow(count - 1);
  page.down->click();
  EXPECT_EQ(Line(page, count - 1), last);
  EXPECT_EQ(page.columns->count(), count);
}

TEST_F(MeasureListPageTest, DefaultKeepsWidthsShowsTheFirstThirteenAndAppendsUserColumns) {
  AddDefinitions();
  CMeasureListPage page(nullptr);
  // The width is changed in the page's copy only. It has to survive OnDefault here and reach the
  // live layout through Apply below.
  page.layout.widths[5] = 333;
  page.columns->item(2)->setCheckState(Qt::Unchecked);
  page.columns->item(20)->setCheckState(Qt::Checked);
  page.OnDefault();
  EXPECT_EQ(page.layout.widths[5], 333u);
  ASSERT_EQ(page.columns->count(), kBuiltinColumns + 1);
  for (int i = 0; i < kBuiltinColumns; ++i)
    EXPECT_EQ(page.columns->item(i)->checkState(), i <= 12 ? Qt::Checked : Qt::Unchecked) << i;
  // Built-in columns take the indexes 0 to kBuiltinColumns - 1, so the first user column sits at
  // kBuiltinColumns. It is shown although it lies beyond the first thirteen.
  EXPECT_EQ(Line(page, kBuiltinColumns), "Depth");
  EXPECT_EQ(page.columns->item(kBuiltinColumns)->checkState(), Qt::Checked);
  // Applied, the live layout takes the copy whole.
  ASSERT_TRUE(page.Apply());
  EXPECT_EQ(measureListLayout.columns[kBuiltinColumns].guid, kColumnGuid);
  EXPECT_EQ(measureListLayout.widths[5], 333u);
}

TEST_F(MeasureListPageTest, StatisticSwitchesAreWrittenAtOnceAndChangeTheRows) {
  {
    // The page lives in its own block, so the second half of the test builds a new one from the
    // state that the first Apply left.
    CMeasureListPage page(nullptr);
    page.statistics[0]->setChecked(true);  // Count
    ASSERT_TRUE(page.Apply());
  }
  EXPECT_TRUE(measureDefaults.StaCount);
  ASSERT_TRUE(GetValue("StaCount").has_value());
  EXPECT_EQ(GetValue("StaCount")->AsDword(), 1u);
  EXPECT_TRUE(HasCountRow());
  // GetValue gives an empty optional for a value never written, which differs from a written 0.
  EXPECT_FALSE(GetValue("StaMean").has_value()) << "only a switch that changed is written";
  {
    CMeasureListPage page(nullptr);
    page.statistics[0]->setChecked(false);
    ASSERT_TRUE(page.Apply());
  }
  // Switching off writes 0 and does not remove the value, while the row itself leaves the list.
  EXPECT_EQ(GetValue("StaCount")->AsDword(), 0u);
  EXPECT_FALSE(HasCountRow());
}

TEST_F(MeasureListPageTest, EveryStatisticSwitchWritesItsOwnSettingAndRow) {
  struct Case {
    // The object name of the check box, by which findChild gets it from the page.
    const char* control;
    const char* value;
    // A pointer to member lets the one loop set and read a different switch of measureDefaults in
    // each case.
    bool MeasureDefaults::*setting;
  } cases[] = {{"1059", "StaCount", &MeasureDefaults::StaCount},
               {"1066", "StaMean", &MeasureDefaults::StaMean},
               {"1172", "StaPopulation", &MeasureDefaults::StaPopulation},
               {"1064", "StaMax", &MeasureDefaults::StaMax},
               {"1067", "StaMin", &MeasureDefaults::StaMin},
               {"1076", "StaSample", &MeasureDefaults::StaSample}};
  // Only built-in rows count, and a null list counts as none.
  auto builtinRows = [] {
    return rowTypeList ? std::count_if(rowTypeList->begin(), rowTypeList->end(),
                                       [](const RowTypeDefinition& r) { return IsBuiltinRowType(r.guid); })
                       : 0;
  };
  // Clearing the switches in memory makes the first pass of each case a real change. Nothing goes
  // to the store here, so the values of switches not yet reached stay absent.
  for (const Case& c : cases) measureDefaults.*c.setting = false;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.value);
    const auto rowsBefore = builtinRows();
    // On comes before off, so each case ends as it began: the row count goes to rowsBefore + 1 and
    // back to rowsBefore.
    for (bool on : {true, false}) {
      CMeasureListPage page(nullptr);
      auto* check = page.findChild<QCheckBox*>(c.control);
      ASSERT_NE(check, nullptr);
      check->setChecked(on);
      ASSERT_TRUE(page.Apply());
      EXPECT_EQ(measureDefaults.*c.setting, on);
      ASSERT_TRUE(GetValue(c.value).has_value());
      EXPECT_EQ(GetValue(c.value)->AsDword(), on ? 1u : 0u);
      EXPECT_EQ(builtinRows(), rowsBefore + (on ? 1 : 0));
      // Earlier cases have already written their values, so only later ones can be expected
      // absent. At StaMean, for example, StaCount already holds 0, while StaPopulation and those
      // after it must have no value.
      for (size_t j = i + 1; j < std::size(cases); ++j)
        EXPECT_FALSE(GetValue(cases[j].value).has_value()) << cases[j].value << " was not switched";
    }
  }
}

TEST_F(MeasureListPageTest, ImportTakesEffectEvenWhenTheSheetIsCancelled) {
  AddDefinitions();
  const std::filesystem::path file = std::filesystem::path(dir_.path().toStdString()) / "setup.jmt";
  // The export has to happen while the definitions are still live. The lists and the type file are
  // removed afterwards, so whatever is found at the end can only come from the import.
  ASSERT_TRUE(ExportMeasureTableConfig(measureListLayout, file));
  ResetDefinitionListsForTest();
  std::filesystem::remove(DataFile(".joj"));
  {
    CDefOptionSheet sheet(3, nullptr);
    auto* page = dynamic_cast<CMeasureListPage*>(sheet.BuiltPage(3));
    // The cast also shows that page 3 of the sheet is the list page and was built when the sheet
    // opened on it.
    ASSERT_NE(page, nullptr);
    page->ImportFrom(QString::fromStdString(file.string()));
    // Cancel comes after the import and must not undo it: the lists stay live and the type file
    // has been written again.
    sheet.reject();
  }
  EXPECT_TRUE(prompter_.shown.empty());
  ASSERT_TRUE(measureTypeList);
  EXPECT_EQ((*measureTypeList)[0].guid, kTypeGuid);
  ASSERT_TRUE(columnTypeList);
  EXPECT_FALSE(ReadDataFile(".joj").empty());
}

TEST_F(MeasureListPageTest, BadConfigurationFilesAreRefusedAndChangeNothing) {
  AddDefinitions();
  // A recognizable width in the live layout, set before any page copies it, so that both the live
  // layout and the page's copy can be checked for changes.
  measureListLayout.widths[3] = 211;
  const std::string types = ReadDataFile(".joj"), columns = ReadDataFile(".jco");
  const std::filesystem::path good = std::filesystem::path(dir_.path().toStdString()) / "good.jmt";
  ASSERT_TRUE(ExportMeasureTableConfig(measureListLayout, good));
  const std::string bytes = ReadFile(good);
  // The first 16 bytes of a good file are kept in front of the hand-written contents below, so in
  // those cases it is the JSON after them that is at fault.
  const std::string tag = bytes.substr(0, 16);
  std::string foreign = bytes;
  // Flipping all the bits of the first byte makes it differ from the good one whatever its value.
  foreign[0] = char(foreign[0] ^ 0xFF);
  std::string wrongType = bytes;
  const size_t width = wrongType.find("\"width\":[");
  // If the text were not found, replace would throw on npos, so the test stops here with a clear
  // failure.
  ASSERT_NE(width, std::string::npos);
  // The 9 characters of "width":[ give way to a string under that key, and the old array moves to
  // the key "w". The JSON stays well formed and only the type of a value is wrong.
  wrongType.replace(width, 9, "\"width\":\"x\",\"w\":[");
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""},
               {"cut", bytes.substr(0, bytes.size() / 2)},
               {"foreign", foreign},
               {"not JSON", tag + "{\"meatype\":[1,2"},
               {"wrong types", wrongType},
               {"short arrays", tag + R"({"colpreset":[],"coltype":[],"luaobj":[],"meatype":[],"order":[0],"rowtype":[],"visible":[1],"width":[1]})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = std::filesystem::path(dir_.path().toStdString()) / "bad.jmt";
    // All cases share one path, and truncation keeps a short content from being followed by the
    // rest of a longer one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    prompter_.shown.clear();
    // Each case gets a new page, whose copy of the layout starts from the live one with the width
    // 211.
    CMeasureListPage page(nullptr);
    page.ImportFrom(QString::fromStdString(path.string()));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Error);
    // Only the beginning is compared, so the message may go on after this text.
    EXPECT_TRUE(prompter_.shown[0].text.startsWith(LoText("ids_errfileformat")));
    ASSERT_TRUE(measureTypeList);
    EXPECT_EQ(measureTypeList->size(), 1u);
    ASSERT_TRUE(columnTypeList);
    EXPECT_EQ(measureListLayout.widths[3], 211u);
    EXPECT_EQ(page.layout.widths[3], 211u);
    // The files are compared byte for byte with the contents saved before the first import, so a
    // partial import would show up here too.
    EXPECT_EQ(ReadDataFile(".joj"), types);
    EXPECT_EQ(ReadDataFile(".jco"), columns);
  }
}

TEST_F(MeasureListPageTest, ExportThatCannotBeWrittenIsReportedAndLeavesTheTargetAlone) {
  // A folder in place of the file: it cannot be replaced by a file.
  const std::filesystem::path target = std::filesystem::path(dir_.path().toStdString()) / "taken.jmt";
  // The inner folder makes the target a folder that is not empty, which neither a plain remove nor
  // a rename of a file over it can take away.
  std::filesystem::create_directories(target / "inside");
  CMeasureListPage page(nullptr);
  page.ExportTo(QString::fromStdString(target.string()));
  EXPECT_EQ(prompter_.shown.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  // Into a folder that does not exist.
  prompter_.shown.clear();
  // The missing parent folder has to lead to a message as well. The list of messages was cleared
  // before, so the count of 1 belongs to this export alone.
  page.ExportTo(QString::fromStdString((target.parent_path() / "no-such-folder" / "a.jmt").string()));
  EXPECT_EQ(prompter_.shown.size(), 1u);
}

}  // namespace

namespace {

const char* const kSecondColumnGuid = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// Adds two user columns behind the 27 built-in ones, at the indexes 27 and 28. TwoColumns has to
// run before a page is built, because the page copies the live layout when it is made.
class CustomColumnsTest : public MeasureListPageTest {
 protected:
  // Two user columns at the end of the layout: the first hidden and 50 wide, the second shown and
  // 60 wide.
  void TwoColumns() {
    columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
    columnTypeList->push_back({kColumnGuid, u"Depth", false});
    columnTypeList->push_back({kSecondColumnGuid, u"Tilt", false});
    ASSERT_TRUE(SaveColumnTypes());
    for (auto [at, guid, name, width, shown] : {std::tuple{27, kColumnGuid, u"Depth", 50u, 0},
                                                std::tuple{28, kSecondColumnGuid, u"Tilt", 60u, 1}}) {
      // The reference, header, width and visibility of a column lie in four parallel arrays under
      // one index, so all four are set together. A user column is referred to by its guid, with 0
      // as its number.
      measureListLayout.columns[size_t(at)] = ListColumnRef{0, guid};
      measureListLayout.headers[size_t(at)] = name;
      measureListLayout.widths[size_t(at)] = width;
      measureListLayout.visible[size_t(at)] = shown;
    }
  }
};

TEST_F(CustomColumnsTest, DeletingAColumnRemovesItsEntryAndTheNextKeepsItsOwn) {
  TwoColumns();
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  ScriptObjectDefinition script;
  script.guid = "11111111-2222-4333-8444-555555555555";
  // The script hangs on the first user column, the one deleted below.
  script.column = kColumnGuid;
  script.drawType = MT_LINE;
  scriptObjectList->push_back(script);
  CMeasureListPage page(nullptr);
  ASSERT_EQ(page.columns->count(), 29);
  // The new list lacks "Depth", so its entry at 27 goes and "Tilt" moves from 28 to 27, taking
  // along its width of 60, its visibility and its header. Index 28 is then no longer a user
  // column.
  page.ApplyColumnTypes({{kSecondColumnGuid, u"Tilt", false}});
  // The live layout and the page's copy are both changed at once, without Apply. If only one of
  // them were, a later Apply could bring the deleted column back.
  for (const MeasureListLayout* l : {&measureListLayout, &page.layout}) {
    EXPECT_EQ(l->columns[27].guid, kSecondColumnGuid);
    EXPECT_EQ(l->widths[27], 60u);
    EXPECT_EQ(l->visible[27], 1);
    EXPECT_EQ(l->headers[27], u"Tilt");
    EXPECT_FALSE(l->columns[28].IsUser());
  }
  EXPECT_EQ(page.columns->count(), 28);
  // With its only script gone the list becomes a null pointer, not an empty vector.
  EXPECT_FALSE(scriptObjectList) << "the script of the deleted column goes with it";
  ASSERT_TRUE(columnTypeList);
  EXPECT_EQ(columnTypeList->size(), 1u);
}

TEST_F(CustomColumnsTest, UnchangedListChangesNothingAndANewColumnIsAppendedShown) {
  TwoColumns();
  CMeasureListPage page(nullptr);
  // The address of the first element serves as a mark: had a new list been put in place, its
  // elements would lie elsewhere.
  const ColumnTypeDefinition* before = &(*columnTypeList)[0];
  page.ApplyColumnTypes(*columnTypeList);
  EXPECT_EQ(&(*columnTypeList)[0], before) << "an unchanged list is not taken";
  std::vector<ColumnTypeDefinition> next = *columnTypeList;
  next.push_back({"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", u"Gap", false});
  page.ApplyColumnTypes(next);
  // The indexes 27 and 28 are taken, so the new column goes to 29 and the page shows 30 lines.
  EXPECT_EQ(page.layout.columns[29].guid, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(page.layout.visible[29], 1);
  EXPECT_EQ(page.columns->count(), 30);
  EXPECT_NE(ReadDataFile(".jco").find("Gap"), std::string::npos);
}

TEST_F(CustomColumnsTest, NameDialogRefusesTakenNamesAndBuiltInHeaders) {
  TwoColumns();
  CColtypeDlg dlg(*columnTypeList);
  struct Case {
    QString name;
    bool refused;
  } cases[] = {{LoText(ListHeaderKey(2)), true}, {"Tilt", true}, {"  Width2  ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    prompter_.shown.clear();
    bool stayed = false;
    // The action is set up before OnAdd, which does not return until the name dialog it opens is
    // closed.
    OnModal([&](QDialog* d) {
      auto* name = dynamic_cast<CNameDlg*>(d);
      ASSERT_NE(name, nullptr);
      name->Edit()->setText(c.name);
      name->OkButton()->click();
      // A refused name leaves the dialog open. It must then be rejected by hand, or its modal loop
      // would never end and OnAdd would not return.
      stayed = name->isVisible();
      if (stayed) name->reject();
    });
    dlg.OnAdd();
    EXPECT_EQ(stayed, c.refused);
    EXPECT_EQ(prompter_.shown.size(), c.refused ? 1u : 0u);
  }
  // Two columns were there and one of the three names was accepted, which makes 3.
  ASSERT_EQ(dlg.Result().size(), 3u);
  EXPECT_EQ(dlg.Result()[2].name, u"Width2");
  // A new guid has 36 characters, that is 32 hexadecimal digits and 4 hyphens without braces, and
  // the next check wants it in lower case.
  EXPECT_EQ(dlg.Result()[2].guid.size(), 36u);
  EXPECT_EQ(QString::fromStdString(dlg.Result()[2].guid), QString::fromStdString(dlg.Result()[2].guid).toLower());
  dlg.names->setCurrentRow(0);
  ASSERT_TRUE(dlg.remove->isEnabled());
  dlg.remove->click();
  // Deleting clears the selection, so a second click cannot remove the next column by accident.
  EXPECT_FALSE(dlg.remove->isEnabled());
  EXPECT_EQ(dlg.Result().front().guid, kSecondColumnGuid);
}

TEST_F(MeasureListPageTest, RowDialogPutsBuiltInRowsBackAndOrphanScriptsGo) {
  measureDefaults.StaCount = true;
  // The push_back below needs an existing list, and this call makes one with the Count row in it.
  EnsureBuiltinRowTypes();
  rowTypeList->push_back({"33333333-4444-4555-8666-777777777777", u"Median"});
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  ScriptObjectDefinition script;
  script.guid = "11111111-2222-4333-8444-555555555555";
  // The script belongs to a built-in column by number and to the user row by guid, so only the
  // deletion of the row can make it go.
  script.columnId = 3;
  script.rowType = "33333333-4444-4555-8666-777777777777";
  scriptObjectList->push_back(script);
  // The dialog is handed the user row alone, yet its result has to contain the Count row again.
  // Otherwise ApplyRowTypes would take a list without it.
  CRowtypeDlg dlg({{"33333333-4444-4555-8666-777777777777", u"Median"}});
  EXPECT_EQ(dlg.names->count(), 1) << "built-in rows are not offered";
  dlg.names->setCurrentRow(0);
  dlg.OnDelete();
  dlg.accept();
  ASSERT_EQ(dlg.Result().size(), 1u);
  EXPECT_EQ(dlg.Result()[0].guid, kCountRowGuid);
  CMeasureListPage page(nullptr);
  // "Median" is no longer in the list, so the script tied to it is dropped, and as it was the only
  // one the script list becomes null.
  page.ApplyRowTypes(dlg.Result());
  EXPECT_TRUE(HasCountRow());
  EXPECT_EQ(rowTypeList->size(), 1u);
  EXPECT_FALSE(scriptObjectList);
}

TEST_F(MeasureListPageTest, RowNameDialogRefusesTakenNamesAndBuiltInHeaders) {
  CRowtypeDlg dlg({{"33333333-4444-4555-8666-777777777777", u"Median"}});
  struct Case {
    QString name;
    bool refused;
  } cases[] = {{LoText(ListHeaderKey(2)), true}, {"Median", true}, {" Spread ", false}};
  // The same names are tried as for columns: a built-in header and an existing row are refused
  // with one message each, and " Spread " is accepted without its spaces.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    prompter_.shown.clear();
    bool stayed = false;
    OnModal([&](QDialog* d) {
      auto* name = dynamic_cast<CNameDlg*>(d);
      ASSERT_NE(name, nullptr);
      name->Edit()->setText(c.name);
      name->OkButton()->click();
      stayed = name->isVisible();
      // As with columns, a dialog that stayed open has to be closed here for the click on Add to
      // return.
      if (stayed) name->reject();
    });
    dlg.add->click();
    EXPECT_EQ(stayed, c.refused);
    EXPECT_EQ(prompter_.shown.size(), c.refused ? 1u : 0u);
  }
  ASSERT_EQ(dlg.list.size(), 2u);
  EXPECT_EQ(dlg.list[1].name, u"Spread");
}

}  // namespace

namespace {

const char* const kSecondTypeGuid = "5d41402a-bc4b-4a76-b971-9d911017c592";

class UserTypeDialogsTest : public MeasureListPageTest {
 protected:
  // The kind on `row` of the kind table, picked through the new type's Add button.
  static void AddPart(CAddMeatypeDlg& dlg, int row) {
    OnModal([row](QDialog* d) {
      auto* kinds = dynamic_cast<CLuaobjDlg*>(d);
      // An unexpected dialog is closed at once, so the test fails on its later checks and does not
      // hang.
      if (!kinds) return d->reject();
      kinds->kinds->setCurrentRow(row);
      kinds->findChild<QPushButton*>("1")->click();
    });
    dlg.add->click();
  }
  // With a type the script applies to measurements of that user type, and with null to plain
  // lines. The null must not reach the assignment to the string, hence the second test of the
  // pointer.
  static ScriptObjectDefinition ScriptOf(const char* guid, const char* type) {
    ScriptObjectDefinition s;
    s.guid = guid;
    s.columnId = 3;
    s.drawType = type ? MT_MEAOBJ : MT_LINE;
    s.measureType = type ? type : "";
    return s;
  }
};

TEST_F(UserTypeDialogsTest, KindListStartsAtTheLineAndTakesOnlyASelectedLine) {
  CLuaobjDlg dlg;
  ASSERT_EQ(dlg.kinds->count(), 38);
  // The lines follow kObjectKindTable, which is why the row numbers used by AddPart can stand for
  // kinds.
  for (int i = 0; i < 38; ++i) EXPECT_EQ(dlg.kinds->item(i)->data(Qt::UserRole).toInt(), kObjectKindTable[i]) << i;
  ASSERT_NE(dlg.kinds->currentItem(), nullptr);
  EXPECT_EQ(dlg.kinds->currentItem()->text(), LoText("ids_line"));
  // Clearing the selection leaves the current item as it is, so accept has to look at the
  // selection and not at currentItem.
  dlg.kinds->clearSelection();
  dlg.accept();
  EXPECT_NE(dlg.result(), QDialog::Accepted) << "OK without a selection does nothing";
  // A double-click on a line takes it.
  dlg.kinds->setCurrentRow(0);
  // The signal is emitted by hand in place of a mouse double-click. Row 0 is the point.
  emit dlg.kinds->itemDoubleClicked(dlg.kinds->item(0));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.chosen, MT_POINT);
}

TEST_F(UserTypeDialogsTest, NewTypeNeedsTwoPartsAndANameNoKindOrTypeHas) {
  AddDefinitions();  // the type "Gap"
  CAddMeatypeDlg dlg(*measureTypeList);
  EXPECT_FALSE(dlg.ok->isEnabled());
  EXPECT_FALSE(dlg.remove->isEnabled());
  // The name is filled in first, so that only the number of parts still keeps OK disabled.
  dlg.name->setText("Pair");
  AddPart(dlg, 3);
  EXPECT_FALSE(dlg.ok->isEnabled()) << "one part";
  AddPart(dlg, 3);
  EXPECT_TRUE(dlg.ok->isEnabled()) << "two identical parts";
  EXPECT_EQ(dlg.parts, (std::vector<MeasureType>{MT_LINE, MT_LINE}));
  // Delete takes the selected part and disables itself.
  dlg.partList->setCurrentRow(0);
  ASSERT_TRUE(dlg.remove->isEnabled());
  dlg.remove->click();
  EXPECT_FALSE(dlg.remove->isEnabled());
  // One of the two parts is left, which is below the minimum again.
  EXPECT_FALSE(dlg.ok->isEnabled());
  AddPart(dlg, 0);
  // Parts keep the order in which they were added: the remaining line first, then the new point.
  EXPECT_EQ(dlg.parts, (std::vector<MeasureType>{MT_LINE, MT_POINT}));
  ASSERT_EQ(dlg.partList->count(), 2);
  EXPECT_EQ(dlg.partList->item(1)->text(), LoText("ids_point"));

  struct Case {
    QString name;
    size_t messages;  // refused with "ids_errsamename"
    bool accepted;
  } cases[] = {{"   ", 0, false}, {LoText("ids_line"), 1, false}, {" Gap ", 1, false}, {"  gap  ", 0, true}};
  // The accepted name comes last, because result() stays Accepted from then on. Blanks alone are
  // refused without a message, " Gap " is trimmed and then found taken, and "  gap  " passes since
  // names are compared with case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    prompter_.shown.clear();
    dlg.name->setText(c.name);
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
    ASSERT_EQ(prompter_.shown.size(), c.messages);
    if (c.messages) {
      EXPECT_EQ(prompter_.shown[0].text, LoText("ids_errsamename"));
    }
  }
  EXPECT_EQ(dlg.typeName, u"gap");
}

TEST_F(UserTypeDialogsTest, OkMakesTheListLiveAndScriptsOfRemovedTypesGoCancelKeepsAll) {
  AddDefinitions();
  measureTypeList->push_back({kSecondTypeGuid, u"Span", {MT_LINE, MT_LINE}, {}, true});
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  scriptObjectList->push_back(ScriptOf("11111111-2222-4333-8444-555555555555", kTypeGuid));
  // Three scripts, one for "Gap", one for "Span" and one for plain lines, so each deletion below
  // has scripts that must go and scripts that must stay.
  scriptObjectList->push_back(ScriptOf("66666666-7777-4888-8999-aaaaaaaaaaaa", kSecondTypeGuid));
  scriptObjectList->push_back(ScriptOf("bbbbbbbb-cccc-4ddd-8eee-ffffffffffff", nullptr));
  ASSERT_TRUE(SaveMeasureTypes());
  ASSERT_TRUE(SaveLuaObjects());
  {
    CMeatypeDlg dlg(*measureTypeList);
    ASSERT_EQ(dlg.list->topLevelItemCount(), 2);
    EXPECT_EQ(dlg.list->topLevelItem(0)->text(0), "Gap");
    EXPECT_EQ(dlg.list->topLevelItem(0)->text(1), LoText("ids_line") + "; " + LoText("ids_point"));
    EXPECT_FALSE(dlg.remove->isEnabled());
    dlg.list->setCurrentItem(dlg.list->topLevelItem(0));
    dlg.remove->click();
    // The dialog edits its own copy, so the deletion made before Cancel leaves the live types and
    // their scripts untouched.
    dlg.reject();
  }
  EXPECT_EQ(measureTypeList->size(), 2u) << "Cancel keeps the list";
  EXPECT_EQ(scriptObjectList->size(), 3u);

  CMeatypeDlg dlg(*measureTypeList);
  dlg.list->setCurrentItem(dlg.list->topLevelItem(0));
  ASSERT_TRUE(dlg.remove->isEnabled());
  dlg.remove->click();
  EXPECT_FALSE(dlg.remove->isEnabled());
  // This handler runs inside the dialog opened by Add, and AddPart opens the kind dialog on top of
  // it, so the modal dialogs are nested here.
  OnModal([](QDialog* d) {
    auto* add = dynamic_cast<CAddMeatypeDlg*>(d);
    if (!add) return d->reject();
    add->name->setText(" Ring ");
    AddPart(*add, 23);  // the one-point circle
    AddPart(*add, 23);
    add->ok->click();
  });
  dlg.add->click();
  // "Gap" was deleted and "Ring" appended, so the list is "Span" followed by "Ring".
  ASSERT_EQ(dlg.list->topLevelItemCount(), 2);
  EXPECT_EQ(dlg.list->topLevelItem(1)->text(0), "Ring");
  dlg.accept();

  ASSERT_TRUE(measureTypeList);
  ASSERT_EQ(measureTypeList->size(), 2u);
  EXPECT_EQ((*measureTypeList)[0].guid, kSecondTypeGuid);
  // This refers into the live list and must not be used after none.accept() below, which does away
  // with that list.
  const MeasureTypeDefinition& ring = (*measureTypeList)[1];
  EXPECT_EQ(ring.name, u"Ring");
  EXPECT_EQ(ring.parts, (std::vector<MeasureType>{MT_CIRCLE1, MT_CIRCLE1}));
  EXPECT_TRUE(ring.labelItems.empty());
  EXPECT_TRUE(ring.showSubLabel);
  EXPECT_EQ(ring.guid.size(), 36u);
  EXPECT_EQ(QString::fromStdString(ring.guid), QString::fromStdString(ring.guid).toLower());
  // The scripts of "Gap" went; the others stay, and both files say so.
  ASSERT_TRUE(scriptObjectList);
  ASSERT_EQ(scriptObjectList->size(), 2u);
  EXPECT_EQ((*scriptObjectList)[0].measureType, kSecondTypeGuid);
  // The beginning of the guid is enough to tell the three scripts apart in the file.
  EXPECT_EQ(ReadDataFile(".jlu").find("11111111-2222"), std::string::npos);
  EXPECT_NE(ReadDataFile(".jlu").find("66666666-7777"), std::string::npos);
  const std::string types = ReadDataFile(".joj");
  EXPECT_NE(types.find(ring.guid), std::string::npos);
  EXPECT_EQ(types.find(kTypeGuid), std::string::npos);

  // Every type deleted: no list, no file, and the scripts that used them are gone too.
  CMeatypeDlg none(*measureTypeList);
  for (int i = 0; i < 2; ++i) {
    // The remaining types move up after each deletion, so index 0 is right both times. The
    // selection is cleared by deleting and has to be set again.
    none.list->setCurrentItem(none.list->topLevelItem(0));
    none.remove->click();
  }
  none.accept();
  EXPECT_FALSE(measureTypeList);
  EXPECT_FALSE(std::filesystem::exists(DataFile(".joj")));
  ASSERT_TRUE(scriptObjectList);
  // Of the two scripts left, the one for "Span" goes with its type. The one for plain lines
  // depends on no user type and stays.
  EXPECT_EQ(scriptObjectList->size(), 1u);
}

}  // namespace
