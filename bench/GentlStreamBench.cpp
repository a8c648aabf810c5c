// Frames through a GenTL camera: the library's whole path (event thread, camera object, pull of
// the raw frame) against the producer's own delivery without the library (announce, queue,
// event wait, requeue), at 640 x 480 8-bit and at 20 MP 16-bit. Each frame is filled by the
// fake producer on request, so both sides pay the same fill; CPU per frame is the process's.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/api/BackendStart.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ICam.h"
#include "sdk/api/Log.h"
#include "sdk/genicam/GenTL.h"
#include "tests/sim/gentl/FakeProducer.h"

namespace fs = std::filesystem;

namespace {

struct Size {
  uint32_t w, h;
  bool deep;
};
constexpr Size kSizes[2] = {{640, 480, false}, {5472, 3648, true}};

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string Description(bool deep) {
  auto reg = [](const char* kind, const char* name, unsigned addr, const char* more = "") {
    char b[256];
    std::snprintf(b, sizeof b, "<%s Name=\"%s\"><Address>0x%x</Address>%s</%s>\n", kind, name, addr, more, kind);
    return std::string(b);
  };
  std::string x = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"B\" SchemaMajorVersion=\"1\">\n";
  x += reg("StringReg", "ClsName", 0x0, "<Length>32</Length>");
  x += reg("StringReg", "DeviceModelName", 0x40, "<Length>32</Length>");
  x += reg("StringReg", "DeviceID", 0x80, "<Length>32</Length>");
  x += reg("Integer", "SensorWidth", 0x100, "<Length>4</Length>");
  x += reg("Integer", "SensorHeight", 0x104, "<Length>4</Length>");
  x += "<Enumeration Name=\"SensorType\"><Address>0x108</Address><EnumEntry Name=\"GlobalShutterCMOS\">"
       "<Value>1</Value></EnumEntry></Enumeration>\n";
  x += std::string("<Enumeration Name=\"PixelFormat\"><Address>0x10C</Address><EnumEntry Name=\"") +
       (deep ? "Mono16" : "Mono8") + "\"><Value>0</Value></EnumEntry></Enumeration>\n";
  x += "</RegisterDescription>\n";
  return x;
}

// One copy of the fake producer with one camera of each size, started once per process.
struct Rig {
  fs::path dir;
  void* lib = nullptr;
  fakegentl::Control* c = nullptr;
  gentl::Functions fn{};

