// Editing cells of the database window in place, through clicks and keys offscreen, on the
// PostgreSQL test server: which cells edit, what Enter, Escape and a click elsewhere do, refused
// input, booleans, decimals read back and emptied numbers.
#include "app/db/DbDialogs.h"
#include "app/db/DbFrame.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace db;

namespace {

class DbEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const dbtest::PgServer& pg = dbtest::Postgres();
    ASSERT_TRUE(pg.running) << pg.error;
  }
  void SetUp() override {
    static int counter = 0;
    database = QString("Edit%1").arg(++counter);
    settings = {dbtest::kPgDriver, dbtest::Postgres().Server(), "postgres", "", database};
    ASSERT_TRUE(CreateDatabaseIfMissing(settings));
    std::vector<DbColumn> c;
    DbAddFixedColumns(c);
    auto add = [&](const char* name, int16_t type, int decimals = 0) {
      DbColumn col;
      col.name = name;
      col.label = name;
      col.type = type;
      col.decimals = decimals;
      col.width = 100000;
      c.push_back(col);
    };
    add("Note", kTypeText);
    add("Small", kTypeSmallInt);
    add("Price", kTypeDecimal, 2);
    add("Flag", kTypeBool);
    add("Report", kTypeFile);
    add("Taken", kTypeTimestamp);
    add("Day", kTypeDate);
    {
      CDb maker;
      ASSERT_TRUE(DbConnectFromSettings(maker, settings, true));
      ASSERT_TRUE(DbCreateSchema(maker, c));
    }
    Psql("INSERT INTO TBMAINZY VALUES (1, TIMESTAMP '2024-05-06 10:00', '', 'one', 7, 1.5, TRUE, 'x*a.txt', "
         "TIMESTAMP '2023-02-03 04:05:06', NULL), "
         "(2, TIMESTAMP '2024-05-06 11:00', '', 'two', 8, 2.5, TRUE, NULL, NULL, DATE '2022-12-31')");
    ASSERT_TRUE(DbConnectFromSettings(db, settings, true) && db.Connect());
    frame = std::make_unique<CDbFrame>(db, nullptr, memory, QDate(2024, 5, 6), nullptr);
    frame->resize(1000, 400);
    frame->show();
    QDeadlineTimer deadline(30000);
    while (frame->Model()->rowCount() != 2 && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(frame->Model()->rowCount(), 2);
  }
  std::string Psql(const std::string& sql) { return dbtest::Psql(database.toStdString(), sql); }
  QPoint CellCenter(int row, int column) { return frame->List()->visualRect(frame->Model()->index(row, column)).center(); }
  void Click(int row, int column) { QTest::mouseClick(frame->List()->viewport(), Qt::LeftButton, {}, CellCenter(row, column)); }
  // Clicks a cell and types into its text editor.
  QLineEdit* Type(int row, int column, const QString& text) {
    Click(row, column);
    auto* e = qobject_cast<QLineEdit*>(frame->Editor());
    EXPECT_TRUE(e);
    if (!e) return nullptr;
    e->selectAll();
    if (text.isEmpty()) QTest::keyClick(e, Qt::Key_Delete);
    else QTest::keyClicks(e, text);
    return e;
  }
  void Key(Qt::Key key) {
    QTest::keyClick(frame->Editor(), key);
    QCoreApplication::processEvents();
  }
  QString Cell(int row, int column) { return frame->Model()->index(row, column).data().toString(); }

  QString database;
  DbSettings settings;
  CDb db;
  DbWindowMemory memory;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope{prompter};
  std::unique_ptr<CDbFrame> frame;
};

