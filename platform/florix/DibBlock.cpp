#include "platform/florix/DibBlock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace florix {

namespace {
// The block's size sits in front of it; 16 bytes keep the header aligned for any use.
constexpr size_t kPrefix = 16;
std::atomic<uint64_t> g_maxDibBytes{uint64_t(4) << 30};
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

void* AllocBlock(size_t bytes) {
  if (bytes == 0 || bytes > MaxDibBytes() + (1u << 20)) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::calloc(1, bytes + kPrefix));
  if (!raw) return nullptr;
  uint64_t size = bytes;
  std::memcpy(raw, &size, sizeof size);
  return raw + kPrefix;
}

void FreeBlock(void* block) {
  if (block) std::free(static_cast<uint8_t*>(block) - kPrefix);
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
