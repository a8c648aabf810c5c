// Process services of the library: processor probe, host check, latency policy and backend
// start. Start-up variants run in child processes, each with its own registry store and a
// fake PM-QoS request file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/registry/Registry.h"
#include "tests/FakeClock.h"
#include "sdk/api/BackendStart.h"
#include "sdk/api/ProcessServices.h"
#include "sdk/api/Startup.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"

namespace fs = std::filesystem;

namespace {

class ProcessServices : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/procsvc.XXXXXX";
    dir = mkdtemp(tmpl);
    fs::create_directories(dir / "reg");
    pmqos = dir / "cpu_dma_latency";
    std::ofstream(pmqos).put('\0');
  }
  void TearDown() override { fs::remove_all(dir); }

  void Machine(const char* name, uint32_t value) {
    reg::Registry r(dir / "reg" / "machine.ini", "", true);
    ASSERT_EQ(r.Set(reg::Scope::Machine, "SYSTEM", name, reg::Value::Dword(value)), 0);
  }

  // Runs body after a full start-up in a child process; the child's exit code is the number
  // of the first failed check (0: all held).
  int InChild(const std::function<int()>& body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (FILE* quiet = freopen("/dev/null", "w", stderr); !quiet) _exit(99);  // the start-up report
      setenv("NEMBRA_REGISTRY_DIR", (dir / "reg").c_str(), 1);
      reg::Registry::ResetSdk();
      SetPmQosPathForTest(pmqos.string());
      LibraryStartup();
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }

  int32_t HeldValue() {
    int32_t v = -99;
    std::ifstream(pmqos, std::ios::binary).read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  }

  fs::path dir;
  fs::path pmqos;
};

#define CHECK_OR(n, cond) \
  if (!(cond)) return n

// Policy time that moves on as it is read: the usage monitor takes its samples whenever it gets
// the processor, with no one stepping the clock beside it.
class PolicyClockStepping : public win::Clock {
 public:
  uint64_t NowMs() override { return NowUs() / 1000; }
  uint64_t NowUs() override { return us_ += 250; }
  void SleepMs(uint32_t ms) override { us_ += uint64_t(ms) * 1000; }

 private:
  std::atomic<uint64_t> us_{1'000'000};
};

TEST_F(ProcessServices, ProbeMatchesTheProcessor) {
  ProbeProcessor();
  EXPECT_EQ(g_processor.logicalCount, uint32_t(sysconf(_SC_NPROCESSORS_ONLN)));
#if defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_EQ(g_processor.ssse3, bool(__builtin_cpu_supports("ssse3")));
  EXPECT_EQ(g_processor.sse41, bool(__builtin_cpu_supports("sse4.1")));
  EXPECT_EQ(g_processor.avx2, bool(__builtin_cpu_supports("avx2")));
  EXPECT_NE(g_processor.vectorFeatures & 0x4, 0u);  // every x86-64 has SSE2
#endif
  EXPECT_STREQ(VectorFeatureLine(0x8000 | 0x100 | 0x4), "ipp: avx2");
  EXPECT_STREQ(VectorFeatureLine(0x10 | 0x8), "ipp: ssee3");
  EXPECT_STREQ(VectorFeatureLine(0), "");
}

TEST_F(ProcessServices, Raw2HostsAreMatchedExactly) {
  EXPECT_TRUE(IsRaw2Host("/opt/x/SharpCap.exe"));
  EXPECT_TRUE(IsRaw2Host("FireCapture"));
  EXPECT_FALSE(IsRaw2Host("/opt/sharpcap"));
  EXPECT_FALSE(IsRaw2Host("/usr/bin/FireCaptureX"));
}

TEST_F(ProcessServices, UsageOverTheSampleRing) {
  EXPECT_EQ(CpuUsagePercent({1000, 500}, {2000, 1250}), 25u);
  EXPECT_EQ(CpuUsagePercent({1000, 500}, {1000, 500}), 0u);
  EXPECT_EQ(CpuUsagePercent({1000, 500}, {900, 400}), 0u);  // counter went back
}

