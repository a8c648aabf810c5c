// The magnification list dialog and its entry dialog, driven through their controls; the list's
// files through the table's own reader and writer.
#include "app/core/LengthUnits.h"
#include "app/shell/MagDlg.h"
#include "app/shell/Magnification.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Fills entry i. The name field is zeroed first so that nothing of a longer earlier name stays
// behind the new one. The copy has no bound of its own: name must be shorter than the field, which
// leaves a zero at the end.
void PutMagEntry(core::MagnificationTable& t, int i, const char16_t* name, double value, const QString& unit = "mm") {
  std::u16string n(name);
  std::fill(std::begin(t.entries[size_t(i)].name), std::end(t.entries[size_t(i)].name), u'\0');
  std::copy(n.begin(), n.end(), t.entries[size_t(i)].name);
  t.entries[size_t(i)].calibration = value;
  SetMagnificationUnit(t.entries[size_t(i)], unit);
}

// Answers the next file dialog with `path`.
void AnswerMagFileDialog(const QString& path) {
  // Has to be called before the click that opens the file dialog, because that click does not
  // return until the dialog is closed.
  OnModal([path](QDialog* d) {
    auto* files = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(files, nullptr);
    files->selectFile(path);
    // QFileDialog declares accept as protected, so it is called through QDialog, where it is
    // public.
    static_cast<QDialog*>(files)->accept();
    // A file dialog can stay open after accept when it does not take the name. Rejecting it then
    // lets the waiting click return instead of hanging the test.
    if (files->isVisible()) files->reject();
  });
}

// Each test starts with three entries in "mm", in the order 10X, 40X, 100X, and with the length
// units loaded afresh. Message boxes are answered from prompter_.
class MagDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder is redirected before the units are loaded, so that a units file in the
    // user's own data folder does not enter the tests.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    ResetLengthUnitsForTest();
    LoadUnitsFile();
    table_ = std::make_unique<core::MagnificationTable>();
    PutMagEntry(*table_, 0, u"10X", 100000);
    PutMagEntry(*table_, 1, u"40X", 400000);
    PutMagEntry(*table_, 2, u"100X", 1000000);
  }
  void TearDown() override {
    ResetLengthUnitsForTest();
    qunsetenv("XDG_DATA_HOME");
  }
  static QStringList Names(const CMagDlg& dlg) {
    QStringList names;
    for (int i = 0; i < dlg.list->topLevelItemCount(); ++i) names << dlg.list->topLevelItem(i)->text(0);
    return names;
  }

  QTemporaryDir data_;
  std::unique_ptr<core::MagnificationTable> table_;
  ui::ScriptedPrompter prompter_;
  // Declared after prompter_, on which it is built, so that it is destroyed first.
  ui::ScopedPrompter scoped_{prompter_};
};

}  // namespace

// Spaces around the text are dropped. A text that is a number gets an X, and a small x after a
// number becomes a capital: "40" and "40x" both give "40X", and "1e2" gives "1e2X". Text without a
// number, such as "x" or "Oil", stays as typed.
TEST(MagnificationName, Normalised) {
  struct Case {
    const char* typed;
    const char* read;
  } cases[] = {{"40", "40X"}, {"40x", "40X"}, {"4.5", "4.5X"}, {"x", "x"},   {" 10X ", "10X"},
               {"1e2", "1e2X"}, {"ax", "ax"},   {"", ""},        {"Oil", "Oil"}, {" 20 ", "20X"}};
  for (const Case& c : cases) {
    QComboBox box;
    box.setEditable(true);
    box.setEditText(c.typed);
    EXPECT_EQ(ReadMagnificationName(&box), c.read) << c.typed;
  }
}

