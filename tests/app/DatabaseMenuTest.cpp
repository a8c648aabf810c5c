// The image database reached from the running program's menus against a PostgreSQL server that
// the test starts: New through the wizard, Insert of an opened image, and its save going back to
// the stored item.
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScopedService.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"
#include "tests/app/view/DibHelpers.h"
#include "app/db/DbDialogs.h"
#include "app/db/DbModule.h"
#include "app/frame/MainFrame.h"
#include "app/view/FileCommands.h"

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
    SetTempFolderSource([this] { return temp.path(); });
  }
  void TearDown() override {
    SetTempFolderSource(nullptr);
    if (module) module->OnDbDisconnect();
    Env().app->profile = nullptr;
    MainWindowTest::TearDown();
  }
  std::string Psql(const std::string& sql) { return dbtest::Psql("MenuImages", sql); }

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

  dbtest::OnNextModal([](QWidget* w) {
    auto* sheet = dynamic_cast<db::CDbSheet*>(w);
    ASSERT_TRUE(sheet);
    sheet->findChild<QLineEdit*>("server")->setText(dbtest::Postgres().Server());
    sheet->findChild<QLineEdit*>("user")->setText("postgres");
    sheet->findChild<QLineEdit*>("database")->setText("MenuImages");
    sheet->next();
    db::DbColumn note;
    note.name = "Note";
    note.label = "Note";
    note.type = db::kTypeText;
    note.defaultText = "~";
    sheet->columns.push_back(note);
    sheet->page2->Refill();
    sheet->accept();
  });
  newAction->trigger();
  PumpEvents();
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

}  // namespace
