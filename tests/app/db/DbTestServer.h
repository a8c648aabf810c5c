// The engines the database tests run on: an odbcinst.ini of the test's own (ODBCSYSINI) naming
// the PostgreSQL and SQLite drivers, and a PostgreSQL server started on first use in a temporary
// folder on a free loopback port, stopped when the program ends.
#pragma once

#include <QString>

#include <string>

namespace dbtest {

// The folder of the test's odbcinst.ini; set up by the test program's main.
const std::string& OdbcIniFolder();

struct PgServer {
  bool running = false;
  int port = 0;
  std::string error;
  QString Server() const { return QString("127.0.0.1:%1").arg(port); }
};
// Starts the server the first time; the test fails loudly when it does not start.
const PgServer& Postgres();
// Runs SQL through psql as the superuser on the given database; its output.
std::string Psql(const std::string& database, const std::string& sql, int* status = nullptr);

constexpr const char* kPgDriver = "PostgreSQL Unicode";
constexpr const char* kSqliteDriver = "SQLite3";

}  // namespace dbtest
