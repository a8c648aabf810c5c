#include "sdk/api/ProcessServices.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/win/Clock.h"
#include "platform/win/Event.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"

ProcessorInfo g_processor;

// ---- processor probe ----

void ProbeProcessor() {
  ProcessorInfo info;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  info.logicalCount = n > 0 ? uint32_t(n) : 1;
#if defined(__x86_64__) || defined(__i386__)
  const unsigned highest = __get_cpuid_max(0, nullptr);
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (highest >= 1) {
    __cpuid_count(1, 0, a, b, c, d);
    info.ssse3 = c & (1u << 9);
    info.sse41 = c & (1u << 19);
    if (d & (1u << 26)) info.vectorFeatures |= 0x4;
    if (c & (1u << 0)) info.vectorFeatures |= 0x8;
    if (info.ssse3) info.vectorFeatures |= 0x10;
    if (info.sse41) info.vectorFeatures |= 0x40;
    if (c & (1u << 20)) info.vectorFeatures |= 0x80;
    if (c & (1u << 28)) info.vectorFeatures |= 0x100;
  }
  if (highest >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    info.avx2 = b & (1u << 5);
    if (info.avx2) info.vectorFeatures |= 0x8000;
    if (b & (1u << 16)) info.vectorFeatures |= 0x100000;
  }
#endif
  g_processor = info;
}

const char* VectorFeatureLine(uint32_t f) {
  static const struct {
    uint32_t bit;
    const char* line;
  } levels[] = {{0x100000, "ipp: avx512"}, {0x8000, "ipp: avx2"}, {0x100, "ipp: avx"},   {0x80, "ipp: sse4.2"},
                {0x40, "ipp: sse4.1"},     {0x10, "ipp: ssee3"}, {0x8, "ipp: sse3"},   {0x4, "ipp: sse2"}};
  for (const auto& l : levels)
    if (f & l.bit) return l.line;
  return "";
}

bool IsRaw2Host(const std::string& executablePath) {
  const std::string stem = std::filesystem::path(executablePath).stem().string();
  return stem == "SharpCap" || stem == "FireCapture";
}

// ---- latency policy ----

namespace {

constexpr const char* kPmQosPath = "/dev/cpu_dma_latency";
constexpr size_t kUsageRing = 50;
// Unload waits at most this long for the monitor to notice it should end.
constexpr uint32_t kShutdownWaitMs = 2000;

struct PolicyState {
  std::timed_mutex powerLock;
  std::atomic<int32_t> requests{0};
  std::string pmQosPath;  // empty: the system's file
  int requestFd = -1;
  int32_t heldLatency = 0;
  std::function<CpuTimes()> timesSource;
  std::thread monitor;
  std::shared_ptr<win::Event> monitorDone;
  std::atomic<uint64_t> samples{0};
  std::atomic<uint32_t> lastUsage{0};
};

// Never destroyed: the unload path may run after other static objects are gone.
PolicyState& S() {
  static PolicyState* s = new PolicyState;
  return *s;
}

std::string PmQosPath() { return S().pmQosPath.empty() ? kPmQosPath : S().pmQosPath; }

CpuTimes ReadProcStat() {
  std::ifstream f("/proc/stat");
  std::string cpu;
  f >> cpu;
  CpuTimes t;
  uint64_t v = 0;
  for (int i = 0; i < 8 && f >> v; ++i) {
    t.total += v;
    if (i == 3 || i == 4) t.idle += v;  // idle and I/O wait
  }
  return t;
}

// One millisecond of the process clock, giving the processor away in every pass when asked.
void BusyWaitMs(bool yield) {
  win::Clock& c = win::DefaultClock();
  const uint64_t start = c.NowUs();
  while (c.NowUs() - start <= 1000 && S().requests.load() != 0) {
    if (yield) sched_yield();
  }
}

void MonitorBody(std::shared_ptr<win::Event> done) {
  sched_param idle{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
  if (LogTraceOn()) LogPrint("%s: <--", "thread_cpu_usage");
  std::vector<CpuTimes> ring(kUsageRing);
  size_t taken = 0;
  while (S().requests.load() != 0) {
    const auto& source = S().timesSource;
    ring[taken % kUsageRing] = source ? source() : ReadProcStat();
    ++taken;
    S().samples.store(taken);
    if (taken < kUsageRing) {
      BusyWaitMs(false);
      continue;
    }
    const CpuTimes& newest = ring[(taken - 1) % kUsageRing];
    const CpuTimes& oldest = ring[taken % kUsageRing];
    const uint32_t usage = CpuUsagePercent(oldest, newest);
    S().lastUsage.store(usage);
    BusyWaitMs(usage >= 20);
  }
  if (LogTraceOn()) LogPrint("%s: -->", "thread_cpu_usage");
  done->Set();
}

// Under the power lock.
void StartMonitor() {
  auto done = std::make_shared<win::Event>(true, false);
  S().monitorDone = done;
  S().samples.store(0);
  S().monitor = std::thread(MonitorBody, done);
}

// Under the power lock. waitMs bounds the wait at unload; kInfinite otherwise.
void CleanupMonitor(uint32_t waitMs) {
  if (LogTraceOn()) LogPrint("%s", "cleanup_cpu_usage");
  if (!S().monitor.joinable()) return;
  if (S().monitorDone->Wait(waitMs)) S().monitor.join();
  else S().monitor.detach();  // never hang an unloading process on it
  S().monitorDone.reset();
}

// Under the power lock.
void StartRequest(int32_t latency) {
  if (LogTraceOn()) LogPrint("%s", "start_cpu_powrprof");
  const int fd = open(PmQosPath().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, &latency, sizeof latency) != ssize_t(sizeof latency)) {
    close(fd);
    return;
  }
  S().requestFd = fd;
  S().heldLatency = latency;
}

// Under the power lock. Closing the file withdraws the request.
void StopRequest() {
  if (LogTraceOn()) LogPrint("%s", "stop_cpu_powrprof");
  if (S().requestFd >= 0) close(S().requestFd);
  S().requestFd = -1;
}

}  // namespace

