// The camera object as a host reaches it: simulated cameras listed, opened and streamed through
// the exported C interface. Each case checks a step the host cannot see being skipped otherwise:
// the processor-latency request, the per-camera store, the frame hooks, the event thread of
// auto-focus models, failures that must leave the camera consistent, and the exception barrier.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/win/Utf.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/api/ProcessServices.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/usb/AfEngine.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/SimCameraObject.h"
#include "tests/sim/usb/SimUsbCamera.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kPidPlain = 0x5E21, kPidAf = 0x5E22, kPidPipe = 0x5E23;

// What the simulated models' factories build: a camera object over the simulated backend.
ICam* MakePlain(const char16_t*, CameraConfig* config, const DeviceModel* model) {
  return sim::MakeSimCameraObject(model, config, 2);
}
// As a real factory leaves it: the device is opened by the first use.
ICam* MakeClosed(const char16_t*, CameraConfig* config, const DeviceModel* model) {
  auto* obj = new sim::SimCameraObject(model, config);
  obj->SetFramePeriodMs(2);
  obj->StartClosed();
  return obj->cam();
}
// A camera whose device start builds the image pipeline.
ICam* MakeWithPipeline(const char16_t*, CameraConfig* config, const DeviceModel* model) {
  auto* obj = new sim::SimCameraObject(model, config);
  obj->SetFramePeriodMs(2);
  obj->buildsPipeline = true;
  obj->FirstOpen();  // the open-time initialisation every factory runs
  return obj->cam();
}

// A defect area that carries the device's serial number, as the devices keep it.
std::vector<uint8_t> DefectAreaWithSerial(const std::string& serial) {
  constexpr uint32_t kAt = 16;
  std::vector<uint8_t> d(kAt + 32, 0);
  std::memcpy(d.data(), &kAt, 4);
  d[4] = '2';
  std::memcpy(d.data() + kAt, serial.data(), serial.size());
  return d;
}

struct Events {
  std::mutex mu;
  std::vector<unsigned> codes;
  static void Cb(unsigned code, void* ctx) {
    auto* e = static_cast<Events*>(ctx);
    std::lock_guard l(e->mu);
    e->codes.push_back(code);
  }
  size_t Count(unsigned code) {
    std::lock_guard l(mu);
    size_t n = 0;
    for (unsigned c : codes) n += c == code;
    return n;
  }
};

// Polls for up to about two seconds of real time.
template <typename F>
bool HostPathEventually(F cond) {
  for (int i = 0; i < 2000 && !cond(); ++i) usleep(1000);
  return cond();
}

// Handles of this process open on path.
int HeldHandles(const fs::path& path) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == path) ++n;
  }
  return n;
}

class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hostpath.XXXXXX";
    dir = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
    GlobalConfigResetForTest();
    sim::SimModelBuilder("HostPathCam").ProductId(kPidPlain).Flags(FLAG_CMOS | FLAG_RAW8).Maker(&MakePlain).Register();
    sim::SimModelBuilder("HostPathAf")
        .ProductId(kPidAf)
        .Flags(FLAG_CMOS | FLAG_RAW8 | FLAG_AUTOFOCUS | FLAG_EVENT_HARDWARE)
        .Maker(&MakeClosed)
        .Register();
    sim::SimModelBuilder("HostPathPipe")
        .ProductId(kPidPipe)
        .Flags(FLAG_CMOS | FLAG_RAW8)
        .Maker(&MakeWithPipeline)
        .Register();
    host.Install();
  }
  void TearDown() override {
    for (ICam* h : opened) Nembra_Close(h);
    host.Uninstall();
    // Unload withdraws a request still held; the system's request file comes back.
    CpuPolicyShutdown();
    SetPmQosPathForTest("");
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
    fs::remove_all(dir);
  }
  std::shared_ptr<sim::SimUsbCamera> Plug(uint16_t pid) {
    auto dev = std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, pid, 0x0100);
    host.Add(dev);
    devices.push_back(dev);
    return dev;
  }
  // Opens the device by the id the library lists for it; closed by TearDown.
  ICam* Open(const sim::SimUsbCamera& dev) {
    std::vector<DeviceListEntry> list(kMaxDeviceList);
    list.resize(Nembra_EnumV2(list.data()));
    for (const DeviceListEntry& e : list) {
      if (win::Utf16ToUtf8(e.id) != host.IdOf(dev)) continue;
      ICam* h = Nembra_Open(e.id);
      if (h) opened.push_back(h);
      return h;
    }
    ADD_FAILURE() << "not listed";
    return nullptr;
  }
  void Forget(ICam* h) { opened.erase(std::remove(opened.begin(), opened.end(), h), opened.end()); }

  fs::path dir;
  sim::SimUsbHost host;
  std::vector<std::shared_ptr<sim::SimUsbCamera>> devices;
  std::vector<ICam*> opened;
  Events events;
};

