/*
 * Fills the device list in up to three passes, with the model table deciding which devices count.
 * The first pass probes the driver's device names for each known product id; the next asks the USB
 * host for the maker's interface class; the generic class follows if the list was empty before
 * that. Entries pass through Append, which enforces the limits on list and id size.
 */
#include "sdk/usb/UsbEnum.h"

#include <strings.h>

#include <cstdio>

#include "platform/usb/UsbDevice.h"
#include "platform/win/Utf.h"
#include "sdk/usb/ModelTable.h"
#include "sdk/usb/UsbId.h"

namespace {

bool Append(std::vector<DeviceListEntry>& list, const DeviceModel* model, const std::u16string& id) {
  // An id that does not fit its field could not open the device again.
  if (list.size() >= kMaxDeviceList || id.size() >= 64 || !model || !model->name) return false;
  DeviceListEntry e{};
  // Model names are cut to 63 characters, leaving room for the terminator.
  win::U16Copy(e.displayname, 64, std::u16string_view(model->name, win::U16LenBounded(model->name, 63)));
  win::U16Copy(e.id, 64, id);
  e.model = model;
  list.push_back(e);
  return true;
}

}  // namespace

void EnumWinUsbDevices(std::vector<DeviceListEntry>& list, const char* classText) {
  const ModelTable& table = ModelTable::Instance();
  for (const usb::UsbDeviceInfo& info : usb::DefaultUsbHost().Enumerate(classText)) {
    const std::u16string path = win::Utf8ToUtf16(info.path);
    uint16_t vid = 0, pid = 0;
    if (!DllParseToPidVid(path.c_str(), &vid, &pid)) continue;
    const DeviceModel* model = table.FindByUsbId(vid, pid);  // applies the vendor rule
    if (!model) continue;
    // The path ends in '#' and the class text. The part before it becomes the id, so one device
    // found under two classes has the same id and is listed once.
    const size_t hash = path.rfind(u'#');
    if (hash == std::u16string::npos) continue;
    if (strcasecmp(win::Utf16ToUtf8(path.substr(hash + 1)).c_str(), classText) != 0) continue;
    const std::u16string id = path.substr(0, hash);
    bool known = false;
    for (const DeviceListEntry& e : list) known = known || id == e.id;
    if (!known) Append(list, model, id);
  }
}

void EnumUsbDevices(std::vector<DeviceListEntry>& list) {
  const ModelTable& table = ModelTable::Instance();
  usb::UsbHost& host = usb::DefaultUsbHost();
  for (size_t i = 0; i < ModelTable::kSlots; ++i) {
    const ModelSlot* slot = table.Slot(i);
    // The first slot without a name ends the table.
    if (!slot || !slot->model.name) break;
    for (uint16_t pid : slot->model.pid) {
      if (pid == 0) continue;
      // Instance numbers 0 to 19 are tried; instance 3 of product 0x1a2b gets the id "3-1a2b".
      for (unsigned n = 0; n < 20; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "kestrix-%u-%04x", n, pid);
        if (!host.DriverDeviceExists(name)) continue;
        char id[24];
        std::snprintf(id, sizeof id, "%u-%04x", n, pid);
        Append(list, &slot->model, win::Utf8ToUtf16(id));
      }
    }
  }
  // With the driver's devices listed, the generic class would only list them again.
  const bool wasEmpty = list.empty();
  EnumWinUsbDevices(list, kMakerUsbClassText);
  if (wasEmpty) EnumWinUsbDevices(list, usb::kUsbDeviceClassText);
}
