// The script manager and the dialog of a new script: the code file read whole and checked in the
// sandbox, bad files refused with their reason, presets, duplicates, and the manager's OK.
#include "tests/app/measure/MeasureFixture.h"

#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureTypeNames.h"
#include "app/widgets/EditBrowse.h"
#include "app/view/ScriptDialogs.h"
#include "platform/lokyra/Lokyra.h"

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Drives the script dialogs without showing them: a test sets widget members directly, calls
// accept() or OnDelete(), then compares the result, the dialog's data and the messages recorded in
// prompter_. Code files are written to the fixture's dir_, and their paths are typed into the code
// field. The user columns and the saved scripts are the globals columnTypeList and
// scriptObjectList, so a test that depends on them fills them before it builds a dialog. Scripts
// accepted by one dialog reach the next only through the vector passed to its constructor.
class ScriptDialogsTest : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    Start();
  }
  // Binary mode keeps the bytes exact, and truncation lets a test reuse one name for successive
  // contents. The stream is a temporary, so the file is flushed and closed before the path is
  // returned.
  QString CodeFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path p = std::filesystem::path(dir_.path().toStdString()) / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return QString::fromStdString(p.string());
  }
  // findData gives -1 for an unknown id, and setting that index would clear the selection rather
  // than fail.
  static int ColumnIndexOf(QComboBox* box, int id) { return box->findData(id); }
};

TEST_F(ScriptDialogsTest, TypeNamesOfTheTable) {
  struct Case {
    int type;
    QString name;
  } cases[] = {{5, LoText("ids_line")},
               {2, LoText("ids_point")},
               {8, LoText("ids_polygon") + " (" + LoText("ids_multicon") + ")"},
               {43, LoText("ids_ncr") + " (" + LoText("ids_randomcon") + ")"},
               {0, QString()},
               {44, QString()}};
  for (const Case& c : cases) EXPECT_EQ(GetMeasureTypeName(c.type), c.name) << c.type;
  // The exact names above cover chosen types and the out-of-table values 0 and 44; this loop only
  // demands some name for each kind in the table.
  for (int kind : kObjectKindTable) EXPECT_FALSE(GetMeasureTypeName(kind).isEmpty()) << kind;
}

TEST_F(ScriptDialogsTest, ColumnListOffersTheScriptColumnsInOrderThenTheUserColumns) {
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  columnTypeList->push_back({"7c9e6679-7425-40de-944b-e07fc1f90ae7", u"Depth", false});
  std::vector<ScriptObjectDefinition> existing;
  CLuaDlg dlg(existing);
  // The ids skip 7 and 8, leaving 17 built-in columns at indexes 0 to 16, so the one user column
  // must sit at index 17.
  const int ids[] = {3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  ASSERT_EQ(dlg.column->count(), int(std::size(ids)) + 1);
  for (int i = 0; i < int(std::size(ids)); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(dlg.column->itemData(i).toInt(), ids[i]);
    EXPECT_EQ(dlg.column->itemText(i), LoText(ListHeaderKey(ids[i])));
    EXPECT_FALSE(dlg.column->itemText(i).isEmpty());
  }
  EXPECT_EQ(dlg.column->itemText(int(std::size(ids))), "Depth");
  // A user column carries its GUID string as item data, where the built-in ones carry an integer
  // id.
  EXPECT_EQ(dlg.column->itemData(int(std::size(ids))).toString(), "7c9e6679-7425-40de-944b-e07fc1f90ae7");
}

TEST_F(ScriptDialogsTest, CodeFilesAreCheckedInTheSandboxAndRefusedWithTheirReason) {
  // Both sandbox cases try to create this path, so its absence after the loop shows that neither
  // script reached the file system.
  const std::string touched = dir_.filePath("touched").toStdString();
  // An empty message or reason matches any text, so such a case leaves that half unchecked. The
  // precompiled bytes are given an explicit length because they contain a zero byte, which would
  // otherwise end the string early.
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
    QString message;  // the start of the message when refused
    QString reason = {};  // a part of the message when refused
  } cases[] = {
      {"defines nothing", "local a = 1", true, {}},
      {"does not compile", "x = 1 +", false, "[string"},
      {"raises", "error('no good at all')", false, "[string", "no good at all"},
      {"sandbox", "os.execute('touch " + touched + "')", false, "[string"},
      {"file access", "io.open('" + touched + "', 'w')", false, "[string"},
      {"empty", "", false, LoText("ids_errfileformat")},
      {"not UTF-8", "return '\xff\xfe'", false, LoText("ids_luanotutf8")},
      {"precompiled", std::string("\x1bLJ\x02\x00\x10return", 11), false, {}, "wrong mode"},
      {"too large", std::string(size_t(kScriptFileCap) + 1, ' '), false, LoText("ids_luatoolarge")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages accumulate in the prompter, and the refusal check below expects exactly one for
    // this case.
    prompter_.shown.clear();
    std::vector<ScriptObjectDefinition> existing;
    CLuaDlg dlg(existing);
    dlg.column->setCurrentIndex(0);
    // The padding checks that blanks around the path do not stop the file from being found.
    dlg.code->setText("  " + CodeFile("script.lua", c.bytes) + "  ");
    ASSERT_TRUE(dlg.ok->isEnabled());
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(prompter_.shown.empty());
      EXPECT_EQ(dlg.script.code, c.bytes);
      // 36 is the length of a GUID in text form, 32 hex digits and 4 hyphens.
      EXPECT_EQ(dlg.script.guid.size(), 36u);
      continue;
    }
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_FALSE(prompter_.shown[0].text.isEmpty());
    EXPECT_TRUE(prompter_.shown[0].text.startsWith(c.message)) << prompter_.shown[0].text.toStdString();
    EXPECT_TRUE(prompter_.shown[0].text.contains(c.reason)) << prompter_.shown[0].text.toStdString();
    EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Information);
  }
  EXPECT_FALSE(std::filesystem::exists(touched)) << "the check ran outside the sandbox";
  // A file that is not there.
  prompter_.shown.clear();
  std::vector<ScriptObjectDefinition> existing;
  CLuaDlg dlg(existing);
  dlg.column->setCurrentIndex(0);
  dlg.code->setText(dir_.filePath("missing.lua"));
  dlg.accept();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_TRUE(prompter_.shown[0].text.startsWith(LoText("ids_erropenfile")));
}