// ---- wiring ----

TEST_F(HostPathTest, LatencyRequestIsHeldWhileAnyCameraStreamsAndWithdrawnAtTheLastStop) {
  const fs::path pmqos = dir / "cpu_dma_latency";
  std::ofstream(pmqos).put('\0');
  SetPmQosPathForTest(pmqos.string());
  g_cfg.CpuPolicy = 1;
  g_cfg.CpuLatency = 7;
  ICam* a = Open(*Plug(kPidPlain));
  ICam* b = Open(*Plug(kPidPlain));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(HeldHandles(pmqos), 0);
  ASSERT_EQ(Nembra_StartPullModeWithCallback(a, &Events::Cb, &events), S_OK);
  EXPECT_EQ(HeldHandles(pmqos), 1);
  int32_t written = -1;
  std::ifstream(pmqos, std::ios::binary).read(reinterpret_cast<char*>(&written), 4);
  EXPECT_EQ(written, 7);
  ASSERT_EQ(Nembra_StartPullModeWithCallback(b, &Events::Cb, &events), S_OK);
  EXPECT_EQ(HeldHandles(pmqos), 1);  // one request for the process
  Nembra_Stop(a);
  EXPECT_EQ(HeldHandles(pmqos), 1);
  Nembra_Stop(b);
  EXPECT_EQ(HeldHandles(pmqos), 0);
  Nembra_Stop(b);  // a second stop withdraws nothing more
  ASSERT_EQ(Nembra_StartPullModeWithCallback(a, &Events::Cb, &events), S_OK);
  EXPECT_EQ(HeldHandles(pmqos), 1);
  Nembra_Close(a);  // closing a streaming camera stops it
  Forget(a);
  EXPECT_EQ(HeldHandles(pmqos), 0);
}

TEST_F(HostPathTest, TwoCamerasOfOneModelKeepTwoStores) {
  g_cfg.CfgIni = dir.string();
  auto d1 = Plug(kPidPlain), d2 = Plug(kPidPlain);
  d1->Defect() = DefectAreaWithSerial("HP250914A001");
  d2->Defect() = DefectAreaWithSerial("HP250914A002");
  for (const auto& d : {d1, d2}) {
    ICam* h = Open(*d);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Nembra_StartPullModeWithCallback(h, &Events::Cb, &events), S_OK);
    Nembra_Stop(h);  // the store is written at stop
  }
  EXPECT_TRUE(fs::exists(dir / "HostPathCam_HP250914A001.ini"));
  EXPECT_TRUE(fs::exists(dir / "HostPathCam_HP250914A002.ini"));
  EXPECT_FALSE(fs::exists(dir / "HostPathCam.ini"));
}

struct HookLog {
  std::mutex mu;
  std::vector<uint32_t> lastGreen;  // green counts of the last raw histogram
  unsigned format = 0;
  int histograms = 0, demosaics = 0, frames = 0, mismatches = 0;
  std::vector<char> stages;
  std::vector<std::string> faults;
  static void Histogram(const unsigned* bins, unsigned format, void* ctx) {
    auto* h = static_cast<HookLog*>(ctx);
    std::lock_guard l(h->mu);
    ++h->histograms;
    h->format = format;
    const unsigned n = 1u << (format & 0xFF);
    h->lastGreen.assign(bins + n, bins + 2 * n);
  }
  // The frame's demosaic: every sample of the output becomes 0x40.
  static void Demosaic(unsigned fourCC, int w, int h, const void* in, void* out, unsigned char bits, void* ctx) {
    auto* log = static_cast<HookLog*>(ctx);
    std::lock_guard l(log->mu);
    ++log->demosaics;
    if (fourCC == 0x59595959u || w != 64 || h != 48 || bits != 8 || !in) log->faults.push_back("demosaic arguments");
    std::memset(out, 0x40, size_t(w) * h * 3);
  }
  static void Process(char code, int still, unsigned fourCC, int w, int h, void* data, unsigned, void* ctx) {
    auto* log = static_cast<HookLog*>(ctx);
    std::lock_guard l(log->mu);
    log->stages.push_back(code);
    if (still || fourCC != 0x59595959u || w != 64 || h != 48 || !data) log->faults.push_back("process arguments");
  }
  // Each delivered frame against the raw histogram counted for it just before.
  static void Frame(const void* data, const FrameInfo* info, int, void* ctx) {
    auto* log = static_cast<HookLog*>(ctx);
    if (!data) return;
    std::lock_guard l(log->mu);
    ++log->frames;
    if (log->lastGreen.size() != 256) return;
    std::vector<uint32_t> green(256, 0);
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < info->width * info->height; ++i) ++green[p[i * 3 + 1]];
    log->mismatches += green != log->lastGreen;
  }
};

