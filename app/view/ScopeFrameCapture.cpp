// Still capture and frame grab of a live window: the capture command, stills through the engine
// or the second camera library, grabbing the current frame into a new image, raw captures.
#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/camera/RoiPresets.h"
#include "app/camera/TriggerState.h"
#include "app/frame/ChildFrames.h"
#include "app/core/MulDiv.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/Magnification.h"
#include "app/core/Profile.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureMetadata.h"
#include "app/view/CaptureQueues.h"
#include "app/view/CaptureSnapshot.h"
#include "app/view/DibFunctions.h"
#include "app/view/LiveFrameSink.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/StillCapture.h"
#include "app/view/TimeLapseRun.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "app/view/TriggeredFrames.h"
#include "platform/win/Clock.h"
#include "sdk/include/ICam.h"
#include "sdk/base/DeviceModel.h"

namespace {

constexpr int kActivityStill = 4;

void SetActivity(bool on) {
  if (Capture().setActivityBit) Capture().setActivityBit(kActivityStill, on);
}
bool StillCaptureNeeded() { return Capture().isStillCaptureNeeded && Capture().isStillCaptureNeeded(); }

// Rows [top, top + h) and columns [left, left + w) (top counted from the picture's top) of a
// 24- or 48-bit image, as a new image with the same header fields.
PackedDib* CropDib(const PackedDib* src, int left, int top, int w, int h) {
  const unsigned bytesPerPixel = src->biBitCount / 8;
  const size_t stride = (size_t(w) * src->biBitCount + 31) / 32 * 4;
  PackedDib* out = PackedDib::Allocate(sizeof(BITMAPINFOHEADER) + stride * size_t(h));
  if (!out) return nullptr;
  static_cast<BITMAPINFOHEADER&>(*out) = static_cast<const BITMAPINFOHEADER&>(*src);
  out->biWidth = w;
  out->biHeight = h;
  out->biSizeImage = DWORD(stride * size_t(h));
  for (int y = 0; y < h; ++y)
    std::memcpy(out->Row(y), src->Row(top + y) + size_t(left) * bytesPerPixel, size_t(w) * bytesPerPixel);
  return out;
}

}  // namespace

bool CaptureRect(const QRect& sel, int liveW, int liveH, int W, int H, bool still, QRect* out) {
  // Right and bottom exclusive.
  int64_t l = 0, t = 0, r = W, b = H;
  // A selection reaching outside the live image is ignored: the whole image is grabbed.
  if (!sel.isEmpty() && liveW > 0 && liveH > 0 && sel.left() >= 0 && sel.top() >= 0 && sel.right() < liveW &&
      sel.bottom() < liveH) {
    l = sel.left(), t = sel.top(), r = int64_t(sel.right()) + 1, b = int64_t(sel.bottom()) + 1;
    if (still) {
      l = MulDiv(l, W, liveW), r = MulDiv(r, W, liveW);
      t = MulDiv(t, H, liveH), b = MulDiv(b, H, liveH);
    }
  }
  l = std::clamp<int64_t>(l, 0, W), r = std::clamp<int64_t>(r, 0, W);
  t = std::clamp<int64_t>(t, 0, H), b = std::clamp<int64_t>(b, 0, H);
  if (l >= r || t >= b) return false;
  *out = QRect(int(l), int(t), int(r - l), int(b - t));
  return true;
}

CaptureEnv& Capture() {
  static CaptureEnv env;
  return env;
}

int PaneCaptureFormat() { return Capture().captureFormat ? Capture().captureFormat() : kCaptureRgb24; }

void NoteCaptureFormat() {
  // Every live window's engine threads read a new copy from the next frame on.
  for (QWidget* w : QApplication::allWidgets())
    if (auto* frame = dynamic_cast<CScopeFrame*>(w))
      if (LiveFrameSink* sink = frame->EngineSink()) sink->TakeSettings();
}

CaptureSource CScopeFrame::CaptureSourceInfo() const { return {sourceKind, camera, modelInfo}; }

std::pair<int64_t, int64_t> CScopeFrame::GetCalibrationScaleSizes() const {
  // Without a known resolution ratio the live image shows the sensor's full width.
  int w = 0, h = 0;
  if (!engineSource || !trelvo_video_size(engineSource, &w, &h) || w <= 0) return {1, 1};
  return {w, w};
}

