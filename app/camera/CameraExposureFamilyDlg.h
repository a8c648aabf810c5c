// The exposure and gain section of the capture engine's own device families (fbs, his, sam):
// automatic exposure, target (exposure compensation on his devices), time and gain sliders
// with value buttons for typed entry, defaults; a one-second poll while automatic exposure runs.
#pragma once

#include "app/camera/CameraSections.h"

namespace win {
class Clock;
}
class CExposureButton;

class CCameraExposureFbsHisSamDlg : public CCameraBaseDlg, public IExposureSection {
 public:
  explicit CCameraExposureFbsHisSamDlg(CameraControlState* state);
  const char* GetTemplateName() const override { return "IDD_CAMERAEXPOSURE"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool defaultsRestored) override;
  void OnGroupToggled() override { Poll(); }

  void OnAutoExposureClicked() override { OnAutoExposureBox(); }
  void ApplyExposure(uint32_t timeUs, int gain) override { SetExposureFromView(timeUs, gain); }

  void LoadFbsControls();
  void LoadHisSamControls();
  void ShowFamilyTime();
  void ShowFamilyGain();
  void SetExposureFromView(uint32_t timeUs, int gain);
  void OnAutoExposureBox();
  void OnDefaults();
  void OnTimeButton();
  void OnGainButton();
  // The poll of timer 1 (and of a group toggle).
  void Poll();

  int32_t exposureTime = 0, gain = 0;
  int32_t timeMin = 0, timeMax = 0, timeDefault = 0;
  int32_t gainMin = 0, gainMax = 0, gainDefault = 0;
  int32_t autoExposureDefault = 0;
  bool autoOffByActivity = false;
  CExposureButton* timeButton = nullptr;
  CExposureButton* gainButton = nullptr;
  // The clock of the pause between the his reads.
  win::Clock* clock;

 protected:
  bool BuildTemplate(int templateId) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  bool HisAutoProperty() const;
  int TimeToSlider(int32_t time) const;
  void EnableByAuto(bool automatic);
  void ShowTarget(int value);
  void ShowAll(bool automatic, int target);
  void OnTimeMoved(int position);
  void OnGainMoved(int position);
  void OnTargetMoved(int position);
  int timer_ = 0;
};
