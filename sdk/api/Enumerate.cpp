// Device enumeration and opening.
#include "sdk/api/Enumerate.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/win/Utf.h"
#include "sdk/api/BackendStart.h"
#include "sdk/api/ExportsCommon.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/genicam/CtiManager.h"
#include "sdk/genicam/PciManager.h"
#include "sdk/gige/GMngr.h"
#include "sdk/usb/ModelTable.h"
#include "sdk/usb/Usb.h"
#include "sdk/usb/UsbEnum.h"
#include "sdk/usb/UsbFactory.h"
#include "sdk/usb/UsbId.h"

namespace {

// Builds one device list across USB, network, GenTL and PCIe backends, and turns an id or open
// string into an open camera object. Listing begins with the USB devices, lets the other backends
// append theirs, then cuts, filters, renames and suffixes the entries in that order. Opening
// strips prefix and option tail from the text, tries the lookups by serial, name and non-USB id,
// and falls back to the USB factory of the model record. Stored names follow the same split: a
// camera the lookup opens is asked and closed, other ids go to the USB device directly.
constexpr uint64_t kNonUsbFlags = FLAGS_NETWORK | FLAG_GENICAM_CL | FLAG_GENICAM;
constexpr size_t kNameBytes = 64;

// An entry without a model record counts as having no flags, so it passes the accessory filter and
// is handled like a USB device when names are read.
uint64_t FlagsOf(const DeviceListEntry& e) { return e.model ? e.model->flag : 0; }

// substr clamps a length beyond the end, so a text shorter than the prefix compares unequal and is
// not read past its end.
bool StartsWith(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A narrow device text (at most 64 bytes, terminated or not) in the 64-character field.
bool NarrowToField(const char* text, char16_t* field) {
  // A text of the full 64 bytes may have no terminator, so the length search stops at kNameBytes.
  const size_t n = strnlen(text, kNameBytes);
  std::u16string w = win::Utf8ToUtf16(std::string_view(text, n));
  // The converter replaces what it cannot read; such a text is not taken.
  if (w.find(u'\uFFFD') != std::u16string::npos) return false;
  // The field is written after the check, so a refused text leaves the display name that was
  // there.
  win::U16Copy(field, 64, w);
  return true;
}

// Counts are taken over the whole list before the first suffix changes a name.
void ApplySuffixes(std::vector<DeviceListEntry>& list) {
  // count[i] is the number of entries that share the name of entry i, itself included, and
  // index[i] the number of those before it. Three entries named "A" have counts 3, 3, 3 and
  // indexes 0, 1, 2, and become "A #1", "A #2" and "A #3".
  const size_t n = list.size();
  std::vector<unsigned> count(n, 0), index(n, 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      // The views end at the first null character, so leftovers behind the terminator do not make
      // equal names differ.
      if (std::u16string_view(list[i].displayname) != std::u16string_view(list[j].displayname)) continue;
      ++count[i];
      if (j < i) ++index[i];
    }
  }
  for (size_t i = 0; i < n; ++i) {
    // A name that occurs once stays as it is.
    if (count[i] < 2) continue;
    std::string suffix;
    std::string ip;
    // A network camera shows its address, which tells more than a number; if the lookup fails it
    // gets a number as well. Numbers count all entries of the same name, so after one camera that
    // shows its address the next one without gets " #2".
    if ((FlagsOf(list[i]) & FLAGS_NETWORK) && SUCCEEDED(gige::FindGigeDevice(list[i].id, ip)) && !ip.empty())
      suffix = "(" + ip + ")";
    else
      suffix = " #" + std::to_string(index[i] + 1);
    // A name that the suffix pushes past the field is cut.
    std::u16string name = std::u16string(list[i].displayname) + win::Utf8ToUtf16(suffix);
    win::U16Copy(list[i].displayname, 64, name);
  }
}

void LogOpenResult(ICam* h) {
  if (!LogErrorOn()) return;
  if (h)
    LogPrint("%s: h = %p", "OpenInternal", static_cast<void*>(h));
  else
    LogPrint("%s: h = nullptr", "OpenInternal");
}

// The serial number a USB device keeps in its defect area.
HRESULT ReadUsbSerial(const char16_t* id, char* out) {
  // The CUsb object lives for this one call, and NewHandle must succeed before the read.
  CUsb usb(nullptr, id);
  const HRESULT hr = usb.NewHandle();
  if (FAILED(hr)) return hr;
  return usb.ReadSerialFromDefectBlock(out);
}

HRESULT WriteUsbName(const char16_t* id, const char* name) {
  CUsb usb(nullptr, id);
  const HRESULT hr = usb.NewHandle();
  if (FAILED(hr)) return hr;
  return usb.WriteNameRecord(name);
}

// The camera's own "name" value once its backend has opened; the camera is closed after.
template <typename Op>
HRESULT WithOpenedCamera(ICam* cam, Op op) {
  // Starting at 0 means that a status left untouched counts as a backend that has opened. A
  // negative status becomes the result and the operation is skipped.
  int status = 0;
  cam->get_Option(0x3B, &status);
  const HRESULT hr = status >= 0 ? op(cam) : HRESULT(status);
  // The result is held in hr so that the camera is closed after a failed status as well as after
  // the operation.
  cam->Close();
  return hr;
}

}  // namespace

