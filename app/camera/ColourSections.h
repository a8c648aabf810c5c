// Hue, saturation, brightness, contrast and gamma of the open camera: SDK and second-library
// cameras, UVC and family devices of the capture engine, and fbs devices.
#pragma once

#include "app/camera/CameraSections.h"

#include <array>

// The five values in control order: hue, saturation, brightness, contrast, gamma.
enum HsbValue : int { kHue, kSaturation, kBrightness, kContrast, kGamma, kHsbCount };

class CCameraHsbBaseDlg : public CCameraBaseDlg, public IParameterSection {
 public:
  // variant: 0 SDK and second library, 1 UVC and family devices, 2 fbs devices.
  CCameraHsbBaseDlg(CameraControlState* s, int variant) : CCameraBaseDlg(s), variant_(variant) {}
  const char* GetTemplateName() const override { return "IDD_CAMERAHSB"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnParameter(int parameter, int value) override;
  bool Available(int v) const { return available_[size_t(v)]; }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Colour() const { return state->colorMode == 1; }
  bool Harvex() const;
  bool UvcDevice() const;
  bool Settable(int v) const;
  void Show(int v, int value);
  void ShowDefaults();
  void SetRange(int v, int lo, int hi);
  bool Read(int v, int& value);
  void Send(int v, int value);
  void ReadValues();
  void Probe();
  void SetupHarvex();
  void Moved(int v, int position);
  void Released(int v);
  void Defaults();
  int variant_;
  std::array<bool, kHsbCount> dragging_{}, available_{};
  std::array<int, kHsbCount> defaults_{};
};

class CCameraHSBDlg : public CCameraHsbBaseDlg {
 public:
  explicit CCameraHSBDlg(CameraControlState* s) : CCameraHsbBaseDlg(s, 0) {}
};
class CCameraHSBUvcDlg : public CCameraHsbBaseDlg {
 public:
  explicit CCameraHSBUvcDlg(CameraControlState* s) : CCameraHsbBaseDlg(s, 1) {}
};
class CCameraHSBFbsDlg : public CCameraHsbBaseDlg {
 public:
  explicit CCameraHSBFbsDlg(CameraControlState* s) : CCameraHsbBaseDlg(s, 2) {}
};
