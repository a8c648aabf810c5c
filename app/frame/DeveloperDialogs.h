// Service dialogs: the engine's factory mode and processing switches, one raw vendor request
// to the open camera, and the sensor's A/D offset.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
struct ICam;

// The calls the "Secret" dialog makes; the defaults reach the engine, the camera libraries the
// program bound and the image processing library (tests put their own in).
struct DeveloperCalls {
  std::function<int(int enable)> factoryMode;
  std::function<unsigned()> getFrameRate;
  std::function<int(unsigned)> setFrameRate;
  std::function<uint32_t()> getPrivateFlag;
  std::function<void(uint32_t value, uint32_t mask)> putPrivateFlag, putSecondPrivateFlag;
  std::function<int()> getIpp;
  std::function<void(int)> setIpp;
};
DeveloperCalls& TheDeveloperCalls();
// Process-wide: factory mode disabled (initially true).
bool& FactoryModeDisabled();

class CSecretDlg : public QDialog {
 public:
  explicit CSecretDlg(QWidget* parent = nullptr);
  QRadioButton* DisableButton() const { return disable_; }
  QRadioButton* EnableButton() const { return enable_; }
  QLineEdit* FrameRate() const { return rate_; }
  QCheckBox* Ipp() const { return ipp_; }
  QCheckBox* Simd() const { return simd_; }
  QCheckBox* OpenCvIpp() const { return cvIpp_; }

 protected:
  void accept() override;

 private:
  QRadioButton *disable_, *enable_;
  QLineEdit* rate_;
  QCheckBox *ipp_, *simd_, *cvIpp_;
};

// Modeless; Cancel hides it.
class CVenReqDlg : public QDialog {
 public:
  explicit CVenReqDlg(QWidget* parent = nullptr);
  QComboBox* Direction() const { return direction_; }
  QLineEdit* Field(int id) const;  // 1039 request, 1041 index, 1050 value, 1057 length, 1044 buffer
  QCheckBox* Obscure() const { return obscure_; }
  QLabel* Result() const { return result_; }
  void Send();

 protected:
  void accept() override { Send(); }
  void reject() override { hide(); }

 private:
  QComboBox* direction_;
  QCheckBox* obscure_;
  QLabel* result_;
};

class CAdOffsetDlg : public QDialog {
 public:
  explicit CAdOffsetDlg(QWidget* parent = nullptr);
  QLineEdit* Edit() const { return edit_; }
  bool ApplyAdOffset();

 protected:
  void accept() override;

 private:
  QLineEdit* edit_;
};

