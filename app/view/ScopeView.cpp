/*
 * Implements the scrolling image view: it fills a document with pixels, maps between viewport,
 * zoomed and image coordinates, paints, and answers keys and zoom commands. Pixels arrive through
 * LoadFile, where the document calls back into ViewDocumentFiles, or ready-made through SetImage;
 * both ways lead to TakeImage and UpdateImageLayout. The zoom ratio and the scroll bars determine
 * GetImageRect and ComputeBlitRects, on which painting rests. Stills may be drawn from cache_, a
 * converted or resampled copy that must be dropped when pixels or zoom change. Live kinds are
 * drawn by the engine and take their zoom from the capture sizes.
 */
#include "app/view/FileCommands.h"
#include "app/view/ScopeView.h"
#include "app/view/St4Command.h"
#include "app/shell/ProgressDialogs.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>

#include "app/browse/FitsFile.h"
#include "app/frame/FrameLayout.h"
#include "app/frame/Globals.h"
#include "app/core/ImagingThreads.h"
#include "app/shell/ImageFiles.h"
#include "app/shell/RecentFiles.h"
#include "app/view/OpenImageViews.h"
#include "app/core/AppContext.h"
#include "app/core/CompareWindow.h"
#include "app/core/MainWindow.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/ThumbnailStrip.h"
#include "app/core/ToolbarZoomBox.h"
#include "app/core/ViewExtension.h"
#include "app/core/Profile.h"
#include "app/view/DibFunctions.h"
#include "app/view/DisplayCache.h"
#include "app/browse/SerReader.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewDocumentFiles.h"
#include "app/view/ViewColour.h"
#include "app/view/ViewLayers.h"
#include "app/view/CountHooks.h"
#include "app/view/ViewModules.h"
#include "app/view/CommandRows.h"
#include "app/view/ViewEnv.h"
#include "app/core/ZoomTable.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"

int g_currentToolMode = 0;
// Incremented before use, so the first untitled image gets number 1. Being atomic, it gives two
// threads different numbers.
std::atomic<uint32_t> g_untitledCounter{0};
QPointer<CScopeView> g_currentView;

namespace {

constexpr uint32_t kMsgZoom = 1226;
const QColor kWorkspace(171, 171, 171);

bool LooksLikeUrl(const QString& path) {
  const int colon = path.indexOf("://");
  return colon > 1 && !path.startsWith('/');
}

int ScrollBarExtent(const QWidget* w) { return w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w); }

}  // namespace

CScopeView::CScopeView(CScopeFrame* frame, int kind, QWidget* parent)
    : QAbstractScrollArea(parent), kind_(kind), frame_(frame), document_(EnvRegistry()) {
  setObjectName("view_59651");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(false);
  // Qt does not erase the viewport, so paintEvent has to cover the whole of it: bands around the
  // image, then the image.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);  // cursor shapes and the pipette follow the mouse
  // Clamped so that a stray value in the settings cannot select a grid mode that does not exist.
  if (Env().profile) gridMode_ = std::clamp(Env().profile->GetInt("Ruler", "Grid", 0), 0, 3);
  if (Env().astronomy) tftVariant_ = std::clamp(Env().profile ? Env().profile->GetInt("Settings", "TftCompress", 1) : 1, 0, 2);
  LoadGridLines();
  // A new view starts in the tool mode the program is in, not in a default of its own.
  toolMode_ = g_currentToolMode;
  // Live views stay out of the list of open image views, so code that walks the list has to look
  // for them separately, as TakeOverManualCount does.
  if (!IsLiveKind(kind_)) RegisterImageView(this);
  RegisterEngineEventMessages();
  // Lets other parts load a file by message. The path is read through a pointer during the call,
  // and the result is 1 only for a file that was opened.
  OnMessage(1125, [this](ui::MessageEvent& e) -> LRESULT {
    const QString* path = e.Data<QString>();
    return path && LoadFile(*path) ? 1 : 0;
  });
  OnMessage(1136, [this](ui::MessageEvent&) -> LRESULT {
    viewport()->update();
    return 0;
  });
  RegisterCaptureMessages();
  OnMessage(1144, [this](ui::MessageEvent&) -> LRESULT { return OnCloseCountDialogs(this); });
  InstallViewInput(this);
  // The view's measurement layers tell their changes from it (none in the astronomy edition).
  if (!Env().astronomy) document_.SetLayerView(this);
  // Live views join an open thumbnail strip at once; stills when they get their image or title.
  if (IsLiveKind(kind_))
    if (core::ThumbnailStrip* strip = EnvService<core::ThumbnailStrip>()) strip->RefreshItem(this);
}

CScopeView::~CScopeView() {
  // These releases are handed this view and may ask it for its document, so they run first, while
  // the members still exist.
  ReleaseCountState(this);
  // A count run still open goes with the view.
  document_.SetCount(nullptr);
  StoreReticleCentre();
  StopLiveDyeing(this);
  ReleaseProfileDialogView(this);
  // cache_ is a raw pointer, so without this call its memory would be lost with the view.
  ClearImageState();
  UnregisterImageView(this);
  if (core::ThumbnailStrip* strip = EnvService<core::ThumbnailStrip>()) strip->RemoveItem(this);
  RemoveUndoHistory(this);
  // The QPointer would clear itself only in a base class destructor; until then it would name a
  // half-destroyed view.
  if (g_currentView == this) g_currentView = nullptr;
}

// flags_ holds the view's own state, such as the selection; the modified marks are flags of the
// document.
void CScopeView::ClearImageState() {
  document_.Clear();
  fitsCards_.clear();
  flags_ = 0;
  InvalidateCaches();
}

// cache_ owns its block, so it is freed here before each new one is stored. Clearing cacheSrc_ as
// well keeps a later comparison from matching a rectangle whose pixels are gone.
void CScopeView::InvalidateCaches() {
  PackedDib::Free(cache_);
  cache_ = nullptr;
  cacheSrc_ = QRect();
}

bool CScopeView::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  // In measurement mode Delete and Ctrl+A belong to the tool before the menus' shortcuts.
  if (e->type() == QEvent::ShortcutOverride && toolMode_ == 2 && !Env().astronomy) {
    const auto* k = static_cast<QKeyEvent*>(e);
    // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press, which
    // keyPressEvent then offers to the tool, instead of firing the menu shortcut. Without a
    // current layer the shortcut keeps working.
    const bool tool = k->key() == Qt::Key_Delete || (k->key() == Qt::Key_A && (k->modifiers() & Qt::ControlModifier));
    if (core::LayerSet* layers = modules::Layers(this); tool && layers && layers->HasCurrentLayer()) {
      e->accept();
      return true;
    }
  }
  // The press grab ended without a release: the drag ends without its last move.
  if (e->type() == QEvent::WindowDeactivate && capture_) EndMouseDrag(false, viewport()->mapFromGlobal(QCursor::pos()));
  return QAbstractScrollArea::event(e);
}

// ---- Image entry points ---------------------------------------------------------------------

bool CScopeView::LoadFile(const QString& path) {
  if (path.isEmpty()) return false;
  // The old image goes before the new one is read, so a failed load leaves the view empty rather
  // than showing the previous picture.
  ClearImageState();
  ViewDocumentFiles files(*this);
  return document_.Open(path, LooksLikeUrl(path), files);
}

// ---- the document's opening ----

void ViewDocumentFiles::PrepareRecord(core::ImageDocument&, FlorixOptions& record) {
  record.wantMeasurements = Env().astronomy ? 0 : 1;
  // Transparency the reader cannot keep as alpha is laid over the view's background.
  record.hasBackground = 1;
  // Red goes into the lowest byte, then green and blue; the grey of 171 in each channel gives
  // 0xABABAB.
  record.background = uint32_t(kWorkspace.red()) | uint32_t(kWorkspace.green()) << 8 | uint32_t(kWorkspace.blue()) << 16;
}

