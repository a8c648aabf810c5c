// The image database reached from the running program's menus against a PostgreSQL server that
// the test starts: New through the wizard, Insert of an opened image, and its save going back to
// the stored item.
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScopedService.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"
#include "tests/app/view/DibHelpers.h"
#include "tests/app/report/ReportFixtures.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/core/UserDataPath.h"
#include "app/db/DbDialogs.h"
#include "app/db/DbModule.h"
#include "app/frame/MainFrame.h"
#include "app/view/FileCommands.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeView.h"
#include "app/db/DbFrame.h"
#include "app/db/DbSql.h"

#include <QBuffer>

#include <array>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTableView>
#include <QTest>

#include <QTemporaryDir>

#include <QLineEdit>
#include <QMenuBar>

namespace {

QAction* FindDbMenuCommand(const QList<QAction*>& actions, uint32_t id, QStringList path, QStringList* found) {
  for (QAction* a : actions) {
    if (QMenu* m = a->menu()) {
      if (QAction* hit = FindDbMenuCommand(m->actions(), id, path + QStringList{a->text()}, found)) return hit;
    } else if (a->data().toUInt() == id) {
      *found = path;
      return a;
    }
  }
  return nullptr;
}

class DatabaseMenuTest : public MainWindowTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(dbtest::SetUpOdbcIni()); }
  static void TearDownTestSuite() { dbtest::StopPostgres(); }
  void SetUp() override {
    const dbtest::PgServer& pg = dbtest::Postgres();
    ASSERT_TRUE(pg.running) << "the PostgreSQL server did not start: " << pg.error;
    MainWindowTest::SetUp();
    Env().app->profile = profile_.profile.get();
    db::StartDatabase(Env().app->registry, *Env().app);
    module = Env().app->registry.Service<db::DbModule>();
    ASSERT_TRUE(module);
    // Insert writes the image to a temporary file first.
    SetTempFolder(temp.path());
  }
  void TearDown() override {
    SetTempFolder(QString());
    if (module) module->OnDbDisconnect();
    Env().app->profile = nullptr;
    MainWindowTest::TearDown();
  }
  std::string Psql(const std::string& sql) { return dbtest::Psql("MenuImages", sql); }
  // Stored items: two copies of a small PNG of `colour` and, between them, bytes that are no
  // image; their identifiers and names in that order.
  static void StoreItems(db::CDb& db, QColor colour, const std::array<const char16_t*, 3>& ids,
                         const std::array<const char16_t*, 3>& names, const QByteArray& notImage) {
    QImage image(16, 12, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const QByteArray bytes[3] = {png, notImage, png};
    odbc::Error e;
    for (size_t k = 0; k < 3; ++k)
      ASSERT_TRUE(db.Connection().ExecuteWithData({u"INSERT INTO TBIMGTX VALUES (?, ?, ?)", {ids[k], names[k]}}, 3,
                                                  reinterpret_cast<const uint8_t*>(bytes[k].constData()),
                                                  uint64_t(bytes[k].size()), e));
  }
  // View > Database > Setup > New through the wizard: the login, then one text column "Note".
  void NewFromTheMenu(QAction* newAction, const QString& user, const QString& password, const QString& database) {
    dbtest::OnNextModal([=](QWidget* w) {
      ASSERT_TRUE(dynamic_cast<db::CDbSheet*>(w));
      db::DbColumn note;
      note.name = "Note";
      note.label = "Note";
      note.type = db::kTypeText;
      note.defaultText = "~";
      dbtest::FinishNewWizard(w, user, password, database, {note});
    });
    newAction->trigger();
    PumpEvents();
  }
  // View > Database > Connect with the test server's database; the window it opens, filled.
  db::CDbFrame* ConnectFromTheMenu(const QString& database, QAction* connect = nullptr) {
    dbtest::OnNextModal([database](QWidget* w) {
      auto* dlg = dynamic_cast<db::CDbConnectDlg*>(w);
      ASSERT_TRUE(dlg);
      dlg->source.driver->setCurrentText(dbtest::kPgDriver);
      dlg->source.server->setText(dbtest::Postgres().Server());
      dlg->source.user->setText("postgres");
      dlg->source.database->setText(database);
      dlg->accept();
    });
    if (connect) connect->trigger();
    else Command(cmd::kDbConnect);
    PumpEvents();
    EXPECT_TRUE(module->Connected()) << (script_.shown.empty() ? "" : script_.shown[0].text.toStdString());
    db::CDbFrame* window = module->Window();
    if (!window) return nullptr;
    QDeadlineTimer deadline(30000);
    while (!window->Browser().IsOpen() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return window;
  }

  QTemporaryDir temp;
  dbtest::MemoryKeyring keyring;
  ScopedService<db::Keyring> keyringScope{keyring};
  db::DbModule* module = nullptr;
};

TEST_F(DatabaseMenuTest, NewInsertAndSaveFromTheMenus) {
  QStringList path;
  QAction* newAction = FindDbMenuCommand(frame_->menuBar()->actions(), cmd::kDbNew, {}, &path);
  ASSERT_TRUE(newAction);
  EXPECT_EQ(path, (QStringList{"&View", "&Database", "&Setup"}));
  ASSERT_TRUE(FindDbMenuCommand(frame_->menuBar()->actions(), cmd::kInsertIntoDatabase, {}, &path));
  EXPECT_EQ(path, (QStringList{"&View", "&Database"}));

  NewFromTheMenu(newAction, "postgres", {}, "MenuImages");
  ASSERT_TRUE(module->Connected()) << (script_.shown.empty() ? "" : script_.shown[0].text.toStdString());

  CScopeView* v = ImageWindow(Image(64, 48, 24));
  ASSERT_TRUE(v);
  ASSERT_TRUE(State(cmd::kInsertIntoDatabase).enabled);
  dbtest::OnNextModal([](QWidget* w) {
    auto* dlg = dynamic_cast<db::CDbInserDlg*>(w);
    ASSERT_TRUE(dlg);
    static_cast<QLineEdit*>(dlg->Editor(0))->setText("first sample");
    dlg->accept();
  });
  Command(cmd::kInsertIntoDatabase);
  const QString id = v->DatabaseId();
  ASSERT_FALSE(id.isEmpty());
  EXPECT_EQ(Psql("SELECT CIMAGE || '|' || \"Note\" FROM TBMAINZY"), id.toStdString() + "|first sample");
  const std::string before = Psql("SELECT md5(CVAL) FROM TBIMGTX WHERE CID = '" + id.toStdString() + "'");
  ASSERT_EQ(before.size(), 32u);

  // Change the image and save it: the stored item's bytes are replaced.
  PackedDib* image = *v->ImageSlot();
  std::memset(image->Bits(), 0x90, image->PixelBytes());
  v->SetModified(true);
  Command(cmd::kFileSave);
  const std::string after = Psql("SELECT md5(CVAL) FROM TBIMGTX WHERE CID = '" + id.toStdString() + "'");
  EXPECT_EQ(after.size(), 32u);
  EXPECT_NE(after, before);
  EXPECT_FALSE(v->Flags() & CScopeView::kImageModified);
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBIMGTX"), "1");
  EXPECT_TRUE(script_.shown.empty()) << script_.shown[0].text.toStdString();
}

// A row with three stored items (a PNG, text bytes, a second PNG) reached from View, Database,
// Connect: the find box finds it, Edit, Copy copies it, a double click opens its images, the item of text bytes shows
// the image library's message and the others open titled by their names, not modified and marked
// with their items, and saving one replaces its stored bytes.
TEST_F(DatabaseMenuTest, ConnectFindAndOpenStoredImagesFromTheWindow) {
  const db::DbSettings settings{dbtest::kPgDriver, dbtest::Postgres().Server(), "postgres", "", "WindowImages"};
  ASSERT_TRUE(db::CreateDatabaseIfMissing(settings));
  {
    db::CDb db;
    ASSERT_TRUE(db::DbConnectFromSettings(db, settings, true));
    std::vector<db::DbColumn> columns;
    db::DbAddFixedColumns(columns);
    for (db::DbColumn& c : columns) c.width = 150000;
    db::DbColumn note;
    note.name = "Note";
    note.label = "Note";
    note.type = db::kTypeText;
    note.width = 200000;
    columns.push_back(note);
    ASSERT_TRUE(db::DbCreateSchema(db, columns));
    StoreItems(db, Qt::red, {u"p1", u"t1", u"p2"}, {u"photo.png", u"notes.png", u"second.png"}, "just some text");
    odbc::Error e;
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    for (const char* sql :
         {"INSERT INTO TBMAINZY VALUES (1, TO_TIMESTAMP(?, 'YYYY-MM-DD') + INTERVAL '1 hour', 'p1;t1;missing;;p2', "
          "'the sample')",
          "INSERT INTO TBMAINZY VALUES (2, TO_TIMESTAMP(?, 'YYYY-MM-DD') + INTERVAL '2 hour', '', 'other')"})
      ASSERT_TRUE(db.Connection().Execute({db::U16(sql), {db::U16(today)}}, e)) << db::Q(e.message).toStdString();
  }

  QStringList path;
  QAction* connectAction = FindDbMenuCommand(frame_->menuBar()->actions(), cmd::kDbConnect, {}, &path);
  ASSERT_TRUE(connectAction);
  EXPECT_EQ(path, (QStringList{"&View", "&Database"}));
  db::CDbFrame* window = ConnectFromTheMenu("WindowImages", connectAction);
  ASSERT_TRUE(window);
  auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->mdiArea()->activeSubWindow(), sub);
  QDeadlineTimer deadline;
  ASSERT_EQ(window->Model()->rowCount(), 2);

  // The find box: "*sample" on Note leaves the one row.
  window->ColumnBox()->setCurrentIndex(window->ColumnBox()->findText("Note"));
  // Maximised in a wide main window, the window's toolbar shows the find box rather than folding
  // it away.
  frame_->resize(1400, 800);
  sub->showMaximized();
  frame_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  PumpEvents();
  QTest::mouseClick(window->FindBox()->lineEdit(), Qt::LeftButton);
  PumpEvents();
  ASSERT_TRUE(QApplication::focusWidget() == window->FindBox() ||
              QApplication::focusWidget() == window->FindBox()->lineEdit())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
  QTest::keyClicks(QApplication::focusWidget(), "*sample");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  deadline = QDeadlineTimer(30000);
  while (window->Model()->rowCount() != 1 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(window->Model()->rowCount(), 1);

  // Edit, Copy copies the selected row's shown texts; the window's toolbar stays out of the main
  // window's saved state.
  window->List()->selectRow(0);
  ASSERT_TRUE(State(cmd::kEditCopy).enabled);
  Command(cmd::kEditCopy);
  EXPECT_EQ(QGuiApplication::clipboard()->text().section('\t', 2), "5\tthe sample");
  EXPECT_FALSE(frame_->saveState().contains("dbToolBar"));

  // A double click on the row's image count opens its images.
  const size_t before = OpenImageViews().size();
  QTableView* list = window->List();
  const QRect cell = list->visualRect(window->Model()->index(0, 2));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  PumpEvents();
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  PumpEvents();
  ASSERT_EQ(OpenImageViews().size(), before + 2);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_erropenfile")));
  EXPECT_TRUE(script_.shown[0].text.endsWith("notes.png"));
  CScopeView* first = OpenImageViews()[before];
  CScopeView* second = OpenImageViews()[before + 1];
  // Opened with the title "*photo.png": a name without a file, shown without the mark.
  EXPECT_EQ(first->TitleText(), "photo.png");
  EXPECT_EQ(second->TitleText(), "second.png");
  EXPECT_EQ(first->DatabaseId(), "p1");
  EXPECT_FALSE(first->Flags() & CScopeView::kImageModified);

  // Saving the changed image stores it back into its item.
  const std::string stored = dbtest::Psql("WindowImages", "SELECT md5(CVAL) FROM TBIMGTX WHERE CID = 'p1'");
  PackedDib* image = *first->ImageSlot();
  std::memset(image->Bits(), 0x40, image->PixelBytes());
  first->SetModified(true);
  sub->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->Frame()->parentWidget()));
  Command(cmd::kFileSave);
  EXPECT_NE(dbtest::Psql("WindowImages", "SELECT md5(CVAL) FROM TBIMGTX WHERE CID = 'p1'"), stored);
  // Still a PNG, as its name says.
  EXPECT_EQ(dbtest::Psql("WindowImages", "SELECT encode(substr(CVAL, 1, 8), 'hex') FROM TBIMGTX WHERE CID = 'p1'"),
            "89504e470d0a1a0a");
  EXPECT_EQ(dbtest::Psql("WindowImages", "SELECT md5(CVAL) FROM TBIMGTX WHERE CID = 'p2'"), stored);

  // Disconnect closes the window first.
  module->OnDbDisconnect();
  EXPECT_FALSE(module->Window());
}

}  // namespace

