/*
 * Stacks live camera frames into one composite image while a small inset keeps showing the live
 * picture. The constructor makes the stacking handle, OnInitialUpdate sets the starting image and
 * hooks the camera, and OnFrame feeds each frame to the stack. Results and errors come back
 * through callbacks that only post messages, so the image and widgets are touched in the message
 * handlers alone. StopLiveEdf takes all this down in a fixed order and leaves the composite as an
 * ordinary still image. The flags live_, accepting_ and running_ together decide whether a frame
 * is stacked.
 */
#include "app/view/live/LiveEdfView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>

#include <cstring>

#include "app/core/CaptureSizes.h"
#include "app/core/CommandIds.h"
#include "app/core/ErrorReport.h"
#include "app/core/ImageDocument.h"
#include "app/core/LayerSet.h"
#include "app/core/Profile.h"
#include "app/core/ThumbnailStrip.h"
#include "app/engine/Trelvo.h"
#include "app/frame/FrameLayout.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/PackedDib.h"
#include "app/multi/LibraryCalls.h"
#include "app/widgets/Cursors.h"
#include "app/shell/Magnification.h"
#include "app/view/CaptureEnv.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewLayers.h"
#include "platform/graventa/TarskMulti.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// Activity bit shown to the camera pane: raised in the constructor, lowered in StopLiveEdf.
constexpr uint32_t kLiveEdfActivity = 2048;
// Live focus-stacking windows opened so far (their titles count).
unsigned g_liveEdfWindows = 0;

// Makes a 24-bit image with zeroed pixels, or null for an empty size or failed allocation. Rows
// are padded to four bytes: a width of 5 needs 120 bits, (120 + 31) / 32 * 4 = 16 bytes.
PackedDib* BlackImage(int w, int h) {
  if (w <= 0 || h <= 0) return nullptr;
  const size_t stride = (size_t(w) * 24 + 31) / 32 * 4;
  PackedDib* d = PackedDib::Allocate(sizeof(BITMAPINFOHEADER) + stride * size_t(h));
  if (!d) return nullptr;
  std::memset(d, 0, sizeof(BITMAPINFOHEADER) + stride * size_t(h));
  d->biSize = sizeof(BITMAPINFOHEADER);
  d->biWidth = w;
  d->biHeight = h;
  d->biPlanes = 1;
  d->biBitCount = 24;
  d->biSizeImage = uint32_t(stride * size_t(h));
  return d;
}

}  // namespace

// ---- frame --------------------------------------------------------------------------------------

CEdfFrame::CEdfFrame() : CScopeFrame(kEdfResult) {}

CEdfFrame::~CEdfFrame() = default;

// The plain cast holds because MakeView creates nothing but a CEdfView.
CEdfView* CEdfFrame::EdfView() const { return static_cast<CEdfView*>(View()); }

CScopeView* CEdfFrame::MakeView() { return new CEdfView(this); }

// The same window reports itself as a stacking window while live and as an ordinary image
// afterwards.
uint32_t CEdfFrame::ActivationMessage() const {
  return EdfView() && EdfView()->IsLive() ? msg::kKindEdf : msg::kKindImage;
}

void CEdfFrame::closeEvent(QCloseEvent* e) {
  // Nothing is stacked while the save question is open; a refusal goes on stacking.
  CEdfView* v = EdfView();
  if (v) v->SetAccepting(false);
  CScopeFrame::closeEvent(e);
  if (v && !e->isAccepted()) v->SetAccepting(true);
}

// ---- view ---------------------------------------------------------------------------------------

