// The counting module's windows as the views, the export and the application's commands reach
// them: each document's manual count and automatic count dialogs and the count tool, and the
// count result pane. A service of the module registry; while no module provides it no count
// window is open, an export carries no count marks, and every call answers "no window". The
// module's part of each image view (its run, split tool and shown objects) is ViewCounting.
#pragma once

#include <QString>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <vector>

#include "app/core/CountRun.h"
#include "app/core/MeasurementServices.h"

class QDialog;
class QObject;
class QPainter;
class QWidget;

namespace core {

class ExtensionView;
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
  // The result pane's widget (msg::kRefillMeasureLists refills its list); null: none.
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

// The count tool's selection of a view: index (-1 none) and two counters.
struct CountToolSelection {
  int index = -1;
  int first = 0, second = 0;
};

// Counting's part of an image view as the view's commands, undo steps and clean-up reach it:
// the document's segmentation run with its undo steps, the object-split tool, the objects the
// run's output shows and the view's count windows. The module keeps this state per document. A
// service of the counting module (its view extension); while none is provided nothing is
// counted.
class ViewCounting {
 public:
  virtual ~ViewCounting() = default;
  // Starts the document's run when it has none, with its first split and the undo step
  // "ids_objcount"; the image as it was stays the history's first step.
  virtual void BeginRun(ImageDocument& document, ExtensionView& view) = 0;
  // Ends the run: its undo steps go, the split tool and the shown objects are cleared.
  virtual void EndRun(ImageDocument& document) = 0;
  // The run's output changed (a split, an undo step): its labels are drawn again, the view
  // redraws and the result pane reloads; `forget` drops the shown objects first.
  virtual void OutputChanged(ImageDocument& document, ExtensionView& view, bool forget) = 0;
  // The length unit changed: the output and its labels are drawn again in the new unit (unless
  // only selected numbers are labelled) and the result pane reloads.
  virtual void LengthUnitChanged(ImageDocument& document, ExtensionView& view) = 0;
  // A run, or a 24-bit or deep-colour image without a manual count dialog.
  virtual bool CanCount(const ImageDocument& document) = 0;
  // The view's Automatic count: whether it may run (never on a live view), why not when the image
  // is the reason (empty otherwise), and the command, which closes every view's count windows
  // before the dialog opens.
  virtual bool AutoCountAllowed(const ImageDocument& document, bool live) = 0;
  virtual QString AutoCountRefusal(const ImageDocument& document, bool live) = 0;
  virtual void RunAutoCount(ImageDocument& document, ExtensionView& view) = 0;
  // Every view's count windows close, then the document's window opens over its view.
  virtual void OpenCountWindow(ImageDocument& document, ExtensionView& view, CountWindow window) = 0;
  // The object-split tool: a drag over the image cuts objects apart; switching drops a line.
  virtual bool SplitMode(const ImageDocument& document) = 0;
  virtual void SetSplitMode(ImageDocument& document, bool on) = 0;
  // The objects the output shows alone (item data of the result list's selection; empty: all).
  virtual std::vector<int>& ShownObjects(const ImageDocument& document) = 0;
  // The result list's selection becomes the shown objects: the output is drawn again with
  // labels (nothing when the selection is the same).
  virtual void ShowListSelection(ImageDocument& document, ExtensionView& view) = 0;
  // Burns the labels of the run's objects into the document's image.
  virtual void DrawLabels(ImageDocument& document) = 0;
  // Shows one class of the run as a preview, starting the run when there is none (the
  // unsegmented picture for a colour cube without boxes); the run's result stays.
  virtual void RenderClass(ImageDocument& document, ExtensionView& view, const CountRenderClass& cls) = 0;
  // The count tool's selection of the document's view.
  virtual CountToolSelection& ToolSelection(const ImageDocument& document) = 0;
  // Every view's count windows close; views inside a modal count step are passed over.
  virtual void CloseAllWindows() = 0;
  // The document's view goes: its count windows close and the result pane lets go of it.
  virtual void ViewClosing(ImageDocument& document) = 0;
};

}  // namespace core