std::pair<int64_t, int64_t> CScopeFrame::GetStillCalibrationScaleSizes() const {
  int w = 0, h = 0;
  if (!engineSource || !trelvo_still_size(engineSource, &w, &h) || w <= 0) return {1, 1};
  return {w, w};
}

void CScopeFrame::OnCapture() {
  if (usesLibraryStill || StillCaptureNeeded()) SnapStill(0);
  else CaptureImage(false);
}

bool CScopeFrame::CanGrab() const {
  if (stillPending_ || !engineSource) return false;
  const bool needsStill = StillCaptureNeeded();
  if (needsStill && (trelvo_frecording(engineSource) || trelvo_fbroadcasting(engineSource) ||
                     ImageWindows::timeLapseRunning || batchActive_))
    return false;
  return trelvo_can_grab(engineSource, PaneCaptureFormat()) != 0;
}

int CScopeFrame::SnapStill(int purpose) {
  if (!IsLiveKind(kind_) || stillPending_ || batchActive_ || ImageWindows::timeLapseRunning) return 1;
  int refused = 0;
  if (usesLibraryStill) {
    SetActivity(true);
    stillPending_ = true;
    sink_->SetStillPending(true);
    const CaptureEnv& env = Capture();
    if (env.libraryCapture && camera && env.libraryCapture(camera, 0, &OnLibraryStill, purpose) >= 0) return 0;
  } else {
    if (!StillCaptureNeeded()) return 1;
    SetActivity(true);
    stillPending_ = true;
    sink_->SetStillPending(true);
    const int r = trelvo_grab_still(engineSource, PaneCaptureFormat() == kCaptureRaw ? 1 : 0, purpose);
    refused = r;
    if (r >= 0) {
      RestartExposureProgress();
      return 0;
    }
  }
  EndStill();
  // The user asked for a picture: say that none comes, and why when the camera said so, rather
  // than leave them waiting.
  ui::MessageBox(LoText(refused == E_NOTIMPL ? "ids_stillsizefail" : "ids_capturefail"), ui::Icon::Error);
  return -1;
}

void CScopeFrame::EndStill() {
  stillPending_ = false;
  sink_->SetStillPending(false);
  SetActivity(false);
}

PackedDib* CScopeFrame::GrabCurrentFrame(bool still, int format, CaptureMetadata* metadata, bool cropToSelection) {
  if (!engineSource) return nullptr;
  FrameInfo info{};
  // The frame on hand at its own size: a new size or a turn reaches the source's reported size
  // before the frames that have it. The engine takes the crop edges as coordinates, so the
  // whole frame is asked for and the rectangle cut out here.
  PackedDib* dib = GrabEngineFrame(engineSource, format, still, &info);
  if (!dib) return nullptr;
  const int W = dib->biWidth, H = dib->biHeight;
  int liveW = W, liveH = H;
  // A still's selection is drawn on the live image and scaled from its size.
  if (still) trelvo_video_size(engineSource, &liveW, &liveH);

  QRect rect;
  const QRect selection = cropToSelection && format != kCaptureRaw && view_ ? view_->GetSelectionRect() : QRect();
  if (!CaptureRect(selection, liveW, liveH, W, H, still, &rect)) {
    PackedDib::Free(dib);
    return nullptr;
  }
  // A still at another resolution than the preview keeps to that resolution's default region.
  if (ICam* cam = still && sourceKind == 1 && format != kCaptureRaw ? LiveCamera() : nullptr) {
    IStillImage* si = nullptr;
    unsigned preview = 0, stillIndex = 0;
    if (SUCCEEDED(cam->get_eSize(&preview)) &&
        SUCCEEDED(cam->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&si))) && si) {
      const bool other = SUCCEEDED(si->get_eStillSize(&stillIndex)) && stillIndex != preview;
      si->Release();
      const DeviceModel* model = cam->query_Model();
      RoiPresetKey key;
      if (other && model && CurrentRoiKey(cam, key)) {
        key.resolution = stillIndex;
        const RoiPresetList presets = LoadRoiPresets(Env().profile, key, model);
        const RoiPreset* d = DefaultRoiPreset(presets);
        if (d && d->Width() > 0 && d->Height() > 0) {
          const QRect region(d->left, d->top, d->Width(), d->Height());
          rect = rect.intersects(region) ? rect.intersected(region) : region;
          rect = rect.intersected(QRect(0, 0, W, H));
          if (rect.isEmpty()) {
            PackedDib::Free(dib);
            return nullptr;
          }
        }
      }
    }
  }
  const int64_t l = rect.left(), t = rect.top(), r = int64_t(rect.right()) + 1, b = int64_t(rect.bottom()) + 1;

  const int dpi = Env().profile ? Env().profile->GetInt("Settings", "CaptureDPI", 0) : 0;
  dib->biXPelsPerMeter = dib->biYPelsPerMeter = dpi;
  if (metadata) FillCaptureMetadata(CaptureSourceInfo(), metadata, &info, still);
  if (l != 0 || t != 0 || r != W || b != H) {
    PackedDib* part = CropDib(dib, int(l), int(t), int(r - l), int(b - t));
    PackedDib::Free(dib);
    dib = part;
  }
  return dib;
}

