// A host that is careless with its camera handle, against the simulated network camera on
// loopback through the library's exports alone: closes and stops from the camera's own event
// callback, state-changing calls on one camera from two threads at once, calls with a handle
// already closed, and starts the camera refuses. Each runs in a child process that loads the library.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/include/nembra.h"
#include "tests/ChildProcess.h"
#include "tests/sdk/LoadedExports.h"
#include "tests/sdk/gige/GigeHarness.h"
#include "tests/sim/gige/SimGigeCamera.h"

// Live heap bytes under the sanitizers' allocator (absent in the optimised tree).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// Names of their own: the GigE tests share unity batches.
namespace handle_safety {

using gige::sim::SimGigeCamera;

using Api = sdk_host::Exports;
using sdk_host::StopAtFirstImage;
using sdk_host::StopRound;

bool BindAll(void* lib, Api& a) { return sdk_host::BindExports(lib, a); }

// Entries of a /proc folder of this process: its threads or its open descriptors.
int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}
int Threads() { return CountEntries("/proc/self/task"); }
int Descriptors() { return CountEntries("/proc/self/fd"); }
size_t HeapBytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

// The simulated camera and the library, loaded and pointed at it.
struct Host {
  std::filesystem::path dir;
  std::unique_ptr<SimGigeCamera> sim;
  void* lib = nullptr;
  Api a;

  int Init(const char* tag) {
    dir = gige::test::HostSettings("gige-safety");
    CHILD_CHECK(!dir.empty(), 1);
    SimGigeCamera::Options o;
    o.info.flags |= (1ull << 3);  // hardware region
    o.info.model += tag;
    o.frameIntervalUs = 2000;
    sim = std::make_unique<SimGigeCamera>(o);
    sim->SetAutoStream(true);
    const std::string target = "127.0.0.1:" + std::to_string(sim->discoveryPort());
    setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
    lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) std::fprintf(stderr, "%s\n", dlerror());
    CHILD_CHECK(lib != nullptr, 1);
    CHILD_CHECK(BindAll(lib, a), 2);
    CHILD_CHECK(a.gigeEnable(nullptr, nullptr) >= 0, 3);
    std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
    CHILD_CHECK(gige::test::WaitFor([&] { return a.enumV2(list.data()) >= 1; }), 4);
    return 0;
  }
  ~Host() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// Waits (bounded, for a failing run) until f() holds.
bool Eventually(const std::function<bool()>& f) { return gige::test::WaitFor(f, 10000); }

// ---- close from the event callback ----

// The host's state of one round: the callback closes the handle at the first image.
struct CloseRound {
  Api* a = nullptr;
  HNembra h = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  std::atomic<int> afterClose{0};
};

void CloseAtFirstImage(unsigned event, void* ctx) {
  auto* r = static_cast<CloseRound*>(ctx);
  if (event != NEMBRA_EVENT_IMAGE) return;
  {
    std::lock_guard l(r->mu);
    if (r->closed) {
      ++r->afterClose;
      return;
    }
  }
  r->a->close(r->h);
  std::lock_guard l(r->mu);
  r->closed = true;
  r->cv.notify_all();
}

