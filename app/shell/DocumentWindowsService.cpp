/*
 * Gives the modules access to the main frame's windows through core::DocumentWindows, with plain
 * QWidget pointers in place of the view classes. A call casts the widget back to a scope view, or
 * looks up the sub-window that holds it, and forwards the request; a widget of another kind yields
 * false, null or an empty result. The class adds no fields of its own: it reads the main frame,
 * the active capture frame and the list of open views anew on each call, so a result describes the
 * windows at that moment. Registration at the end makes one shared instance available to the
 * registry.
 */
#include "app/shell/DocumentWindowsService.h"

#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>

#include "app/core/CaptureSizes.h"
#include "app/core/DocumentWindows.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MultiImageWindows.h"
#include "app/engine/Trelvo.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/PackedDib.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/SavePrompts.h"
#include "app/view/FileCommands.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"

namespace {

// The frame's message of an image window: delete its file.
constexpr uint32_t kDeleteImageFile = 1147;

// A null widget gives null too, so the methods below need no check of their own before the cast.
CScopeView* ViewOf(QWidget* w) { return dynamic_cast<CScopeView*>(w); }

CScopeFrame* CaptureFrame() { return dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data()); }

// The holder of a view's window, or of a module window.
QMdiSubWindow* HolderOf(QWidget* w) {
  // A view is not a direct child of its sub-window as far as this lookup goes: it asks its frame.
  // A module window was added with addSubWindow, which makes the sub-window its parent.
  if (CScopeView* v = ViewOf(w)) return v->Frame() ? v->Frame()->SubWindow() : nullptr;
  return w ? qobject_cast<QMdiSubWindow*>(w->parentWidget()) : nullptr;
}

// The main frame's document windows; every call answers "none" while there is no main frame.
class FrameDocuments : public core::DocumentWindows {
 public:

