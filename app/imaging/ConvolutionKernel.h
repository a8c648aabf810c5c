// A named convolution kernel or structuring element and the built-in table of 48 kernels.
#pragma once

#include <cstdint>

struct ConvolutionKernel {
  int32_t width;
  int32_t height;
  int32_t anchorX;  // column of the reference pixel, from the left
  int32_t anchorY;  // row of the reference pixel, from the top
  int32_t count;    // taps
  int32_t bias;     // added after the division
  const int32_t* offsets;  // count pairs (dx, dy); dy grows upwards in the picture
  const char16_t* name;
  const int32_t* weights;  // one per tap

  // A record owning its own copies of the offsets, weights and name; null for null or no memory.
  static ConvolutionKernel* Clone(const ConvolutionKernel* kernel);
  // Frees a record made by Clone (null is fine).
  static void Free(ConvolutionKernel* kernel);
};

// Number of built-in records (the list of BuiltinKernelByIndex leaves out the three gauss kernels).
constexpr int kBuiltinKernelCount = 48;
constexpr int kBuiltinKernelListCount = 45;

// The built-in record at list index 0..44 (constant, never freed); null for other indices.
const ConvolutionKernel* BuiltinKernelByIndex(int index);
// The built-in record by its stored name ("gauss 3x3", "sculpt ", ...); null when unknown.
const ConvolutionKernel* BuiltinKernelByName(const char16_t* name);
// All 48 built-in records in table order.
const ConvolutionKernel* BuiltinKernel(int tableIndex);
