// White balance of SDK cameras by colour temperature and tint or by red, green and blue gains,
// once or continuously, and of sam devices by the engine's family properties.
#pragma once

#include "app/camera/CameraSections.h"

#include <QDialog>

class Profile;
class QLineEdit;

// CameraWB\AwbContinous: the continuous interval in milliseconds, clamped to 100..600000.
int AwbContinuousInterval(const Profile* profile);

// The continuous white balance interval: a whole number of milliseconds in 100..600000.
class CWbOptionDlg : public QDialog {
 public:
  explicit CWbOptionDlg(int interval, QWidget* parent = nullptr);
  void accept() override;
  QLineEdit* Edit() const { return edit_; }
  int interval;

 private:
  QLineEdit* edit_;
};

// Temperature and tint (gains = false) or RGB gains (gains = true) of an SDK camera.
class CCameraWBSdkDlg : public CCameraBaseDlg, public IRefreshSection {
 public:
  CCameraWBSdkDlg(CameraControlState* s, bool gains);
  const char* GetTemplateName() const override { return "IDD_CAMERAWB"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override;
  void Relayout() override;
  // The gains changed on the camera (its event 6, or the one-shot result).
  void ReadGains();
  // The camera reported new temperature and tint (event 2) or gains (event 6).
  void UpdateState() override {
    if (gains_) ReadGains();
    else OnSettingsReloaded(false);
  }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Usable() const;
  Profile* Settings() const;
  void ShowTempTint(int temperature, int tint);
  void Moved();
  void Once();
  void Defaults();
  void Continuous();
  void Options();
  static void TempTintDone(int temperature, int tint, void* context);
  static void GainsDone(const int gain[3], void* context);
  bool gains_;
};

class CCameraWBTemptintDlg : public CCameraWBSdkDlg {
 public:
  explicit CCameraWBTemptintDlg(CameraControlState* s) : CCameraWBSdkDlg(s, false) {}
};
class CCameraWBRgbgainDlg : public CCameraWBSdkDlg {
 public:
  explicit CCameraWBRgbgainDlg(CameraControlState* s) : CCameraWBSdkDlg(s, true) {}
};

// Red, green and blue gains of a sam device with its three modes.
class CCameraWBSamDlg : public CCameraBaseDlg, public IRefreshSection {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAWB"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void ReadGains();
  void UpdateState() override { ReadGains(); }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void SetMode(int mode);
  void ApplyModeToControls(int mode);
  void Defaults();
};
