// The USB part of the device list: devices of the maker's driver, then devices reached as
// device interfaces (the maker's own interface class, else the generic USB device class).
#pragma once

#include <string>
#include <vector>

#include "sdk/api/DeviceList.h"

// The maker's own device interface class. Its value is this system's own choice.
inline constexpr const char* kMakerUsbClassText = "{5e6b2f1c-8a4d-4c3e-9b71-2d0f6a8c4e19}";

// Appends the USB devices to list (at most kMaxDeviceList entries in all).
void EnumUsbDevices(std::vector<DeviceListEntry>& list);
// Appends the devices exposing one interface class, given by its text.
void EnumWinUsbDevices(std::vector<DeviceListEntry>& list, const char* classText);
