// The database window's paging on a PostgreSQL server started here (10^5 records, and 10^6 with
// QUARVEL_DB_BROWSE_ROWS=1000000) and on a SQLite file of 10^5 records: the first page, a jump
// to the last page and a jump to a page in the middle through the window's query (two counts, page
// statements at either end, a scrollable SELECT with absolute moves further inside, its opening
// timed), beside the same pages read with LIMIT/OFFSET through the same driver (PostgreSQL) or by
// one long-lived SQLite shell fed page after page. Both sides run the same two counts with the
// first page.
// The counters give the process's resident growth after the timings, in KiB.
#include "app/db/DbBrowse.h"
#include "app/db/DbSql.h"
#include "bench/DbBenchColumns.h"
#include "bench/BenchRatio.h"
#include "tests/app/db/DbTestServer.h"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace db;

constexpr int kPageRows = 40;
const QDateTime kFrom(QDate(2000, 1, 1), QTime(0, 0));
const QDateTime kTo(QDate(2100, 1, 1), QTime(0, 0));

int64_t ResidentKib() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return int64_t(resident) * sysconf(_SC_PAGESIZE) / 1024;
}

const std::string& BenchFolder() {
  static std::string folder = [] {
    std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/quarvelbrowse.XXXXXX" : "/tmp/quarvelbrowse.XXXXXX";
    if (!mkdtemp(tmpl.data())) return std::string("/tmp");
    return tmpl;
  }();
  return folder;
}

// About 230 bytes a record: an image list, a sample text, two numbers.
bool MakePostgres(int rows, DbSettings& settings) {
  const dbtest::PgServer& pg = dbtest::Postgres();
  if (!pg.running) return false;
  const std::string name = "BrowseBench" + std::to_string(rows);
  settings = {dbtest::kPgDriver, pg.Server(), "postgres", "", QString::fromStdString(name)};
  int status = 0;
  if (dbtest::Psql(name, "SELECT COUNT(*) FROM TBMAINZY", &status) == std::to_string(rows) && status == 0) return true;
  dbtest::Psql("postgres", "DROP DATABASE IF EXISTS \"" + name + "\"");
  if (!CreateDatabaseIfMissing(settings)) return false;
  CDb maker;
  if (!DbConnectFromSettings(maker, settings, true) || !DbCreateSchema(maker, DbBenchColumns())) return false;
  dbtest::Psql(name, "INSERT INTO TBMAINZY SELECT g, TIMESTAMP '2024-05-06' + g * INTERVAL '1 second', "
                     "md5(g::text) || ';' || md5((g + 1)::text) || ';' || md5((g + 2)::text), "
                     "repeat('sample text ', 8) || g, g, g / 3.0 FROM generate_series(1, " +
                         std::to_string(rows) + ") g");
  return dbtest::Psql(name, "SELECT COUNT(*) FROM TBMAINZY") == std::to_string(rows);
}

std::string SqlitePath() { return BenchFolder() + "/browse.db"; }

bool MakeSqlite(int rows) {
  const std::string path = SqlitePath();
  if (fs::exists(path)) return true;
  const std::string script = BenchFolder() + "/make.sql";
  {
    std::ofstream f(script);
    f << "CREATE TABLE TBMAINZY (CID INTEGER PRIMARY KEY AUTOINCREMENT, CTIME TIMESTAMP, CIMAGE TEXT, Sample TEXT, "
         "Count INTEGER, Weight DOUBLE);\n"
      << "CREATE TABLE TBIMGTX (CID TEXT PRIMARY KEY, CFNAME TEXT, CVAL BLOB);\n"
      << "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < " << rows << ") "
      << "INSERT INTO TBMAINZY SELECT n, datetime('2024-05-06', '+' || n || ' seconds'), "
      << "printf('%032x;%032x;%032x', n, n + 1, n + 2), printf('%.*c', 96, 's') || n, n, n / 3.0 FROM g;\n";
  }
  return std::system(("sqlite3 -bail " + path + " < " + script).c_str()) == 0;
}

bool OpenBench(CDb& db, bool sqlite, const DbSettings& pg) {
  if (sqlite) {
    if (!DbOpenConnection(db, dbtest::kSqliteDriver, "local", "", "", QString::fromStdString(SqlitePath()), true))
      return false;
    db.Columns() = DbBenchColumns();
    return true;
  }
  return DbConnectFromSettings(db, pg, true) && db.Connect();
}

void Setup(DbBrowser& b) {
  b.from = kFrom;
  b.to = kTo;
  b.sortColumn = "CID";
  b.rowsPerPage = kPageRows;
}

enum Step { kFirst, kLastPage, kFlip };

int Rows(const benchmark::State& state) { return int(state.range(0)); }

