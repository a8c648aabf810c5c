// The capture engine's events in a live or playback view. The engine posts them from its own
// threads; they run here on the user-interface thread.
#include "app/view/SourceLifeCycle.h"

#include <QPointer>

#include "app/camera/TriggerState.h"
#include "app/frame/Globals.h"
#include "app/core/Profile.h"
#include "app/view/CaptureEnv.h"
#include "app/core/CaptureSizes.h"
#include "app/core/LayerSet.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"

namespace {

constexpr UINT kRecordState = 1126, kSourceEvent = 1128, kSourceOpened = 1130, kSourceStarted = 1131;
constexpr UINT kLiveOverlay = 1152;
constexpr uint32_t kBitRecording = 1, kBitTriggerWait = 2, kBitBroadcasting = 16;
constexpr int kCodeStopped = -1, kCodeCameraEvent = 132, kCodeResolution = 0x8001;

void SetViewActivity(bool on, uint32_t bits) {
  if (TheCameraPane().setActivityFlags) TheCameraPane().setActivityFlags(on, bits);
}

void ForwardCameraEvent(int code, LPARAM data) {
  if (TheCameraPane().onCameraEvent) TheCameraPane().onCameraEvent(code, data);
}

// Ratio of the camera's current resolution, 1/1 when it has none.
void CurrentRatio(ICam* cam, int& num, int& den) {
  num = den = 1;
  unsigned index = 0;
  int n = 0, d = 0;
  if (cam && cam->get_eSize(&index) >= 0 && cam->get_ResolutionRatio(index, &n, &d) >= 0 && n > 0 && d > 0)
    num = n, den = d;
}

// Still size and ratio of the source into the size record; unknown sizes stay as they were.
void ReadStillSizes(TrelvoSource* s, int kind, ICam* cam) {
  int w = 0, h = 0;
  if (!trelvo_still_size(s, &w, &h)) return;
  int num = 1, den = 1;
  if (kind == 1 && cam) {
    IStillImage* still = nullptr;
    if (cam->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&still)) >= 0 && still) {
      unsigned index = 0;
      int n = 0, d = 0;
      if (still->get_StillResolutionNumber() != 0 && still->get_eStillSize(&index) >= 0 &&
          cam->get_ResolutionRatio(index, &n, &d) >= 0 && n > 0 && d > 0)
        num = n, den = d;
      still->Release();
    }
  }
  g_captureSizes.stillWidth = w, g_captureSizes.stillHeight = h;
  g_captureSizes.stillRatioNumerator = num, g_captureSizes.stillRatioDenominator = den;
}

// Whether a live overlay item that a camera section shows or hides is drawn for the frame's
// source: the SDK camera's regions, an engine family's white balance (with exposure and region
// where the family has them), the second library's white balance on its 4K devices.
bool TakesLiveOverlay(const CScopeFrame* frame, int item) {
  if (!frame) return false;
  switch (frame->LiveSourceKind()) {
    case 1:
      return (item >= CScopeView::kExposureRegion && item <= CScopeView::kBlackBalanceRegion) ||
             (item == CScopeView::kFocusRegion && frame->HasExtraLiveRegion());
    case 2:
      return item == CScopeView::kWhiteBalanceRegion && frame->camera && Capture().libraryDeviceFlags &&
             (Capture().libraryDeviceFlags(frame->camera) & 0x800);
    case 3:
      if (!frame->IsHisFamilyOrSubKind1Or3()) return false;
      if (item == CScopeView::kWhiteBalanceRegion) return true;
      if (item == CScopeView::kExposureRegion) return frame->LiveSourceSubKind() == 3;
      if (item == CScopeView::kRoiRegion) return frame->IsHisFamilyOrSubKind3();
      return false;
    default:
      return false;
  }
}

}  // namespace

void CScopeView::RegisterEngineEventMessages() {
  // A camera section opened or closed (wParam shown, lParam the overlay item).
  OnMessage(kLiveOverlay, [this](ui::MessageEvent& e) -> LRESULT {
    if (!IsLiveKind(kind_) || !TakesLiveOverlay(frame_, int(e.lParam))) return 0;
    SetLiveRegionShown(int(e.lParam), e.wParam != 0);
    viewport()->update();
    return 0;
  });
  OnMessage(kRecordState, [this](ui::MessageEvent& e) -> LRESULT { return OnRecordStateChanged(e.wParam); });
  OnMessage(kSourceEvent, [this](ui::MessageEvent& e) -> LRESULT {
    return OnSourceEvent(int(intptr_t(e.wParam)), e.lParam);
  });
  OnMessage(kSourceOpened, [this](ui::MessageEvent&) -> LRESULT { return OnSourceOpened(); });
  OnMessage(kSourceStarted, [this](ui::MessageEvent& e) -> LRESULT { return OnSourceStarted(e.wParam, e.lParam); });
  // Event bits of a sam-family device.
  OnMessage(2138, [this](ui::MessageEvent& e) -> LRESULT {
    if (IsLiveKind(kind_) && TheCameraPane().onSamEvent) TheCameraPane().onSamEvent(uint32_t(e.wParam));
    return 0;
  });
}

TrelvoSource* CScopeView::EngineHandle() const { return frame_ ? frame_->EngineSource() : nullptr; }

void CScopeView::ForgetLiveZoom() { savedLiveZoomNum_ = savedLiveZoomDen_ = 0; }

void CScopeView::SetLiveTitle(const QString& title) { document_.SetPath(title); }

