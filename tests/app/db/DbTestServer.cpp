#include "tests/app/db/DbTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace dbtest {
namespace {

namespace fs = std::filesystem;

std::string g_iniFolder;
std::string g_pgFolder;
std::string g_pgBin;
PgServer g_server;
bool g_tried = false;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command as the server's account when the tests run as root (initdb refuses root),
// from "/": the account may not enter the test's working folder (a clone in root's home), and its
// programs warn about that on standard error. Standard output goes to `output`; standard error
// follows it there only when `withErrors` is set or the command failed, so a query's result rows
// are never mixed with warnings.
int Run(const std::string& command, std::string* output = nullptr, bool withErrors = true) {
  const std::string inner = "cd / && " + command;
  const std::string full = geteuid() == 0 ? "runuser -u postgres -- sh -c " + Quote(inner) : "sh -c " + Quote(inner);
  char errTmpl[] = "/tmp/quarveldberr.XXXXXX";
  const int errFd = mkstemp(errTmpl);
  if (errFd < 0) return -1;
  close(errFd);
  FILE* p = popen((full + " 2>" + Quote(errTmpl)).c_str(), "r");
  if (!p) {
    unlink(errTmpl);
    return -1;
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (withErrors || rc != 0) {
    std::ifstream err(errTmpl, std::ios::binary);
    out.append(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  }
  unlink(errTmpl);
  if (output) *output = out;
  return rc;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

std::string FindPgBin() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(e.path() / "bin" / "initdb")) return (e.path() / "bin").string();
  return {};
}

}  // namespace

void StopPostgres() {
  if (g_server.running) Run(g_pgBin + "/pg_ctl -D " + Quote(g_pgFolder + "/data") + " -m immediate -w stop");
  std::error_code ec;
  if (!g_pgFolder.empty()) fs::remove_all(g_pgFolder, ec);
  // A later suite of the same process starts a server of its own.
  g_server = PgServer{};
  g_tried = false;
  g_pgFolder.clear();
}

void RemoveOdbcIni() {
  std::error_code ec;
  if (!g_iniFolder.empty()) fs::remove_all(g_iniFolder, ec);
  g_iniFolder.clear();
}

bool SetUpOdbcIni() {
  // The driver manager reads ODBCSYSINI once and keeps that folder for the life of the process,
  // so every suite of one process writes the same one; it goes when the last test ends.
  if (g_iniFolder.empty()) {
    char tmpl[] = "/tmp/quarvelodbc.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_iniFolder = tmpl;
  }
  const std::string lib = "/usr/lib/x86_64-linux-gnu/odbc/";
  std::ofstream ini(g_iniFolder + "/odbcinst.ini");
  ini << "[PostgreSQL Unicode]\nDriver=" << lib << "psqlodbcw.so\n\n"
      << "[PostgreSQL ANSI]\nDriver=" << lib << "psqlodbca.so\n\n"
      << "[SQLite3]\nDriver=" << lib << "libsqlite3odbc.so\n\n"
      << "[SQL Server]\nDriver=" << lib << "libsqlite3odbc.so\n";
#ifdef ITEM_ODBC_DRIVER
  ini << "\n[" << kItemDriver << "]\nDriver=" << ITEM_ODBC_DRIVER << "\nDontDLClose=1\n";
#endif
  std::ofstream odbc(g_iniFolder + "/odbc.ini");
  setenv("ODBCSYSINI", g_iniFolder.c_str(), 1);
  setenv("ODBCINI", (g_iniFolder + "/odbc.ini").c_str(), 1);
  return ini.good();
}

const std::string& OdbcIniFolder() { return g_iniFolder; }

const PgServer& Postgres() {
  if (g_tried) return g_server;
  g_tried = true;
  g_pgBin = FindPgBin();
  if (g_pgBin.empty()) {
    g_server.error = "no PostgreSQL server programs under /usr/lib/postgresql";
    return g_server;
  }
  char tmpl[] = "/tmp/quarveldb.XXXXXX";
  if (!mkdtemp(tmpl)) {
    g_server.error = "no temporary folder";
    return g_server;
  }
  g_pgFolder = tmpl;
  if (geteuid() == 0) {
    if (passwd* pw = getpwnam("postgres")) {
      if (chown(g_pgFolder.c_str(), pw->pw_uid, pw->pw_gid) != 0) g_server.error = "chown failed";
    } else {
      g_server.error = "no postgres account";
      return g_server;
    }
  }
  std::string out;
  const std::string data = g_pgFolder + "/data";
  if (Run(g_pgBin + "/initdb --no-sync -A trust -U postgres -D " + Quote(data), &out) != 0) {
    g_server.error = "initdb failed: " + out;
    return g_server;
  }
  // The superuser logs in without a password; every other role must give its own, so a wrong
  // or badly passed password fails.
  {
    std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
    hba << "local all postgres trust\nhost all postgres 127.0.0.1/32 trust\n"
        << "local all all scram-sha-256\nhost all all 127.0.0.1/32 scram-sha-256\n";
  }
  for (int attempt = 0; attempt < 5 && !g_server.running; ++attempt) {
    const int port = FreePort();
    const std::string options = "-c fsync=off -c listen_addresses=127.0.0.1 -p " + std::to_string(port) +
                                " -k " + g_pgFolder;
    if (Run(g_pgBin + "/pg_ctl -D " + Quote(data) + " -l " + Quote(g_pgFolder + "/log") + " -w -t 60 -o " +
                Quote(options) + " start",
            &out) == 0) {
      g_server.running = true;
      g_server.port = port;
    } else {
      g_server.error = "pg_ctl start failed: " + out;
    }
  }
  return g_server;
}

bool PausePostgres(bool stop) {
  if (!g_server.running && !stop) return false;
  const std::string data = Quote(g_pgFolder + "/data");
  if (stop) return Run(g_pgBin + "/pg_ctl -D " + data + " -m immediate -w stop") == 0;
  const std::string options = "-c fsync=off -c listen_addresses=127.0.0.1 -p " + std::to_string(g_server.port) +
                              " -k " + g_pgFolder;
  return Run(g_pgBin + "/pg_ctl -D " + data + " -l " + Quote(g_pgFolder + "/log") + " -w -t 60 -o " + Quote(options) +
             " start") == 0;
}

bool EnsureRole(const std::string& name, const std::string& password, bool createDb) {
  int status = 0;
  if (Psql("postgres", "SELECT 1 FROM pg_roles WHERE rolname = '" + name + "'", &status) == "1") return status == 0;
  std::string literal;
  for (char c : password) literal += c == '\'' ? std::string("''") : std::string(1, c);
  Psql("postgres",
       "CREATE ROLE \"" + name + "\" LOGIN NOSUPERUSER " + (createDb ? "CREATEDB" : "NOCREATEDB") + " PASSWORD '" +
           literal + "'",
       &status);
  return status == 0;
}

std::string Psql(const std::string& database, const std::string& sql, int* status) {
  std::string out;
  const int rc = Run(g_pgBin + "/psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + g_pgFolder + " -p " +
                         std::to_string(g_server.port) + " -U postgres -d " + Quote(database) + " -c " + Quote(sql),
                     &out, /*withErrors=*/false);
  if (status) *status = rc;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

int PsqlFile(const std::string& database, const std::string& script) {
  return Run(g_pgBin + "/psql -X -q -v ON_ERROR_STOP=1 -h " + g_pgFolder + " -p " + std::to_string(g_server.port) +
             " -U postgres -d " + Quote(database) + " -f " + Quote(script) + " >/dev/null");
}


}  // namespace dbtest