int CloseFromCallbackSession() {
  Host host;
  if (int e = host.Init("-closecb")) return e;
  Api& a = host.a;
  int threads0 = 0, fds0 = 0;
  size_t heap0 = 0;
  // Each round's state outlives the session: a failing library may still call back into it.
  std::vector<std::unique_ptr<CloseRound>> rounds;
  for (int round = 0; round < 100; ++round) {
    CloseRound& r = *rounds.emplace_back(std::make_unique<CloseRound>());
    r.a = &a;
    // Opened and started at once after the last round's close: the device is free again.
    r.h = a.open(u"~SIMCAM1");
    if (!r.h) std::fprintf(stderr, "round %d: open failed\n", round);
    CHILD_CHECK(r.h != nullptr, 10);
    const NembraResult hr = a.startPull(r.h, &CloseAtFirstImage, &r);
    if (hr != NEMBRA_S_OK) std::fprintf(stderr, "round %d: start = 0x%08x\n", round, unsigned(hr));
    CHILD_CHECK(hr == NEMBRA_S_OK, 11);
    std::unique_lock l(r.mu);
    CHILD_CHECK(r.cv.wait_for(l, std::chrono::seconds(10), [&] { return r.closed; }), 12);
    l.unlock();
    // The handle is closed for the host as soon as the call returned.
    int w = 0, hgt = 0;
    CHILD_CHECK(a.getSize(r.h, &w, &hgt) == NEMBRA_E_INVALIDARG, 13);
    if (round == 9) {
      // Counted once the close of the round has ended all it owned.
      CHILD_CHECK(Eventually([&] { return !host.sim->connected(); }), 14);
      threads0 = Threads();
      fds0 = Descriptors();
      heap0 = HeapBytes();
    }
    CHILD_CHECK(r.afterClose == 0, 15);
  }
  CHILD_CHECK(Eventually([&] { return !host.sim->connected(); }), 16);
  // Threads and descriptors come back to what they were after ten rounds; the heap does not
  // grow by what ninety leaked closes would hold.
  if (!Eventually([&] { return Threads() <= threads0; }))
    std::fprintf(stderr, "threads %d, were %d\n", Threads(), threads0);
  CHILD_CHECK(Threads() <= threads0, 17);
  if (!Eventually([&] { return Descriptors() <= fds0; }))
    std::fprintf(stderr, "descriptors %d, were %d\n", Descriptors(), fds0);
  CHILD_CHECK(Descriptors() <= fds0, 18);
  const size_t heap = HeapBytes();
  if (heap > heap0 + (4u << 20)) std::fprintf(stderr, "heap %zu, was %zu\n", heap, heap0);
  CHILD_CHECK(heap <= heap0 + (4u << 20), 19);
  return 0;
}

// ---- stop from the event callback ----

int StopFromCallbackSession() {
  Host host;
  if (int e = host.Init("-stopcb")) return e;
  Api& a = host.a;
  static StopRound r;  // outlives the session: a failing library may still call back
  r.a = &a;
  r.h = a.open(u"~SIMCAM1");
  CHILD_CHECK(r.h != nullptr, 10);
  for (int round = 0; round < 5; ++round) {
    r.answer = 1;
    CHILD_CHECK(a.startPull(r.h, &StopAtFirstImage, &r) == NEMBRA_S_OK, 11);
    CHILD_CHECK(Eventually([&] { return r.answer != 1; }), 12);
    CHILD_CHECK(r.answer == NEMBRA_S_OK, 13);
    // The stop was true: the camera stops streaming, and a start right away is a new start.
    CHILD_CHECK(Eventually([&] { return !host.sim->streaming(); }), 14);
    CHILD_CHECK(a.startPull(r.h, &gige::test::IgnoreEvent, nullptr) == NEMBRA_S_OK, 15);
    CHILD_CHECK(a.stop(r.h) == NEMBRA_S_OK, 16);
  }
  if (r.images != 5 || r.afterStop != 0)
    std::fprintf(stderr, "images %d, after the stop %d\n", r.images.load(), r.afterStop.load());
  CHILD_CHECK(r.images == 5 && r.afterStop == 0, 17);
  a.close(r.h);
  return 0;
}

// ---- a failed start ----

// Events a host received, and how many came after its close had returned.
struct EventTally {
  std::atomic<int> events{0}, afterClose{0};
  std::atomic<bool> closed{false};
};

void TallyEvent(unsigned, void* ctx) {
  auto* t = static_cast<EventTally*>(ctx);
  ++t->events;
  if (t->closed) ++t->afterClose;
}

