// The database window on a virtual X screen: a page of rows, the sort arrow and the bottom
// toolbar, drawn by the real platform; then the set-up wizard's page of columns. Runs as this binary started with "--child-db-shot <dir>"
// under xvfb-run.
#include "app/db/DbDialogs.h"
#include "app/db/DbFrame.h"
#include "app/db/DbSql.h"
#include "platform/ui/Prompter.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"

#include <QDeadlineTimer>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace db;

// Entry of the child program (DbTestMain.cpp): 0, or the number of the step that failed.
int RunDbWindowShot(const QString& dir) {
  // A failing step ends the run with a number of its own, so the number alone tells how far it
  // came. The order counts: server, database, schema and rows have to exist before the window
  // connects and asks for its first page.
  const dbtest::PgServer& pg = dbtest::Postgres();
  if (!pg.running) return 2;
  const DbSettings settings{dbtest::kPgDriver, pg.Server(), "postgres", "", "ShotImages"};
  if (!CreateDatabaseIfMissing(settings)) return 3;
  std::vector<DbColumn> c;
  DbAddFixedColumns(c);
  for (auto [name, type] : {std::pair{"Sample", kTypeText}, {"Count", kTypeInt}, {"Weight", kTypeDouble}}) {
    DbColumn col;
    col.name = name;
    col.label = name;
    col.type = type;
    c.push_back(col);
  }
  // One width for each of the six columns: three fixed, then Sample, Count and Weight. The loop
  // runs over the columns, so a column added above needs a width here too.
  const int widths[] = {80000, 200000, 80000, 300000, 120000, 120000};
  for (size_t i = 0; i < c.size(); ++i) c[i].width = widths[i];
  {
    CDb maker;
    if (!DbConnectFromSettings(maker, settings, true) || !DbCreateSchema(maker, c)) return 4;
  }
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  // Row g is stamped g times 7 minutes after 08:00, so row 1 is at 08:07 and row 60 at 15:00, all
  // within the day the frame is opened on.
  dbtest::Psql("ShotImages", "INSERT INTO TBMAINZY SELECT g, TIMESTAMP '" + today.toStdString() +
                                 " 08:00' + g * INTERVAL '7 minutes', CASE WHEN g % 3 = 0 THEN 'a;b' ELSE 'a' END, "
                                 "'sample ' || g, g * 3, g / 4.0 FROM generate_series(1, 60) g");
  CDb db;
  if (!DbConnectFromSettings(db, settings, true) || !db.Connect()) return 5;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  DbWindowMemory memory;
  CDbFrame frame(db, nullptr, memory, QDate::currentDate(), nullptr);
  frame.resize(1000, 480);
  frame.show();
  // Both waits below draw on this one minute. Events have to be processed while waiting, or the
  // window could not take in its rows.
  QDeadlineTimer deadline(60000);
  while (frame.Model()->rowCount() == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (frame.Model()->rowCount() == 0) return 6;
  frame.SortByColumn(4);
  while (frame.Browser().sortColumn.isEmpty() || frame.Browser().LastSelect().text.find(u"ORDER BY") == std::u16string::npos) {
    if (deadline.hasExpired()) return 7;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // A few more turns of the event loop let pending paints finish before the picture is taken.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  if (!frame.grab().save(dir + "/db-window.png")) return 8;
  // The set-up wizard's second page with a few user columns.
  dbtest::TestProfile tp;
  dbtest::MemoryKeyring keyring;
  CDbSheet sheet(&tp.profile, &keyring);
  sheet.resize(640, 420);
  sheet.show();
  sheet.next();
  for (auto [name, type] : {std::pair{"Price", kTypeDecimal}, {"Sample", kTypeText}, {"Done", kTypeBool}, {"Report", kTypeFile}}) {
    DbColumn col;
    col.name = name;
    col.label = QString(name) + " label";
    col.type = type;
    col.defaultText = "~";
    sheet.columns.push_back(col);
  }
  sheet.page2->Refill(4);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  // Seven entries are the four columns pushed above and the three fixed ones.
  if (sheet.currentPage() != sheet.page2 || sheet.page2->list->topLevelItemCount() != 7) return 10;
  if (!sheet.grab().save(dir + "/db-wizard-page2.png")) return 11;
  // A message shown to the user at any point since the prompter was set makes the run fail, even
  // when both pictures were saved.
  return prompter.shown.empty() ? 0 : 9;
}

TEST(DbScreenshot, WindowWithAPageTheSortArrowAndTheToolbar) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-db-shot", dir.path()}, 180000), 0);
  const QImage shot(dir.filePath("db-window.png"));
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 1000);
  // A picture of the right size can still be empty, which the number of colours shows.
  EXPECT_GE(DistinctColours(shot), 8u) << "blank";
  const QImage wizard(dir.filePath("db-wizard-page2.png"));
  ASSERT_FALSE(wizard.isNull());
  EXPECT_GE(wizard.width(), 640);
  EXPECT_GE(DistinctColours(wizard), 8u) << "blank";
}