TEST_F(HostPathTest, RawHistogramOfEveryFrameReachesTheHost) {
  ICam* h = Open(*Plug(kPidPipe));
  ASSERT_NE(h, nullptr);
  HookLog log;
  // Set before the pipeline exists: kept and handed to it at the start.
  ASSERT_EQ(Nembra_GetHistogramV2(h, &HookLog::Histogram, &log), S_OK);
  ASSERT_EQ(Nembra_StartPushModeV4(h, &HookLog::Frame, &log, &Events::Cb, &events), S_OK);
  ASSERT_TRUE(HostPathEventually([&] {
    std::lock_guard l(log.mu);
    return log.frames >= 3 && log.histograms >= 3;
  }));
  Nembra_Stop(h);
  EXPECT_EQ(log.format, 8u);  // 8 bits, colour
  EXPECT_EQ(log.mismatches, 0);
  uint64_t total = 0;
  for (uint32_t c : log.lastGreen) total += c;
  EXPECT_EQ(total, 64u * 48u);
  // Removed again: no more calls on the next run.
  ASSERT_EQ(Nembra_GetHistogramV2(h, nullptr, nullptr), S_OK);
  const int before = log.histograms;
  ASSERT_EQ(Nembra_StartPushModeV4(h, &HookLog::Frame, &log, &Events::Cb, &events), S_OK);
  ASSERT_TRUE(HostPathEventually([&] {
    std::lock_guard l(log.mu);
    return log.frames >= 6;
  }));
  Nembra_Stop(h);
  EXPECT_EQ(log.histograms, before);
}

TEST_F(HostPathTest, DemosaicAndProcessHooksSeeEveryFrame) {
  ICam* h = Open(*Plug(kPidPipe));
  ASSERT_NE(h, nullptr);
  HookLog log;
  ASSERT_EQ(Nembra_put_Demosaic(h, &HookLog::Demosaic, &log), S_OK);
  ASSERT_EQ(Nembra_put_Process(h, &HookLog::Process, &log), S_OK);
  ASSERT_EQ(Nembra_StartPushModeV4(h, &HookLog::Frame, &log, &Events::Cb, &events), S_OK);
  ASSERT_TRUE(HostPathEventually([&] {
    std::lock_guard l(log.mu);
    return log.frames >= 3;
  }));
  Nembra_Stop(h);
  std::lock_guard l(log.mu);
  EXPECT_GE(log.demosaics, log.frames);
  int demosaicStages = 0;
  for (char c : log.stages) demosaicStages += c == 'D';
  EXPECT_EQ(demosaicStages, log.demosaics);
  EXPECT_TRUE(log.faults.empty()) << log.faults.front();
}

TEST_F(HostPathTest, AutoFocusModelGetsItsEventThreadFromAPlainOpenAndStart) {
  ICam* h = Open(*Plug(kPidAf));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, &Events::Cb, &events), S_OK);
  int on = 0;
  EXPECT_EQ(Nembra_get_Option(h, 0x04000000, &on), S_OK);
  EXPECT_EQ(on, 1);
  AfState state{};
  EXPECT_EQ(Nembra_get_AFState(h, &state), S_OK);  // the engine exists
  auto* obj = static_cast<sim::SimCameraObject*>(h);
  // A lens status and a sharpness sample go to the engine; the exposure start raises its event.
  std::vector<uint8_t> sample(17, 0);
  sample[0] = 4;
  sample[1] = 100;
  sample[9] = 4;
  obj->PushPacket({3, 1, 2, 0, 0, 0});
  obj->PushPacket(sample);
  obj->PushPacket({1, 1, 0, 0, 0});
  ASSERT_TRUE(HostPathEventually([&] { return events.Count(0x4000) == 1; }));
  EXPECT_EQ(events.Count(0x4002) + events.Count(0x4004), 0u);  // lens packets raise nothing
  Nembra_Stop(h);
}

// ---- failures ----

