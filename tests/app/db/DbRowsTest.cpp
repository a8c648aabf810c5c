// Deleting rows with their stored items and the attachments of file cells, on the PostgreSQL test
// server: the statements and their bound values, the transaction that keeps rows and items
// together, temporary copies that stay inside their folder, and the row menu's states.
#include "app/core/TempPaths.h"
#include "app/db/DbFrame.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/TempDir.h"
#include "tests/app/DesktopOpenerSpy.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace db;

namespace {

std::vector<DbColumn> RowColumns() {
  std::vector<DbColumn> c;
  DbAddFixedColumns(c);
  DbColumn file;
  file.name = "Report";
  file.label = "Report";
  file.type = kTypeFile;
  c.push_back(file);
  return c;
}

class DbRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const dbtest::PgServer& pg = dbtest::Postgres();
    ASSERT_TRUE(pg.running) << pg.error;
    static int counter = 0;
    database = QString("Rows%1").arg(++counter);
    settings = {dbtest::kPgDriver, pg.Server(), "postgres", "", database};
    ASSERT_TRUE(CreateDatabaseIfMissing(settings));
    {
      CDb db;
      ASSERT_TRUE(DbConnectFromSettings(db, settings, true));
      ASSERT_TRUE(DbCreateSchema(db, RowColumns()));
    }
    Psql("INSERT INTO TBMAINZY VALUES (1, TIMESTAMP '2024-05-06 10:00', 'a;b', NULL), "
         "(2, TIMESTAMP '2024-05-06 10:00', '', NULL), (3, TIMESTAMP '2024-05-06 10:00', 'c', 'x*../../x'), "
         "(4, TIMESTAMP '2024-05-06 10:00', '', 'y*a/b'), (5, TIMESTAMP '2024-05-06 10:00', 'keep', NULL)");
    Psql("INSERT INTO TBIMGTX VALUES ('a', 'a.png', 'A'), ('b', 'b.png', 'B'), ('c', 'c.png', 'C'), "
         "('x', 'x', 'X-bytes'), ('y', 'b', 'Y-bytes'), ('keep', 'k.png', 'K')");
    ASSERT_TRUE(DbConnectFromSettings(db, settings, true) && db.Connect());
    SetTempFolder(QString::fromStdString(temp.path.string()));
  }
  void TearDown() override { SetTempFolder(QString()); }
  std::string Psql(const std::string& sql) { return dbtest::Psql(database.toStdString(), sql); }
  void Browse(DbBrowser& b) {
    b.from = QDateTime(QDate(2024, 5, 6), QTime(0, 0));
    b.to = QDateTime(QDate(2024, 5, 6), QTime(23, 59, 59));
    b.sortColumn = "CID";
    b.rowsPerPage = 20;
    ASSERT_TRUE(b.Query(false));
  }

  QString database;
  DbSettings settings;
  CDb db;
  testutil::TempDir temp{"quarvelrows"};
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope{prompter};
};

TEST_F(DbRowsTest, RowsGoWithTheirItemsInOneTransaction) {
  DbBrowser b(db);
  Browse(b);
  std::vector<odbc::Sql> ran;
  ASSERT_TRUE(b.DeleteRows({1, 2, 3}, &ran));
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_TRUE(ran[0] == (odbc::Sql{u"DELETE FROM TBMAINZY WHERE CID IN (?, ?, ?)", {int64_t(1), int64_t(2), int64_t(3)}}));
  EXPECT_TRUE(ran[1] == (odbc::Sql{u"DELETE FROM TBIMGTX WHERE CID IN (?, ?, ?, ?)", {u"a", u"b", u"c", u"x"}}));
  EXPECT_EQ(Psql("SELECT string_agg(CID::text, ',' ORDER BY CID) FROM TBMAINZY"), "4,5");
  EXPECT_EQ(Psql("SELECT string_agg(CID, ',' ORDER BY CID) FROM TBIMGTX"), "keep,y");

  // A row without items runs no item statement.
  ASSERT_TRUE(b.Query(true));
  Psql("UPDATE TBMAINZY SET \"Report\" = NULL WHERE CID = 4");
  ASSERT_TRUE(b.Query(true));
  ran.clear();
  ASSERT_TRUE(b.DeleteRows({4}, &ran));
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_TRUE(ran[0] == (odbc::Sql{u"DELETE FROM TBMAINZY WHERE CID = ?", {int64_t(4)}}));

  // A failing item delete leaves the rows and the items.
  Psql("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql; "
       "CREATE TRIGGER refuse BEFORE DELETE ON TBIMGTX FOR EACH ROW EXECUTE FUNCTION refuse()");
  ASSERT_TRUE(b.Query(true));
  EXPECT_FALSE(b.DeleteRows({5}));
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_TRUE(prompter.shown[0].text.contains("refused"));
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBMAINZY WHERE CID = 5"), "1");
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBIMGTX WHERE CID = 'keep'"), "1");
}

