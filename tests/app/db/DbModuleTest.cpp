// The database commands and their states against the PostgreSQL server: New through the wizard,
// Connect, Drop, Disconnect, the automatic connection and the reconnect.
#include "app/core/AppContext.h"
#include "app/core/ApplicationCommands.h"
#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/db/DbDialogs.h"
#include "app/db/DbFrame.h"
#include "app/db/DbModule.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSpinBox>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace db;

namespace {

// Runs the database commands of a DbModule from dialog to server. A test gets its own registry,
// profile, in-memory keyring and database name; RunNew queues the answers for the wizard and then
// calls OnDbNew, which makes the schema and connects. The results are read from three sides: the
// module and its command states, the messages recorded by the scripted prompter, and the tables as
// dbtest::Psql sees them. A handler for a dialog has to be queued before the command that opens
// it, since the command does not return while its dialog is open.
class DbCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const dbtest::PgServer& pg = dbtest::Postgres();
    ASSERT_TRUE(pg.running) << "the PostgreSQL server did not start: " << pg.error;
  }
  void SetUp() override {
    // Static, so the count runs on from test to test (Commands1, Commands2 and so on): the tests
    // share one server, and a database left by one must not meet the New of the next.
    static int counter = 0;
    database = QString("Commands%1").arg(++counter);
    RegisterDatabase(registry);
    keyring = std::make_shared<dbtest::MemoryKeyring>();
    // The keyring is exchanged between RegisterDatabase and StartDatabase, so the module starts
    // with the in-memory one. The fixture keeps its own pointer to it, for looking up what the
    // module stored.
    registry.Take<Keyring>();
    registry.Provide<Keyring>(keyring);
    context.profile = &tp.profile;
    StartDatabase(registry, context);
    module = registry.Service<DbModule>();
  }
  void WriteProfile(const QString& db) {
    tp.profile.WriteString("Db", "Source", dbtest::kPgDriver);
    tp.profile.WriteString("Db", "Host", dbtest::Postgres().Server());
    tp.profile.WriteString("Db", "User", "postgres");
    tp.profile.WriteString("Db", "Db", db);
  }
  // New with the wizard filled in by name: the connection page, then the user columns.
  void RunNew(const std::vector<DbColumn>& userColumns, const QString& user = "postgres", const QString& password = {}) {
    // Must be queued before OnDbNew. The ASSERT inside returns from the lambda alone, so callers
    // check Connected() themselves. The database name is read through this when the wizard opens,
    // not when the handler is queued.
    dbtest::OnNextModal([this, userColumns, user, password](QWidget* w) {
      ASSERT_TRUE(dynamic_cast<CDbSheet*>(w));
      dbtest::FinishNewWizard(w, user, password, database, userColumns);
    });
    module->OnDbNew();
  }
  static DbColumn Column(const char* name, int16_t type, bool indexed, int decimals = 0) {
    DbColumn c;
    c.name = name;
    c.label = name;
    c.type = type;
    c.indexed = indexed;
    c.decimals = decimals;
    c.defaultText = "~";
    return c;
  }
  // The fixed columns come first, so these four are numbers 3 to 6 in Columns(). Report asks for
  // an index although it is a file column, to check that it gets none.
  std::vector<DbColumn> UserColumns() {
    return {Column("Price", kTypeDecimal, true, 2), Column("Done", kTypeBool, true), Column("Report", kTypeFile, true),
            Column("Sample", kTypeText, true)};
  }
  // Asks the registry anew on each call, so the answer follows the module's present state. The
  // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  bool Enabled(uint32_t id) {
    ApplicationCommands app{nullptr, &registry};
    core::CommandState state;
    EXPECT_TRUE(registry.Update(app, id, state));
    return state.enabled;
  }

  ui::ScriptedPrompter prompter;
  // Declared after the prompter it refers to, and so destroyed before it.
  ui::ScopedPrompter scope{prompter};
  dbtest::TestProfile tp;
  core::ModuleRegistry registry;
  core::AppContext context{registry};
  std::shared_ptr<dbtest::MemoryKeyring> keyring;
  DbModule* module = nullptr;
  QString database;
};

