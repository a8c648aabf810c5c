#include "platform/florix/DibBlock.h"
#include "platform/florix/DibBlockUncleared.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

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
// on first touch. Their pages are handed back lazily (MADV_FREE): the kernel may take them under
// memory pressure, and they read as zero then. Bounded to two mappings and 256 MB; a mapping is
// reused only for a request that leaves at most a quarter of it unused.
//
// The advice is given by a thread of its own, shortly after the free: on huge pages the kernel
// flushes every core's address cache once per 2 MB page, which on a virtual machine costs the
// caller about a millisecond per 40 MB.
class MappingCache {
 public:
  static constexpr size_t kMaxKept = 2, kMaxBytes = size_t(256) << 20;

  // A kept mapping of `length` bytes or somewhat more (its length in `length`), or null.
  uint8_t* Take(size_t& length) {
    Kept got{};
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        // The smallest that fits; of equal ones the last freed, whose pages are the likeliest kept.
        size_t best = kept_.size();
        for (size_t k = kept_.size(); k-- > 0;) {
          const size_t have = kept_[k].length;
          if (!kept_[k].drop && have >= length && (have - length) * 4 <= have &&
              (best == kept_.size() || have < kept_[best].length))
            best = k;
        }
        if (best == kept_.size()) return nullptr;
        // Not while the kernel is told about it: a write during the advice could be lost.
        if (kept_[best].advising) {
          advised_.wait(lock);
          continue;
        }
        got = kept_[best];
        kept_.erase(kept_.begin() + ptrdiff_t(best));
        break;
      }
    }
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(got.raw, got.length);
#endif
    length = got.length;
    return got.raw;
  }

  // Keeps a freed mapping; the oldest ones go when the limits are passed.
  void Put(uint8_t* raw, size_t length) {
    if (length > kMaxBytes) return Unmap(raw, length);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(raw, length);  // a use after free still shows
#endif
    std::vector<Kept> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      EnsurePurger();
      kept_.push_back({raw, length});
      Limit(dropped);
    }
    pending_.notify_one();
    for (const Kept& k : dropped) Unmap(k.raw, k.length);
  }

  static MappingCache& Instance() {
    static MappingCache* cache = new MappingCache;  // never destroyed: blocks may be freed at exit
    return *cache;
  }

 private:
  struct Kept {
    uint8_t* raw;
    size_t length;
    bool advised = false, advising = false, drop = false;
  };

  // Under the lock: takes out the oldest mappings beyond the limits; one being advised is only
  // marked, and the purging thread unmaps it when done.
  void Limit(std::vector<Kept>& dropped) {
    size_t count = 0, bytes = 0;
    for (size_t k = kept_.size(); k-- > 0;) {
      if (kept_[k].drop) continue;
      if (count + 1 > kMaxKept || bytes + kept_[k].length > kMaxBytes) {
        if (kept_[k].advising) {
          kept_[k].drop = true;
        } else {
          dropped.push_back(kept_[k]);
          kept_.erase(kept_.begin() + ptrdiff_t(k));
        }
        continue;
      }
      ++count;
      bytes += kept_[k].length;
    }
  }

  void EnsurePurger() {
    if (purger_) return;
    purger_ = true;
    std::thread([this] { Purge(); }).detach();
  }

  void Purge() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      auto waiting = [&] {
        return std::find_if(kept_.begin(), kept_.end(), [](const Kept& k) { return !k.advised && !k.drop; });
      };
      pending_.wait(lock, [&] { return waiting() != kept_.end(); });
      auto it = waiting();
      it->advising = true;
      uint8_t* const raw = it->raw;
      const size_t length = it->length;
      lock.unlock();
      const bool advised = madvise(raw, length, MADV_FREE) == 0;
      lock.lock();
      it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.raw == raw; });
      it->advising = false;
      it->advised = true;
      // A mapping whose pages the kernel could not take back is not kept.
      if (it->drop || !advised) {
        kept_.erase(it);
        lock.unlock();
        Unmap(raw, length);
        lock.lock();
      }
      advised_.notify_all();
    }
  }

  static void Unmap(uint8_t* raw, size_t length) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(raw, length);  // the range may be mapped again by anyone
#endif
    munmap(raw, length);
  }

  std::mutex mutex_;
  std::condition_variable pending_, advised_;
  std::vector<Kept> kept_;  // oldest first
  bool purger_ = false;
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

namespace {
BITMAPINFOHEADER* NewDibBlock(int32_t width, int32_t height, unsigned bits, bool cleared) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  h.biCompression = BI_RGB;
  uint64_t bytes = DibBytesFor(h);
  if (bytes == 0) return nullptr;
  auto* dib = static_cast<BITMAPINFOHEADER*>(NewBlock(size_t(bytes), cleared));
  if (!dib) return nullptr;
  *dib = h;
  uint64_t pixels = bytes - 40 - ColourTableEntries(bits) * 4;
  dib->biSizeImage = pixels <= 0xFFFFFFFFu ? DWORD(pixels) : 0;
  if (bits == 8) {
    RGBQUAD* t = ColourTable(dib);
    for (int i = 0; i < 256; ++i) t[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  } else if (bits == 1) {
    ColourTable(dib)[0] = RGBQUAD{0, 0, 0, 0};
    ColourTable(dib)[1] = RGBQUAD{255, 255, 255, 0};
  } else if (bits == 4) {
    RGBQUAD* t = ColourTable(dib);
    for (int i = 0; i < 16; ++i) t[i] = RGBQUAD{BYTE(i * 17), BYTE(i * 17), BYTE(i * 17), 0};
  }
  return dib;
}

}  // namespace

BITMAPINFOHEADER* NewDib(int32_t width, int32_t height, unsigned bits) { return NewDibBlock(width, height, bits, true); }

BITMAPINFOHEADER* NewDibUncleared(int32_t width, int32_t height, unsigned bits) {
  return NewDibBlock(width, height, bits, false);
}

}  // namespace florix
