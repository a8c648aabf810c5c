// The byte layout of a thumbnail cache file (little-endian): the source path as 260 UTF-16 code
// units, a 40-byte header and the large thumbnail's rows, a second header and the small one's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace browse {

// Pixel rows of one thumbnail: 24 bits (blue, green, red), bottom row first, rows padded with
// zeros to a multiple of 4 bytes. Immutable once published.
struct Thumbnail {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bits;
};
inline size_t ThumbStride(int64_t width) { return size_t(((width * 24 + 31) / 32) * 4); }

// Byte layout of a cache file (little-endian).
constexpr size_t kCachePathUnits = 260;
constexpr size_t kCachePathBytes = kCachePathUnits * 2;  // 520
constexpr size_t kCacheHeaderBytes = 40;

// What one cache file holds.
struct CacheContents {
  std::u16string path;
  std::unique_ptr<Thumbnail> large, small;
  uint16_t kindField = 1;  // the stored kind (bit 0 always set)
  int32_t sourceWidth = 0, sourceHeight = 0;
  uint32_t sourceBitCount = 0;
};

// The file's bytes: path field, first header, large rows, second header, small rows.
std::string EncodeThumbnailCache(const std::u16string& path, const Thumbnail& large, const Thumbnail& small,
                                 uint16_t kind, int32_t sourceWidth, int32_t sourceHeight, uint32_t sourceBits);
// Parses a cache file's bytes. False for anything short, a size outside 1..box of its thumbnail,
// or (when `expectedPath` is given) a stored path other than it.
bool ParseThumbnailCache(const uint8_t* data, size_t size, const std::u16string* expectedPath, int largeBox,
                         int smallBox, CacheContents* out);

}  // namespace browse
