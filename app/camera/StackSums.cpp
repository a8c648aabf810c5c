#include "app/camera/StackSums.h"

#include "platform/win/CpuFeatures.h"

namespace {

inline __attribute__((always_inline)) void AddRows(const uint8_t* frame, size_t width, size_t rows, size_t stride,
                                                   uint32_t* const sums[3]) {
  for (size_t y = 0; y < rows; ++y) {
    // Rows of the frame and of the planes never overlap: this lets the loop run on vectors.
    const uint8_t* __restrict p = frame + y * stride;
    uint32_t* __restrict b = sums[0] + y * width;
    uint32_t* __restrict g = sums[1] + y * width;
    uint32_t* __restrict r = sums[2] + y * width;
    for (size_t x = 0; x < width; ++x) {
      b[x] += p[3 * x];
      g[x] += p[3 * x + 1];
      r[x] += p[3 * x + 2];
    }
  }
}

// The three-byte pixels need shuffles that plain SSE2 lacks.
__attribute__((target("avx2"))) void AddRowsAvx2(const uint8_t* frame, size_t width, size_t rows, size_t stride,
                                                 uint32_t* const sums[3]) {
  AddRows(frame, width, rows, stride, sums);
}

}  // namespace

void AccumulateFrame(const uint8_t* frame, size_t width, size_t rows, size_t stride, uint32_t* const sums[3]) {
  if (win::Cpu().avx2) AddRowsAvx2(frame, width, rows, stride, sums);
  else AddRows(frame, width, rows, stride, sums);
}
