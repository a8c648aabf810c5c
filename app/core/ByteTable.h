// One 256-entry byte table applied to a run of bytes: tone tables, equalisation and stretches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging {

// dst[i] = map[src[i]] for i < n; dst may be src.
void MapThroughTable(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t map[256]);

}  // namespace imaging
