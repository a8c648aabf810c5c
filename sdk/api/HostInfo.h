// Host functions of the library that other parts of the SDK and the tests call directly.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

// Raw-frame conversion: packed YUV to RGB, grey expansion of mono frames, else demosaicing.
void DeBayerConvert(uint32_t fourCC, int width, int height, const void* input, void* output, uint8_t inBits,
                    uint8_t outBits);

NEMBRA_EXPORT const char* DllPrefix();
NEMBRA_EXPORT const char* DllVersion();