std::optional<bool> ViewDocumentFiles::OpenOwnWay(core::ImageDocument&, const QString& path) {
  // Dropped for whatever path comes, so that a reader of the previous file cannot outlive it. An
  // empty result below means that no special reader applied.
  view_.ser_.reset();
  if (Env().astronomy && view_.kind_ == kSer && !LooksLikeUrl(path) && path.endsWith(".ser", Qt::CaseInsensitive))
    return view_.LoadSerFile(path);
  return std::nullopt;
}

bool ViewDocumentFiles::ReadImage(core::ImageDocument& document, const QString& path, PackedDib*& image) {
  // The program's own .tft files have their own reader; its message is shown as it stands.
  const bool tft = !document.IsUrl() && path.endsWith(".tft", Qt::CaseInsensitive);
  if (QString message; tft && !view_.LoadTftFile(path, message)) {
    if (!message.isEmpty()) ui::MessageBox(message, ui::Icon::Warning);
    // The close is posted, not sent: the frame owns the surroundings of this view, and the
    // document's Open is still running on the stack.
    if (view_.frame_) ui::Post(view_.frame_, msg::kClose);
    return false;
  }
  image = nullptr;
  if (tft) {
    // Already in place.
  } else if (document.IsUrl()) {
    // A web address: downloaded with its progress dialog, then read from memory.
    std::string bytes;
    QString error;
    const int rc = DownloadWithProgress(path, bytes, &error, &view_);
    if (rc != 0) {
      // A cancelled download shows no message, but its empty window is closed like that of a
      // failed one.
      if (rc != kDownloadCancelled) ui::MessageBox(error, ui::Icon::Warning);
      if (view_.frame_) ui::Post(view_.frame_, msg::kClose);
      return false;
    }
    image = CopyLibraryImageToDib(Florix_OpenMemory(bytes.data(), bytes.size(), &document.FileOptions()));
  } else if (GetImageFormatByExtension(QFileInfo(path).suffix()) == kFitsFormatId) {
    // A grey file is saved grey again.
    bool mono = false;
    // The header cards go to the view itself; ClearImageState empties them before the next file is
    // loaded.
    image = ReadFitsImage(path, &mono, &view_.fitsCards_);
    document.FileOptions().monochrome = mono ? 1 : 0;
  } else {
    const std::u16string wide = path.toStdU16String();
    image = CopyLibraryImageToDib(Florix_Open(wide.c_str(), &document.FileOptions()));
  }
  return true;
}

void ViewDocumentFiles::TakeImage(core::ImageDocument&, PackedDib* image) {
  // The colour count is put right before anything uses the image. The zoom comes before the
  // hand-over: LoadFile has emptied the document, so SetZoomRatio just stores the ratio without
  // scrolling.
  FixColourCount(image);
  view_.ApplyInitialZoom(image);
  view_.TakeImage(image);
}

bool ViewDocumentFiles::WantsMeasurements() const { return !Env().astronomy; }

// -1 has all bits set, so both the size part and the calibration part of the layout run.
void ViewDocumentFiles::ImageRead(core::ImageDocument&) { view_.UpdateImageLayout(-1); }

void ViewDocumentFiles::ShowOpenFailure(core::ImageDocument& document, const QString& path) {
  QString text = LoText("ids_erropenfile");
  const QString detail = QString::fromUtf16(document.FileOptions().error);
  if (!detail.isEmpty()) text += "\r\n" + detail;
  text += "\r\n" + path;
  ui::MessageBox(text, ui::Icon::Warning);
  if (view_.frame_) ui::Post(view_.frame_, msg::kClose);
}

void ViewDocumentFiles::Opened(core::ImageDocument&) {
  view_.RegisterWithUndo();
  g_currentView = &view_;
  view_.ResetGreyRegion();
}

void CScopeView::TakeImage(PackedDib* image) {
  // Must be read before the hand-over, after which the document answers for the new image.
  const bool replaced = document_.Image() != nullptr;
  document_.TakeImage(image);
  // The cached copy shows the former pixels; its source rectangle could still match and let it be
  // drawn for the new image.
  InvalidateCaches();
  document_.Changed(core::kImageChanged);
  if (!Env().astronomy && document_.Image())
    if (core::LayerSet* layers = modules::Layers(this)) {
      // The objects measure on the new pixels; a replaced image's window shows its own set.
      layers->ImageAttached();
      if (replaced) layers->MakeCurrent();
    }
}

// The zoom arrives as denominator, then numerator, the reverse of SetZoomRatio. A leading '*'
// marks a bare title, which gets no file mark even if it contains a dot. A plain path is marked as
// a file when its last part has a dot, and an empty string gives the next untitled number, 7
// becoming "0007".
PackedDib* CScopeView::SetImage(PackedDib* image, const QByteArray* measurements, int32_t zoomDen, int32_t zoomNum,
                                const QString& pathOrTitle, const FlorixOptions* options, bool calibrationInFile,
                                double calibration) {
  if (pathOrTitle.startsWith('*')) {
    document_.SetPath(pathOrTitle.mid(1));
  } else if (!pathOrTitle.isEmpty()) {
    document_.SetPath(pathOrTitle);
    // Split at both kinds of slash, so a dot in a folder name does not make the image count as a
    // file.
    const QString name = pathOrTitle.section('/', -1).section('\\', -1);
    if (name.contains('.')) document_.SetHasFile(true);
  } else {
    document_.SetUntitledNumber(++g_untitledCounter);
    document_.SetPath(QString::asprintf("%04u", document_.UntitledNumber()));
  }
  UpdateFrameTitle();
  document_.SetCalibrationInFile(calibrationInFile);
  // The tiny limit stands for "greater than zero": a zero or negative value means none was given
  // and keeps what the document has.
  if (calibration >= 2.2e-16) document_.SetCalibration(calibration);
  if (options) {
    document_.SetFileOptions(*options);
    // The copied options still point to the caller's measurement data, so pointer and size are
    // cleared; the measurements come in through their own parameter.
    document_.FileOptions().measurement = nullptr;
    document_.FileOptions().measurementSize = 0;
  }
  if (image) FixColourCount(image);
  // A zero in either half means that no zoom was given, and one is then chosen from the image's
  // size.
  if (zoomNum != 0 && zoomDen != 0) SetZoomRatio(zoomNum, zoomDen);
  else if (image) ApplyInitialZoom(image);
  TakeImage(image);
  // Objects are read in after TakeImage, which has attached the layers to the new pixels they
  // measure on.
  if (measurements && !measurements->isEmpty() && document_.Image() && !Env().astronomy)
    if (core::LayerSet* layers = document_.Layers())
      layers->Deserialize(reinterpret_cast<const uint8_t*>(measurements->constData()), size_t(measurements->size()));
  if (document_.Image()) {
    RegisterWithUndo();
    g_currentView = this;
  }
  UpdateImageLayout(-1);
  // Images of these kinds count as unsaved from the start, which puts the asterisk in the title.
  if (kind_ == kStill || kind_ == kStitchResult || kind_ == kEdfResult) SetModified(true);
  viewport()->update();
  ResetGreyRegion();
  return document_.Image();
}

void CScopeView::ApplyInitialZoom(const PackedDib* image) {
  if (!image) return;
  int cw = 0, ch = 0;
  // The size to fit is the main window's document area, not the viewport. Without a main window
  // both sizes stay 0.
  if (core::MainWindow* main = Env().app ? Env().app->Window() : nullptr) {
    const QSize area = main->DocumentAreaSize();
    cw = area.width();
    ch = area.height();
  }
  const ZoomRatio z = ComputeInitialZoom(cw, ch, image->biWidth, image->biHeight, false, logicalDpiY(), 0);
  if (z.num > 0 && z.den > 0) SetZoomRatio(z.num, z.den);
}

// Other kinds ignore the call, so their title never gets the asterisk through here.
void CScopeView::SetModified(bool on) {
  if (kind_ != kStill && kind_ != kStitchResult && kind_ != kEdfResult) return;
  if (document_.SetFlags(kImageModified, on)) UpdateFrameTitle();
  if (on) viewport()->update();
}