TEST_F(DbCommands, NewCreatesAndConnectsAndASecondNewKeepsTheFirst) {
  EXPECT_FALSE(Enabled(cmd::kDbDrop));
  EXPECT_FALSE(Enabled(cmd::kDbDisconnect));
  RunNew(UserColumns());
  ASSERT_TRUE(module->Connected()) << (prompter.shown.empty() ? "" : prompter.shown[0].text.toStdString());
  EXPECT_TRUE(prompter.shown.empty());
  const auto& c = module->Current()->Columns();
  // Three fixed columns and the four of UserColumns().
  ASSERT_EQ(c.size(), 7u);
  EXPECT_EQ(c[3].name, "Price");
  EXPECT_EQ(c[3].type, kTypeDecimal);
  EXPECT_TRUE(c[3].indexed) << "the index query finds the quoted column's index";
  EXPECT_EQ(c[4].type, kTypeBool);
  EXPECT_EQ(c[5].type, kTypeFile);
  // UserColumns() asked for this index; a file column is created without it.
  EXPECT_FALSE(c[5].indexed);
  EXPECT_TRUE(c[6].indexed);
  EXPECT_TRUE(Enabled(cmd::kDbDrop));
  EXPECT_TRUE(Enabled(cmd::kDbDisconnect));
  // The name stored here is what AutoConnect later connects with.
  EXPECT_EQ(tp.profile.GetString("Db", "Db", ""), database);
  // A second New on the same database: the existing database is accepted without a word, the
  // schema's first statement fails and is shown, and the first connection stays.
  CDb* first = module->Current();
  RunNew(UserColumns());
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_TRUE(prompter.shown[0].text.contains("State:42P07")) << prompter.shown[0].text.toStdString();
  // The same pointer as before: the failed New must not replace the open connection, not even by
  // another one to the same database.
  EXPECT_EQ(module->Current(), first);
  EXPECT_TRUE(module->Connected());
}

TEST_F(DbCommands, DropAsksThenDisconnectsAndRemovesTheSchema) {
  RunNew(UserColumns());
  ASSERT_TRUE(module->Connected());
  prompter.answers = {ui::IDNO};
  module->OnDbDrop();
  EXPECT_TRUE(module->Connected());
  prompter.answers = {ui::IDYES};
  module->OnDbDrop();
  EXPECT_FALSE(module->Connected());
  EXPECT_FALSE(Enabled(cmd::kDbDrop));
  EXPECT_FALSE(Enabled(cmd::kDbDisconnect));
  // PostgreSQL folds unquoted names to lower case, so the tables stand in pg_class as tbmainzy and
  // the like. The database itself remains, or this query could not run in it.
  EXPECT_EQ(dbtest::Psql(database.toStdString(), "SELECT COUNT(*) FROM pg_class WHERE relname LIKE 'tb%'"), "0");
  EXPECT_EQ(prompter.shown.size(), 2u) << "the two questions only";
}

