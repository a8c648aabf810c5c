// The thumbnail strip's Insert into Database from its context menu, against a PostgreSQL server
// that the test starts: two selected images are stored by one insert, under one row.
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScopedService.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"
#include "tests/app/view/DibHelpers.h"
#include "app/browse/ThumbnailStrip.h"
#include "app/db/DbDialogs.h"
#include "app/db/DbModule.h"
#include "app/frame/MainFrame.h"
#include "app/view/FileCommands.h"
#include "app/db/DbFrame.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/StatusBar.h"
#include "platform/lokyra/Lokyra.h"

#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

class StripDatabaseTest : public MainWindowTest {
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
    SetTempFolder(temp.path());
  }
  void TearDown() override {
    SetTempFolder(QString());
    if (module) module->OnDbDisconnect();
    Env().app->profile = nullptr;
    MainWindowTest::TearDown();
  }

  // A new database made from the menu, as a user fills in the sheet.
  void NewDatabase(const char* name) {
    dbtest::OnNextModal([name](QWidget* w) {
      auto* sheet = dynamic_cast<db::CDbSheet*>(w);
      ASSERT_TRUE(sheet);
      sheet->findChild<QLineEdit*>("server")->setText(dbtest::Postgres().Server());
      sheet->findChild<QLineEdit*>("user")->setText("postgres");
      sheet->findChild<QLineEdit*>("database")->setText(name);
      sheet->next();
      sheet->accept();
    });
    Command(cmd::kDbNew);
  }

  QTemporaryDir temp;
  dbtest::MemoryKeyring keyring;
  ScopedService<db::Keyring> keyringScope{keyring};
  db::DbModule* module = nullptr;
};

TEST_F(StripDatabaseTest, TheSelectionsInsertFromTheContextMenuStoresBoth) {
  NewDatabase("StripImages");
  ASSERT_TRUE(module->Connected()) << (script_.shown.empty() ? "" : script_.shown[0].text.toStdString());

  CScopeView* a = ImageWindow(Image(64, 48, 24));
  ImageWindow(Image(30, 20, 24));
  CScopeView* c = ImageWindow(Image(50, 40, 8));
  Command(cmd::kThumbnail);
  CThumbnailView* strip = TheThumbnailView();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 3u);
  QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->CellRect(0).center());
  QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::ControlModifier, strip->CellRect(2).center());
  QTest::mouseClick(strip->viewport(), Qt::RightButton, {}, strip->CellRect(2).center());
  PumpEvents();
  QMenu* menu = strip->LastContextMenu();
  ASSERT_TRUE(menu);
  QAction* insert = menu->findChild<QAction*>(QString("cmd_%1").arg(cmd::kInsertIntoDatabase));
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->isEnabled());
  int asked = 0;
  dbtest::OnNextModal([&](QWidget* w) {
    ++asked;
    auto* dlg = dynamic_cast<db::CDbInserDlg*>(w);
    ASSERT_TRUE(dlg);
    dlg->accept();
  });
  insert->trigger();
  PumpEvents();
  EXPECT_EQ(asked, 1) << "one insert for the whole selection";
  ASSERT_FALSE(a->DatabaseId().isEmpty());
  ASSERT_FALSE(c->DatabaseId().isEmpty());
  EXPECT_EQ(dbtest::Psql("StripImages", "SELECT COUNT(*) FROM TBIMGTX"), "2");
  EXPECT_EQ(dbtest::Psql("StripImages", "SELECT COUNT(*) FROM TBMAINZY"), "1");
  EXPECT_TRUE(script_.shown.empty()) << script_.shown[0].text.toStdString();
}

// What the menu bar and the status bar show for each kind of window: a still image has the Process
// menu, every other window the Capture menu; the status panes are each kind's own set.
struct ShownMode {
  bool processMenu;
  std::vector<uint32_t> panes;
};

ShownMode ModeOf(QWidget* window) {
  if (dynamic_cast<CScopeFrame*>(window)) return {true, {149, 154, 283, 152, 156, 31259, 158}};
  if (dynamic_cast<CBrowseFrame*>(window)) return {false, {141, 144, 142}};
  if (dynamic_cast<CThumbnailFrame*>(window)) return {false, {169}};
  if (dynamic_cast<db::CDbFrame*>(window)) return {false, {566, 563}};
  ADD_FAILURE() << "a window of an unknown kind";
  return {};
}