void CScopeView::SetMeasurementsModified(bool on) {
  if (document_.SetFlags(kMeasurementsModified, on)) UpdateFrameTitle();
}

void CScopeView::SetPathAndClearModified(const QString& path) {
  // Path and flags are changed before the title is built, since TitleText reads both.
  document_.SetPath(path);
  document_.SetFlags(kImageModified | kMeasurementsModified, false);
  UpdateFrameTitle();
}

// Bit 1 stands for a changed size, bit 2 for a changed calibration. With 0 the call still drops
// the cache, repaints and refreshes the histogram, but leaves scroll ranges, selection and rulers
// alone.
void CScopeView::UpdateImageLayout(int flags) {
  const bool sizeBit = flags & 1;
  InvalidateCaches();
  // A selection made on a larger image may reach past the new edges, so it is cut back or dropped
  // first.
  if (sizeBit && (flags_ & kHasSelection)) ClampSelection();
  if (sizeBit) {
    if (document_.Image())
      SetScrollSizes(MulDiv(document_.Image()->biWidth, zoomNum_, zoomDen_),
                     MulDiv(document_.Image()->biHeight, zoomNum_, zoomDen_));
    else SetScrollSizes(0, 0);
    // Forced, because a new size can move the centred image while the scroll position stays at 0.
    SyncScrollPosition(true);
    ShowZoom();
  }
  if (toolMode_ == 2) mousePoint_ = QPoint(-1, -1);  // the marker goes with the old layout
  viewport()->update();
  if (sizeBit && document_.Image()) ResetGreyRegion();
  if ((flags & 2) && document_.Image() && !Env().astronomy) SetRulersCalibration(frame_, document_.Calibration());
  // The histogram pane is shared between windows, so a view fills it only while its subwindow is
  // the active one.
  if (frame_ && frame_->SubWindow() && frame_->SubWindow()->mdiArea() &&
      frame_->SubWindow()->mdiArea()->activeSubWindow() == frame_->SubWindow())
    UpdateHistogramPane(true);
}

void CScopeView::OnImageEdited(bool sizeChanged) {
  InvalidateImageCaches(this);
  if (!Env().astronomy)
    if (core::LayerSet* layers = modules::Layers(this)) layers->ImageAttached();
  if (sizeChanged && (kind_ == kStill || kind_ == kStitchResult || kind_ == kEdfResult)) SetModified(true);
  viewport()->update();
  if (frame_ && frame_->SubWindow() && frame_->SubWindow()->mdiArea() &&
      frame_->SubWindow()->mdiArea()->activeSubWindow() == frame_->SubWindow())
    UpdateHistogramPane(true);
  RefreshProfileDialog(this);
}

void CScopeView::ResetGreyRegion() {
  if (!document_.Image()) return;
  const int w = document_.Image()->biWidth, h = document_.Image()->biHeight;
  // The middle third in each direction, with the rounding remainder inside: a width of 100 gives
  // 33 to 67.
  greyRegion_ = QRectF(QPointF(w / 3, h / 3), QPointF(w - w / 3, h - h / 3));
}

// ---- Predicates -----------------------------------------------------------------------------

bool CScopeView::CanEditImage() const {
  // A document with a count, or a view with a count dialog open, refuses edits until that has
  // ended.
  if (!document_.Image() || kind_ == kSer || document_.Count()) return false;
  return !modules::AutoDialogOpen(this) && !modules::ManualDialog(this);
}

bool CScopeView::HasSource() const {
  return IsLiveKind(kind_) ? frame_ && frame_->EngineSource() != nullptr : document_.Image() != nullptr;
}

// Changed pixels are enough by themselves. Changed measurements count outside the astronomy
// edition, for a document not loaded from a file or for a loaded one that has objects.
bool CScopeView::NeedsSaving() const {
  if (!document_.Image()) return false;
  if (document_.Flags() & kImageModified) return true;
  return !Env().astronomy && (document_.Flags() & kMeasurementsModified) &&
         (!(document_.Flags() & kLoadedFromFile) || MeasurementObjectCount() > 0);
}

int CScopeView::MeasurementObjectCount() const {
  const core::LayerSet* layers = modules::Layers(this);
  return layers ? layers->ObjectCount() : 0;
}

bool CScopeView::IsHighBitColorImage(const PackedDib* image) { return IsHighBitColorDib(image); }

int CScopeView::GetLiveRegion(QRect& r) const {
  r = QRect();
  return 0;
}

// Decides between PaintDirect, which draws just the picture, and PaintBuffered, which adds the
// overlays. A new overlay drawn in PaintBuffered needs its condition here too, or it appears only
// while some other overlay happens to be shown.
bool CScopeView::NeedsBufferedPaint() const {
  if (flags_ & (kHasSelection | kRubberBand)) return true;
  if (greyCalibration_ || modules::CalibrationDialogOpen(this)) return true;
  if (toolMode_ == 6) return true;
  if (gridMode_ == 1) return true;
  if (kind_ == kLive && reticleStyle_ != 0) return true;
  // The guide modes need this path only when there is a guide to draw, either stored or being
  // dragged.
  if ((gridMode_ == 2 || gridMode_ == 3) && (guideDragging_ || !document_.Guides().empty())) return true;
  if (kind_ == kLive && frame_ && frame_->EngineSource()) {
    for (int type : {kWhiteBalanceRegion, kBlackBalanceRegion, kExposureRegion, kFocusRegion, kRoiRegion}) {
      LiveRect r{};
      if (LiveRegionShown(type) && GetLiveToolRect(type, r)) return true;
    }
  }
  if (FocusCellShown()) return true;
  if (const core::LayerSet* layers = modules::Layers(this); layers && layers->HasVisibleObjects()) return true;
  return false;
}

// ---- Geometry -------------------------------------------------------------------------------

