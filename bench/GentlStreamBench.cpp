// Frames through a GenTL camera: the library's whole path against the producer's own stream
// driven without the library. Both sides use the same fake producer, a device each of the same
// size and description, the same number of buffers announced and queued in place, and the same
// delivery: the producer fills the oldest queued buffer and signals its new-buffer event, a
// thread that waits on that event hands the buffer on, the host is woken, copies the frame out
// and the buffer goes back to the producer's queue. Each benchmark's name says the size, the
// buffer count and what each side does.
// - ours (the library): its event thread gives the buffer to the camera object (automatic
//   exposure's measurement, the raw frame queued for a pull), which raises the image event; the
//   host woken by it pulls the raw frame without waiting (Nembra_PullImageV4), or, for the
//   waiting pull, sleeps in Nembra_WaitImageV4 until the frame is queued.
// - peer (the producer alone): a thread of its own waits on the event and hands the buffer to
//   the host through a queue and a semaphore; the host copies it out and requeues it.
// Step: one frame at a time, filled on the host's request, at 640 x 480 8-bit and 20 MP 16-bit;
// the ratio shows the library's latency. Rate: the producer fills 640 x 480 frames on a thread
// of its own at the offered rate; the ratio shows whether the library keeps up.
// The two sides run in alternating rounds (bench::PairedRounds): each round first takes as many
// frames as there are buffers (every buffer written and read once since the other side ran),
// then times a fixed number of frames, each checked against the producer's pattern. Printed: the
// median of the per-round ratios with quartiles and range, the median time per frame of each side
// and the whole process's CPU per frame of each side.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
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
  const char* name;
  size_t Bytes() const { return size_t(w) * h * (deep ? 2 : 1); }
};
constexpr Size kSizes[2] = {{640, 480, false, "640x480_mono8"}, {5472, 3648, true, "5472x3648_mono16"}};
constexpr unsigned kEvtImage = 0x0004;
// A timed round lasts about this long (at least kMinRoundFrames frames), so that a round holds
// many frames at 640 x 480 and still a few at 20 MP.
constexpr double kRoundSeconds = 0.05;
constexpr int kMinRoundFrames = 8;
// Step rounds: as many as fit about kStepSeconds of both sides, within these bounds. The ratio
// of one round spreads by about a tenth either way on a shared machine (the wake-ups' latency),
// and the median of 31 such rounds still by about 0.03 from run to run: the short rounds at
// 640 x 480 take a few times more.
constexpr double kStepSeconds = 16;
constexpr int kMinStepRounds = 31;
constexpr int kMaxStepRounds = 301;
constexpr int kRateRounds = 15;
constexpr unsigned kRates[3] = {1000, 2000, 5000};

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

// The library's device of each size and the peer's, on an interface each.
std::string LibraryDevice(int i) { return "CAM" + std::to_string(i); }
std::string PeerDevice(int i) { return "PEER" + std::to_string(i); }
std::string PeerInterface(int i) { return "IF" + std::to_string(2 + i); }

// One copy of the fake producer with the four cameras, started once per process.
struct Rig {
  fs::path dir;
  void* lib = nullptr;
  fakegentl::Control* c = nullptr;
  gentl::Functions fn{};
  bool listed = false;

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
    for (int n = 0; n < 4; ++n) {
      const int i = n % 2;
      const std::string iface = "IF" + std::to_string(n), dev = n < 2 ? LibraryDevice(i) : PeerDevice(i);
      c->AddInterface(iface, "USB3");
      c->AddDevice(iface, dev);
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0, std::string(0x200, '\0'));
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0, "BenchCls" + std::to_string(n));
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0x40, "Bench Camera");
      c->SetMemory(fakegentl::PortKind::Remote, dev, 0x80, "SN" + std::to_string(n));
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
    // The library lists a producer's cameras on a scan of its own and calls back when its list
    // changed.
    Nembra_CtiEnable([](void* ctx) { static_cast<Rig*>(ctx)->changed.release(); }, this, list);
    std::vector<DeviceListEntry> all(kMaxDeviceList);
    while (!(listed = Nembra_EnumV2(all.data()) >= 4) && changed.try_acquire_for(std::chrono::seconds(30))) {
    }
  }
  std::counting_semaphore<1 << 20> changed{0};
};