CEdfView::CEdfView(CEdfFrame* frame) : CScopeView(frame, kEdfResult, frame) {
  // A capture frame of another class yields null here, and the view then never becomes live.
  source_ = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  engine_ = source_ ? source_->EngineSource() : nullptr;
  insetPercent_ = live::EdfInsetPercent(EnvProfileInt("EDF", "Size", 3));
  method_ = live::EdfMethod(EnvProfileInt("EDF", "Method", 0));
  // The handle is only created here. Stacking starts in OnInitialUpdate, after the message
  // handlers below are registered, so no result can arrive before its handler exists.
  handle_ = graventa_edf_new(method_, &CEdfView::OnResult, &CEdfView::OnError, this);
  corner_ = live::EdfCorner(EnvProfileInt("EDF", "Pos", 1));
  liveW_ = GetLiveImageWidth();
  liveH_ = GetLiveImageHeight();
  if (TheCameraPane().setActivityFlags) TheCameraPane().setActivityFlags(true, kLiveEdfActivity);
  live_ = source_ != nullptr && engine_ != nullptr;

  OnMessage(kRepaintMessage, [this](ui::MessageEvent&) -> LRESULT {
    handOver_.Repainted();
    viewport()->update();
    return 0;
  });
  OnMessage(kResultMessage, [this](ui::MessageEvent&) -> LRESULT {
    OnEdfResult();
    return 0;
  });
  OnMessage(kErrorMessage, [this](ui::MessageEvent& e) -> LRESULT {
    OnEdfError(int(e.wParam));
    return 0;
  });
  // Rereads the inset size from the profile, so a changed setting applies to a running window.
  OnMessage(kSizeMessage, [this](ui::MessageEvent&) -> LRESULT {
    insetPercent_ = live::EdfInsetPercent(EnvProfileInt("EDF", "Size", 3));
    viewport()->update();
    return 0;
  });
}

// The flag must be set before the stop, which then skips the layer, ruler, thumbnail and frame
// updates. The stop itself is still needed, since the hook and the callbacks hold a pointer to
// this view.
CEdfView::~CEdfView() {
  destroying_ = true;
  StopLiveEdf(false);
}

void CEdfView::OnInitialUpdate() {
  // The composite starts from the camera's current frame, or black at the live size.
  PackedDib* image = source_ ? source_->GrabCurrentFrame(false, kCaptureRgb24, nullptr, false) : nullptr;
  // The composite has to be 24-bit; a frame of another depth is dropped and the black image takes
  // its place.
  if (image && image->biBitCount != 24) {
    PackedDib::Free(image);
    image = nullptr;
  }
  if (!image) image = BlackImage(liveW_, liveH_);
  // The live size follows the image actually obtained. A bitmap height may be negative for
  // top-down rows, hence the absolute value.
  if (image) liveW_ = image->biWidth, liveH_ = std::abs(image->biHeight);
  double calibration = 0;
  // With EDF\Res at 0 the composite stays uncalibrated (0).
  if (source_ && EnvProfileInt("EDF", "Res", 1) != 0) {
    const auto sizes = source_->GetCalibrationScaleSizes();
    calibration = GetCurrentCalibration({sizes.first, sizes.second});
  }
  ++g_liveEdfWindows;
  const QString title = QString("*%1%2").arg(LoText("ids_edf")).arg(g_liveEdfWindows);
  int cw = 0, ch = 0;
  if (g_mainFrame && g_mainFrame->MdiArea()) cw = g_mainFrame->MdiArea()->width(), ch = g_mainFrame->MdiArea()->height();
  const ZoomRatio z = ComputeInitialZoom(cw, ch, liveW_, liveH_, false, logicalDpiY(), 0);
  SetImage(image, nullptr, z.den, z.num, title, nullptr, false, calibration);
  // The stack is started before the camera hook is set, so the first hooked frame finds it
  // running.
  if (handle_.load()) graventa_edf_start(handle_.load());
  // Without an image nothing is stacked.
  if (Image() && live_.load()) hooked_ = trelvo_frame_pre(engine_, 1, &CEdfView::OnFrame, this) >= 0;
  // Without an image the window stops being live, and the later stop treats it as such.
  if (!hooked_) live_ = live_.load() && Image() != nullptr;
}

// Camera hook: feeds the frame inside handOver_.Run, which StopLiveEdf waits on before it deletes
// the handle. Reading the handle outside that block would lose this protection.
void CEdfView::OnFrame(void* context, void* pixels, int width, int height, int bitsPerSample) {
  auto* v = static_cast<CEdfView*>(context);
  v->handOver_.Run([&] {
    if (!v->live_.load() || !v->accepting_.load() || !v->running_.load()) return;
    const TarskFeeds& feeds = multi::LiveFeeds();
    if (feeds.liveEdf) feeds.liveEdf(v->handle_.load(), pixels, width, height, bitsPerSample, 0);
  });
  // The inset shows every frame, frozen or not.
  v->PostRepaint();
}

// Only announces that a result is ready; OnEdfResult fetches the pixels when the message is
// handled.
void CEdfView::OnResult(void* context) {
  auto* v = static_cast<CEdfView*>(context);
  if (v->live_.load() && v->handle_.load()) ui::Post(v, kResultMessage);
}