// List columns: CID 0, CTIME 1, CIMAGE 2, Note 3, Small 4, Price 5, Flag 6, Report 7, Taken 8,
// Day 9.
TEST_F(DbEditTest, ClicksAndKeysWriteTheCells) {
  // Fixed and file cells select instead of editing.
  for (int column : {0, 1, 2, 7}) {
    Click(0, column);
    EXPECT_FALSE(frame->Editor()) << column;
  }
  EXPECT_EQ(frame->SelectedCids(), (std::vector<int64_t>{1}));
  frame->List()->clearSelection();

  // Enter writes (with a quote), the selection stays as it was.
  Type(0, 3, "O'Neil");
  EXPECT_TRUE(frame->SelectedCids().empty());
  Key(Qt::Key_Return);
  EXPECT_FALSE(frame->Editor());
  EXPECT_EQ(Psql("SELECT \"Note\" FROM TBMAINZY WHERE CID = 1"), "O'Neil");
  EXPECT_EQ(Cell(0, 3), "O'Neil");
  // Escape keeps.
  Type(0, 3, "dropped");
  Key(Qt::Key_Escape);
  EXPECT_EQ(Psql("SELECT \"Note\" FROM TBMAINZY WHERE CID = 1"), "O'Neil");
  // A click on another cell writes the first.
  Type(0, 3, "first");
  Click(1, 3);
  QCoreApplication::processEvents();
  EXPECT_EQ(Psql("SELECT \"Note\" FROM TBMAINZY WHERE CID = 1"), "first");
  ASSERT_TRUE(frame->Editor());
  Key(Qt::Key_Escape);

  // Refused input warns and writes nothing.
  struct Bad {
    int column;
    const char* text;
    QString warning;
  };
  const Bad bad[] = {{4, "40000", QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), -32768, 32767)},
                     {4, "12a", LoText("ids_integerinvalid")},
                     {5, "1,5", LoText("ids_inputv")}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    prompter.shown.clear();
    Type(0, b.column, b.text);
    Key(Qt::Key_Return);
    QDeadlineTimer deadline(30000);
    while (prompter.shown.empty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, b.warning);
  }
  EXPECT_EQ(Psql("SELECT \"Small\" || '|' || \"Price\" FROM TBMAINZY WHERE CID = 1"), "7|1.50");
  prompter.shown.clear();

  // A decimal shows the value read back; an emptied number stores NULL.
  Type(0, 5, "1.234");
  Key(Qt::Key_Return);
  EXPECT_EQ(Cell(0, 5), "1.23");
  Type(0, 4, "");
  Key(Qt::Key_Return);
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBMAINZY WHERE CID = 1 AND \"Small\" IS NULL"), "1");
  EXPECT_EQ(Cell(0, 4), "");

  // A boolean from its list.
  Click(0, 6);
  auto* list = qobject_cast<QComboBox*>(frame->Editor());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->currentText(), LoText("ids_true"));
  list->setCurrentIndex(1);
  Key(Qt::Key_Return);
  EXPECT_EQ(Psql("SELECT \"Flag\" FROM TBMAINZY WHERE CID = 1"), "f");
  EXPECT_EQ(Cell(0, 6), LoText("ids_false"));
  EXPECT_TRUE(prompter.shown.empty()) << prompter.shown[0].text.toStdString();
}

// The date-time editor starts from the cell's own value (now for an empty cell), and Enter writes
// what it shows while Escape keeps the stored value.
TEST_F(DbEditTest, DateTimeEditorsStartFromTheCellAndWriteTheirValue) {
  Click(0, 8);
  auto* when = qobject_cast<QDateTimeEdit*>(frame->Editor());
  ASSERT_TRUE(when);
  EXPECT_EQ(when->displayFormat(), "yyyy-MM-dd HH:mm:ss");
  EXPECT_EQ(when->dateTime(), QDateTime(QDate(2023, 2, 3), QTime(4, 5, 6)));
  when->setDateTime(QDateTime(QDate(2023, 2, 4), QTime(7, 8, 9)));
  Key(Qt::Key_Return);
  EXPECT_FALSE(frame->Editor());
  EXPECT_EQ(Psql("SELECT \"Taken\" FROM TBMAINZY WHERE CID = 1"), "2023-02-04 07:08:09");

  Click(0, 8);
  when = qobject_cast<QDateTimeEdit*>(frame->Editor());
  ASSERT_TRUE(when);
  EXPECT_EQ(when->dateTime(), QDateTime(QDate(2023, 2, 4), QTime(7, 8, 9)));  // read back from the cell
  when->setDateTime(QDateTime(QDate(1999, 1, 1), QTime(0, 0)));
  Key(Qt::Key_Escape);
  EXPECT_EQ(Psql("SELECT \"Taken\" FROM TBMAINZY WHERE CID = 1"), "2023-02-04 07:08:09");

  // A date cell: its own value, or today for an empty one.
  Click(1, 9);
  auto* day = qobject_cast<QDateTimeEdit*>(frame->Editor());
  ASSERT_TRUE(day);
  EXPECT_EQ(day->displayFormat(), "yyyy-MM-dd");
  EXPECT_EQ(day->date(), QDate(2022, 12, 31));
  Key(Qt::Key_Escape);
  const QDate before = QDate::currentDate();
  Click(0, 9);
  day = qobject_cast<QDateTimeEdit*>(frame->Editor());
  ASSERT_TRUE(day);
  EXPECT_TRUE(day->date() >= before && day->date() <= QDate::currentDate());
  day->setDate(QDate(2020, 2, 29));
  Key(Qt::Key_Return);
  EXPECT_EQ(Psql("SELECT \"Day\" FROM TBMAINZY WHERE CID = 1"), "2020-02-29");
  EXPECT_TRUE(prompter.shown.empty()) << prompter.shown[0].text.toStdString();
}

}  // namespace