QPoint CScopeView::ScrollPosition() const {
  return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// The rectangle is in scrolled content coordinates; subtract ScrollPosition to get viewport ones.
// An image smaller than the viewport is centred: 400 zoomed pixels in a width of 1000 start at
// 300.
QRect CScopeView::GetImageRect() const {
  if (IsLiveKind(kind_)) return HasSource() ? LiveImageRect() : QRect();
  if (!document_.Image()) return QRect();
  const int w = MulDiv(document_.Image()->biWidth, zoomNum_, zoomDen_),
            h = MulDiv(document_.Image()->biHeight, zoomNum_, zoomDen_);
  const QSize client = viewport()->size();
  const int left = w < client.width() ? (client.width() - w) / 2 : 0;
  const int top = h < client.height() ? (client.height() - h) / 2 : 0;
  return QRect(left, top, w, h);
}

// p is overwritten even when the result is false. Client x = 50 with scroll 100, left 0 and zoom
// 1/2 gives image x = 300. The product is formed in 64 bits so that large images at a large
// denominator do not overflow.
bool CScopeView::ClientToImage(QPoint& p) const {
  const QRect r = GetImageRect();
  const QPoint s = ScrollPosition();
  p = QPoint(int(int64_t(p.x() + s.x() - r.left()) * zoomDen_ / zoomNum_),
             int(int64_t(p.y() + s.y() - r.top()) * zoomDen_ / zoomNum_));
  return document_.Image() && p.x() >= 0 && p.y() >= 0 && p.x() < document_.Image()->biWidth &&
         p.y() < document_.Image()->biHeight;
}

void CScopeView::SetSelection(float l, float t, float r, float b) {
  sel_[0] = l, sel_[1] = t, sel_[2] = r, sel_[3] = b;
  flags_ |= kHasSelection;
  ClampSelection();
}

void CScopeView::ClampSelection() {
  if (!document_.Image()) {
    flags_ &= ~kHasSelection;
    return;
  }
  const float w = float(document_.Image()->biWidth), h = float(document_.Image()->biHeight);
  sel_[0] = std::clamp(sel_[0], 0.f, w), sel_[2] = std::clamp(sel_[2], 0.f, w);
  sel_[1] = std::clamp(sel_[1], 0.f, h), sel_[3] = std::clamp(sel_[3], 0.f, h);
  // An empty or reversed selection loses its flag but keeps its numbers, so sel_ means nothing
  // without the flag.
  if (sel_[0] >= sel_[2] || sel_[1] >= sel_[3]) flags_ &= ~kHasSelection;
}

// In image pixels. Edges are rounded, and right and bottom are exclusive, hence the - 1: 10.4 to
// 20.6 becomes columns 10 to 20, a width of 11.
QRect CScopeView::GetSelectionRect() const {
  if (!(flags_ & kHasSelection)) return QRect();
  const int l = int(sel_[0] + 0.5f), t = int(sel_[1] + 0.5f), r = int(sel_[2] + 0.5f), b = int(sel_[3] + 0.5f);
  return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

// dst is relative to the zoomed image's corner, so callers add the corner themselves. src is in
// image pixels with rows counted from the bottom, as the stored image has them.
void CScopeView::ComputeBlitRects(const QRect& imageRect, const QRect& client, QRect& dst, QRect& src) const {
  const bool live = IsLiveKind(kind_);
  const int W = live ? GetLiveImageWidth() : document_.Image() ? document_.Image()->biWidth : 0;
  const int H = live ? GetLiveImageHeight() : document_.Image() ? document_.Image()->biHeight : 0;
  const int zw = imageRect.width(), zh = imageRect.height();
  int64_t sl, st, sr, sb;
  // If the image fits in either direction, the whole of it is drawn; the visible part is worked
  // out only when it overflows both ways.
  if (client.width() >= zw || client.height() >= zh) {
    dst = QRect(0, 0, zw, zh);
    sl = 0, st = 0, sr = W, sb = H;
  } else {
    const QPoint s = ScrollPosition();
    int64_t dl = s.x(), dt = s.y(), dr = s.x() + client.width(), db = s.y() + client.height();
    // A scroll position left over from a larger image can reach past the end, so the window is
    // moved back: scroll 700 plus 400 against a size of 1000 becomes 600 to 1000.
    if (dr > zw) dl -= dr - zw, dr = zw;
    if (db > zh) dt -= db - zh, db = zh;
    dl = std::max<int64_t>(dl, 0), dt = std::max<int64_t>(dt, 0);
    if ((zoomNum_ == zoomDen_) || (zw == W && zh == H)) {
      sl = dl, st = dt, sr = dr, sb = db;
    } else {
      const int64_t num = zoomNum_, den = zoomDen_;
      // The source edges are moved outwards to multiples of the reduced numerator, so the drawn
      // part reaches past the visible edges.
      const int64_t step = num / std::gcd(num, den);
      // For the left and top edge. At zoom 3/2 the step is 3: edge 300 is image pixel 200, goes
      // down to 198 and, being less than 128 away, two further steps to 192. The result never
      // falls below 0.
      auto low = [&](int64_t edge) {
        const int64_t v = edge * den / num;
        int64_t a = v - v % step;
        const int64_t rem = v - a;
        if (rem < 128) {
          a -= step;
          if (rem + step < 128) a -= step;
        }
        if (v <= step || a < 0) a = 0;
        return a;
      };
      // The mirror image for right and bottom: at zoom 3/2 edge 600 is pixel 400, goes up to 402
      // and then two steps to 408, but never beyond the image.
      auto high = [&](int64_t edge, int64_t limit) {
        const int64_t v = (edge * den + num - 1) / num;
        int64_t a = (v + step - 1) / step * step;
        int64_t dist = a - v;
        if (dist < 128) {
          a += step, dist += step;
          if (dist < 128) a += step;
        }
        return std::min(a, limit);
      };
      sl = low(dl), st = low(dt), sr = high(dr, W), sb = high(db, H);
    }
    // Computed back from the widened source edges and not from the visible part, so that source
    // and target cover the same piece of the image.
    dst = QRect(QPoint(MulDiv(sl, zoomNum_, zoomDen_), MulDiv(st, zoomNum_, zoomDen_)),
                QPoint(MulDiv(sr, zoomNum_, zoomDen_) - 1, MulDiv(sb, zoomNum_, zoomDen_) - 1));
  }
  // Bottom-up rows of the stored image.
  src = QRect(QPoint(int(sl), int(H - sb)), QPoint(int(sr) - 1, int(H - st) - 1));
}

// ---- Zoom and scrolling -----------------------------------------------------------------------

void CScopeView::SetScrollSizes(int w, int h) {
  const QSize client = viewport()->size();
  // The range is the part that does not fit: 1200 zoomed pixels in a viewport of 800 scroll from 0
  // to 400, and a fitting image gets 0.
  horizontalScrollBar()->setRange(0, std::max(0, w - client.width()));
  verticalScrollBar()->setRange(0, std::max(0, h - client.height()));
  UpdateScrollSteps(this);
}

// Keeps the image point in the middle of the viewport where it is. With a width of 800, scroll 200
// and zoom 1/1 that point is 600; at 2/1 the new scroll position is 1200 - 400 = 800.
void CScopeView::SetZoomRatio(int32_t num, int32_t den) {
  ClampZoomRatio(num, den);
  if (IsLiveKind(kind_)) return;  // the live zoom belongs to the capture sizes
  if (document_.Image()) {
    const QSize client = viewport()->size();
    const QPoint s = ScrollPosition();
    const int oldW = MulDiv(document_.Image()->biWidth, zoomNum_, zoomDen_),
              oldH = MulDiv(document_.Image()->biHeight, zoomNum_, zoomDen_);
    // Must be computed before the new ratio is stored, since it converts with the old one. An axis
    // that fits has no scrolled middle, so the image's own centre is used.
    const int64_t cx = client.width() < oldW ? int64_t(s.x() + client.width() / 2) * zoomDen_ / zoomNum_
                                             : document_.Image()->biWidth / 2;
    const int64_t cy = client.height() < oldH ? int64_t(s.y() + client.height() / 2) * zoomDen_ / zoomNum_
                                              : document_.Image()->biHeight / 2;
    zoomNum_ = num;
    zoomDen_ = den;
    const int w = MulDiv(document_.Image()->biWidth, num, den), h = MulDiv(document_.Image()->biHeight, num, den);
    if (w != oldW || h != oldH) {
      InvalidateCaches();
      SetScrollSizes(w, h);
      // Read again, because the new ranges can show or hide a scroll bar and so change the
      // viewport.
      const QSize c2 = viewport()->size();
      const int x = c2.width() >= w ? 0 : std::max(0, MulDiv(cx, num, den) - c2.width() / 2);
      const int y = c2.height() >= h ? 0 : std::max(0, MulDiv(cy, num, den) - c2.height() / 2);
      // Both bars move before the frame is told. Without the flag, scrollContentsBy would report a
      // position with the new x and the old y.
      syncing_ = true;
      horizontalScrollBar()->setValue(x);
      verticalScrollBar()->setValue(y);
      syncing_ = false;
      SyncScrollPosition(true);
      ShowZoom();
      viewport()->update();
    }
  } else {
    zoomNum_ = num;
    zoomDen_ = den;
  }
  MarkDirty();
  // Sent even when the zoomed size came out the same, because the ratio itself may differ.
  if (frame_) ui::Send(frame_, kMsgZoom, WPARAM(zoomNum_), LPARAM(zoomDen_));
}

void CScopeView::ZoomToFit(int mode) {
  if (!document_.Image()) return;
  const double W = document_.Image()->biWidth, H = document_.Image()->biHeight;
  QSize area = viewport()->size();
  // The available area is counted as if no scroll bars were shown, since a fitted image may not
  // need them.
  if (horizontalScrollBar()->isVisible()) area.rheight() += ScrollBarExtent(this);
  if (verticalScrollBar()->isVisible()) area.rwidth() += ScrollBarExtent(this);
  const int bar = ScrollBarExtent(this);
  int percent;
  if (mode == -1) {
    percent = int(100.0 * area.width() / W);
    // Fitting the width can make the image too high, which brings up a vertical bar, so its width
    // is taken off. For 2000 x 1500 in 1000 x 600 the first result is 50, but 750 rows do not fit;
    // with a bar of 15 it becomes 49.
    if (MulDiv(int64_t(H), percent, 100) > area.height()) percent = int(100.0 * (area.width() - bar) / W);
  } else if (mode == -2) {
    percent = int(100.0 * area.height() / H);
    if (MulDiv(int64_t(W), percent, 100) > area.width()) percent = int(100.0 * (area.height() - bar) / H);
  } else {
    percent = int(100.0 * std::min(area.width() / W, area.height() / H));
  }
  // The percentage was cut to a whole number, so the image does not outgrow the area; a huge image
  // would give 0 and gets 1 instead.
  SetZoomRatio(std::max(percent, 1), 100);
}

void CScopeView::ApplyZoomPercent(int percent) {
  if (!HasSource()) return;
  // Negative values are the fit modes and not percentages.
  if (percent < 0) ZoomToFit(percent);
  else SetZoomRatio(percent, 100);
}

// Gives the image pixel under the middle of the viewport. It fails, leaving p as it was, when that
// middle lies outside the picture.
bool CScopeView::GetZoomAnchor(QPoint& p) const {
  const QRect r = GetImageRect();
  const QSize client = viewport()->size();
  const QPoint c = QPoint(client.width() / 2, client.height() / 2) + ScrollPosition();
  if (!r.contains(c) || r.width() <= 0 || r.height() <= 0 || !document_.Image()) return false;
  p = QPoint(int(int64_t(c.x() - r.left()) * document_.Image()->biWidth / r.width()),
             int(int64_t(c.y() - r.top()) * document_.Image()->biHeight / r.height()));
  return true;
}

void CScopeView::CenterOnImagePoint(const QPoint& p) {
  if (!document_.Image()) return;
  const QSize client = viewport()->size();
  const int w = MulDiv(document_.Image()->biWidth, zoomNum_, zoomDen_),
            h = MulDiv(document_.Image()->biHeight, zoomNum_, zoomDen_);
  // An axis on which the image fits stays at 0. Results past the end of the range are cut by the
  // scroll bar itself.
  const int x = client.width() < w ? MulDiv(p.x(), zoomNum_, zoomDen_) - client.width() / 2 : 0;
  const int y = client.height() < h ? MulDiv(p.y(), zoomNum_, zoomDen_) - client.height() / 2 : 0;
  if (x == 0 && y == 0) return;
  horizontalScrollBar()->setValue(std::max(0, x));
  verticalScrollBar()->setValue(std::max(0, y));
  SyncScrollPosition(true);
}

void CScopeView::ZoomIn() { StepZoom(true); }
void CScopeView::ZoomOut() { StepZoom(false); }

void CScopeView::StepZoom(bool up) {
  // Live views zoom while their source runs, still views while they hold an image.
  if (IsLiveKind(kind_)) {
    if (!frame_ || !trelvo_fsource(frame_->EngineSource())) return;
    // A live view may not have a ratio yet, and stepping has to start from positive numbers. Note
    // that SetLiveZoom takes the denominator first.
    int32_t n = zoomNum_ > 0 ? zoomNum_ : 1, d = zoomDen_ > 0 ? zoomDen_ : 1;
    if (up ? ZoomRatioStepUp(n, d) : ZoomRatioStepDown(n, d)) SetLiveZoom(d, n, false);
    return;
  }
  if (!document_.Image()) return;
  QPoint anchor;
  // Taken before the zoom changes, as it depends on the present scroll position and image
  // rectangle.
  const bool has = GetZoomAnchor(anchor);
  int32_t n = zoomNum_, d = zoomDen_;
  if (!(up ? ZoomRatioStepUp(n, d) : ZoomRatioStepDown(n, d))) return;
  SetZoomRatio(n, d);
  if (has) CenterOnImagePoint(anchor);
}

// The arguments are movements of the picture, as in a drag: dx = 30 at scroll position 100 leads
// to 70. A hidden bar counts as 0.
void CScopeView::ScrollBy(int dx, int dy) {
  const int x = horizontalScrollBar()->isVisible() ? std::max(0, horizontalScrollBar()->value() - dx) : 0;
  const int y = verticalScrollBar()->isVisible() ? std::max(0, verticalScrollBar()->value() - dy) : 0;
  if (dx == 0 && dy == 0) return;
  horizontalScrollBar()->setValue(x);
  verticalScrollBar()->setValue(y);
  SyncScrollPosition(false);
}

// Tells the frame where the image's corner lies in the viewport. Callers that change layout rather
// than position pass force, since the comparison alone would miss an image that moved by being
// centred anew.
void CScopeView::SyncScrollPosition(bool force) {
  const QPoint s = ScrollPosition();
  if (!force && s == lastScroll_) return;
  lastScroll_ = s;
  const QRect r = GetImageRect();
  NotifyFrameClientOffset(this, r.left() - s.x(), r.top() - s.y());
  // The marker's lines run across the whole view, so a scroll has to repaint all of it.
  if (Env().mouseMarker >= 0) viewport()->update();
}

void CScopeView::scrollContentsBy(int, int) {
  // While SetZoomRatio moves both bars it reports the final position itself.
  if (!syncing_) SyncScrollPosition(false);
  viewport()->update();
}

void CScopeView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  if (document_.Image())
    SetScrollSizes(MulDiv(document_.Image()->biWidth, zoomNum_, zoomDen_),
                   MulDiv(document_.Image()->biHeight, zoomNum_, zoomDen_));
  // Forced, because resizing moves a centred image without any scrolling.
  SyncScrollPosition(true);
}

void CScopeView::ShowZoom() {
  if (auto* box = EnvService<core::ToolbarZoomBox>()) box->ShowZoom(zoomNum_, zoomDen_);
}

void CScopeView::keyPressEvent(QKeyEvent* e) {
  TrackModifierSide(e, true);
  // Handlers are asked in a fixed order and the first one that takes the key ends the search, so
  // moving one changes who wins a shared key.
  if (CalibrationArrowKey(e) || ExtensionKey(e) || MeasureModifierKey(e)) return;
  // Measurement mode: Delete, Ctrl+A and the arrows go to the tool before the live overlays and
  // before the arrows scroll; the profile window follows what the tool moved.
  if (core::LayerSet* layers = modules::Layers(this);
      toolMode_ == 2 && !Env().astronomy && layers && layers->HasCurrentLayer() &&
      (SyncLayerToolMapping(this, layers), layers->ToolKey(e->key(), std::max(1, int(e->count())),
                      int(e->modifiers())))) {
    // Reached when the tool used the key. The comma expression above brings the tool's mapping up
    // to the present zoom and scroll before ToolKey runs.
    RefreshProfileDialog(this);
    return;
  }
  if (LiveOverlayArrowKey(e)) return;
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  switch (e->key()) {
    case Qt::Key_PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); return;
    case Qt::Key_PageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_End: v->setValue(v->maximum()); return;
    case Qt::Key_Home: v->setValue(0); return;
    case Qt::Key_Left: h->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Right: h->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_Up: v->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Down: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_Asterisk:
      if (keypad) ZoomToFit(-3);
      return;
    case Qt::Key_Slash:
      if (keypad && HasSource()) SetZoomRatio(100, 100);
      return;
    case Qt::Key_0:
      if (ctrl) ZoomToFit(-3);
      return;
    case Qt::Key_1:
      if (ctrl && HasSource()) SetZoomRatio(100, 100);
      return;
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
      if (ctrl) {
        // Indexed by the distance from Key_2, which relies on Qt's digit keys being consecutive:
        // Ctrl+4 takes entry 2, 25 percent.
        static const int percent[] = {50, 33, 25, 20};
        ApplyZoomPercent(percent[e->key() - Qt::Key_2]);
      }
      return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      if (ctrl) ZoomIn();
      return;
    case Qt::Key_Minus:
      if (ctrl) ZoomOut();
      return;
    default: QAbstractScrollArea::keyPressEvent(e);
  }
}

