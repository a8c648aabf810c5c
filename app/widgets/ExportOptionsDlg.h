// The export option dialogs ("IDD_EXPORTOPTIONS"): a zoom of 25 ... 400 % over a base taken from
// the image height and a font weight choice, stored on OK. The measurement export scales a
// font size (height x 16 / 1024), the manual count export a mark size in percent (height x 100 /
// 1024). The measurement and counting modules both ask them, so they live here.
#pragma once

#include <QDialog>

class Profile;
class QComboBox;
class QLabel;
class QSlider;

class CExportOptionsDlgBase : public QDialog {
 public:
  int Base() const { return base_; }
  int Effective() const { return effective_; }
  int Zoom() const { return zoom_; }
  int Weight() const { return weight_; }
  // The font weight of the choice (400, 700, 900).
  static int FontWeight(int choice);

 protected:
  // `manual`: the manual count's section and percentage display.
  CExportOptionsDlgBase(int imageHeight, bool manual, Profile* profile, QWidget* parent);
  void accept() override;

 private:
  void Show();
  void OnDefaults();

  bool manual_;
  Profile* profile_;
  int base_, effective_, weight_, zoom_;
  QSlider* slider_;
  QComboBox* weights_;
  QLabel* effectiveText_;
};

class CExportOptionsDlg : public CExportOptionsDlgBase {
 public:
  CExportOptionsDlg(int imageHeight, Profile* profile, QWidget* parent = nullptr)
      : CExportOptionsDlgBase(imageHeight, false, profile, parent) {}
};

class CManualCountExportDlg : public CExportOptionsDlgBase {
 public:
  CManualCountExportDlg(int imageHeight, Profile* profile, QWidget* parent = nullptr)
      : CExportOptionsDlgBase(imageHeight, true, profile, parent) {}
};
