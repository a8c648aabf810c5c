// The image database's insert and read on SQLite files and on a PostgreSQL server started here:
// records of one 64 KiB image and three column values, one transaction each as the Insert
// command stores them, beside the same parameterised statements run by the engine's own shell
// from a generated script; and one 3 MiB item read back beside the engine's own client reading it
// (libpq with a text result; SQLite's shell writing it out) and beside reading its bytes from a
// file.
#include "app/db/Db.h"
#include "app/db/DbSql.h"
#include "bench/DbBenchColumns.h"
#include "bench/QtBenchMain.h"
#include "tests/app/db/DbTestServer.h"

#include <QFile>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/resource.h>

#include <libpq-fe.h>

namespace {

namespace fs = std::filesystem;
using namespace db;

constexpr int kItemBytes = 64 << 10;

// In memory where the machine has it: the disk's flushes of a shared machine would swamp the
// insert's own work on both sides. Readable by the server's account (the psql script).
const std::string& Folder() {
  static std::string folder = [] {
    std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/quarveldbbench.XXXXXX" : "/tmp/quarveldbbench.XXXXXX";
    if (!mkdtemp(tmpl.data())) return std::string("/tmp");
    fs::permissions(tmpl, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return tmpl;
  }();
  return folder;
}

QByteArray Item(int size) {
  QByteArray b(size, Qt::Uninitialized);
  std::mt19937 rng(7);
  for (char& c : b) c = char(rng());
  return b;
}

// SQLite has no NOW(): its schema and row take the engine's own clock.
const char16_t* kSqliteHead = u"CREATE TABLE TBMAINZY (CID INTEGER PRIMARY KEY AUTOINCREMENT, CTIME TIMESTAMP";

bool OpenSqlite(CDb& db, const QString& path, bool create) {
  if (create) QFile::remove(path);
  if (!DbOpenConnection(db, dbtest::kSqliteDriver, "local", "", "", path, true)) return false;
  if (create) {
    auto statements = DbSchemaStatements(DbBenchColumns(), 0);
    statements[0].text = kSqliteHead + statements[0].text;
    odbc::Error e;
    for (const auto& s : statements)
      if (!db.Connection().Execute(s, e)) return false;
  }
  return db.Connect();
}

bool OpenPostgres(CDb& db, const QString& database, bool create) {
  const dbtest::PgServer& pg = dbtest::Postgres();
  if (!pg.running) return false;
  const DbSettings s{dbtest::kPgDriver, pg.Server(), "postgres", "", database};
  if (create) {
    dbtest::Psql("postgres", "DROP DATABASE IF EXISTS \"" + database.toStdString() + "\"");
    if (!CreateDatabaseIfMissing(s)) return false;
    CDb maker;
    if (!DbConnectFromSettings(maker, s, true) || !DbCreateSchema(maker, DbBenchColumns())) return false;
  }
  return DbConnectFromSettings(db, s, true) && db.Connect();
}

// One record as the Insert command stores it, with the dialog's answers given.
bool InsertRecord(CDb& db, const QByteArray& bytes, int i, bool sqlite) {
  std::vector<DbBlob> blobs(1);
  blobs[0].bytes = bytes;
  blobs[0].fileName = QString("image%1.png").arg(i);
  std::vector<DbInsertValue> values(3);
  values[0].value = QString("sample %1").arg(i);
  values[1].value = QString::number(i);
  values[2].value = "2.5";
  if (!sqlite) return DbInsertRecord(db, blobs, values);
  // The same steps with SQLite's clock in the row's prefix.
  odbc::Connection& c = db.Connection();
  odbc::Error e;
  if (!c.BeginTransaction(e) || !DbInsertBlob(db, blobs[0], e)) return false;
  odbc::Sql row = DbBuildRowStatement(db.Kind(), db.Columns(), blobs[0].identifier, values);
  const std::u16string prefix = U16(DbRowPrefix(0));
  row.text.replace(0, prefix.size(), u"INSERT INTO TBMAINZY VALUES (NULL, CURRENT_TIMESTAMP");
  return c.Execute(row, e) && c.Commit(e);
}

std::string Hex(const QByteArray& b) { return b.toHex().toStdString(); }

// The peer's script: the item once as a parameter, then one transaction per record.
std::string WriteScript(bool sqlite, int records, const QByteArray& bytes) {
  const std::string path = Folder() + (sqlite ? "/peer.sql" : "/peer.psql");
  std::ofstream f(path);
  if (sqlite) f << ".parameter init\n.parameter set @item X'" << Hex(bytes) << "'\n";
  else f << "\\set item '\\\\x" << Hex(bytes) << "'\n";
  for (int i = 0; i < records; ++i) {
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    f << "BEGIN;\n";
    if (sqlite) {
      f << "INSERT INTO TBIMGTX VALUES ('" << id << "', 'image" << i << ".png', @item);\n"
        << "INSERT INTO TBMAINZY VALUES (NULL, CURRENT_TIMESTAMP, '" << id << "', 'sample " << i << "', " << i
        << ", 2.5);\n";
    } else {
      f << "INSERT INTO TBIMGTX VALUES ('" << id << "', 'image" << i << ".png', :'item'::bytea);\n"
        << "INSERT INTO TBMAINZY VALUES (NEXTVAL('SMAINXL'), NOW(), '" << id << "', 'sample " << i << "', " << i
        << ", 2.5);\n";
    }
    f << "COMMIT;\n";
  }
  f.close();
  fs::permissions(path, fs::perms::others_read | fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

void BM_InsertOurs(benchmark::State& state, bool sqlite) {
  const int records = int(state.range(0));
  const QByteArray bytes = Item(kItemBytes);
  for (auto _ : state) {
    state.PauseTiming();
    CDb db;
    const bool open = sqlite ? OpenSqlite(db, QString::fromStdString(Folder() + "/ours.db"), true)
                             : OpenPostgres(db, "BenchOurs", true);
    if (!open) {
      state.SkipWithError("the database could not be set up");
      return;
    }
    state.ResumeTiming();
    for (int i = 0; i < records; ++i)
      if (!InsertRecord(db, bytes, i, sqlite)) {
        state.SkipWithError("an insert failed");
        return;
      }
  }
  state.SetItemsProcessed(state.iterations() * records);
}

void BM_InsertShell(benchmark::State& state, bool sqlite) {
  const int records = int(state.range(0));
  const std::string script = WriteScript(sqlite, records, Item(kItemBytes));
  for (auto _ : state) {
    state.PauseTiming();
    int rc = 0;
    std::string command;
    if (sqlite) {
      CDb db;
      const QString path = QString::fromStdString(Folder() + "/peer.db");
      if (!OpenSqlite(db, path, true)) {
        state.SkipWithError("the database could not be set up");
        return;
      }
      command = "sqlite3 -bail " + path.toStdString() + " < " + script;
    } else {
      CDb db;
      if (!OpenPostgres(db, "BenchPeer", true)) {
        state.SkipWithError("the database could not be set up");
        return;
      }
    }
    state.ResumeTiming();
    rc = sqlite ? std::system(command.c_str()) : dbtest::PsqlFile("BenchPeer", script);
    if (rc != 0) {
      state.SkipWithError("the shell failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * records);
}

void BM_SqliteInsertOurs(benchmark::State& s) { BM_InsertOurs(s, true); }
void BM_SqliteInsertShell(benchmark::State& s) { BM_InsertShell(s, true); }
void BM_PostgresInsertOurs(benchmark::State& s) { BM_InsertOurs(s, false); }
void BM_PostgresInsertShell(benchmark::State& s) { BM_InsertShell(s, false); }

void Records(benchmark::internal::Benchmark* b) {
  // Two counts show whether the time grows in line with the records; QUARVEL_DB_BENCH_RECORDS
  // runs one count of its own (10^5 writes some 6.5 GB).
  if (const char* n = std::getenv("QUARVEL_DB_BENCH_RECORDS")) b->Arg(std::atoi(n));
  else b->Arg(1000)->Arg(4000);
  bench::MinimumOf(b->Iterations(1), 3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SqliteInsertOurs)->Apply(Records);
BENCHMARK(BM_SqliteInsertShell)->Apply(Records);
BENCHMARK(BM_PostgresInsertOurs)->Apply(Records);
BENCHMARK(BM_PostgresInsertShell)->Apply(Records);
const int kRatios = (bench::Ratio("BM_SqliteInsertOurs/1000", "BM_SqliteInsertShell/1000"),
                     bench::Ratio("BM_SqliteInsertOurs/4000", "BM_SqliteInsertShell/4000"),
                     bench::Ratio("BM_PostgresInsertOurs/1000", "BM_PostgresInsertShell/1000"),
                     bench::Ratio("BM_PostgresInsertOurs/4000", "BM_PostgresInsertShell/4000"),
                     bench::Ratio("BM_ReadBlobPostgres", "BM_ReadFile"), bench::Ratio("BM_ReadBlobSqlite", "BM_ReadFile"), 0);

// ---- reading one 3 MiB item back ----

constexpr int kReadBytes = 3 << 20;

// Pages touched for the first time: on a virtual machine each costs microseconds, and fresh
// blocks for the drivers' copies of a large item can be most of a read's time.
long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void CountFaults(benchmark::State& state, long before) {
  state.counters["faults"] = benchmark::Counter(double(MinorFaults() - before), benchmark::Counter::kAvgIterations);
}

void BM_ReadBlob(benchmark::State& state, bool sqlite) {
  CDb db;
  const bool open = sqlite ? OpenSqlite(db, QString::fromStdString(Folder() + "/read.db"), true)
                           : OpenPostgres(db, "BenchRead", true);
  DbBlob blob;
  blob.bytes = Item(kReadBytes);
  odbc::Error e;
  if (!open || !DbInsertBlob(db, blob, e)) {
    state.SkipWithError("the item could not be stored");
    return;
  }
  const long faults = MinorFaults();
  for (auto _ : state) {
    DbBlob back;
    back.identifier = blob.identifier;
    if (!DbReadBlob(db, back) || back.bytes.size() != kReadBytes) {
      state.SkipWithError("the item did not read back");
      return;
    }
    benchmark::DoNotOptimize(back.bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * kReadBytes);
  CountFaults(state, faults);
}

void BM_ReadBlobSqlite(benchmark::State& s) { BM_ReadBlob(s, true); }
void BM_ReadBlobPostgres(benchmark::State& s) { BM_ReadBlob(s, false); }

// The engine's own client reading the same item in the wire form its ODBC driver asks for: libpq
// with a text result (the bytea as hex text), decoded by libpq.
void BM_ReadBlobLibpq(benchmark::State& state) {
  CDb db;
  DbBlob blob;
  blob.bytes = Item(kReadBytes);
  odbc::Error e;
  if (!OpenPostgres(db, "BenchReadPeer", true) || !DbInsertBlob(db, blob, e)) {
    state.SkipWithError("the item could not be stored");
    return;
  }
  const std::string conninfo =
      "host=127.0.0.1 port=" + std::to_string(dbtest::Postgres().port) + " user=postgres dbname=BenchReadPeer";
  PGconn* pq = PQconnectdb(conninfo.c_str());
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    state.SkipWithError("libpq did not connect");
    return;
  }
  const std::string id = blob.identifier.toStdString();
  const char* params[1] = {id.c_str()};
  const long faults = MinorFaults();
  for (auto _ : state) {
    PGresult* r = PQexecParams(pq, "SELECT CFNAME, CVAL FROM TBIMGTX WHERE CID = $1", 1, nullptr, params, nullptr,
                               nullptr, 0);
    size_t size = 0;
    unsigned char* bytes = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                               ? PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, 0, 1)), &size)
                               : nullptr;
    PQclear(r);
    if (!bytes || size != size_t(kReadBytes)) {
      PQfreemem(bytes);
      PQfinish(pq);
      state.SkipWithError("libpq did not read the item");
      return;
    }
    benchmark::DoNotOptimize(bytes);
    PQfreemem(bytes);
  }
  PQfinish(pq);
  state.SetBytesProcessed(state.iterations() * kReadBytes);
  CountFaults(state, faults);
}

// SQLite's shell writing the item's bytes out of the same kind of file (its start included).
void BM_ReadBlobSqliteShell(benchmark::State& state) {
  CDb db;
  DbBlob blob;
  blob.bytes = Item(kReadBytes);
  odbc::Error e;
  const std::string file = Folder() + "/readpeer.db";
  if (!OpenSqlite(db, QString::fromStdString(file), true) || !DbInsertBlob(db, blob, e)) {
    state.SkipWithError("the item could not be stored");
    return;
  }
  db.Close();
  const std::string out = Folder() + "/shell-item.bin";
  const std::string command = "sqlite3 " + file + " \"SELECT writefile('" + out + "', CVAL) FROM TBIMGTX WHERE CID = '" +
                              blob.identifier.toStdString() + "'\" > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0 || fs::file_size(out) != uintmax_t(kReadBytes)) {
      state.SkipWithError("the shell did not write the item");
      return;
    }
  state.SetBytesProcessed(state.iterations() * kReadBytes);
}

void BM_ReadFile(benchmark::State& state) {
  const QString path = QString::fromStdString(Folder() + "/item.bin");
  {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(Item(kReadBytes));
  }
  const long faults = MinorFaults();
  for (auto _ : state) {
    DbBlob back;
    if (!core::LoadFileToBuffer(back, path)) {
      state.SkipWithError("the file did not read");
      return;
    }
    benchmark::DoNotOptimize(back.bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * kReadBytes);
  CountFaults(state, faults);
}

BENCHMARK(BM_ReadBlobSqlite)->Apply(bench::Steady);
BENCHMARK(BM_ReadBlobSqliteShell)->Apply(bench::Steady);
BENCHMARK(BM_ReadBlobPostgres)->Apply(bench::Steady);
BENCHMARK(BM_ReadBlobLibpq)->Apply(bench::Steady);
BENCHMARK(BM_ReadFile)->Apply(bench::Steady);
// The goal: within 2x of the engine's own client.
const int kReadRatios = (bench::Ratio("BM_ReadBlobPostgres", "BM_ReadBlobLibpq"),
                         bench::Ratio("BM_ReadBlobSqlite", "BM_ReadBlobSqliteShell"), 0);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!dbtest::SetUpOdbcIni()) return 2;
  QApplication app(argc, argv);
  bench::RunWithRatios(argc, argv);
  dbtest::StopPostgres();
  dbtest::RemoveOdbcIni();
  std::error_code ec;
  fs::remove_all(Folder(), ec);
  return 0;
}