void CEdfView::OnError(void* context, int code) {
  auto* v = static_cast<CEdfView*>(context);
  if (v->live_.load()) ui::Post(v, kErrorMessage, WPARAM(code));
}

void CEdfView::PostRepaint() { handOver_.PostRepaint(this, kRepaintMessage); }

// Copies the newest composite over the pixels of the view's own image.
void CEdfView::OnEdfResult() {
  const int32_t h = handle_.load();
  PackedDib* image = ImageSlot() ? *ImageSlot() : nullptr;
  // A result message may still be queued when stacking stops, so everything is tested again here.
  if (!h || !live_.load() || !image) return;
  // Bytes per row, rounded to a multiple of four: 24 bits at width 5 gives (120 + 31) / 8 = 18,
  // masked to 16.
  const int stride = int((uint32_t(image->biBitCount) * uint32_t(image->biWidth) + 31) / 8) & ~3;
  if (graventa_edf_readdata(h, image->Bits(), stride) < 0) return;
  // The pixels changed in place under the same pointer, so cached copies must be dropped
  // explicitly.
  InvalidateImageCaches(this);
  viewport()->update();
}

// Stops before showing the message, because events go on being handled while the box is open. A
// second queued error then finds live_ false and stays silent.
void CEdfView::OnEdfError(int code) {
  if (!live_.load()) return;
  StopLiveEdf(true);
  if (code == 2) ShowOutOfMemoryMessage();
  else ui::MessageBox(LoText("ids_errgeneric"), ui::Icon::Warning);
}

// Ends stacking and releases the handle. The order matters: clear live_, detach the hook, stop the
// stack, wait for hand-overs, then delete. A repeated call, such as the destructor's after an
// error, finds everything cleared and returns at once.
void CEdfView::StopLiveEdf(bool refreshThumbnail) {
  if (!source_ && !live_.load() && !handle_.load()) return;
  // Clearing the flag first keeps frames, results and errors still arriving from being acted on;
  // the old value tells whether there is a live window to turn into a still one.
  const bool wasLive = live_.exchange(false);
  // The detach waits for a running hook; no hook starts after it.
  if (hooked_ && engine_) trelvo_frame_pre(engine_, 0, &CEdfView::OnFrame, nullptr);
  hooked_ = false;
  const int32_t h = handle_.load();
  if (h) graventa_edf_stop(h);
  const bool quiet = handOver_.WaitQuiet();
  // If the wait does not end quietly, the handle is left undeleted, since a feed might still be
  // using it.
  if (h && quiet) graventa_edf_delete(h);
  handle_ = 0;
  source_ = nullptr;
  engine_ = nullptr;
  dragging_ = false, dragTarget_ = 0;
  if (TheCameraPane().setActivityFlags) TheCameraPane().setActivityFlags(false, kLiveEdfActivity);
  if (!wasLive) return;
  // During destruction only the inset's corner is saved.
  if (destroying_) {
    if (Profile* profile = EnvProfile()) profile->WriteInt("EDF", "Pos", corner_);
    return;
  }
  // The composite now is a still image with the objective's calibration and name.
  if (Image() && !Env().astronomy)
    if (core::LayerSet* layers = Document().Layers()) {
      layers->ImageAttached();
      layers->SetResolution(Calibration());
      layers->SetName(GetCurrentMagnificationEntry());
    }
  if (Frame()) SetRulersCalibration(Frame(), Calibration());
  viewport()->update();
  if (refreshThumbnail)
    if (core::ThumbnailStrip* strip = EnvService<core::ThumbnailStrip>()) strip->RefreshItem(this);
  // The main frame is told of the change of kind only when this window is the active one;
  // otherwise its toolbars and panes belong to another window.
  if (Frame() && Frame()->SubWindow() && Frame()->SubWindow()->mdiArea() &&
      Frame()->SubWindow()->mdiArea()->activeSubWindow() == Frame()->SubWindow() && g_mainFrame)
    ui::Post(g_mainFrame.data(), msg::kKindImage, 1);
  if (Profile* profile = EnvProfile()) profile->WriteInt("EDF", "Pos", corner_);
}

// Freezing only keeps frames from the stack; the camera hook and the inset go on.
void CEdfView::ToggleFreeze() {
  if (IsLive()) running_ = !running_.load();
}

// A window that is no longer live reports the command as disabled and checked.
void CEdfView::FreezeState(bool& enabled, bool& checked) const {
  enabled = IsLive();
  checked = !(IsLive() && running_.load());
}

