// Log lines of the USB transport: a line is written only when the flag word selects its mask.
#pragma once

#include "sdk/base/Log.h"

#define USB_LOG(mask, ...)                                      \
  do {                                                          \
    if (PrivateFlags() & (mask)) LogPrint(__VA_ARGS__);         \
  } while (0)
