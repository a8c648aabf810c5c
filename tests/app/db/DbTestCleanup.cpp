// The test programs that start the database test server: the server and the driver configuration
// go when the program's tests end (benchmarks that share the server helper stop it themselves).
#include "tests/app/db/DbTestServer.h"

#include <gtest/gtest.h>

namespace dbtest {
namespace {

class DbCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    StopPostgres();
    RemoveOdbcIni();
  }
};
[[maybe_unused]] ::testing::Environment* const g_cleanup = ::testing::AddGlobalTestEnvironment(new DbCleanup);

}  // namespace
}  // namespace dbtest