void Ours(benchmark::State& state, bool sqlite, Step step) {
  DbSettings pg;
  const int rows = Rows(state);
  if (sqlite ? !MakeSqlite(rows) : !MakePostgres(rows, pg)) {
    state.SkipWithError("the records could not be made");
    return;
  }
  CDb db;
  if (!OpenBench(db, sqlite, pg)) {
    state.SkipWithError("no connection");
    return;
  }
  const int64_t before = ResidentKib();
  DbBrowser b(db);
  Setup(b);
  for (auto _ : state) {
    if (step != kFirst) {
      state.PauseTiming();
      if (!b.Query(false)) state.SkipWithError("no query");
      state.ResumeTiming();
    }
    // The flip to a page in the middle opens its scrollable cursor inside the timing, as the
    // peer runs its query afresh.
    bool ok = step == kFirst ? b.Query(false) : step == kLastPage ? b.Last() : b.GoToPage(b.PageCount() / 2 + 1);
    if (!ok || b.Rows().empty()) {
      state.SkipWithError("the page did not read");
      return;
    }
    benchmark::DoNotOptimize(b.Rows().front().cells.data());
  }
  state.counters["rss_kib"] = double(ResidentKib() - before);
}

// The peer: the counts (with the first page) and SELECT ... LIMIT/OFFSET, forward only.
void PeerPostgres(benchmark::State& state, Step step) {
  DbSettings pg;
  const int rows = Rows(state);
  if (!MakePostgres(rows, pg)) {
    state.SkipWithError("the records could not be made");
    return;
  }
  CDb db;
  if (!OpenBench(db, false, pg)) {
    state.SkipWithError("no connection");
    return;
  }
  const int64_t before = ResidentKib();
  const int pages = (rows + kPageRows - 1) / kPageRows;
  const int page = step == kFirst ? 0 : step == kLastPage ? pages - 1 : pages / 2 + 1;
  const odbc::Sql where = *DbBuildWhere(db.Columns(), {}, {}, kFrom, kTo, 3, 0);
  for (auto _ : state) {
    if (step == kFirst) {
      db.CountRows({u"SELECT COUNT(CID) FROM TBMAINZY", {}});
      odbc::Sql count{u"SELECT COUNT(CID) FROM TBMAINZY " + where.text, where.values};
      db.CountRows(count);
    }
    odbc::Sql select{u"SELECT * FROM TBMAINZY " + where.text + u" ORDER BY CID LIMIT ? OFFSET ?", where.values};
    select.values.push_back(int64_t(kPageRows));
    select.values.push_back(int64_t(page) * kPageRows);
    odbc::Error e;
    auto st = db.Connection().Query(select, false, e);
    int n = 0;
    std::vector<QString> cells;
    while (st && st->Fetch(e)) {
      for (size_t i = 0; i < db.Columns().size(); ++i) cells.push_back(DbFormatCell(*st, int(i), db.Columns()[i].type));
      ++n;
    }
    if (n == 0) {
      state.SkipWithError("the page did not read");
      return;
    }
    benchmark::DoNotOptimize(cells.data());
  }
  state.counters["rss_kib"] = double(ResidentKib() - before);
}