// Only one prefix character goes: "@abc;x=1" gives "abc", while "@$abc" gives "$abc". A null id
// and a lone prefix both give an empty text, which the callers refuse.
std::u16string NormaliseDeviceId(const char16_t* id) {
  if (!id) return {};
  std::u16string_view s(id);
  if (!s.empty() && (s[0] == u'!' || s[0] == u'@' || s[0] == u'$' || s[0] == u'%')) s.remove_prefix(1);
  const size_t semi = s.find(u';');
  if (semi != std::u16string_view::npos) s = s.substr(0, semi);
  return std::u16string(s);
}

bool IsGigeId(std::u16string_view id) {
  return StartsWith(id, u"~") || StartsWith(id, u"ip:") || StartsWith(id, u"mac:");
}

// The list arrives with the USB entries already in it, so those come first and survive the cut
// before the others. Names are replaced before ApplySuffixes runs, since two devices can carry the
// same user-given name and must still be told apart.
void EnumBottomHalf(std::vector<DeviceListEntry>& list, ListVariant variant) {
  gige::EnumGigeDevices(list);
  cti::EnumCtiDevices(list);
  pci::EnumPciDevices(list);
  // This limit is what lets the exports copy into a host array whose size they are not told.
  if (list.size() > kMaxDeviceList) list.resize(kMaxDeviceList);
  if (LogVerboseOn()) LogPrint("%s: %u", "EnumBottomHalf", unsigned(list.size()));
  if (variant != ListVariant::All) {
    std::vector<DeviceListEntry> kept;
    for (const DeviceListEntry& e : list)
      if (!(FlagsOf(e) & FLAGS_ACCESSORY)) kept.push_back(e);
    list.swap(kept);
  }
  if (list.empty()) {
    if (LogVerboseOn()) LogPrint("%s: empty", "EnumBottomHalf");
    return;
  }
  if (variant == ListVariant::WithName) {
    // Entries of the other backends keep the name their enumeration gave them; asking them here
    // would mean opening each camera. A USB device whose name cannot be read keeps its display
    // name too.
    for (DeviceListEntry& e : list) {
      if (FlagsOf(e) & kNonUsbFlags) continue;
      char name[kNameBytes] = {};
      if (Nembra_get_Name(e.id, name) == S_OK) NarrowToField(name, e.displayname);
    }
  }
  ApplySuffixes(list);
  if (LogVerboseOn()) LogPrint("%s: %u", "EnumBottomHalf", unsigned(list.size()));
}

std::vector<DeviceListEntry> BuildDeviceList(ListVariant variant) {
  std::vector<DeviceListEntry> list;
  EnumUsbDevices(list);
  EnumBottomHalf(list, variant);
  return list;
}

