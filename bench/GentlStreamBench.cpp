// Frames through a GenTL camera: the library's whole path (event thread, camera object, image
// event, pull of the raw frame) against the producer's own delivery without the library
// (announce, queue, event wait on a thread of its own that hands the buffer to the host, copy,
// requeue).
// - Step: one frame at a time, filled by the fake producer on request, at 640 x 480 8-bit and at
//   20 MP 16-bit; both sides pay the same fill, so the ratio shows the library's latency.
// - Rate: the producer delivers 640 x 480 8-bit frames on its own thread at the offered rate
//   (1000, 2000 and 5000 per second); the ratio shows whether the library keeps up.
// The host is woken by the image event and pulls without waiting, as a pull-mode host does;
// WaitingStep uses the waiting pull form instead, which sleeps until a frame is queued. Every pulled
// frame is checked against the producer's pattern. CPU per frame is the whole process's.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "sdk/api/BackendStart.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/GenTL.h"
#include "sdk/include/ICam.h"
#include "tests/sim/gentl/FakeProducer.h"

namespace fs = std::filesystem;

namespace {

struct Size {
  uint32_t w, h;
  bool deep;
  size_t Bytes() const { return size_t(w) * h * (deep ? 2 : 1); }
};
constexpr Size kSizes[2] = {{640, 480, false}, {5472, 3648, true}};
constexpr unsigned kEvtImage = 0x0004;
// Frames before the timing starts, so every buffer of both sides has been written once.
constexpr int kWarmFrames = 16;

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

std::string DeviceName(int i) { return "CAM" + std::to_string(i); }

// Frame k of the pattern, checked at its first, middle and last byte.
bool LooksLike(const std::vector<uint8_t>& buf, uint64_t k) {
  const size_t n = buf.size();
  return buf[0] == fakegentl::FrameByte(k, 0) && buf[n / 2] == fakegentl::FrameByte(k, n / 2) &&
         buf[n - 1] == fakegentl::FrameByte(k, n - 1);
}

void Report(benchmark::State& state, double cpu0) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_frame"] = (CpuSeconds() - cpu0) * 1e6 / double(std::max<int64_t>(1, state.iterations()));
}

// ---- the library ----

// An open, started GenTL camera in pull mode whose image events count into a semaphore.
struct LibraryCamera {
  ICam* h = nullptr;
  std::counting_semaphore<1 << 20> images{0};
  std::vector<uint8_t> buf;

  explicit LibraryCamera(int i) : buf(kSizes[i].Bytes()) {
    TheRig();  // the producer is enabled and its cameras listed first
    const std::u16string id = u"^0^CAM" + std::u16string(1, char16_t(u'0' + i));
    h = Nembra_Open(id.c_str());
    if (!h) return;
    Nembra_put_Option(h, 0x04, 1);  // raw frames
    Nembra_StartPullModeWithCallback(
        h,
        [](unsigned code, void* ctx) {
          if (code == kEvtImage) static_cast<LibraryCamera*>(ctx)->images.release();
        },
        this);
  }
  ~LibraryCamera() {
    if (!h) return;
    Nembra_Stop(h);
    Nembra_Close(h);
  }
  // Waits for the next image event and pulls its frame without waiting.
  bool Pull() {
    if (!images.try_acquire_for(std::chrono::seconds(10))) return false;
    FrameInfo info{};
    return Nembra_PullImageV4(h, buf.data(), 0, 0, 0, &info) >= 0;
  }
  // The waiting pull form (sleeps until a frame is queued for pulls).
  bool WaitPull() {
    FrameInfo info{};
    if (Nembra_WaitImageV4(h, 10000, buf.data(), 0, 0, 0, &info) < 0) return false;
    images.try_acquire();
    return true;
  }
};

// Frames delivered one at a time on request and pulled (one() does both), each checked
// against the pattern in out.
template <typename One>
void StepRun(benchmark::State& state, const std::string& dev, One one, const std::vector<uint8_t>& out) {
  for (int k = 0; k < kWarmFrames; ++k)
    if (!one()) return state.SkipWithError("no frame");
  uint64_t k = TheRig().c->Delivered(dev);
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    if (!one()) return state.SkipWithError("no frame");
    if (!LooksLike(out, k++)) return state.SkipWithError("frame differs from the pattern");
  }
  Report(state, cpu0);
}

// Frames pulled while the producer delivers 640 x 480 frames at the offered rate.
template <typename Pull>
void RateRun(benchmark::State& state, Pull pull) {
  fakegentl::Control* c = TheRig().c;
  const std::string dev = DeviceName(0);
  c->SetFrameRate(dev, unsigned(state.range(0)));
  bool ok = true;
  for (int k = 0; k < kWarmFrames && ok; ++k) ok = pull();
  const double cpu0 = CpuSeconds();
  for (auto _ : state)
    if (ok && !(ok = pull())) break;
  c->SetFrameRate(dev, 0);
  if (!ok) return state.SkipWithError("no frame");
  Report(state, cpu0);
}

template <bool kWaiting>
void LibraryStep(benchmark::State& state) {
  const int i = int(state.range(0));
  const std::string dev = DeviceName(i);
  LibraryCamera cam(i);
  if (!cam.h) return state.SkipWithError("camera not listed");
  StepRun(
      state, dev,
      [&] {
        while (TheRig().c->Deliver(dev, 1) == 0) std::this_thread::yield();
        return kWaiting ? cam.WaitPull() : cam.Pull();
      },
      cam.buf);
}
void BM_LibraryStep(benchmark::State& state) { LibraryStep<false>(state); }
void BM_LibraryWaitingStep(benchmark::State& state) { LibraryStep<true>(state); }