// One long-lived SQLite shell on the same file, fed one page after another through its input: the
// same SELECT (and, for the first page, the counts), each ended by a marker line that tells the
// page's text is all out.
class SqliteShell {
 public:
  explicit SqliteShell(const std::string& path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      execlp("sqlite3", "sqlite3", "-bail", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = out[0];
  }
  ~SqliteShell() {
    if (to_) fclose(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool Ok() const { return pid_ > 0 && to_ && from_ >= 0; }
  // Runs the statements; false when the shell ended before the marker came back. rows counts the
  // lines of the answer.
  bool Run(const std::string& statements, int& rows) {
    std::fputs(statements.c_str(), to_);
    std::fputs("SELECT 'end-of-page';\n", to_);
    std::fflush(to_);
    static const std::string kMarker = "end-of-page\n";
    rows = 0;
    for (;;) {
      const size_t end = text_.find(kMarker);
      if (end != std::string::npos && (end == 0 || text_[end - 1] == '\n')) {
        for (size_t i = 0; i < end; ++i) rows += text_[i] == '\n';
        text_.erase(0, end + kMarker.size());
        return true;
      }
      char buf[65536];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return false;
      text_.append(buf, size_t(n));
    }
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  int from_ = -1;
  std::string text_;
};

void PeerSqlite(benchmark::State& state, Step step) {
  const int rows = Rows(state);
  if (!MakeSqlite(rows)) {
    state.SkipWithError("the records could not be made");
    return;
  }
  const int pages = (rows + kPageRows - 1) / kPageRows;
  const int page = step == kFirst ? 0 : step == kLastPage ? pages - 1 : pages / 2 + 1;
  std::string statements;
  const std::string where = "WHERE CTIME BETWEEN '2000-01-01 00:00:00' AND '2100-01-01 00:00:00'";
  if (step == kFirst)
    statements += "SELECT COUNT(CID) FROM TBMAINZY;\nSELECT COUNT(CID) FROM TBMAINZY " + where + ";\n";
  statements += "SELECT * FROM TBMAINZY " + where + " ORDER BY CID LIMIT " + std::to_string(kPageRows) + " OFFSET " +
                std::to_string(int64_t(page) * kPageRows) + ";\n";
  SqliteShell shell(SqlitePath());
  int lines = 0;
  // Started and the file opened before the timing: the first answer.
  if (!shell.Ok() || !shell.Run("SELECT 1;\n", lines)) {
    state.SkipWithError("the shell did not start");
    return;
  }
  for (auto _ : state)
    if (!shell.Run(statements, lines) || lines < kPageRows) {
      state.SkipWithError("the shell failed");
      return;
    }
}

void BM_PgFirstOurs(benchmark::State& s) { Ours(s, false, kFirst); }
void BM_PgLastOurs(benchmark::State& s) { Ours(s, false, kLastPage); }
void BM_PgFlipOurs(benchmark::State& s) { Ours(s, false, kFlip); }
void BM_PgFirstLimit(benchmark::State& s) { PeerPostgres(s, kFirst); }
void BM_PgLastLimit(benchmark::State& s) { PeerPostgres(s, kLastPage); }
void BM_PgFlipLimit(benchmark::State& s) { PeerPostgres(s, kFlip); }
void BM_SqliteFirstOurs(benchmark::State& s) { Ours(s, true, kFirst); }
void BM_SqliteLastOurs(benchmark::State& s) { Ours(s, true, kLastPage); }
void BM_SqliteFlipOurs(benchmark::State& s) { Ours(s, true, kFlip); }
void BM_SqliteFirstShell(benchmark::State& s) { PeerSqlite(s, kFirst); }
void BM_SqliteLastShell(benchmark::State& s) { PeerSqlite(s, kLastPage); }
void BM_SqliteFlipShell(benchmark::State& s) { PeerSqlite(s, kFlip); }

int PgRows() {
  const char* n = std::getenv("QUARVEL_DB_BROWSE_ROWS");
  return n ? std::atoi(n) : 100000;
}

void PgArgs(benchmark::internal::Benchmark* b) { bench::MinimumOf(b->Arg(PgRows())->Iterations(5), 3)->Unit(benchmark::kMillisecond); }
void SqliteArgs(benchmark::internal::Benchmark* b) { bench::MinimumOf(b->Arg(100000)->Iterations(5), 3)->Unit(benchmark::kMillisecond); }

BENCHMARK(BM_PgFirstOurs)->Apply(PgArgs);
BENCHMARK(BM_PgFirstLimit)->Apply(PgArgs);
BENCHMARK(BM_PgLastOurs)->Apply(PgArgs);
BENCHMARK(BM_PgLastLimit)->Apply(PgArgs);
BENCHMARK(BM_PgFlipOurs)->Apply(PgArgs);
BENCHMARK(BM_PgFlipLimit)->Apply(PgArgs);
BENCHMARK(BM_SqliteFirstOurs)->Apply(SqliteArgs);
BENCHMARK(BM_SqliteFirstShell)->Apply(SqliteArgs);
BENCHMARK(BM_SqliteLastOurs)->Apply(SqliteArgs);
BENCHMARK(BM_SqliteLastShell)->Apply(SqliteArgs);
BENCHMARK(BM_SqliteFlipOurs)->Apply(SqliteArgs);
BENCHMARK(BM_SqliteFlipShell)->Apply(SqliteArgs);

const int kBrowseRatios = [] {
  const std::string n = "/" + std::to_string(PgRows());
  const std::string s = "/100000";
  for (const char* step : {"First", "Last", "Flip"}) {
    bench::Ratio(std::string("BM_Pg") + step + "Ours" + n, std::string("BM_Pg") + step + "Limit" + n);
    bench::Ratio(std::string("BM_Sqlite") + step + "Ours" + s, std::string("BM_Sqlite") + step + "Shell" + s);
  }
  return 0;
}();

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!dbtest::SetUpOdbcIni()) return 2;
  QApplication app(argc, argv);
  bench::RunWithRatios(argc, argv);
  dbtest::StopPostgres();
  dbtest::RemoveOdbcIni();
  std::error_code ec;
  fs::remove_all(BenchFolder(), ec);
  return 0;
}
