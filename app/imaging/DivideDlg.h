// The spacing of the view's divide grid: a whole number of pixels, or a length in a unit.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLineEdit;
class QPushButton;

class CDivideDlg : public QDialog {
 public:
  explicit CDivideDlg(QWidget* parent = nullptr);
  int exec() override;
  void accept() override;

  QLineEdit* Edit() const { return edit_; }
  QComboBox* Units() const { return units_; }
  QPushButton* OkButton() const { return ok_; }

  // Set by the command before exec, read after OK.
  uint8_t noCalibration = 0;
  uint8_t integerMode = 1;
  int32_t value = 0;
  double length = 0;  // metres

 private:
  void Initialise();
  void OnTextChanged();
  void Refuse(const char* key);

  QLineEdit* edit_;
  QComboBox* units_;
  QPushButton* ok_;
};
