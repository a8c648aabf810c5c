// Processor features that pick the vector kernels, detected once per process. Tests may
// force a lower level to run every kernel path on one machine.
#pragma once

#include <optional>

struct VectorFeatures {
  bool avx2 = false;   // leaf 7, sub-leaf 0, EBX bit 5
  bool sse41 = false;  // leaf 1, ECX bit 19
  bool ssse3 = false;  // leaf 1, ECX bit 9
  bool avx512vbmi = false;  // AVX-512 BW and VBMI with the register state enabled by the system
};

// The features in force: the detected ones, or the test override.
const VectorFeatures& Cpu();

// Detected from the processor identification, ignoring any override.
const VectorFeatures& CpuDetected();

// Test hook: force the given features (never more than detected), or clear with nullopt.
void SetCpuFeaturesForTest(std::optional<VectorFeatures> forced);

// The global SIMD switch (bit 0x4000 of the private flag word), read at each call by the
// raw-frame operations that run outside a pipeline.
bool GlobalSimdOn();
