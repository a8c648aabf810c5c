// The calibration dialog beside a view's calibration line: the true length of the line gives
// the resolution, kept as a new magnification entry and set on a still image.
#pragma once

#include <QDialog>
#include <QPointer>

class CScopeView;
struct NosepieceInfo;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace core {
class ModuleRegistry;
}

class CCalibrateDlg : public QDialog {
 public:
  // objectiveIndex >= 0: that objective of `nosepiece` is calibrated; `noseOwner`, when given, is
  // the window that owns a working copy of the description (the copy goes with it).
  CCalibrateDlg(CScopeView* view, int objectiveIndex, NosepieceInfo* nosepiece = nullptr, QWidget* noseOwner = nullptr);
  ~CCalibrateDlg() override;

  // The line moved: its length and the result follow.
  void SetCalibrationLine(const double line[4]);
  // The text the view draws beside the line; empty without a unit.
  QString FormatLineLabel() const;
  // The resolution (pixels per metre) from the fields, or -1 with the reason in the result
  // field; `unit` takes the unit's abbreviation.
  double UpdateCalibration(QString* unit, bool focusOnError);

  CScopeView* View() const { return view_; }
  void accept() override;
  void reject() override;
  void OnApply();
  void SetEndPointStyle(int style);

  QComboBox* magnification;
  QLineEdit* actualLength;
  QComboBox* unit;
  QLineEdit* pixels;
  QLineEdit* result;
  QToolButton* endPoint;
  QPushButton* apply;
  QPushButton* ok;
  QLabel* illustration;

 private:
  void StoreObjectiveCalibration(const QString& unitText);
  QPointer<CScopeView> view_;
  int objectiveIndex_;
  NosepieceInfo* nose_ = nullptr;
  bool noseOwned_ = false;
  QPointer<QWidget> noseOwner_;
  double line_[4] = {0, 0, 0, 0};
  double linePixels_ = 0;
  double resolution_ = -1;
  QString magnificationName_;
};

// The calibration dialog of a view's document, opened by its Calibrate command; null when none.
CCalibrateDlg* CalibrationDialogOf(const CScopeView* view);

// The start-up list's entry of the calibration dialog.
void RegisterCalibrationDialog(core::ModuleRegistry& registry);