  Rig() {
    char tmpl[] = "/tmp/gentl-bench.XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
    const fs::path cti = dir / "bench.cti";
    fs::copy_file(FAKE_CTI_PATH, cti);
    lib = dlopen(cti.c_str(), RTLD_NOW | RTLD_LOCAL);
    c = reinterpret_cast<fakegentl::ControlFn>(dlsym(lib, fakegentl::kControlSymbol))();
    for (size_t i = 0; i < std::size(gentl::kFunctionNames); ++i) {
      void* sym = dlsym(lib, gentl::kFunctionNames[i].name);
      std::memcpy(reinterpret_cast<char*>(&fn) + i * sizeof(void*), &sym, sizeof(void*));
    }
    c->Reset();
    for (int i = 0; i < 2; ++i) {
      const std::string iface = "IF" + std::to_string(i), dev = "CAM" + std::to_string(i);
      c->AddInterface(iface, "USB3");
      c->AddDevice(iface, dev);
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0, std::string(0x200, '\0'));
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0, "BenchCls" + std::to_string(i));
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0x40, "Bench Camera");
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0x80, "SN" + std::to_string(i));
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0x100, Le32(kSizes[i].w) + Le32(kSizes[i].h));
      const std::string xml = Description(kSizes[i].deep);
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0x10000, xml);
      char url[64];
      std::snprintf(url, sizeof url, "local:d.xml;10000;%zx", xml.size());
      c->SetUrl(fakegentl::PortKind::Remote, dev, url);
    }
    if (const char* log = getenv("GENTL_BENCH_LOG")) {
      Nembra_log_File(fs::path(log).u16string().c_str());
      PrivateFlagOr(LogVerbose | LogDebug | LogError);
    }
    const std::u16string p = cti.u16string();
    const char16_t* list[2] = {p.c_str(), nullptr};
    Nembra_CtiEnable(nullptr, nullptr, list);
    std::vector<DeviceListEntry> all(kMaxDeviceList);
    for (int i = 0; i < 500 && Nembra_EnumV2(all.data()) < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

Rig& TheRig() {
  static Rig r;
  return r;
}

void BM_LibraryPath(benchmark::State& state) {
  Rig& r = TheRig();
  const int i = int(state.range(0));
  const std::string dev = "CAM" + std::to_string(i);
  const std::u16string id = u"^0^CAM" + std::u16string(1, char16_t(u'0' + i));
  ICam* h = Nembra_Open(id.c_str());
  if (!h) {
    state.SkipWithError("camera not listed");
    return;
  }
  Nembra_put_Option(h, 0x04, 1);
  const size_t bytes = size_t(kSizes[i].w) * kSizes[i].h * (kSizes[i].deep ? 2 : 1);
  std::vector<uint8_t> buf(bytes);
  Nembra_StartPullModeWithCallback(h, [](unsigned, void*) {}, nullptr);
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    while (r.c->Deliver(dev, 1) == 0) std::this_thread::yield();
    FrameInfo info{};
    if (Nembra_WaitImageV4(h, 10000, buf.data(), 0, 0, 0, &info) != 0) {
      state.SkipWithError("no frame");
      break;
    }
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_frame"] = (CpuSeconds() - cpu0) * 1e6 / double(std::max<int64_t>(1, state.iterations()));
  Nembra_Stop(h);
  Nembra_Close(h);
}

// The peer: the producer's own stream driven directly, the same buffers handed back each time.
void BM_ProducerAlone(benchmark::State& state) {
  Rig& r = TheRig();
  const int i = int(state.range(0));
  const std::string iface = "IF" + std::to_string(i), dev = "CAM" + std::to_string(i);
  const gentl::Functions& f = r.fn;
  void* tl = nullptr;
  f.TLOpen(&tl);
  void *ifh = nullptr, *devh = nullptr, *ds = nullptr, *ev = nullptr;
  f.TLOpenInterface(tl, iface.c_str(), &ifh);
  f.IFUpdateDeviceList(ifh, nullptr, 0);
  f.IFOpenDevice(ifh, dev.c_str(), 4, &devh);
  f.DevOpenDataStream(devh, "Stream0", &ds);
  f.GCRegisterEvent(ds, 1, &ev);
  const size_t bytes = (size_t(kSizes[i].w) * kSizes[i].h + 8192) * (kSizes[i].deep ? 2 : 1);
  std::vector<std::unique_ptr<uint8_t[]>> store;
  std::vector<uint8_t> out(size_t(kSizes[i].w) * kSizes[i].h * (kSizes[i].deep ? 2 : 1));
  for (int k = 0; k < 4; ++k) {
    store.emplace_back(new uint8_t[bytes]);
    void* bh = nullptr;
    f.DSAnnounceBuffer(ds, store.back().get(), bytes, store.back().get(), &bh);
    f.DSQueueBuffer(ds, bh);
  }
  f.DSStartAcquisition(ds, 0, gentl::GENTL_INFINITE);
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    r.c->Deliver(dev, 1);
    uint8_t data[16];
    size_t size = sizeof data;
    while (f.EventGetData(ev, data, &size, 100) != 0) size = sizeof data;
    void* bh = nullptr;
    void* user = nullptr;
    std::memcpy(&bh, data, 8);
    std::memcpy(&user, data + 8, 8);
    std::memcpy(out.data(), user, out.size());  // the host's copy, as the pull makes
    f.DSQueueBuffer(ds, bh);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_frame"] = (CpuSeconds() - cpu0) * 1e6 / double(std::max<int64_t>(1, state.iterations()));
  f.DSStopAcquisition(ds, 1);
  f.GCUnregisterEvent(ds, 1);
  f.DSClose(ds);
  f.DevClose(devh);
}

}  // namespace

BENCHMARK(BM_LibraryPath)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProducerAlone)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