namespace {

std::vector<QString>& DbReportsLaunched() {
  static std::vector<QString> paths;
  return paths;
}
bool RecordDbReportLaunch(const QString& path) { return DbReportsLaunched().push_back(path), true; }

// Select All, Select None and Delete of the Edit menu, and the report entries, act on the
// database window's rows while it is the active window; a report of a row holds its stored
// images that the image library reads.
TEST_F(DatabaseMenuTest, EditMenuAndReportEntriesActOnTheWindowRows) {
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.filePath("data").toUtf8());
  qputenv("TMPDIR", temp.path().toUtf8());
  struct Restore {
    SpreadsheetLauncher previous;
    ~Restore() {
      SetSpreadsheetLauncher(previous);
      qunsetenv("XDG_DATA_HOME");
      qunsetenv("TMPDIR");
    }
  } restore{SetSpreadsheetLauncher(RecordDbReportLaunch)};
  DbReportsLaunched().clear();
  std::filesystem::path reportFolder;
  ASSERT_TRUE(GetUserDataPath(reportFolder, nullptr));
  ASSERT_TRUE(reportfix::Docx(reportfix::Para(reportfix::Picture(true, 100, 100, "{{IP1}}", "", 1) +
                                              reportfix::Picture(true, 100, 100, "{{IP2}}", "", 2)))
                  .Write((reportFolder / "Row.docx").string()));

