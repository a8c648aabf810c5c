// Image properties the camera makes: black level, sharpening, noise reduction, digital and
// hardware binning, and the light source of cameras with an illuminator.
#pragma once

#include "app/camera/CameraSections.h"

#include <cstdint>

class QTimer;

// The highest bit depth the model's flags announce (8 when none is above 8).
int ModelMaxBitDepth(uint64_t flags);
// 31 scaled to the bit depth (10, 11, 12, 14, 16), else 31.
int BlackLevelMaximum(int bitDepth);

class CCameraBlackLevelDlg : public CCameraBaseDlg {
 public:
  explicit CCameraBlackLevelDlg(CameraControlState* s);
  const char* GetTemplateName() const override { return "IDD_CAMERABLACKLEVEL"; }
  void RefreshFromCamera() override { Read(); }
  void OnSettingsReloaded(bool) override { Read(); }
  void Read();

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Moved(int position);
};

class CCameraUsmDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAUSM"; }
  void OnCreated() override;
  void RefreshFromCamera() override { Read(); }
  void OnSettingsReloaded(bool) override { Read(); }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Read();
  void Moved();
  void Defaults();
};

class CCameraNrDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERANR"; }
  void RefreshFromCamera() override { Read(); }
  void OnSettingsReloaded(bool) override { Read(); }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Read();
};

// Binning by the camera library (digital, 1) or by the sensor (hardware, 0).
class CCameraBinDlg : public CCameraBaseDlg {
 public:
  CCameraBinDlg(CameraControlState* s, bool digital) : CCameraBaseDlg(s), digital_(digital) {}
  const char* GetTemplateName() const override { return "IDD_CAMERABIN"; }
  void OnCreated() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool full) override;
  void OnActivityChanged(int on, uint32_t bits) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void MethodChosen();
  void NumberChosen();
  void SelectDigital(int value);
  bool digital_;
};

class CCameraDigitalBinDlg : public CCameraBinDlg {
 public:
  explicit CCameraDigitalBinDlg(CameraControlState* s) : CCameraBinDlg(s, true) {}
};
class CCameraHardwareBinDlg : public CCameraBinDlg {
 public:
  explicit CCameraHardwareBinDlg(CameraControlState* s) : CCameraBinDlg(s, false) {}
};

class CCameraLightSourceDlg : public CCameraBaseDlg, public IParameterSection {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERALIGHTSOURCE"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override;
  // A level reported by the second library (the pane moves the slider).
  void OnParameter(int parameter, int value) override {
    if (parameter == 40) level_ = value;
  }
  // Timer 1: follows levels changed on a family device.
  void OnTimer();
  bool Dragging() const { return dragging_; }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Enabled() const;
  void Show(int level);
  void Moved(int position);
  void Released();
  int level_ = -1;
  bool dragging_ = false;
  QTimer* timer_ = nullptr;
};
