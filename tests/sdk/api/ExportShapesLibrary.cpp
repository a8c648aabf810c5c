// Every export as the library declares (and so defines) it, by shape (ExportSignatureTest.cpp).
#include <map>
#include <string>

#include "sdk/api/BackendStart.h"
#include "sdk/api/DeviceControl.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/api/HostInfo.h"
#include "sdk/api/St4Port.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/AwbOnce.h"
#include "sdk/pipeline/Clarity.h"
#include "sdk/usb/LensTable.h"
#include "sdk/usb/UsbId.h"
#include "tests/sdk/api/AbiShape.h"

// Turns each listed export, as the internal headers declare it, into a text shape keyed by its
// name. The record lines give each internal struct a neutral label, such as "camera" for ICam,
// which the public side gives to its own counterpart, so the two maps can be compared as plain
// text.
NEMBRA_ABI_RECORD(ICam, "camera");
NEMBRA_ABI_RECORD(RECT, "rect");
NEMBRA_ABI_RECORD(BITMAPINFOHEADER, "bitmapinfoheader");
NEMBRA_ABI_RECORD(FrameInfo, "frameinfo");
NEMBRA_ABI_RECORD(FrameInfoV2, "frameinfo2");
NEMBRA_ABI_RECORD(DeviceModel, "model");
NEMBRA_ABI_RECORD(DeviceListEntry, "deviceentry");
NEMBRA_ABI_RECORD(LegacyDeviceListEntry, "legacydeviceentry");
NEMBRA_ABI_RECORD(SelfTrigger, "selftrigger");
NEMBRA_ABI_RECORD(LensInfo, "lensinfo");
NEMBRA_ABI_RECORD(AfState, "afstate");
NEMBRA_ABI_RECORD(FocusMotor, "focusmotor");

std::map<std::string, std::string> LibraryExportShapes() {
  std::map<std::string, std::string> m;
// decltype only inspects the function's type, so no export is called; #f supplies the key.
#define NEMBRA_EXPORT_NAME(f) m[#f] = AbiShape<std::remove_pointer_t<decltype(&f)>>();
#include "NembraExports.inc"
#undef NEMBRA_EXPORT_NAME
  return m;
}
