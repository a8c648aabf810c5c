/*
 * Works out which vector instructions may be used, once, and lets tests lower the answer. Cpu
 * returns g_effective while g_forced holds a value, and otherwise the static result that
 * CpuDetected fills on its first call.
 */
#include "platform/win/CpuFeatures.h"

#include <cpuid.h>

namespace win {
namespace {

VectorFeatures Detect() {
  VectorFeatures f;
  unsigned a, b, c, d;
  unsigned highest = __get_cpuid_max(0, nullptr);
  if (highest >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
    f.sse41 = (c >> 19) & 1;
    f.ssse3 = (c >> 9) & 1;
    f.popcnt = (c >> 23) & 1;
  }
  // The compiler's checks also ask the system whether it saves the wider registers: AVX2 code
  // where it does not would stop at its first instruction.
  __builtin_cpu_init();
  // Leaf 7 is read only if the processor reports it; otherwise avx2 and bmi keep their false
  // defaults.
  if (highest >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = ((b >> 5) & 1) && __builtin_cpu_supports("avx2");
    f.bmi = (b >> 3) & 1;
  }
  f.avx512vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vbmi");
  return f;
}

std::optional<VectorFeatures> g_forced;
VectorFeatures g_effective;

}  // namespace

const VectorFeatures& CpuDetected() {
  static const VectorFeatures detected = Detect();
  return detected;
}

const VectorFeatures& Cpu() { return g_forced ? g_effective : CpuDetected(); }

void SetCpuFeaturesForTest(std::optional<VectorFeatures> forced) {
  if (forced) {
    const VectorFeatures& d = CpuDetected();
    // Each wish is combined with the detected feature, so a test cannot switch on instructions the
    // processor lacks.
    g_effective = {.avx2 = forced->avx2 && d.avx2,
                   .sse41 = forced->sse41 && d.sse41,
                   .ssse3 = forced->ssse3 && d.ssse3,
                   .avx512vbmi = forced->avx512vbmi && d.avx512vbmi,
                   .popcnt = forced->popcnt && d.popcnt,
                   .bmi = forced->bmi && d.bmi};
  }
  g_forced = forced;
}

}  // namespace win
