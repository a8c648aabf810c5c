// Processor features that pick the vector code paths of the camera library, the image library
// and the application, detected once per process. Tests may force a lower level, so every path
// runs on one machine.
#pragma once

#include <optional>

namespace win {

struct VectorFeatures {
  bool avx2 = false;        // leaf 7, sub-leaf 0, EBX bit 5, with the wide registers saved by the system
  bool sse41 = false;       // leaf 1, ECX bit 19
  bool ssse3 = false;       // leaf 1, ECX bit 9
  bool avx512vbmi = false;  // AVX-512 F, BW and VBMI with the register state enabled by the system
  bool popcnt = false;      // leaf 1, ECX bit 23
  bool bmi = false;         // leaf 7, sub-leaf 0, EBX bit 3 (BMI1)
};

// The features in force: the detected ones, or the test override.
const VectorFeatures& Cpu();

// Detected from the processor identification, ignoring any override.
const VectorFeatures& CpuDetected();

// Forces the given features (never more than detected), or clears with nullopt. Set it only
// while no vector work runs.
void SetCpuFeaturesForTest(std::optional<VectorFeatures> forced);

}  // namespace win
