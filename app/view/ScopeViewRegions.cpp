// Live view: the measuring regions of the camera kept in display coordinates, the live zoom and
// the region of interest that the user draws and applies to the camera.
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/camera/SectionIds.h"
#include "app/frame/FrameLayout.h"
#include "app/view/ViewLayers.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/core/ZoomTable.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

namespace {

// Keeps the live view's measuring rectangles in display coordinates and converts them to and from
// the camera, sets the live zoom, and turns the drawn region of interest into a camera setting.
// Rectangles read from an ICam lose the active region's offset and then pass through
// TransformRegion; writing runs the other way. A drawn region goes through BinnedRoi,
// ComputeCameraRoi and ApplyCameraRoi, which updates the sizes before the camera and then calls
// SyncLiveRegions and UpdateLiveLayout. Sizes, offset, binning, rotation and zoom are shared
// through g_captureSizes, so a change there affects every conversion that follows it.
LiveRect FromRect(const RECT& r) { return {float(r.left), float(r.top), float(r.right), float(r.bottom)}; }

// Rounds to the nearest pixel instead of truncating, so an edge that float arithmetic leaves at
// 399.99 becomes 400 and not 399.
RECT ToRect(const LiveRect& r) {
  return {LONG(std::lround(r.left)), LONG(std::lround(r.top)), LONG(std::lround(r.right)),
          LONG(std::lround(r.bottom))};
}

LiveRect Shifted(const LiveRect& r, float dx, float dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The offset of the active region of interest (0, 0 without one).
float RegionDx() { return g_captureSizes.regionActive ? float(g_captureSizes.regionX) : 0.f; }
float RegionDy() { return g_captureSizes.regionActive ? float(g_captureSizes.regionY) : 0.f; }

// The engines' own families and the second library use a fixed default of the frame size.
LiveRect FixedDefault() {
  // Takes the middle fifth of each side: a 1000 x 800 frame gives left 400, top 320, right 600,
  // bottom 480.
  const float w = float(GetSourceFrameWidth()), h = float(GetSourceFrameHeight());
  return {0.4f * w, 0.4f * h, 0.6f * w, 0.6f * h};
}

unsigned long long CameraModelFlags(ICam* cam) {
  unsigned long long f = 0;
  // No camera or a failed read yields no flags, so IsMono then answers false and the camera is
  // handled as a colour one.
  return cam && SUCCEEDED(cam->get_ModelFlags(&f)) ? f : 0;
}

bool IsMono(ICam* cam) { return (CameraModelFlags(cam) & kModelMono) != 0; }

}  // namespace

// ---- Regions ---------------------------------------------------------------------------------

LiveRect* CScopeView::LiveRegionOf(int type) {
  // The pointer leads to the view's own member, so writing through it moves the region. A type not
  // listed gives nullptr, which callers have to check.
  switch (type) {
    case kExposureRegion: return &aeRegion_;
    case kWhiteBalanceRegion: return &wbRegion_;
    case kRoiRegion: return &roiRegion_;
    case kBlackBalanceRegion: return &bbRegion_;
    case kFocusRegion: return &focusRegion_;
    default: return nullptr;
  }
}

void CScopeView::SetLiveRegionShown(int type, bool on) {
  switch (type) {
    case kExposureRegion: aeShown_ = on; break;
    case kWhiteBalanceRegion: wbShown_ = on; break;
    case kRoiRegion: roiShown_ = on; break;
    case kBlackBalanceRegion: bbShown_ = on; break;
    case kFocusRegion: focusShown_ = on; break;
    default: break;
  }
}

bool CScopeView::LiveRegionShown(int type) const {
  switch (type) {
    case kExposureRegion: return aeShown_;
    case kWhiteBalanceRegion: return wbShown_;
    case kRoiRegion: return roiShown_;
    case kBlackBalanceRegion: return bbShown_;
    case kFocusRegion: return focusShown_;
    default: return false;
  }
}

// Maps a rectangle between camera and display orientation. Towards the display it flips first and
// rotates second; towards the camera it undoes the rotation first and flips second, and swapping
// that order would misplace the rectangle. Flips are queried from the source on each call, and a
// query that fails counts as not flipped. The region offset is not handled here: callers subtract
// it before going to the display and add it after going to the camera.
LiveRect CScopeView::TransformRegion(const LiveRect& rect, bool toCamera) const {
  int hflip = 0, vflip = 0, rot = 0;
  if (!frame_) return rect;
  TrelvoSource* s = frame_->LiveSource();
  if (ICam* cam = frame_->LiveCamera()) {
    if (FAILED(cam->get_HFlip(&hflip))) hflip = 0;
    if (FAILED(cam->get_VFlip(&vflip))) vflip = 0;
    if (FAILED(cam->get_Option(kOptionRotate, &rot))) rot = 0;
  } else if (frame_->IsFbsFamily()) {
    int32_t h = 0, v = 0;
    if (trelvo_get_fbs(s, 3, &h) >= 0) hflip = h;
    if (trelvo_get_fbs(s, 4, &v) >= 0) vflip = v;
  } else if (frame_->LiveSourceKind() == 3 && frame_->LiveSourceSubKind() == 2) {
    int32_t h = 0, v = 0;
    if (trelvo_get_his(s, 2, &h) >= 0) hflip = h;
    if (trelvo_get_his(s, 3, &v) >= 0) vflip = v;
  }
  // The rotation option read above is only tested for zero here; the angle used below comes from
  // g_captureSizes.rotation.
  if (!hflip && !vflip && !rot) return rect;

  const float W = float(GetSourceFrameWidth()), H = float(GetSourceFrameHeight());
  const int R = g_captureSizes.rotation;
  const float e90 = IsRotated90() ? H : W;
  const float e270 = IsRotated90() ? W : H;
  LiveRect r = rect;
  // Mirroring exchanges the two edges, so each new left comes from the old right and the rectangle
  // stays ordered. A flip is its own inverse, which lets both directions share this lambda.
  auto flip = [&] {
    if (hflip) r = {W - r.right, r.top, W - r.left, r.bottom};
    if (vflip) r = {r.left, H - r.bottom, r.right, H - r.top};
  };
  if (!toCamera) {
    flip();
    // With e90 = 800 and no flip, (100, 50, 300, 150) becomes (650, 100, 750, 300). The 90 degree
    // branch for the camera direction turns that back into (100, 50, 300, 150).
    if (R == 90) r = {e90 - r.bottom, r.left, e90 - r.top, r.right};
    else if (R == 180) r = {W - r.right, H - r.bottom, W - r.left, H - r.top};
    else if (R == 270) r = {r.top, e270 - r.right, r.bottom, e270 - r.left};
  } else {
    if (R == 90) r = {r.top, e90 - r.right, r.bottom, e90 - r.left};
    else if (R == 180) r = {W - r.right, H - r.bottom, W - r.left, H - r.top};
    else if (R == 270) r = {e270 - r.bottom, r.left, e270 - r.top, r.right};
    flip();
  }
  return r;
}

namespace {

// The camera's region of interest as (L, T, R, B) in sensor coordinates.
bool ReadRoi(ICam* cam, LiveRect& out) {
  unsigned x = 0, y = 0, w = 0, h = 0;
  // On failure `out` keeps its former value; SyncLiveRegions relies on this and presets it with
  // the whole preview.
  if (!cam || FAILED(cam->get_Roi(&x, &y, &w, &h))) return false;
  out = {float(x), float(y), float(x + w), float(y + h)};
  return true;
}

// Margins of the default measuring rectangle inside the region of interest, made relative to
// the active region.
LiveRect DefaultWithin(const LiveRect& roi) {
  const float w = roi.right - roi.left, h = roi.bottom - roi.top;
  // One margin serves both axes and is chosen by the shorter side, so a small region keeps a
  // larger share for measuring. A 1000 x 200 region takes 0.3, giving left 300, top 60 and a size
  // of 400 x 80 relative to its corner.
  const float m = (w < 64 || h < 64) ? 0.1f : (w < 128 || h < 128) ? 0.2f : (w < 256 || h < 256) ? 0.3f : 0.4f;
  const float left = roi.left + w * m, top = roi.top + h * m;
  LiveRect r{left, top, left + w * (1 - 2 * m), top + h * (1 - 2 * m)};
  return Shifted(r, -RegionDx(), -RegionDy());
}

using RectGetter = HRESULT (ICam::*)(RECT*);

}  // namespace

namespace {

// Default rectangle written to the camera, then the camera's own rectangle read back (it may
// have adjusted it) in display coordinates. `put` and `get` move camera rectangles.
template <class Put, class Get>
LiveRect ResetRect(const CScopeView* v, ICam* cam, Put put, Get get) {
  LiveRect roi{};
  // Without a readable region of interest the whole preview serves as the area for the default.
  if (!ReadRoi(cam, roi)) roi = {0, 0, float(g_captureSizes.previewWidth), float(g_captureSizes.previewHeight)};
  const LiveRect shown = v->TransformRegion(DefaultWithin(roi), false);
  // The offset belongs to camera coordinates, so it is added only after the transform back.
  // Reading below mirrors this: the offset comes off first, then the transform to the display
  // runs.
  put(ToRect(Shifted(v->TransformRegion(shown, true), RegionDx(), RegionDy())));
  RECT back{};
  // If the camera's rectangle cannot be read back, the view shows the default that was just sent.
  if (!get(back)) return shown;
  return v->TransformRegion(Shifted(FromRect(back), -RegionDx(), -RegionDy()), false);
}

// Adapts a pair of ICam member functions that exchange a RECT to the callables ResetRect expects.
// The focus region has another signature and brings its own pair.
LiveRect ResetAuxRect(const CScopeView* v, ICam* cam, RectGetter get, HRESULT (ICam::*put)(const RECT*)) {
  return ResetRect(
      v, cam, [&](const RECT& r) { (cam->*put)(&r); }, [&](RECT& r) { return SUCCEEDED((cam->*get)(&r)); });
}

}  // namespace

void CScopeView::ResetWhiteBalanceRegion() {
  ICam* cam = frame_ ? frame_->LiveCamera() : nullptr;
  // A monochrome camera has no white balance to measure, so its region stays as it was;
  // SyncLiveRegions skips it for the same reason.
  if (!cam || IsMono(cam)) return;
  wbRegion_ = ResetAuxRect(this, cam, &ICam::get_AWBAuxRect, &ICam::put_AWBAuxRect);
}

void CScopeView::ResetBlackBalanceRegion() {
  ICam* cam = frame_ ? frame_->LiveCamera() : nullptr;
  if (!cam) return;
  bbRegion_ = ResetAuxRect(this, cam, &ICam::get_ABBAuxRect, &ICam::put_ABBAuxRect);
}

void CScopeView::ResetExposureRegion() {
  ICam* cam = frame_ ? frame_->LiveCamera() : nullptr;
  if (!cam) return;
  aeRegion_ = ResetAuxRect(this, cam, &ICam::get_AEAuxRect, &ICam::put_AEAuxRect);
}

void CScopeView::ResetFocusRegion() {
  ICam* cam = frame_ ? frame_->LiveCamera() : nullptr;
  if (!cam || !frame_->HasExtraLiveRegion()) return;
  // The focus region travels as origin and size.
  auto put = [cam](const RECT& r) {
    // A negative value converted to unsigned would become a huge coordinate, so it is raised to 0
    // first.
    auto clamp0 = [](LONG v) { return unsigned(std::max<LONG>(0, v)); };
    cam->put_AFRoi(clamp0(r.left), clamp0(r.top), clamp0(r.right - r.left), clamp0(r.bottom - r.top));
  };
  auto get = [cam](RECT& r) {
    unsigned x = 0, y = 0, w = 0, h = 0;
    if (FAILED(cam->get_AFRoi(&x, &y, &w, &h))) return false;
    r = {LONG(x), LONG(y), LONG(x + w), LONG(y + h)};
    return true;
  };
  focusRegion_ = ResetRect(this, cam, put, get);
}

void CScopeView::SyncLiveRegions() {
  if (!frame_) return;
  const int kind = frame_->LiveSourceKind();
  const float W = float(GetSourceFrameWidth()), H = float(GetSourceFrameHeight());
  if (ICam* cam = frame_->LiveCamera()) {
    const bool mono = IsMono(cam);
    // Preset for the case that ReadRoi fails: the containment tests below then run against the
    // whole preview.
    LiveRect roi{0, 0, float(g_captureSizes.previewWidth), float(g_captureSizes.previewHeight)};
    ReadRoi(cam, roi);
    // Regions read from the camera still need the offset and the display transform; reset
    // ones are in display coordinates already.
    struct Slot {
      // One row per region that shares the RECT getters. `fromCamera` starts false and marks the
      // rows whose rectangle is still in sensor coordinates when the loop ends.
      LiveRect* region;
      RectGetter get;
      void (CScopeView::*reset)();
      bool used;
      bool fromCamera;
    } regions[] = {
        {&wbRegion_, &ICam::get_AWBAuxRect, &CScopeView::ResetWhiteBalanceRegion, !mono, false},
        {&bbRegion_, &ICam::get_ABBAuxRect, &CScopeView::ResetBlackBalanceRegion, true, false},
        {&aeRegion_, &ICam::get_AEAuxRect, &CScopeView::ResetExposureRegion, true, false},
    };
    for (Slot& s : regions) {
      if (!s.used) continue;
      RECT r{};
      // The test compares sensor coordinates with sensor coordinates, which is why the conversion
      // to the display waits until afterwards. A rectangle that cannot be read or fails the test
      // is replaced by the default, on the camera as well.
      if (SUCCEEDED((cam->*s.get)(&r)) && RectContains(FromRect(r), roi)) {
        *s.region = FromRect(r);
        s.fromCamera = true;
      } else {
        (this->*s.reset)();
      }
    }
    bool focusFromCamera = false;
    if (frame_->HasExtraLiveRegion()) {
      unsigned x = 0, y = 0, w = 0, h = 0;
      const bool ok = SUCCEEDED(cam->get_AFRoi(&x, &y, &w, &h));
      const LiveRect f{float(x), float(y), float(x + w), float(y + h)};
      // A focus region without width or height counts as unset and is replaced by the default,
      // like one that fails the test.
      if (!ok || w == 0 || h == 0 || !RectContains(f, roi)) {
        ResetFocusRegion();
      } else {
        focusRegion_ = f;
        focusFromCamera = true;
      }
    }
    // Converts only the rows taken from the camera. The reset methods already stored display
    // coordinates, and a second pass would subtract the offset and flip them again.
    for (Slot& s : regions)
      if (s.fromCamera) *s.region = TransformRegion(Shifted(*s.region, -RegionDx(), -RegionDy()), false);
    if (focusFromCamera) focusRegion_ = TransformRegion(Shifted(focusRegion_, -RegionDx(), -RegionDy()), false);
    // The drawn region starts again as the whole frame; a quarter turn exchanges the sides because
    // this rectangle is in display orientation.
    roiRegion_ = IsRotated90() ? LiveRect{0, 0, H, W} : LiveRect{0, 0, W, H};
  } else if (kind == 3) {
    TrelvoSource* s = frame_->LiveSource();
    roiRegion_ = {0, 0, W, H};
    if (frame_->IsFbsFamily()) {
      // The default is stored first and stays when the stored values below are unreadable or out
      // of range.
      wbRegion_ = TransformRegion(FixedDefault(), false);
      int32_t v[4] = {0, 0, 0, 0};  // left, right, top, bottom
      bool ok = true;
      for (int i = 0; i < 4; ++i) ok = ok && trelvo_get_fbs(s, 113 + i, &v[i]) >= 0;
      // Accepts at least 48 x 32 pixels inside the preview. Left 100 with right 148 passes; right
      // 147 is one pixel short.
      if (ok && v[1] - v[0] > 47 && v[3] - v[2] > 31 && v[0] >= 0 && v[2] >= 0 &&
          v[1] <= g_captureSizes.previewWidth && v[3] <= g_captureSizes.previewHeight)
        wbRegion_ = TransformRegion({float(v[0]), float(v[2]), float(v[1]), float(v[3])}, false);
    } else if (frame_->IsSamFamily()) {
      const float rx = RegionDx(), ry = RegionDy();
      // Reads left, top, right, bottom from four consecutive properties starting at `first`, in
      // coordinates that include the active region's offset. At least 32 pixels each way and a
      // position inside the region are required; otherwise the default is stored and also written
      // to the source.
      auto sync = [&](int first, LiveRect& region) {
        int32_t v[4] = {0, 0, 0, 0};
        bool ok = true;
        for (int i = 0; i < 4; ++i) ok = ok && trelvo_get_sam(s, first + i, &v[i]) >= 0;
        if (ok && v[2] - v[0] > 31 && v[3] - v[1] > 31 && v[0] >= rx && v[1] >= ry && v[2] <= W + rx &&
            v[3] <= H + ry) {
          region = Shifted({float(v[0]), float(v[1]), float(v[2]), float(v[3])}, -rx, -ry);
          return;
        }
        region = FixedDefault();
        // The source gets the offset back: with an offset of (100, 50), a default of (400, 320,
        // 600, 480) is written as 500, 370, 700, 530.
        const LiveRect cs = Shifted(region, rx, ry);
        const float e[4] = {cs.left, cs.top, cs.right, cs.bottom};
        for (int i = 0; i < 4; ++i) trelvo_put_sam(s, first + i, int32_t(e[i]));
      };
      sync(9, aeRegion_);
      sync(14, wbRegion_);
    } else if (frame_->LiveSourceSubKind() == 2) {
      ReadHisWhiteBalanceRegion();
    }
  }
  // The camera pane's frame-size display follows here once that pane exists.
}

void CScopeView::ReadHisWhiteBalanceRegion() {
  if (!frame_ || frame_->LiveSourceKind() != 3 || frame_->LiveSourceSubKind() != 2) return;
  TrelvoSource* s = frame_->LiveSource();
  const CaptureSizeRecord& c = g_captureSizes;
  int32_t v[4] = {0, 0, 0, 0};  // x, width, y, height
  // The property numbers are not consecutive and must stay in step with the order of `v`, since
  // the write of the default below uses the same table.
  const int props[4] = {6, 7, 8, 10};
  bool ok = true;
  for (int i = 0; i < 4; ++i) ok = ok && trelvo_get_his(s, props[i], &v[i]) >= 0;
  if (ok && v[1] >= 48 && v[3] >= 32 && v[0] >= 0 && v[2] >= 0 && v[0] + v[1] <= c.previewWidth &&
      v[2] + v[3] <= c.previewHeight) {
    wbRegion_ = TransformRegion({float(v[0]), float(v[2]), float(v[0] + v[1]), float(v[2] + v[3])}, false);
    return;
  }
  const float w = float(c.previewWidth), h = float(c.previewHeight);
  const LiveRect d{0.4f * w, 0.4f * h, 0.6f * w, 0.6f * h};
  // The source takes origin and size, not edges: a 1000 x 800 preview writes 400, 200, 320, 160.
  // These are untransformed values; only the view's copy goes through TransformRegion.
  const int32_t out[4] = {int32_t(d.left), int32_t(d.right - d.left), int32_t(d.top), int32_t(d.bottom - d.top)};
  for (int i = 0; i < 4; ++i) trelvo_put_his(s, props[i], out[i]);
  wbRegion_ = TransformRegion(d, false);
}

bool CScopeView::GetLiveToolRect(int type, LiveRect& out) const {
  // The grey region is answered before the checks on view kind, shown flag and frame, so it is
  // available even without a live source.
  if (type == kGreyRegion) {
    out = {float(greyRegion_.left()), float(greyRegion_.top()), float(greyRegion_.right()),
           float(greyRegion_.bottom())};
    return true;
  }
  if (kind_ != kLive || !LiveRegionShown(type) || !frame_) return false;
  if (!frame_->LiveCamera()) {
    const bool fbs = frame_->IsFbsFamily(), sam = frame_->IsSamFamily();
    const bool his = frame_->LiveSourceKind() == 3 && frame_->LiveSourceSubKind() == 2;
    // Without an ICam, each family offers only the regions that SyncLiveRegions fills for it; any
    // other type is reported as absent.
    if (type == kWhiteBalanceRegion && (fbs || sam || his)) out = wbRegion_;
    else if (type == kExposureRegion && sam) out = aeRegion_;
    else if (type == kRoiRegion && (sam || his)) out = roiRegion_;
    else return false;
    return true;
  }
  switch (type) {
    case kExposureRegion: out = aeRegion_; break;
    case kWhiteBalanceRegion: out = wbRegion_; break;
    case kRoiRegion: out = roiRegion_; break;
    case kFocusRegion: out = focusRegion_; break;
    // Only the black balance type gets here: LiveRegionShown has already turned away types it does
    // not know.
    default: out = bbRegion_; break;
  }
  return true;
}

bool CScopeView::GetLiveToolScreenRect(int type, QRect& out) const {
  LiveRect r{};
  if (!GetLiveToolRect(type, r)) return false;
  double num, den;
  if (!IsLiveKind(kind_)) {
    num = zoomNum_;
    den = zoomDen_;
  } else {
    num = g_captureSizes.zoomNumerator;
    // Live regions are in unbinned frame pixels while the zoom applies to the binned image, so
    // binning joins the divisor. At zoom 1/2 and binning 2, an edge at 400 lands on 100; the grey
    // region is not divided by binning and lands on 200.
    den = double(g_captureSizes.zoomDenominator) * (type == kGreyRegion ? 1 : g_captureSizes.binning);
  }
  if (den == 0) return false;
  const int l = int(r.left * num / den), t = int(r.top * num / den);
  const int rr = int(r.right * num / den), b = int(r.bottom * num / den);
  // A QRect built from two points includes both corners, so its width() is rr - l + 1. Neither the
  // centring margin nor the scroll position is included here.
  out = QRect(QPoint(l, t), QPoint(rr, b));
  return true;
}

// ---- Live zoom ---------------------------------------------------------------------------------

QRect CScopeView::LiveImageRect() const {
  const int w = GetLiveDisplayWidth(), h = GetLiveDisplayHeight();
  const QSize client = viewport()->size();
  // An image smaller than the viewport is centred: 600 in 1000 pixels starts at 200. A larger one
  // starts at 0 and is scrolled.
  const int left = w < client.width() ? (client.width() - w) / 2 : 0;
  const int top = h < client.height() ? (client.height() - h) / 2 : 0;
  return QRect(left, top, w, h);
}

// Takes the denominator before the numerator, the reverse of ClampZoomRatio and of the usual way
// to write a ratio. Non-positive values are ignored.
void CScopeView::SetLiveZoom(int32_t den, int32_t num, bool centreOnImage) {
  if (num <= 0 || den <= 0) return;
  ClampZoomRatio(num, den);
  const QSize client = viewport()->size();
  int64_t cx, cy;
  if (centreOnImage) {
    cx = GetLiveImageWidth() / 2;
    cy = GetLiveImageHeight() / 2;
  } else {
    const QRect old = LiveImageRect();
    const QPoint s = ScrollPosition();
    const int oldNum = zoomNum_ > 0 ? zoomNum_ : 1, oldDen = zoomDen_ > 0 ? zoomDen_ : 1;
    // Finds the image pixel in the middle of the viewport by undoing the old zoom, so this has to
    // run before zoomNum_ and zoomDen_ are overwritten.
    cx = MulDiv(s.x() + client.width() / 2 - old.left(), oldDen, oldNum);
    cy = MulDiv(s.y() + client.height() / 2 - old.top(), oldDen, oldNum);
  }
  zoomNum_ = num;
  zoomDen_ = den;
  savedLiveZoomNum_ = num;
  savedLiveZoomDen_ = den;
  // The view, its saved live zoom and the shared record must agree: GetLiveToolScreenRect takes
  // the live zoom from the record, while this method reads the old zoom from the view.
  g_captureSizes.zoomNumerator = num;
  g_captureSizes.zoomDenominator = den;

  const int dw = GetLiveDisplayWidth(), dh = GetLiveDisplayHeight();
  // A scroll bar limits a value to its current range, so the new sizes are set before the new
  // positions.
  SetScrollSizes(dw, dh);
  // Puts the kept pixel back in the middle: pixel 500 at zoom 2/1 in a 400 wide viewport gives
  // 1000 - 200 = 800. The position falls back to 0 when it is negative or the image fits.
  int x = MulDiv(cx, num, den) - client.width() / 2;
  int y = MulDiv(cy, num, den) - client.height() / 2;
  if (x < 0 || client.width() >= dw) x = 0;
  if (y < 0 || client.height() >= dh) y = 0;
  if (!centreOnImage) {
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
  }
  // The rulers' zero follows the image, which moves with the zoom even where nothing scrolls
  // (the first frame's size of a new window).
  SyncScrollPosition(true);
  viewport()->update();
  if (frame_) ui::Post(frame_, 1226, 0, 0);
}

void CScopeView::ResetLiveZoom() {
  const QSize client = viewport()->size();
  const ZoomRatio z =
      ComputeInitialZoom(client.width(), client.height(), GetLiveImageWidth(), GetLiveImageHeight(), false,
                         logicalDpiY(), 0);
  // If no usable ratio comes back, the current zoom stays.
  if (z.num > 0 && z.den > 0) SetLiveZoom(z.den, z.num, true);
}

// ---- Geometry changes ---------------------------------------------------------------------------

void CScopeView::ResetLiveOverlays() {
  // Runs before the region of interest changes, because the selection and the highlighted item
  // refer to the image as it was.
  flags_ &= ~(kHasSelection | kRubberBand);
  highlightedLiveItem_ = -1;
}

void CScopeView::RelayoutViewCallback(CScopeView* view) {
  if (!view) return;
  view->UpdateImageLayout(0);
  // The profile window follows the previewed image too (the histogram pane through the layout).
  RefreshProfileDialog(view);
}

void CScopeView::UpdateLiveLayout() {
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  liveThirds_[0] = w / 3;
  // Subtracting the rounded third keeps the two lines symmetrical: a width of 1000 gives 333 and
  // 667, each 333 from its edge.
  liveThirds_[1] = w - w / 3;
  liveThirds_[2] = h / 3;
  liveThirds_[3] = h - h / 3;
  SetScrollSizes(GetLiveDisplayWidth(), GetLiveDisplayHeight());
  const QRect r = LiveImageRect();
  const QPoint s = ScrollPosition();
  // The offset is the centring margin less the scroll position: 200 for a centred image with that
  // margin, -150 for a large one scrolled by 150.
  NotifyFrameClientOffset(this, r.left() - s.x(), r.top() - s.y());
  flags_ &= ~kRubberBand;
  bandStart_ = bandNow_ = QPoint();
  if (frame_) {
    if (CScopeRuler* ruler = frame_->Ruler(0)) ruler->update();
    if (CScopeRuler* ruler = frame_->Ruler(1)) ruler->update();
  }
  viewport()->update();
}

// ---- Region of interest -------------------------------------------------------------------------

QRect CScopeView::BinnedRoi() const {
  const int b = g_captureSizes.binning > 0 ? g_captureSizes.binning : 1;
  int l = int(roiRegion_.left) / b, t = int(roiRegion_.top) / b;
  int r = int(roiRegion_.right) / b, bo = int(roiRegion_.bottom) / b;
  // The near edges round down to even and the far edges round up, so origin and size are even and
  // nothing drawn is cut off. With binning 2, left 203 gives 101 and then 100; right 607 gives 303
  // and then 304.
  l -= l & 1;
  t -= t & 1;
  r += r & 1;
  bo += bo & 1;
  return QRect(l, t, r - l, bo - t);
}

// Turns the drawn region into the camera's own coordinates by undoing the rotation, adding the
// offset of the active region and undoing the flips, in that order. Returns false and leaves `out`
// alone if either side is below 32 binned pixels.
bool CScopeView::ComputeCameraRoi(QRect& out) const {
  const CaptureSizeRecord& c = g_captureSizes;
  const QRect binned = BinnedRoi();
  if (binned.width() < 32 || binned.height() < 32) return false;
  const int l = binned.x(), t = binned.y(), r = binned.x() + binned.width(), bo = binned.y() + binned.height();

  int hflip = 0, vflip = 0;
  if (ICam* cam = frame_ ? frame_->LiveCamera() : nullptr) {
    if (FAILED(cam->get_HFlip(&hflip))) hflip = 0;
    if (FAILED(cam->get_VFlip(&vflip))) vflip = 0;
  } else if (frame_ && frame_->LiveSourceKind() == 3) {
    const int f = trelvo_get_flip(frame_->LiveSource());
    // Bit 0 of the source's answer is the horizontal flip and bit 1 the vertical one; only zero or
    // non-zero matters afterwards.
    hflip = f & 1;
    vflip = f & 2;
  }

  const int W = GetSourceFrameWidth(), H = GetSourceFrameHeight();
  int L = l, T = t, R = r, B = bo;
  switch (c.rotation) {
    case 90: L = t, T = H - r, R = bo, B = H - l; break;
    case 180: L = W - r, T = H - bo, R = W - l, B = H - t; break;
    case 270: L = W - bo, T = l, R = W - t, B = r; break;
    default: break;
  }
  if (c.regionActive) {
    // The coordinates are still mirrored here, so the offset must be measured from the opposite
    // edge. With a preview of 2000 and a region of 800 at 300, the offset is 900; 100 to 300
    // becomes 1000 to 1200, and the flip below turns that into 800 to 1000.
    const int dx = hflip ? c.previewWidth - c.regionWidth - c.regionX : c.regionX;
    const int dy = vflip ? c.previewHeight - c.regionHeight - c.regionY : c.regionY;
    L += dx, R += dx, T += dy, B += dy;
  }
  // Both new edges are computed before either is assigned, so R still sees the old L.
  if (hflip) std::tie(L, R) = std::pair(c.previewWidth - R, c.previewWidth - L);
  if (vflip) std::tie(T, B) = std::pair(c.previewHeight - B, c.previewHeight - T);
  out = QRect(L, T, R - L, B - T);
  return true;
}

void CScopeView::ApplyCameraRoi(const QRect& r) {
  if (!frame_) return;
  TrelvoSource* s = frame_->LiveSource();
  ICam* cam = frame_->LiveCamera();
  // A region equal to the current one ends the call before overlays, sizes or source are touched.
  if (frame_->LiveSourceKind() == 3) {
    RECT cur{};
    if (trelvo_get_roi(s, &cur) >= 0 && cur.left == r.x() && cur.top == r.y() && cur.right - cur.left == r.width() &&
        cur.bottom - cur.top == r.height())
      return;
  } else if (cam) {
    unsigned x = 0, y = 0, w = 0, h = 0;
    if (SUCCEEDED(cam->get_Roi(&x, &y, &w, &h)) && int(x) == r.x() && int(y) == r.y() && int(w) == r.width() &&
        int(h) == r.height())
      return;
  }
  // The old size must be taken before UpdateRegionSizes changes the record, because
  // PutLiveSizeIfChanged is given it for its comparison.
  const int oldW = GetLiveImageWidth(), oldH = GetLiveImageHeight();
  ResetLiveOverlays();
  UpdateRegionSizes(r.width(), r.height(), r.x(), r.y());
  if (cam) {
    frame_->PutLiveSizeIfChanged(oldW, oldH);
    cam->put_Roi(unsigned(r.x()), unsigned(r.y()), unsigned(r.width()), unsigned(r.height()));
  } else {
    // This source takes the four edges, whereas ICam takes origin and size.
    const RECT roi{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
    trelvo_put_roi(s, &roi);
  }
  // The regions are read again only once both the record and the source hold the new region, since
  // their conversion uses the new offset.
  SyncLiveRegions();
  UpdateLiveLayout();
}

void CScopeView::SetRoiMode(bool on) {
  if (!frame_) return;
  if (on) {
    QRect r;
    if (ComputeCameraRoi(r)) ApplyCameraRoi(r);
    else ui::MessageBox(LoText("ids_roitosmall"), ui::Icon::Error);
    return;
  }
  // With no active region there is nothing to remove, and the overlays stay as they are.
  if (!g_captureSizes.regionActive) return;
  const int oldW = GetLiveImageWidth(), oldH = GetLiveImageHeight();
  ResetLiveOverlays();
  ClearRegionSizes();
  TrelvoSource* s = frame_->LiveSource();
  if (ICam* cam = frame_->LiveCamera()) {
    frame_->PutLiveSizeIfChanged(oldW, oldH);
    // Four zeros mean no region of interest, so the camera returns to its full frame; the record
    // was cleared just before.
    cam->put_Roi(0, 0, 0, 0);
  } else {
    const RECT none{0, 0, 0, 0};
    trelvo_put_roi(s, &none);
  }
  SyncLiveRegions();
  UpdateLiveLayout();
}
