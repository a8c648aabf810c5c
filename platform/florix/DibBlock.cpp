#include "platform/florix/DibBlock.h"
#include "platform/florix/DibBlockUncleared.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace florix {

namespace {
// The block's size sits in front of it, then the length of its own mapping (0 for a heap
// block); 16 bytes keep the header aligned for any use.
constexpr size_t kPrefix = 16;
std::atomic<uint64_t> g_maxDibBytes{uint64_t(4) << 30};

// Blocks this large would get a fresh mapping from the heap anyway (its largest threshold). They
// get one of their own instead, aligned to 2 MB and marked for huge pages before the first touch:
// an image then faults in and is released a few large pages at a time instead of thousands of
// small ones, which on a virtual machine costs several times the writing of its pixels.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kOwnMappingFrom = size_t(32) << 20;

uint8_t* MapHugeAligned(size_t length) {
  const size_t span = length + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* raw = static_cast<uint8_t*>(p);
  auto* start = reinterpret_cast<uint8_t*>((uintptr_t(raw) + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
  if (start > raw) munmap(raw, size_t(start - raw));
  const size_t tail = size_t(raw + span - (start + length));
  if (tail) munmap(start + length, tail);
#ifdef MADV_HUGEPAGE
  madvise(start, length, MADV_HUGEPAGE);
#endif
  return start;
}

// Freed mappings are kept for the next large block, as allocators with delayed purging do: a
// kept mapping is written again without a page fault, where a fresh one is cleared by the kernel
// on first touch (a quarter of a large rotation). The pages of a kept mapping are handed back
// lazily (MADV_FREE): the kernel may take them under memory pressure, and they read as zero then.
// Bounded to two mappings and 256 MB; a mapping is reused only for a request that leaves at most
// a quarter of it unused.
class MappingCache {
 public:
  static constexpr size_t kMaxKept = 2, kMaxBytes = size_t(256) << 20;

  // A kept mapping of `length` bytes or somewhat more (its length in `length`), or null.
  uint8_t* Take(size_t& length) {
    uint8_t* raw = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The smallest that fits; of equal ones the last freed, whose pages are the likeliest kept.
      size_t best = kMaxKept;
      for (size_t k = count_; k-- > 0;) {
        const size_t have = kept_[k].length;
        if (have >= length && (have - length) * 4 <= have && (best == kMaxKept || have < kept_[best].length)) best = k;
      }
      if (best == kMaxKept) return nullptr;
      raw = kept_[best].raw;
      length = kept_[best].length;
      bytes_ -= length;
      for (size_t k = best; k + 1 < count_; ++k) kept_[k] = kept_[k + 1];
      --count_;
    }
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(raw, length);
#endif
    return raw;
  }

  // Keeps a freed mapping; the oldest ones go when the limits are passed.
  void Put(uint8_t* raw, size_t length) {
    // A mapping whose pages the kernel could not take back is not kept.
    if (length > kMaxBytes || madvise(raw, length, MADV_FREE) != 0) return Unmap(raw, length);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(raw, length);  // a use after free still shows
#endif
    Kept dropped[kMaxKept + 1];
    size_t drops = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      kept_[count_++] = {raw, length};
      bytes_ += length;
      while (count_ > kMaxKept || bytes_ > kMaxBytes) {
        dropped[drops++] = kept_[0];
        bytes_ -= kept_[0].length;
        for (size_t k = 0; k + 1 < count_; ++k) kept_[k] = kept_[k + 1];
        --count_;
      }
    }
    for (size_t k = 0; k < drops; ++k) Unmap(dropped[k].raw, dropped[k].length);
  }

  static MappingCache& Instance() {
    static MappingCache* cache = new MappingCache;  // never destroyed: blocks may be freed at exit
    return *cache;
  }

 private:
  struct Kept {
    uint8_t* raw;
    size_t length;
  };

  static void Unmap(uint8_t* raw, size_t length) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(raw, length);  // the range may be mapped again by anyone
#endif
    munmap(raw, length);
  }

