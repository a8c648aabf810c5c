// The exposure and gain section of cameras of the camera library (kind 1) and of the second
// library (kind 2): automatic exposure, its target (or exposure compensation), the time on
// the cubic slider, the gain, value buttons for typed entry, defaults and the options dialog.
#pragma once

#include "app/camera/CameraSections.h"

#include <QRect>

class CExposureButton;
struct ICam;

class CCameraExposureBaseDlg : public CCameraBaseDlg, public IExposureSection, public IParameterSection {
 public:
  CCameraExposureBaseDlg(CameraControlState* state, bool harvexLayout);
  ~CCameraExposureBaseDlg() override;
  const char* GetTemplateName() const override { return "IDD_CAMERAEXPOSURE"; }
  void InitControls() override;
  void ReleaseCameraHooks() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool defaultsRestored) override;

  void OnAutoExposureClicked() override { OnAutoExposureBox(); }
  void ApplyExposure(uint32_t timeUs, int gain) override { SetExposureFromView(timeUs, gain); }
  void ReshowGain() override;
  void OnParameter(int parameter, int value) override { OnParameterChanged(parameter, value); }

  void LoadExposureRanges();
  void ShowExposureTime();
  void ShowGain(uint16_t gain);
  void OnAutoExposureToggled(bool on);
  void ApplyAePolicyToControls();
  void NotifyFrameOfExposure(uint32_t previous);
  void OnParameterChanged(int parameter, int value);
  void SetExposureFromView(uint32_t time, int gain);
  // The handler of the automatic exposure box (1129).
  void OnAutoExposureBox();
  void OnDefaults();
  void OnOptions();
  void OnTimeButton();
  void OnGainButton();
  // Registered with the camera: posts 1182 to the section named by the context.
  static void ExposureCallback(void* context);

  uint16_t gainMin = 0, gainMax = 0, gainDefault = 0;
  uint32_t timeMin = 0, timeMax = 0, timeDefault = 0;
  uint32_t exposureTime = 0, shownTime = 0;
  bool autoOffByActivity = false, gainPending = false, timeDragging = false, targetPending = false;
  bool manualControls = true;
  CExposureButton* timeButton = nullptr;
  CExposureButton* gainButton = nullptr;
  RECT timeButtonRect{}, gainButtonRect{};

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  ICam* Cam() const;
  bool Harvex() const;
  bool CompensationMode() const;
  bool NoCompensation() const;
  bool NoAutoExposure() const;
  bool ReadTarget(int& target);
  bool ReadTime(uint32_t& time);
  bool ReadGain(uint16_t& gain);
  uint32_t RealTime();
  void ShowTarget(int target);
  void OnRefreshMessage(LPARAM what);
  void OnTargetMoved(int position);
  void OnTimeMoved(int position);
  void OnGainMoved(int position);

  bool harvexLayout_;
};

class CCameraExposureDlg : public CCameraExposureBaseDlg {
 public:
  explicit CCameraExposureDlg(CameraControlState* state);
};

class CCameraExposureHarvexDlg : public CCameraExposureBaseDlg {
 public:
  explicit CCameraExposureHarvexDlg(CameraControlState* state);
};