void CScopeFrame::CaptureImage(bool still) {
  const int format = PaneCaptureFormat();
  CaptureMetadata md{};
  PackedDib* dib = GrabCurrentFrame(still, format, &md, true);
  if (!dib) {
    // The user asked for this image: say that none came rather than nothing at all.
    ui::MessageBox(LoText("ids_capturefail"), ui::Icon::Error);
    return;
  }
  if (format == kCaptureRaw) {
    bool ok = true;
    if (Env().astronomy) {
      ok = SaveRawCaptureAsFits(dib, &md, true, QString());
    } else if (Capture().askRawSavePath) {
      FlorixOptions options{};
      const QString path = Capture().askRawSavePath(view_, &options);
      if (!path.isEmpty()) {
        // The raw options chosen in the dialog travel with the record.
        ok = SaveRawCapture(dib, &md, &options, path);
      }
    }
    if (!ok) ui::MessageBox(LoText("ids_savefilefail3"), ui::Icon::Error);
    PackedDib::Free(dib);
    return;
  }
  QByteArray block;
  BurnInCapture(this, &dib, &block, still);
  FlorixOptions options{};
  CopyMetadataToOptions(md, options);
  const auto pair = still ? GetStillCalibrationScaleSizes() : GetCalibrationScaleSizes();
  const double calibration = GetCurrentCalibration({pair.first, pair.second});
  const int32_t zoomDen = still || !view_ ? 0 : view_->ZoomDen();
  const int32_t zoomNum = still || !view_ ? 0 : view_->ZoomNum();
  OpenCapturedImage(dib, still || block.isEmpty() ? nullptr : &block,
                    &options, calibration, zoomDen, zoomNum);
}

void CScopeFrame::ShowQuickSaveStatus(const QString& path) {
  quickSaveText_ = QString("%1: %2").arg(LoText("ids_quicksave"), path);
  quickSaveFolder_ = path.isEmpty() ? QString() : QFileInfo(path).path();
  quickSaveTick_ = CaptureTickNow();
}

// ---- the view's side -----------------------------------------------------------------------

void CScopeView::RegisterCaptureMessages() {
  OnMessage(2125, [this](ui::MessageEvent& e) -> LRESULT {
    OnCaptureDone(int(e.lParam));
    return 0;
  });
  OnMessage(2124, [this](ui::MessageEvent& e) -> LRESULT {
    OnFrameArrived(e.wParam, e.lParam);
    return 0;
  });
}

void CScopeView::OnCaptureDone(int purpose) {
  CScopeFrame* f = frame_;
  if (!f) return;
  if (purpose == 0) {
    f->CaptureImage(true);
  } else {
    const CaptureEnv& env = Capture();
    const auto& save = purpose == 1 ? env.saveLiveFrameAs : env.saveLiveFrame;
    const QString path = save ? save(this, true) : QString();
    if (purpose >= 2 && !path.isEmpty()) {
      f->ShowQuickSaveStatus(path);
      if (purpose == 3 && env.openWithProgram) env.openWithProgram(path);
    }
  }
  f->EndStill();
  f->RestartExposureProgress();
}

