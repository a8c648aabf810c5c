// The set-up wizard, the connect, column, value, insert and show-columns dialogs offscreen, driven
// by their object names.
#include "app/db/DbDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/TempDir.h"
#include "tests/app/db/DbTestSupport.h"

#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QImage>
#include <QSet>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

using namespace db;

namespace {

// Searches the whole widget tree below the parent by object name, so tests don't depend on the
// layout. A missing child is reported with its name before the null pointer goes back to the
// caller; EXPECT is used because ASSERT cannot appear in a function that returns a value.
template <class W>
W* Child(QWidget* parent, const char* name) {
  W* w = parent->findChild<W*>(name);
  EXPECT_TRUE(w) << name;
  return w;
}

// The fixed columns are CID, CTIME and CIMAGE at indexes 0 to 2, so the first user column a test
// appends gets index 3.
std::vector<DbColumn> Fixed() {
  std::vector<DbColumn> c;
  DbAddFixedColumns(c);
  return c;
}

// The name doubles as the label. A default of "~" lets the insert dialog start from the value kept
// under DbDef in the profile, while an empty default gives a number its zero, as
// InsertDialogStartsAndCollectsValues shows.
DbColumn Column(const char* name, int16_t type, const char* def = "~", const char* list = "", bool listOnly = false) {
  DbColumn c;
  c.name = name;
  c.label = name;
  c.type = type;
  c.defaultText = def;
  c.valueList = list;
  c.listOnly = listOnly;
  return c;
}

// Shared set-up for the dialog tests. Message boxes go to the scripted prompter, which records
// them in prompter.shown, so a test can count them and compare their texts. The scope is declared
// after the prompter it refers to and is therefore destroyed first. Profile and keyring are new
// for each test, but the date layout and decimal format outlive a test, so tests that change them
// set them again before they end.
class DbDialogs : public ::testing::Test {
 protected:
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope{prompter};
  dbtest::TestProfile tp;
  dbtest::MemoryKeyring keyring;
};

TEST_F(DbDialogs, DriverListOffersOnlyUsableDrivers) {
  // The test's odbcinst.ini names the Unicode and ANSI PostgreSQL drivers, SQLite and the legacy
  // "SQL Server".
  EXPECT_EQ(ListOdbcDrivers(), std::vector<QString>{"PostgreSQL Unicode"});
  // Of the two records only the error yields a text; 01004 is a warning state and is dropped. The
  // text is built from state, message and native code, here IM002 and 7.
  const std::vector<odbc::DiagRecord> records = {{"01004", 0, u"String data, right truncated"},
                                                 {"IM002", 7, u"Data source name not found"}};
  EXPECT_EQ(DbDiagTexts(records), std::vector<QString>{"odbc: [IM002] Data source name not found (7)"});
}

TEST_F(DbDialogs, WizardNeedsAValidDatabaseNameAndAUserColumn) {
  CDbSheet sheet(&tp.profile, &keyring);
  sheet.show();
  QLineEdit* database = Child<QLineEdit>(&sheet, "database");
  EXPECT_EQ(Child<QComboBox>(&sheet, "driver")->currentText(), "PostgreSQL Unicode");
  EXPECT_EQ(database->text(), "DIMAGE");
  // Next refuses a name that is no identifier and says why, staying on the page.
  for (const char* name : {"1abc", "a b", "", "ab-c"}) {
    // Cleared on each pass so that the count of one below belongs to this name alone.
    prompter.shown.clear();
    database->setText(name);
    // Next stays enabled for a bad name, because the refusal and its message come from the click.
    ASSERT_TRUE(sheet.button(QWizard::NextButton)->isEnabled()) << name;
    sheet.button(QWizard::NextButton)->click();
    EXPECT_EQ(sheet.currentPage(), sheet.page1) << name;
    ASSERT_EQ(prompter.shown.size(), 1u) << name;
    EXPECT_EQ(prompter.shown[0].text, LoText("ids_dbbadname").arg(name));
  }
  prompter.shown.clear();
  database->setText("abc1");
  ASSERT_TRUE(sheet.button(QWizard::NextButton)->isEnabled());
  sheet.next();
  ASSERT_EQ(sheet.currentPage(), sheet.page2);
  // Only the three fixed columns exist so far, and Finish needs at least one user column.
  EXPECT_FALSE(sheet.button(QWizard::FinishButton)->isEnabled());
  // Add a user column through the column dialog.
  dbtest::OnNextModal([](QWidget* dlg) {
    Child<QLineEdit>(dlg, "id")->setText("Price");
    auto* type = Child<QComboBox>(dlg, "type");
    // The type is looked up by its data value, so the test does not depend on the order or
    // language of the entries.
    type->setCurrentIndex(type->findData(int(kTypeDecimal)));
    static_cast<QDialog*>(dlg)->accept();
  });
  // The click returns only after the column dialog has closed, so the handler that fills it in has
  // to be registered beforehand.
  sheet.page2->add->click();
  ASSERT_EQ(sheet.columns.size(), 4u);
  EXPECT_EQ(sheet.columns[3].type, kTypeDecimal);
  // The handler never set the decimals, so 2 is what the dialog gives a new decimal column.
  EXPECT_EQ(sheet.columns[3].decimals, 2);
  EXPECT_TRUE(sheet.button(QWizard::FinishButton)->isEnabled());
  // Delete it again: Finish off again.
  sheet.page2->Refill(3);
  // Removes the selected row 3, the only user column, which leaves the three fixed ones.
  sheet.page2->remove->click();
  EXPECT_EQ(sheet.columns.size(), 3u);
  EXPECT_FALSE(sheet.button(QWizard::FinishButton)->isEnabled());
}

// The page edits the caller's vector directly, so the results are read from columns and not from
// the page.
TEST_F(DbDialogs, FixedColumnsStayInPlace) {
  std::vector<DbColumn> columns = Fixed();
  columns.push_back(Column("A", kTypeText));
  columns.push_back(Column("B", kTypeText));
  CDbStep2Page page(columns);
  struct Case {
    int row;
    bool del, up, down;
  };
  // Rows 0 and 2 are fixed, so nothing but editing is offered. Row 3 is the first user column and
  // cannot go up past CIMAGE; row 4 is the last one and cannot go down.
  const Case cases[] = {{0, false, false, false}, {2, false, false, false}, {3, true, false, true}, {4, true, true, false}};
  for (const Case& c : cases) {
    page.Refill(c.row);
    EXPECT_EQ(page.remove->isEnabled(), c.del) << c.row;
    EXPECT_EQ(page.up->isEnabled(), c.up) << c.row;
    EXPECT_EQ(page.down->isEnabled(), c.down) << c.row;
    EXPECT_TRUE(page.edit->isEnabled());
  }
  // The handlers refuse on their own too: no fixed row goes or moves, and the first user column
  // stays below CIMAGE.
  for (int row : {0, 1, 2}) {
    page.Refill(row);
    // Called directly because a click on a disabled button would never reach the handler.
    page.OnDelete();
    page.OnMove(1);
    page.OnMove(-1);
  }
  page.Refill(3);
  // Refused: A is at index 3, and moving up would put it above CIMAGE at index 2.
  page.OnMove(-1);
  ASSERT_EQ(columns.size(), 5u);
  EXPECT_EQ(columns[0].name, "CID");
  EXPECT_EQ(columns[2].name, "CIMAGE");
  EXPECT_EQ(columns[3].name, "A");
  // The selection is still on row 3, so A changes places with B and ends at index 4.
  page.OnMove(1);
  EXPECT_EQ(columns[4].name, "A");
}

// Runs one new column per case through the dialog and compares the outcome and the last message.
// Bad values are refused on accept with OK still enabled, whereas a bad identifier disables OK
// from the start.
TEST_F(DbDialogs, ColumnDialogRefusesBadInput) {
  std::vector<DbColumn> columns = Fixed();
  columns.push_back(Column("Sample", kTypeText));
  struct Case {
    const char* what;
    const char* id;
    const char* label;
    int16_t type;
    const char* decimals;
    const char* def;
    const char* list;
    bool listOnly;
    bool accepted;
    const char* message;  // key of the last box, or null
  };
  // Ids and labels are compared without regard to case: "cid" collides with CID, and "sample" with
  // the label of Sample. The limit for decimals lies between 20 and 21. A null message in a
  // refused case means that its text is checked separately further down.
  const Case cases[] = {
      {"same id", "cid", "", kTypeText, "", "", "", false, false, "ids_errsameid"},
      {"same label", "Other", "sample", kTypeText, "", "", "", false, false, "ids_errsamename"},
      {"21 decimals", "Price", "", kTypeDecimal, "21", "", "", false, false, "ids_outofrange"},
      {"20 decimals", "Price", "", kTypeDecimal, "20", "", "", false, true, nullptr},
      {"decimals not a number", "Price", "", kTypeDecimal, "x", "", "", false, false, "ids_integerinvalid"},
      {"16-bit 40000", "Small", "", kTypeSmallInt, "", "40000", "", false, false, nullptr},
      {"64-bit max", "Big", "", kTypeBigInt, "", "9223372036854775807", "", false, true, nullptr},
      {"double text", "W", "", kTypeDouble, "", "1.5x", "", false, false, "ids_inputv"},
      {"outside list", "Kind", "", kTypeText, "", "c", "a;b", true, false, "ids_inputv"},
      {"inside list", "Kind", "", kTypeText, "", "b", "a;b", true, true, nullptr},
  };
  for (const Case& c : cases) {
    prompter.shown.clear();
    DbColumn fresh;
    fresh.valueList = c.list;
    fresh.listOnly = c.listOnly;
    // Index -1 stands for a new column; an existing one is edited by passing its own index, as
    // done with 1 below.
    CDbColumnDlg dlg(columns, fresh, -1, true);
    dlg.show();
    dlg.id->setText(c.id);
    dlg.label->setText(c.label);
    dlg.type->setCurrentIndex(dlg.type->findData(int(c.type)));
    // An empty string in the table leaves the field as the dialog filled it.
    if (*c.decimals) dlg.decimals->setText(c.decimals);
    if (*c.def) dlg.defaultValue->setEditText(c.def);
    ASSERT_TRUE(dlg.ok->isEnabled()) << c.what;
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.what;
    if (c.message) {
      ASSERT_FALSE(prompter.shown.empty()) << c.what;
      EXPECT_EQ(prompter.shown.back().text, LoText(c.message)) << c.what;
    }
    // This message carries the limits of the type, so it is checked for the upper bound 32767,
    // which 40000 exceeds, and not against a bare text key.
    if (QString(c.what) == "16-bit 40000") {
      ASSERT_EQ(prompter.shown.size(), 1u);
      EXPECT_TRUE(prompter.shown[0].text.contains("32767"));
    }
  }
  // Names that are not identifiers keep OK disabled.
  for (const char* id : {"1abc", "a b", " "}) {
    CDbColumnDlg dlg(columns, DbColumn(), -1, true);
    dlg.id->setText(id);
    EXPECT_FALSE(dlg.ok->isEnabled()) << id;
  }
  CDbColumnDlg good(columns, DbColumn(), -1, true);
  good.id->setText("abc1");
  EXPECT_TRUE(good.ok->isEnabled());
  // A fixed column: only its display name changes.
  CDbColumnDlg fixed(columns, columns[1], 1, true);
  // Column 1 is CTIME. Its id, type and index are locked because the fixed columns must keep their
  // form, and the type is still a timestamp after accepting.
  EXPECT_FALSE(fixed.id->isEnabled());
  EXPECT_FALSE(fixed.type->isEnabled());
  EXPECT_FALSE(fixed.index->isEnabled());
  fixed.label->setText("When");
  fixed.accept();
  EXPECT_EQ(fixed.column.label, "When");
  EXPECT_EQ(fixed.column.type, kTypeTimestamp);
}

// Unlike column ids and labels, list values are compared with case, so "red" may stand beside
// "Red". The dialog appends to the caller's vector.
TEST_F(DbDialogs, ValueListsRefuseDuplicatesButNotOtherCase) {
  std::vector<QString> values{"Red"};
  bool listOnly = false;
  CDbValueDlg dlg(kTypeText, values, listOnly);
  for (const char* text : {"Red", "red"}) {
    dbtest::OnNextModal([text](QWidget* w) {
      auto* name = static_cast<CDbValueNameDlg*>(w);
      name->Edit()->setText(text);
      name->accept();
      // A refused name leaves the inner dialog open. Rejecting it ends the modal loop; without
      // this the click below would not return.
      if (name->isVisible()) name->reject();
    });
    dlg.add->click();
  }
  EXPECT_EQ(values, (std::vector<QString>{"Red", "red"}));
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text, LoText("ids_errsamename"));
  // An enum type needs values.
  std::vector<QString> none;
  // Marking an integer column as an enum while its list is empty turns OK off.
  CDbValueDlg empty(kTypeInt, none, listOnly);
  empty.enumType->setChecked(true);
  EXPECT_FALSE(empty.ok->isEnabled());
}

