// The colour-cube method dialog: a class made of colour boxes picked with the pipette on the
// image (add or subtract mode), sized by the tolerances of the image's bit count; the view shows
// the class alone as a live preview while the dialog is open. Modeless, owned by the automatic
// count dialog, which takes the class when it closes with OK.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/count/CountClass.h"
#include "app/count/CountMethodSaves.h"
#include "app/count/CountPresetDlg.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace count {

class CCountAutoDlg;

class CCountColorCubeDlg : public QDialog {
 public:
  // A new class (index -1) or the class at `classIndex`.
  CCountColorCubeDlg(CCountAutoDlg* owner, int classIndex, const CountClass& cls);
  ~CCountColorCubeDlg() override;

  CountMethodParams GetMethodParams() const;
  // A click on the image in colour-pick mode: the colour there in sample units.
  void PickColorAt(int red, int green, int blue);
  void UpdatePreview();
  // The colour readout: "RGB: r, g, b", or "RGB:" without a colour.
  void ShowPixelColor(const int* rgb);
  void OnPresetMenu(int command);

  int ClassIndex() const { return classIndex_; }
  const std::u16string& Category() const { return category_; }
  uint32_t ClassColour() const { return colour_; }
  const CountOptions& Options() const { return options_; }
  const std::vector<CountColorBox>& Boxes() const { return boxes_; }
  int Tolerance(int channel) const { return tolerance_[channel]; }
  // The dialog goes without OK (its owner is going).
  void Abandon();

 protected:
  void accept() override;
  void reject() override;

 private:
  void Render();
  void OnToleranceChanged(int channel);
  void OnOptions();
  void SaveAsPreset();
  void SetPickMode(bool add);
  void Finish(bool accepted);
  int Bits() const;

  QPointer<CCountAutoDlg> owner_;
  bool initDone_ = false;
  bool reported_ = false;
  int classIndex_;
  std::u16string category_;
  uint32_t colour_;
  int tolerance_[3] = {};
  CountOptions options_;
  std::vector<CountColorBox> boxes_;
  PresetList<CountColorCubeSave> presets_;
  QLineEdit* category_edit_;
  QComboBox* size_;
  QLabel* readout_;
  QPushButton* add_;
  QPushButton* subtract_;
  QLineEdit* tolerances_[3];
  QPushButton* ok_;
};

}  // namespace count
