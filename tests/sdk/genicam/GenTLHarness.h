// Copies of the fake producer in temporary producer directories, scripted through its
// control function, with the library's scan thread on a stepping clock.
#pragma once

#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "sdk/api/BackendStart.h"
#include "sdk/api/Enumerate.h"
#include "sdk/genicam/CtiCam.h"
#include "sdk/genicam/CtiManager.h"
#include "tests/sdk/genicam/CameraDescription.h"
#include "tests/sdk/genicam/GenicamTestUtil.h"
#include "tests/sim/gentl/FakeProducer.h"

namespace gtest_genicam {

using fakegentl::PortKind;

// Where a camera's description sits in its remote port.
inline constexpr uint64_t kDescAddr = 0x10000;

class GenTLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cti::CtiResetForTest();
    win::SetDefaultClock(&clock);
    unsetenv("GENICAM_GENTL64_PATH");
    unsetenv("GENICAM_CLPROTOCOL");
  }
  void TearDown() override {
    clock.Release();
    cti::CtiResetForTest();
    win::SetDefaultClock(nullptr);
    for (void* h : handles_) dlclose(h);
  }

  // Stops the backend and lets the next enable start it again.
  void RestartBackend() {
    clock.Release();
    cti::CtiResetForTest();
    clock.Release(false);
  }

  // A copy of the fake producer (or of the one without DSQueueBuffer) as dir/name.
  fs::path Copy(const fs::path& dir, const char* name, bool noQueue = false) {
    fs::create_directories(dir);
    const fs::path to = dir / name;
    fs::copy_file(noQueue ? FAKE_CTI_NOQUEUE_PATH : FAKE_CTI_PATH, to, fs::copy_options::overwrite_existing);
    return to;
  }
  // The producer behind a file, loaded (or found loaded) by this test.
  fakegentl::Control* Control(const fs::path& p) {
    void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    if (!h) return nullptr;
    handles_.push_back(h);
    auto fn = reinterpret_cast<fakegentl::ControlFn>(dlsym(h, fakegentl::kControlSymbol));
    fakegentl::Control* c = fn();
    c->Reset();
    return c;
  }
  static bool Loaded(const fs::path& p) {
    void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }

  static void OnHotplug(void* ctx) { static_cast<GenTLTest*>(ctx)->notifications++; }

  HRESULT Enable(const std::vector<fs::path>& paths) {
    std::vector<std::u16string> wide;
    for (const fs::path& p : paths) wide.push_back(p.u16string());
    std::vector<const char16_t*> list;
    for (const auto& w : wide) list.push_back(w.c_str());
    list.push_back(nullptr);
    return Nembra_CtiEnable(&OnHotplug, this, list.data());
  }
  HRESULT EnableFromEnvironment(const std::string& value) {
    setenv("GENICAM_GENTL64_PATH", value.c_str(), 1);
    return Nembra_CtiEnable(&OnHotplug, this, nullptr);
  }

  bool WaitReady() {
    for (int i = 0; i < 20000; ++i) {
      const auto m = cti::TheCtiManager();
      if (m && m->ready()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }
  // Until the first pass has run (100 ms after the producers started).
  void FirstPass() {
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(clock.WaitBlocked(0));
    ASSERT_TRUE(clock.Step(100));
  }
  // One more pass, 3000 ms after the last one.
  void Pass() { ASSERT_TRUE(clock.Step(3000)); }

  // The GenTL entries of the library's device list.
  std::vector<DeviceListEntry> List() {
    std::vector<DeviceListEntry> all(kMaxDeviceList);
    const unsigned n = Nembra_EnumV2(all.data());
    std::vector<DeviceListEntry> out;
    for (unsigned i = 0; i < n; ++i)
      if (all[i].id[0] == u'^') out.push_back(all[i]);
    return out;
  }
  static std::u16string Id(const DeviceListEntry& e) { return e.id; }
  static std::u16string Name(const DeviceListEntry& e) { return e.displayname; }

  // A device whose remote port holds the camera's registers and its description, found
  // through the given URL (by default a plain "local:" one).
  static void AddCamera(fakegentl::Control* c, const std::string& iface, const std::string& dev,
                        const CameraSpec& spec, std::string description = {}, std::string url = {}) {
    c->AddDevice(iface, dev);
    c->SetMemory(PortKind::Remote, dev, 0, std::string(0x1000, '\0'));
    for (const auto& [addr, bytes] : CameraMemory(spec)) c->SetMemory(PortKind::Remote, dev, addr, bytes);
    if (description.empty()) description = CameraBuilder(spec).Xml();
    c->SetMemory(PortKind::Remote, dev, kDescAddr, description);
    if (url.empty()) url = "local:desc.xml;" + Hex(kDescAddr) + ";" + Hex(description.size());
    c->SetUrl(PortKind::Remote, dev, url);
  }
  static std::string Hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof(b), "%llx", static_cast<unsigned long long>(v));
    return b;
  }

  StepClock clock;
  std::atomic<int> notifications{0};
  TempDir tmp;

 private:
  std::vector<void*> handles_;
};

}  // namespace gtest_genicam
