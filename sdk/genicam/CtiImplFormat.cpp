// Pixel format, tap geometry, region of interest, binning, trigger mode and link set-up of
// the GenTL camera backend, over the camera's and the grabber's features.
#include <cstdio>

#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/CtiImpl.h"
#include "sdk/genicam/ProducerFamilies.h"
#include "sdk/include/PixelFormat.h"

namespace cti {

namespace {

// The entry name of an enumeration for a value; null when no entry has it.
const std::string* EntryNameOf(const genicam::FeatureNode& n, uint32_t value) {
  // Bounded by the shorter of the two lists, so a value without a name is never indexed; with
  // duplicate values the first entry wins.
  for (size_t i = 0; i < n.entryValues.size() && i < n.entryNames.size(); ++i)
    if (n.entryValues[i] == value) return &n.entryNames[i];
  return nullptr;
}

}  // namespace

const char* GetPixelFormatFeatureName(uint8_t code, uint8_t pattern) {
  // Rows follow the sample format and columns the colour pattern, with monochrome last: row 6 with
  // pattern 4 gives "Mono10Packed".
  static const char* const kNames[7][5] = {
      {"BayerGB8", "BayerRG8", "BayerBG8", "BayerGR8", "Mono8"},
      {"BayerGB10", "BayerRG10", "BayerBG10", "BayerGR10", "Mono10"},
      {"BayerGB12", "BayerRG12", "BayerBG12", "BayerGR12", "Mono12"},
      {"BayerGB14", "BayerRG14", "BayerBG14", "BayerGR14", "Mono14"},
      {"BayerGB16", "BayerRG16", "BayerBG16", "BayerGR16", "Mono16"},
      {"BayerGB12Packed", "BayerRG12Packed", "BayerBG12Packed", "BayerGR12Packed", "Mono12Packed"},
      {"BayerGB10Packed", "BayerRG10Packed", "BayerBG10Packed", "BayerGR10Packed", "Mono10Packed"},
  };
  // Tested before the pattern, which plays no part in the names of these codes.
  if (code >= kFmtHdr8HL && code <= kFmtHdr14HL) return PixelFormatName(code);
  if (pattern > BAYER_MONO) return nullptr;
  int row = -1;
  // The code itself is the row, so the raw codes up to kFmtRaw16 must keep the order of the first
  // five rows; the packed codes are placed by hand.
  if (code <= kFmtRaw16) row = code;
  else if (code == kFmtRaw12Pack) row = 5;
  else if (code == kFmtRaw10Pack) row = 6;
  return row < 0 ? nullptr : kNames[row][pattern];
}

unsigned PixelFormatBitDepth(uint8_t code) { return PixelFormatBits(code); }

std::string TapConfigurationName(uint32_t v, unsigned bits) {
  // The tap count is the product of the top two hex digits. 0x21000000 with 12 bits gives 1 * 2 =
  // 2 taps and a width of 24, hence "BASE_2T12"; 0xA1000000 with 8 bits gives 10 taps and 80,
  // hence "DECA_10T8".
  const unsigned taps = ((v >> 24) & 0xF) * (v >> 28);
  const unsigned width = taps * bits;
  const char* size = width > 64 ? "DECA" : width > 48 ? "FULL" : width > 24 ? "MEDIUM" : "BASE";
  char b[48];
  std::snprintf(b, sizeof b, "%s_%uT%u", size, taps, bits);
  return b;
}

HRESULT CtiImpl::SetPixelFormat() {
  // The camera is written first, and its new format stays in place if the grabber part below
  // fails.
  const HRESULT hr = WritePixelFormat();
  if (hr < 0) return hr;
  CtiAccess a;
  if (!TakeCti(a)) return E_UNEXPECTED;
  const uint8_t code = pixelFormat;
  const int family = a.cam->module->family();
  if (family != kFamily1 && family != kFamily3) return S_OK;
  return WritePixelFormatTaps(a, code);
}

HRESULT CtiImpl::WritePixelFormatTaps(const CtiAccess& a, uint8_t code) {
  const genicam::FeatureNode* geo = a.xml->Find("DeviceTapGeometry");
  if (!geo) return S_OK;
  uint32_t v = 0;
  // A geometry with a single entry is fixed, so its value comes from the description without a
  // read from the camera.
  if (geo->EntryCount() == 1) {
    v = geo->entryValues[0];
  } else {
    const HRESULT hr = genicam::TLReadIntegral(a.read, a.xml, "DeviceTapGeometry", &v);
    if (hr < 0) return hr;
  }
  // A value that names no entry of the camera's geometry cannot be told to the grabber.
  const std::string* entry = EntryNameOf(*geo, v);
  if (!entry) {
    if (LogErrorOn()) LogPrint("%s: invalidarg, %s, %u", "SetPixelFormat", "DeviceTapGeometry", v);
    return E_INVALIDARG;
  }
  // This family takes the camera's entry name as it stands; the other needs it split into a tap
  // configuration and an area geometry.
  if (a.cam->module->family() == kFamily1) {
    const HRESULT hr = ModuleEnum(a, "DeviceTapGeometry", *entry);
    return hr < 0 ? hr : S_OK;
  }
  // Only the first "_" splits the name: "Geometry_1X2_1Y" yields "1X2_1Y" for SelectAreaGeometry.
  const size_t us = entry->find('_');
  if (us == std::string::npos) {
    if (LogErrorOn()) LogPrint("%s: invalidarg, %s, %s", "SetPixelFormat", "DeviceTapGeometry", entry->c_str());
    return E_INVALIDARG;
  }
  HRESULT hr = ModuleEnum(a, "CLTapConfiguration", TapConfigurationName(v, PixelFormatBitDepth(code)));
  if (hr < 0) return hr;
  hr = ModuleEnum(a, "SelectAreaGeometry", std::string_view(*entry).substr(us + 1));
  return hr < 0 ? hr : S_OK;
}

HRESULT CtiImpl::SetBinning(uint32_t flag) {
  const HRESULT hr = FeatureImpl::SetBinning(flag);
  // Any result other than S_OK ends here, positive success codes included, and the grabber is left
  // as it was.
  if (hr != S_OK) return hr;
  CtiAccess a;
  if (!TakeCti(a)) return E_UNEXPECTED;
  if (uint8_t(flag) && a.cam->module->family() == kFamily3 && a.cam->deviceModule) {
    uint32_t w = BinnedWidth(*this), h = BinnedHeight(*this);
    const RealRoi& r = realRoi_;
    // A region set and smaller than the binned image in either direction supplies both sizes:
    // 1024x768 with a region of 800x768 gives 800x768. An all-zero region counts as unset.
    if ((r.x0 || r.y0 || r.x1 || r.y1) && (r.x1 - r.x0 < w || r.y1 - r.y0 < h)) {
      w = r.x1 - r.x0;
      h = r.y1 - r.y0;
    }
    const genicam::PortAccess write = a.cam->module->WritePort(a.device);
    // The results of both size writes are ignored, so a grabber that refuses them does not fail
    // the binning.
    genicam::TLWriteIntegral(write, a.cam->deviceModule.get(), "CLPixelWidth", w);
    genicam::TLWriteIntegral(write, a.cam->deviceModule.get(), "CLPixelHeight", h);
  }
  return S_OK;
}

HRESULT CtiImpl::ConfigureLink() {
  CtiAccess a;
  // The grabber is prepared before the camera's own link set-up. Its write results are dropped,
  // and without a record the base method still runs and decides the result.
  if (TakeCti(a) && a.cam->module->family() == kFamily3) {
    if (a.cam->iface->tltype == "CL") {
      if (a.cam->deviceModule) ModuleEnum(a, "CLCameraType", "AreaScan");
    } else if (a.cam->iface->tltype == "CXP" && a.cam->deviceModule) {
      genicam::TLWriteIntegral(a.cam->module->WritePort(a.device), a.cam->deviceModule.get(),
                               "CxpCtrlPktPayloadSize", 1024);
    }
  }
  return FeatureImpl::ConfigureLink();
}

}  // namespace cti
