// Sensor options of SDK cameras, one camera option per control, read at every refresh and
// written at every change: shutter, output lanes, CDS, HDR, dynamic defect correction and
// voltage bias; and the engine's own device dialogs for DirectShow devices.
#pragma once

#include "app/camera/CameraSections.h"

// Trackbar 1409 from 0 to 100 with "0 (disabled)" and "100" at its ends. Also the first step
// of the noise-reduction section.
void InitPercentScale(CCameraBaseDlg* section);

// The other sections here inherit the base constructor. This one declares its own, so a change to
// the base constructor's parameters has to be carried over here by hand.
class CCameraShutterDlg : public CCameraBaseDlg {
 public:
  explicit CCameraShutterDlg(CameraControlState* s);
  const char* GetTemplateName() const override { return "IDD_CAMERAMISC"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool defaultsRestored) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void ReadAntiShutter();
  void ReadShutterMode();
  void ReadMechanical();
  void Defaults();
};

// There is no InitControls override, so the base class version runs for this section.
class CCameraLaneDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERALANE"; }
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool defaultsRestored) override;

 protected:
  bool BuildTemplate(int templateId) override;
};

// OnSettingsReloaded is not overridden here, unlike in the other sections, so the base class
// decides what a settings reload does.
class CCameraFormatDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAFORMAT"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  // Both arguments are ignored, so the section is refreshed after an activity change of whatever
  // kind.
  void OnActivityChanged(int, uint32_t) override { RefreshFromCamera(); }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool PlainDevice() const;
  void Post(int command);
};

class CCameraCdsDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERACDS"; }
  // This is the whole set-up of the section, so a change to InitPercentScale also changes the
  // range and end texts here.
  void InitControls() override { InitPercentScale(this); }
  void RefreshFromCamera() override;
  // The flag makes no difference: after a plain reload and after a return to defaults alike, the
  // section is simply refreshed.
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Set(int value);
};

class CCameraHdrDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAHDR"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool defaultsRestored) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void MoveHalf(bool k, int position);
};

class CCameraDynamicDefectDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERADYNAMIC_DEFECT"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool defaultsRestored) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Show(int dead, int hot);
  void MoveHalf(bool dead, int position);
  // Both values go in one call, so a caller that changes one of them must supply a value for the
  // other as well.
  void Write(int dead, int hot);
};

// As in the lane section, InitControls is left to the base class.
class CCameraVoltageBiasDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAVOLTAGE_BIAS"; }
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool defaultsRestored) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Set(int value);
};