  std::vector<QWidget*> ImageViews() const override {
    std::vector<QWidget*> views;
    // Live views and views without an image are left out, so callers can treat the result as
    // finished pictures.
    for (CScopeView* v : OpenImageViews())
      if (v && v->Image() && (v->Kind() == kStill || v->Kind() == kStitchResult || v->Kind() == kEdfResult))
        views.push_back(v);
    return views;
  }
  QWidget* LiveView() const override {
    CScopeFrame* live = CaptureFrame();
    return live ? live->View() : nullptr;
  }
  QWidget* ActiveWindow() const override {
    QMdiArea* area = g_mainFrame ? g_mainFrame->MdiArea() : nullptr;
    QMdiSubWindow* active = area ? area->activeSubWindow() : nullptr;
    return active ? active->widget() : nullptr;
  }
  bool AddWindow(QWidget* window, bool systemMenu) override {
    QMdiArea* area = g_mainFrame ? g_mainFrame->MdiArea() : nullptr;
    if (!area || !window) return false;
    QMdiSubWindow* sub = area->addSubWindow(window);
    // Closing the sub-window destroys it together with the module's window inside, so the module
    // must not keep a plain pointer past that.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // Changing window flags hides a widget, so this comes before it is shown.
    if (!systemMenu) sub->setWindowFlags(sub->windowFlags() & ~Qt::WindowSystemMenuHint);
    sub->showMaximized();
    area->setActiveSubWindow(sub);
    // Runs last, when the new window already has its tab.
    g_mainFrame->SetTabTooltips();
    return true;
  }
  void ActivateWindow(QWidget* widget) override {
    QMdiSubWindow* sub = HolderOf(widget);
    if (sub && sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
  }
  void CloseWindow(QWidget* widget) override {
    // The close is queued, so a module may ask for it from inside one of that window's own
    // handlers: the window is destroyed after the handler has returned. If the sub-window goes
    // away first, Qt drops the call.
    if (QMdiSubWindow* sub = HolderOf(widget))
      QMetaObject::invokeMethod(sub, &QMdiSubWindow::close, Qt::QueuedConnection);
  }
  bool IsOnActiveTab(QWidget* widget) const override { return g_mainFrame && g_mainFrame->IsViewOnActiveTab(widget); }
  void CloseOtherWindows(QWidget* widget) override {
    QMdiSubWindow* sub = HolderOf(widget);
    // The window to keep is named by its sub-window where it has one, else by the widget itself. A
    // null widget closes nothing.
    if (ImageWindows* windows = widget ? TheImageWindows() : nullptr) windows->CloseImageWindows(sub ? sub : widget);
  }
  QWidget* ViewShowing(const core::ImageDocument& document) const override {
    // Documents are compared by address, so a copy of a document does not find the view. The
    // capture view is tried after the open image views.
    for (CScopeView* v : OpenImageViews())
      if (v && &v->Document() == &document) return v;
    CScopeFrame* live = CaptureFrame();
    return live && live->View() && &live->View()->Document() == &document ? live->View() : nullptr;
  }
  uint64_t DisplayCacheBudget() const override { return Env().displayBudget; }

  core::ImageDocument* Document(QWidget* view) const override {
    CScopeView* v = ViewOf(view);
    return v ? &v->Document() : nullptr;
  }
  bool ShowsImage(QWidget* view) const override {
    const CScopeView* v = ViewOf(view);
    return v && v->HasImage();
  }
  bool IsLive(QWidget* view) const override {
    const CScopeView* v = ViewOf(view);
    return v && IsLiveKind(v->Kind());
  }
  QString LiveSourceName(QWidget* view) const override {
    const CScopeFrame* source = IsLive(view) ? CaptureFrame() : nullptr;
    if (!source) return {};
    // A video file shows its bare file name.
    return source->SourceKind() == 4 ? QFileInfo(source->DisplayName()).fileName() : source->DisplayName();
  }
  bool DrawLiveFrame(QWidget* view, QPainter& painter, const QRect& target) const override {
    CScopeFrame* source = IsLive(view) ? CaptureFrame() : nullptr;
    TrelvoSource* s = source ? source->EngineSource() : nullptr;
    if (!s) return false;
    const int lw = GetLiveImageWidth(), lh = GetLiveImageHeight();
    // QRect's right and bottom are the last pixels inside, while a RECT ends one past them: a
    // target at left 10 with width 100 has right() 109 and gives 110.
    const RECT d{target.left(), target.top(), target.right() + 1, target.bottom() + 1};
    // The record holds the address of d, so d must live until the draw call returns.
    const TrelvoDrawRecord r{&d, &d, nullptr, lw, lh, target.width(), lw, 0};
    return trelvo_draw_gdi(s, &painter, &r, nullptr) == 0;
  }
  TrelvoSource* LiveSource(QWidget* view, int& sourceKind) const override {
    const CScopeView* v = ViewOf(view);
    // The source comes from the view's own frame, unlike DrawLiveFrame, which takes the active
    // capture frame. For a view that is not live, sourceKind is set to 0 and the result is null.
    const CScopeFrame* f = v && IsLiveKind(v->Kind()) ? v->Frame() : nullptr;
    sourceKind = f ? f->SourceKind() : 0;
    return f ? f->EngineSource() : nullptr;
  }
  bool CanQuickSave(QWidget* view) const override {
    const CScopeView* v = ViewOf(view);
    return v && v->CanQuickSave();
  }
  bool QuickSave(QWidget* view) override {
    CScopeView* v = ViewOf(view);
    return v && v->QuickSave();
  }
  bool HasUnsavedMeasurements(QWidget* view) const override {
    const CScopeView* v = ViewOf(view);
    return v && v->HasUnsavedMeasurements();
  }
  bool TakeForMultiImage(QWidget* view, int& bitCount, core::MultiImageInput& out) override {
    CScopeView* v = ViewOf(view);
    MultiImageEntry entry{};
    if (!v || !v->GetImageForMultiImageJob(entry, bitCount)) return false;
    // Written only on success; after a failure the caller's record is as it was.
    out = {entry.path, entry.slot, entry.calibration};
    return true;
  }
  PackedDib* RenderForExport(QWidget* view, double& calibration, const core::ExportOptions* options) override {
    CScopeView* v = ViewOf(view);
    return v ? v->RenderImageForExport(calibration, options, nullptr, nullptr) : nullptr;
  }
  bool DatabaseBlob(QWidget* view, core::DbBlob& blob) override {
    CScopeView* v = ViewOf(view);
    return v && v->InsertImageIntoDatabase(blob);
  }
  void SetStoredInDatabase(QWidget* view, const QString& identifier) override {
    if (CScopeView* v = ViewOf(view)) v->SetDatabaseIdAndClearModified(identifier);
  }
  bool RunFileCommand(QWidget* view, uint32_t id) override {
    CScopeView* v = ViewOf(view);
    return v && OnFileCommand(v, id);
  }
  void DeleteImageFile(QWidget* view) override {
    CScopeView* v = ViewOf(view);
    // Posted, so the file is dealt with later from the event loop and this call returns before
    // that.
    if (v && v->Frame()) ui::Post(v->Frame(), kDeleteImageFile);
  }
  bool BatchSave(const std::vector<QWidget*>& views) override {
    // Widgets that are not scope views are dropped without a message; the rest keep their order.
    std::vector<CScopeView*> list;
    for (QWidget* w : views)
      if (CScopeView* v = ViewOf(w)) list.push_back(v);
    return BatchSaveViews(list);
  }

  QWidget* OpenFile(const QString& path) override {
    CScopeFrame* frame = OpenImageFile(path);
    return frame ? frame->View() : nullptr;
  }
  QWidget* OpenImage(PackedDib* image, double calibration) override {
    if (!image) return nullptr;
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, calibration, true, 0, 0, QString());
    // When no window opens, the image is freed here, so a caller that gets null must not free it
    // again.
    if (!v) PackedDib::Free(image);
    return v;
  }
  void Stitch(const std::vector<QWidget*>& views, double calibration, bool calibrationInFile) override {
    std::vector<MultiImageEntry> entries;
    for (QWidget* w : views) {
      CScopeView* v = ViewOf(w);
      MultiImageEntry entry{};
      // Both the entry and the bit count start afresh for each view, so nothing one view leaves in
      // them reaches the next. Views that yield no image are skipped, and the stitcher may get
      // fewer entries than there were views.
      int bits = 24;
      if (v && v->GetImageForMultiImageJob(entry, bits)) entries.push_back(entry);
    }
    if (g_mainFrame) StitchOpenImages(g_mainFrame, entries, calibration, calibrationInFile);
  }
};

}  // namespace

void RegisterDocumentWindows(core::ModuleRegistry& registry) {
  registry.Provide<core::DocumentWindows>(std::make_shared<FrameDocuments>());
}
