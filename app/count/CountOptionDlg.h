// The object filter options of one class: its colour and label colour, the area and perimeter
// ranges (limits typed in the user's locale), and the options presets (".copst"). Modal; on OK
// the caller takes the colour and the options, and the profile's defaults of a new class follow.
#pragma once

#include <QDialog>

#include "app/count/CountOptions.h"
#include "app/count/CountPresetDlg.h"

class CColorButton;
class QCheckBox;
class QLineEdit;

namespace count {

class CCountOptionDlg : public QDialog {
 public:
  CCountOptionDlg(uint32_t classColour, const CountOptions& options, Profile* profile, ModalRunner* runner,
                  QWidget* parent = nullptr);

  uint32_t ClassColour() const { return colour_; }
  const CountOptions& Options() const { return options_; }
  // Reads the controls into the record; false after telling the user of a bad number.
  bool Validate();
  void FillControls();
  void OnPresetMenu(int command);
  const PresetList<CountOptionsSave>& Presets() const { return presets_; }

 protected:
  void accept() override;

 private:
  void SaveAsPreset();
  void EnableOk() const;
  void UpdateEdits();
  bool ReadRange(QCheckBox* on, QLineEdit* minEdit, QLineEdit* maxEdit, int32_t& enabled, std::u16string& minText,
                 std::u16string& maxText, double& minValue, double& maxValue);

  uint32_t colour_;
  CountOptions options_;
  Profile* profile_;
  ModalRunner* runner_;
  PresetList<CountOptionsSave> presets_;
  CColorButton* classColour_;
  CColorButton* labelColour_;
  QCheckBox* area_;
  QLineEdit* minArea_;
  QLineEdit* maxArea_;
  QCheckBox* perimeter_;
  QLineEdit* minPerimeter_;
  QLineEdit* maxPerimeter_;
  QPushButton* ok_;
};

}  // namespace count
