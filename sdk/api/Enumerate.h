// Device enumeration and opening: the one device list of every backend, open strings, and the
// user-given names cameras store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sdk/api/DeviceList.h"
#include "sdk/include/ICam.h"

// Which entries a list keeps: all, no accessories, or no accessories and user-given names.
enum class ListVariant { All, Camera, WithName };

// Appends the GigE and GenTL devices (PCIe devices have no backend here), then gives equal
// display names their suffixes. At most kMaxDeviceList entries remain.
void EnumBottomHalf(std::vector<DeviceListEntry>& list, ListVariant variant);
// A fresh list: USB devices, then the bottom half of the variant.
std::vector<DeviceListEntry> BuildDeviceList(ListVariant variant);

// The id without one leading "!", "@", "$" or "%" and cut at its first ";".
std::u16string NormaliseDeviceId(const char16_t* id);
// "~", "ip:" and "mac:" ids.
bool IsGigeId(std::u16string_view id);

// Opens a camera from an open string (id, default prefix "$" or "@", and a ";" option tail).
ICam* OpenInternal(const char16_t* text);
// Opens the first device of the list, with a default prefix character (0 for none).
ICam* OpenHelper(char16_t prefix);
// By "sn:", "name:", GigE, PCIe and GenTL ids; null when none of them opens a camera.
ICam* FindDeviceByName(const std::u16string& id, const std::u16string& options);
// A USB interface path or driver id through the factory of its model record.
ICam* OpenUsb(const std::u16string& id, const std::u16string& options);

// The entry layout of the legacy list: the model points to the record's legacy part.
struct LegacyModel;
struct LegacyDeviceListEntry {
  char16_t displayname[64];
  char16_t id[64];
  const LegacyModel* model;
};
static_assert(sizeof(LegacyDeviceListEntry) == 264);

NEMBRA_EXPORT unsigned Nembra_EnumV2(DeviceListEntry* list);
NEMBRA_EXPORT unsigned DllEnumV2(DeviceListEntry* list);
NEMBRA_EXPORT unsigned Nembra_Enum(LegacyDeviceListEntry* list);
NEMBRA_EXPORT unsigned Nembra_EnumWithName(DeviceListEntry* list);
NEMBRA_EXPORT unsigned DllEnumCamera(DeviceListEntry* list);
NEMBRA_EXPORT ICam* Nembra_Open(const char16_t* id);
NEMBRA_EXPORT ICam* DllOpen(const char16_t* id);
NEMBRA_EXPORT ICam* Nembra_OpenByIndex(unsigned index);
NEMBRA_EXPORT HRESULT Nembra_put_Name(const char16_t* id, const char* name);
NEMBRA_EXPORT HRESULT Nembra_get_Name(const char16_t* id, char* name);
NEMBRA_EXPORT HRESULT DllputName(const char16_t* id, const char* name);
NEMBRA_EXPORT HRESULT DllgetName(const char16_t* id, char* name);
NEMBRA_EXPORT HRESULT Nembra_set_Name(ICam* h, const char* name);
NEMBRA_EXPORT HRESULT Nembra_query_Name(ICam* h, char* name);
