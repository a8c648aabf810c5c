// A closed handle as a C host holds it on after the close: across 100 rounds of close and open,
// calls through the old handle are refused every time and never reach the camera opened after
// it, even a close through the old handle.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/include/nembra.h"
#include "tests/ChildProcess.h"
#include "tests/sdk/LoadedExports.h"

namespace {

int StaleHandleRounds() {
  void* lib = dlopen(NEMBRA_SIM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::fprintf(stderr, "%s\n", dlerror());
  CHILD_CHECK(lib != nullptr, 1);
  sdk_host::Exports a{};
  CHILD_CHECK(sdk_host::BindExports(lib, a), 2);
  std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
  CHILD_CHECK(a.enumV2(list.data()) >= 1, 3);
  const std::u16string id = list[0].id;
  HNembra h = a.open(id.c_str());
  CHILD_CHECK(h != nullptr, 4);
  for (int round = 0; round < 100; ++round) {
    HNembra stale = h;
    a.close(stale);
    h = a.open(id.c_str());
    CHILD_CHECK(h != nullptr, 5);
    CHILD_CHECK(h != stale, 6);  // a handle value is never given out twice
    unsigned t = 0;
    CHILD_CHECK(a.getExpoTime(stale, &t) == NEMBRA_E_INVALIDARG, 7);
    CHILD_CHECK(a.putExpoTime(stale, 2000) == NEMBRA_E_INVALIDARG, 8);
    a.close(stale);  // refused: the camera opened after it stays open
    CHILD_CHECK(a.getExpoTime(h, &t) == NEMBRA_S_OK, 9);
  }
  a.close(h);
  return 0;
}

TEST(HandleLifetime, AStaleHandleIsRefusedAfterEachOf100Reopens) { EXPECT_EQ(InChild(StaleHandleRounds), 0); }

}  // namespace
