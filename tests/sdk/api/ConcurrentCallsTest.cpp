// A host that is careless with one camera handle, through the exports of the library with a
// simulated camera plugged in: state-changing calls on one camera from two threads at once,
// a stop from the camera's own event callback, and calls with a handle already closed. Each
// session runs in a child process of its own, forked from one that has loaded the library (a
// load under the sanitizers costs more than most sessions); a hang ends it by alarm.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sdk/include/nembra.h"
#include "tests/ChildProcess.h"
#include "tests/sdk/LoadedExports.h"

// Names of their own: the camera-object tests share unity batches.
namespace concurrent_calls {

using Api = sdk_host::Exports;
using sdk_host::StopAtFirstImage;
using sdk_host::StopRound;

// The process the sessions are forked from: the library with the simulated camera, loaded once
// with a registry folder of its own.
struct Loader {
  std::filesystem::path registry;
  void* lib = nullptr;
};
Loader loader;

size_t ThreadCount() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                              std::filesystem::directory_iterator{}));
}

int LoadLibrary() {
  char tmpl[] = "/tmp/concurrent-calls.XXXXXX";
  CHILD_CHECK(mkdtemp(tmpl) != nullptr, 5);
  loader.registry = tmpl;
  setenv("NEMBRA_REGISTRY_DIR", tmpl, 1);
  const size_t threads = ThreadCount();
  loader.lib = dlopen(NEMBRA_SIM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!loader.lib) std::fprintf(stderr, "%s\n", dlerror());
  CHILD_CHECK(loader.lib != nullptr, 1);
  // A thread started by the load would be missing in every forked session.
  CHILD_CHECK(ThreadCount() == threads, 6);
  return 0;
}

// Each session finds the registry as a load of its own would: empty.
void EmptyRegistry() {
  for (const auto& e : std::filesystem::directory_iterator(loader.registry)) std::filesystem::remove_all(e.path());
}

void RemoveRegistry() {
  if (!loader.registry.empty()) std::filesystem::remove_all(loader.registry);
}

// Runs each session in a child of the loader; each returns 0 or the number of its failed check.
std::vector<int> RunSessions(const std::vector<std::function<int()>>& sessions) {
  return InChildrenOfOne(LoadLibrary, EmptyRegistry, sessions, RemoveRegistry);
}

// Opens the simulated camera through the loaded library.
struct Session {
  Api a;
  HNembra h = nullptr;

  int Init() {
    alarm(120);  // a deadlock ends the child, and the test with it
    const bool bound = sdk_host::BindExports(loader.lib, a);
    CHILD_CHECK(bound, 2);
    std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
    CHILD_CHECK(a.enumV2(list.data()) >= 1, 3);
    h = a.open(list[0].id);
    CHILD_CHECK(h != nullptr, 4);
    return 0;
  }
};

std::atomic<int> g_images{0};
void CountImages(unsigned event, void*) {
  if (event == NEMBRA_EVENT_IMAGE) ++g_images;
}

// Polls (bounded, for a failing run) until f() holds.
bool Eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 5000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

// Frames still arrive: started, an image announced and pulled, stopped.
int StillStreams(Session& s) {
  s.a.stop(s.h);
  g_images = 0;
  CHILD_CHECK(s.a.startPull(s.h, &CountImages, nullptr) == NEMBRA_S_OK, 30);
  s.a.pause(s.h, 0);  // a pause the pair left set outlives its stops
  std::vector<uint8_t> buf(64 * 48 * 8);
  NembraFrameInfo info{};
  CHILD_CHECK(Eventually([&] { return g_images > 0 && s.a.pullV4(s.h, buf.data(), 0, 24, 0, &info) == 0; }), 31);
  CHILD_CHECK(s.a.stop(s.h) == NEMBRA_S_OK, 32);
  return 0;
}

// One state-changing call, the i-th of its thread.
using Op = std::function<void(const Api&, HNembra, int)>;
struct NamedOp {
  const char* name;
  Op op;
};
struct Pair {
  std::string name;
  Op first, second;
};

// The host's state-changing calls on one camera; each alternates between two settings.
const NamedOp kOps[] = {
    {"start/stop",
     [](const Api& a, HNembra h, int) {
       a.startPull(h, &CountImages, nullptr);
       a.stop(h);
     }},
    {"region",
     [](const Api& a, HNembra h, int i) {
       if (i & 1) a.putRoi(h, 8, 8, 32, 24);
       else a.putRoi(h, 0, 0, 0, 0);
     }},
    {"binning", [](const Api& a, HNembra h, int i) { a.putBinning(h, i & 1 ? "2x2" : "1x1", nullptr); }},
    {"size", [](const Api& a, HNembra h, int) { a.putESize(h, 0); }},
    {"bit depth", [](const Api& a, HNembra h, int i) { a.putOption(h, 0x06, i & 1); }},
    {"exposure", [](const Api& a, HNembra h, int i) { a.putExpoTime(h, 1000 + unsigned(i)); }},
    {"gain", [](const Api& a, HNembra h, int i) { a.putExpoAGain(h, i & 1 ? 200 : 100); }},
    {"automatic exposure", [](const Api& a, HNembra h, int i) { a.putAutoExpoEnable(h, i & 1); }},
    {"pause", [](const Api& a, HNembra h, int i) { a.pause(h, i & 1); }},
    {"speed", [](const Api& a, HNembra h, int i) { a.putSpeed(h, (unsigned short)(i & 1)); }},
    {"trigger",
     [](const Api& a, HNembra h, int i) {
       a.putOption(h, 0x0B, i & 1);
       a.trigger(h, 1);
     }},
    {"snap", [](const Api& a, HNembra h, int) { a.snap(h, 0); }},
};

