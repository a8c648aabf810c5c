// A host that is careless with its camera handle, against the simulated network camera on
// loopback through the library's exports alone: closes and stops from the camera's own event
// callback, state-changing calls on one camera from two threads at once, and calls with a
// handle already closed. Each runs in a child process that loads the library.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>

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
    char tmpl[] = "/tmp/gige-safety.XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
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
