// The database test program's main: its own driver configuration and profile folder, the
// application object; the server and the folder go when the tests end.
#include "tests/app/db/DbTestServer.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int RunDbWindowShot(const QString& dir);

int main(int argc, char** argv) {
  if (!dbtest::SetUpOdbcIni()) return 2;
  // The profile and the registry stay inside the test's folder.
  setenv("QUARVEL_REGISTRY_DIR", dbtest::OdbcIniFolder().c_str(), 1);
  QApplication app(argc, argv);
  if (argc >= 3 && std::string(argv[1]) == "--child-db-shot") {
    const int rc = RunDbWindowShot(QString::fromLocal8Bit(argv[2]));
    dbtest::StopPostgres();
    dbtest::RemoveOdbcIni();
    return rc;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