// Editors and collected values are numbered from the first user column: Editor(0) belongs to
// columns[3], so Editor(2) is Checked and Editor(5) is Small.
TEST_F(DbDialogs, InsertDialogStartsAndCollectsValues) {
  std::vector<DbColumn> columns = Fixed();
  columns.push_back(Column("Count", kTypeInt, ""));
  columns.push_back(Column("Weight", kTypeDouble, ""));
  columns.push_back(Column("Checked", kTypeBool));
  columns.push_back(Column("Kind", kTypeText, "~", "a;b", true));
  columns.push_back(Column("Note", kTypeText));
  columns.push_back(Column("Small", kTypeSmallInt, ""));
  tp.profile.WriteString("DbDef", "Kind", "zzz");  // not in the list: the first value is taken
  // Both rounds use the same profile, so the second dialog starts from what the first one saved.
  for (int round = 0; round < 2; ++round) {
    CDbInserDlg dlg(columns, &tp.profile);
    auto* checked = static_cast<QComboBox*>(dlg.Editor(2));
    auto* kind = static_cast<QComboBox*>(dlg.Editor(3));
    EXPECT_EQ(kind->currentText(), "a");
    // Kind accepts only values from its list, so its box offers no free typing.
    EXPECT_FALSE(kind->isEditable());
    // True the first time, then as last inserted.
    EXPECT_EQ(checked->currentData().toBool(), round == 0) << round;
    // Index 1 is the false entry; it is saved as "0" and makes the second round start with false.
    checked->setCurrentIndex(1);
    static_cast<QLineEdit*>(dlg.Editor(4))->setText("O'Brien");
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // One value for each of the six user columns; the fixed columns contribute none.
    ASSERT_EQ(dlg.values.size(), 6u);
    EXPECT_EQ(dlg.values[0].value.toString(), "0");
    EXPECT_EQ(dlg.values[1].value.toString(), "0.0");
    EXPECT_EQ(dlg.values[2].value.toBool(), false);
    // The apostrophe arrives as typed, with no SQL quoting added to the value.
    EXPECT_EQ(dlg.values[4].value.toString(), "O'Brien");
    EXPECT_EQ(tp.profile.GetString("DbDef", "Checked", ""), "0");
    EXPECT_EQ(tp.profile.GetString("DbDef", "Note", ""), "O'Brien");
  }
  // A number out of the column's range keeps the dialog open after the range warning.
  CDbInserDlg dlg(columns, &tp.profile);
  static_cast<QLineEdit*>(dlg.Editor(5))->setText("40000");
  dlg.accept();
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  ASSERT_FALSE(prompter.shown.empty());
  EXPECT_TRUE(prompter.shown.back().text.contains("32767"));
}

