// The exposure and gain section of plain UVC cameras (the engine's devices of no family) and of
// second-library cameras shown in a UVC layout: automatic exposure, low-light compensation,
// exposure time and gain sliders, defaults. A UVC camera sends no reports, so the section
// polls it once a second.
#pragma once

#include "app/camera/CameraSections.h"

class CCameraExposureUvcDlg : public CCameraBaseDlg, public IParameterSection {
 public:
  explicit CCameraExposureUvcDlg(CameraControlState* state);
  const char* GetTemplateName() const override { return "IDD_CAMERAEXPOSURE"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnParameter(int parameter, int value) override { OnParameterChanged(parameter, value); }

  void LoadDirectShowControls();
  void LoadParameterControls();
  void ShowUvcTime();
  void ShowUvcGain(int gain);
  void OnParameterChanged(int parameter, int value);
  void OnAutoExposureBox();
  void OnLowLight();
  void OnDefaults();
  // The one-second poll of timer 1.
  void OnTimer();

  int32_t gainMin = 0, gainMax = 0, gainDefault = 0;
  int32_t timeMin = 0, timeMax = 0, timeDefault = 0;
  int32_t exposureValue = 0;
  bool timeAvailable = false, gainAvailable = false, lowLightAvailable = false;
  bool gainPending = false, timePending = false;
  bool autoOffByActivity = false;

 protected:
  bool BuildTemplate(int templateId) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  bool PlainUvc() const;
  bool Harvex() const;
  void Clear();
  void ApplyEnabling(bool automatic);
  void OnTimeMoved(int position);
  void OnGainMoved(int position);
  int timer_ = 0;
};
