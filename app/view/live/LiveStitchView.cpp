/*
 * Feeds camera frames to the stitching engine and shows the mosaic it builds. OnFrame runs on the
 * capture thread and passes pixels on while live_, accepting_ and running_ are all set; the
 * engine's callbacks only post messages or store an atomic, and the user-interface thread takes
 * over the progress record, scrolls after the frame and paints. The mosaic stays in the engine:
 * the document holds just a header with the canvas size, and ReadStitchCanvas fetches the part
 * near the client when it is dirty. StopLiveStitch must clear live_, detach the hook, and wait for
 * frames under way before it deletes the engine.
 */
#include "app/view/live/LiveStitchView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScrollBar>

#include <cstring>
#include <new>

#include "app/core/CaptureSizes.h"
#include "app/core/CommandIds.h"
#include "app/core/Dpi.h"
#include "app/core/ErrorReport.h"
#include "app/core/ImageDocument.h"
#include "app/core/MulDiv.h"
#include "app/core/ThumbnailStrip.h"
#include "app/engine/Trelvo.h"
#include "app/frame/FrameLayout.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/PackedDib.h"
#include "app/multi/LibraryCalls.h"
#include "app/shell/Magnification.h"
#include "app/shell/Settings.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ViewEnv.h"
#include "platform/graventa/TarskMulti.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

constexpr uint32_t kLiveStitchActivity = 1024;
// Raised before use and never lowered, so the first window is number 1 and a later title does not
// reuse a number.
unsigned g_liveStitchWindows = 0;

// The canvas description: a 24-bit header of the canvas size without pixel rows.
PackedDib* CanvasHeader(int w, int h) {
  PackedDib* d = PackedDib::Allocate(sizeof(BITMAPINFOHEADER));
  if (!d) return nullptr;
  std::memset(d, 0, sizeof(BITMAPINFOHEADER));
  d->biSize = sizeof(BITMAPINFOHEADER);
  d->biPlanes = 1;
  d->biBitCount = 24;
  d->biWidth = w;
  d->biHeight = h;
  // Rows are padded to 4 bytes: a width of 101 gives (2424 + 31) / 32 * 4 = 304 bytes for 303
  // bytes of pixels. The product is formed in 64 bits and narrowed only at the end.
  d->biSizeImage = uint32_t((uint64_t(w) * 24 + 31) / 32 * 4 * uint64_t(h));
  return d;
}

// An invalid colour means that there is no tracking state to show: the outline, the score and the
// notice are then all left out. That is also the case for state 0, which a stop sets.
QColor StateColour(int trackState) {
  switch (trackState) {
    case 1: return QColor(0, 255, 0);
    case 3: return QColor(255, 0, 0);
    case 2:
    case 4: return QColor(255, 255, 0);
    default: return QColor();
  }
}

}  // namespace

// ---- frame --------------------------------------------------------------------------------------

CStitchFrame::CStitchFrame() : CScopeFrame(kStitchResult) {}

CStitchView* CStitchFrame::StitchView() const { return static_cast<CStitchView*>(View()); }

CScopeView* CStitchFrame::MakeView() { return new CStitchView(this, GetLiveImageWidth(), GetLiveImageHeight()); }

// Once stitching has stopped the window activates as an ordinary image window.
uint32_t CStitchFrame::ActivationMessage() const {
  return StitchView() && StitchView()->IsLive() ? msg::kKindStitch : msg::kKindImage;
}

void CStitchFrame::OnMdiActivate(bool active) {
  CScopeFrame::OnMdiActivate(active);
  // The state icon and the status panes belong to the main frame, so they are filled again from
  // this view's values when its window comes to the front.
  if (active && StitchView() && StitchView()->IsLive()) StitchView()->UpdateStitchStatus();
}

void CStitchFrame::closeEvent(QCloseEvent* e) {
  CStitchView* v = StitchView();
  // Frames are refused while the base class decides about closing. If the event comes back not
  // accepted the window stays open and takes frames again; v is not touched after an accepted
  // close.
  if (v) v->SetAccepting(false);
  CScopeFrame::closeEvent(e);
  if (v && !e->isAccepted()) v->SetAccepting(true);
}

