// The counting module's windows as the views, the export and the application's commands reach
// them: each document's manual count and automatic count dialogs and the count tool, and the
// count result pane. A service of the module registry; while no module provides it no count
// window is open, an export carries no count marks, and every call answers "no window".
#pragma once

#include <QString>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <vector>

#include "app/core/CountRun.h"
#include "app/core/MeasurementServices.h"

class QDialog;
class QPainter;
class QWidget;

namespace core {

class ImageDocument;

class CountWindows {
 public:
  virtual ~CountWindows() = default;
  // The document's manual count dialog; null: none.
  virtual ManualCountState* ManualDialog(const ImageDocument& document) { return (void)document, nullptr; }
  // The dialog's list follows a change of its marks.
  virtual void ManualMarksChanged(ImageDocument& document) { (void)document; }
  // Draws the dialog's marks; the painter's origin is the image's top-left corner, marks scaled
  // by num/den, labels in the given font weight, marks sized in percent.
  virtual void DrawManualMarks(ImageDocument& document, QPainter& painter, int num, int den, int weight,
                               int sizePercent) {
    (void)document, (void)painter, (void)num, (void)den, (void)weight, (void)sizePercent;
  }
  // The marks of the document's manual count dialog at zoom 1:1 for an export: marks of the
  // given size, labels in the given line weight.
  virtual void DrawManualCountMarks(ImageDocument& document, QPainter& painter, int weight, int size) {
    (void)document, (void)painter, (void)weight, (void)size;
  }
  // The manual count export dialog over `parent`, starting from the given values; false after
  // Cancel. Without a dialog the values stay as they are.
  virtual bool ManualCountExportDialog(ImageDocument& document, QWidget* parent, int imageHeight,
                                       ExportOptions& options) {
    return (void)document, (void)parent, (void)imageHeight, (void)options, true;
  }
  // The manual count dialog of `from` moves to `to`: `from` gets its categories back and the
  // dialog takes `to`'s stored ones.
  virtual void MoveManualDialog(ImageDocument& from, ImageDocument& to) { (void)from, (void)to; }
  // The automatic count dialog picks a colour from the image (a method dialog picking, the
  // view's own pipette not current); its histogram-count child picks a level.
  virtual bool AutoPicking(const ImageDocument& document) { return (void)document, false; }
  virtual bool HistogramPicking(const ImageDocument& document) { return (void)document, false; }
  // How a pick reads the image: the colour-cube dialog's sample-size index (0, 1, 2 for 1x1,
  // 3x3, 5x5), and the histogram-count dialog's mode (1 RGB, 2 HSV).
  virtual int PickSampleSize(const ImageDocument& document) { return (void)document, 0; }
  virtual int HistogramPickMode(const ImageDocument& document) { return (void)document, 1; }
  // The class the automatic count dialog has current.
  virtual int CurrentClass(const ImageDocument& document) { return (void)document, 0; }
  // The colour of a class of the document's class table (0x00BBGGRR).
  virtual uint32_t ClassColour(const ImageDocument& document, int classIndex) {
    return (void)document, (void)classIndex, 0xFFFFFFu;
  }
  // The automatic count dialog's readout: a colour, or cleared (null).
  virtual void ShowPixelColour(ImageDocument& document, const CountPixel* pixel) { (void)document, (void)pixel; }
  // A picked point (image pixels) for the colour-cube dialog.
  virtual void PickColour(ImageDocument& document, QPoint image) { (void)document, (void)image; }
  // The automatic count dialog follows the end of a run.
  virtual void RefreshAutoDialog(ImageDocument& document) { (void)document; }
  virtual bool AutoDialogOpen(const ImageDocument& document) { return (void)document, false; }
  // Closes the automatic count dialogs of the open image views (another window became active).
  virtual void CloseOtherAutoDialogs() {}
  // Re-applies the count region (after a crop it is the whole image).
  virtual void ApplyCountRegion(ImageDocument& document) { (void)document; }
  // The count result pane reloads its list; its selected rows' item data in list order; it lets
  // go of a document that is going away, or of whichever document it shows.
  virtual void ReloadResultPane() {}
  virtual std::vector<int> SelectedResultObjects() { return {}; }
  virtual void DetachResultPane(ImageDocument& document) { (void)document; }
  virtual void DetachResultPaneFromAny() {}
  // The view of the document became active: the result pane shows its result.
  virtual void AttachResultPane(ImageDocument& document) { (void)document; }
  // The result pane's widget (message 1231 refills its list); null: none.
  virtual QObject* ResultPane() { return nullptr; }
  // Opens the document's manual or automatic count window (modeless, centred, shown); destroys
  // a window of the document (none: nothing); the count tool and histogram-count windows may be
  // kept.
  virtual void OpenWindow(ImageDocument& document, CountWindow window) { (void)document, (void)window; }
  virtual void DestroyWindow(ImageDocument& document, CountWindow window) { (void)document, (void)window; }
  virtual bool WindowKept(const ImageDocument& document, CountWindow window) {
    return (void)document, (void)window, false;
  }
};

// What the counting module's windows ask of the view that shows a document. Provided by the
// image views; while none is, no count window can run the segmentation.
class CountViewHost {
 public:
  virtual ~CountViewHost() = default;
  // Starts the document's segmentation run when it has none (with its undo step).
  virtual void BeginObjectCount(ImageDocument& document) { (void)document; }
  // The run's output changed: the selected objects are forgotten, labels drawn, the view
  // repainted and the result pane reloaded.
  virtual void CountOutputChanged(ImageDocument& document) { (void)document; }
  // Burns the manual count's marks into a copy of the document's image (asking the export
  // options) and opens it in a new image window without calibration.
  virtual void ExportManualImage(ImageDocument& document) { (void)document; }
  // The view's selection rectangle (image pixels, rows from the top); empty: none.
  virtual QRect CountSelection(ImageDocument& document) { return (void)document, QRect(); }
  // The view's object-split tool: on or off, and switched.
  virtual bool ObjectSplitOn(ImageDocument& document) { return (void)document, false; }
  virtual void SetObjectSplit(ImageDocument& document, bool on) { (void)document, (void)on; }
  // The view switches to the rectangle selection tool (to draw a count region).
  virtual void SelectImageTool(ImageDocument& document) { (void)document; }
  // The result list's selected objects become the view's shown ones.
  virtual void ShowSelectedObjects(ImageDocument& document) { (void)document; }
  // The view's automatic count command: whether it may run (not a live view, an image it can
  // count), why not when the image is the reason (empty otherwise), and the command itself.
  virtual bool CanAutoCount(ImageDocument& document) { return (void)document, false; }
  virtual QString AutoCountRefusal(ImageDocument& document) { return (void)document, QString(); }
  virtual void AutoCount(ImageDocument& document) { (void)document; }
  // The widget of the view that shows the document (the parent of its count dialogs); null: none.
  virtual QWidget* ViewWidget(ImageDocument& document) { return (void)document, nullptr; }
  // Shows one class of the run as a preview (the unsegmented picture for a colour cube without
  // boxes); the run's result stays.
  virtual void RenderSegmentation(ImageDocument& document, const CountRenderClass& cls) {
    (void)document, (void)cls;
  }
  // Runs a modal dialog of a count window with the view's count windows kept open meanwhile.
  virtual int RunModal(ImageDocument& document, QDialog* dialog) = 0;
  // Holds the view's count windows open (a modal window of theirs runs) or lets them go again.
  virtual void HoldCountWindows(ImageDocument& document, bool hold) { (void)document, (void)hold; }
};

}  // namespace core
