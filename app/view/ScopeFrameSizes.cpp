// Live frame: the source's region, binning, flip and resolution changes and the read-outs of
// the open source that other windows use.
#include "app/core/CameraOptions.h"
#include "app/core/CaptureSizes.h"
#include "app/view/LiveRulerScale.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"

#include "app/frame/Globals.h"

namespace {

// Keeps three things in step when the size of the live image changes: the engine or camera, the
// shared record g_captureSizes, and the view's regions and rulers. Changes arrive as window
// messages registered in RegisterSizeMessages or as calls for the active camera frame. For binning
// and rotation the order matters: overlays are reset and the old size is read before the record
// changes, and the view is laid out after the device has its new value. The rest are read-outs,
// which tell SDK cameras (kind 1) from the engine's device families (kind 3 with a sub-kind).
constexpr unsigned long long kModelAutoFocus = 0x800000;

// Generation of a device of the engine's "his" family; 0 when not known.
int HisGeneration(const CScopeFrame* f) { return f->DeviceGeneration(); }

// Gives the keyboard back to the image after a change made in another window.
void FocusView(CScopeFrame* f) {
  if (f->View()) f->View()->setFocus();
}

}  // namespace

// The size change is applied: the camera pane's pending bit goes (an event for its sections).
void ClearSizePending() {
  // The pane's hook is optional. The false clears the named bit.
  if (TheCameraPane().setActivityFlags) TheCameraPane().setActivityFlags(false, kActivitySizePending);
}

int CScopeFrame::LiveSourceKind() const {
  const TrelvoSourceRecord* r = engineSource ? trelvo_info(engineSource) : nullptr;
  // 0 means there is no source or the engine has no record of it, so comparisons with a real kind
  // simply fail.
  return r ? r->kind : 0;
}

int CScopeFrame::LiveSourceSubKind() const {
  const TrelvoSourceRecord* r = engineSource ? trelvo_info(engineSource) : nullptr;
  return r ? r->subKind : 0;
}

ICam* CScopeFrame::LiveCamera() const {
  // The kind has to be tested before the cast: the engine hands out an untyped pointer, and for
  // another kind of source it would not be an ICam. Callers here use the result without releasing
  // it.
  if (!engineSource || LiveSourceKind() != 1) return nullptr;
  return static_cast<ICam*>(trelvo_get_interface(engineSource, nullptr));
}

// The caller reads the old size, changes g_captureSizes and then calls this. A rotation from 1920
// x 1080 to 1080 x 1920 is passed to the engine; one by 180 degrees changes neither side and is
// not.
void CScopeFrame::PutLiveSizeIfChanged(int oldWidth, int oldHeight) {
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  if (engineSource && (w != oldWidth || h != oldHeight)) trelvo_put_size(engineSource, w, h);
}

void CScopeFrame::ReadCameraRegion() {
  // Without an SDK camera, or when its region cannot be read, the stored region is cleared rather
  // than left at an old value.
  ICam* cam = LiveCamera();
  unsigned x = 0, y = 0, w = 0, h = 0;
  if (cam && SUCCEEDED(cam->get_Roi(&x, &y, &w, &h)))
    UpdateRegionSizes(int32_t(w), int32_t(h), int32_t(x), int32_t(y));
  else
    ClearRegionSizes();
}


bool CScopeFrame::IsFbsFamily() const { return LiveSourceKind() == 3 && LiveSourceSubKind() == 1; }
bool CScopeFrame::IsSamFamily() const { return LiveSourceKind() == 3 && LiveSourceSubKind() == 3; }

bool CScopeFrame::IsHisFamilyOrSubKind3() const {
  // The generation counts whatever the kind and sub-kind are; any value above 0 is enough.
  return (LiveSourceKind() == 3 && LiveSourceSubKind() == 3) || HisGeneration(this) > 0;
}

bool CScopeFrame::IsHisFamilyOrSubKind1Or3() const {
  const int sub = LiveSourceSubKind();
  return (LiveSourceKind() == 3 && (sub == 1 || sub == 3)) || HisGeneration(this) > 0;
}