TEST_F(MagDlgTest, EntryChecks) {
  struct Case {
    QString name, resolution;
    int unit;           // list index, -1 none
    const char* error;  // null: accepted; "" refused without a message
    const char* stored;
  } cases[] = {
      {"20", "1000", 2, nullptr, "20X"},
      {"10x", "1000", 2, nullptr, "10X"},  // its own name
      {QString(31, 'a'), "1000", 2, nullptr, nullptr},
      {QString(32, 'a'), "1000", 2, "ids_calibratedlgmagnification", nullptr},
      {"  ", "1000", 2, "ids_calibratedlgmagnification", nullptr},
      {"40x", "1000", 2, "ids_calibratedlgmagnificationexists", nullptr},
      {"20", "1000", -1, "", nullptr},
      {"20", "", 2, "ids_inputv", nullptr},
      {"20", "12 px", 2, "ids_inputv", nullptr},
      {"20", "1e39", 2, "ids_outofrange", nullptr},
      {"20", "0", 2, "ids_outofrange", nullptr},
      {"20", "-5", 2, "ids_outofrange", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.name.left(12) + "|" + c.resolution).toStdString());
    // Every case edits a fresh copy, so a name accepted in one case cannot clash in the next.
    auto table = std::make_unique<core::MagnificationTable>(*table_);
    prompter_.shown.clear();
    // Entry 0, "10X", is the one being edited. Typing "10x" therefore meets only its own name and
    // is accepted, while "40x" becomes the name of entry 1 and is refused.
    CMagEditDlg dlg(*table, 0);
    EXPECT_EQ(dlg.name->currentText(), "10X");
    EXPECT_EQ(dlg.unit->currentData().toString(), "mm") << "the entry's unit is chosen";
    // The length limit lies between the two long names: 31 characters are accepted and 32 are
    // refused.
    dlg.name->setEditText(c.name);
    // The resolution must be a number above zero and within range. "1e39" reads as a number but is
    // refused as out of range, like "0" and "-5", while "12 px" is refused as no number at all.
    dlg.resolution->setText(c.resolution);
    dlg.unit->setCurrentIndex(c.unit);
    dlg.accept();
    if (!c.error) {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      // A case without a stored name expects the typed one unchanged, as for the 31 letters, which
      // take no X.
      EXPECT_EQ(table->Name(0), c.stored ? QString(c.stored) : c.name);
      EXPECT_EQ(table->entries[0].calibration, 1000);
      EXPECT_EQ(MagnificationUnit(table->entries[0]), dlg.unit->currentData().toString());
      continue;
    }
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // A refused entry must leave the table as it was, with both the old name and the old
    // calibration.
    EXPECT_EQ(table->Name(0), "10X");
    EXPECT_EQ(table->entries[0].calibration, 100000);
    if (*c.error) {
      ASSERT_EQ(prompter_.shown.size(), 1u);
      // Comparing the first ten characters is enough to tell which message it is and leaves room
      // for the rest of the text to differ.
      EXPECT_TRUE(prompter_.shown[0].text.startsWith(LoText(c.error).left(10)));
      EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Error);
    } else {
      EXPECT_TRUE(prompter_.shown.empty());
    }
  }
}

TEST_F(MagDlgTest, ListButtonsMoveDeleteAndClear) {
  CMagDlg dlg(*table_);
  ASSERT_EQ(Names(dlg), (QStringList{"10X", "40X", "100X"}));
  // These buttons act on a selected row, and nothing is selected yet. Export needs just a list
  // with entries, so it is enabled.
  for (QPushButton* b : {dlg.remove, dlg.up, dlg.down, dlg.edit}) EXPECT_FALSE(b->isEnabled());
  EXPECT_TRUE(dlg.exportButton->isEnabled());
  dlg.list->topLevelItem(0)->setSelected(true);
  EXPECT_FALSE(dlg.up->isEnabled());
  EXPECT_TRUE(dlg.down->isEnabled());
  // The selection travels with the moved row, so the second click moves 10X again instead of the
  // row that took its place.
  dlg.down->click();
  EXPECT_EQ(Names(dlg), (QStringList{"40X", "10X", "100X"}));
  dlg.down->click();
  EXPECT_EQ(Names(dlg), (QStringList{"40X", "100X", "10X"}));
  EXPECT_FALSE(dlg.down->isEnabled()) << "the last row goes no further";
  dlg.up->click();
  EXPECT_EQ(Names(dlg), (QStringList{"40X", "10X", "100X"}));

  // Delete asks first; No keeps the row.
  prompter_.answers = {ui::IDNO, ui::IDYES};
  dlg.remove->click();
  EXPECT_EQ(dlg.Entries().UsedCount(), 3);
  dlg.remove->click();
  EXPECT_EQ(Names(dlg), (QStringList{"40X", "100X"}));
  // Deleting closes the gap: 100X moves from place 2 to place 1, and the freed place at the end
  // has an empty name.
  EXPECT_EQ(dlg.Entries().Name(1), "100X");
  EXPECT_EQ(dlg.Entries().Name(2), "");
  EXPECT_EQ(prompter_.shown.back().text, LoText("ids_deleteitem"));

  prompter_.answers = {ui::IDYES};
  dlg.clearAll->click();
  EXPECT_EQ(prompter_.shown.back().text, LoText("ids_deleteallitem"));
  EXPECT_EQ(dlg.Entries().UsedCount(), 0);
  EXPECT_EQ(dlg.list->topLevelItemCount(), 0);
  EXPECT_FALSE(dlg.clearAll->isEnabled());
  EXPECT_FALSE(dlg.exportButton->isEnabled());
  EXPECT_EQ(table_->UsedCount(), 3) << "the table waits for OK";
}

