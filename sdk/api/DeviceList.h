// One entry of the device list that enumeration hands to callers (264 bytes).
#pragma once

#include "platform/win/WinTypes.h"

struct DeviceModel;

struct DeviceListEntry {
  char16_t displayname[64];  // display name (or the user-given name)
  char16_t id[64];           // device id, unique per device
  const DeviceModel* model;  // the device's model record, owned by the model table
};
static_assert(sizeof(DeviceListEntry) == 264);

constexpr unsigned kMaxDeviceList = 128;