bool CScopeFrame::HasExtraLiveRegion() const {
  // For an SDK camera the model flag decides; for other sources the device's generation has to be
  // 80 or more.
  return LiveCamera() ? UsesEngineOverlay() : HisGeneration(this) >= 80;
}

bool CScopeFrame::UsesEngineOverlay() const {
  ICam* cam = LiveCamera();
  unsigned long long flags = 0;
  // A failed read counts as "no overlay", the same as a model without the flag.
  return cam && SUCCEEDED(cam->get_ModelFlags(&flags)) && (flags & kModelAutoFocus);
}

// The rectangle is written only on success. The view has to be live and show its region of
// interest, and the source has to be an SDK camera or a kind 3 device of sub-kind 2 or 3.
bool CScopeFrame::GetLiveRoiRect(QRect& r) const {
  if (!view_ || view_->Kind() != kLive || !view_->LiveRegionShown(CScopeView::kRoiRegion)) return false;
  if (!LiveCamera() && !IsSamFamily() && !(LiveSourceKind() == 3 && LiveSourceSubKind() == 2)) return false;
  r = view_->BinnedRoi();
  return true;
}

bool CScopeFrame::GetLiveRoiSize(int& width, int& height) const {
  QRect r;
  if (!GetLiveRoiRect(r)) return false;
  width = r.width();
  height = r.height();
  return true;
}

// Exposure and gain are written only when S_OK comes back with autoOn false. With auto exposure
// on, S_OK is returned and both keep the caller's values, so autoOn has to be looked at first.
int32_t CScopeFrame::GetExposureAndGain(int& exposure, int& gain, bool& autoOn) const {
  if (ICam* cam = LiveCamera()) {
    int on = 0;
    HRESULT hr = cam->get_AutoExpoEnable(&on);
    if (FAILED(hr)) return hr;
    autoOn = on != 0;
    if (autoOn) return S_OK;
    unsigned t = 0;
    unsigned short g = 0;
    if (FAILED(hr = cam->get_ExpoTime(&t))) return hr;
    if (FAILED(hr = cam->get_ExpoAGain(&g))) return hr;
    exposure = int(t);
    gain = g;
    return S_OK;
  }
  if (LiveSourceKind() != 3) return E_UNEXPECTED;
  // Family reads: auto flag, exposure in milliseconds, gain.
  using Get = int (*)(TrelvoSource*, int, int32_t*);
  Get get = nullptr;
  // The three property numbers differ by family and are used in the order auto flag, exposure,
  // gain. A gain of 0 marks a family without one here.
  int props[3] = {0, 0, 0};
  switch (LiveSourceSubKind()) {
    case 1: get = trelvo_get_fbs, props[0] = 7, props[1] = 12, props[2] = 14; break;
    case 2: get = trelvo_get_his, props[0] = 19, props[1] = 17, props[2] = 0; break;
    case 3: get = trelvo_get_sam, props[0] = 7, props[1] = 6, props[2] = 5; break;
    default: return E_UNEXPECTED;
  }
  int32_t a = 0, e = 0, g = 0;
  int r = get(engineSource, props[0], &a);
  // The engine's own negative code is handed on, so callers can test for a negative result
  // whichever branch was taken.
  if (r < 0) return r;
  autoOn = a != 0;
  if (autoOn) return S_OK;
  if ((r = get(engineSource, props[1], &e)) < 0) return r;
  // The his family's gain sits behind the engine's video amplifier, which is not here.
  if (props[2] == 0) return E_NOTIMPL;
  if ((r = get(engineSource, props[2], &g)) < 0) return r;
  // Milliseconds become microseconds: 20 gives 20000. Both values are assigned after the last read
  // has succeeded, so an error leaves them untouched.
  exposure = int(int64_t(e) * 1000);
  gain = g;
  return S_OK;
}

// ---- Geometry changes from the camera dialogs ---------------------------------------------------