uint32_t CpuUsagePercent(const CpuTimes& oldest, const CpuTimes& newest) {
  const uint64_t total = newest.total - oldest.total;
  const uint64_t idle = newest.idle - oldest.idle;
  if (newest.total <= oldest.total || idle > total) return 0;
  return uint32_t((total - idle) * 100 / total);
}

void CpuPolicyInit() {
  if (g_cfg.CpuPolicy.load() == 1) {
    const int fd = open(PmQosPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
    } else {
      if (LogErrorOn()) LogPrint("%s: failed to init powrprof, force cpu policy to usage", "InitDll");
      g_cfg.CpuPolicy = 2;
    }
  }
}

void CpuPolicyHook(bool start, uint64_t flags, int32_t latency) {
  if ((flags & FLAG_DDR) || latency < 0) return;
  const uint32_t policy = g_cfg.CpuPolicy.load();
  if (policy == 2 && (g_processor.logicalCount < 2 || (flags & FLAG_BIT24))) return;
  if (policy != 1 && policy != 2) return;
  std::lock_guard lk(S().powerLock);
  if (start) {
    if (S().requests.fetch_add(1) != 0) return;
    if (policy == 1) StartRequest(latency);
    else StartMonitor();
  } else {
    // A stop without its start must not push the count below zero.
    int32_t n = S().requests.load();
    while (n > 0 && !S().requests.compare_exchange_weak(n, n - 1)) {
    }
    if (n != 1) return;
    if (policy == 1) StopRequest();
    else CleanupMonitor(win::kInfinite);
  }
}

void CpuPolicyShutdown() {
  // A thread stuck in a camera start or stop must not block the process's exit.
  // The deadline is on the system clock: that wait is pthread_mutex_timedlock, which the thread
  // checker follows; the steady clock's wait (pthread_mutex_clocklock) is invisible to it, and it
  // would then take the unlock below for the unlock of a mutex nobody holds.
  const bool locked =
      S().powerLock.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(kShutdownWaitMs));
  S().requests.store(0);
  CleanupMonitor(kShutdownWaitMs);
  // A request still held by a streaming camera is withdrawn, so the system's setting comes back.
  if (S().requestFd >= 0) StopRequest();
  if (locked) S().powerLock.unlock();
}

CpuPolicyState CpuPolicyStateForTest() {
  std::lock_guard lk(S().powerLock);
  return {g_cfg.CpuPolicy.load(), S().requests.load(),     S().requestFd >= 0,       S().heldLatency,
          S().monitor.joinable(), S().samples.load(),      S().lastUsage.load()};
}

void SetPmQosPathForTest(const std::string& path) { S().pmQosPath = path; }
void SetCpuTimesSourceForTest(std::function<CpuTimes()> source) { S().timesSource = std::move(source); }
