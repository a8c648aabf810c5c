// The database window offscreen on the PostgreSQL test server: the first query after creation,
// paging buttons and the go-to box, the find box and its history, the sort by header clicks, the
// time range boxes and the page size that follows the list's height.
#include "app/db/DbFrame.h"
#include "app/core/AppContext.h"
#include "app/core/MainWindow.h"
#include "app/core/ModuleRegistry.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <map>

using namespace db;

namespace {

template <class F>
bool WaitUntil(F done) {
  QDeadlineTimer deadline(30000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

std::vector<DbColumn> FrameColumns() {
  std::vector<DbColumn> c;
  DbAddFixedColumns(c);
  auto add = [&](const char* name, int16_t type) {
    DbColumn col;
    col.name = name;
    col.label = QString(name) + " label";
    col.type = type;
    col.width = 150000;
    c.push_back(col);
  };
  add("Note", kTypeText);
  add("Price", kTypeInt);
  add("Taken", kTypeDate);
  add("Report", kTypeFile);
  return c;
}

class DbFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const dbtest::PgServer& pg = dbtest::Postgres();
    ASSERT_TRUE(pg.running) << pg.error;
    const DbSettings s = Settings();
    ASSERT_TRUE(CreateDatabaseIfMissing(s));
    CDb db;
    ASSERT_TRUE(DbConnectFromSettings(db, s, true));
    ASSERT_TRUE(DbCreateSchema(db, FrameColumns()));
    // 100 rows on 2024-05-06, rows 1..35 at 10:00 and the rest on the next day.
    dbtest::Psql("FrameImages",
                 "INSERT INTO TBMAINZY SELECT g, TIMESTAMP '2024-05-06 10:00' + (CASE WHEN g > 35 THEN INTERVAL "
                 "'1 day' ELSE INTERVAL '0' END), CASE WHEN g % 2 = 0 THEN 'i' || g ELSE '' END, 'note ' || g, "
                 "101 - g, DATE '2024-05-06', NULL FROM generate_series(1, 100) g");
  }
  static DbSettings Settings() { return {dbtest::kPgDriver, dbtest::Postgres().Server(), "postgres", "", "FrameImages"}; }
  void SetUp() override {
    ASSERT_TRUE(DbConnectFromSettings(db, Settings(), true) && db.Connect());
    SetDbDateLayout(0);
  }
  // A window of the given height whose first query has run.
  std::unique_ptr<CDbFrame> Open(int height = 400) {
    auto f = std::make_unique<CDbFrame>(db, &p.profile, memory, QDate(2024, 5, 6), nullptr);
    f->resize(1000, height);
    f->show();
    EXPECT_TRUE(WaitUntil([&] { return f->Browser().IsOpen(); }));
    return f;
  }
  std::vector<qlonglong> Cids(CDbFrame& f) {
    std::vector<qlonglong> out;
    for (int r = 0; r < f.Model()->rowCount(); ++r) out.push_back(f.Model()->index(r, 0).data(Qt::UserRole).toLongLong());
    return out;
  }
  void ClickHeader(CDbFrame& f, int section) {
    QHeaderView* h = f.List()->horizontalHeader();
    const int x = h->sectionViewportPosition(section) + h->sectionSize(section) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
  }
  // Clicks into the find box, replaces its text by typing and presses Enter, each key sent to the
  // widget that has the focus, as a keyboard does.
  static void TypeSearch(CDbFrame& f, const QString& text) {
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QTest::mouseClick(f.FindBox()->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() != nullptr; }));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus == f.FindBox() || focus == f.FindBox()->lineEdit()) << focus->metaObject()->className();
    QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_Backspace);
    if (!text.isEmpty()) QTest::keyClicks(focus, text);
    ASSERT_EQ(f.FindBox()->currentText(), text);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  }
  // Waits for the query that a user action posted.
  template <class F>
  void Requery(CDbFrame& f, F action) {
    const odbc::Sql before = f.Browser().LastSelect();
    int fills = 0;
    action();
    (void)fills;
    EXPECT_TRUE(WaitUntil([&] { return !(f.Browser().LastSelect() == before); }));
  }

  CDb db;
  dbtest::TestProfile p;
  DbWindowMemory memory;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope{prompter};
};