// Layouts 0 to 8 each map to a picker format, with 7 and 8 sharing one. A timestamp adds the time
// to the same date part.
TEST_F(DbDialogs, DatePickersFollowTheLayout) {
  const char* dates[] = {"yyyy-MM-dd", "yyyy/MM/dd", "yy-MM-dd", "yy/MM/dd", "MM/dd/yyyy",
                         "MM/dd/yy",   "yyyy.MM.dd", "yy.MM.dd", "yy.MM.dd"};
  for (int layout = 0; layout <= 8; ++layout) {
    EXPECT_EQ(DbPickerFormat(layout, false), dates[layout]) << layout;
    EXPECT_EQ(DbPickerFormat(layout, true), QString(dates[layout]) + " HH:mm:ss") << layout;
  }
  std::vector<DbColumn> columns = Fixed();
  columns.push_back(Column("Taken", kTypeTimestamp));
  columns.push_back(Column("Day", kTypeDate));
  SetDbDateLayout(5);
  CDbInserDlg dlg(columns, &tp.profile);
  // The layout is put back before the editors are examined. They still show layout 5, so an editor
  // takes its format when the dialog is built.
  SetDbDateLayout(0);
  EXPECT_EQ(static_cast<QDateTimeEdit*>(dlg.Editor(0))->displayFormat(), "MM/dd/yy HH:mm:ss");
  EXPECT_EQ(static_cast<QDateTimeEdit*>(dlg.Editor(1))->displayFormat(), "MM/dd/yy");
  dlg.accept();
  ASSERT_EQ(dlg.values.size(), 2u);
  EXPECT_TRUE(dlg.values[0].value.toDateTime().isValid());
}

