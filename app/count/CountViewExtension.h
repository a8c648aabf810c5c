// Counting's part in every image view: the manual count's marks drawn over the image, the
// clicks and cursors of the count windows (marks added and deleted, colours picked from the
// image, the colour under the mouse shown in the automatic count dialog), the object-split drag,
// and the document's segmentation run with its undo steps, labels and shown objects. It keeps
// what a view's counting needs per document and reaches the count windows through the registry,
// so that whichever implementer is in force answers. The module's windows act on the still view
// of their document through the calls that take the document alone.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

#include <map>
#include <vector>

#include "app/core/CountWindows.h"
#include "app/core/ViewExtension.h"

class QDialog;
class QWidget;

namespace core {
struct AppContext;
class ModuleRegistry;
}  // namespace core

namespace count {

class CountViewExtension : public core::ViewExtension, public core::ViewCounting {
 public:
  explicit CountViewExtension(core::AppContext& context) : context_(context) {}

  // core::ViewExtension
  void PaintOverlay(core::ImageDocument& document, core::ExtensionView& view, QPainter& painter,
                    const QTransform& toView) override;
  bool Mouse(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event) override;
  // The document's record goes with it.
  void DocumentChanged(core::ImageDocument& document, uint32_t what) override;

  // core::ViewCounting
  void BeginRun(core::ImageDocument& document, core::ExtensionView& view) override;
  void EndRun(core::ImageDocument& document) override;
  void OutputChanged(core::ImageDocument& document, core::ExtensionView& view, bool forget) override;
  void LengthUnitChanged(core::ImageDocument& document, core::ExtensionView& view) override;
  bool CanCount(const core::ImageDocument& document) override;
  bool AutoCountAllowed(const core::ImageDocument& document, bool live) override;
  QString AutoCountRefusal(const core::ImageDocument& document, bool live) override;
  void RunAutoCount(core::ImageDocument& document, core::ExtensionView& view) override;
  void OpenCountWindow(core::ImageDocument& document, core::ExtensionView& view, core::CountWindow window) override;
  bool SplitMode(const core::ImageDocument& document) override;
  void SetSplitMode(core::ImageDocument& document, bool on) override;
  std::vector<int>& ShownObjects(const core::ImageDocument& document) override;
  void ShowListSelection(core::ImageDocument& document, core::ExtensionView& view) override;
  void DrawLabels(core::ImageDocument& document) override;
  void RenderClass(core::ImageDocument& document, core::ExtensionView& view, const core::CountRenderClass& cls) override;
  core::CountToolSelection& ToolSelection(const core::ImageDocument& document) override;
  void CloseAllWindows() override;
  void ViewClosing(core::ImageDocument& document) override;

  // ---- for the module's windows: the still view of the document, nothing (or "none") without one ----
  core::ExtensionView* ViewOf(const core::ImageDocument& document) const;
  QWidget* ViewWidget(const core::ImageDocument& document) const;
  void BeginObjectCount(core::ImageDocument& document);
  // The run's output changed: the shown objects are forgotten, labels drawn, the view redrawn
  // and the result pane reloaded.
  void CountOutputChanged(core::ImageDocument& document);
  void RenderSegmentation(core::ImageDocument& document, const core::CountRenderClass& cls);
  void ShowSelectedObjects(core::ImageDocument& document);
  bool CanAutoCount(const core::ImageDocument& document);
  QString AutoCountRefusal(const core::ImageDocument& document);
  void AutoCount(core::ImageDocument& document);
  QRect CountSelection(const core::ImageDocument& document) const;
  void SelectImageTool(const core::ImageDocument& document);
  bool ObjectSplitOn(const core::ImageDocument& document);
  void SetObjectSplit(core::ImageDocument& document, bool on);
  // The manual count's marks burnt into a copy of the image, opened in a new window (the
  // export options asked with the view's count windows held open).
  void ExportManualImage(core::ImageDocument& document);
  // Runs a modal dialog of a count window with the view's count windows held open meanwhile.
  int RunModal(const core::ImageDocument& document, QDialog* dialog);
  // Holds the view's count windows open (a modal window of theirs runs) or lets them go again.
  void HoldCountWindows(const core::ImageDocument& document, bool hold);

 private:
  // What a view's counting keeps of a document while its view lives.
  struct DocumentCounting {
    bool split = false;     // the object-split tool is on
    bool dragging = false;  // a split line is being drawn
    std::vector<QPoint> points;  // the line's points (image pixels, rows from the bottom)
    std::vector<int> shown;
    core::CountToolSelection tool;
  };

  core::CountWindows* Windows() const;
  core::ModuleRegistry& Registry() const;
  DocumentCounting* Find(const core::ImageDocument& document);
  // The colour (or class) under an image pixel while the automatic count dialog picks; red -1:
  // none. Reading starts the document's run when it has none.
  core::CountPixel PixelAt(core::ImageDocument& document, QPoint pixel);
  bool WindowsMouse(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event);
  bool Press(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event);
  bool Hover(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event);
  bool SplitMouse(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event);
  void AppendSplitPoint(core::ImageDocument& document, core::ExtensionView& view, QPointF at);
  void EndSplitDrag(core::ImageDocument& document, core::ExtensionView& view, bool real);
  void CloseWindowsOf(core::ImageDocument& document);
  void CloseCountTool(core::ImageDocument& document);
  void ReloadResultPane();

  core::AppContext& context_;
  std::map<const core::ImageDocument*, DocumentCounting> documents_;
};

// The module's view side in the registry; null when another implementer stands in.
CountViewExtension* CountViewsOf(core::ModuleRegistry& registry);
// The decimals the measurements are shown with (the measurement module's, its default without).
int MeasureDecimals(core::ModuleRegistry& registry);

}  // namespace count