LRESULT CScopeView::OnRecordStateChanged(WPARAM state) {
  TrelvoSource* s = EngineHandle();
  SetViewActivity(trelvo_frecording(s) != 0, kBitRecording);
  SetViewActivity(trelvo_fbroadcasting(s) != 0, kBitBroadcasting);
  if (frame_) frame_->OnRecordStateChanged(int(state));
  return 0;
}

LRESULT CScopeView::OnSourceEvent(int code, LPARAM data) {
  TrelvoSource* s = EngineHandle();
  if (!IsLiveKind(kind_) || !s) return 0;
  const int type = frame_->SourceKind();
  if (type == 2) {
    if (code == kCodeStopped) trelvo_stop(s, 0);
    ForwardCameraEvent(code, data);
    return 0;
  }
  if (type == 1 && code == kCodeStopped) {
    if (auto* active = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data())) active->BeginExposureTimer(0, 0);
    return 0;
  }
  switch (code) {
    case kCodeCameraEvent: ForwardCameraEvent(code, data); return 0;
    case kCodeResolution: {
      int w = 0, h = 0;
      if (trelvo_video_size(s, &w, &h)) {
        const bool changed = w != g_captureSizes.previewWidth || h != g_captureSizes.previewHeight;
        int num = 1, den = 1;
        if (type == 1) CurrentRatio(frame_->Camera(), num, den);
        UpdatePreviewSizes(w, h, num, den);
        ReadStillSizes(s, type, frame_->Camera());
        if (changed) ResetLiveZoom();
      } else {
        ReadStillSizes(s, type, frame_->Camera());
      }
      return 0;
    }
    case 128: case 129: case 130: case 133:
      // The camera ended its stream; the engine reports the stop through its own events.
      if (type == 1) trelvo_stop(s, code);
      return 0;
    case 7:
      // The camera lost a trigger: the trigger section may trigger again.
      if (TheTriggerState().mode != 0) OnTriggerSectionEvent(false);
      return 0;
    case 2: case 6:
      // The SDK camera's temperature and tint (2) or white balance gains (6) changed.
      if (type == 1 && TheCameraPane().onSectionEvent) TheCameraPane().onSectionEvent(code, data);
      return 0;
    case 9: case 10: case 12: case 15:
      // Correction done and level range changed: the camera pane's sections re-read.
      if (TheCameraPane().onSectionEvent) TheCameraPane().onSectionEvent(code, data);
      return 0;
    default: return 0;
  }
}

LRESULT CScopeView::OnSourceOpened() {
  UpdateHistogramPane(true);
  return 0;
}

namespace {

// The astronomy edition keeps a live view's reticle centre from one run to the next: a centre
// outside the live image is read back, and one that lies outside as well becomes unset.
void RestoreReticleCentre(CScopeView* v) {
  if (v->Kind() != kLive || !Env().astronomy) return;
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  auto inside = [w, h](QPoint c) { return c.x() >= 0 && c.y() >= 0 && c.x() < w && c.y() < h; };
  if (inside(v->ReticleCentre())) return;
  QPoint stored(-1, -1);
  if (Env().profile)
    stored = {Env().profile->GetInt("Settings", "ptxDrawCrossCircle", -1),
              Env().profile->GetInt("Settings", "ptyDrawCrossCircle", -1)};
  v->SetReticleCentre(inside(stored) ? stored : QPoint(-1, -1));
}

}  // namespace

LRESULT CScopeView::OnSourceStarted(WPARAM w, LPARAM l) {
  TrelvoSource* s = EngineHandle();
  if (!IsLiveKind(kind_) || !s) return 0;
  const int type = frame_->SourceKind();
  ICam* cam = frame_->Camera();
  if (w || l) {
    int pw = 0, ph = 0;
    if (trelvo_video_size(s, &pw, &ph)) {
      int num = 1, den = 1;
      if (type == 1 && cam) {
        CurrentRatio(cam, num, den);
      } else if (type == 3 && frame_->SourceSubKind() == 2) {
        TrelvoCapability* caps = nullptr;
        const int n = trelvo_get_capability(s, &caps);
        uint64_t best = 0;
        for (int i = 0; i < n && caps; ++i)
          if (uint64_t(caps[i].width) * caps[i].height > best)
            best = uint64_t(caps[i].width) * caps[i].height, num = int(caps[i].width);
        if (best) den = pw;
        trelvo_free_capability(caps);
      }
      // Identical sizes: the running source already has its regions and layout.
      if (UpdatePreviewSizes(pw, ph, num, den) == 1) return 0;
      frame_->ReadCameraRegion();
      ForgetLiveZoom();
    }
  }
  const int lw = GetLiveImageWidth(), lh = GetLiveImageHeight();
  greyRegion_ = QRectF(QPointF(lw / 3, lh / 3), QPointF(lw - lw / 3, lh - lh / 3));
  // The measurements are made on the frames of the started source.
  if (!Env().astronomy)
    if (core::LayerSet* layers = document_.Layers()) layers->SetLiveImageSize(lw, lh);
  RestoreReticleCentre(this);
  SyncLiveRegions();
  SetViewActivity(false, kBitTriggerWait);
  SetViewActivity(trelvo_frecording(s) != 0, kBitRecording);
  SetViewActivity(trelvo_fbroadcasting(s) != 0, kBitBroadcasting);
  if (w || l) ReadStillSizes(s, type, cam);
  if (frame_) ui::Post(frame_, kSourceStarted);
  if (savedLiveZoomNum_ && savedLiveZoomDen_) SetLiveZoom(savedLiveZoomDen_, savedLiveZoomNum_, false);
  else ResetLiveZoom();
  return 0;
}