// ---- view ---------------------------------------------------------------------------------------

CStitchView::CStitchView(CStitchFrame* frame, int width, int height)
    : CScopeView(frame, kStitchResult, frame), liveW_(width), liveH_(height) {
  // The cast gives null when there is no active capture frame or it is of another kind; the view
  // then never becomes live.
  source_ = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  engine_ = source_ ? source_->EngineSource() : nullptr;
  // The engine takes the mode and does not use it.
  const int mode = 0;
  // Read now, not from the start-up copy: the Misc page may have changed them since.
  const ViewSettings s = Env().profile ? ReadViewSettings(*Env().profile) : ViewSettings{};
  enginePrecision_ = s.stitchPrecision;
  // The callbacks get this view as their context and may come from other threads. live_ is still
  // false here, so OnProgress and OnState drop whatever arrives before the members below are set.
  handle_ = graventa_stitch_newV3(0, mode, width, height, s.stitchBackground, s.stitchPrecision, s.stitchThreshold,
                                  &CStitchView::OnProgress, &CStitchView::OnState, this);
  if (source_ && EnvProfileInt("Stitch", "Res", 1) != 0) {
    const auto sizes = source_->GetCalibrationScaleSizes();
    Document().SetCalibration(GetCurrentCalibration({sizes.first, sizes.second}));
  }
  if (TheCameraPane().setActivityFlags) TheCameraPane().setActivityFlags(true, kLiveStitchActivity);
  // Until the engine reports, the frame is taken to lie at the middle of a canvas four frames wide
  // and high: for 640 x 480 that is (1280, 960) in 2560 x 1920. The negative match value keeps the
  // score text empty.
  progress_.frameX = 2 * width;
  progress_.frameY = 2 * height;
  progress_.matchPercent = -1.0f;
  followX_ = 2 * width, followY_ = 2 * height;
  canvasW_ = 4 * width, canvasH_ = 4 * height;
  // Set before the engine is started, since a progress report that finds live_ false is lost.
  live_ = source_ != nullptr && engine_ != nullptr && handle_.load() != 0 && width > 0 && height > 0;
  if (handle_.load()) graventa_stitch_start(handle_.load());

  OnMessage(kRepaintMessage, [this](ui::MessageEvent&) -> LRESULT {
    // The flag is cleared before the update, so a frame that arrives from now on posts a new
    // repaint instead of relying on this one.
    handOver_.Repainted();
    viewport()->update();
    return 0;
  });
  OnMessage(kFollowMessage, [this](ui::MessageEvent&) -> LRESULT {
    FollowCurrentFrame();
    return 0;
  });
  OnMessage(kProgressMessage, [this](ui::MessageEvent& e) -> LRESULT {
    // The event owns the record (a closed view's record is freed with the event).
    auto* box = e.Data<StitchProgressRecord>();
    OnProgressRecord(box);
    return 0;
  });
  OnMessage(kErrorMessage, [this](ui::MessageEvent& e) -> LRESULT {
    OnStitchError(int(e.wParam));
    return 0;
  });
}

CStitchView::~CStitchView() {
  // Tells StopLiveStitch to release the engine and the result but leave the image, the viewport
  // and the main frame alone.
  destroying_ = true;
  StopLiveStitch(false);
}

void CStitchView::OnInitialUpdate() {
  ++g_liveStitchWindows;
  const QString title = QString("*%1%2").arg(LoText("ids_stitch")).arg(g_liveStitchWindows);
  int cw = 0, ch = 0;
  if (g_mainFrame && g_mainFrame->MdiArea()) cw = g_mainFrame->MdiArea()->width(), ch = g_mainFrame->MdiArea()->height();
  // The first zoom is chosen for an area of two by two frames, half the canvas in each direction,
  // and not for the whole canvas.
  const ZoomRatio z = ComputeInitialZoom(cw, ch, 2 * liveW_, 2 * liveH_, false, logicalDpiY(), 0);
  SetImage(CanvasHeader(canvasW_, canvasH_), nullptr, z.den, z.num, title, nullptr, false, Calibration());
  // The canvas description is no picture of its own.
  SetModified(false);
  // Hooked only after SetImage has put the canvas header in place. A negative return means no hook
  // was made, and hooked_ keeps the stop from detaching one.
  if (live_.load()) hooked_ = trelvo_frame_pre(engine_, 1, &CStitchView::OnFrame, this) >= 0;
  ui::Post(this, kFollowMessage);
}