TEST_F(ProcessServices, PowerRequestIsHeldWhileAnyCameraStreams) {
  Machine("CpuPolicy", 1);
  EXPECT_EQ(InChild([&] {
              CHECK_OR(1, CpuPolicyStateForTest().policy == 1);
              CpuPolicyHook(true, FLAG_CMOS, 7);
              CHECK_OR(2, CpuPolicyStateForTest().requestHeld && HeldValue() == 7);
              CpuPolicyHook(true, FLAG_CMOS, 0);  // second camera: no new request
              CHECK_OR(3, CpuPolicyStateForTest().requests == 2 && CpuPolicyStateForTest().heldLatency == 7);
              CpuPolicyHook(false, FLAG_CMOS, 0);
              CHECK_OR(4, CpuPolicyStateForTest().requestHeld);
              CpuPolicyHook(false, FLAG_CMOS, 7);
              CHECK_OR(5, !CpuPolicyStateForTest().requestHeld && CpuPolicyStateForTest().requests == 0);
              CpuPolicyHook(false, FLAG_CMOS, 7);  // a stop without a start
              CHECK_OR(6, CpuPolicyStateForTest().requests == 0);
              // Cameras that make no request.
              CpuPolicyHook(true, FLAG_CMOS, -1);
              CpuPolicyHook(true, FLAG_DDR, 5);
              CHECK_OR(7, CpuPolicyStateForTest().requests == 0);
              // A request still held at unload is withdrawn.
              CpuPolicyHook(true, FLAG_CMOS, 3);
              LibraryShutdown();
              CHECK_OR(8, !CpuPolicyStateForTest().requestHeld);
              return 0;
            }),
            0);
}

TEST_F(ProcessServices, WithoutTheRequestFileTheUsageMonitorRuns) {
  Machine("CpuPolicy", 1);
  fs::remove(pmqos);
  fs::create_directory(pmqos);  // cannot be opened for writing
  EXPECT_EQ(InChild([&] {
              CHECK_OR(1, CpuPolicyStateForTest().policy == 2);
              PolicyClockStepping clock;
              win::SetDefaultClock(&clock);
              uint64_t calls = 0;
              SetCpuTimesSourceForTest([&calls] {
                ++calls;
                return CpuTimes{calls * 100, calls * 70};  // 30 % busy
              });
              g_processor.logicalCount = 1;
              CpuPolicyHook(true, FLAG_CMOS, 0);
              CHECK_OR(2, !CpuPolicyStateForTest().monitorRunning && CpuPolicyStateForTest().requests == 0);
              g_processor.logicalCount = 4;
              CpuPolicyHook(true, FLAG_BIT24, 0);
              CHECK_OR(3, !CpuPolicyStateForTest().monitorRunning);
              CpuPolicyHook(true, FLAG_CMOS, 0);
              CHECK_OR(4, CpuPolicyStateForTest().monitorRunning);
              // Each millisecond of the policy clock takes one sample. The monitor runs at idle
              // priority, which a busy machine may leave without the processor for seconds.
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
              while (CpuPolicyStateForTest().monitorSamples < 60 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              CHECK_OR(5, CpuPolicyStateForTest().monitorSamples >= 60);
              CHECK_OR(6, CpuPolicyStateForTest().lastUsage == 30);
              CpuPolicyHook(true, FLAG_CMOS, 0);
              CpuPolicyHook(false, FLAG_CMOS, 0);
              CHECK_OR(7, CpuPolicyStateForTest().monitorRunning);
              LibraryShutdown();  // unload ends the monitor with a camera still streaming
              CHECK_OR(8, !CpuPolicyStateForTest().monitorRunning);
              return 0;
            }),
            0);
}

TEST_F(ProcessServices, LastStopEndsTheMonitor) {
  Machine("CpuPolicy", 2);
  EXPECT_EQ(InChild([&] {
              g_processor.logicalCount = 2;
              win::FakeClock clock;
              win::SetDefaultClock(&clock);
              CpuPolicyHook(true, 0, 0);
              CHECK_OR(1, CpuPolicyStateForTest().monitorRunning);
              CpuPolicyHook(false, 0, 0);
              CHECK_OR(2, !CpuPolicyStateForTest().monitorRunning);
              return 0;
            }),
            0);
}

TEST_F(ProcessServices, PolicyZeroDoesNothing) {
  Machine("CpuPolicy", 0);
  EXPECT_EQ(InChild([&] {
              CpuPolicyHook(true, 0, 0);
              CHECK_OR(1, CpuPolicyStateForTest().requests == 0 && !CpuPolicyStateForTest().requestHeld);
              return 0;
            }),
            0);
}

#undef CHECK_OR

TEST_F(ProcessServices, BackendStartsFindNothingUntilBackendsExist) {
  BackendStartResetForTest();
  EXPECT_EQ(DllInitPci(nullptr, nullptr), S_OK);
  EXPECT_EQ(Nembra_PciEnable(nullptr, nullptr), S_FALSE);
  const char16_t* none[] = {nullptr};
  EXPECT_EQ(Nembra_CtiEnable(nullptr, nullptr, none), S_OK);
  LibraryShutdown();  // nothing was created: nothing to destroy

  EXPECT_FALSE(bool(WrapHotplug(nullptr, nullptr)));
  int hits = 0;
  auto callable = WrapHotplug([](void* ctx) { ++*static_cast<int*>(ctx); }, &hits);
  callable();
  callable();
  EXPECT_EQ(hits, 2);
}

}  // namespace
