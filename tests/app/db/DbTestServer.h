// The engines the database tests run on: an odbcinst.ini of the test's own (ODBCSYSINI) naming
// the PostgreSQL and SQLite drivers, and a PostgreSQL server started on first use in a temporary
// folder on a free loopback port, stopped when the program's tests end.
#pragma once

#include <QString>

#include <string>

namespace dbtest {

// Writes the program's own odbcinst.ini (ODBCSYSINI) naming the PostgreSQL and SQLite drivers
// and the test's item driver, in one folder for the whole process.
bool SetUpOdbcIni();
// Its folder.
const std::string& OdbcIniFolder();
// Removes that folder (done when the program's tests end).
void RemoveOdbcIni();
// Stops the server (when one runs) and removes its folder; the next use starts a new one.
void StopPostgres();

struct PgServer {
  bool running = false;
  int port = 0;
  std::string error;
  QString Server() const { return QString("127.0.0.1:%1").arg(port); }
};
// Starts the server the first time after a start of the process or a stop; the test fails
// loudly when it does not start.
const PgServer& Postgres();
// Stops the running server at once, keeping its data (stop), or starts it again on the same
// port; true when pg_ctl succeeded.
bool PausePostgres(bool stop);
// A login role without superuser rights, allowed to create databases or not, made unless a role
// of that name exists. The name is the test's own (not quoted).
bool EnsureRole(const std::string& name, const std::string& password, bool createDb);
// Runs SQL through psql as the superuser on the given database; its output.
std::string Psql(const std::string& database, const std::string& sql, int* status = nullptr);
// Runs a script file through psql (readable by the server's account); its exit status.
int PsqlFile(const std::string& database, const std::string& script);

constexpr const char* kPgDriver = "PostgreSQL Unicode";
constexpr const char* kSqliteDriver = "SQLite3";
// The test's own driver that serves items without telling their length (tests/sim/odbc).
constexpr const char* kItemDriver = "Item Chunks";

}  // namespace dbtest