// The camera refuses to start acquiring: each start fails and leaves the threads and
// descriptors as they were before it; the camera still streams once it accepts the start, and
// after the close no callback comes.
int FailedStartSession() {
  Host host;
  if (int e = host.Init("-failstart")) return e;
  Api& a = host.a;
  constexpr uint32_t kAcquisitionStart = 0x10000002;
  constexpr int32_t kBusy = int32_t(0x800700AAu);
  static EventTally tally;  // outlives the session: a failing library may still call back
  // One good session first: what the library starts once per process is counted in the levels.
  HNembra h = a.open(u"~SIMCAM1");
  CHILD_CHECK(h != nullptr, 5);
  CHILD_CHECK(a.startPull(h, &TallyEvent, &tally) == NEMBRA_S_OK, 6);
  CHILD_CHECK(Eventually([&] { return tally.events > 0; }), 7);
  a.close(h);
  CHILD_CHECK(Eventually([&] { return !host.sim->connected(); }), 8);
  const int threadsClosed = Threads(), fdsClosed = Descriptors();
  h = a.open(u"~SIMCAM1");
  CHILD_CHECK(h != nullptr, 10);
  // The connection to the camera opens with the first start and stays while the handle is open.
  CHILD_CHECK(a.startPull(h, &TallyEvent, &tally) == NEMBRA_S_OK, 10);
  CHILD_CHECK(a.stop(h) == NEMBRA_S_OK, 10);
  const int threadsOpen = Threads(), fdsOpen = Descriptors();
  for (int round = 0; round < 3; ++round) {
    host.sim->SetStatusAnswer(kAcquisitionStart, kBusy);
    const NembraResult hr = a.startPull(h, &TallyEvent, &tally);
    if (hr >= 0) std::fprintf(stderr, "round %d: start = 0x%08x\n", round, unsigned(hr));
    CHILD_CHECK(hr < 0, 11);
    if (!Eventually([&] { return Threads() <= threadsOpen; }))
      std::fprintf(stderr, "round %d: threads %d, were %d\n", round, Threads(), threadsOpen);
    CHILD_CHECK(Threads() <= threadsOpen, 12);
    if (!Eventually([&] { return Descriptors() <= fdsOpen; }))
      std::fprintf(stderr, "round %d: descriptors %d, were %d\n", round, Descriptors(), fdsOpen);
    CHILD_CHECK(Descriptors() <= fdsOpen, 13);
    // The stream's start and stop reach the camera as datagrams its own thread reads: the stop of
    // the failed start comes there a little after the call returned.
    CHILD_CHECK(Eventually([&] { return !host.sim->streaming(); }), 14);
    // Nothing of the failed start stands in the way of the next one.
    host.sim->ClearStatusAnswer(kAcquisitionStart);
    const int before = tally.events;
    CHILD_CHECK(a.startPull(h, &TallyEvent, &tally) == NEMBRA_S_OK, 15);
    CHILD_CHECK(Eventually([&] { return tally.events > before; }), 16);
    CHILD_CHECK(a.stop(h) == NEMBRA_S_OK, 17);
  }
  // The last start fails, and the host closes the camera.
  host.sim->SetStatusAnswer(kAcquisitionStart, kBusy);
  CHILD_CHECK(a.startPull(h, &TallyEvent, &tally) < 0, 18);
  a.close(h);
  tally.closed = true;
  CHILD_CHECK(Eventually([&] { return !host.sim->connected(); }), 19);
  if (!Eventually([&] { return Threads() <= threadsClosed; }))
    std::fprintf(stderr, "threads %d, were %d before the open\n", Threads(), threadsClosed);
  CHILD_CHECK(Threads() <= threadsClosed, 20);
  if (!Eventually([&] { return Descriptors() <= fdsClosed; }))
    std::fprintf(stderr, "descriptors %d, were %d before the open\n", Descriptors(), fdsClosed);
  CHILD_CHECK(Descriptors() <= fdsClosed, 21);
  // With none of the camera's threads left, no callback can still come.
  CHILD_CHECK(tally.afterClose == 0, 22);
  return 0;
}

// ---- image events and their frames ----

std::atomic<int> g_imageEvents{0};
void CountImageEvent(unsigned event, void*) {
  if (event == NEMBRA_EVENT_IMAGE) ++g_imageEvents;
}