TEST_F(DbCommands, AutoConnectWithAnIncompleteProfileDoesNothing) {
  struct Case {
    const char *source, *host, *db;
  };
  // Each case lacks one of the three entries. All three are written in every round, so a blank
  // from the round before does not linger.
  const Case cases[] = {{"", "h", "d"}, {"PostgreSQL Unicode", "", "d"}, {"PostgreSQL Unicode", "h", ""}};
  for (const Case& c : cases) {
    tp.profile.WriteString("Db", "Source", c.source);
    tp.profile.WriteString("Db", "Host", c.host);
    tp.profile.WriteString("Db", "Db", c.db);
    module->AutoConnect();
    EXPECT_FALSE(module->Connected());
  }
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(DbCommands, AutoConnectAndReconnect) {
  RunNew(UserColumns());
  ASSERT_TRUE(module->Connected());
  module->OnDbDisconnect();
  EXPECT_FALSE(module->Connected());
  EXPECT_FALSE(Enabled(cmd::kDbDisconnect));
  // Nothing here writes the profile: the entries come from the New above and outlast the
  // disconnect.
  module->AutoConnect();
  ASSERT_TRUE(module->Connected());
  EXPECT_TRUE(module->ReconnectImageDatabase());
  // A reconnect whose schema check fails leaves the program disconnected.
  dbtest::Psql(database.toStdString(), "UPDATE TBCFGPZ SET CORD = 0 WHERE CID = '@VER'");
  EXPECT_FALSE(module->ReconnectImageDatabase());
  EXPECT_FALSE(module->Connected());
  ASSERT_FALSE(prompter.shown.empty());
  // The login itself still works, as only a row of TBCFGPZ was changed. The message is therefore
  // the one of the version check, not one from the driver.
  EXPECT_EQ(prompter.shown.back().text, LoText("ids_dbver"));
}

TEST_F(DbCommands, ConnectWhileConnectedShowsNoDialog) {
  RunNew(UserColumns());
  ASSERT_TRUE(module->Connected());
  CDb* current = module->Current();
  module->OnDbConnect();  // a dialog would block here
  EXPECT_EQ(module->Current(), current);
}

TEST_F(DbCommands, ConnectThroughTheDialogWithAPasswordThatNeedsQuoting) {
  RunNew(UserColumns());
  module->OnDbDisconnect();
  // In an ODBC connection string a semicolon ends a value and a closing brace ends a quoted one,
  // so this password passes only if it is quoted and its brace doubled: {x;}}y}. The role is a
  // superuser because the tables belong to postgres.
  dbtest::Psql("postgres", "CREATE ROLE semi LOGIN PASSWORD 'x;}y' SUPERUSER");
  dbtest::OnNextModal([this](QWidget* w) {
    auto* dlg = dynamic_cast<CDbConnectDlg*>(w);
    ASSERT_TRUE(dlg);
    dlg->source.server->setText(dbtest::Postgres().Server());
    dlg->source.user->setText("semi");
    dlg->source.password->setText("x;}y");
    dlg->source.database->setText(database);
    dlg->ok->click();
  });
  module->OnDbConnect();
  EXPECT_TRUE(module->Connected()) << (prompter.shown.empty() ? "" : prompter.shown[0].text.toStdString());
  // "absent" is the default for a missing entry, so getting it back shows that the password was
  // not written to the profile.
  EXPECT_EQ(tp.profile.GetString("Db", "Password", "absent"), "absent");
  EXPECT_EQ(keyring->Lookup({dbtest::kPgDriver, dbtest::Postgres().Server(), "semi", "", ""}), QString("x;}y"));
}

}  // namespace

