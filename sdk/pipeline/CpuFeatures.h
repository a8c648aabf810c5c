// The processor query, as the camera library's kernels name it, and the global SIMD switch.
#pragma once

#include "platform/win/CpuFeatures.h"

using win::Cpu;
using win::CpuDetected;
using win::SetCpuFeaturesForTest;
using win::VectorFeatures;

// The global SIMD switch (bit 0x4000 of the private flag word), read at each call by the
// raw-frame operations that run outside a pipeline.
bool GlobalSimdOn();
