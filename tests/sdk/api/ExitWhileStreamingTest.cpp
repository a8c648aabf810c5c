// A host that ends its process while its cameras stream: the library loaded by path, cameras
// started through the exports, and the program's main returning with frames still flowing. The process must end by itself with code 0 (under the sanitizers:
// no use of freed or destroyed state by the library's threads), every time.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/include/ICam.h"
#include "sdk/include/nembra.h"
#include "tests/ChildProcess.h"
#include "tests/TempDir.h"
#include "tests/sdk/StreamingHost.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace {

constexpr int kRounds = 20;

// Accessories (filter wheel, focuser, guider) have no stream.
bool IsAccessory(const NembraDeviceEntry& e) {
  return e.model && (e.model->flag & ((1ull << 44) | (1ull << 49) | (1ull << 50)));
}

// The settings folder the test made, with the patient host settings of the simulated cameras.
bool HostSettings() {
  const char* dir = std::getenv("EXIT_HOST_DIR");
  if (!dir) return false;
  setenv("NEMBRA_REGISTRY_DIR", dir, 1);
  return gige::sim::WritePatientHostSettings((std::filesystem::path(dir) / "machine.ini").string());
}

int UsbSession(size_t cameras) {
  // The library's simulated camera and, beside it, cameras of the library's own models on
  // simulated sensors.
  setenv("NEMBRA_SIM_USB", "110d,110f,c630", 1);
  CHILD_CHECK(HostSettings(), 1);
  void* lib = dlopen(NEMBRA_SIM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::fprintf(stderr, "%s\n", dlerror());
  CHILD_CHECK(lib != nullptr, 1);
  static sdk_host::Exports a{};
  CHILD_CHECK(sdk_host::BindExports(lib, a), 2);
  std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
  const unsigned n = a.enumV2(list.data());
  std::vector<std::u16string> ids;
  for (unsigned i = 0; i < n && ids.size() < cameras; ++i)
    if (!IsAccessory(list[i])) ids.push_back(list[i].id);
  CHILD_CHECK(ids.size() == cameras, 3);
  // A C++ host whose own exit code closes its cameras once more, after the library has: through
  // the camera object itself and through the export. Both find them closed. Made before the
  // cameras' records, it goes after them: the records are gone before this closes anything.
  struct LateClose {
    std::vector<HNembra> handles;
    ~LateClose() {
      for (HNembra h : handles) {
        reinterpret_cast<ICam*>(h)->Close();
        a.close(h);
      }
    }
  };
  static LateClose late;
  const int code = sdk_host::StreamAndLeaveRunning(a, ids);
  late.handles = sdk_host::OpenedHandles();
  return code;
}

// Cameras on addresses of their own (127.0.0.2 on) that all answer the host's discovery on the
// loopback broadcast address.
int GigeSession(size_t cameras) {
  CHILD_CHECK(HostSettings(), 1);
  uint16_t port = 0;
  for (size_t i = 0; i < cameras; ++i) {
    gige::sim::SimGigeCamera::Options o;
    o.frameIntervalUs = 2000;
    o.bindIp = "127.0.0." + std::to_string(2 + i);
    o.broadcastDiscovery = true;
    o.discoveryPort = port;
    o.info.sid = "SIMEXIT" + std::to_string(i);
    o.info.sn = "SNEXIT" + std::to_string(i);
    o.info.name = "exit" + std::to_string(i);
    o.info.mac[5] = uint8_t(0x10 + i);
    // Never destroyed: the process ends with the cameras streaming to the host.
    auto* sim = new gige::sim::SimGigeCamera(o);
    sim->SetAutoStream(true);
    port = sim->discoveryPort();
  }
  const std::string target = std::string(gige::sim::kLoopbackBroadcast) + ":" + std::to_string(port);
  setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
  void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::fprintf(stderr, "%s\n", dlerror());
  CHILD_CHECK(lib != nullptr, 2);
  static sdk_host::Exports a{};
  CHILD_CHECK(sdk_host::BindExports(lib, a), 3);
  CHILD_CHECK(a.gigeEnable(nullptr, nullptr) >= 0, 4);
  std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
  std::vector<std::u16string> ids;
  // The cameras answer the manager's discovery within its first rounds.
  for (int i = 0; i < 2000 && ids.size() < cameras; ++i) {
    const unsigned n = a.enumV2(list.data());
    if (n >= cameras)
      for (unsigned k = 0; k < n && ids.size() < cameras; ++k) ids.push_back(list[k].id);
    else
      usleep(5000);
  }
  CHILD_CHECK(ids.size() == cameras, 5);
  return sdk_host::StreamAndLeaveRunning(a, ids);
}

// The host: this program run again with only this test, which streams the cameras the
// variables name and returns with them streaming, so that the program's main returns.
TEST(ExitWhileStreaming, DISABLED_Host) {
  const char* kind = std::getenv("EXIT_HOST_KIND");
  ASSERT_NE(kind, nullptr);
  const std::string k = kind;
  const int code = k.rfind("gige", 0) == 0 ? GigeSession(std::strtoul(k.c_str() + 4, nullptr, 10))
                                           : UsbSession(std::strtoul(kind, nullptr, 10));
  ASSERT_EQ(code, 0);
}

void ExpectCleanExits(const std::string& kind) {
  testutil::TempDir dir("nembraexit");
  for (int round = 0; round < kRounds; ++round) {
    const int code = RunThisProgram("ExitWhileStreaming.DISABLED_Host",
                                    {{"EXIT_HOST_KIND", kind}, {"EXIT_HOST_DIR", dir.path.string()}});
    ASSERT_EQ(code, 0) << kind << ", round " << round << (code == 101 ? ": the process hung at its exit" : "");
  }
}

TEST(ExitWhileStreaming, UsbCamerasOneTwoAndFour) {
  for (const char* n : {"1", "2", "4"}) ExpectCleanExits(n);
}

TEST(ExitWhileStreaming, GigeCamerasOneTwoAndFour) {
  for (const char* n : {"gige1", "gige2", "gige4"}) ExpectCleanExits(n);
}

}  // namespace
