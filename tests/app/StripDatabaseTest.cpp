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

#include <QLineEdit>
#include <QMenu>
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

  QTemporaryDir temp;
  dbtest::MemoryKeyring keyring;
  ScopedService<db::Keyring> keyringScope{keyring};
  db::DbModule* module = nullptr;
};

TEST_F(StripDatabaseTest, TheSelectionsInsertFromTheContextMenuStoresBoth) {
  dbtest::OnNextModal([](QWidget* w) {
    auto* sheet = dynamic_cast<db::CDbSheet*>(w);
    ASSERT_TRUE(sheet);
    sheet->findChild<QLineEdit*>("server")->setText(dbtest::Postgres().Server());
    sheet->findChild<QLineEdit*>("user")->setText("postgres");
    sheet->findChild<QLineEdit*>("database")->setText("StripImages");
    sheet->next();
    sheet->accept();
  });
  Command(cmd::kDbNew);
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

}  // namespace
