// Image blocks for workers that write every byte of the new block themselves (header, table,
// rows and their padding): the zeroing of a heap block would be a second pass over it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

namespace florix {

// Like AllocBlock, but a block from the heap comes with unspecified bytes; freed by FreeBlock.
void* AllocBlockUncleared(size_t bytes);
// Like NewDib (header and colour table filled), with the rows unspecified.
BITMAPINFOHEADER* NewDibUncleared(int32_t width, int32_t height, unsigned bits);

}  // namespace florix
