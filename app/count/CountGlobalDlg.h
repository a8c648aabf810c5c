// The global count options dialog: scenario, outline style, fill holes, clean borders and the
// labels' method and type, read from and written to the process-wide record and the profile.
#pragma once

#include <QDialog>

#include "app/count/SegmentationEngine.h"

class Profile;
class QCheckBox;
class QComboBox;

namespace count {

class CCountGlobalDlg : public QDialog {
 public:
  CCountGlobalDlg(CountGlobalSettings& settings, Profile* profile, QWidget* parent = nullptr);

 protected:
  void accept() override;

 private:
  void OnScenarioChange();

  CountGlobalSettings& settings_;
  Profile* profile_;
  QComboBox* scenario_;
  QComboBox* outline_;
  QCheckBox* holes_;
  QCheckBox* borders_;
  QComboBox* method_;
  QComboBox* type_;
};

}  // namespace count