TEST_F(ScriptDialogsTest, ColumnPresetsTheTypeAndDuplicatesAreRefused) {
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  columnTypeList->push_back({"7c9e6679-7425-40de-944b-e07fc1f90ae7", u"Depth", false});
  std::vector<ScriptObjectDefinition> existing;
  {
    CLuaDlg dlg(existing);
    EXPECT_EQ(dlg.column->currentIndex(), -1);
    EXPECT_EQ(dlg.object->currentData().toInt(), int(MT_LINE));
    EXPECT_FALSE(dlg.ok->isEnabled());
    // Picking a column also sets the value type: percent here, real for the user column below.
    dlg.column->setCurrentIndex(ColumnIndexOf(dlg.column, 17));  // hollowness
    EXPECT_EQ(dlg.type->currentText(), LoText("ids_perct"));
    dlg.column->setCurrentIndex(dlg.column->count() - 1);  // the user column
    EXPECT_EQ(dlg.type->currentText(), LoText("ids_real"));
    EXPECT_FALSE(dlg.ok->isEnabled()) << "no code yet";
  }
  const QString file = CodeFile("a.lua", "return 1");
  // Runs a fresh dialog against the scripts accepted so far. Column and file stay fixed, so only
  // the object index can make two calls differ.
  auto add = [&](int objectIndex) {
    prompter_.shown.clear();
    CLuaDlg dlg(existing);
    dlg.column->setCurrentIndex(ColumnIndexOf(dlg.column, 3));
    dlg.object->setCurrentIndex(objectIndex);
    dlg.code->setText(file);
    dlg.accept();
    if (dlg.result() == QDialog::Accepted) existing.push_back(dlg.script);
    return dlg.result() == QDialog::Accepted;
  };
  EXPECT_TRUE(add(3));
  EXPECT_EQ(existing[0].columnId, 3);
  EXPECT_EQ(existing[0].drawType, MT_LINE);
  // Index 3 repeats the column and object kind just accepted, so the call is refused and existing
  // keeps one entry.
  EXPECT_FALSE(add(3));
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_sameluaerr"));
  EXPECT_TRUE(add(0)) << "the same script for another object kind";
}

TEST_F(ScriptDialogsTest, ManagerDeletesAfterAskingAndOkWritesTheList) {
  ScriptObjectDefinition a, b;
  a.guid = "11111111-2222-4333-8444-555555555555";
  a.columnId = 3;
  a.drawType = MT_LINE;
  b.guid = "66666666-7777-4888-8999-000000000000";
  b.columnId = 6;
  b.drawType = MT_ANGLE3;
  b.valueType = MV_ANGLE;
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>(std::vector{a, b});
  // Puts both scripts on disk first, so that finding a's GUID gone at the end means OK rewrote the
  // file.
  ASSERT_TRUE(SaveLuaObjects());
  CLuamanDlg dlg(*scriptObjectList);
  ASSERT_EQ(dlg.list->topLevelItemCount(), 2);
  EXPECT_EQ(dlg.list->topLevelItem(1)->text(0), LoText(ListHeaderKey(6)));
  EXPECT_EQ(dlg.list->topLevelItem(1)->text(1), LoText("ids_angle3p"));
  EXPECT_EQ(dlg.list->topLevelItem(1)->text(2), LoText("ids_angle"));
  EXPECT_FALSE(dlg.remove->isEnabled());
  dlg.list->setCurrentItem(dlg.list->topLevelItem(0));
  // The answer must be queued before OnDelete() asks. No leaves both scripts in place; the Yes
  // below removes the selected first row.
  prompter_.answers.push_back(ui::IDNO);
  dlg.OnDelete();
  EXPECT_EQ(dlg.scripts.size(), 2u);
  prompter_.answers.push_back(ui::IDYES);
  dlg.OnDelete();
  ASSERT_EQ(dlg.scripts.size(), 1u);
  EXPECT_EQ(dlg.scripts[0].guid, b.guid);
  // Deletion touches only the dialog's own list, so the global still holds two scripts until
  // accept().
  EXPECT_EQ(scriptObjectList->size(), 2u) << "nothing changes before OK";
  dlg.accept();
  // Checked again because the next line dereferences the pointer after accept() has updated the
  // global list.
  ASSERT_TRUE(scriptObjectList);
  EXPECT_EQ(scriptObjectList->size(), 1u);
  const std::string file = ReadDataFile(".jlu");
  EXPECT_EQ(file.find(a.guid), std::string::npos);
  EXPECT_NE(file.find(b.guid), std::string::npos);
}

}  // namespace