// ---- Painting ---------------------------------------------------------------------------------

void CScopeView::RefreshDisplayCache(int dstW, int dstH, const QRect& src) {
  // Past these checks the cache ends up either fitting the coming draw or empty, and PaintDirect
  // draws the image itself when it is empty.
  if (!cacheEnabled_ || !document_.Image() || dstW <= 0 || dstH <= 0 || src.isEmpty()) return;
  const unsigned bits = document_.Image()->biBitCount;
  const int interp = Env().imageInterp;
  const uint64_t budget = Env().displayBudget;
  const bool deep = florix::IsDeepColourBits(bits), grey16 = florix::IsGrey16Bits(bits);
  const QRect whole(0, 0, document_.Image()->biWidth, document_.Image()->biHeight);
  if (deep || grey16) {
    // Size of the finished screen picture, compared with the budget: 1000 x 800 at 24 bits takes
    // about 2.4 million bytes.
    const uint64_t bytes = florix::RowStride(uint64_t(dstW), deep ? 24 : 8) * uint64_t(dstH);
    if (interp == 0 || bytes > budget) {
      // Without interpolation, or over budget, the whole image is converted once at its own size.
      // That copy does not depend on src, so scrolling can reuse it.
      if (cache_ && cacheSrc_ == whole && cache_->biWidth == whole.width() && cache_->biHeight == whole.height()) return;
      InvalidateCaches();
      cache_ = deep ? ConvertHighBitDibTo24(document_.Image()) : ConvertGrey16DibTo8(document_.Image());
      if (cache_) cacheSrc_ = whole;
      return;
    }
    if (cache_ && cacheSrc_ == src && cache_->biWidth == dstW && cache_->biHeight == dstH) return;
    InvalidateCaches();
    // Only the needed part is brought down to 8 bits per channel before it is resampled, which
    // keeps the work to what will be shown.
    PackedDib* reduced = ReduceDibRegion(document_.Image(), src);
    if (!reduced) return;
    // At equal size the reduced block itself becomes the cache; otherwise it was just a step on
    // the way and is freed after resampling.
    if (src.size() == QSize(dstW, dstH)) {
      cache_ = reduced;
    } else {
      cache_ = ResampleDib(reduced, QRect(0, 0, src.width(), src.height()), dstW, dstH, interp);
      PackedDib::Free(reduced);
    }
    if (cache_) cacheSrc_ = src;
    return;
  }
  if (bits == 24 || bits == 8) {
    const uint64_t bytes = florix::RowStride(uint64_t(dstW), bits) * uint64_t(dstH);
    // Nothing is gained from a copy here: the size is right already, smoothing is off, or the
    // result would exceed the budget.
    if (src.size() == QSize(dstW, dstH) || interp == 0 || bytes > budget) {
      InvalidateCaches();
      return;
    }
    if (cache_ && cacheSrc_ == src && cache_->biWidth == dstW && cache_->biHeight == dstH) return;
    InvalidateCaches();
    cache_ = ResampleDib(document_.Image(), src, dstW, dstH, interp);
    if (cache_) cacheSrc_ = src;
    return;
  }
  // Other bit depths are drawn from the image itself, so a leftover copy must not stay.
  InvalidateCaches();
}