void CScopeFrame::OnCaptureSizesChanged(unsigned index, bool still) {
  ICam* cam = LiveCamera();
  if (cam && !still) {
    unsigned cur = 0;
    // A camera already at this size needs no change. If the current size cannot be read, the
    // change is tried anyway.
    if (SUCCEEDED(cam->get_eSize(&cur)) && cur == index) return;
  }
  const int kind = LiveSourceKind();
  // A size the engine refuses (or a source without sizes) leaves everything as it was.
  const int r = kind >= 1 && kind <= 3 ? trelvo_put_esize(engineSource, index, still ? 1 : 0) : 0;
  if (r <= 0) {
    FocusView(this);
    return;
  }
  CaptureSizeRecord& c = g_captureSizes;
  if (still) {
    int w = 0, h = 0;
    // A still size that cannot be read or has not changed leaves the record and the rulers alone.
    if (!trelvo_still_size(engineSource, &w, &h) || (w == c.stillWidth && h == c.stillHeight)) {
      FocusView(this);
      return;
    }
    // A ratio of 1:1 is used unless all three reads below succeed, which keeps a half-read ratio
    // out of the record.
    int rn = 1, rd = 1;
    IStillImage* si = nullptr;
    if (cam && SUCCEEDED(cam->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&si))) && si) {
      unsigned idx = 0;
      int n = 0, d = 0;
      if (si->get_StillResolutionNumber() > 0 && SUCCEEDED(si->get_eStillSize(&idx)) &&
          SUCCEEDED(cam->get_ResolutionRatio(idx, &n, &d)))
        rn = n, rd = d;
      // Balances the reference taken by QueryInterface, whether or not the ratio could be read.
      si->Release();
    }
    c.stillWidth = w;
    c.stillHeight = h;
    c.stillRatioNumerator = rn;
    c.stillRatioDenominator = rd;
    UpdateEngineRulerScale(*this);
    FocusView(this);
    return;
  }
  if (cam) {
    unsigned x = 0, y = 0, w = 0, h = 0;
    // The camera's own region is preferred because it has an offset too. If it cannot be read or
    // is empty, the code falls through to the engine's video size at offset 0, 0.
    if (SUCCEEDED(cam->get_Roi(&x, &y, &w, &h)) && w && h) {
      UpdateRegionSizes(int32_t(w), int32_t(h), int32_t(x), int32_t(y));
      if (r == 2) ClearSizePending();
      FocusView(this);
      return;
    }
  }
  int vw = 0, vh = 0;
  if (trelvo_video_size(engineSource, &vw, &vh)) UpdateRegionSizes(vw, vh, 0, 0);
  // A result of 2 clears the pending bit at once; a result of 1 leaves it set here.
  if (r == 2) ClearSizePending();
  FocusView(this);
}

void CScopeFrame::OnHardwareBinChanged(int x, int y) {
  // The engine is asked first, so a refused binning leaves the record, the overlays and the
  // pending bit as they were.
  if (engineSource && view_ && trelvo_put_hardwarebin(engineSource, x, y) >= 0) {
    view_->ResetLiveOverlays();
    g_captureSizes.sensorBinningX = x;
    g_captureSizes.sensorBinningY = y;
    view_->SyncLiveRegions();
    // Regions and layout come after the new factors are in the record, and the ruler scale after
    // both.
    view_->UpdateLiveLayout();
    UpdateEngineRulerScale(*this);
    ClearSizePending();
  }
  FocusView(this);
}

void CScopeFrame::OnFlipChanged(unsigned flags) {
  if (!view_) return;
  view_->SyncLiveRegions();
  // For these devices the white balance rectangle has to be mirrored here so that it stays on the
  // same part of the picture.
  if (LiveSourceKind() == 3 && LiveSourceSubKind() == 2 && HisGeneration(this) > 0) {
    const CaptureSizeRecord& c = g_captureSizes;
    LiveRect* wb = view_->LiveRegionOf(CScopeView::kWhiteBalanceRegion);
    if (flags & 1) {
      // The picture is as wide as the active region, or as the whole preview when there is none.
      const float width = float(c.regionActive ? c.regionWidth : c.previewWidth);
      const float w = wb->right - wb->left;
      // With a width of 1920, a rectangle from 100 to 300 moves to 1920 - 300 = 1620 and ends at
      // 1820. Its own width is saved beforehand because left is overwritten first.
      wb->left = width - wb->right;
      wb->right = wb->left + w;
    } else {
      const float height = float(c.regionActive ? c.regionHeight : c.previewHeight);
      const float h = wb->bottom - wb->top;
      // The same for the vertical axis: at a height of 1080, 50 to 150 becomes 930 to 1030. One
      // call mirrors one axis, chosen by bit 0 of the flags.
      wb->top = height - wb->bottom;
      wb->bottom = wb->top + h;
    }
  }
  view_->viewport()->update();
}

