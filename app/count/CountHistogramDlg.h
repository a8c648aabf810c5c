// The histogram-threshold method dialog: one class of the automatic count as a low/high level
// range in each of three channels of the RGB or the HSV model, set on the image's histograms by
// dragging the graph's markers, typing or stepping; the view shows the class alone as a live
// preview. Modeless, owned by the automatic count dialog, which takes the class when it closes
// with OK. Channels: RGB 0 blue, 1 green, 2 red; HSV 0 hue, 1 saturation, 2 value.
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <string>

#include "app/widgets/HistogramGraph.h"
#include "app/count/CountClass.h"
#include "app/count/CountMethodSaves.h"
#include "app/count/CountPresetDlg.h"
#include "platform/ui/Message.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace count {

class CCountAutoDlg;

class CCountHistogramDlg : public QDialog, public IHistogramGraph, public ui::MessageTarget, public ModalRunner {
 public:
  // Return in the low and the high edit.
  static constexpr UINT kLowReturn = 1139;
  static constexpr UINT kHighReturn = 1140;

  // A new class (index -1: levels 0 ... maximum, the proposal as high levels) or the class at
  // `classIndex` with its method's range as levels.
  CCountHistogramDlg(CCountAutoDlg* owner, bool rgb, int classIndex, const CountClass& cls);
  ~CCountHistogramDlg() override;

  // IHistogramGraph: entries 0 ... 2; entry 3 is left as the caller set it.
  void GetLevels(uint16_t low[4], uint16_t high[4]) override;
  void SetLevels(const uint16_t low[4], const uint16_t high[4]) override;

  // The pixel under the mouse in this model's values; null or a negative first value: outside.
  void ShowPixelValue(const int* values);
  CountMethodParams GetClassParams() const;
  // Return or a step in the low (false) or high (true) edit.
  void ApplyLevelEdit(bool high);
  void UpdateClassPreview();
  void OnPresetMenu(int command);
  int RunModal(QDialog* dialog) override;

  bool Rgb() const { return rgb_; }
  int MaxLevel() const { return maxLevel_; }
  int ClassIndex() const { return classIndex_; }
  uint16_t Low(int channel) const { return low_[channel]; }
  uint16_t High(int channel) const { return high_[channel]; }
  const std::u16string& Category() const { return category_; }
  uint32_t ClassColour() const { return colour_; }
  const CountOptions& Options() const { return options_; }
  const PresetList<CountHistogramSave>& Presets() const { return presets_; }
  CHistogramGraph* Graph() const { return graph_; }
  // A modal window of the dialog (options, preset name, management) is running.
  bool Holding() const { return holding_ > 0; }
  // The dialog goes without OK (its owner is going).
  void Abandon();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void accept() override;
  void reject() override;

 private:
  void ComputeHistograms();
  void OnChannelChanged(int selection);
  void OnOptions();
  void SaveAsPreset();
  void Step(bool high, int delta);
  void RenderPreview();
  void Finish(bool accepted);
  int Bits() const;
  Profile* ProfileOf() const;

  QPointer<CCountAutoDlg> owner_;
  const bool rgb_;
  const int maxLevel_;
  int classIndex_;
  uint16_t low_[3] = {};
  uint16_t high_[3] = {};
  std::u16string category_;
  uint32_t colour_;
  CountOptions options_;
  PresetList<CountHistogramSave> presets_;
  bool reported_ = false;
  int holding_ = 0;
  CHistogramGraph* graph_;
  QLineEdit* lowEdit_;
  QLineEdit* highEdit_;
  QComboBox* axis_;
  QComboBox* channel_;
  QCheckBox* showAll_;
  QLabel* readout_;
  QLineEdit* categoryEdit_;
  QPushButton* ok_;
};

}  // namespace count
