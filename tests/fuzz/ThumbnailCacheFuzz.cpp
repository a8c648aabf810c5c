// The thumbnail cache reader on arbitrary bytes: it parses or refuses, never reads past the end
// or allocates from unchecked sizes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/browse/ThumbnailCacheFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  browse::CacheContents out;
  if (browse::ParseThumbnailCache(data, size, nullptr, 96, 32, &out)) {
    // What parsed has the sizes its rows were taken for.
    if (out.large->bits.size() != browse::ThumbStride(out.large->width) * size_t(out.large->height)) __builtin_trap();
    if (out.small->bits.size() != browse::ThumbStride(out.small->width) * size_t(out.small->height)) __builtin_trap();
    const std::u16string path = out.path;
    browse::CacheContents again;
    if (!browse::ParseThumbnailCache(data, size, &path, 96, 32, &again)) __builtin_trap();
  }
  return 0;
}
