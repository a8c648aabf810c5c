// Device ids of USB cameras: interface paths ("\\?\usb#vid_XXXX&pid_XXXX#...") and ids of the
// maker's driver ("<instance>-<product id>").
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

// Vendor and product id of an interface path, in either letter case; true when both are
// non-zero (1), else 0. Exported for camera hosts.
NEMBRA_EXPORT int DllParseToPidVid(const char16_t* path, uint16_t* vendorId, uint16_t* productId);
// "<decimal>-<one to four hex digits>" and nothing else.
bool ParseDriverId(const char16_t* id, unsigned* instance, uint16_t* productId);