  const db::DbSettings settings{dbtest::kPgDriver, dbtest::Postgres().Server(), "postgres", "", "RowReports"};
  ASSERT_TRUE(db::CreateDatabaseIfMissing(settings));
  {
    db::CDb db;
    ASSERT_TRUE(db::DbConnectFromSettings(db, settings, true));
    std::vector<db::DbColumn> columns;
    db::DbAddFixedColumns(columns);
    db::DbColumn weight;
    weight.name = "Weight";
    weight.label = "Weight";
    weight.type = db::kTypeDouble;
    columns.push_back(weight);
    ASSERT_TRUE(db::DbCreateSchema(db, columns));
    StoreItems(db, Qt::blue, {u"r1", u"r2", u"r3"}, {u"one.png", u"broken.png", u"two.png"}, "not an image");
    odbc::Error e;
    for (const char16_t* sql : {u"INSERT INTO TBMAINZY VALUES (1, date_trunc('day', NOW()) + INTERVAL '10 hours', 'r1;r2;r3', 2.5)",
                                u"INSERT INTO TBMAINZY VALUES (2, date_trunc('day', NOW()) + INTERVAL '11 hours', '', 1)"})
      ASSERT_TRUE(db.Connection().Execute({sql, {}}, e)) << db::Q(e.message).toStdString();
  }
  db::CDbFrame* window = ConnectFromTheMenu("RowReports");
  ASSERT_TRUE(window);
  QDeadlineTimer deadline;
  ASSERT_EQ(window->Model()->rowCount(), 2);
  PumpEvents();