// ---- engine side (other threads) ----------------------------------------------------------------

void CStitchView::OnFrame(void* context, void* pixels, int width, int height, int bitsPerSample) {
  auto* v = static_cast<CStitchView*>(context);
  v->handOver_.Run([&] {
    // Checked inside Run, after the frame has been counted: either this sees live_ cleared, or the
    // stop sees the count and waits, so the handle is not used after its engine is deleted.
    if (!v->live_.load() || !v->accepting_.load() || !v->running_.load()) return;
    const TarskFeeds& feeds = multi::LiveFeeds();
    if (feeds.liveStitch) feeds.liveStitch(v->handle_.load(), pixels, width, height, bitsPerSample, 0);
  });
  // Posted for refused frames too, so the live picture in the overlay goes on moving while
  // stitching is frozen.
  v->PostRepaint();
}

void CStitchView::OnProgress(void* context, int, int, int canvasWidth, int canvasHeight, int, int, int reserved,
                             int frameX, int frameY, int trackState, float matchScore, int contentChanged,
                             int canvasResized) {
  auto* v = static_cast<CStitchView*>(context);
  if (!v->live_.load()) return;
  // A failed allocation becomes error 2, the out-of-memory code of OnStitchError, rather than an
  // exception thrown into the engine's callback.
  auto r = std::unique_ptr<ui::Boxed<StitchProgressRecord>>(new (std::nothrow) ui::Boxed<StitchProgressRecord>(StitchProgressRecord{}));
  if (!r) {
    ui::Post(v, kErrorMessage, 2);
    return;
  }
  StitchProgressRecord& p = r->value;
  p.canvasWidth = canvasWidth, p.canvasHeight = canvasHeight, p.reserved = reserved;
  p.frameX = frameX, p.frameY = frameY, p.trackState = trackState;
  // The score is a fraction: 0.125 becomes 12.5 percent.
  p.matchPercent = float(double(matchScore) * 100.0);
  p.contentChanged = contentChanged, p.canvasResized = canvasResized;
  ui::Post(v, kProgressMessage, 0, 0, std::move(r));
}

void CStitchView::OnState(void* context, int state) {
  auto* v = static_cast<CStitchView*>(context);
  if (!v->live_.load()) return;
  // These states end stitching, by way of OnStitchError on the user-interface thread. Other values
  // are only remembered, and NoticeText shows a text for 3.
  if (state == 1 || state == 2 || state == 4) {
    ui::Post(v, kErrorMessage, WPARAM(state));
    return;
  }
  v->engineNotice_ = state;
  v->PostRepaint();
}

void CStitchView::PostRepaint() { handOver_.PostRepaint(this, kRepaintMessage); }

// ---- user-interface thread -----------------------------------------------------------------------

void CStitchView::SetCanvasSize(int w, int h) {
  canvasW_ = w, canvasH_ = h;
  // The header is changed in place, which works because no pixel rows follow it. Without a header
  // only the two members change.
  PackedDib* header = ImageSlot() ? *ImageSlot() : nullptr;
  if (!header) return;
  header->biWidth = w;
  header->biHeight = h;
  header->biSizeImage = uint32_t((uint64_t(w) * 24 + 31) / 32 * 4 * uint64_t(h));
  UpdateImageLayout(-1);
}

