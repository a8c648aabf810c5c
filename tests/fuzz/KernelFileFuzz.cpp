// The user kernel file reader: any bytes. What it accepts must be safe to convolve with and
// must read back the same after writing.
#include "app/imaging/KernelFile.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<KernelArray> list = ReadKernelFile(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!list) return 0;
  for (const KernelPtr& k : *list) {
    if (k->width < 1 || k->width > 9 || k->height < 1 || k->height > 9 || k->count < 0 || k->count > 81)
      __builtin_trap();
    for (int32_t i = 0; i < k->count; ++i) {
      const int64_t col = int64_t(k->anchorX) + k->offsets[2 * i], row = int64_t(k->anchorY) - k->offsets[2 * i + 1];
      if (col < 0 || col >= k->width || row < 0 || row >= k->height) __builtin_trap();
      (void)k->weights[i];
    }
  }
  const std::string again = WriteKernelFile(*list);
  const std::optional<KernelArray> back = ReadKernelFile(again);
  if (!back || back->size() != list->size() || WriteKernelFile(*back) != again) __builtin_trap();
  return 0;
}