Rig& TheRig() {
  static Rig r;
  return r;
}

// Frame k of the pattern, checked at its first, middle and last byte.
bool LooksLike(const std::vector<uint8_t>& buf, uint64_t k) {
  const size_t n = buf.size();
  return buf[0] == fakegentl::FrameByte(k, 0) && buf[n / 2] == fakegentl::FrameByte(k, n / 2) &&
         buf[n - 1] == fakegentl::FrameByte(k, n - 1);
}

// ---- the library ----

// An open, started GenTL camera in pull mode whose image events count into a semaphore.
struct LibraryCamera {
  ICam* h = nullptr;
  std::counting_semaphore<1 << 20> images{0};
  std::vector<uint8_t> buf;
  unsigned buffers = 0;  // announced and queued at the start

  explicit LibraryCamera(int i) : buf(kSizes[i].Bytes()) {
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
    buffers = TheRig().c->Queued(LibraryDevice(i));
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
    if (Nembra_PullImageV4(h, buf.data(), 0, 0, 0, &info) < 0) return false;
    ++pulled;
    return true;
  }
  // The waiting pull form (sleeps until a frame is queued for pulls). The frame's image event
  // may follow the pull's return: it is taken too, so that every count in images stays a frame
  // not yet pulled.
  bool WaitPull() {
    FrameInfo info{};
    if (Nembra_WaitImageV4(h, 10000, buf.data(), 0, 0, 0, &info) < 0) return false;
    ++pulled;
    return images.try_acquire_for(std::chrono::seconds(10));
  }
  // Before a round: pulls every frame the producer delivered that an earlier round left (a rate
  // round stops with frames on their way).
  bool Settle(const std::string& dev) {
    while (pulled < TheRig().c->Delivered(dev))
      if (!Pull()) return false;
    return true;
  }
  uint64_t pulled = 0;
};

// ---- the peer: the producer's own stream driven directly ----

// The producer's stream received as the library must receive it: a thread of its own waits on
// the new-buffer event and hands each filled buffer to the host, which copies it out as its pull
// does and requeues it. Waiting on the event on the host's own thread would cost the peer no
// wake-up at all in step delivery (the fake producer fills on the thread that asks), which no
// host of a camera gets and the library's event thread cannot have.
struct ProducerStream {
  const gentl::Functions& f;
  void *tl = nullptr, *ifh = nullptr, *devh = nullptr, *ds = nullptr, *ev = nullptr;
  // Aligned and sized as the library's own frame buffers are: the producer's fill of a buffer
  // that starts off a cache line costs more, which would favour the library.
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