void CStitchView::OnProgressRecord(StitchProgressRecord* r) {
  // Records still queued when stitching stops arrive here afterwards and are dropped, so they
  // cannot overwrite the still image's state.
  if (!r || !IsLive()) return;
  progress_ = *r;
  if (r->canvasResized) {
    SetCanvasSize(r->canvasWidth, r->canvasHeight);
    canvasDirty_ = true;
  } else if (r->contentChanged) {
    SetModified(true);
    canvasDirty_ = true;
  }
  // A resize always calls for following: frameY counts from the canvas bottom, so a new canvas
  // height moves the frame in the view even when its coordinates stay the same.
  if (r->canvasResized || live::StitchFrameMoved(followX_, followY_, r->frameX, r->frameY,
                                                 EnvProfileInt("Stitch", "ScrollMode", 1) != 0))
    FollowCurrentFrame();
  if (g_mainFrame) g_mainFrame->SetStitchStateIcon(r->trackState);
  viewport()->update();
}

live::StitchViewport CStitchView::Viewport() const {
  live::StitchViewport v;
  // Kept at 1 or more because the geometry functions divide by both, den when zooming and num when
  // going back to canvas pixels.
  v.num = std::max(ZoomNum(), 1), v.den = std::max(ZoomDen(), 1);
  const QPoint s = ScrollPosition();
  v.px = s.x(), v.py = s.y();
  v.cw = viewport()->width(), v.ch = viewport()->height();
  v.canvasW = canvasW_, v.canvasH = canvasH_;
  v.w = liveW_, v.h = liveH_;
  return v;
}

void CStitchView::FollowCurrentFrame() {
  if (!IsLive() || !accepting_.load() || !running_.load()) return;
  const live::StitchViewport v = Viewport();
  int x = 0, y = 0;
  live::FollowPosition(v, progress_.frameX, progress_.frameY, EnvProfileInt("Stitch", "ScrollMode", 1) != 0, x, y);
  if (x == v.px && y == v.py) return;
  // The anchor moves only when the view really scrolls, so small steps add up: from 1280, a frame
  // at 1290 is within the threshold of 16, and one at 1297 is followed.
  followX_ = progress_.frameX, followY_ = progress_.frameY;
  horizontalScrollBar()->setValue(x);
  verticalScrollBar()->setValue(y);
  SyncScrollPosition(true);
}

bool CStitchView::ReadStitchCanvas(live::Rect& out) {
  const live::StitchViewport v = Viewport();
  // The rectangles stay as they are while the canvas is not dirty, so short scrolls redraw the
  // same picture at the same canvas place without asking the engine.
  if (canvasDirty_) {
    visibleRect_ = live::VisibleCanvasRect(v);
    readRect_ = live::ReadCanvasRect(v, visibleRect_);
  }
  out = live::ZoomedRect(readRect_, v.num, v.den);
  const int w = out.Width(), h = out.Height();
  // The picture's size follows the zoomed read part. When that changes a new one is made and
  // marked dirty below, since it holds no pixels yet.
  if (!cacheImage_.isNull() && (cacheImage_.width() != w || cacheImage_.height() != h)) cacheImage_ = QImage();
  if (cacheImage_.isNull()) {
    if (w <= 0 || h <= 0) return false;
    cacheImage_ = QImage(w, h, QImage::Format_BGR888);
    if (cacheImage_.isNull()) {
      ui::Post(this, kErrorMessage, 2);
      return false;
    }
    canvasDirty_ = true;
  }
  if (canvasDirty_ && handle_.load()) {
    // Left dirty when there is no handle, as nothing has been read then.
    canvasDirty_ = false;
    const size_t stride = (size_t(w) * 24 + 31) / 32 * 4;
    cacheRows_.resize(stride * size_t(h));
    // The engine counts y from the canvas bottom: in a canvas 1920 high, a part from 720 to 1680
    // starts at 1920 - 1680 = 240. It gets both the wanted size w x h and the canvas part, so the
    // rows come back already zoomed.
    graventa_stitch_readdata(handle_.load(), cacheRows_.data(), w, h, readRect_.left, canvasH_ - readRect_.bottom,
                             readRect_.Width(), readRect_.Height());
    // Bottom-up rows into the top-down picture.
    for (int y = 0; y < h; ++y)
      std::memcpy(cacheImage_.scanLine(y), cacheRows_.data() + stride * size_t(h - 1 - y), size_t(w) * 3);
  }
  return true;
}