  std::mutex mutex_;
  Kept kept_[kMaxKept + 1];
  size_t count_ = 0, bytes_ = 0;
};

}  // namespace

uint64_t MaxDibBytes() { return g_maxDibBytes.load(std::memory_order_relaxed); }
void SetMaxDibBytes(uint64_t bytes) { g_maxDibBytes.store(bytes, std::memory_order_relaxed); }

uint64_t DibBytesFor(const BITMAPINFOHEADER& h) {
  if (h.biSize != 40 || h.biWidth <= 0 || h.biHeight <= 0 || h.biPlanes != 1 || h.biCompression != BI_RGB ||
      !IsKnownBitCount(h.biBitCount))
    return 0;
  uint64_t pixels = RowStride(uint64_t(h.biWidth), h.biBitCount) * uint64_t(h.biHeight);
  if (pixels > MaxDibBytes()) return 0;
  return 40 + uint64_t(ColourTableEntries(h.biBitCount)) * 4 + pixels;
}

namespace {
void* NewBlock(size_t bytes, bool cleared) {
  if (bytes == 0 || bytes > MaxDibBytes() + (1u << 20)) return nullptr;
  uint64_t mapped = 0;
  uint8_t* raw;
  if (bytes >= kOwnMappingFrom) {
    size_t length = (bytes + kPrefix + kHugePage - 1) & ~size_t(kHugePage - 1);
    raw = MappingCache::Instance().Take(length);
    if (raw && cleared) std::memset(raw, 0, bytes + kPrefix);
    if (!raw) raw = MapHugeAligned(length);  // new pages read as zero
    mapped = length;
  } else {
    raw = static_cast<uint8_t*>(cleared ? std::calloc(1, bytes + kPrefix) : std::malloc(bytes + kPrefix));
  }
  if (!raw) return nullptr;
  uint64_t size = bytes;
  std::memcpy(raw, &size, sizeof size);
  std::memcpy(raw + 8, &mapped, sizeof mapped);
  return raw + kPrefix;
}
}  // namespace

void* AllocBlock(size_t bytes) { return NewBlock(bytes, true); }

void* AllocBlockUncleared(size_t bytes) { return NewBlock(bytes, false); }

void FreeBlock(void* block) {
  if (!block) return;
  uint8_t* raw = static_cast<uint8_t*>(block) - kPrefix;
  uint64_t mapped;
  std::memcpy(&mapped, raw + 8, sizeof mapped);
  if (mapped) MappingCache::Instance().Put(raw, size_t(mapped));
  else std::free(raw);
}

size_t BlockSize(const void* block) {
  if (!block) return 0;
  uint64_t size;
  std::memcpy(&size, static_cast<const uint8_t*>(block) - kPrefix, sizeof size);
  return size_t(size);
}

BITMAPINFOHEADER* NewDib(int32_t width, int32_t height, unsigned bits) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  h.biCompression = BI_RGB;
  uint64_t bytes = DibBytesFor(h);
  if (bytes == 0) return nullptr;
  auto* dib = static_cast<BITMAPINFOHEADER*>(AllocBlock(size_t(bytes)));
  if (!dib) return nullptr;
  *dib = h;
  uint64_t pixels = bytes - 40 - ColourTableEntries(bits) * 4;
  dib->biSizeImage = pixels <= 0xFFFFFFFFu ? DWORD(pixels) : 0;
  if (bits == 8) {
    RGBQUAD* t = ColourTable(dib);
    for (int i = 0; i < 256; ++i) t[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  } else if (bits == 1) {
    ColourTable(dib)[1] = RGBQUAD{255, 255, 255, 0};
  } else if (bits == 4) {
    RGBQUAD* t = ColourTable(dib);
    for (int i = 0; i < 16; ++i) t[i] = RGBQUAD{BYTE(i * 17), BYTE(i * 17), BYTE(i * 17), 0};
  }
  return dib;
}

}  // namespace florix
