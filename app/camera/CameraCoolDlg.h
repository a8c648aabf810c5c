// The thermal hardware of SDK cameras: the cooler (on/off, target temperature in the user's
// unit, fan, power) and the sensor-window heater.
#pragma once

#include "app/camera/CameraSections.h"

#include <QString>

class QTimer;


// CreateSection runs InitControls before RefreshFromCamera, so the caption and timer are ready by
// the first refresh.
class CCameraCoolDlg : public CCameraBaseDlg, public IRefreshSection {
 public:
  explicit CCameraCoolDlg(CameraControlState* state);
  const char* GetTemplateName() const override { return "IDD_CAMERACOOL"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }
  // The temperature preference changed.
  void UpdateState() override { ShowTemperatureUnitLabel(); }

  void ShowTemperatureUnitLabel();
  void ShowTargetTemperature();
  void ShowPower();
  void ApplyTargetTemperature();
  void OnTimer(int id);

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void OnSwitch(bool on);
  void OnFanMoved(int position);
  bool HasFlag(uint64_t bit) const;

  // The caption as it stood at InitControls, without a unit.
  QString targetLabel_;
  // Nonzero from the first typed change until ApplyTargetTemperature runs; OnSwitch uses it to
  // decide whether Apply is enabled.
  int targetDirty_ = 0;
  // Null until InitControls; the section is its Qt parent and deletes it.
  QTimer* timer_ = nullptr;
};

// Needs no timer or Apply step: its one slider writes directly to the camera.
class CCameraHeatDlg : public CCameraBaseDlg {
 public:
  explicit CCameraHeatDlg(CameraControlState* state);
  const char* GetTemplateName() const override { return "IDD_CAMERACOOL"; }
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }

 protected:
  bool BuildTemplate(int templateId) override;
};