// A leading backslash marks an interface path, which yields vendor and product id; other texts are
// parsed as driver ids, which carry a product id alone. An id that fits neither form leaves the
// model null, and the open fails before the device is touched.
ICam* OpenUsb(const std::u16string& id, const std::u16string& options) {
  const ModelTable& table = ModelTable::Instance();
  const DeviceModel* model = nullptr;
  if (!id.empty() && id[0] == u'\\') {
    uint16_t vid = 0, pid = 0;
    if (DllParseToPidVid(id.c_str(), &vid, &pid)) model = table.FindByUsbId(vid, pid);
  } else {
    unsigned instance = 0;
    uint16_t pid = 0;
    if (ParseDriverId(id.c_str(), &instance, &pid) && pid != 0) model = table.FindByProductId(pid);
  }
  const ModelSlot* slot = model ? table.SlotOf(model) : nullptr;
  if (!slot || !slot->factory) return nullptr;
  if (LogDebugOn()) LogPrint("%s: %s, %s", "OpenUsb", Narrow(model->name).c_str(), model->cls ? model->cls : "");
  // Two cameras of one model keep their settings apart under their serial numbers.
  char serial[kNameBytes] = {};
  // An unreadable serial is no reason to fail: the settings are then requested with a null serial.
  if (ReadUsbSerial(id.c_str(), serial) != S_OK) serial[0] = 0;
  // A serial that fills all 64 bytes would otherwise be passed on without a terminator.
  serial[kNameBytes - 1] = 0;
  CameraConfig* config = Implcfg(model, options.c_str(), serial[0] ? serial : nullptr);
  if (!config) return nullptr;
  ICam* h = nullptr;
  try {
    h = slot->factory(id.c_str(), config, model);
  } catch (const std::exception& e) {
    // A camera object that cannot be built is an open that fails; nothing leaves the C interface.
    if (LogErrorOn()) LogPrint("%s: %s", "OpenUsb", e.what());
  }
  if (LogDebugOn()) LogPrint("%s: h = %p", "OpenUsb", static_cast<void*>(h));
  return h;
}

// The lookups by serial or name ask every backend, USB last, because there each listed device has
// to be read in turn. The other ids name their backend by their first characters. A plain USB id
// matches none of them and returns null, which tells the callers to take their USB path.
ICam* FindDeviceByName(const std::u16string& id, const std::u16string& options) {
  const bool bySerial = StartsWith(id, u"sn:");
  const bool byName = StartsWith(id, u"name:");
  if (bySerial || byName) {
    // Network cameras answer first, then the PCIe cameras, then the listed GenTL cameras.
    if (ICam* h = new_gcam(id.c_str(), options.c_str())) return h;
    if (ICam* h = new_pcicam(id.c_str(), options.c_str())) return h;
    if (ICam* h = new_cticam(id.c_str(), options.c_str())) return h;
    // Skips "sn:" (3 characters) or "name:" (5); the rest must match exactly, case included.
    const std::u16string_view wanted = std::u16string_view(id).substr(bySerial ? 3 : 5);
    std::vector<DeviceListEntry> usb;
    EnumUsbDevices(usb);
    for (const DeviceListEntry& e : usb) {
      char text[kNameBytes] = {};
      const HRESULT hr = bySerial ? ReadUsbSerial(e.id, text) : ReadNameById(e.id, text);
      // A device that does not answer is passed over so that it cannot hide a later match.
      if (hr != S_OK) continue;
      char16_t field[64] = {};
      if (!NarrowToField(text, field)) continue;
      // The first match decides: if it fails to open, the search does not go on to another device.
      if (std::u16string_view(field) == wanted) return OpenUsb(e.id, options);
    }
    return nullptr;
  }
  if (IsGigeId(id)) return new_gcam(id.c_str(), options.c_str());
  if (StartsWith(id, u"^")) return new_cticam(id.c_str(), options.c_str());
  if (StartsWith(id, u"|")) return new_pcicam(id.c_str(), options.c_str());
  return nullptr;
}

