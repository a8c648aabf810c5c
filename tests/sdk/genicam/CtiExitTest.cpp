// A GenTL host that ends its process while its cameras stream. The producer keeps C++ state in
// statics, as real producers do, and (with FAKE_GENTL_STRICT_EXIT) ends the process with code 70
// when it is called after that state is gone and 71 when the process ends with it still
// initialised or after closes out of the GenTL order (stream, device, interface, transport layer,
// library). The library is loaded by path, and the program's main returns with the cameras
// streaming.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/include/nembra.h"
#include "tests/ChildProcess.h"
#include "tests/TempDir.h"
#include "tests/sdk/StreamingHost.h"
#include "tests/sdk/genicam/CameraDescription.h"
#include "tests/sim/gentl/FakeProducer.h"

namespace {

using namespace gtest_genicam;
using fakegentl::PortKind;
namespace fs = std::filesystem;

// Where the camera's description sits in its remote port.
constexpr uint64_t kDescAddr = 0x10000;

std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

void AddCamera(fakegentl::Control* c, const std::string& iface, const std::string& dev, const CameraSpec& spec) {
  c->AddDevice(iface, dev);
  c->SetMemory(PortKind::Remote, dev, 0, std::string(0x1000, '\0'));
  for (const auto& [addr, bytes] : CameraMemory(spec)) c->SetMemory(PortKind::Remote, dev, addr, bytes);
  const std::string description = CameraBuilder(spec).Xml();
  c->SetMemory(PortKind::Remote, dev, kDescAddr, description);
  c->SetUrl(PortKind::Remote, dev, "local:desc.xml;" + Hex(kDescAddr) + ";" + Hex(description.size()));
}

int CtiSession(const fs::path& dir, int cameras) {
  setenv("FAKE_GENTL_STRICT_EXIT", "1", 1);
  setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
  const fs::path cti = dir / "exit.cti";
  std::error_code ec;
  fs::copy_file(FAKE_CTI_PATH, cti, fs::copy_options::overwrite_existing, ec);
  CHILD_CHECK(!ec, 1);
  void* producer = dlopen(cti.c_str(), RTLD_NOW | RTLD_LOCAL);
  CHILD_CHECK(producer != nullptr, 2);
  auto control = reinterpret_cast<fakegentl::ControlFn>(dlsym(producer, fakegentl::kControlSymbol));
  CHILD_CHECK(control != nullptr, 2);
  fakegentl::Control* c = control();
  // One interface a camera: an open camera holds its interface.
  for (int i = 0; i < cameras; ++i) {
    const std::string iface = "IF" + std::to_string(i);
    c->AddInterface(iface, "USB3");
    CameraSpec spec;
    spec.cls = "ExitCls";
    spec.deviceId = "SER" + std::to_string(i);
    spec.width = kStreamW;
    spec.height = kStreamH;
    spec.pixelFormats = {{"Mono8", 0}};
    const std::string dev = "DEV" + std::to_string(i);
    AddCamera(c, iface, dev, spec);
    c->SetFrameRate(dev, 200);
  }

  void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::fprintf(stderr, "%s\n", dlerror());
  CHILD_CHECK(lib != nullptr, 3);
  static sdk_host::Exports a{};
  CHILD_CHECK(sdk_host::BindExports(lib, a), 4);
  decltype(&Nembra_CtiEnable) enable = nullptr;
  CHILD_CHECK(sdk_host::BindExport(lib, "Nembra_CtiEnable", enable), 4);
  const std::u16string path = cti.u16string();
  const nembra_char16* producers[] = {path.c_str(), nullptr};
  CHILD_CHECK(enable(nullptr, nullptr, producers) == 1, 5);
  std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
  unsigned n = 0;
  // The scan thread lists the devices in its first pass, a tenth of a second after the start.
  for (int i = 0; i < 4000 && n < unsigned(cameras); ++i)
    if ((n = a.enumV2(list.data())) < unsigned(cameras)) usleep(5000);
  CHILD_CHECK(n == unsigned(cameras), 6);
  std::vector<std::u16string> ids;
  for (unsigned i = 0; i < n; ++i) ids.push_back(list[i].id);
  return sdk_host::StreamAndLeaveRunning(a, ids);
}

// The host: this program run again with only this test, which streams the cameras and returns
// with them streaming, so that the program's main returns.
TEST(CtiExit, DISABLED_Host) {
  const char* dir = std::getenv("EXIT_HOST_DIR");
  const char* cameras = std::getenv("EXIT_HOST_CAMERAS");
  ASSERT_TRUE(dir && cameras);
  ASSERT_EQ(CtiSession(dir, std::atoi(cameras)), 0);
}

TEST(CtiExit, HostExitsWhileOneTwoAndFourCamerasStream) {
  testutil::TempDir tmp("nembraexit");
  for (const char* n : {"1", "2", "4"}) {
    for (int round = 0; round < 20; ++round) {
      const int code =
          RunThisProgram("CtiExit.DISABLED_Host", {{"EXIT_HOST_DIR", tmp.path.string()}, {"EXIT_HOST_CAMERAS", n}});
      ASSERT_EQ(code, 0) << n << " cameras, round " << round
                         << (code == 70 ? ": the producer was called after its statics went"
                             : code == 71 ? ": the producer was not closed, or closed out of order"
                             : code == 101 ? ": the process hung at its exit"
                                           : "");
    }
  }
}

}  // namespace
