/*
 * Turns a pair of thumbnails and their source's details into the bytes of a cache file and back.
 * Encoding appends the path field, then a header and rows for the large and the small thumbnail.
 * Parsing walks the same order with a running offset, checking each size before it reads, and
 * fills the result only once both parts have passed. Numbers are put together byte by byte, so the
 * layout does not depend on the machine.
 */
#include "app/browse/ThumbnailCacheFormat.h"

namespace browse {

namespace {

void CacheFmtPut16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}
void CacheFmtPut32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
uint32_t CacheFmtGet32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t CacheFmtGet16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Follows the field order of a BITMAPINFOHEADER. The kind takes the place of the plane count, with
// bit 0 forced on, and the source's width, height and bit count sit at offsets 24, 28 and 32.
void CacheFmtPutHeader(std::string& out, const Thumbnail& t, uint16_t kind, int32_t sw, int32_t sh, uint32_t bits) {
  CacheFmtPut32(out, 40);
  CacheFmtPut32(out, uint32_t(t.width));
  CacheFmtPut32(out, uint32_t(t.height));
  CacheFmtPut16(out, uint16_t(kind | 1));
  CacheFmtPut16(out, 24);
  CacheFmtPut32(out, 0);
  CacheFmtPut32(out, 0);
  CacheFmtPut32(out, uint32_t(sw));
  CacheFmtPut32(out, uint32_t(sh));
  CacheFmtPut32(out, bits);
  CacheFmtPut32(out, 0);
}

// One header and its rows at `at`; false when the bytes run out or a size lies outside 1..box.
bool CacheFmtParsePart(const uint8_t* data, size_t size, size_t* at, int box, Thumbnail* t, const uint8_t** header) {
  // The subtraction cannot wrap: the offset starts at 520 after the caller's length check and
  // advances only past bytes known to exist.
  if (size - *at < kCacheHeaderBytes) return false;
  const uint8_t* h = data + *at;
  // Read as signed, so a value with the top bit set turns negative and is refused. The box limit
  // also keeps the byte count below small.
  const int64_t w = int32_t(CacheFmtGet32(h + 4)), ht = int32_t(CacheFmtGet32(h + 8));
  if (w < 1 || ht < 1 || w > box || ht > box) return false;
  const uint64_t bytes = uint64_t(ThumbStride(w)) * uint64_t(ht);
  *at += kCacheHeaderBytes;
  if (uint64_t(size - *at) < bytes) return false;
  t->width = int32_t(w);
  t->height = int32_t(ht);
  t->bits.assign(data + *at, data + *at + bytes);
  *at += size_t(bytes);
  *header = h;
  return true;
}

}  // namespace

std::string EncodeThumbnailCache(const std::u16string& path, const Thumbnail& large, const Thumbnail& small, uint16_t kind,
                                 int32_t sw, int32_t sh, uint32_t bits) {
  std::string out;
  out.reserve(kCachePathBytes + 2 * kCacheHeaderBytes + large.bits.size() + small.bits.size());
  // Writes exactly 260 units. The last is zero whatever the path's length, so a longer path is cut
  // to 259 units.
  for (size_t i = 0; i < kCachePathUnits; ++i) CacheFmtPut16(out, i < path.size() && i < kCachePathUnits - 1 ? uint16_t(path[i]) : 0);
  CacheFmtPutHeader(out, large, kind, sw, sh, bits);
  out.append(reinterpret_cast<const char*>(large.bits.data()), large.bits.size());
  CacheFmtPutHeader(out, small, kind, sw, sh, bits);
  out.append(reinterpret_cast<const char*>(small.bits.data()), small.bits.size());
  return out;
}

bool ParseThumbnailCache(const uint8_t* data, size_t size, const std::u16string* expectedPath, int largeBox, int smallBox,
                         CacheContents* out) {
  if (!data || size < kCachePathBytes) return false;
  std::u16string stored;
  for (size_t i = 0; i < kCachePathUnits; ++i) {
    const char16_t c = char16_t(CacheFmtGet16(data + 2 * i));
    if (!c) break;
    stored.push_back(c);
  }
  if (stored.size() >= kCachePathUnits) return false;  // no terminator inside the field
  if (expectedPath && stored != *expectedPath) return false;
  size_t at = kCachePathBytes;
  auto large = std::make_unique<Thumbnail>(), small = std::make_unique<Thumbnail>();
  const uint8_t* h1 = nullptr;
  const uint8_t* h2 = nullptr;
  // The large part must come first, as each call moves `at` to where the next part begins.
  if (!CacheFmtParsePart(data, size, &at, largeBox, large.get(), &h1)) return false;
  if (!CacheFmtParsePart(data, size, &at, smallBox, small.get(), &h2)) return false;
  out->path = std::move(stored);
  out->large = std::move(large);
  out->small = std::move(small);
  // The header pointers lead into `data`, so the buffer must still be there. The first header is
  // enough, because the encoder writes the same source values into both.
  out->kindField = CacheFmtGet16(h1 + 12);
  out->sourceWidth = int32_t(CacheFmtGet32(h1 + 24));
  out->sourceHeight = int32_t(CacheFmtGet32(h1 + 28));
  out->sourceBitCount = CacheFmtGet32(h1 + 32);
  return true;
}

}  // namespace browse