// Works in viewport coordinates, so it has to run before the painter is moved by the scroll
// position. Only the bands around the picture are filled, as the picture is painted afterwards.
void CScopeView::FillBackground(QPainter& p, const QRect& imageRect) {
  const QRect client = viewport()->rect();
  const QRect shown = imageRect.translated(-ScrollPosition());
  QRegion bands(client);
  if (!imageRect.isEmpty()) bands -= QRegion(shown);
  QRect live;
  GetLiveRegion(live);
  if (!live.isEmpty()) bands -= QRegion(live);
  for (const QRect& r : bands) p.fillRect(r, kWorkspace);
}

void CScopeView::PaintDirect(QPainter& p) {
  const QRect imageRect = GetImageRect();
  QRect dst, src;
  ComputeBlitRects(imageRect, viewport()->rect(), dst, src);
  // The painter is expected to be shifted by the scroll position already, so the target just needs
  // the image's corner added.
  dst.translate(imageRect.topLeft());
  if (IsLiveKind(kind_)) {
    // The engine draws the live frame; the source rectangle goes back to top-down rows.
    const int H = GetLiveImageHeight();
    const RECT d{dst.left(), dst.top(), dst.right() + 1, dst.bottom() + 1};
    // RECT edges are exclusive while QRect's are inclusive, and the rows are turned over: with H =
    // 100, bottom-up rows 20 to 49 become top 50 and bottom 80.
    const RECT sr{src.left(), H - 1 - src.bottom(), src.right() + 1, H - src.top()};
    const TrelvoDrawRecord r{&d, &d, &sr, GetLiveImageWidth(), H, zoomNum_, zoomDen_, 1};
    TrelvoSource* s = frame_ ? frame_->EngineSource() : nullptr;
    // Nothing drawn (no frame yet, or a failed draw): the area shows black, not stale pixels.
    if (!s || trelvo_draw_gdi(s, &p, &r, nullptr) != 0) p.fillRect(dst, Qt::black);
    else if (core::CompareWindow* compare = EnvService<core::CompareWindow>()) compare->LiveFrameShown();
    return;
  }
  RefreshDisplayCache(dst.width(), dst.height(), src);
  if (cache_) {
    // A cache of the whole image is drawn through src like the image itself. Any other cache holds
    // just the wanted part at target size, so all of it is drawn.
    const bool imageSized = cache_->biWidth == document_.Image()->biWidth &&
                            cache_->biHeight == document_.Image()->biHeight &&
                            cacheSrc_ == QRect(0, 0, document_.Image()->biWidth, document_.Image()->biHeight);
    DrawDib(cache_, p, dst, imageSized ? src : QRect(0, 0, cache_->biWidth, cache_->biHeight), kWorkspace);
  } else {
    // Transparent pixels show the view's background, as the bands around the image do.
    DrawDib(document_.Image(), p, dst, src, kWorkspace);
  }
}

void CScopeView::DrawSelection(QPainter& p) {
  QRect r;
  const QRect imageRect = GetImageRect();
  // A finished selection takes precedence; the rubber band is shown only when there is none.
  if (flags_ & kHasSelection) {
    r = QRect(QPoint(imageRect.left() + MulDiv(int64_t(sel_[0]), zoomNum_, zoomDen_),
                     imageRect.top() + MulDiv(int64_t(sel_[1]), zoomNum_, zoomDen_)),
              QPoint(imageRect.left() + MulDiv(int64_t(sel_[2]), zoomNum_, zoomDen_) - 1,
                     imageRect.top() + MulDiv(int64_t(sel_[3]), zoomNum_, zoomDen_) - 1));
  } else if (flags_ & kRubberBand) {
    // The band may be pulled in any direction and past the edge, so it is put in order and cut to
    // the image.
    r = QRect(bandStart_, bandNow_).normalized() & imageRect;
  }
  if (r.isEmpty()) return;
  p.save();
  p.setPen(QPen(palette().color(QPalette::Highlight), 0, Qt::DotLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r);
  const int s = HandleHalf();
  // The handles invert what lies below them, which keeps them visible on dark and bright pictures
  // alike.
  p.setCompositionMode(QPainter::RasterOp_NotDestination);
  const QPoint pts[8] = {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), QPoint(r.center().x(), r.top()),
                         QPoint(r.center().x(), r.bottom()), QPoint(r.left(), r.center().y()),
                         QPoint(r.right(), r.center().y())};
  for (const QPoint& c : pts) p.drawRect(QRect(c.x() - s, c.y() - s, 2 * s + 1, 2 * s + 1));
  p.restore();
}