TEST_F(DbFrameTest, PagesFollowTheListHeightAndTheButtons) {
  auto f = Open();
  const int r = f->RowsThatFit();
  ASSERT_GT(r, 2);
  EXPECT_EQ(f->Model()->rowCount(), r);
  EXPECT_EQ(f->Browser().Matched(), 35);
  EXPECT_EQ(f->Browser().Total(), 100);
  EXPECT_EQ(f->GoToBox()->text(), "1");
  EXPECT_EQ(f->windowTitle(), LoText("ids_db"));
  // Columns in descriptor order with their labels, widths in millionths of the list.
  EXPECT_EQ(f->Model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Note label");
  const int pages = (35 + r - 1) / r;
  EXPECT_EQ(f->Browser().PageCount(), pages);
  EXPECT_FALSE(f->Action(31628)->isEnabled());
  f->Action(31633)->trigger();
  EXPECT_EQ(f->Browser().Page(), pages - 1);
  EXPECT_EQ(Cids(*f).back(), 35);
  EXPECT_FALSE(f->Action(31629)->isEnabled());
  EXPECT_EQ(f->GoToBox()->text(), QString::number(pages));
  f->Action(31632)->trigger();
  EXPECT_EQ(Cids(*f).front(), 1);
  // The go-to box takes digits only; 2 goes to the second page.
  f->GoToBox()->clear();
  QTest::keyClicks(f->GoToBox(), "x2");
  EXPECT_EQ(f->GoToBox()->text(), "2");
  QTest::keyClick(f->GoToBox(), Qt::Key_Return);
  EXPECT_EQ(Cids(*f).front(), r + 1);
  // A taller window shows more rows from the same first row's page.
  f->resize(1000, 800);
  QCoreApplication::processEvents();
  EXPECT_GT(f->Model()->rowCount(), r);
  EXPECT_EQ(f->Browser().rowsPerPage, f->RowsThatFit());
  EXPECT_TRUE(prompter.shown.empty());
}

// A main window that keeps the status texts it is given.
class PaneRecorder : public QObject, public core::MainWindow {
 public:
  QSize DocumentAreaSize() const override { return {}; }
  void SetStatusPaneText(uint32_t id, const QString& text) override { panes[id] = text; }
  std::map<uint32_t, QString> panes;
};

TEST_F(DbFrameTest, PanesFollowThePageSizeAfterAResize) {
  core::ModuleRegistry registry;
  core::AppContext context(registry);
  PaneRecorder window;
  context.mainWindow = &window;
  CDbFrame f(db, &p.profile, memory, QDate(2024, 5, 6), &context);
  f.resize(1000, 300);
  f.show();
  ASSERT_TRUE(WaitUntil([&] { return f.Browser().IsOpen(); }));
  const QString total = LoText("ids_total") + ": 35/100";
  std::vector<int> pageCounts;
  for (const int height : {300, 900, 250}) {
    f.resize(1000, height);
    QCoreApplication::processEvents();
    const int rows = f.Model()->rowCount();
    ASSERT_GT(rows, 0);
    const int pages = (35 + rows - 1) / rows;
    EXPECT_EQ(window.panes[563].toStdString(), total.toStdString()) << height;
    EXPECT_EQ(window.panes[566].toStdString(), QString("%1: 1/%2").arg(LoText("ids_page")).arg(pages).toStdString())
        << height << " px, " << rows << " rows";
    pageCounts.push_back(pages);
  }
  EXPECT_GT(pageCounts[0], pageCounts[1]) << "a taller window holds more rows a page";
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(DbFrameTest, FindBoxSortAndTimeRange) {
  auto f = Open();
  // The search box lists the searchable columns but not CIMAGE or files.
  QStringList labels;
  for (int n = 0; n < f->ColumnBox()->count(); ++n) labels << f->ColumnBox()->itemText(n);
  EXPECT_TRUE(labels.contains("Taken label"));
  EXPECT_FALSE(labels.contains("Report label"));
  EXPECT_FALSE(labels.contains(LoText("ids_imag")));
  f->ColumnBox()->setCurrentIndex(f->ColumnBox()->findText("Price label"));
  Requery(*f, [&] { TypeSearch(*f, " 90;95 "); });
  EXPECT_EQ(Cids(*f), (std::vector<qlonglong>{6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(f->FindBox()->itemText(0), "90;95");
  EXPECT_EQ(p.profile.GetString("Db", "Findid", ""), "Price");
  // A text that does not parse warns and runs nothing: the rows stay.
  TypeSearch(*f, "5; DELETE FROM TBMAINZY");
  QCoreApplication::processEvents();
  ASSERT_EQ(prompter.shown.size(), 1u);
  // Every searched text went to the top of the history, the newest first.
  ASSERT_EQ(f->FindBox()->count(), 2);
  EXPECT_EQ(f->FindBox()->itemText(0), "5; DELETE FROM TBMAINZY");
  EXPECT_EQ(f->FindBox()->itemText(1), "90;95");
  EXPECT_EQ(Cids(*f).size(), 6u);
  EXPECT_EQ(dbtest::Psql("FrameImages", "SELECT COUNT(*) FROM TBMAINZY"), "100");
  prompter.shown.clear();

  // Sort: Price (list column 4) ascending, then descending; the CIMAGE header changes nothing.
  Requery(*f, [&] { ClickHeader(*f, 4); });
  EXPECT_EQ(Cids(*f).front(), 11);
  Requery(*f, [&] { ClickHeader(*f, 4); });
  EXPECT_EQ(Cids(*f).front(), 6);
  QHeaderView* h = f->List()->horizontalHeader();
  EXPECT_EQ(h->sortIndicatorSection(), 4);
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);
  const odbc::Sql before = f->Browser().LastSelect();
  ClickHeader(*f, 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(h->sortIndicatorSection(), 4);
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_TRUE(f->Browser().LastSelect() == before);

  // The time range: to the next day's end takes in the other 65 rows, the find still applies.
  Requery(*f, [&] { TypeSearch(*f, ""); });
  EXPECT_EQ(f->Browser().Matched(), 35);
  Requery(*f, [&] { f->ToBox()->setDateTime(QDateTime(QDate(2024, 5, 7), QTime(23, 59, 59))); });
  EXPECT_EQ(f->Browser().Matched(), 100);
  EXPECT_TRUE(prompter.shown.empty()) << prompter.shown[0].text.toStdString();

  // Closing leaves the range to the next window and the history in the profile.
  f.reset();
  EXPECT_TRUE(memory.hasRange);
  EXPECT_EQ(p.profile.GetString("Db", "Findstr0", ""), "5; DELETE FROM TBMAINZY");
  auto g = Open();
  EXPECT_EQ(g->Browser().Matched(), 100);
  EXPECT_EQ(g->ColumnBox()->currentText(), "Price label");
  EXPECT_EQ(g->FindBox()->count(), 2);
}

}  // namespace
