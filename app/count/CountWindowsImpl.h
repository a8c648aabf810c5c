// The counting module's windows as the views reach them (core::CountWindows): each document's
// class list and automatic count dialog. The manual count, the histogram count and the result
// pane are not built yet: their entries keep the core's "no window" answers.
#pragma once

#include <QPointer>

#include <map>
#include <vector>

#include "app/core/CountWindows.h"
#include "app/core/ViewExtension.h"
#include "app/count/CountClass.h"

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
  void ShowPixelColour(core::ImageDocument& document, const core::CountPixel* pixel) override;
  void PickColour(core::ImageDocument& document, QPoint image) override;
  int CurrentClass(const core::ImageDocument& document) override;
  uint32_t ClassColour(const core::ImageDocument& document, int classIndex) override;
  void RefreshAutoDialog(core::ImageDocument& document) override;
  bool AutoDialogOpen(const core::ImageDocument& document) override;
  void OpenWindow(core::ImageDocument& document, core::CountWindow window) override;
  void DestroyWindow(core::ImageDocument& document, core::CountWindow window) override;

  // core::ViewExtension: the record goes with its document.
  void DocumentChanged(core::ImageDocument& document, uint32_t what) override;

 private:
  core::ModuleRegistry& registry_;
  Profile* profile_ = nullptr;
  std::map<const core::ImageDocument*, CountViewState> states_;
};

}  // namespace count
