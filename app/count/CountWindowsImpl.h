// The counting module's windows as the views reach them (core::CountWindows): each document's
// class list and automatic count dialog with its method dialogs, the manual count dialog and the
// result pane.
#pragma once

#include <QPointer>

#include <map>
#include <vector>

#include "app/core/CountWindows.h"
#include "app/core/ViewExtension.h"
#include "app/count/CountClass.h"
#include "app/count/CountManualDlg.h"
#include "app/count/CountResultPane.h"

class Profile;
class QWidget;

namespace core {
class ModuleRegistry;
}

namespace count {

class CCountAutoDlg;

// What the automatic count keeps per document while its view lives: the class list (kept while
// the dialog is closed) and the dialog.
struct CountViewState {
  std::vector<CountClass> classes;
  QPointer<CCountAutoDlg> dialog;
  // The colour-cube dialog picks colours on the view, with the mean of 1x1, 3x3 or 5x5 pixels.
  bool colourPick = false;
  int sampleSize = 0;
  // The manual count's categories and marks while the dialog is closed or serves another document.
  std::vector<core::CountManualCategory> manual;
  // The result pane's region switch: the run counts inside the view's selection only.
  bool roi = false;
};

class CountWindowsImpl : public core::CountWindows, public core::ViewExtension {
 public:
  explicit CountWindowsImpl(core::ModuleRegistry& registry) : registry_(registry) {}

  void SetProfile(Profile* profile) { profile_ = profile; }
  Profile* ProfileOf() const { return profile_; }
  core::ModuleRegistry& Registry() { return registry_; }
  // The document's record (made on first use); null for a document it has none of.
  CountViewState& StateOf(const core::ImageDocument& document) { return states_[&document]; }
  const CountViewState* FindState(const core::ImageDocument& document) const;

  // core::CountWindows
  bool AutoPicking(const core::ImageDocument& document) override;
  int PickSampleSize(const core::ImageDocument& document) override;
  bool HistogramPicking(const core::ImageDocument& document) override;
  int HistogramPickMode(const core::ImageDocument& document) override;
  bool WindowKept(const core::ImageDocument& document, core::CountWindow window) override;
  void ShowPixelColour(core::ImageDocument& document, const core::CountPixel* pixel) override;
  void PickColour(core::ImageDocument& document, QPoint image) override;
  int CurrentClass(const core::ImageDocument& document) override;
  uint32_t ClassColour(const core::ImageDocument& document, int classIndex) override;
  void RefreshAutoDialog(core::ImageDocument& document) override;
  bool AutoDialogOpen(const core::ImageDocument& document) override;
  void CloseOtherAutoDialogs() override;
  void OpenWindow(core::ImageDocument& document, core::CountWindow window) override;
  core::ManualCountState* ManualDialog(const core::ImageDocument& document) override;
  void ManualMarksChanged(core::ImageDocument& document) override;
  void DrawManualMarks(core::ImageDocument& document, QPainter& painter, int num, int den, int weight,
                       int sizePercent) override;
  void DrawManualCountMarks(core::ImageDocument& document, QPainter& painter, int weight, int size) override;
  void MoveManualDialog(core::ImageDocument& from, core::ImageDocument& to) override;
  bool ManualCountExportDialog(core::ImageDocument& document, QWidget* parent, int imageHeight,
                               core::ExportOptions& options) override;
  // The manual dialog closed itself.
  void ManualDialogClosed(CCountManualDlg* dialog);
  CCountManualDlg* Manual() const { return manual_; }
  void ApplyCountRegion(core::ImageDocument& document) override;
  void ReloadResultPane() override;
  std::vector<int> SelectedResultObjects() override;
  void DetachResultPane(core::ImageDocument& document) override;
  void DetachResultPaneFromAny() override;
  void AttachResultPane(core::ImageDocument& document) override;
  QObject* ResultPane() override;
  // The pane made for the main frame's dock (it lives as long as the dock).
  void SetResultPane(CCountResultPane* pane) { pane_ = pane; }
  void DestroyWindow(core::ImageDocument& document, core::CountWindow window) override;

  // core::ViewExtension: the record goes with its document.
  void DocumentChanged(core::ImageDocument& document, uint32_t what) override;

 private:
  core::ModuleRegistry& registry_;
  Profile* profile_ = nullptr;
  std::map<const core::ImageDocument*, CountViewState> states_;
  QPointer<CCountResultPane> pane_;
  QPointer<CCountManualDlg> manual_;
};

}  // namespace count