// Computed afresh from the viewport size at each call, so the inset follows a resized window.
live::Rect CEdfView::InsetRect(int corner) const {
  return live::EdfInsetRect(corner, viewport()->width(), viewport()->height(), insetPercent_, liveW_, liveH_);
}

// Editing is barred while live because each new result overwrites the pixels.
bool CEdfView::CanEditImage() const { return !IsLive() && CScopeView::CanEditImage(); }

bool CEdfView::HasImage() const { return !IsLive() && Image() != nullptr; }

// A live view has something to draw even without a composite: the inset.
bool CEdfView::HasDrawableImage() const { return IsLive() || Image() != nullptr; }

int CEdfView::GetLiveRegion(QRect& r) const {
  if (!IsLive()) {
    r = QRect();
    return 0;
  }
  const live::Rect i = InsetRect(corner_);
  r = QRect(i.left, i.top, i.Width(), i.Height());
  return corner_;
}

bool CEdfView::NeedsBufferedPaint() const { return IsLive() || CScopeView::NeedsBufferedPaint(); }

void CEdfView::DrawSourceOverlay(QPainter& p, const QRect&) {
  if (!IsLive() || !engine_) return;
  p.save();
  // The inset sits in client coordinates, whatever the scrolling.
  p.resetTransform();
  const live::Rect i = InsetRect(corner_);
  const RECT d{i.left, i.top, i.right, i.bottom};
  const TrelvoDrawRecord record{&d, &d, nullptr, liveW_, liveH_, ZoomNum(), ZoomDen(), 0};
  trelvo_draw_gdi(engine_, &p, &record, nullptr);
  // During a drag the red outline marks the corner the inset would move to; the inset itself stays
  // at corner_ until release.
  if (dragging_ && dragTarget_ != 0) {
    const live::Rect t = InsetRect(dragTarget_);
    p.setPen(QPen(QColor(255, 0, 0), 0));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygon({QPoint(t.left, t.top), QPoint(t.right, t.top), QPoint(t.right, t.bottom),
                             QPoint(t.left, t.bottom), QPoint(t.left, t.top)}));
  }
  p.restore();
}

void CEdfView::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  // A press inside the inset starts a drag; other presses go to the base view. The mouse grab
  // keeps moves and the release coming when the pointer leaves the viewport, so each way out of
  // the drag must give it back.
  if (IsLive() && e->button() == Qt::LeftButton && corner_ != 0 && InsetRect(corner_).Contains(at.x(), at.y())) {
    viewport()->grabMouse();
    viewport()->setCursor(AppCursor(kCursorTrackScroll));
    // The target starts as the current corner, so a click without movement changes nothing.
    dragTarget_ = corner_;
    dragging_ = true;
    viewport()->update();
    return;
  }
  CScopeView::mousePressEvent(e);
}

void CEdfView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (dragging_) {
    const int target = live::EdfCornerAt(at.x(), at.y(), corner_, viewport()->width(), viewport()->height(),
                                         insetPercent_, liveW_, liveH_);
    // Repaints only when the target corner changes, not at each mouse move.
    if (target != dragTarget_) {
      dragTarget_ = target;
      viewport()->update();
    }
    return;
  }
  if (IsLive() && InsetRect(corner_).Contains(at.x(), at.y())) {
    viewport()->setCursor(AppCursor(kCursorTrack));
    return;
  }
  CScopeView::mouseMoveEvent(e);
}

void CEdfView::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_) {
    CScopeView::mouseReleaseEvent(e);
    return;
  }
  dragging_ = false;
  if (QWidget::mouseGrabber() == viewport()) viewport()->releaseMouse();
  viewport()->setCursor(AppCursor(kCursorTrack));
  // A target of 0 means no corner, and the inset then stays where it was.
  if (dragTarget_ != 0 && dragTarget_ != corner_) corner_ = dragTarget_;
  dragTarget_ = 0;
  viewport()->update();
}

void CEdfView::keyPressEvent(QKeyEvent* e) {
  if (!dragging_) {
    CScopeView::keyPressEvent(e);
    return;
  }
  // Any key gives the drag up; the inset stays where it was.
  dragging_ = false;
  dragTarget_ = 0;
  if (QWidget::mouseGrabber() == viewport()) viewport()->releaseMouse();
  viewport()->setCursor(AppCursor(kCursorTrack));
  viewport()->update();
}
