// Large new blocks ask for huge pages before their first touch: on this kind of machine a page
// fault per 4 KB dominates filling a camera-sized image otherwise.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace imaging {

inline void AdviseHugePages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kPage = 4096;
  if (bytes < (size_t(8) << 20)) return;
  const uintptr_t first = (uintptr_t(block) + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (uintptr_t(block) + bytes) & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block, (void)bytes;
#endif
}

}  // namespace imaging