  // Select All and Select None through the Edit menu's commands.
  EXPECT_TRUE(State(cmd::kSelectAll).enabled);
  EXPECT_FALSE(State(cmd::kDeselectAll).enabled);
  EXPECT_FALSE(State(cmd::kCurrentReport).enabled);
  Command(cmd::kSelectAll);
  EXPECT_EQ(window->SelectedCids().size(), 2u);
  EXPECT_TRUE(State(cmd::kDeselectAll).enabled);
  EXPECT_TRUE(State(cmd::kEditDelete).enabled);
  EXPECT_FALSE(State(cmd::kCurrentReport).enabled);  // two rows
  Command(cmd::kDeselectAll);
  EXPECT_TRUE(window->SelectedCids().empty());

  // The row without images gives no report; the row with images reports the two that read.
  int withImages = -1;
  for (int r = 0; r < 2; ++r)
    if (window->Model()->index(r, 0).data(Qt::UserRole).toLongLong() == 1) withImages = r;
  ASSERT_GE(withImages, 0);
  window->List()->selectRow(1 - withImages);
  EXPECT_FALSE(State(cmd::kCurrentReport).enabled);
  window->List()->selectRow(withImages);
  ASSERT_TRUE(State(cmd::kCurrentReport).enabled);
  ASSERT_TRUE(State(cmd::kReportTemplateFirst).enabled);
  script_.shown.clear();
  Command(cmd::kReportTemplateFirst);
  ASSERT_EQ(DbReportsLaunched().size(), 1u);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_erropenfile")));
  EXPECT_TRUE(script_.shown[0].text.endsWith("broken.png"));
  office::Package filled;
  ASSERT_TRUE(filled.Load(DbReportsLaunched()[0].toStdString()));
  int pictures = 0;
  for (const std::string& name : filled.Names()) pictures += name.rfind("word/media/report", 0) == 0;
  EXPECT_EQ(pictures, 2);