  ProducerStream(int i, unsigned buffers) : f(TheRig().fn), out(kSizes[i].Bytes()) {
    const std::string iface = PeerInterface(i), dev = PeerDevice(i);
    f.TLOpen(&tl);
    f.TLOpenInterface(tl, iface.c_str(), &ifh);
    f.IFUpdateDeviceList(ifh, nullptr, 0);
    f.IFOpenDevice(ifh, dev.c_str(), 4, &devh);
    f.DevOpenDataStream(devh, "Stream0", &ds);
    f.GCRegisterEvent(ds, 1, &ev);
    const size_t bytes = (size_t(kSizes[i].w) * kSizes[i].h + 8192) * (kSizes[i].deep ? 2 : 1);
    for (unsigned k = 0; k < buffers; ++k) {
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
  // Before a round: takes every frame the producer delivered that an earlier round left.
  bool Settle(const std::string& dev) {
    while (taken < TheRig().c->Delivered(dev))
      if (!Take()) return false;
    return true;
  }
  uint64_t taken = 0;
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
    ++taken;
    return true;
  }
};

// Both sides of one size, open for the whole process so that rounds can alternate.
struct Pair {
  std::unique_ptr<LibraryCamera> ours;
  std::unique_ptr<ProducerStream> peer;
};
Pair& ThePair(int i) {
  static Pair p[2];
  if (!p[i].ours) {
    p[i].ours = std::make_unique<LibraryCamera>(i);
    if (p[i].ours->h && p[i].ours->buffers) p[i].peer = std::make_unique<ProducerStream>(i, p[i].ours->buffers);
  }
  return p[i];
}

// One side of a comparison: its device, how the host takes one frame, where the frame lands,
// what clears a round's leftovers before the next.
struct Side {
  std::string dev;
  std::function<bool()> take;
  const std::vector<uint8_t>* out;
  std::function<bool()> settle;
  double cpu = 0;  // process CPU seconds spent in its timed frames
};

// A round of one frame at a time: as many frames as there are buffers, then `frames` timed
// frames, each filled on request, taken and checked. Seconds of the timed frames, -1 on failure.
double StepRound(Side& s, unsigned buffers, int frames) {
  fakegentl::Control* c = TheRig().c;
  auto one = [&] {
    // A buffer the host gave back may still be on its way to the producer's queue.
    while (c->Deliver(s.dev, 1) == 0) std::this_thread::yield();
    return s.take();
  };
  if (!s.settle()) return -1;
  for (unsigned k = 0; k < buffers; ++k)
    if (!one()) return -1;
  uint64_t k = c->Delivered(s.dev);
  const double cpu0 = CpuSeconds(), t0 = WallSeconds();
  for (int n = 0; n < frames; ++n)
    if (!one() || !LooksLike(*s.out, k++)) return -1;
  const double t = WallSeconds() - t0;
  s.cpu += CpuSeconds() - cpu0;
  return t;
}

// A round at the offered rate: the producer fills frames on its own thread; as many frames as
// there are buffers, then `frames` timed ones. Seconds of the timed frames, -1 on failure.
double RateRound(Side& s, unsigned rate, unsigned buffers, int frames) {
  fakegentl::Control* c = TheRig().c;
  if (!s.settle()) return -1;
  c->SetFrameRate(s.dev, rate);
  bool ok = true;
  for (unsigned k = 0; k < buffers && ok; ++k) ok = s.take();
  const double cpu0 = CpuSeconds(), t0 = WallSeconds();
  for (int n = 0; n < frames && ok; ++n) ok = s.take();
  const double t = WallSeconds() - t0;
  s.cpu += CpuSeconds() - cpu0;
  c->SetFrameRate(s.dev, 0);
  return ok ? t : -1;
}

void Publish(benchmark::State& state, const Side& ours, const Side& peer, int frames, int rounds, unsigned buffers) {
  const double n = double(frames) * rounds;
  state.counters["frames_per_round"] = frames;
  state.counters["buffers"] = buffers;
  state.counters["ours_cpu_us"] = ours.cpu * 1e6 / n;
  state.counters["peer_cpu_us"] = peer.cpu * 1e6 / n;
}

// Frames per round for about kRoundSeconds, and step rounds for about kStepSeconds, from the
// peer's pace.
struct Plan {
  int frames = kMinRoundFrames;
  int rounds = kMinStepRounds;
};
Plan StepPlan(Side& peer, unsigned buffers) {
  Plan p;
  const double t = StepRound(peer, 0, int(buffers));
  if (t <= 0) return p;
  const double perFrame = t / buffers;
  p.frames = std::max(kMinRoundFrames, int(std::ceil(kRoundSeconds / perFrame)));
  p.rounds = std::clamp(int(kStepSeconds / (2 * perFrame * p.frames)), kMinStepRounds, kMaxStepRounds);
  return p;
}

void Step(benchmark::State& state, int i, bool waiting) {
  Pair& p = ThePair(i);
  if (!p.peer) return state.SkipWithError("camera not listed or not started");
  LibraryCamera& cam = *p.ours;
  const unsigned buffers = cam.buffers;
  Side ours{LibraryDevice(i),
            waiting ? std::function<bool()>([&] { return cam.WaitPull(); })
                    : std::function<bool()>([&] { return cam.Pull(); }),
            &cam.buf, [&, i] { return cam.Settle(LibraryDevice(i)); }};
  Side peer{PeerDevice(i), [&] { return p.peer->Take(); }, &p.peer->out,
            [&, i] { return p.peer->Settle(PeerDevice(i)); }};
  const Plan plan = StepPlan(peer, buffers);
  const int frames = plan.frames;
  for (auto _ : state) {
    ours.cpu = peer.cpu = 0;
    if (!bench::PairedRounds(
            state, plan.rounds, frames, [&] { return StepRound(ours, buffers, frames); },
            [&] { return StepRound(peer, buffers, frames); }))
      return;
  }
  Publish(state, ours, peer, frames, plan.rounds, buffers);
}

void Rate(benchmark::State& state, unsigned rate) {
  Pair& p = ThePair(0);
  if (!p.peer) return state.SkipWithError("camera not listed or not started");
  LibraryCamera& cam = *p.ours;
  const unsigned buffers = cam.buffers;
  Side ours{LibraryDevice(0), [&] { return cam.Pull(); }, &cam.buf, [&] { return cam.Settle(LibraryDevice(0)); }};
  Side peer{PeerDevice(0), [&] { return p.peer->Take(); }, &p.peer->out,
            [&] { return p.peer->Settle(PeerDevice(0)); }};
  const int frames = std::max(kMinRoundFrames, int(rate * kRoundSeconds));
  for (auto _ : state) {
    ours.cpu = peer.cpu = 0;
    if (!bench::PairedRounds(
            state, kRateRounds, frames, [&] { return RateRound(ours, rate, buffers, frames); },
            [&] { return RateRound(peer, rate, buffers, frames); }))
      return;
  }
  Publish(state, ours, peer, frames, kRateRounds, buffers);
}

void Register() {
  const std::string ours = "ours:library_event_thread+camera_object+image_event+pull_copy";
  const std::string waiting = "ours:library_event_thread+camera_object+waiting_pull_copy";
  const std::string peer = "peer:producer_event_thread+handoff+copy";
  auto buffers = [](int i) {
    const Pair& p = ThePair(i);
    return "buffers:" + std::to_string(p.peer ? p.ours->buffers : 0);
  };
  auto once = [](benchmark::internal::Benchmark* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); };
  for (int i = 0; i < 2; ++i)
    once(benchmark::RegisterBenchmark(
        ("GentlStep/" + std::string(kSizes[i].name) + "/" + buffers(i) + "/" + ours + "/" + peer).c_str(),
        [i](benchmark::State& s) { Step(s, i, false); }));
  once(benchmark::RegisterBenchmark(
      ("GentlStep/" + std::string(kSizes[0].name) + "/" + buffers(0) + "/" + waiting + "/" + peer).c_str(),
      [](benchmark::State& s) { Step(s, 0, true); }));
  for (unsigned r : kRates)
    once(benchmark::RegisterBenchmark(("GentlRate/" + std::string(kSizes[0].name) + "_at_" + std::to_string(r) +
                                       "fps/" + buffers(0) + "/" + ours + "/" + peer)
                                          .c_str(),
                                      [r](benchmark::State& s) { Rate(s, r); }));
}

}  // namespace

int main(int argc, char** argv) {
  if (!TheRig().listed) std::fprintf(stderr, "the library did not list the producer's cameras\n");
  Register();
  bench::RunWithRatios(argc, argv);
  return 0;
}