void CScopeFrame::RegisterSizeMessages() {
  // Frames that are not live get no handlers, so these messages have no effect on them.
  if (!IsLiveKind(kind_)) return;
  OnMessage(1153, [this](ui::MessageEvent& e) -> LRESULT {
    // An lParam of 1 means the still size; other values mean the size of the live image.
    OnCaptureSizesChanged(unsigned(e.wParam), e.lParam == 1);
    return 0;
  });
  OnMessage(1184, [this](ui::MessageEvent& e) -> LRESULT {
    OnHardwareBinChanged(int(e.wParam), int(e.lParam));
    return 0;
  });
  OnMessage(1154, [this](ui::MessageEvent& e) -> LRESULT {
    OnFlipChanged(unsigned(e.wParam));
    return 0;
  });
}

// ---- Camera pane sections -----------------------------------------------------------------------

namespace {

// The active capture frame when its source is an SDK camera.
CScopeFrame* ActiveCameraFrame() {
  auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  return f && f->LiveCamera() && f->View() ? f : nullptr;
}

}  // namespace

void OnActiveCameraBinChanged(int value, bool force) {
  CScopeFrame* f = ActiveCameraFrame();
  if (!f) return;
  ICam* cam = f->LiveCamera();
  if (!force) {
    int cur = 0;
    // Without force, a value that is already set or cannot be read ends the call. With force the
    // whole sequence runs even for an equal value.
    if (FAILED(cam->get_Option(kOptionBinning, &cur)) || cur == value) return;
  }
  // Read before the record changes below; afterwards the old size could no longer be told.
  const int oldW = GetLiveImageWidth(), oldH = GetLiveImageHeight();
  f->View()->ResetLiveOverlays();
  // Only the low four bits are the factor: 0x82 is recorded as 2, while the camera is given the
  // whole value further down.
  g_captureSizes.binning = value & 0xF;
  // The engine learns the new size before the camera is switched, so it is prepared when frames of
  // that size arrive.
  f->PutLiveSizeIfChanged(oldW, oldH);
  cam->put_Option(kOptionBinning, value);
  f->View()->SyncLiveRegions();
  f->View()->UpdateLiveLayout();
  UpdateEngineRulerScale(*f);
}

void OnActiveCameraRotationChanged(int value, bool force) {
  CScopeFrame* f = ActiveCameraFrame();
  if (!f) return;
  ICam* cam = f->LiveCamera();
  if (!force) {
    int cur = 0;
    if (FAILED(cam->get_Option(kOptionRotate, &cur)) || cur == value) return;
  }
  const int oldW = GetLiveImageWidth(), oldH = GetLiveImageHeight();
  f->View()->ResetLiveOverlays();
  g_captureSizes.rotation = value;
  // A quarter turn swaps width and height and so reaches the engine here, again before the camera
  // option is set.
  f->PutLiveSizeIfChanged(oldW, oldH);
  cam->put_Option(kOptionRotate, value);
  f->View()->SyncLiveRegions();
  f->View()->UpdateLiveLayout();
}

void ApplyRoiToActiveCamera(bool on) {
  auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  // Open to SDK cameras and to kind 3 devices; with another source, or without a view, the request
  // is dropped.
  if (!f || !f->View() || !(f->LiveCamera() || f->LiveSourceKind() == 3)) return;
  f->View()->SetRoiMode(on);
}