namespace {

// A list value holding ";" and "$$" typed into the value dialog of a new column is stored with
// the schema, read back by the next connection and offered as it was typed by the cell's list;
// the window then closes with that list open.
TEST(DbValueListTest, AValueWithSemicolonAndDollarsComesBackAsTyped) {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope{prompter};
  const dbtest::PgServer& pg = dbtest::Postgres();
  ASSERT_TRUE(pg.running) << pg.error;
  const DbSettings settings{dbtest::kPgDriver, pg.Server(), "postgres", "", "ValueLists"};
  ASSERT_TRUE(CreateDatabaseIfMissing(settings));
  std::vector<DbColumn> columns;
  DbAddFixedColumns(columns);
  const QStringList typed = {"a;b$$c", "plain", "US$"};
  CDbColumnDlg dlg(columns, DbColumn(), -1, true);
  dlg.show();
  dlg.id->setText("Kind");
  dlg.label->setText("Kind");
  dlg.type->setCurrentIndex(dlg.type->findData(int(kTypeText)));
  dbtest::OnNextModal([&typed](QWidget* w) {
    auto* values = dynamic_cast<CDbValueDlg*>(w);
    ASSERT_TRUE(values);
    for (const QString& text : typed) {
      dbtest::OnNextModal([text](QWidget* n) {
        auto* name = static_cast<CDbValueNameDlg*>(n);
        name->Edit()->setText(text);
        name->accept();
      });
      values->add->click();
    }
    values->accept();
  });
  dlg.define->click();
  dlg.accept();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  columns.push_back(dlg.column);
  for (DbColumn& c : columns) c.width = 150000;
  {
    CDb maker;
    ASSERT_TRUE(DbConnectFromSettings(maker, settings, true));
    ASSERT_TRUE(DbCreateSchema(maker, columns));
  }
  dbtest::Psql("ValueLists", "INSERT INTO TBMAINZY VALUES (1, TIMESTAMP '2024-05-06 10:00', '', 'plain')");
  CDb db;
  ASSERT_TRUE(DbConnectFromSettings(db, settings, true) && db.Connect());
  DbWindowMemory memory;
  CDbFrame frame(db, nullptr, memory, QDate(2024, 5, 6), nullptr);
  frame.resize(900, 300);
  frame.show();
  QDeadlineTimer deadline(30000);
  while (frame.Model()->rowCount() != 1 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(frame.Model()->rowCount(), 1);
  QTest::mouseClick(frame.List()->viewport(), Qt::LeftButton, {},
                    frame.List()->visualRect(frame.Model()->index(0, 3)).center());
  auto* list = qobject_cast<QComboBox*>(frame.Editor());
  ASSERT_TRUE(list);
  QStringList offered;
  for (int n = 0; n < list->count(); ++n) offered << list->itemText(n);
  EXPECT_EQ(offered, typed);
  EXPECT_TRUE(prompter.shown.empty()) << prompter.shown[0].text.toStdString();
}

}  // namespace
