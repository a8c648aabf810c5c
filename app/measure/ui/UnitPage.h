// The Length unit page of the measurement options sheet, on a copy of the unit table, and the
// dialog that defines a unit of the user's.
#pragma once

#include "app/core/LengthUnits.h"
#include "app/measure/ui/MeasureOptionsSheet.h"

#include <QDialog>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class CUnitPage : public CMeasureOptionsPage {
 public:
  explicit CUnitPage(QWidget* parent = nullptr);
  bool Apply() override;

  // The page's copy.
  int currentUnit;
  std::array<LengthUnitRecord, kLengthUnitCount> units;

  QTreeWidget* list;
  QPushButton* addButton;
  QPushButton* deleteButton;

  void FillList();
  // Makes a used row the current unit.
  void ChooseCurrent(int row);
  void OnAdd();
  void OnDelete();

 private:
  void UpdateDeleteButton();
};

class CAddunitDlg : public QDialog {
 public:
  CAddunitDlg(const LengthUnitRecord* table, QWidget* parent = nullptr);

  // Checks the fields (trimmed); with showErrors the first failure is told and focused.
  bool Validate(bool showErrors);
  void accept() override;

  QString name;
  QString symbol;
  double ratio = 1.0;

  QLineEdit* nameEdit;
  QLineEdit* symbolEdit;
  QLineEdit* ratioEdit;
  QLabel* help;
  QPushButton* ok;

 private:
  const LengthUnitRecord* table_;
  bool exchanged_ = false;  // the last check got past the number exchange
};