// Thread creation in this process fails from here on (a real limit, not a stand-in): the
// process leaves root first, for which the limit does not count.
void LimitThreads(rlim_t soft) {
  if (geteuid() == 0 && setresuid(65534, 65534, 0) != 0) _exit(90);
  rlimit l{};
  getrlimit(RLIMIT_NPROC, &l);
  l.rlim_cur = soft;
  if (setrlimit(RLIMIT_NPROC, &l) != 0) _exit(91);
}

// The end of a child that limited its threads: no exit handlers (they would need threads), the
// camera closed and the folder removed with the rights it was made with.
[[noreturn]] void EndChild(int code, ICam* h, const fs::path& dir) {
  if (h) Nembra_Close(h);
  if (geteuid() != 0 && seteuid(0) != 0) _exit(92);
  std::error_code ec;
  fs::remove_all(dir, ec);
  _exit(code);
}

TEST_F(HostPathTest, ThreadsThatCannotBeMadeFailTheStartAndTheRestart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    HRESULT (*change)(ICam*);
  } cases[] = {
      {"region", [](ICam* h) { return Nembra_put_Roi(h, 0, 0, 32, 32); }},
      {"regions",
       [](ICam* h) {
         const unsigned x = 8, y = 8, w = 16, hh = 16;
         return Nembra_put_RoiN(h, &x, &y, &w, &hh, 1);
       }},
      {"defect reset", [](ICam* h) { return DllResetDefect(h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          ICam* h = Open(*Plug(kPidPlain));
          opened.clear();
          if (!h || Nembra_StartPullModeWithCallback(h, &Events::Cb, &events) != S_OK) EndChild(1, h, dir);
          rlimit old{};
          getrlimit(RLIMIT_NPROC, &old);
          LimitThreads(0);
          if (c.change(h) != E_FAIL) EndChild(2, h, dir);  // the restart failed and says so
          // Not left marked started: a start is tried (and fails the same way).
          if (Nembra_StartPullModeWithCallback(h, &Events::Cb, &events) != E_FAIL) EndChild(3, h, dir);
          LimitThreads(old.rlim_cur);
          if (Nembra_StartPullModeWithCallback(h, &Events::Cb, &events) != S_OK) EndChild(4, h, dir);
          if (!HostPathEventually([&] { return events.Count(kEvtImage) > 0; })) EndChild(5, h, dir);
          EndChild(0, h, dir);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A close from the camera's own thread cannot join that thread there: the handle is closed at
// once, and the rest of the close follows once the callback has returned.
TEST_F(HostPathTest, CloseFromACameraThreadClosesOnceTheCallbackReturned) {
  const auto dev = Plug(kPidPlain);
  ICam* h = Open(*dev);
  ASSERT_NE(h, nullptr);
  struct Ctx {
    ICam* h;
    std::atomic<int> images{0};
    std::atomic<bool> closed{false};
  } ctx{h};
  auto cb = [](unsigned code, void* p) {
    auto* c = static_cast<Ctx*>(p);
    if (code != kEvtImage) return;
    if (++c->images == 1) {
      Nembra_Close(c->h);  // on the camera's own thread
      c->closed = true;
    }
  };
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, cb, &ctx), S_OK);
  ASSERT_TRUE(HostPathEventually([&] { return ctx.closed.load(); }));
  int w = 0, hh = 0;
  EXPECT_EQ(Nembra_get_Size(h, &w, &hh), E_INVALIDARG);
  Forget(h);
  // The device is free again: it opens at once.
  EXPECT_NE(Open(*dev), nullptr);
  EXPECT_EQ(ctx.images.load(), 1);
}

TEST_F(HostPathTest, NothingThrownLeavesTheCInterface) {
  sim::ProbeCam probe;
  ICam* h = static_cast<ICam*>(&probe);
  probe.SetAnswer(sim::Iface::ICam, 3, S_OK);
  probe.onHit = [] { throw std::bad_alloc(); };
  EXPECT_EQ(Nembra_put_Size(h, 64, 48), E_OUTOFMEMORY);
  probe.onHit = [] { throw std::runtime_error("device gone"); };
  EXPECT_EQ(Nembra_put_Size(h, 64, 48), E_FAIL);
  EXPECT_EQ(Nembra_StartPullModeWithCallback(h, &Events::Cb, &events), E_FAIL);
  int v = 0;
  EXPECT_EQ(Nembra_get_Option(h, 0x3B, &v), E_FAIL);
  EXPECT_EQ(Nembra_put_Demosaic(h, nullptr, nullptr), S_OK);  // no result to carry the failure
  probe.onHit = nullptr;
  EXPECT_EQ(Nembra_put_Size(h, 64, 48), S_OK);
}

}  // namespace