// Accepts one prefix, an id and an option tail. "@cam;x=1" gives camId "cam" and param
// "wb=rgb;x=1"; without the "@" param is ";x=1".
ICam* OpenInternal(const char16_t* text) {
  if (LogDebugOn()) LogPrint("%s: %s", "OpenInternal", Narrow(text).c_str());
  std::u16string camId = text ? text : u"";
  std::u16string param;
  if (!camId.empty() && camId[0] == u'$') {
    camId.erase(0, 1);
    param = u"wb=rgb;ae=false";
  } else if (!camId.empty() && camId[0] == u'@') {
    camId.erase(0, 1);
    param = u"wb=rgb";
  }
  const size_t semi = camId.find(u';');
  if (semi != std::u16string::npos) {
    // The tail keeps its leading ";", which separates it from the defaults of the prefix. The copy
    // has to come before the resize that cuts it off.
    param += camId.substr(semi);
    camId.resize(semi);
  }
  if (LogDebugOn())
    LogPrint("%s: camId = %s, param = %s", "OpenInternal", Narrow(camId.c_str()).c_str(),
             Narrow(param.c_str()).c_str());
  // A text such as "@;x=1" has no id left. Choosing the first device is left to OpenHelper.
  if (camId.empty()) {
    LogOpenResult(nullptr);
    return nullptr;
  }
  ICam* h = FindDeviceByName(camId, param);
  if (!h) h = OpenUsb(camId, param);
  LogOpenResult(h);
  return h;
}

// Puts the prefix before the id and goes through OpenInternal, so the defaults of "$" and "@" are
// set in one place.
ICam* OpenHelper(char16_t prefix) {
  const std::vector<DeviceListEntry> list = BuildDeviceList(ListVariant::All);
  if (list.empty()) {
    if (LogErrorOn()) LogPrint("%s: no device found", "OpenHelper");
    return nullptr;
  }
  std::u16string text;
  if (prefix) text += prefix;
  text += list[0].id;
  return OpenInternal(text.c_str());
}

// ---- exports ----

namespace {

// A null array asks for the count alone. The array must have room for kMaxDeviceList entries,
// since no size is passed in.
unsigned CopyOut(const std::vector<DeviceListEntry>& list, DeviceListEntry* out) {
  if (out && !list.empty()) std::memcpy(out, list.data(), list.size() * sizeof(DeviceListEntry));
  return unsigned(list.size());
}

ICam* OpenExport(const char16_t* id) {
  LOG_CALL("Kestrix_Open", "%s", Narrow(id).c_str());
  // A device closed from a camera's callback is free again once that close has ended.
  CamGate::WaitForPendingCloses();
  if (!id || !id[0]) return OpenHelper(0);
  // A lone prefix means the first device with those defaults. Reading id[1] is in bounds because
  // id[0] is not the terminator.
  if ((id[0] == u'@' || id[0] == u'$') && id[1] == 0) return OpenHelper(id[0]);
  return OpenInternal(id);
}

}  // namespace

// The host's array receives at most kMaxDeviceList entries.
NEMBRA_EXPORT unsigned Nembra_EnumV2(DeviceListEntry* list) { return CopyOut(BuildDeviceList(ListVariant::All), list); }

NEMBRA_EXPORT unsigned DllEnumV2(DeviceListEntry* list) { return CopyOut(BuildDeviceList(ListVariant::All), list); }

NEMBRA_EXPORT unsigned DllEnumCamera(DeviceListEntry* list) {
  return CopyOut(BuildDeviceList(ListVariant::Camera), list);
}

NEMBRA_EXPORT unsigned Nembra_EnumWithName(DeviceListEntry* list) {
  return CopyOut(BuildDeviceList(ListVariant::WithName), list);
}

