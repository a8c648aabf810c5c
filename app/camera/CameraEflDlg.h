// The lens section: cameras with an electronically controlled lens (SDK cameras with the
// auto-focus engine, harvex cameras and his devices with a generation 80 lens controller). It
// shows the lens, its focal length and its own MF/AF switch, drives focus and aperture, sets
// the focus modes and the working-distance limit, and polls the lens twice a second.
#pragma once

#include "app/camera/CameraSections.h"

#include <cstdint>

class QTimer;
struct LensInfo;

// The lens as the section works on it.
struct LensInfoRecord {
  uint16_t lensId = 0;
  uint8_t manualFocus = 0;  // 0x80: the lens's own switch is on manual focus
  uint16_t efl = 0;         // effective focal length, mm
  int16_t focusMax = 0, focusCurrent = 0, focusMin = 0;
  uint8_t apertureMax = 0;  // exclusive end of the aperture indexes
  uint8_t apertureMin = 0;
  uint8_t apertureCurrent = 0;  // counted from apertureMin
  int32_t apertureCount = 0;
  const char* const* fNumbers = nullptr;  // the first for apertureMin
  const char* name = nullptr;
};

// The lens focus step the camera library gave at start-up (5 when it gave none or 0).
int& LensFocusStepSetting();

// Lens focus modes, sent and read back as the lens state.
enum LensMode : int { kLensCalibrate = 0, kLensManual = 1, kLensOnce = 2, kLensAuto = 3 };

// The lens record of an SDK camera's lens information: its aperture indexes are the engine's
// stops, so that index i is what the engine takes as stop i. E_INVALIDARG without stops.
HRESULT LensRecordFromSdk(const LensInfo& info, LensInfoRecord& record);

class CCameraEflDlg : public CCameraBaseDlg {
 public:
  explicit CCameraEflDlg(CameraControlState* state);
  const char* GetTemplateName() const override { return "IDD_CAMERAAF"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void Relayout() override;

  bool IsUsable() const;
  HRESULT GetLensState(int& state) const;
  HRESULT ReadLensInfo(LensInfoRecord& record) const;
  // Timers: 2 the poll, 3 and 4 the focus and aperture sliders' return to the lens's values.
  void OnTimer(int id);
  bool LensKnown() const { return lensKnown_; }
  bool FocusIdle() const { return focusIdle_; }
  bool ApertureIdle() const { return apertureIdle_; }
  const LensInfoRecord& Current() const { return current_; }
  // Command handlers.
  void OnCalibrate();
  void OnAuto();
  void OnManual();
  void OnOnce();
  void OnFocusStep(bool up);
  void OnApertureStep(bool up);
  void OnFocusSlider(int position);
  void OnApertureSlider(int position);
  // The focus and aperture sliders were released.
  void OnFocusReleased();
  void OnApertureReleased();

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  CCameraPane* Pane() const;
  int Backend() const;  // 1 SDK, 2 harvex, 3 his, 0 none
  int HarvexGet(int parameter, int32_t& value) const;
  void HarvexPut(int parameter, int value) const;
  void SetFocusMode(int mode);
  void SetFocusPosition(int position);
  void SetAperture(int index);
  void ShowMode(int state);
  void ShowMfAf(int state);
  void UpdateFromLensInfo(int state);
  void RebuildFocusSlider();
  void RebuildApertureSlider();
  void ShowFocusSliderValue(int position);
  void ShowApertureIndex(int index);
  void EnableSliders(bool on);
  void EnableModeControls(bool on);
  void CheckModeButtons(int state);
  void LoadLimitText(int id, const char* key);
  int LimitValue(int id) const;

  QString onceCaption_;
  bool lensKnown_ = false;
  bool apertureIdle_ = true, focusIdle_ = true;
  LensInfoRecord current_, previous_;
  QTimer* timer2_ = nullptr;
  QTimer* timer3_ = nullptr;
  QTimer* timer4_ = nullptr;
};
