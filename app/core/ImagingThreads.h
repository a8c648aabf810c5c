// Row bands over a fixed pool of threads for the pixel workers whose pass reads a snapshot and
// writes an output. Bands do not depend on the thread count, and each output row is computed by
// exactly one band, so results are identical for every count.
#pragma once

#include <cstddef>
#include <functional>

namespace imaging {

// Threads the workers use: 0 (the default) means every core the process may run on; tests set 1
// or a fixed count.
void SetImagingThreads(unsigned count);
unsigned ImagingThreads();
unsigned UsableCores();

// Whether the workers run their AVX2 variants: when the processor query has AVX2.
bool UseAvx2();
// The same for the AVX-512 variants (with byte permutes); off whenever AVX2 is off.
bool UseAvx512();

// Calls body(first, last) for row bands [first, last) covering [0, rows), bands of `band` rows
// (the last band may be shorter), spread over the pool; returns when all are done.
void ForEachRowBand(size_t rows, size_t band, const std::function<void(size_t, size_t)>& body);
// Rows of a band of the passes that count values (histograms) or map them (tone tables).
inline constexpr size_t kTableRowBand = 64;

}  // namespace imaging
