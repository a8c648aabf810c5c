// The database test program's main: its own driver configuration and profile folder, the
// application object, and the server stopped when the tests end.
#include "tests/app/db/DbTestServer.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class DbEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { dbtest::StopPostgres(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (!dbtest::SetUpOdbcIni()) return 2;
  // The profile and the registry stay inside the test's folder.
  setenv("QUARVEL_REGISTRY_DIR", dbtest::OdbcIniFolder().c_str(), 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DbEnvironment);
  return RUN_ALL_TESTS();
}
