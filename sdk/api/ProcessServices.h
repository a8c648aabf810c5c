// Process-wide services of the library: the processor probe, the host-program check and the
// processor-latency policy that keeps frame delivery smooth while cameras stream.
//
// Latency policy (the "CpuPolicy" setting): 0 nothing; 1 a low-latency request while any
// camera streams, made through PM-QoS here (the request file /dev/cpu_dma_latency is held open
// with the requested latency; closing it withdraws the request); 2 the processor-usage
// monitor, a thread that keeps one processor busy while the system is mostly idle. Policy 1
// falls back to 2 when the request file cannot be opened for writing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct ProcessorInfo {
  uint32_t logicalCount = 1;
  bool ssse3 = false;
  bool sse41 = false;
  bool avx2 = false;
  // The SIMD level in the bit form of the vector library's feature mask (0x4 SSE2 ...
  // 0x100000 AVX-512), for the start-up line.
  uint32_t vectorFeatures = 0;
};

// Filled by ProbeProcessor at start-up for the start-up line and the usage monitor; the vector
// paths ask win::Cpu() instead.
extern ProcessorInfo g_processor;

// CPUID leaves 0, 1 and 7 (a leaf above the highest one counts as absent) and the number of
// logical processors.
void ProbeProcessor();
// The one start-up line for the highest vector level ("ipp: avx2" ...); empty for none.
const char* VectorFeatureLine(uint32_t features);

// Host programs that want the second raw form: the executable's file name without folder
// and extension, compared exactly.
bool IsRaw2Host(const std::string& executablePath);

// Latency policy.
struct CpuTimes {
  uint64_t total = 0;  // all processor time, idle included
  uint64_t idle = 0;
};
// Usage in percent from the oldest to the newest sample (0 when no time passed).
uint32_t CpuUsagePercent(const CpuTimes& oldest, const CpuTimes& newest);

// Start-up: binds the request file under policy 1 (else forces policy 2).
void CpuPolicyInit();
// A camera starts (start true) or stops streaming, with its model's capability flags and its
// latency setting (negative: no request).
void CpuPolicyHook(bool start, uint64_t modelFlags, int32_t latency);
// Unload: ends the monitor and withdraws a request that is still held, without waiting long.
void CpuPolicyShutdown();

// Observations and seams for tests.
struct CpuPolicyState {
  uint32_t policy;
  int32_t requests;      // cameras holding a request
  bool requestHeld;      // the PM-QoS file is open
  int32_t heldLatency;   // value written into it
  bool monitorRunning;
  uint64_t monitorSamples;
  uint32_t lastUsage;
};
CpuPolicyState CpuPolicyStateForTest();
void SetPmQosPathForTest(const std::string& path);  // empty: the system's file
void SetCpuTimesSourceForTest(std::function<CpuTimes()> source);  // null: /proc/stat
