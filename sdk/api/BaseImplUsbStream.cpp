#include "sdk/api/UsbStream.h"

#include "sdk/api/FeatureBits.h"
#include "sdk/base/Log.h"
#include "sdk/usb/Usb.h"

namespace {
bool NewStartProtocol(const CUsb& usb) { return usb.Revision() >= 256; }
bool HasAll(const DeviceModel* m, uint64_t bits) { return m && (m->flag & bits) == bits; }
}  // namespace

HRESULT UsbStreamStart(CUsb& usb) {
  // Only the start command decides the start: a device that missed the mode write still
  // streams, in the mode it had.
  if ((usb.GetFeatures() & kFeatureTriggerMix) && usb.triggerMode_ == 2)
    usb.WriteRegister(kRegTriggerMode, usb.triggerMix_ ? 3 : 2);
  if (NewStartProtocol(usb)) {
    if (LogDebugOn()) LogPrint("%s", "bNewStart");
    return usb.VenReq({kUsbOut, 0x8A, 0, 0}, nullptr, 0, nullptr, true);
  }
  return usb.bLegacyInit(3);
}

bool UsbStreamStop(CUsb& usb) {
  if (usb.IsNewCommandSet()) {
    if (LogDebugOn()) LogPrint("%s", "bNewStop");
    usb.VenReq({kUsbOut, 0x8B, 0, 0}, nullptr, 0, nullptr, true);
    return false;
  }
  const DeviceModel* m = usb.Model();
  if (HasAll(m, FLAG_FAN)) usb.SetFan(0);
  if (HasAll(m, FLAG_TEC_ONOFF | FLAG_TEC)) usb.SetTecEnable(0);
  usb.CloseUSB();
  return true;
}