QString CStitchView::ScoreText() const {
  if (!StateColour(progress_.trackState).isValid()) return QString();
  return live::StitchScoreText(LoText("ids_srp"), progress_.matchPercent);
}

QString CStitchView::NoticeText() const {
  if (!StateColour(progress_.trackState).isValid() || engineNotice_.load() != 3) return QString();
  return LoText("ids_stitchexpand");
}

void CStitchView::DrawSourceOverlay(QPainter& p, const QRect& paint) {
  // The layers go from back to front: mosaic, live picture, outline, texts. After a stop nothing
  // is drawn here and the base view shows the still image.
  if (!IsLive()) return;
  live::Rect out;
  if (ReadStitchCanvas(out) && !cacheImage_.isNull())
    p.drawImage(QRect(out.left, out.top, out.Width(), out.Height()), cacheImage_);
  const live::Rect f = live::StitchFrameRect(Viewport(), progress_.frameX, progress_.frameY);
  const RECT d{f.left, f.top, f.right, f.bottom};
  // The engine draws in view coordinates of the scrolled painter.
  const TrelvoDrawRecord record{&d, &d, nullptr, liveW_, liveH_, ZoomNum(), ZoomDen(), 0};
  if (engine_) trelvo_draw_gdi(engine_, &p, &record, nullptr);
  const QColor colour = StateColour(progress_.trackState);
  if (!colour.isValid()) return;
  p.save();
  // The pen is 2 pixels at 96 dpi and 3 at 144.
  const int penWidth = MulDiv(2, ScreenDpi(), 96);
  p.setPen(QPen(colour, penWidth));
  p.setBrush(Qt::NoBrush);
  // Moves the outline out by half the pen so that it runs around the live picture instead of over
  // it. The extra - 1 is there because a QRect made from two points includes the second.
  const int g = penWidth / 2;
  p.drawRect(QRect(QPoint(f.left - g, f.top - g), QPoint(f.right + g - 1, f.bottom + g - 1)));
  const QString score = ScoreText(), notice = NoticeText();
  if (!score.isEmpty() || !notice.isEmpty()) {
    p.setFont(QApplication::font());
    // The text may run on to the right end of the painted area, so a narrow frame does not cut it
    // off.
    const int right = std::max(f.right, paint.right() + 1);
    const int line = QFontMetrics(p.font()).height();
    const int flags = Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine;
    if (!score.isEmpty()) {
      p.setPen(colour);
      p.drawText(QRect(QPoint(f.left, 0), QPoint(right - 1, f.top - 1)), flags, score);
    }
    if (!notice.isEmpty()) {
      p.setPen(QColor(255, 0, 0));
      // Ends one text line higher than the score, so that both can be read at once.
      p.drawText(QRect(QPoint(f.left, 0), QPoint(right - 1, f.top - line - 1)), flags, notice);
    }
  }
  p.restore();
}

void CStitchView::UpdateStitchStatus() {
  if (!g_mainFrame) return;
  g_mainFrame->SetStitchStateIcon(progress_.trackState);
  g_mainFrame->SetStatusPaneText(154, QString("%1 %2 %3").arg(canvasW_).arg(LoText("ids_mul")).arg(canvasH_));
  g_mainFrame->SetStatusPaneText(
      152, QString("%1: %2%").arg(LoText("ids_zoom")).arg(MulDiv(ZoomNum(), 100, std::max(ZoomDen(), 1))));
}

void CStitchView::OnStitchError(int code) {
  // The stop clears source_, so further errors already queued end here and the user gets one
  // message.
  if (!IsLive()) return;
  StopLiveStitch(true);
  if (code == 2 || code == 4) ShowOutOfMemoryMessage();
  else ui::MessageBox(LoText("ids_errgeneric"), ui::Icon::Warning);
}