// The menu bar's titles and the status panes, as they stand.
ShownMode Shown(CMainFrame& frame) {
  ShownMode shown{false, frame.StatusBarEx()->PaneIds()};
  for (QAction* a : frame.menuBar()->actions())
    if (a->text() == LoText("idm_process")) shown.processMenu = true;
  return shown;
}

void ExpectShownFor(CMainFrame& frame, const char* how) {
  QMdiSubWindow* current = frame.MdiArea()->currentSubWindow();
  ASSERT_TRUE(current) << how;
  const ShownMode want = ModeOf(current->widget());
  const ShownMode got = Shown(frame);
  EXPECT_EQ(got.processMenu, want.processMenu) << how << ": " << current->widget()->metaObject()->className();
  EXPECT_EQ(got.panes, want.panes) << how << ": " << current->widget()->metaObject()->className();
  // The database window's panes hold its counts, not the empty texts of a fresh pane set. The
  // test's databases hold no rows.
  if (dynamic_cast<db::CDbFrame*>(current->widget())) {
    const QLabel* total = frame.StatusBarEx()->Pane(563);
    const QLabel* page = frame.StatusBarEx()->Pane(566);
    ASSERT_TRUE(total && page) << how;
    EXPECT_EQ(total->text().toStdString(), (LoText("ids_total") + ": 0").toStdString()) << how;
    EXPECT_TRUE(page->text().startsWith(LoText("ids_page") + ": 1/")) << how << ": " << page->text().toStdString();
  }
}

TEST_F(StripDatabaseTest, MenusAndPanesFollowTheWindowTheUserChooses) {
  InstallFoldersPane(frame_.get());
  NewDatabase("TabImages");
  ASSERT_TRUE(module->Connected()) << (script_.shown.empty() ? "" : script_.shown[0].text.toStdString());
  ASSERT_TRUE(module->Window());
  ExpectShownFor(*frame_, "the new database window");
  ImageWindow(Image(64, 48, 24));
  ExpectShownFor(*frame_, "a new image window");
  Command(cmd::kBrowse);
  ASSERT_TRUE(TheBrowseFrame());
  ExpectShownFor(*frame_, "the browser");
  ImageWindow(Image(30, 20, 8));
  Command(cmd::kThumbnail);
  ASSERT_TRUE(TheThumbnailView());
  ExpectShownFor(*frame_, "the strip");

  QTabBar* tabs = frame_->MdiArea()->findChild<QTabBar*>();
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->count(), 5);
  // Every window after every other, by a click on its tab.
  const int order[] = {1, 0, 2, 1, 4, 0, 3, 2, 4, 3, 0, 4, 1, 3};
  for (int i : order) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    PumpEvents();
    ExpectShownFor(*frame_, qPrintable(QString("a click on tab %1").arg(i)));
  }
  // Ctrl+Tab from the focused window steps through them.
  for (int i = 0; i < 5; ++i) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    const QMdiSubWindow* before = frame_->MdiArea()->currentSubWindow();
    QTest::keyClick(focused, Qt::Key_Tab, Qt::ControlModifier);
    PumpEvents();
    EXPECT_NE(frame_->MdiArea()->currentSubWindow(), before) << "Ctrl+Tab changes the window";
    ExpectShownFor(*frame_, "Ctrl+Tab");
  }
  // A modal dialog over each window leaves the window's own menus and panes when it closes.
  for (int i = 0; i < 5; ++i) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    PumpEvents();
    OnModal([](QDialog* d) { d->reject(); });
    Command(cmd::kAppAbout);
    PumpEvents();
    ExpectShownFor(*frame_, qPrintable(QString("the About box closed over tab %1").arg(i)));
  }
  // The database window again, then a smaller and a larger main window: its panes keep their texts.
  for (int i = 0; i < tabs->count(); ++i) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    PumpEvents();
    if (dynamic_cast<db::CDbFrame*>(frame_->MdiArea()->currentSubWindow()->widget())) break;
  }
  ASSERT_TRUE(dynamic_cast<db::CDbFrame*>(frame_->MdiArea()->currentSubWindow()->widget()));
  for (const QSize size : {QSize(700, 500), QSize(1200, 900)}) {
    frame_->resize(size);
    PumpEvents();
    ExpectShownFor(*frame_, qPrintable(QString("the main window resized to %1 x %2").arg(size.width()).arg(size.height())));
  }
}

}  // namespace
