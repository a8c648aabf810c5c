// White balance of the cameras that are not SDK cameras: second-library cameras by temperature
// and tint or by red, green and blue gains, UVC devices by their colour temperature, and the
// engine's fbs and his devices by their gains with three modes.
#pragma once

#include "app/camera/CameraSections.h"

#include <array>

class QSlider;

// Second library, temperature and tint: the once variant ("White Balance") or the check variant
// ("Auto White Balance"). Only for cameras without gains (record flag 0x40 clear).
class CCameraNetWBDlg : public CCameraBaseDlg, public IParameterSection {
 public:
  CCameraNetWBDlg(CameraControlState* s, bool check) : CCameraBaseDlg(s), check_(check) {}
  const char* GetTemplateName() const override { return "IDD_CAMERAWB"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override;
  void OnParameter(int parameter, int value) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Usable() const;
  bool Adjustable() const;
  void Moved(int slider, int position);
  void Released(int slider);
  void Defaults();
  bool check_;
};

class CCameraNetOnceWBDlg : public CCameraNetWBDlg {
 public:
  explicit CCameraNetOnceWBDlg(CameraControlState* s) : CCameraNetWBDlg(s, false) {}
};
class CCameraNetCheckWBDlg : public CCameraNetWBDlg {
 public:
  explicit CCameraNetCheckWBDlg(CameraControlState* s) : CCameraNetWBDlg(s, true) {}
};

// Second library, red, green and blue gains (record flag 0x40): with "White Balance" (once),
// "Auto White Balance" (check) or the three mode radios (his kind, record flag 0x800).
class CCameraNetGainWBDlg : public CCameraBaseDlg, public IParameterSection {
 public:
  enum Variant { kOnceButton, kAutoCheck, kModeRadios };
  CCameraNetGainWBDlg(CameraControlState* s, Variant v) : CCameraBaseDlg(s), variant_(v) {}
  const char* GetTemplateName() const override { return "IDD_CAMERAWB"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnParameter(int parameter, int value) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Usable() const;
  bool AnyAdjustable() const;
  void EnableSliders(int mode);
  void ShowMode(int mode);
  void SetMode(int mode);
  void Moved(int colour, int position);
  void Released(int colour);
  void Defaults();
  Variant variant_;
  std::array<bool, 3> adjustable_{};
};

class CCameraNetOnceGainWBDlg : public CCameraNetGainWBDlg {
 public:
  explicit CCameraNetOnceGainWBDlg(CameraControlState* s) : CCameraNetGainWBDlg(s, kOnceButton) {}
};
class CCameraNetCheckGainWBDlg : public CCameraNetGainWBDlg {
 public:
  explicit CCameraNetCheckGainWBDlg(CameraControlState* s) : CCameraNetGainWBDlg(s, kAutoCheck) {}
};
class CCameraNetHisWBDlg : public CCameraNetGainWBDlg {
 public:
  explicit CCameraNetHisWBDlg(CameraControlState* s) : CCameraNetGainWBDlg(s, kModeRadios) {}
};

// Colour temperature only: a UVC device through the video amplifier's white balance, or a
// second-library camera with UVC-style controls (record flag 0x20).
class CCameraWBUvcDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAWB"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  // Timer 1: the device's value and mode again.
  void Poll();

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Harvex() const;
  void Show(int value);
  void AutoClicked();
  void Moved(int position);
  void Defaults();
  long min_ = 2000, max_ = 15000, default_ = 6503, capabilities_ = 0;
};

// Gains of the engine's fbs and his devices with the modes "Global Auto", "Manual" and "ROI".
// Template 1607 has three gains (newer his devices), 1373 red and blue (fbs and older his).
class CCameraWBFbsHisBaseDlg : public CCameraBaseDlg, public IRefreshSection {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAWB"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override;
  void OnGroupToggled() override { ReadGains(); }
  // The gains again while an automatic mode may change them; only changed values move.
  void ReadGains();
  void UpdateState() override { ReadGains(); }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool ThreeGains() const { return templateId_ == 1607; }
  bool NewerHis() const { return His() && ThreeGains() && (state->familyFlags & kFamilyHisGen10); }
  bool Expanded() const;
  bool ReadValues(bool ranges);
  void ShowValues();
  void ApplyMode(int mode);
  void SetMode(int mode);
  void Moved(int colour, int position);
  void Send(int colour);
  void Defaults();
  int templateId_ = 1373;
  std::array<int, 3> value_{};                  // red, green, blue
  std::array<int, 3> min_{}, max_{}, def_{18, 18, 18};
  int modeMin_ = 0, modeMax_ = 2, modeDef_ = 1;
};

class CCameraWBFamilyDlg : public CCameraWBFbsHisBaseDlg {
 public:
  using CCameraWBFbsHisBaseDlg::CCameraWBFbsHisBaseDlg;
};
class CCameraWBHisDlg : public CCameraWBFbsHisBaseDlg {
 public:
  using CCameraWBFbsHisBaseDlg::CCameraWBFbsHisBaseDlg;
};