void CScopeView::PaintBuffered(QPainter& p) {
  const QRect imageRect = GetImageRect();
  const QPoint s = ScrollPosition();
  // The visible piece of the image in content coordinates, matching the shifted painter.
  const QRect paint = viewport()->rect().translated(s) & imageRect;
  if (paint.isEmpty()) return;
  QRect live;
  GetLiveRegion(live);
  QRegion target(paint);
  if (!live.isEmpty()) target -= QRegion(live.translated(s));
  // Widgets paint into Qt's back buffer already: the image and its overlays go straight to the
  // painter, clipped to the image area; what the image does not cover stays black.
  p.save();
  p.setClipRegion(target);
  {
    QPainter& m = p;
    QRect dst, src;
    ComputeBlitRects(imageRect, viewport()->rect(), dst, src);
    // The blit rectangle may fall short of the visible piece through rounding, and the viewport is
    // not erased, so the rest is filled first.
    const QRegion uncovered = QRegion(paint) - QRegion(dst.translated(imageRect.topLeft()));
    for (const QRect& r : uncovered) m.fillRect(r, Qt::black);
    if (!HasDrawableImage()) m.fillRect(paint, Qt::black);
    if (HasDrawableImage()) PaintDirect(m);
    // The measurement layers over the image, under the overlays.
    if (core::LayerSet* layers = modules::Layers(this); layers && !Env().astronomy && zoomNum_ > 0 && zoomDen_ > 0) {
      // The set draws from the image's corner; its view coordinates are the viewport's.
      m.save();
      m.translate(imageRect.topLeft());
      layers->Paint(m, zoomNum_, zoomDen_, imageRect.topLeft() - s);
      m.restore();
    }
    // From here on each item covers the ones before it, so the order of the calls is the stacking
    // order.
    DrawGridOverlay(m, imageRect);
    DrawSelection(m);
    if (kind_ == kLive) DrawLiveRegions(m, imageRect.topLeft());
    DrawCalibrationLine(m, imageRect);
    if (kind_ == kLive) {
      if (reticleStyle_ == 1) DrawReticleCross(m, imageRect);
      if (reticleStyle_ == 2) DrawReticleCircle(m, imageRect);
      if (reticleStyle_ == 3) DrawReticleCircleWithHole(m, imageRect);
      DrawFocusCell(m, imageRect);
      DrawAfStateText(m, paint);
    }
    if (toolMode_ == 6) DrawPipetteReadout(m, imageRect);
  }
  p.restore();
  // Drawn after restore, so the clip to the image area no longer applies to it.
  DrawSourceOverlay(p, paint);
}

namespace {

// The mouse-position marker of Measure mode across the client area: style 0 one line each way
// through the point, 1..5 two lines each way at that distance; inverting the pixels under it.
void DrawMouseMarker(QPainter& p, QPoint at, const QRect& client, int style) {
  // A negative x means there is no marker; UpdateImageLayout sets it so when the layout changes.
  if (style < 0 || style > 5 || at.x() < 0) return;
  p.save();
  // The point is in viewport coordinates, whereas the painter still carries the scroll shift.
  p.resetTransform();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setCompositionMode(QPainter::RasterOp_NotDestination);
  p.setPen(QPen(Qt::black, 0));
  // Style 0 makes a single pass, since a second one would invert the same pixels back and the
  // lines would vanish. Style 3 draws at -3 and +3.
  for (int i = style == 0 ? 1 : 0; i < 2; ++i) {
    const int d = i == 0 ? -style : style;
    p.drawLine(at.x() + d, client.top(), at.x() + d, client.bottom());
    p.drawLine(client.left(), at.y() + d, client.right(), at.y() + d);
  }
  p.restore();
}

}  // namespace

// Draws the same picture as paintEvent, but into an image of the viewport's size; a change to the
// steps of one belongs in the other too. The magenta start colour shows up wherever nothing was
// painted.
QImage CScopeView::Render() {
  QImage out(viewport()->size(), QImage::Format_RGB32);
  out.fill(Qt::magenta);
  QPainter p(&out);
  const QRect imageRect = GetImageRect();
  FillBackground(p, imageRect);
  if (HasSource()) {
    p.translate(-ScrollPosition());
    NeedsBufferedPaint() ? PaintBuffered(p) : PaintDirect(p);
    if (toolMode_ == 2) DrawMouseMarker(p, mousePoint_, viewport()->rect(), Env().mouseMarker);
    PaintExtensions(p);
  }
  return out;
}

void CScopeView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QRect imageRect = GetImageRect();
  FillBackground(p, imageRect);
  if (!HasSource()) return;
  // From here on the painter uses content coordinates, which GetImageRect and the overlays expect;
  // the background above needed viewport ones.
  p.translate(-ScrollPosition());
  NeedsBufferedPaint() ? PaintBuffered(p) : PaintDirect(p);
  if (toolMode_ == 2) DrawMouseMarker(p, mousePoint_, viewport()->rect(), Env().mouseMarker);
  PaintExtensions(p);
  // The thumbnail strip's live cells follow the live picture.
  if (IsLiveKind(kind_))
    if (core::ThumbnailStrip* strip = EnvService<core::ThumbnailStrip>()) strip->LiveFrameDrawn();
}

// ---- Histogram ----------------------------------------------------------------------------------

namespace {

// Rows counted in bands over the imaging threads, each band into its own bins, added up at the
// end: the counts are the same for every thread count. count(y, bins, grey) counts picture row y.
template <class Count>
void CountRows(int rows, std::vector<uint32_t>& bins, bool& grey, Count count) {
  std::mutex merge;
  // Bands have at least 64 rows, and a tall image is cut into about 32: 4000 rows give bands of
  // 125.
  const size_t band = std::max<size_t>(64, size_t(rows) / 32);
  imaging::ForEachRowBand(size_t(rows), band, [&](size_t y0, size_t y1) {
    std::vector<uint32_t> local(bins.size(), 0);
    bool g = true;
    for (size_t y = y0; y < y1; ++y) count(int(y), local.data(), g);
    // The lock is taken once per band and not per pixel. grey can only go from true to false, so
    // the order in which bands finish does not matter.
    std::lock_guard<std::mutex> lock(merge);
    for (size_t i = 0; i < local.size(); ++i) bins[i] += local[i];
    grey = grey && g;
  });
}

}  // namespace

// Colour images get three blocks of bins, red, green and blue in that order, though the pixels
// store blue first; grey images get one block. For a depth that is not handled the result is false
// and the outputs stay as they were.
bool CScopeView::ComputeHistogram(const PackedDib* image, int& bits, bool& grey, std::vector<uint32_t>& bins) {
  if (!image) return false;
  const unsigned bc = image->biBitCount;
  const int w = image->biWidth, h = image->biHeight;
  if (PackedDib::IsIdentityGray8(image)) {
    bits = 8;
    grey = true;
    bins.assign(256, 0);
    CountRows(h, bins, grey, [&](int y, uint32_t* b, bool&) {
      const uint8_t* row = image->Row(y);
      for (int x = 0; x < w; ++x) ++b[row[x]];
    });
    return true;
  }
  if (bc == 24 || bc == 32) {
    // 32-bit pixels count their colour; their alpha is how they are drawn, not what they are.
    const int step = int(bc / 8);
    bits = 8;
    grey = true;
    bins.assign(768, 0);
    CountRows(h, bins, grey, [&](int y, uint32_t* b, bool& g) {
      const uint8_t* p = image->Row(y);
      for (int x = 0; x < w; ++x, p += step) {
        ++b[p[2]];
        ++b[256 + p[1]];
        ++b[512 + p[0]];
        // Once a pixel with differing channels is found, the comparison is skipped for the rest of
        // the band.
        if (g && (p[0] != p[1] || p[1] != p[2])) g = false;
      }
    });
    return true;
  }
  if (florix::IsDeepColourBits(bc)) {
    // Three channels share the pixel: 48 bits give 16 per channel, so 65536 bins each and 196608
    // in all.
    bits = int(bc / 3);
    grey = true;
    const uint32_t n = 1u << bits, top = n - 1;
    bins.assign(size_t(n) * 3, 0);
    CountRows(h, bins, grey, [&](int y, uint32_t* b, bool& g) {
      const uint16_t* p = reinterpret_cast<const uint16_t*>(image->Row(y));
      for (int x = 0; x < w; ++x, p += 3) {
        // Samples above the bit depth count in the top bin.
        ++b[std::min<uint32_t>(p[2], top)];
        ++b[n + std::min<uint32_t>(p[1], top)];
        ++b[2 * n + std::min<uint32_t>(p[0], top)];
        if (g && (p[0] != p[1] || p[1] != p[2])) g = false;
      }
    });
    return true;
  }
  if (florix::IsGrey16Bits(bc)) {
    bits = int(bc);
    grey = true;
    const uint32_t n = 1u << bits, top = n - 1;
    bins.assign(n, 0);
    CountRows(h, bins, grey, [&](int y, uint32_t* b, bool&) {
      const uint16_t* p = reinterpret_cast<const uint16_t*>(image->Row(y));
      for (int x = 0; x < w; ++x) ++b[std::min<uint32_t>(p[x], top)];
    });
    return true;
  }
  return false;
}

