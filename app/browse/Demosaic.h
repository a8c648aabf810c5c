// The camera library's demosaic entry as the file readers take it (bound at start-up): a
// mosaic of `inBits` samples in, colour rows of `outBits` out.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

using DemosaicFunction = HRESULT (*)(uint32_t fourcc, int width, int height, const void* in, void* out, uint8_t inBits,
                                     uint8_t outBits);