TEST_F(DbDialogs, InsertDialogRefusesAnUnreadableAttachment) {
  std::vector<DbColumn> columns = Fixed();
  columns.push_back(Column("Report", kTypeFile));
  CDbInserDlg dlg(columns, &tp.profile);
  // The editor of a file column is a composite widget, so the path field is looked up inside it.
  auto* edit = dlg.Editor(0)->findChild<QLineEdit*>();
  ASSERT_TRUE(edit);
  edit->setText("/no/such/folder/report.txt");
  dlg.accept();
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  // Exactly one box: the failed read is reported once, and the dialog adds no second message.
  EXPECT_EQ(prompter.shown.size(), 1u);
}

// At least two columns must stay checked. Of three, unchecking the first leaves two and OK stays
// on; unchecking the second leaves one and OK goes off.
TEST_F(DbDialogs, ShowColumnsKeepsTwo) {
  std::vector<DbColumn> columns = Fixed();
  CDbShowDlg dlg(columns);
  EXPECT_TRUE(dlg.ok->isEnabled());
  dlg.list->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_TRUE(dlg.ok->isEnabled());
  dlg.list->item(1)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(dlg.ok->isEnabled());
  dlg.list->item(1)->setCheckState(Qt::Checked);
  dlg.accept();
  EXPECT_TRUE(dlg.changed);
  // Accepting writes the check marks back to the caller's columns.
  EXPECT_FALSE(columns[0].visible);
  EXPECT_TRUE(columns[1].visible);
}

