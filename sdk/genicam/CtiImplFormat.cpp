// Pixel format, tap geometry, region of interest, binning, trigger mode and link set-up of
// the GenTL camera backend, over the camera's and the grabber's features.
#include <cstdio>

#include "sdk/api/Log.h"
#include "sdk/genicam/CtiImpl.h"
#include "sdk/genicam/ProducerFamilies.h"
#include "sdk/pipeline/PixelFormat.h"
#include "sdk/usb/DeviceModel.h"

namespace cti {

namespace {

constexpr int kFamilyActiveSilicon = 1, kFamilyMagewell = 3;

const genicam::FeatureNode* Find(const genicam::TLXml* x, const char* name) { return x ? x->Find(name) : nullptr; }

// The entry name of an enumeration for a value; null when no entry has it.
const std::string* EntryNameOf(const genicam::FeatureNode& n, uint32_t value) {
  for (size_t i = 0; i < n.entryValues.size() && i < n.entryNames.size(); ++i)
    if (n.entryValues[i] == value) return &n.entryNames[i];
  return nullptr;
}

}  // namespace

const char* GetPixelFormatFeatureName(uint8_t code, uint8_t pattern) {
  static const char* const kNames[7][5] = {
      {"BayerGB8", "BayerRG8", "BayerBG8", "BayerGR8", "Mono8"},
      {"BayerGB10", "BayerRG10", "BayerBG10", "BayerGR10", "Mono10"},
      {"BayerGB12", "BayerRG12", "BayerBG12", "BayerGR12", "Mono12"},
      {"BayerGB14", "BayerRG14", "BayerBG14", "BayerGR14", "Mono14"},
      {"BayerGB16", "BayerRG16", "BayerBG16", "BayerGR16", "Mono16"},
      {"BayerGB12Packed", "BayerRG12Packed", "BayerBG12Packed", "BayerGR12Packed", "Mono12Packed"},
      {"BayerGB10Packed", "BayerRG10Packed", "BayerBG10Packed", "BayerGR10Packed", "Mono10Packed"},
  };
  if (code >= kFmtHdr8HL && code <= kFmtHdr14HL) return PixelFormatName(code);
  if (pattern > BAYER_MONO) return nullptr;
  int row = -1;
  if (code <= kFmtRaw16) row = code;
  else if (code == kFmtRaw12Pack) row = 5;
  else if (code == kFmtRaw10Pack) row = 6;
  return row < 0 ? nullptr : kNames[row][pattern];
}

unsigned PixelFormatBitDepth(uint8_t code) { return PixelFormatBits(code); }

std::string TapConfigurationName(uint32_t v, unsigned bits) {
  const unsigned taps = ((v >> 24) & 0xF) * (v >> 28);
  const unsigned width = taps * bits;
  const char* size = width > 64 ? "DECA" : width > 48 ? "FULL" : width > 24 ? "MEDIUM" : "BASE";
  char b[48];
  std::snprintf(b, sizeof b, "%s_%uT%u", size, taps, bits);
  return b;
}

HRESULT CtiImpl::SetPixelFormat() {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  const uint8_t code = pixelFormat;
  if (a.xml->rawFormats().size() >= 2) {
    const char* name = GetPixelFormatFeatureName(code, Model() ? Model()->bayer : BAYER_MONO);
    if (!name) return E_INVALIDARG;
    const HRESULT hr = TLWriteEnum("PixelFormat", name);
    if (hr < 0) return hr;
  }
  const int family = a.cam->module->family();
  if (family != kFamilyActiveSilicon && family != kFamilyMagewell) return S_OK;
  return WritePixelFormatTaps(a, code);
}

HRESULT CtiImpl::WritePixelFormatTaps(const Access& a, uint8_t code) {
  const genicam::FeatureNode* geo = a.xml->Find("DeviceTapGeometry");
  if (!geo) return S_OK;
  uint32_t v = 0;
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
  if (a.cam->module->family() == kFamilyActiveSilicon) {
    const HRESULT hr = ModuleEnum(a, "DeviceTapGeometry", *entry);
    return hr < 0 ? hr : S_OK;
  }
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

HRESULT CtiImpl::WriteRoiFeatures(const RealRoi& r) {
  if (!RemoteXml()) return E_UNEXPECTED;
  if (columns_.empty() || rows_.empty()) {
    const uint32_t bw = BinnedWidth(*this), bh = BinnedHeight(*this);
    const uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    const bool any = r.x0 || r.y0 || r.x1 || r.y1;
    HRESULT hr;
    if (any && (w < bw || h < bh)) {
      if (LogDebugOn()) LogPrint("%s: %d, %d, %d, %d", "WriteRoi", int(r.x0), int(r.y0), int(w), int(h));
      if ((hr = WriteIntegralFeature("OffsetX", r.x0)) < 0) return hr;
      if ((hr = WriteIntegralFeature("OffsetY", r.y0)) < 0) return hr;
      if ((hr = WriteIntegralFeature("Width", w)) < 0) return hr;
      if ((hr = WriteIntegralFeature("Height", h)) < 0) return hr;
    } else {
      if (LogDebugOn()) LogPrint("%s: %d, %d, %d, %d", "WriteRoi", 0, 0, int(bw), int(bh));
      if ((hr = WriteIntegralFeature("OffsetX", 0)) < 0) return hr;
      if ((hr = WriteIntegralFeature("OffsetY", 0)) < 0) return hr;
      if ((hr = WriteIntegralFeature("Width", bw)) < 0) return hr;
      if ((hr = WriteIntegralFeature("Height", bh)) < 0) return hr;
    }
    auto x = RemoteXml();
    if (x && x->Has("ROIEnable")) {
      hr = TLWriteCommand("ROIEnable");
      if (hr < 0) return hr;
    }
    return S_OK;
  }
  auto x = RemoteXml();
  if (!x) return E_UNEXPECTED;
  const uint64_t stride = x->multiRoiStride;
  HRESULT hr;
  if ((hr = WriteIntegralFeature("HorizontalMultiROINumber", uint64_t(columns_.size()))) < 0) return hr;
  if ((hr = WriteIntegralFeature("VerticalMultiROINumber", uint64_t(rows_.size()))) < 0) return hr;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const auto [start, end] = columns_[i];
    if ((hr = WriteIntegralFeature("HorizontalMultiROIOffset", start, i * stride)) < 0) return hr;
    if ((hr = WriteIntegralFeature("HorizontalMultiROIWidth", uint32_t(end - start), i * stride)) < 0) return hr;
  }
  for (size_t j = 0; j < rows_.size(); ++j) {
    const auto [start, end] = rows_[j];
    if ((hr = WriteIntegralFeature("VerticalMultiROIOffset", start, j * stride)) < 0) return hr;
    if ((hr = WriteIntegralFeature("VerticalMultiROIHeight", uint32_t(end - start), j * stride)) < 0) return hr;
  }
  return S_OK;
}

HRESULT CtiImpl::WriteRoi(const RealRoi& real) {
  const HRESULT hr = WriteRoiFeatures(real);
  if (hr < 0) return hr;
  bEvtCallback(kEventRoiWritten);
  return S_OK;
}

RealRoi CtiImpl::AdjustRoi(const RealRoi& in) {
  RealRoi r = in;
  auto x = RemoteXml();
  if (!x) return r;
  // A feature the description lacks aligns nothing: increment 1, minimum 0.
  auto inc = [&](const char* n) { const genicam::FeatureNode* f = Find(x.get(), n); return f ? f->inc : 1u; };
  auto min = [&](const char* n) { const genicam::FeatureNode* f = Find(x.get(), n); return f ? f->min : 0u; };
  const uint32_t iy = inc("OffsetY"), ix = inc("OffsetX"), mw = min("Width"), mh = min("Height");
  if (iy > 1) {
    r.y0 -= r.y0 % iy;
    if (r.y1 % iy) r.y1 = iy * (r.y1 / iy + 1);
  }
  if (ix > 1) {
    r.x0 -= r.x0 % ix;
    if (r.x1 % ix) r.x1 = ix * (r.x1 / ix + 1);
  }
  const uint32_t bw = BinnedWidth(*this), bh = BinnedHeight(*this);
  if (r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0) return RealRoi{0, 0, bw, bh};
  if (mw > 0 && r.x1 - r.x0 < mw) {
    if (r.x0 < bw - r.x1) r.x1 = r.x0 + mw;
    else r.x0 = r.x1 - mw;
  }
  if (mh > 0 && r.y1 - r.y0 < mh) {
    if (r.y0 < bh - r.y1) r.y1 = r.y0 + mh;
    else r.y0 = r.y1 - mh;
  }
  return r;
}

HRESULT CtiImpl::SetBinning(uint32_t flag) {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  const auto& bins = a.xml->binning();
  if (bins.size() < 2) return 1;
  HRESULT hr = TLWriteEnum("Binning", binValueIndex_ < bins.size() ? bins[binValueIndex_] : "");
  if (hr < 0) return hr;
  const auto& modes = a.xml->binningModes();
  if (modes.size() > 1) {
    hr = TLWriteEnum("BinningMode", binMethodIndex_ < modes.size() ? modes[binMethodIndex_] : "");
    if (hr < 0) return hr;
  }
  if (uint8_t(flag) && a.cam->module->family() == kFamilyMagewell && a.cam->deviceModule) {
    uint32_t w = BinnedWidth(*this), h = BinnedHeight(*this);
    const RealRoi& r = realRoi_;
    if ((r.x0 || r.y0 || r.x1 || r.y1) && (r.x1 - r.x0 < w || r.y1 - r.y0 < h)) {
      w = r.x1 - r.x0;
      h = r.y1 - r.y0;
    }
    const genicam::PortAccess write = a.cam->module->WritePort(a.device);
    genicam::TLWriteIntegral(write, a.cam->deviceModule.get(), "CLPixelWidth", w);
    genicam::TLWriteIntegral(write, a.cam->deviceModule.get(), "CLPixelHeight", h);
  }
  return S_OK;
}

void CtiImpl::SetTriggerMode(uint8_t) {
  WriteBoolFeature("TriggerMode", triggerMode_ != 0);
  WriteBoolFeature("SoftwareTriggerAlwaysEnable", softwareTriggerAlways_ != 0);
}

HRESULT CtiImpl::ConfigureLink() {
  Access a;
  if (Take(a) && a.cam->module->family() == kFamilyMagewell) {
    if (a.cam->iface->tltype == "CL") {
      if (a.cam->deviceModule) ModuleEnum(a, "CLCameraType", "AreaScan");
    } else if (a.cam->iface->tltype == "CXP" && a.cam->deviceModule) {
      genicam::TLWriteIntegral(a.cam->module->WritePort(a.device), a.cam->deviceModule.get(),
                               "CxpCtrlPktPayloadSize", 1024);
    }
  }
  HRESULT hr = SetPixelFormat();
  if (hr < 0) return hr;
  hr = SetBinning(0);
  if (hr < 0) return hr;
  return WriteRoiFeatures(realRoi_);
}

}  // namespace cti
