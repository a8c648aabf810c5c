// The small modal dialogs in which a user types an exact gain or exposure time. Each takes
// (minimum, maximum, value); after OK the result member holds the accepted value. Wrong input
// never closes a dialog: an information box names the problem and the focus goes to the edit.
#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;
class QLineEdit;
class CUpDownCtrl;

class CEntryDialog : public QDialog {
 public:
  // The edit or up-down control with the id, or null.
  QLineEdit* Edit(int id) const;
  CUpDownCtrl* UpDown(int id) const;
  QLabel* Static(int id) const;

 protected:
  CEntryDialog(const char* templateName, const QString& title, QWidget* parent);
  // Adds an edit, optionally with its up-down control, and a unit label on the next row.
  QLineEdit* AddEdit(int editId, int upDownId, bool setsBuddy, const QString& unit, bool numbersOnly);
  // Range text, OK and Cancel; then the dialog is localised.
  void Finish(const QString& range);
  class QGridLayout* grid_;
  int column_ = 0;
};

class CGainDlg : public CEntryDialog {
 public:
  CGainDlg(uint16_t minimum, uint16_t maximum, uint16_t value, QWidget* parent = nullptr);
  void accept() override;
  uint16_t minimum, maximum, value, result;
};

// Milliseconds with three decimals, rounded to whole microseconds.
class CExposureTimeDlg : public CEntryDialog {
 public:
  CExposureTimeDlg(uint32_t minimum, uint32_t maximum, uint32_t value, QWidget* parent = nullptr);
  void accept() override;
  uint32_t minimum, maximum, value, result;
};

// Seconds, milliseconds and microseconds in three fields (long exposures).
class CExposureTimeSecDlg : public CEntryDialog {
 public:
  CExposureTimeSecDlg(uint32_t minimum, uint32_t maximum, uint32_t value, QWidget* parent = nullptr);
  void accept() override;
  uint32_t minimum, maximum, value, result;
};

// Whole milliseconds (minimum, maximum, value and result are all milliseconds).
class CExposureTimeFbsHisDlg : public CEntryDialog {
 public:
  CExposureTimeFbsHisDlg(uint32_t minimum, uint32_t maximum, uint32_t value, QWidget* parent = nullptr);
  void accept() override;
  uint32_t minimum, maximum, value, result;
};

// Milliseconds truncated to whole microseconds.
class CExposureTimeSamDlg : public CEntryDialog {
 public:
  CExposureTimeSamDlg(uint32_t minimum, uint32_t maximum, uint32_t value, QWidget* parent = nullptr);
  void accept() override;
  uint32_t minimum, maximum, value, result;
};

struct ICam;
class Profile;

// Automatic exposure of a camera of the camera library: its policy, the largest time and gain
// it may use, its threshold and its peak mode. OK writes everything to the camera.
class CAeOptionDlg : public CEntryDialog {
 public:
  CAeOptionDlg(ICam* camera, bool hasPolicy, Profile* profile, QWidget* parent = nullptr);
  void accept() override;
  void OnDefaults();

 private:
  ICam* camera_;
  bool hasPolicy_;
  Profile* profile_;
  uint16_t g_;
};