void CStitchView::StopLiveStitch(bool keepResult) {
  if (!live_.load() && !handle_.load() && !source_) return;
  // The exchange lets only the call that really ended a live session go on to change the image.
  const bool wasLive = live_.exchange(false);
  if (hooked_ && engine_) trelvo_frame_pre(engine_, 0, &CStitchView::OnFrame, this);
  hooked_ = false;
  source_ = nullptr;
  engine_ = nullptr;
  const int32_t h = handle_.load();
  const int autoCrop = EnvProfileInt("Stitch", "AutoCrop", 1) != 0 ? 1 : 0;
  auto* result = h ? reinterpret_cast<PackedDib*>(graventa_stitch_stop(h, keepResult ? 1 : 0, autoCrop)) : nullptr;
  // Frames that passed the live_ check earlier may still be using the handle, so the engine is
  // deleted only after they are done.
  const bool quiet = handOver_.WaitQuiet();
  if (h && quiet) graventa_stitch_delete(h);
  handle_ = 0;
  cacheImage_ = QImage();
  cacheRows_.clear();
  progress_.trackState = 0;
  progress_.matchPercent = -1.0f;
  if (TheCameraPane().setActivityFlags) TheCameraPane().setActivityFlags(false, kLiveStitchActivity);
  // The mosaic belongs to this method until SetImage gets it, so each path that does not show it
  // has to free it.
  if (destroying_ || !wasLive) {
    PackedDib::Free(result);
    return;
  }
  if (g_mainFrame) g_mainFrame->SetStitchStateIcon(0);
  viewport()->update();
  if (keepResult) {
    if (result) {
      const int dpi = EnvProfileInt("Settings", "CaptureDPI", 0);
      result->biXPelsPerMeter = dpi;
      result->biYPelsPerMeter = dpi;
      SetImage(result, nullptr, ZoomDen(), ZoomNum(), QString("*") + Path(), nullptr, false, Calibration());
      if (core::ThumbnailStrip* strip = EnvService<core::ThumbnailStrip>()) strip->RefreshItem(this);
    } else {
      // Nothing to paint or save: the canvas description goes.
      SetImage(nullptr, nullptr, ZoomDen(), ZoomNum(), QString("*") + Path(), nullptr, false, Calibration());
      ShowOutOfMemoryMessage();
    }
  } else {
    PackedDib::Free(result);
  }
  // A window that stays in front gets no new activation, so the main frame is told here that it
  // now holds an image. For a window in the background ActivationMessage does that later.
  if (Frame() && Frame()->SubWindow() && Frame()->SubWindow()->mdiArea() &&
      Frame()->SubWindow()->mdiArea()->activeSubWindow() == Frame()->SubWindow() && g_mainFrame)
    ui::Post(g_mainFrame.data(), msg::kKindImage, 1);
}

void CStitchView::ToggleFreeze() {
  // The hook stays in place while frozen; OnFrame turns the frames away and FollowCurrentFrame
  // stops scrolling.
  if (IsLive()) running_ = !running_.load();
}

void CStitchView::FreezeState(bool& enabled, bool& checked) const {
  enabled = IsLive();
  // The entry is also checked, though disabled, when the window is no longer live.
  checked = !(IsLive() && running_.load());
}

bool CStitchView::CanEditImage() const { return !IsLive() && CScopeView::CanEditImage(); }

// While live the document's image is a header without rows, so it must not be offered as a picture
// to read or draw.
bool CStitchView::HasImage() const { return !IsLive() && Image() != nullptr; }

bool CStitchView::HasDrawableImage() const { return !IsLive() && Image() != nullptr; }

void CStitchView::MarkDirty() {
  // The next paint computes the rectangles again and reads the canvas anew.
  canvasDirty_ = true;
  viewport()->update();
}

void CStitchView::SyncScrollPosition(bool force) {
  CScopeView::SyncScrollPosition(force);
  if (!IsLive()) return;
  const live::Rect v = live::VisibleCanvasRect(Viewport());
  // The read part reaches half a frame beyond the visible one, so a new read is due only when
  // scrolling has used up that margin. Edges are exclusive: touching the right or bottom edge
  // already counts as outside.
  if (!readRect_.Contains(v.left, v.top) || !readRect_.Contains(v.right, v.bottom)) canvasDirty_ = true;
}

bool CStitchView::NeedsBufferedPaint() const { return IsLive() || CScopeView::NeedsBufferedPaint(); }
