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
#include "sdk/api/CameraConfig.h"
#include "sdk/api/GlobalConfig.h"
#include "tests/sim/SimCam.h"

class SimImpl : public BaseImpl, public sim::SimCam, public PlBase {
 public:
  SimImpl(const DeviceModel* m, CameraConfig* cfg, win::Clock* clock)
      : BaseImpl(m, cfg, clock), sim::SimCam(m), PlBase(m, cfg) {
    PlBase::backend = static_cast<Cam*>(this);
    SetClock(clock);
    Bind(static_cast<Cam*>(this), static_cast<PlBase*>(this));
  }
  HRESULT ApplyResolution(uint8_t, HRESULT) override { return applyResult; }
  void StopDevice() override { ++stops; }
  int GrabRaw(BackBuffer& frame, uint32_t, uint32_t, win::Event* stop) override {
    return sim::SimCam::GrabRaw(frame.data, FrontBytes(PlBase::resolution, PlBase::pixelFormat), &frame.info, stop);
  }
  // Still capture renders the next simulated frame at 64 x 48.
  void SetStillCapture(uint8_t resolution, bool on, bool) override {
    std::lock_guard l(stillMu);
    stillCalls.push_back(on ? int(resolution) : -1);
  }
  PlBase::StillResult GrabStill(void* out, void* raw, bool, int, win::Event*, uint8_t) override {
    PlBase::StillResult r;
    r.status = 1;
    r.pixelFormat = 0;
    r.info.width = 64;
    r.info.height = 48;
    r.info.flag = 1;
    r.info.seq = 1000 + stillSeq++;
    if (void* dst = out ? out : raw) std::memset(dst, 0x5A, 64 * 48 * 3);  // raw captures fill the raw buffer
    return r;
  }
  ICam* cam() { return static_cast<ICam*>(this); }
  // Deferred open: the USB path opens through the image settings, stream backends through OpenCam.
  HRESULT NewOpen() override {
    ++opens;
    return openResult;
  }
  HRESULT OpenCam(CamEventCallback, CamFrameCallback) override {
    ++opens;
    return openResult;
  }
  HRESULT SetNamedValue(const char* name, const void*, unsigned length) override {
    {
      std::lock_guard l(stillMu);
      named.emplace_back(name, length);
    }
    sim::SimCam::SetNamedValue(name, nullptr, length);  // also in the call record
    return S_OK;
  }
  // Event pipe: hands out queued packets, else blocks until the wait handle is set or the
  // pipe is fed.
  HRESULT ReadPipe(unsigned pipe, void* buffer, unsigned size, void* wait) override {
    if (!pipeData.empty() || pipe != 2) return sim::SimCam::ReadPipe(pipe, buffer, size, wait);
    auto* ev = static_cast<win::Event*>(wait);
    for (;;) {
      {
        std::lock_guard l(stillMu);
        if (pipe == 2 && !packets.empty()) {
          auto p = packets.front();
          packets.pop_front();
          size_t n = std::min<size_t>(size, p.size());
          std::memcpy(buffer, p.data(), n);
          return HRESULT(n);
        }
        if (fed) {
          fed = false;
          return E_UNEXPECTED;
        }
      }
      if (ev && ev->Wait(1)) return E_UNEXPECTED;
      if (!ev) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  HRESULT FeedPipe(unsigned pipe) override {
    {
      std::lock_guard l(stillMu);
      fed = true;
    }
    return sim::SimCam::FeedPipe(pipe);
  }
  HRESULT GetFocusPos(uint32_t* pos) override {
    *pos = focusPos.load();
    return S_OK;
  }
  std::atomic<int> opens{0};
  HRESULT openResult = S_OK;
  std::vector<std::pair<std::string, unsigned>> named;
  std::deque<std::vector<uint8_t>> packets;
  bool fed = false;
  std::atomic<uint32_t> focusPos{0};
  std::mutex stillMu;
  std::vector<int> stillCalls;  // resolution when entering, -1 when leaving
  int stillSeq = 0;
  HRESULT applyResult = S_OK;
  std::atomic<int> stops{0};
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

// Polls a condition for up to about two seconds of real time.
template <typename F>
bool Eventually(F cond) {
  for (int i = 0; i < 2000; ++i) {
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
