// Shared set-up of the GigE tests: a simulated camera and a manager whose only adapter is a
// loopback address that broadcasts to the camera's discovery port.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/win/Clock.h"
#include "sdk/gige/GConfig.h"
#include "sdk/gige/GMngr.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace gige::test {

inline AdapterScan LoopAdapter(const char* ip, uint32_t ifindex, uint8_t macLast, uint32_t mtu = 1500) {
  AdapterScan a;
  a.name = std::string("lo-test") + std::to_string(ifindex);
  a.desc = "loopback test adapter";
  a.ifindex = ifindex;
  a.mtu = mtu;
  a.type = 6;
  a.up = true;
  a.hw = {0x02, 0xAA, 0, 0, 0, macLast};
  in_addr x{};
  inet_pton(AF_INET, ip, &x);
  a.unicast4 = {x};
  a.hasUnicast = true;
  a.txBps = a.rxBps = 1000000000ull;
  return a;
}

// Polls a condition for up to 30 seconds of real time (the loopback paths answer in
// microseconds; the limit only bounds a failing test, and a loaded machine can starve the
// simulated camera's thread for seconds).
inline bool WaitFor(const std::function<bool()>& pred, int ms = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return pred();
}

// A settings folder for a host that loads the library in a child process: the machine-wide
// settings lines given, and the control channel's longest time-out and most attempts. The
// simulated camera answers from a thread of the host's own process, which a loaded machine can
// starve past the 15 ms x 4 attempts a request gets by default (a camera on a network is not).
// An empty path when the folder or its file cannot be made.
inline std::filesystem::path HostSettings(const char* name, const char* lines = "") {
  std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  const std::filesystem::path dir = tmpl;
  setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
  return sim::WritePatientHostSettings(dir / "machine.ini", lines) ? dir : std::filesystem::path{};
}

// A simulated camera on loopback that streams when asked, named to the library through
// NEMBRA_GIGE_SIM, then the library loaded from its path: null when it does not load.
inline void* LoadBesideSimulatedCamera(std::unique_ptr<sim::SimGigeCamera>& cam, sim::SimGigeCamera::Options o,
                                       const char* library) {
  cam = std::make_unique<sim::SimGigeCamera>(std::move(o));
  cam->SetAutoStream(true);
  const std::string target = "127.0.0.1:" + std::to_string(cam->discoveryPort());
  setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
  return dlopen(library, RTLD_NOW | RTLD_LOCAL);
}

// An event callback for tests that only pull frames.
inline void IgnoreEvent(unsigned, void*) {}

inline std::string UniqueTag() {
  std::string tag = "t";
  tag += std::to_string(getpid());
  tag += "-";
  return tag + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

struct Rig {
  std::unique_ptr<sim::SimGigeCamera> cam;
  std::unique_ptr<GMngr> mngr;
  std::atomic<int> hotplugs{0};
  std::string tag = UniqueTag();

  MngrEnv Env(win::Clock* clock, std::vector<AdapterScan> adapters) {
    MngrEnv env;
    env.clock = clock;
    env.ipcTag = tag;
    env.net.target = htonl(INADDR_LOOPBACK);
    env.net.discoveryPort = cam->discoveryPort();
    env.net.scan = [adapters] { return adapters; };
    return env;
  }

  Rig(win::Clock* clock = nullptr, sim::SimGigeCamera::Options opt = {},
      std::vector<AdapterScan> adapters = {LoopAdapter("127.0.0.1", 1, 1)}) {
    GlobalConfigResetForTest();
    // On the real clock a loaded test machine needs more than the 15 ms default per attempt.
    if (!clock) g_cfg.GvcpTimeout = 75, g_cfg.GvcpRetry = 8;
    cam = std::make_unique<sim::SimGigeCamera>(std::move(opt));
    mngr = std::make_unique<GMngr>([this] { ++hotplugs; }, Env(clock, adapters));
  }
  ~Rig() {
    mngr.reset();
    cam.reset();
    SharedCounter::Unlink(tag);
    GlobalStop::Unlink(tag);
    GlobalConfigResetForTest();
  }
  std::shared_ptr<GCam> Find() {
    std::shared_ptr<GCam> c;
    WaitFor([&] { return (c = mngr->FindCamera("~SIMCAM1")) != nullptr; });
    return c;
  }
};

}  // namespace gige::test