TEST_F(DbDialogs, ConnectDialogSavesWithoutThePassword) {
  CDbConnectDlg dlg(&tp.profile, &keyring);
  // Contains a semicolon and a closing brace, which have a meaning in ODBC connection strings, to
  // show that the password reaches the keyring and comes back unchanged.
  dlg.source.password->setText("s;e}cret");
  dlg.source.database->setText("1db");
  // A database name beginning with a digit disables OK here, whereas the wizard leaves Next
  // enabled and shows a message.
  EXPECT_FALSE(dlg.ok->isEnabled());
  dlg.source.database->setText("Images");
  dlg.source.autoConnect->setChecked(true);
  ASSERT_TRUE(dlg.ok->isEnabled());
  dlg.accept();
  EXPECT_EQ(tp.profile.GetString("Db", "Db", ""), "Images");
  EXPECT_EQ(tp.profile.GetString("Db", "Source", ""), "PostgreSQL Unicode");
  EXPECT_EQ(tp.profile.GetInt("Db", "AutoConnect", 0), 1);
  // Getting the fallback back proves that no Password key was written.
  EXPECT_EQ(tp.profile.GetString("Db", "Password", "absent"), "absent");
  ASSERT_EQ(keyring.entries.size(), 1u);
  EXPECT_EQ(keyring.entries[0].second, "s;e}cret");
  // The next dialog finds it in the keyring.
  CDbConnectDlg again(&tp.profile, &keyring);
  EXPECT_EQ(again.source.password->text(), "s;e}cret");
  EXPECT_TRUE(prompter.shown.empty());
  // With no keyring answering, the user is told the password is not kept.
  struct NoKeyring : Keyring {
    // Returning false from Store is what makes the dialog show the notice checked below.
    bool Store(const DbSettings&, const QString&) override { return false; }
    std::optional<QString> Lookup(const DbSettings&) override { return std::nullopt; }
  } none;
  CDbConnectDlg third(&tp.profile, &none);
  EXPECT_TRUE(third.source.password->text().isEmpty());
  third.source.password->setText("x");
  third.accept();
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text, LoText("ids_dbnokeyring"));
  EXPECT_EQ(tp.profile.GetString("Db", "Password", "absent"), "absent");
}

