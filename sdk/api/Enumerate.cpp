// Device enumeration. No device backend is built in yet, so the list is empty.
#include "sdk/api/DeviceList.h"

NEMBRA_EXPORT unsigned Nembra_EnumV2(DeviceListEntry* list) {
  (void)list;
  return 0;
}

NEMBRA_EXPORT unsigned DllEnumV2(DeviceListEntry* list) { return Nembra_EnumV2(list); }