void CScopeView::OnFrameArrived(WPARAM w, LPARAM l) {
  if (w == 1) viewport()->update();
  // A capture format the pane changed without a notice reaches the engine threads from here.
  if (LiveFrameSink* sink = frame_ ? frame_->EngineSink() : nullptr)
    if (sink->Settings()->format != PaneCaptureFormat()) sink->TakeSettings();
  QPointer<CScopeView> self(this);
  OnTriggeredFrameMessage(this, frame_, w, l);
  // A profile line over the live picture follows every frame.
  if (self) RefreshProfileDialog(this);
}

// ---- stills of the second camera library ------------------------------------------------------

namespace {
std::atomic<HWND> g_stillReceiver{nullptr};
}

void SetLibraryStillReceiver(HWND mainWindow) { g_stillReceiver = mainWindow; }

void OnLibraryStill(const void* bytes, uint32_t size, const BITMAPINFOHEADER* header, intptr_t purpose) {
  // The library's thread: copy and post, nothing else.
  LibraryStillResult r;
  if (header) {
    r.header = *header;
    r.hasHeader = true;
    if (size == 0) size = header->biSizeImage;
  }
  if (bytes && size) r.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
  ui::PostToHandle(g_stillReceiver.load(), kMsgLibraryStill, 0, LPARAM(purpose),
                   std::make_unique<ui::Boxed<LibraryStillResult>>(std::move(r)));
}

bool HandleLibraryStill(LibraryStillResult* r, int purpose) {
  auto* frame = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  if (!frame) return false;
  struct End {
    CScopeFrame* f;
    ~End() { f->EndStill(); }
  } end{frame};
  if (!r || !r->hasHeader || r->bytes.empty()) return false;
  PackedDib* dib = nullptr;
  if (r->header.biCompression == BI_RGB) {
    const BITMAPINFOHEADER& h = r->header;
    std::vector<uint8_t> block(sizeof h + r->bytes.size());
    std::memcpy(block.data(), &h, sizeof h);
    std::memcpy(block.data() + sizeof h, r->bytes.data(), r->bytes.size());
    if (h.biSize != sizeof h || !PackedDib::IsValidBlock(block.data(), block.size())) return false;
    dib = PackedDib::Allocate(block.size());
    if (!dib) return false;
    std::memcpy(dib, block.data(), block.size());
  } else if (r->header.biCompression == 0x4745504Au) {  // "JPEG"
    FlorixOptions o{};
    o.quick = 1;
    BITMAPINFOHEADER* image = Florix_OpenMemory(r->bytes.data(), r->bytes.size(), &o);
    if (!image) return false;
    dib = CopyLibraryImageToDib(image);
    if (!dib) return false;
  } else {
    return false;
  }
  const CaptureEnv& env = Capture();
  if (frame->camera && dib->biBitCount == 24) {
    int grey = 0, negative = 0, hflip = 0, vflip = 0;
    if (env.libraryGetPara) {
      env.libraryGetPara(frame->camera, 0x80, &grey);
      env.libraryGetPara(frame->camera, 0x83, &negative);
      env.libraryGetPara(frame->camera, 0x82, &hflip);
      env.libraryGetPara(frame->camera, 0x81, &vflip);
    }
    if (env.libraryDfc) env.libraryDfc(frame->camera, dib->Bits(), dib->biWidth, dib->biHeight);
    if (grey) marker_grey(dib->Bits(), dib->biWidth, dib->biHeight);
    if (negative) marker_negative(dib->Bits(), dib->biWidth, dib->biHeight);
    if (hflip) marker_flip(dib->Bits(), dib->biWidth, dib->biHeight, 1);
    if (vflip) marker_flip(dib->Bits(), dib->biWidth, dib->biHeight, 2);
  }
  BurnInCapture(frame, &dib, nullptr,
                dib->biWidth != g_captureSizes.previewWidth || dib->biHeight != g_captureSizes.previewHeight);
  CaptureMetadata md{};
  FlorixOptions options{};
  if (purpose == 0) {
    FillCaptureMetadata(frame->CaptureSourceInfo(), &md, nullptr, true);
    CopyMetadataToOptions(md, options);
    const auto pair = frame->GetStillCalibrationScaleSizes();
    OpenCapturedImage(dib, nullptr, &options, GetCurrentCalibration({pair.first, pair.second}), 0, 0);
    return true;
  }
  // Saving a library still goes through the view's save paths.
  PackedDib::Free(dib);
  return false;
}