TEST_F(DbDialogs, OptionsTakeEffectAtOnce) {
  tp.profile.WriteInt("Db", "Decimal", 99);  // read clamped to 6
  SetDbDateLayout(0);
  CDbOptionDlg dlg(&tp.profile);
  EXPECT_TRUE(dlg.normal->isChecked());
  // The index in the decimals box equals the number of decimals, so 99 clamped to 6 selects entry
  // 6.
  EXPECT_EQ(dlg.decimals->currentIndex(), 6);
  EXPECT_EQ(dlg.dateFormat->count(), 8);
  dlg.dateFormat->setCurrentIndex(4);
  dlg.decimals->setCurrentIndex(3);
  dlg.sqlMode->setChecked(true);
  dlg.accept();
  // Each flag reports one setting that differs from before: date layout 0 to 4, decimals 6 to 3,
  // and normal search to SQL mode.
  EXPECT_TRUE(dlg.changes.layout && dlg.changes.decimals && dlg.changes.search);
  EXPECT_EQ(tp.profile.GetInt("Db", "DateFormat", -1), 4);
  EXPECT_EQ(tp.profile.GetInt("Db", "Decimal", -1), 3);
  EXPECT_EQ(tp.profile.GetInt("Db", "Search", -1), 1);
  // Accepting both saves to the profile and changes the format in use, with no reload in between.
  EXPECT_EQ(DbDateLayout(), 4);
  EXPECT_EQ(DbDecimalFormat(), "%.3f");
  // Nothing changed the second time.
  CDbOptionDlg again(&tp.profile);
  again.accept();
  EXPECT_FALSE(again.changes.layout || again.changes.decimals || again.changes.search);
  // These settings are shared by the whole test program, so they are reset for the tests that
  // follow.
  SetDbDateLayout(0);
  SetDbDecimalFormat(2);
}

TEST_F(DbDialogs, ProfileValuesAreClamped) {
  struct Case {
    int stored, layout;
  };
  // A stored layout is forced into 0 to 8: -3 becomes 0 and 99 becomes 8, while 4 and 8 pass
  // unchanged. Decimals stop at 6, so 40 gives "%.6f".
  for (const Case& c : {Case{-3, 0}, Case{4, 4}, Case{8, 8}, Case{99, 8}}) {
    tp.profile.WriteInt("Db", "DateFormat", c.stored);
    LoadDbDateFormatSetting(tp.profile);
    EXPECT_EQ(DbDateLayout(), c.layout) << c.stored;
  }
  tp.profile.WriteInt("Db", "Decimal", 40);
  LoadDbDateFormatSetting(tp.profile);
  EXPECT_EQ(DbDecimalFormat(), "%.6f");
  // Loading ordinary values once more resets the shared formats for later tests.
  tp.profile.WriteInt("Db", "DateFormat", 0);
  tp.profile.WriteInt("Db", "Decimal", 2);
  LoadDbDateFormatSetting(tp.profile);
}

}  // namespace

namespace {

// The wizard's second page with a few user columns, drawn into a picture: the list shows the
// columns' names, labels and types. QUARVEL_DB_SHOT_DIR keeps the picture (run under xvfb-run
// with the xcb platform for a real screen).
TEST_F(DbDialogs, WizardSecondPageDrawsItsColumns) {
  CDbSheet sheet(&tp.profile, &keyring);
  sheet.resize(640, 420);
  sheet.show();
  // Passes the first page without input because the preset database name is a valid identifier.
  sheet.next();
  for (auto [name, type] : {std::pair{"Price", kTypeDecimal}, {"Sample", kTypeText}, {"Done", kTypeBool},
                            {"Report", kTypeFile}}) {
    DbColumn c = Column(name, type);
    c.label = QString(name) + " label";
    // The columns are added behind the page's back, so the Refill below is needed to rebuild the
    // list from them.
    sheet.columns.push_back(c);
  }
  sheet.page2->Refill(4);
  QApplication::processEvents();
  // Three fixed columns plus the four added here.
  ASSERT_EQ(sheet.page2->list->topLevelItemCount(), 7);
  EXPECT_EQ(sheet.page2->list->topLevelItem(3)->text(2), LoText("ids_fixn"));
  const QImage shot = sheet.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  QSet<QRgb> colours;
  // Every fourth pixel in both directions is enough to tell a drawn page from a blank one, which
  // would show very few colours.
  for (int y = 0; y < shot.height(); y += 4)
    for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 4) << "the page drew something";
  const QByteArray dir = qgetenv("QUARVEL_DB_SHOT_DIR");
  if (!dir.isEmpty()) {
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + "/db-wizard-page2.png"));
  }
}

}  // namespace