void BM_LibraryRate(benchmark::State& state) {
  LibraryCamera cam(0);
  if (!cam.h) return state.SkipWithError("camera not listed");
  RateRun(state, [&] { return cam.Pull(); });
}

// ---- the peer: the producer's own stream driven directly ----

// The producer's stream received as the library must receive it: a thread of its own waits on
// the new-buffer event and hands each filled buffer to the host, which copies it out as its pull
// does and requeues it. Waiting on the event on the host's own thread would cost the peer no
// wake-up at all in step delivery (the fake producer fills on the thread that asks), which no
// host of a camera gets and the library's event thread cannot have.
struct ProducerStream {
  const gentl::Functions& f;
  void *tl = nullptr, *ifh = nullptr, *devh = nullptr, *ds = nullptr, *ev = nullptr;
  // Aligned as the library's own frame buffers are: the producer's fill of a buffer that starts
  // off a cache line costs more, which would favour the library.
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<uint8_t, Free>> store;
  std::vector<uint8_t> out;
  // Filled buffers handed from the event thread to the host: (buffer handle, user pointer).
  std::mutex mu;
  std::deque<std::pair<void*, void*>> filled;
  std::counting_semaphore<1 << 20> ready{0};
  std::atomic<bool> running{true};
  std::thread events;

  ProducerStream(Rig& r, int i) : f(r.fn), out(kSizes[i].Bytes()) {
    const std::string iface = "IF" + std::to_string(i), dev = DeviceName(i);
    f.TLOpen(&tl);
    f.TLOpenInterface(tl, iface.c_str(), &ifh);
    f.IFUpdateDeviceList(ifh, nullptr, 0);
    f.IFOpenDevice(ifh, dev.c_str(), 4, &devh);
    f.DevOpenDataStream(devh, "Stream0", &ds);
    f.GCRegisterEvent(ds, 1, &ev);
    const size_t bytes = (size_t(kSizes[i].w) * kSizes[i].h + 8192) * (kSizes[i].deep ? 2 : 1);
    for (int k = 0; k < 4; ++k) {
      store.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(256, (bytes + 255) / 256 * 256)));
      void* bh = nullptr;
      f.DSAnnounceBuffer(ds, store.back().get(), bytes, store.back().get(), &bh);
      f.DSQueueBuffer(ds, bh);
    }
    f.DSStartAcquisition(ds, 0, gentl::GENTL_INFINITE);
    events = std::thread([this] { EventLoop(); });
  }
  ~ProducerStream() {
    running = false;
    events.join();
    f.DSStopAcquisition(ds, 1);
    f.GCUnregisterEvent(ds, 1);
    f.DSClose(ds);
    f.DevClose(devh);
  }
  void EventLoop() {
    while (running.load()) {
      uint8_t data[16];
      size_t size = sizeof data;
      if (f.EventGetData(ev, data, &size, 100) != 0) continue;
      void* bh = nullptr;
      void* user = nullptr;
      std::memcpy(&bh, data, 8);
      std::memcpy(&user, data + 8, 8);
      {
        std::lock_guard<std::mutex> lk(mu);
        filled.emplace_back(bh, user);
      }
      ready.release();
    }
  }
  // Waits for the next filled buffer, copies it out as the host's pull does, and requeues it.
  bool Take() {
    if (!ready.try_acquire_for(std::chrono::seconds(10))) return false;
    std::pair<void*, void*> b;
    {
      std::lock_guard<std::mutex> lk(mu);
      b = filled.front();
      filled.pop_front();
    }
    std::memcpy(out.data(), b.second, out.size());
    f.DSQueueBuffer(ds, b.first);
    return true;
  }
};

void BM_ProducerStep(benchmark::State& state) {
  const int i = int(state.range(0));
  const std::string dev = DeviceName(i);
  ProducerStream s(TheRig(), i);
  StepRun(
      state, dev,
      [&] {
        TheRig().c->Deliver(dev, 1);
        return s.Take();
      },
      s.out);
}

void BM_ProducerRate(benchmark::State& state) {
  ProducerStream s(TheRig(), 0);
  RateRun(state, [&] { return s.Take(); });
}

void Stepped(benchmark::internal::Benchmark* b) {
  bench::Steady(b);
  b->Unit(benchmark::kMicrosecond);
}
void Rated(benchmark::internal::Benchmark* b) {
  bench::MinimumOf(b->Iterations(2000), 3)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_LibraryStep)->Arg(0)->Arg(1)->Apply(Stepped);
BENCHMARK(BM_ProducerStep)->Arg(0)->Arg(1)->Apply(Stepped);
BENCHMARK(BM_LibraryWaitingStep)->Arg(0)->Apply(Stepped);
BENCHMARK(BM_LibraryRate)->Arg(1000)->Arg(2000)->Arg(5000)->Apply(Rated);
BENCHMARK(BM_ProducerRate)->Arg(1000)->Arg(2000)->Arg(5000)->Apply(Rated);

static const int kRatios = bench::Ratio("BM_LibraryStep/0", "BM_ProducerStep/0") +
                           bench::Ratio("BM_LibraryStep/1", "BM_ProducerStep/1") +
                           bench::Ratio("BM_LibraryWaitingStep/0", "BM_ProducerStep/0") +
                           bench::Ratio("BM_LibraryRate/1000", "BM_ProducerRate/1000") +
                           bench::Ratio("BM_LibraryRate/2000", "BM_ProducerRate/2000") +
                           bench::Ratio("BM_LibraryRate/5000", "BM_ProducerRate/5000");

NEMBRA_BENCH_MAIN()