namespace {
// The frame's camera when it is one of the camera library (source kind 1).
void* LiveCameraOfFrame(const CScopeFrame* frame) {
  return frame && frame->SourceKind() == 1 ? frame->camera : nullptr;
}
}  // namespace

// With refresh the view supplies the pane; without it the view withdraws from it, which empties
// the pane or lets go of the camera.
void CScopeView::UpdateHistogramPane(bool refresh) {
  HistogramSink* pane = Env().histogram;
  if (!pane) return;
  if (kind_ == kPlayback) return;
  if (refresh && pane->IsShown()) {
    if (kind_ == kLive) {
      // A live view hands over its camera instead of counting pixels here.
      pane->AttachCamera(LiveCameraOfFrame(frame_), 1);
      return;
    }
    // A live stitching view's image is a canvas description without pixels.
    if (!HasImage()) return;
    // The camera is detached first, so that live data does not overwrite the still's histogram.
    pane->AttachCamera(nullptr, -1);
    int bits = 0;
    bool grey = false;
    std::vector<uint32_t> bins;
    if (ComputeHistogram(document_.Image(), bits, grey, bins)) pane->OnLiveHistogramData(bits, grey, bins);
    else pane->OnLiveHistogramData(0, false, {});
    return;
  }
  // A live window that goes to the background takes its callback off the camera (kind 0).
  if (kind_ == kLive) pane->AttachCamera(LiveCameraOfFrame(frame_), 0);
  else pane->OnLiveHistogramData(0, false, {});
}

// ---- Title, saving, activation ------------------------------------------------------------------

QString CScopeView::TitleText() const {
  QString name;
  if (document_.IsUrl()) {
    // Percent codes are decoded before the query is cut off, so "a/m%2042.jpg?size=2" gives "m
    // 42.jpg".
    QString url = QUrl::fromPercentEncoding(document_.Path().toUtf8());
    const int q = url.lastIndexOf('?');
    if (q >= 0) url.truncate(q);
    name = url.mid(url.lastIndexOf('/') + 1);
  } else {
    // Without a separator cut is -1, and mid(0) then returns the whole name. Taking the later of
    // both slashes copes with mixed paths.
    const int cut = std::max(document_.Path().lastIndexOf('\\'), document_.Path().lastIndexOf('/'));
    name = document_.Path().mid(cut + 1);
  }
  if ((document_.Flags() & kImageModified) || (!Env().astronomy && (document_.Flags() & kMeasurementsModified)))
    name += '*';
  return name;
}

void CScopeView::UpdateFrameTitle() {
  // Live views do not set their window's title here, and without a frame there is none to set.
  if (IsLiveKind(kind_) || !frame_) return;
  frame_->setWindowTitle(TitleText());
  if (core::ThumbnailStrip* strip = EnvService<core::ThumbnailStrip>()) strip->RefreshItem(this);
}

namespace {

// The one manual count dialog follows the active view: a view without one takes over the dialog
// of the first open view (or the active capture frame's view) that has one.
void TakeOverManualCount(CScopeView* to) {
  core::CountWindows* windows = modules::Counting();
  if (!windows || modules::ManualDialog(to)) return;
  std::vector<CScopeView*> views = OpenImageViews();
  // The list holds no live views, as the constructor leaves them out, so the capture frame's view
  // is added by hand.
  if (auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data()); f && f->View()) views.push_back(f->View());
  for (CScopeView* from : views) {
    if (!from || from == to || !modules::ManualDialog(from)) continue;
    windows->MoveManualDialog(from->Document(), to->Document());
    to->viewport()->update();
    return;
  }
}

}  // namespace

void CScopeView::OnActivateView(bool active) {
  // Losing activation just detaches the result pane; g_currentView stays until another view takes
  // its place.
  if (!active) {
    if (core::CountWindows* windows = modules::Counting(); windows && !Env().astronomy)
      windows->DetachResultPane(document_);
    return;
  }
  // Every activated view shows its own history, a live one none, so the pane never acts on another window.
  ShowInUndoPane();
  g_currentView = this;
  if (core::LayerSet* layers = modules::Layers(this)) layers->MakeCurrent();
  if (HasSource()) ShowZoom();
  // The dialog moves before the result pane is attached, so the pane meets a document that already
  // has its count dialog.
  TakeOverManualCount(this);
  if (core::CountWindows* windows = modules::Counting(); windows && !Env().astronomy)
    windows->AttachResultPane(document_);
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

// The percentage is a template argument so that each row of the table can hold a plain function
// pointer. The command counts as handled even when the view has no source to zoom.
template <int percent>
bool RunZoomRow(CScopeView& view, uint32_t) {
  view.ApplyZoomPercent(percent);
  return true;
}

// The zoom commands leave their state to the main frame; -1, -2 and -3 fit width, height and
// window.
constexpr core::CommandRow<CScopeView> kViewCommands[] = {
    {cmd::kZoom10, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<10>},
    {cmd::kZoom20, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<20>},
    {cmd::kZoom20Key, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<20>},
    {cmd::kZoom25, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<25>},
    {cmd::kZoom25Key, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<25>},
    {cmd::kZoom33Key, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<33>},
    {cmd::kZoom50, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<50>},
    {cmd::kZoom50Key, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<50>},
    {cmd::kZoom75, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<75>},
    {cmd::kZoom100, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<100>},
    {cmd::kZoom100Key, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<100>},
    {cmd::kZoomActualSize, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<100>},
    {cmd::kZoom150, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<150>},
    {cmd::kZoom200, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<200>},
    {cmd::kZoom300, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<300>},
    {cmd::kZoom400, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<400>},
    {cmd::kFitWidth, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<-1>},
    {cmd::kFitHeight, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<-2>},
    {cmd::kFitWindow, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<-3>},
    {cmd::kFitWindowKey, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<-3>},
    {cmd::kZoomBestFit, nullptr, LeavesCommandState<CScopeView>, RunZoomRow<-3>},
};

}  // namespace

namespace {

// The title of a window whose measurements became modified shows it.
class TitleFollower : public core::ViewExtension {
 public:
  void DocumentChanged(core::ImageDocument& document, uint32_t what) override {
    if (!(what & core::kMeasurementsModifiedChanged)) return;
    // The extension hears of a document, not of a view, so the window is found by comparing
    // addresses among the open image views.
    for (CScopeView* v : OpenImageViews())
      if (v && &v->Document() == &document) v->UpdateFrameTitle();
  }
};

}  // namespace

void RegisterViewCommands(core::ModuleRegistry& registry) {
  registry.AddCommands(kViewCommands);
  // Without this extension, a measurement change marked on the document itself would not show in
  // the title until something else rebuilt it.
  registry.AddViewExtension(std::make_shared<TitleFollower>());
}
