// Pixel format, region of interest, binning, trigger mode and link set-up of the GenICam
// feature backend, over the camera's features.
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/CtiImpl.h"

namespace cti {

namespace {

// Sends the stored pixel format, binning, region and trigger state to the camera as feature
// writes. ConfigureLink runs the set-up in order: pixel format, binning, then region, stopping at
// the first negative result. Region writes take one of two paths: a single window, or a grid built
// from columns_ and rows_ when both are filled. AdjustRoi only computes a region the camera's
// increments and minimums allow; it writes nothing.
const genicam::FeatureNode* Find(const genicam::TLXml* x, const char* name) { return x ? x->Find(name) : nullptr; }

}  // namespace

HRESULT FeatureImpl::WritePixelFormat() {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  // With fewer than two raw formats there is nothing to choose, so nothing is written. The result
  // 1 is not negative, so ConfigureLink carries on.
  if (a.xml->rawFormats().size() < 2) return 1;
  const char* name = GetPixelFormatFeatureName(pixelFormat, Model() ? Model()->bayer : BAYER_MONO);
  if (!name) return E_INVALIDARG;
  return TLWriteEnum("PixelFormat", name);
}

HRESULT FeatureImpl::SetPixelFormat() { return WritePixelFormat(); }

HRESULT FeatureImpl::WriteRoiFeatures(const RealRoi& r) {
  if (!RemoteXml()) return E_UNEXPECTED;
  if (columns_.empty() || rows_.empty()) {
    const uint32_t bw = BinnedWidth(*this), bh = BinnedHeight(*this);
    const uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    const bool any = r.x0 || r.y0 || r.x1 || r.y1;
    HRESULT hr;
    // An all-zero region, or one as large as the binned frame in both directions, becomes the full
    // frame. With a 1920x1080 frame, {0,0,1920,540} is still written as a window because its
    // height is smaller.
    if (any && (w < bw || h < bh)) {
      if (LogDebugOn()) LogPrint("%s: %d, %d, %d, %d", "WriteRoi", int(r.x0), int(r.y0), int(w), int(h));
      if ((hr = WriteIntegralFeature("OffsetX", r.x0)) < 0) return hr;
      if ((hr = WriteIntegralFeature("OffsetY", r.y0)) < 0) return hr;
      if ((hr = WriteIntegralFeature("Width", w)) < 0) return hr;
      if ((hr = WriteIntegralFeature("Height", h)) < 0) return hr;
    } else {
      if (LogDebugOn()) LogPrint("%s: %d, %d, %d, %d", "WriteRoi", 0, 0, int(bw), int(bh));
      // Offsets go to zero before the size grows, since a camera may limit Width and Height by the
      // current offsets.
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
  // Each column is a half-open range at its own register offset: {100,300} as entry 1 writes
  // offset 100 and width 200, both one stride past entry 0.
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

HRESULT FeatureImpl::WriteRoi(const RealRoi& real) {
  const HRESULT hr = WriteRoiFeatures(real);
  if (hr < 0) return hr;
  // The event is raised only after every region write succeeded. ConfigureLink calls
  // WriteRoiFeatures directly and so raises none.
  bEvtCallback(kEventRoiWritten);
  return S_OK;
}

RealRoi FeatureImpl::AdjustRoi(const RealRoi& in) {
  RealRoi r = in;
  auto x = RemoteXml();
  if (!x) return r;
  // A feature the description lacks aligns nothing: increment 1, minimum 0.
  auto inc = [&](const char* n) { const genicam::FeatureNode* f = Find(x.get(), n); return f ? f->inc : 1u; };
  auto min = [&](const char* n) { const genicam::FeatureNode* f = Find(x.get(), n); return f ? f->min : 0u; };
  const uint32_t iy = inc("OffsetY"), ix = inc("OffsetX"), mw = min("Width"), mh = min("Height");
  // The start rounds down and the end rounds up, so the result still covers the request: with an
  // increment of 4, rows 10 to 21 become 8 to 24.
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
  // A region that is too narrow grows towards the side with more room. For a frame width of 1000
  // and a minimum of 64, 100..116 becomes 100..164, while 960..976 becomes 912..976.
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

// The argument is ignored: the choice comes from binValueIndex_ and binMethodIndex_, which must be
// set before the call.
HRESULT FeatureImpl::SetBinning(uint32_t) {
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
  return S_OK;
}

// Writes the stored members, not the argument, and drops both results, so StartCamera returns S_OK
// even if a write fails.
void FeatureImpl::SetTriggerMode(uint8_t) {
  WriteBoolFeature("TriggerMode", triggerMode_ != 0);
  WriteBoolFeature("SoftwareTriggerAlwaysEnable", softwareTriggerAlways_ != 0);
}

HRESULT FeatureImpl::StartCamera(uint8_t res) {
  InitPipeLineStep1(res);
  SetTriggerMode(triggerMode_);
  return S_OK;
}

HRESULT FeatureImpl::ConfigureLink() {
  HRESULT hr = SetPixelFormat();
  if (hr < 0) return hr;
  hr = SetBinning(0);
  if (hr < 0) return hr;
  return WriteRoiFeatures(realRoi_);
}

}  // namespace cti
