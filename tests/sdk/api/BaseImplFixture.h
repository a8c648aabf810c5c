// A camera object joined with the simulated backend and real image settings, and a
// recorder for what the caller receives.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <deque>
#include <string>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "tests/sim/SimCameraObject.h"
#include "tests/FakeClock.h"

// The shared simulated camera object, with the clock every test here passes.
class SimImpl : public sim::SimCameraObject {
 public:
  SimImpl(const DeviceModel* m, CameraConfig* cfg, win::Clock* clock) : sim::SimCameraObject(m, cfg, clock) {}
};

// RAW8 colour camera, 64 x 48.
inline DeviceModel SimImplModel(uint64_t extra = 0) {
  DeviceModel m{};
  m.name = u"Sim BaseImpl";
  m.flag = FLAG_CMOS | FLAG_RAW8 | extra;
  m.preview = 1;
  m.res[0] = {64, 48};
  m.framesize = 64 * 48 + 8192;
  m.mingain = 100;
  m.maxgain = 1000;
  m.defgain = 100;
  m.minexpotime = 100;
  m.maxexpotime = 2000000;
  m.defexpotime = 10000;
  m.maxbitdepth = 8;
  m.triggertimeout[0] = 102;
  m.triggertimeout[1] = 4000;
  return m;
}

struct Recorder {
  std::mutex mu;
  std::vector<unsigned> events;
  std::vector<uint32_t> seqs;
  int ends = 0;
  std::function<void(unsigned)> onEvent;
  void Event(unsigned code) {
    std::function<void(unsigned)> f;
    {
      std::lock_guard l(mu);
      events.push_back(code);
      f = onEvent;
    }
    if (f) f(code);
  }
  size_t Count(unsigned code) {
    std::lock_guard l(mu);
    size_t n = 0;
    for (unsigned e : events) n += e == code;
    return n;
  }
  static void EventCb(unsigned code, void* ctx) { static_cast<Recorder*>(ctx)->Event(code); }
  static void Push3(const void* data, const FrameInfo* info, int, void* ctx) {
    auto* r = static_cast<Recorder*>(ctx);
    std::lock_guard l(r->mu);
    if (!data) ++r->ends;
    else r->seqs.push_back(info->seq);
  }
};

// Polls a condition for up to 30 seconds of real time: the bound only ends a failing test, and
// a loaded machine can hold the camera's threads off for seconds.
template <typename F>
bool Eventually(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

class BaseImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/baseimpl.XXXXXX";
    dir = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
    GlobalConfigResetForTest();
  }
  // A clock for tests that inject one: it outlives the camera, whose threads read it until Close.
  win::FakeClock fakeClock;
  void TearDown() override {
    if (cam) cam->Close();
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
    std::filesystem::remove_all(dir);
  }
  SimImpl* Make(uint64_t extraFlags = 0, win::Clock* clock = nullptr) {
    model = SimImplModel(extraFlags);
    std::string opt = "ini=" + (dir / "c.ini").string();
    CameraConfig* cfg = Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str());
    impl = new SimImpl(&model, cfg, clock);
    cam = impl->cam();
    return impl;
  }
  Recorder r;  // outlives the camera, which TearDown closes
  std::filesystem::path dir;
  DeviceModel model{};
  SimImpl* impl = nullptr;
  ICam* cam = nullptr;
};
