// The Report page of the preferences: the templates of the report folder, the one reports use,
// and editing, cloning, deleting and resetting them.
#pragma once

#include "app/widgets/NameDlg.h"
#include "app/widgets/PropertyPage.h"

class Profile;
class QComboBox;
class QPushButton;

class CReportPage : public CPropertyPage {
 public:
  CReportPage(Profile* profile, QWidget* parent = nullptr);
  bool OnApply() override;

  void OnEdit();
  void OnClone();
  void OnDelete();
  void OnReset();
  QComboBox* Combo() const { return combo_; }

 private:
  void FillCombo();
  void UpdateButtons();

  Profile* profile_;
  QString folder_;
  QComboBox* combo_;
  QPushButton *edit_, *clone_, *delete_, *reset_;
};

// Asks the name of a cloned template: a valid file name that no template of the folder has.
class CReportNameDlg : public CNameDlg {
 public:
  CReportNameDlg(const QString& folder, bool excel, QWidget* parent = nullptr);
  void accept() override;

  bool excel;

 private:
  QString folder_;
};
