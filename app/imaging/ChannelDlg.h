// Which of red, green, blue and brightness a colour profile's text export writes.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

class CChannelDlg : public QDialog {
 public:
  explicit CChannelDlg(QWidget* parent = nullptr);
  void accept() override;

  // 1 when checked, after OK.
  int red = 1, green = 1, blue = 1, brightness = 1;

 private:
  void UpdateOk();
  QCheckBox* boxes_[4];  // red, blue, green, brightness (top to bottom)
  QPushButton* ok_;
};