// Every unordered pair of the calls above, each call also beside itself, dealt out among slices:
// pair k to slice k % kSlices. Dealt rather than cut, since neighbouring pairs share a call and
// some calls (a bit depth change makes the frame pipeline anew) cost far more than others.
constexpr size_t kSlices = 6;
std::vector<Pair> PairsOfSlice(size_t slice) {
  std::vector<Pair> pairs;
  const size_t n = std::size(kOps);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i; j < n; ++j, ++k)
      if (k % kSlices == slice)
        pairs.push_back({std::string(kOps[i].name) + " beside " + kOps[j].name, kOps[i].op, kOps[j].op});
  return pairs;
}

int PairSession(const Pair& p) {
  Session s;
  if (int e = s.Init()) return e;
  // The host's own exposure: the pairs are the host's calls, not the automatic exposure.
  CHILD_CHECK(s.a.putAutoExpoEnable(s.h, 0) >= 0, 9);
  CHILD_CHECK(s.a.startPull(s.h, &CountImages, nullptr) == NEMBRA_S_OK, 10);
  std::atomic<bool> go{false};
  auto run = [&](const Op& op) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 25; ++i) op(s.a, s.h, i);
  };
  std::thread t1(run, p.first), t2(run, p.second);
  go = true;
  t1.join();
  t2.join();
  s.a.putBinning(s.h, "1x1", nullptr);
  s.a.putRoi(s.h, 0, 0, 0, 0);
  s.a.putOption(s.h, 0x0B, 0);  // free-running again after the trigger calls
  if (int e = StillStreams(s)) return e;
  s.a.close(s.h);
  return 0;
}

// A handle already closed is answered as a null one, whichever call it reaches.
int ClosedHandleSession() {
  Session s;
  if (int e = s.Init()) return e;
  CHILD_CHECK(s.a.startPull(s.h, &CountImages, nullptr) == NEMBRA_S_OK, 10);
  s.a.close(s.h);
  int w = 0, hgt = 0;
  std::vector<uint8_t> buf(64 * 48 * 8);
  NembraFrameInfo info{};
  CHILD_CHECK(s.a.getSize(s.h, &w, &hgt) == NEMBRA_E_INVALIDARG, 11);
  CHILD_CHECK(s.a.putExpoTime(s.h, 2000) == NEMBRA_E_INVALIDARG, 12);
  CHILD_CHECK(s.a.pullV4(s.h, buf.data(), 0, 24, 0, &info) == NEMBRA_E_INVALIDARG, 13);
  CHILD_CHECK(s.a.startPull(s.h, &CountImages, nullptr) == NEMBRA_E_INVALIDARG, 14);
  CHILD_CHECK(s.a.stop(s.h) == NEMBRA_E_INVALIDARG, 15);
  s.a.close(s.h);  // a second close does nothing
  // So is a handle the library never gave out.
  int notACamera = 0;
  CHILD_CHECK(s.a.getSize(reinterpret_cast<HNembra>(&notACamera), &w, &hgt) == NEMBRA_E_INVALIDARG, 16);
  return 0;
}

// A stop from the camera's own event callback answers true: the stream stops once the callback
// has returned, so no image follows and the host can start the camera again.
int StopFromCallbackSession() {
  Session s;
  if (int e = s.Init()) return e;
  static StopRound r;  // outlives the session: a failing library may still call back
  r.a = &s.a;
  r.h = s.h;
  for (int round = 0; round < 5; ++round) {
    r.answer = 1;
    CHILD_CHECK(s.a.startPull(s.h, &StopAtFirstImage, &r) == NEMBRA_S_OK, 10);
    CHILD_CHECK(Eventually([&] { return r.answer != 1; }), 11);
    CHILD_CHECK(r.answer == NEMBRA_S_OK, 12);
    // Started again at once: the stop has ended the stream before this start runs.
    CHILD_CHECK(s.a.startPull(s.h, &CountImages, nullptr) == NEMBRA_S_OK, 13);
    CHILD_CHECK(s.a.stop(s.h) == NEMBRA_S_OK, 14);
  }
  CHILD_CHECK(r.images == 5 && r.afterStop == 0, 15);
  s.a.close(s.h);
  return 0;
}

}  // namespace concurrent_calls

using namespace concurrent_calls;

// Ordering is the caller's business; a crash or a deadlock is never the answer. One test for each
// slice of the pairs, so that sharded runs spread them over processes.
class ConcurrentCallPairs : public testing::TestWithParam<size_t> {};

TEST_P(ConcurrentCallPairs, TwoThreadsChangingOneCameraNeitherCrashNorHang) {
  const std::vector<Pair> pairs = PairsOfSlice(GetParam());
  ASSERT_FALSE(pairs.empty());
  std::vector<std::function<int()>> sessions;
  for (const Pair& p : pairs) sessions.push_back([&p] { return PairSession(p); });
  const std::vector<int> codes = RunSessions(sessions);
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(pairs[i].name);
    EXPECT_NE(codes[i], 100) << "crashed or hung";
    EXPECT_EQ(codes[i], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(, ConcurrentCallPairs, testing::Range(size_t(0), kSlices),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return "slice" + std::to_string(info.param + 1) + "of" + std::to_string(kSlices);
                         });

TEST(ConcurrentCalls, AClosedHandleIsRefusedAsANullOne) {
  const int code = RunSessions({ClosedHandleSession})[0];
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(ConcurrentCalls, StopFromTheEventCallbackStopsTheStream) {
  const int code = RunSessions({StopFromCallbackSession})[0];
  ASSERT_NE(code, 100) << "the host session crashed or hung";
  EXPECT_EQ(code, 0);
}