TEST_F(DbRowsTest, AttachmentsOpenInsideTheirFolderAndFollowDeleteAndModify) {
  // The user's temporary folder, and in it the process's own that the program removes at its
  // end; the copies go to the product's folder beside it and stay.
  const QString base = QString::fromStdString(temp.path.string());
  qputenv("TMPDIR", base.toUtf8());
  struct Restore {
    ~Restore() { qunsetenv("TMPDIR"); }
  } restore;
  auto processFolder = std::make_unique<QTemporaryDir>(base + "/quarvel-XXXXXX");
  ASSERT_TRUE(processFolder->isValid());
  SetTempFolder(processFolder->path());
  const QString kept = QDir(base).filePath(QCoreApplication::applicationName());
  DesktopOpenerSpy opener;
  DbWindowMemory memory;
  CDbFrame f(db, nullptr, memory, QDate(2024, 5, 6), nullptr);
  f.resize(900, 500);
  f.show();
  QDeadlineTimer deadline(30000);
  while (!f.Browser().IsOpen() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(f.Browser().Rows().size(), 5u);
  // Names with path parts land inside their own new folder, twice as two copies.
  struct Case {
    int64_t cid;
    const char* name;
    const char* bytes;
  };
  for (Case c : {Case{3, "x", "X-bytes"}, Case{3, "x", "X-bytes"}, Case{4, "b", "Y-bytes"}}) {
    const qsizetype before = opener.files.size();
    f.OpenAttachment(c.cid, 3);
    ASSERT_EQ(opener.files.size(), before + 1);
    const QFileInfo info(opener.files.back());
    EXPECT_EQ(info.fileName(), c.name);
    EXPECT_EQ(info.dir().absolutePath().section('/', 0, -2), QDir(kept).absolutePath());
    EXPECT_FALSE(info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    EXPECT_EQ(QFileInfo(info.absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    QFile file(info.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(c.bytes));
  }
  EXPECT_NE(opener.files[0], opener.files[1]);
  f.OpenAttachment(1, 3);  // no attachment: nothing
  EXPECT_EQ(opener.files.size(), 3);
  // The program ends (its temporary folder goes); the copies an editor may hold stay.
  SetTempFolder(QString());
  processFolder.reset();
  for (const QString& copy : opener.files) EXPECT_TRUE(QFileInfo::exists(copy)) << copy.toStdString();

  // Delete asks, empties the cell at once and leaves only Modify.
  f.List()->selectRow(2);
  prompter.answers = {ui::IDYES};
  f.DeleteAttachment(3, 3);
  EXPECT_EQ(f.Browser().Row(3)->cells[3], "");
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBIMGTX WHERE CID = 'x'"), "0");
  EXPECT_EQ(Psql("SELECT \"Report\" FROM TBMAINZY WHERE CID = 3"), "");
  f.BuildRowMenu(3, 3);
  std::map<uint32_t, bool> enabled;
  for (QAction* a : f.RowMenu()->actions())
    if (!a->isSeparator()) enabled[a->data().toUInt()] = a->isEnabled();
  // The report entries need the reports module, which this window has not (0 is the submenu).
  EXPECT_EQ(enabled, (std::map<uint32_t, bool>{{31654, false}, {31657, false}, {31655, false}, {31656, true},
                                               {31658, true}, {31516, false}, {0, true}, {57634, true}}));
  // Two selected rows: no Open Image.
  f.List()->selectionModel()->select(f.Model()->index(0, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  f.BuildRowMenu(1, 2);
  for (QAction* a : f.RowMenu()->actions())
    if (a->data().toUInt() == 31658 || a->data().toUInt() == 31516) EXPECT_FALSE(a->isEnabled());
  EXPECT_TRUE(prompter.shown.size() == 1u);

  // Modify with a name holding an apostrophe: one new item, bound text, cell and map at once.
  DbBlob blob;
  blob.bytes = "new bytes";
  blob.fileName = "O'Neil.txt";
  ASSERT_TRUE(f.Browser().ReplaceAttachment(4, 3, blob));
  EXPECT_EQ(f.Browser().Row(4)->cells[3], "O'Neil.txt");
  EXPECT_EQ(f.Browser().ItemsOf("Report", 4), blob.identifier);
  EXPECT_EQ(Psql("SELECT \"Report\" FROM TBMAINZY WHERE CID = 4"), (blob.identifier + "*O'Neil.txt").toStdString());
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBIMGTX WHERE CID = 'y'"), "0");

  // The Delete key on two selected rows asks, then the rows and their items go and the page
  // is read again; No keeps them.
  f.List()->clearSelection();
  for (int row = 0; row < f.Model()->rowCount(); ++row) {
    const qlonglong cid = f.Model()->index(row, 0).data(Qt::UserRole).toLongLong();
    if (cid == 1 || cid == 5)
      f.List()->selectionModel()->select(f.Model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  f.List()->setFocus();
  prompter.shown.clear();
  prompter.answers = {ui::IDNO};
  QTest::keyClick(f.List(), Qt::Key_Delete);
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text, LoText("ids_deleteitems").arg(2));
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBMAINZY"), "5");
  prompter.answers = {ui::IDYES};
  QTest::keyClick(f.List(), Qt::Key_Delete);
  QDeadlineTimer wait(30000);
  while (f.Browser().Rows().size() != 3 && !wait.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(f.Browser().Rows().size(), 3u);
  EXPECT_EQ(Psql("SELECT string_agg(CID::text, ',' ORDER BY CID) FROM TBMAINZY"), "2,3,4");
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBIMGTX WHERE CID IN ('a', 'b', 'keep')"), "0");
}

}  // namespace