// The names and ids are copied unchanged; the model pointer must be exchanged, because hosts of
// this list read the legacy layout behind it.
NEMBRA_EXPORT unsigned Nembra_Enum(LegacyDeviceListEntry* list) {
  const std::vector<DeviceListEntry> all = BuildDeviceList(ListVariant::All);
  if (list) {
    const ModelTable& table = ModelTable::Instance();
    for (size_t i = 0; i < all.size(); ++i) {
      LegacyDeviceListEntry& out = list[i];
      std::memcpy(out.displayname, all[i].displayname, sizeof out.displayname);
      std::memcpy(out.id, all[i].id, sizeof out.id);
      // A record that is not one of the table's has no legacy part.
      const ModelSlot* slot = all[i].model ? table.SlotOf(all[i].model) : nullptr;
      out.model = slot ? &slot->legacy : nullptr;
    }
  }
  return unsigned(all.size());
}

NEMBRA_EXPORT ICam* Nembra_Open(const char16_t* id) {
  return Guarded([&] { return OpenExport(id); });
}

NEMBRA_EXPORT ICam* DllOpen(const char16_t* id) {
  return Guarded([&] { return OpenExport(id); });
}

// The index counts in a list built now, in the order of Nembra_EnumV2. An index from
// Nembra_EnumWithName or DllEnumCamera can point elsewhere, as those leave out accessories, and
// plugging a device in or out may shift it.
NEMBRA_EXPORT ICam* Nembra_OpenByIndex(unsigned index) {
  LOG_CALL("Kestrix_OpenByIndex", "%u", index);
  return Guarded([&]() -> ICam* {
    CamGate::WaitForPendingCloses();
    const std::vector<DeviceListEntry> list = BuildDeviceList(ListVariant::All);
    if (index >= list.size()) return nullptr;
    return OpenInternal(list[index].id);
  });
}

NEMBRA_EXPORT HRESULT Nembra_put_Name(const char16_t* id, const char* name) {
  if (!id || !id[0]) return E_INVALIDARG;
  LOG_CALL("Kestrix_put_Name", "%s, %s", Narrow(id).c_str(), name ? name : "");
  const std::u16string norm = NormaliseDeviceId(id);
  if (norm.empty()) return E_INVALIDARG;
  if (!name) name = "";
  if (ICam* cam = FindDeviceByName(norm, u""))
    return WithOpenedCamera(cam, [&](ICam* c) { return c->WritePtr("name", name, 0); });
  // The USB record takes at most 63 characters and the terminator: 63 pass, 64 are refused.
  // Cameras opened above judge the length themselves.
  if (strnlen(name, kNameBytes) >= kNameBytes) return E_INVALIDARG;
  return WriteUsbName(norm.c_str(), name);
}

// Ids are checked here too: a null id would otherwise be read.
NEMBRA_EXPORT HRESULT Nembra_get_Name(const char16_t* id, char* name) {
  if (!id || !id[0]) return E_INVALIDARG;
  if (!name) return E_POINTER;
  const std::u16string norm = NormaliseDeviceId(id);
  if (norm.empty()) return E_INVALIDARG;
  // No buffer size is passed on, so the caller must provide enough room; EnumBottomHalf passes 64
  // bytes.
  if (ICam* cam = FindDeviceByName(norm, u""))
    return WithOpenedCamera(cam, [&](ICam* c) { return c->ReadPtr("name", name, 0); });
  return ReadNameById(norm.c_str(), name);
}

// An alias is a second symbol for the same code. Its target must be defined in this source file
// and is given by its symbol name, so renaming the function means changing the string too.
NEMBRA_EXPORT HRESULT DllputName(const char16_t* id, const char* name) __attribute__((alias("Nembra_put_Name")));
NEMBRA_EXPORT HRESULT DllgetName(const char16_t* id, char* name) __attribute__((alias("Nembra_get_Name")));

// Works on a camera that is already open, so there is no id to resolve and nothing to close
// afterwards.
NEMBRA_EXPORT HRESULT Nembra_set_Name(ICam* h, const char* name) {
  LOG_CALL("Kestrix_set_Name", "%p, %s", static_cast<void*>(h), name ? name : "");
  return CamChange(h, [&] { return h->WritePtr("name", name, 0); });
}

NEMBRA_EXPORT HRESULT Nembra_query_Name(ICam* h, char* name) {
  return CamRead(h, [&] { return h->ReadPtr("name", name, 0); });
}
