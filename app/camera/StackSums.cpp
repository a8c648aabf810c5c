#include "app/camera/StackSums.h"

void AccumulateFrame(const uint8_t* frame, size_t width, size_t rows, size_t stride, uint32_t* const sums[3]) {
  uint32_t* b = sums[0];
  uint32_t* g = sums[1];
  uint32_t* r = sums[2];
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* p = frame + y * stride;
    uint32_t* bb = b + y * width;
    uint32_t* gg = g + y * width;
    uint32_t* rr = r + y * width;
    for (size_t x = 0; x < width; ++x, p += 3) {
      bb[x] += p[0];
      gg[x] += p[1];
      rr[x] += p[2];
    }
  }
}