  // The row menu carries the same entries.
  window->BuildRowMenu(1, 0);
  QStringList texts;
  for (QAction* a : window->RowMenu()->actions()) texts << a->text();
  EXPECT_TRUE(texts.contains(LoText("idm_31516")));
  EXPECT_TRUE(texts.contains(LoText("idm_report")));

  // The options change the open window's decimals and date layout at once.
  auto cellOfRow1 = [&](int column) {
    for (int r = 0; r < window->Model()->rowCount(); ++r)
      if (window->Model()->index(r, 0).data(Qt::UserRole).toLongLong() == 1)
        return window->Model()->index(r, column).data().toString();
    return QString();
  };
  EXPECT_EQ(cellOfRow1(3), "2.50");
  const QDate today = QDate::currentDate();
  EXPECT_EQ(cellOfRow1(1), today.toString("yyyy-MM-dd") + " 10:00:00");
  struct RestoreForms {
    ~RestoreForms() {
      db::SetDbDecimalFormat(2);
      db::SetDbDateLayout(0);
    }
  } restoreForms;
  const db::CDb* connection = module->Current();
  dbtest::OnNextModal([](QWidget* w) {
    auto* dlg = dynamic_cast<db::CDbOptionDlg*>(w);
    ASSERT_TRUE(dlg);
    dlg->decimals->setCurrentIndex(4);
    dlg->dateFormat->setCurrentIndex(1);
    dlg->accept();
  });
  Command(cmd::kDbOptions);
  deadline = QDeadlineTimer(30000);
  while (cellOfRow1(3) != "2.5000" && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(cellOfRow1(3), "2.5000");
  EXPECT_EQ(cellOfRow1(1), today.toString("yyyy/MM/dd") + " 10:00:00");
  EXPECT_EQ(window->findChild<QDateTimeEdit*>("from")->displayFormat(), "yyyy/MM/dd HH:mm");
  // Redrawn in place: the same window on the same connection.
  EXPECT_EQ(module->Window(), window);
  EXPECT_EQ(module->Current(), connection);
  window->List()->selectRow(withImages);

  // Delete from the Edit menu asks, then removes the row with its stored items.
  script_.answers = {ui::IDYES};
  Command(cmd::kEditDelete);
  deadline = QDeadlineTimer(30000);
  while (window->Model()->rowCount() != 1 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(window->Model()->rowCount(), 1);
  EXPECT_EQ(dbtest::Psql("RowReports", "SELECT COUNT(*) FROM TBIMGTX"), "0");
}

}  // namespace

namespace {

// A role without superuser rights and without a database of its own name: New from the menu,
// Insert of an opened PNG file, the row's image opened from the window, changed and saved: the
// item stays a PNG (by its magic number) that holds the changed pixels.
TEST_F(DatabaseMenuTest, AnOrdinaryRoleCreatesInsertsAndSavesBackInTheItemsFormat) {
  const QString password = "p;}w'd\"{x";
  ASSERT_TRUE(dbtest::EnsureRole("alice", password.toStdString(), true));
  ASSERT_EQ(dbtest::Psql("postgres", "SELECT COUNT(*) FROM pg_database WHERE datname = 'alice'"), "0");
  QStringList path;
  QAction* newAction = FindDbMenuCommand(frame_->menuBar()->actions(), cmd::kDbNew, {}, &path);
  ASSERT_TRUE(newAction);
  NewFromTheMenu(newAction, "alice", password, "AliceImages");
  ASSERT_TRUE(module->Connected()) << (script_.shown.empty() ? "" : script_.shown[0].text.toStdString());
  auto psql = [](const std::string& sql) { return dbtest::Psql("AliceImages", sql); };
  EXPECT_EQ(psql("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE relname = 'tbimgtx'"), "alice");

  // A textured picture in a PNG file, opened and inserted.
  QImage picture(40, 30, QImage::Format_RGB888);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 6, y * 8, (x * y) & 255));
  const QString file = temp.filePath("sample.png");
  ASSERT_TRUE(picture.save(file, "PNG"));
  CScopeFrame* opened = OpenImageFile(file);
  ASSERT_TRUE(opened);
  PumpEvents();
  dbtest::OnNextModal([](QWidget* w) {
    auto* dlg = dynamic_cast<db::CDbInserDlg*>(w);
    ASSERT_TRUE(dlg);
    static_cast<QLineEdit*>(dlg->Editor(0))->setText("alice's sample");
    dlg->accept();
  });
  Command(cmd::kInsertIntoDatabase);
  const std::string id = opened->View()->DatabaseId().toStdString();
  ASSERT_FALSE(id.empty()) << (script_.shown.empty() ? "" : script_.shown[0].text.toStdString());
  const std::string item = " FROM TBIMGTX WHERE CID = '" + id + "'";
  EXPECT_EQ(psql("SELECT CFNAME || '|' || encode(substr(CVAL, 1, 8), 'hex')" + item), "sample.png|89504e470d0a1a0a");
  EXPECT_EQ(psql("SELECT \"Note\" FROM TBMAINZY"), "alice's sample");
  opened->CloseFrame(false);
  PumpEvents();

