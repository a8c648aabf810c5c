// Column management of the database window on the PostgreSQL test server: hide (with and without
// the sorted column), the width after a divider drag, the positions after a column drag, a label
// change, decimals, delete; and the decimals statement of every engine kind.
#include "app/db/DbDialogs.h"
#include "app/db/DbFrame.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace db;

namespace {

TEST(DbColumnSql, DecimalsChangeInTheFormOfEachKind) {
  const std::pair<int, const char16_t*> forms[] = {
      {3, u"ALTER TABLE TBMAINZY ALTER COLUMN \"Price\" TYPE DECIMAL(38, 4)"},
      {2, u"ALTER TABLE TBMAINZY MODIFY COLUMN `Price` DECIMAL(38, 4)"},
      {4, u"ALTER TABLE TBMAINZY MODIFY (Price DECIMAL(38, 4))"},
      {5, u"ALTER TABLE TBMAINZY ALTER COLUMN Price SET DATA TYPE DECIMAL(38, 4)"},
      {1, u"ALTER TABLE TBMAINZY ALTER COLUMN [Price] DECIMAL(38, 4)"},
      {0, u"ALTER TABLE TBMAINZY ALTER COLUMN Price DECIMAL(38, 4)"}};
  for (auto [kind, text] : forms) {
    SCOPED_TRACE(kind);
    const QString want = QString::fromStdU16String(text).replace("DECIMAL", DbSqlTypeName(kind, kTypeDecimal));
    EXPECT_EQ(Q(DbAlterDecimalsSql("Price", kind, 4).text), want);
  }
}

class DbColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const dbtest::PgServer& pg = dbtest::Postgres();
    ASSERT_TRUE(pg.running) << pg.error;
    static int counter = 0;
    database = QString("Columns%1").arg(++counter);
    settings = {dbtest::kPgDriver, pg.Server(), "postgres", "", database};
    ASSERT_TRUE(CreateDatabaseIfMissing(settings));
    std::vector<DbColumn> c;
    DbAddFixedColumns(c);
    auto add = [&](const char* name, int16_t type, int decimals = 0) {
      DbColumn col;
      col.name = name;
      col.label = QString(name) + " label";
      col.type = type;
      col.decimals = decimals;
      c.push_back(col);
    };
    add("Note", kTypeText);
    add("Price", kTypeDecimal, 2);
    add("Taken", kTypeDate);
    for (size_t i = 0; i < c.size(); ++i) {
      c[i].width = 120000;
      c[i].position = int(i);
    }
    {
      CDb maker;
      ASSERT_TRUE(DbConnectFromSettings(maker, settings, true));
      ASSERT_TRUE(DbCreateSchema(maker, c));
    }
    Psql("INSERT INTO TBMAINZY SELECT g, TIMESTAMP '2024-05-06 10:00', '', 'n' || g, 10 - g, DATE '2024-05-06' "
         "FROM generate_series(1, 5) g");
    ASSERT_TRUE(DbConnectFromSettings(db, settings, true) && db.Connect());
    frame = std::make_unique<CDbFrame>(db, nullptr, memory, QDate(2024, 5, 6), nullptr);
    frame->resize(1000, 400);
    frame->show();
    ASSERT_TRUE(WaitFor([&] { return frame->Model()->rowCount() == 5; }));
  }
  template <class F>
  static bool WaitFor(F done) {
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
  }
  std::string Psql(const std::string& sql) { return dbtest::Psql(database.toStdString(), sql); }
  QStringList Labels() {
    QStringList out;
    for (int n = 0; n < frame->Model()->columnCount(); ++n)
      out << frame->Model()->headerData(n, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
  }
  QAction* MenuAction(int listColumn, uint32_t id) {
    for (QAction* a : frame->HeaderMenu(listColumn)->actions())
      if (a->data().toUInt() == id) return a;
    return nullptr;
  }

  QString database;
  DbSettings settings;
  CDb db;
  DbWindowMemory memory;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope{prompter};
  std::unique_ptr<CDbFrame> frame;
};

