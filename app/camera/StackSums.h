// The video stacker's sums: three 32-bit planes, one per byte of a 24-bit pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// Adds a 24-bit frame (rows stride bytes apart) to the planes of width x rows sums each, in the
// order of the pixel's bytes (blue, green, red).
void AccumulateFrame(const uint8_t* frame, size_t width, size_t rows, size_t stride, uint32_t* const sums[3]);
