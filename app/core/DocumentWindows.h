// The document windows of the main window as modules see them: the image windows with their
// documents, the live source's window and the module windows (strip, browser, comparison). It
// lists, activates, adds and closes them and runs on an image window what modules ask of it.
// A service of the registry over the main frame, reached through the application context
// (AppContext::Documents) while there is a main window; user-interface thread only.
//
// An image window is named by its view widget; a module window by its own widget. A widget the
// main frame does not know answers "none" (false, null, empty).
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class QPainter;
class QRect;
class QWidget;
struct PackedDib;
struct TrelvoSource;

namespace core {

struct DbBlob;
struct ExportOptions;
class ImageDocument;
struct MultiImageInput;

class DocumentWindows {
 public:
  virtual ~DocumentWindows() = default;

  // ---- the windows ----
  // The image windows of the still kinds (still, stitching and focus-stacking results) that hold
  // an image, in creation order.
  virtual std::vector<QWidget*> ImageViews() const = 0;
  // The view of the active capture window; null while there is none.
  virtual QWidget* LiveView() const = 0;
  // The widget of the current document window; null while there is none.
  virtual QWidget* ActiveWindow() const = 0;
  // Shows a module's window among the document windows, maximised and active; `systemMenu`
  // false leaves its holder without the window menu. False when there is no document area.
  virtual bool AddWindow(QWidget* window, bool systemMenu) = 0;
  // Activates the document window that holds `widget` (a view or a module window).
  virtual void ActivateWindow(QWidget* widget) = 0;
  // The normal close of the document window that holds `widget`, with its save question, once
  // the current event is done.
  virtual void CloseWindow(QWidget* widget) = 0;
  // Whether `widget` sits on the tab in front of its group.
  virtual bool IsOnActiveTab(QWidget* widget) const = 0;
  // Close All But This of the document window that holds `widget`: every other document window
  // closes, those with unsaved changes after the Save Files question.
  virtual void CloseOtherWindows(QWidget* widget) = 0;
  // The view of the image window or the live window that shows the document; null when none.
  virtual QWidget* ViewShowing(const ImageDocument& document) const = 0;
  // The bytes a scaled display copy of an image may take.
  virtual uint64_t DisplayCacheBudget() const = 0;

  // ---- an image window ----
  virtual ImageDocument* Document(QWidget* view) const = 0;
  // The window shows its document's image (a live stacking or stitching window that still runs
  // shows its live picture instead).
  virtual bool ShowsImage(QWidget* view) const = 0;
  // Live or playback: the window shows the capture source, not a document image.
  virtual bool IsLive(QWidget* view) const = 0;
  // The live source's name as its window shows it ("" without one): a video file by its path.
  virtual QString LiveSourceName(QWidget* view) const = 0;
  // Draws the live source's current frame into `target`; false when it has none to draw.
  virtual bool DrawLiveFrame(QWidget* view, QPainter& painter, const QRect& target) const = 0;
  // The capture engine's source of a live window and its kind (null: none).
  virtual TrelvoSource* LiveSource(QWidget* view, int& sourceKind) const = 0;
  // Quick Save and its enable rule.
  virtual bool CanQuickSave(QWidget* view) const = 0;
  virtual bool QuickSave(QWidget* view) = 0;
  // Measurements not saved with the image (microscopy).
  virtual bool HasUnsavedMeasurements(QWidget* view) const = 0;
  // The image as a multi-image job takes it when its bit count is `bitCount` (0: the first
  // image decides and `bitCount` takes its count); false when the window's image does not fit.
  virtual bool TakeForMultiImage(QWidget* view, int& bitCount, MultiImageInput& out) = 0;
  // The picture with its measurements burnt in as exports draw it; the caller frees it.
  virtual PackedDib* RenderForExport(QWidget* view, double& calibration, const ExportOptions* options) = 0;
  // The image database's record of the window and the mark that it is stored.
  virtual bool DatabaseBlob(QWidget* view, DbBlob& blob) = 0;
  virtual void SetStoredInDatabase(QWidget* view, const QString& identifier) = 0;
  // A file command of the window (Browse Containing Folder, Copy Full Path, Open in External
  // Program); false when it is not one.
  virtual bool RunFileCommand(QWidget* view, uint32_t id) = 0;
  // Deletes the window's file (the window's own Delete, which asks nothing more).
  virtual void DeleteImageFile(QWidget* view) = 0;
  // The Save Files question and the batch save of the windows; false when cancelled.
  virtual bool BatchSave(const std::vector<QWidget*>& views) = 0;

  // ---- new image windows ----
  // Opens a file in a window; its view, or null.
  virtual QWidget* OpenFile(const QString& path) = 0;
  // A new, active window that takes the image (and frees it when it cannot be made: null).
  virtual QWidget* OpenImage(PackedDib* image, double calibration) = 0;
  // The stitch wizard over the windows' 24-bit images, then the stitching on a worker with its
  // progress dialog; the result opens with the calibration and its flag.
  virtual void Stitch(const std::vector<QWidget*>& views, double calibration, bool calibrationInFile) = 0;
};

}  // namespace core
