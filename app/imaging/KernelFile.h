// The user kernel files ("morkernel.dat", "conkernel.dat"): a list of named kernels, little-endian.
// Newer files start with the marker -1 and keep names as UTF-16; older ones start with the count
// and keep names as bytes. Both are read; the newer form is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/imaging/ConvolutionKernel.h"

struct KernelDeleter {
  void operator()(ConvolutionKernel* kernel) const { ConvolutionKernel::Free(kernel); }
};
using KernelPtr = std::unique_ptr<ConvolutionKernel, KernelDeleter>;
using KernelArray = std::vector<KernelPtr>;

// Limits of a record the editor can make; a file beyond them is damaged.
constexpr int kKernelMaxSide = 9;
constexpr int kKernelMaxElements = kKernelMaxSide * kKernelMaxSide;
constexpr int kKernelMaxNameUnits = 255;
// The editor's boost range.
constexpr int kKernelMaxBoost = 255;
// The convolution sums 8-bit samples times the weights in 32 bits: 255 x the sum of the weights'
// magnitudes must stay within int32_t.
constexpr int64_t kKernelMaxWeightMagnitude = INT32_MAX / 255;

// The weights can be summed by the convolution without wrapping.
bool KernelWeightsFit(const int32_t* weights, int32_t count);

// The kernels of one file in file order; nullopt for a damaged file (nothing of it is kept).
// A negative count gives an empty list.
std::optional<KernelArray> ReadKernelFile(std::string_view bytes);
// The bytes of a file in the newer form, kernels in array order.
std::string WriteKernelFile(const KernelArray& kernels);

// A byte name of an older file: UTF-8 when valid, else Windows-1252; up to the first zero byte.
std::u16string DecodeByteName(std::string_view bytes);