namespace {

// Attachment files: one of 4 GiB or more is refused before anything is read (the stored size is
// 32-bit); an empty one gives no bytes; a missing one shows the system's text.
TEST_F(DbDialogs, AttachmentFilesAreReadWholeOrRefused) {
  testutil::TempDir dir("quarveldbfile");
  struct Case {
    const char* name;
    int64_t size;
    bool loaded;
    bool message;
  };
  // 1 << 32 is 4294967296, one more than a 32-bit size can hold. justbelow.bin is simply a
  // five-byte file that loads. A size of -1 means that the file is not created.
  const Case cases[] = {{"big.bin", int64_t(1) << 32, false, true},
                        {"justbelow.bin", 5, true, false},
                        {"empty.bin", 0, false, false},
                        {"missing.bin", -1, false, true}};
  for (const Case& c : cases) {
    const std::string path = (dir.path / c.name).string();
    if (c.size >= 0) {
      // Sparse: no disk is used for the big one.
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      // Extending the file sets its length without writing data, so the size check sees 4 GiB at
      // once.
      ASSERT_EQ(ftruncate(fileno(f), off_t(c.size)), 0);
      std::fclose(f);
    }
    prompter.shown.clear();
    DbBlob blob;
    EXPECT_EQ(core::LoadFileToBuffer(blob, QString::fromStdString(path)), c.loaded) << c.name;
    // A refused or empty file leaves the buffer with no bytes.
    EXPECT_EQ(blob.bytes.size(), c.loaded ? c.size : 0) << c.name;
    EXPECT_EQ(!prompter.shown.empty(), c.message) << c.name;
    if (QString(c.name) == "big.bin") {
      ASSERT_EQ(prompter.shown.size(), 1u);
      EXPECT_EQ(prompter.shown[0].text, LoText("ids_dbfilebig"));
    }
  }
}

}  // namespace

namespace {

// The database dialogs take their titles from the text table of the language in use.
TEST_F(DbDialogs, TitlesFollowTheLanguage) {
  // The directory outlives the dialogs and the language reset, since locals are destroyed in
  // reverse order.
  QTemporaryDir dir;
  QFile de(dir.filePath("de.txt"));
  ASSERT_TRUE(de.open(QIODevice::WriteOnly));
  de.write("@name=Deutsch\nIDD_DBCONNECT=Mit Datenbank verbinden\nIDD_DBOPTION=Optionen\nIDD_DBCOLUMN=Spalte\n"
           "IDD_DBVALUE=Wert\nIDD_DBINSERT=In Datenbank einfuegen\nIDD_DBSHOW=Spalten zeigen\n");
  // Closing writes out the buffered text, which must be on disk before the language is loaded.
  de.close();
  lokyra_init(dir.path().toStdString(), "de");
  // Switches back to English when the test ends, however it ends. It is declared before the
  // dialogs, so they are destroyed while German is still active.
  struct Restore {
    ~Restore() { lokyra_init({}, "en"); }
  } restore;
  std::vector<DbColumn> columns;
  DbAddFixedColumns(columns);
  std::vector<QString> values;
  bool listOnly = false;
  // The dialogs are built only after the language switch, so that their titles come from the
  // German table.
  CDbConnectDlg connect(&tp.profile, &keyring);
  CDbOptionDlg options(&tp.profile);
  CDbColumnDlg column(columns, DbColumn(), -1, true);
  CDbValueDlg value(kTypeText, values, listOnly);
  CDbInserDlg insert(columns, &tp.profile);
  CDbShowDlg show(columns);
  const std::pair<QWidget*, const char*> cases[] = {{&connect, "Mit Datenbank verbinden"}, {&options, "Optionen"},
                                                    {&column, "Spalte"},  {&value, "Wert"},
                                                    {&insert, "In Datenbank einfuegen"}, {&show, "Spalten zeigen"}};
  for (const auto& [dialog, title] : cases) EXPECT_EQ(dialog->windowTitle(), title) << dialog->objectName().toStdString();
}

}  // namespace