// A host that pulls once per image event, but only after several frames have arrived. Each
// event finds its own frame, in order and as the camera sent it. An event outlives its frame
// only where the real-time mode keeps the newest frame alone, or where the host's own region
// change restarted the stream and so discarded the frames of the old region: then its pull
// answers "no frame yet" and leaves the host's buffer as it was.
int EventsAndFramesSession(int realTime, bool restart) {
  Host host;
  if (int e = host.Init(realTime ? "-events-rt" : restart ? "-events-roi" : "-events")) return e;
  Api& a = host.a;
  decltype(&Nembra_put_RealTime) putRealTime = nullptr;
  CHILD_CHECK(sdk_host::BindExport(host.lib, "Nembra_put_RealTime", putRealTime), 5);
  host.sim->SetAutoStream(false);  // the frames the test sends, and no others
  HNembra h = a.open(u"~SIMCAM1");
  CHILD_CHECK(h != nullptr, 10);
  CHILD_CHECK(a.putOption(h, 0x04, 1) >= 0, 11);  // raw frames: the camera's own bytes
  CHILD_CHECK(a.putOption(h, 0x41, 8) >= 0, 11);  // room for every frame sent
  CHILD_CHECK(a.putAutoExpoEnable(h, 0) >= 0, 11);
  CHILD_CHECK(putRealTime(h, realTime) >= 0, 12);
  CHILD_CHECK(a.startPull(h, &CountImageEvent, nullptr) == NEMBRA_S_OK, 13);
  CHILD_CHECK(Eventually([&] { return host.sim->streaming(); }), 14);
  constexpr int kFrames = 5;
  for (int i = 1; i <= kFrames; ++i) {
    // One at a time: each frame has raised its event before the next comes.
    host.sim->SendFrames(1);
    if (!Eventually([&] { return g_imageEvents == i; }))
      std::fprintf(stderr, "%d image events for %d frames\n", g_imageEvents.load(), i);
    CHILD_CHECK(g_imageEvents == i, 15);
  }
  if (restart) CHILD_CHECK(a.putRoi(h, 64, 32, 128, 64) == NEMBRA_S_OK, 25);
  const size_t bytes = host.sim->pixelBytes();
  std::vector<uint32_t> pulled;
  int pending = 0;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<uint8_t> buf(bytes + 64, 0xA5);
    NembraFrameInfo info{};
    info.seq = 0xFFFFFFFF;
    const NembraResult hr = a.pullV4(h, buf.data(), 0, 0, 0, &info);
    if (hr == NEMBRA_E_PENDING) {
      ++pending;
      CHILD_CHECK(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xA5; }), 16);
      CHILD_CHECK(info.seq == 0xFFFFFFFF, 17);
      continue;
    }
    if (hr != NEMBRA_S_OK) std::fprintf(stderr, "pull %d = 0x%08x\n", i, unsigned(hr));
    CHILD_CHECK(hr == NEMBRA_S_OK, 18);
    const std::vector<uint8_t> sent = host.sim->FrameBytes(info.seq);
    CHILD_CHECK(sent.size() >= bytes && std::equal(sent.begin(), sent.begin() + ptrdiff_t(bytes), buf.begin()), 19);
    CHILD_CHECK(pulled.empty() || info.seq > pulled.back(), 20);
    pulled.push_back(info.seq);
  }
  if (restart) {
    // The frames of the old region went with the restart; the next one has the new size.
    CHILD_CHECK(pulled.empty() && pending == kFrames, 26);
    host.sim->SendFrames(1);
    CHILD_CHECK(Eventually([&] { return g_imageEvents == kFrames + 1; }), 27);
    std::vector<uint8_t> buf(bytes);
    NembraFrameInfo info{};
    CHILD_CHECK(a.pullV4(h, buf.data(), 0, 0, 0, &info) == NEMBRA_S_OK, 28);
    CHILD_CHECK(info.width == 128 && info.height == 64, 29);
  } else if (realTime < 0) {
    // The newest frame alone waited: the older events found theirs gone.
    CHILD_CHECK(pulled.size() == 1 && pulled[0] == host.sim->framesSent(), 21);
    CHILD_CHECK(pending == kFrames - 1, 22);
  } else {
    if (pending) std::fprintf(stderr, "%d of %d events found no frame\n", pending, kFrames);
    CHILD_CHECK(pending == 0, 23);
  }
  CHILD_CHECK(a.stop(h) == NEMBRA_S_OK, 24);
  a.close(h);
  return 0;
}

}  // namespace handle_safety

using namespace handle_safety;

TEST(HandleSafety, CloseFromTheEventCallbackReleasesEverythingEveryTime) {
  const int code = InChild(CloseFromCallbackSession);
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(HandleSafety, StopFromTheEventCallbackStopsTheStream) {
  const int code = InChild(StopFromCallbackSession);
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(HandleSafety, AFailedStartLeavesNothingRunning) {
  const int code = InChild(FailedStartSession);
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(HandleSafety, AnImageEventFindsItsFrameUnlessTheNewestAloneIsKeptOrTheHostRestarted) {
  const struct {
    int realTime;
    bool restart;
  } cases[] = {{0, false}, {1, false}, {-1, false}, {0, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "real-time mode " << k.realTime << (k.restart ? ", restarted" : ""));
    const int code = InChild([k] { return EventsAndFramesSession(k.realTime, k.restart); });
    ASSERT_NE(code, 100) << "the host session crashed";
    EXPECT_EQ(code, 0);
  }
}