TEST_F(MagDlgTest, ExportImportRoundTripAndBadFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath("list.magn");
  {
    CMagDlg dlg(*table_);
    AnswerMagFileDialog(path);
    dlg.exportButton->click();
    EXPECT_TRUE(prompter_.shown.empty());
  }
  auto read = std::make_unique<core::MagnificationTable>();
  ASSERT_TRUE(LoadMagnificationFile(*read, path.toStdString()));
  EXPECT_EQ(read->UsedCount(), 3);
  EXPECT_EQ(MagnificationUnit(read->entries[2]), "mm");

  // Into a list with entries: asked first; the file's entries replace them.
  auto other = std::make_unique<core::MagnificationTable>();
  PutMagEntry(*other, 0, u"4X", 40000);
  CMagDlg dlg(*other);
  // The question comes before the file dialog. After No that dialog never opens, which is why no
  // file answer is prepared here.
  prompter_.answers = {ui::IDNO};
  dlg.importButton->click();
  EXPECT_EQ(Names(dlg), QStringList{"4X"});
  AnswerMagFileDialog(path);
  prompter_.answers = {ui::IDYES};
  dlg.importButton->click();
  EXPECT_EQ(prompter_.shown.back().text, LoText("ids_magimport"));
  EXPECT_EQ(Names(dlg), (QStringList{"10X", "40X", "100X"}));

  // A file that does not read leaves the list as it was, and says so: among them the good file
  // cut short by one byte and with one entry's byte changed.
  std::string good;
  {
    std::ifstream in(path.toStdString(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Makes sure that byte 100, changed next, exists.
  ASSERT_GT(good.size(), 200u);
  std::string changed = good;
  // Flips one bit inside the first entry, so the contents no longer match the digest stored at the
  // end of the file.
  changed[100] = char(changed[100] ^ 0x20);
  struct Bad {
    const char* what;
    std::string bytes;
  } bad[] = {{"empty", ""},
             {"cut", std::string(1000, 'a')},
             {"wrong digest", std::string(104 * 1024 + 20, '\0')},
             {"one byte short", good.substr(0, good.size() - 1)},
             {"one byte changed", changed}};
  // The zero-filled file has the right size, 104 * 1024 + 20 bytes, so it is its digest that is
  // wrong and not its length. The others fail by size or, for the changed byte, by the digest as
  // well.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    const QString badPath = dir.filePath(QString("bad-%1.magn").arg(b.what));
    std::ofstream(badPath.toStdString(), std::ios::binary) << b.bytes;
    prompter_.shown.clear();
    prompter_.answers = {ui::IDYES};
    AnswerMagFileDialog(badPath);
    dlg.importButton->click();
    // Two boxes are expected: the question whether to replace the list, then the message that the
    // import failed.
    ASSERT_EQ(prompter_.shown.size(), 2u);
    EXPECT_EQ(prompter_.shown[1].text, LoText("ids_magimportfailed"));
    EXPECT_EQ(Names(dlg), (QStringList{"10X", "40X", "100X"}));
  }

  // A folder that cannot be written (a file stands where it should be): told.
  const QString blocked = dir.filePath("blocked");
  // With a plain file of this name, "blocked/out.magn" cannot be created. Its size of 1 at the end
  // shows that the export did not touch it.
  std::ofstream(blocked.toStdString()) << "x";
  prompter_.shown.clear();
  AnswerMagFileDialog(blocked + "/out.magn");
  dlg.exportButton->click();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Warning);
  EXPECT_EQ(QFileInfo(blocked).size(), 1);
}