  // The row's image from the database window, changed and saved.
  // The insert refreshed the window and its panes.
  db::CDbFrame* window = module->Window();
  ASSERT_TRUE(window);
  QDeadlineTimer deadline(30000);
  while (window->Model()->rowCount() != 1 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(window->Model()->rowCount(), 1);
  EXPECT_EQ(window->Browser().CountText(), LoText("ids_total") + ": 1");
  EXPECT_EQ(window->Browser().PageText(), LoText("ids_page") + ": 1/1");
  const size_t before = OpenImageViews().size();
  const QRect cell = window->List()->visualRect(window->Model()->index(0, 2));
  QTest::mouseClick(window->List()->viewport(), Qt::LeftButton, {}, cell.center());
  PumpEvents();
  QTest::mouseDClick(window->List()->viewport(), Qt::LeftButton, {}, cell.center());
  PumpEvents();
  ASSERT_EQ(OpenImageViews().size(), before + 1) << (script_.shown.empty() ? "" : script_.shown[0].text.toStdString());
  CScopeView* stored = OpenImageViews()[before];
  EXPECT_EQ(stored->TitleText(), "sample.png");
  PackedDib* image = *stored->ImageSlot();
  ASSERT_EQ(image->biBitCount, 24);
  for (size_t i = 0; i < image->PixelBytes(); ++i) image->Bits()[i] = uint8_t(i * 7 + (i >> 7));
  stored->SetModified(true);
  auto* sub = qobject_cast<QMdiSubWindow*>(stored->Frame()->parentWidget());
  ASSERT_TRUE(sub);
  sub->mdiArea()->setActiveSubWindow(sub);
  Command(cmd::kFileSave);
  EXPECT_FALSE(stored->Flags() & CScopeView::kImageModified);
  EXPECT_EQ(psql("SELECT encode(substr(CVAL, 1, 8), 'hex')" + item), "89504e470d0a1a0a");
  EXPECT_EQ(psql("SELECT COUNT(*) FROM TBIMGTX"), "1");
  // The stored PNG holds the changed pixels: rows bottom-up, blue, green, red.
  const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(psql("SELECT encode(CVAL, 'base64')" + item)));
  QImage back;
  ASSERT_TRUE(back.loadFromData(bytes, "PNG"));
  ASSERT_EQ(back.size(), picture.size());
  const size_t stride = image->Stride();
  int wrong = 0;
  for (int y = 0; y < back.height(); ++y)
    for (int x = 0; x < back.width(); ++x) {
      const size_t at = size_t(back.height() - 1 - y) * stride + size_t(x) * 3;
      auto byte = [](size_t i) { return int(uint8_t(i * 7 + (i >> 7))); };
      wrong += back.pixel(x, y) != qRgb(byte(at + 2), byte(at + 1), byte(at));
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(script_.shown.empty()) << script_.shown[0].text.toStdString();
}

}  // namespace
