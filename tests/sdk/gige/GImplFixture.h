// A network camera object over the simulated camera: the manager finds the camera on
// loopback and the backend is built over its channel as the opener builds it.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/registry/Registry.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/gige/GImpl.h"
#include "tests/ChildProcess.h"
#include "tests/sdk/gige/GigeHarness.h"

namespace gige::test {

// A record with every parameter the operations table guards on.
inline GDeviceInfo FullInfo() {
  GDeviceInfo r = sim::SimGigeCamera::DefaultInfo();
  r.flags = (1ull << 0) | (1ull << 3) | (1ull << 4) | (1ull << 10) | (1ull << 17) | (1ull << 19) | (1ull << 20) |
            (1ull << 26) | (1ull << 31) | (1ull << 38) | (1ull << 40) | (1ull << 42) | (1ull << 43) | (1ull << 45);
  r.flags2 = 0x40;
  r.ioctrol = 2;
  r.vminmargin = 10;
  r.sensorclock = 100000000;
  r.vminmax = 100000;
  r.resolutions[0].hmin = {500};
  r.params = {{11, 1, 1000000, 1000}, {12, 100, 1000, 100}, {18, 0, 255, 16},   {19, 0, 2, 0},
              {20, 0, 100, 0},        {21, 0, 3, 0},        {23, 0, 1, 0},      {25, 0, 1, 0},
              {26, 0, 1, 0},          {27, 0, 3, 0},        {32, 0, 10, 0},     {33, 0, 100, 7},
              {38, 0, 5, 0},          {54, 1, 100, 1},      {55, 0, 100, 0},    {56, 0, 100, 0},
              {63, 0, 4, 0},          {64, 0, 1, 0},        {65, 0, 1, 0},      {67, 0, 1, 0},
              {71, 0, 1, 0},          {72, 0, 1, 0},        {74, 0, 100, 0},    {81, 0, 1, 0},
              {84, 0, 1, 0},          {85, 0, 1, 0},        {86, 0, 1, 0},      {87, 0, 1, 0},
              {88, 0, 1, 0},          {89, 0, 1, 0},        {0x101C, 0, 3, 0},  {0x101E, -500, 400, 0},
              {0x101F, 0, 100, 0},    {0x1024, 0, 1, 0},    {0x1025, 0, 1, 0},  {0x2050, 0, 1, 0},
              {0x2054, 0, 1, 0},      {0x206C, 0, 1, 0}};
  return r;
}

class GImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gimpl.XXXXXX";
    dir = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
  }
  void TearDown() override {
    if (impl) impl->Close();
    impl = nullptr;
    ch.reset();
    rig.reset();
    reg::Registry::ResetSdk();
    std::filesystem::remove_all(dir);
  }
  // Starts the simulated camera with this record and builds the camera object over it.
  ImplG* Make(GDeviceInfo info, bool open = true) {
    sim::SimGigeCamera::Options o;
    o.info = std::move(info);
    // Model records live for the process, one per model name: each camera here has its own.
    static int serial = 0;
    o.info.model += "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    rig = std::make_unique<Rig>(nullptr, o);
    ch = rig->Find();
    if (!ch) return nullptr;
    impl = MakeImplG(ch, u"");
    if (impl && open && !static_cast<Cam*>(impl)->IsOpen()) {
      EXPECT_EQ(static_cast<Cam*>(impl)->OpenCam(nullptr, nullptr), S_OK);
    }
    rig->cam->ClearLogs();
    return impl;
  }
  GImpl& g() { return *impl; }
  sim::SimGigeCamera& simcam() { return *rig->cam; }

  std::filesystem::path dir;
  std::unique_ptr<Rig> rig;
  std::shared_ptr<GCam> ch;
  ImplG* impl = nullptr;
};

}  // namespace gige::test
