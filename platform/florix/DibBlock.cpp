#include "platform/florix/DibBlock.h"
#include "platform/florix/DibBlockUncleared.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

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
    mapped = (bytes + kPrefix + kHugePage - 1) & ~uint64_t(kHugePage - 1);
    raw = MapHugeAligned(size_t(mapped));  // new pages read as zero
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
  if (mapped) munmap(raw, size_t(mapped));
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