// List columns: CID 0, CTIME 1, CIMAGE 2, Note 3, Price 4, Taken 5.
TEST_F(DbColumnsTest, HideMoveAndWidenFromTheHeader) {
  // CTIME and CIMAGE cannot be deleted; user columns can.
  EXPECT_FALSE(MenuAction(1, 31651)->isEnabled());
  EXPECT_FALSE(MenuAction(2, 31651)->isEnabled());
  EXPECT_TRUE(MenuAction(3, 31651)->isEnabled());
  // Sorted by Price, then Price hidden: the query runs again without the sort.
  frame->SortByColumn(4);
  ASSERT_TRUE(WaitFor([&] { return frame->Browser().Rows().front().cid == 5; }));
  MenuAction(4, 31575)->trigger();
  EXPECT_TRUE(frame->Browser().sortColumn.isEmpty());
  ASSERT_TRUE(WaitFor([&] { return frame->Browser().Rows().front().cid == 1; }));
  EXPECT_FALSE(Labels().contains("Price label"));
  EXPECT_EQ(Psql("SELECT CVISIBLE FROM TBCFGPZ WHERE CID = 'price'"), "0");
  // Down to two shown columns: Hide is disabled.
  while (frame->Model()->columnCount() > 2) MenuAction(0, 31575)->trigger();
  EXPECT_FALSE(MenuAction(0, 31575)->isEnabled());
  EXPECT_TRUE(MenuAction(0, 31576)->isEnabled());
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(DbColumnsTest, DragsWritePositionsAndWidths) {
  QHeaderView* header = frame->List()->horizontalHeader();
  // The fourth column (Note) to the second place.
  header->moveSection(3, 1);
  ASSERT_TRUE(WaitFor([&] { return Labels().value(1) == "Note label"; }));
  EXPECT_EQ(Labels(), (QStringList{LoText("ids_id"), "Note label", LoText("ids_time"), LoText("ids_imag"), "Price label",
                                   "Taken label"}));
  EXPECT_EQ(header->logicalIndex(1), 1) << "the list columns were made again in the new order";
  EXPECT_EQ(Psql("SELECT string_agg(CID || '=' || CORD, ',' ORDER BY CORD) FROM TBCFGPZ WHERE CID <> '@VER'"),
            "cid=0,note=1,ctime=2,cimage=3,price=4,taken=5");
  EXPECT_EQ(frame->Model()->index(0, 1).data().toString(), "n1");

  // A divider dragged: the width in millionths goes to the row keyed in the engine's case.
  header->resizeSection(4, 250);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(header->viewport(), &release);
  const int client = frame->List()->contentsRect().width();
  const int scroll = frame->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int32_t want = DbPixelsToWidth(250, client, scroll, frame->logicalDpiX());
  EXPECT_EQ(Psql("SELECT CWIDTH FROM TBCFGPZ WHERE CID = 'price'"), std::to_string(want));
  EXPECT_EQ(Psql("SELECT CWIDTH FROM TBCFGPZ WHERE CID = 'note'"), "120000");
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(DbColumnsTest, ModifyAndDeleteColumns) {
  // A date column's new label: it stays in the search box under that label.
  dbtest::OnNextModal([](QWidget* w) {
    auto* dlg = dynamic_cast<CDbColumnDlg*>(w);
    ASSERT_TRUE(dlg);
    dlg->label->setText("Day");
    dlg->accept();
  });
  MenuAction(5, 31652)->trigger();
  EXPECT_EQ(Labels().value(5), "Day");
  EXPECT_GE(frame->ColumnBox()->findText("Day"), 0);
  EXPECT_EQ(Psql("SELECT CNAME FROM TBCFGPZ WHERE CID = 'taken'"), "Day");

  // Decimals 2 to 4 alter the table.
  DbColumn changed = db.Columns()[4];
  changed.decimals = 4;
  EXPECT_TRUE(DbModifyColumn(db, 4, changed));
  EXPECT_EQ(Psql("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'tbmainzy'::regclass "
                 "AND attname = 'Price'"),
            "numeric(38,4)");

  // Delete asks with No as the default; No keeps the column, Yes removes column and row.
  prompter.answers = {ui::IDNO};
  MenuAction(3, 31651)->trigger();
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].buttons, ui::Buttons::YesNoDefaultNo);
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = 'tbmainzy' AND column_name = 'Note'"), "1");
  frame.reset();
  EXPECT_TRUE(DbDeleteColumn(db, 3));
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = 'tbmainzy' AND column_name = 'Note'"), "0");
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBCFGPZ WHERE CID = 'note'"), "0");
  // A new column: its row and the column, in one transaction.
  DbColumn added;
  added.name = "Weight";
  added.label = "Weight";
  added.type = kTypeDouble;
  EXPECT_TRUE(DbAddColumn(db, added));
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBCFGPZ WHERE CID = 'weight'"), "1");
  EXPECT_EQ(prompter.shown.size(), 1u);
}

}  // namespace
