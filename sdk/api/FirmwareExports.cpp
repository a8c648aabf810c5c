// Firmware exports: the whole update of one camera from a package file, and one flash block
// written through a camera's update interface.
#include <cstring>
#include <memory>

#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsCommon.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/usb/FirmwareUpdate.h"

namespace {

// A camera opened for an update, answered through its handle; closed when destroyed.
class CamFwDevice : public FwDevice {
 public:
  // Takes over an already opened camera: the destructor calls Close, so whoever hands `cam` in
  // must not close it as well.
  explicit CamFwDevice(ICam* cam) : cam_(cam) {}
  ~CamFwDevice() override { cam_->Close(); }
  IUpdate* Update() override { return Side<IUpdate>(cam_, IID_IUpdate); }
  HRESULT GetOption(unsigned option, int* value) override { return cam_->get_Option(option, value); }
  void SetLed(unsigned short state, unsigned short period) override { cam_->put_LEDState(0, state, period); }
  uint64_t ModelFlags() override {
    unsigned long long flags = 0;
    // A failed read becomes 0, so the updater sees no flags set and cannot tell that from a camera
    // that reports none.
    if (FAILED(cam_->get_ModelFlags(&flags))) return 0;
    return flags;
  }
  HRESULT ReadNamed(const char* name, void* out, unsigned argument) override {
    return cam_->ReadPtr(name, out, argument);
  }
  HRESULT WriteNamed(const char* name, const void* data, unsigned length) override {
    return cam_->WritePtr(name, data, length);
  }
  std::string ModelName() override {
    char buf[128] = {};
    ISerialNumber* s = Side<ISerialNumber>(cam_, IID_ISerialNumber);
    if (!s || FAILED(s->get_ModelName(buf))) return {};
    // The copy stops at 128 characters even if the name fills `buf` with no terminator. A camera
    // without the interface, or a failed call, gives an empty string.
    return std::string(buf, strnlen(buf, sizeof buf));
  }
  std::string HardwareVersion() override {
    char buf[128] = {};
    IVersion* v = Side<IVersion>(cam_, IID_IVersion);
    if (!v || FAILED(v->get_HwVersion(buf))) return {};
    return std::string(buf, strnlen(buf, sizeof buf));
  }

 private:
  ICam* cam_;
};

// The library's own device list and opening path.
class LibraryFwBus : public FwBus {
 public:
  std::vector<std::u16string> ListIds() override {
    std::vector<std::u16string> ids;
    for (const DeviceListEntry& e : BuildDeviceList(ListVariant::All)) ids.emplace_back(e.id);
    return ids;
  }
  std::unique_ptr<FwDevice> Open(const std::u16string& openText) override {
    ICam* cam = OpenInternal(openText.c_str());
    if (!cam) return nullptr;
    // From here the returned object owns the camera, and destroying it closes the camera. A failed
    // open has already returned null.
    return std::make_unique<CamFwDevice>(cam);
  }
};

}  // namespace

NEMBRA_EXPORT HRESULT Nembra_Update(const char16_t* id, const char16_t* path, PPROGRESS_CALLBACK callback,
                                    void* context) {
  LOG_CALL("Kestrix_Update", "%s, %s, %p, %p", Narrow(id).c_str(), Narrow(path).c_str(), Ptr(callback), context);
  // Null must be ruled out before the next line reads the first character. Null gives E_POINTER,
  // an empty string E_INVALIDARG.
  if (!id || !path) return E_POINTER;
  if (!id[0] || !path[0]) return E_INVALIDARG;
  // Kept in a local because UpdateFirmware gets only a pointer into it, which must stay valid for
  // the whole update.
  const std::u16string norm = NormaliseDeviceId(id);
  LibraryFwBus bus;
  return UpdateFirmware(bus, norm.c_str(), path, callback, context);
}

NEMBRA_EXPORT HRESULT DllWriteFlashBlock(ICam* h, int noVerify, unsigned zone, const void* data, unsigned length,
                                         unsigned address, unsigned blockLength) {
  return CamChange(h, [&]() -> HRESULT {
    IUpdate* update = Side<IUpdate>(h, IID_IUpdate);
    if (!update) return E_NOTIMPL;
    int bootloader = 0;
    // Either answer counts: a return value of 1, or a 1 written to `bootloader`. Starting from 0,
    // a call that fails and writes nothing reads as not in the bootloader.
    const bool inBootloader = h->ReadPtr("bootloader", &bootloader, 0) == 1 || bootloader == 1;
    return WriteVerifyFlashBlock(update, noVerify != 0, inBootloader, zone, data, length, address, blockLength);
  });
}
