// Every export as the public C header declares it, by shape (ExportSignatureTest.cpp).
#include "sdk/include/nembra.h"

#include <map>
#include <string>

#include "tests/sdk/api/AbiShape.h"

// Builds the same name-to-shape map from the public header's declarations. Its labels must match
// the library side's word for word: NembraRect and RECT compare equal only because both are
// labelled "rect".
NEMBRA_ABI_RECORD(NembraCam, "camera");
NEMBRA_ABI_RECORD(NembraRect, "rect");
NEMBRA_ABI_RECORD(NembraBitmapInfoHeader, "bitmapinfoheader");
NEMBRA_ABI_RECORD(NembraFrameInfo, "frameinfo");
NEMBRA_ABI_RECORD(NembraFrameInfoV2, "frameinfo2");
NEMBRA_ABI_RECORD(NembraModel, "model");
NEMBRA_ABI_RECORD(NembraDeviceEntry, "deviceentry");
NEMBRA_ABI_RECORD(NembraLegacyDeviceEntry, "legacydeviceentry");
NEMBRA_ABI_RECORD(NembraSelfTrigger, "selftrigger");
NEMBRA_ABI_RECORD(NembraLensInfo, "lensinfo");
NEMBRA_ABI_RECORD(NembraAfState, "afstate");
NEMBRA_ABI_RECORD(NembraFocusMotor, "focusmotor");

std::map<std::string, std::string> PublicExportShapes() {
  std::map<std::string, std::string> m;
// Uses the same list as the library side, so a name added there enters both maps.
#define NEMBRA_EXPORT_NAME(f) m[#f] = AbiShape<std::remove_pointer_t<decltype(&f)>>();
#include "NembraExports.inc"
#undef NEMBRA_EXPORT_NAME
  return m;
}
