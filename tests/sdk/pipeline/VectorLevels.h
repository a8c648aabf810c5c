// The processor levels the pipeline tests force, by name (each capped at what the processor has).
#pragma once

#include "sdk/pipeline/CpuFeatures.h"

namespace vector_levels {

inline constexpr VectorFeatures kAvx512{.avx2 = true, .sse41 = true, .ssse3 = true, .avx512vbmi = true, .bmi = true};
// AVX2 with BMI1, no AVX-512.
inline constexpr VectorFeatures kAvx2{.avx2 = true, .sse41 = true, .ssse3 = true, .bmi = true};
// AVX2 without BMI1: the 16-bit table rows then take their plain loops.
inline constexpr VectorFeatures kAvx2NoBmi{.avx2 = true, .sse41 = true, .ssse3 = true};
inline constexpr VectorFeatures kSse41{.sse41 = true, .ssse3 = true};
inline constexpr VectorFeatures kSsse3{.ssse3 = true};
inline constexpr VectorFeatures kPlain{};

}  // namespace vector_levels