namespace {

// New opens the database window; a decimals change from its header alters the table, and the
// connection and the window are opened again with the new descriptors.
TEST_F(DbCommands, ADecimalsChangeReopensTheWindow) {
  RunNew(UserColumns());
  ASSERT_TRUE(module->Connected());
  // A QPointer turns null when its window is destroyed, which is how the test notices that the old
  // window has gone.
  QPointer<CDbFrame> first = module->Window();
  ASSERT_TRUE(first);
  dbtest::OnNextModal([](QWidget* w) {
    auto* dlg = dynamic_cast<CDbColumnDlg*>(w);
    ASSERT_TRUE(dlg);
    dlg->spin->setValue(4);
    dlg->accept();
  });
  // Column 3 is Price, created with 2 decimals; the handler above sets 4.
  first->OnModifyColumn(3);
  QDeadlineTimer deadline(30000);
  // The reopening is finished from the event loop, so events are run until the old window is gone
  // and a new one is there. After 30 seconds the loop gives up and the checks below fail.
  while ((first || !module->Window()) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(first);
  ASSERT_TRUE(module->Window());
  EXPECT_EQ(module->Current()->Columns()[3].decimals, 4);
  // The table name is in lower case because it was folded, while Price keeps its capital because
  // it was created quoted.
  EXPECT_EQ(dbtest::Psql(database.toStdString(),
                         "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                         "'tbmainzy'::regclass AND attname = 'Price'"),
            "numeric(38,4)");
  // The text after << is evaluated on failure alone, and then the list has at least one entry.
  EXPECT_TRUE(prompter.shown.empty()) << prompter.shown[0].text.toStdString();
}

}  // namespace

namespace {

// Roles without superuser rights and without a database of their own name: New makes the
// database where the role may, says so plainly where it may not, and uses one the administrator
// made for it.
TEST_F(DbCommands, NewAsAnOrdinaryRole) {
  const QString password = "p;}w'd\"{x";
  ASSERT_TRUE(dbtest::EnsureRole("alice", password.toStdString(), true));
  ASSERT_TRUE(dbtest::EnsureRole("bob", password.toStdString(), false));
  // The comparison minds case, so it finds the database only if New created it under its exact
  // mixed-case name.
  const std::string made = "SELECT COUNT(*) FROM pg_database WHERE datname = '" + database.toStdString() + "'";
  // PostgreSQL clients fall back to a database named after the user; without one, New cannot lean
  // on that default.
  ASSERT_EQ(dbtest::Psql("postgres", "SELECT COUNT(*) FROM pg_database WHERE datname IN ('alice', 'bob')"), "0");

  // bob may not create databases.
  RunNew(UserColumns(), "bob", password);
  EXPECT_FALSE(module->Connected());
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text, LoText("ids_dbnocreate").arg("bob", database));
  EXPECT_EQ(dbtest::Psql("postgres", made), "0");

  // alice may: the database is hers and holds the schema.
  prompter.shown.clear();
  RunNew(UserColumns(), "alice", password);
  ASSERT_TRUE(module->Connected()) << (prompter.shown.empty() ? "" : prompter.shown[0].text.toStdString());
  EXPECT_TRUE(prompter.shown.empty());
  EXPECT_EQ(dbtest::Psql("postgres", "SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = '" +
                                         database.toStdString() + "'"),
            "alice");
  EXPECT_EQ(dbtest::Psql(database.toStdString(), "SELECT pg_get_userbyid(relowner) FROM pg_class WHERE relname = 'tbmainzy'"),
            "alice");
  // A New that fails keeps the earlier connection, so without this disconnect the check for bob
  // could pass on alice's.
  module->OnDbDisconnect();

  // A database made for bob by the administrator: New goes on without asking to create it.
  const QString forBob = database + "Bob";
  dbtest::Psql("postgres", "CREATE DATABASE \"" + forBob.toStdString() + "\" OWNER bob");
  // RunNew takes the name from this member, so the next wizard is filled in with bob's database.
  database = forBob;
  RunNew(UserColumns(), "bob", password);
  EXPECT_TRUE(module->Connected()) << (prompter.shown.empty() ? "" : prompter.shown[0].text.toStdString());
  EXPECT_TRUE(prompter.shown.empty());
}

// The server stops while the Insert dialog is open: the message tells the lost connection, the
// program disconnects, and nothing was stored.
TEST_F(DbCommands, AServerStoppedDuringInsertDisconnects) {
  ASSERT_TRUE(dbtest::EnsureRole("alice", "p;}w'd\"{x", true));
  RunNew(UserColumns(), "alice", "p;}w'd\"{x");
  ASSERT_TRUE(module->Connected()) << (prompter.shown.empty() ? "" : prompter.shown[0].text.toStdString());
  std::vector<DbBlob> images(1);
  images[0].bytes = QByteArray(200000, 'i');
  images[0].fileName = "lost.png";
  // Starts the server again when an ASSERT leaves the test early; the other tests use the same
  // server.
  struct Restart {
    ~Restart() { dbtest::PausePostgres(false); }
  } restart;
  bool stopped = false;
  dbtest::OnNextModal([&stopped](QWidget* w) {
    auto* dlg = dynamic_cast<CDbInserDlg*>(w);
    ASSERT_TRUE(dlg);
    // Stopping here, with the dialog already open, makes the loss fall between opening the dialog
    // and storing. The result is checked after InsertImages, since an ASSERT in the handler would
    // not end the test.
    stopped = dbtest::PausePostgres(true);
    dlg->accept();
  });
  EXPECT_FALSE(module->InsertImages(images));
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(module->Connected());
  EXPECT_FALSE(Enabled(cmd::kDbDisconnect));
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_TRUE(prompter.shown[0].text.startsWith(LoText("ids_dblost"))) << prompter.shown[0].text.toStdString();
  // No identifier may remain on the image, as it would name an item that was not stored.
  EXPECT_TRUE(images[0].identifier.isEmpty());
  // The server has to run again before the two counts below can be asked.
  ASSERT_TRUE(dbtest::PausePostgres(false));
  EXPECT_EQ(dbtest::Psql(database.toStdString(), "SELECT COUNT(*) FROM TBIMGTX"), "0");
  EXPECT_EQ(dbtest::Psql(database.toStdString(), "SELECT COUNT(*) FROM TBMAINZY"), "0");
}

}  // namespace
