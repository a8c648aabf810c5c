// The focus section (focus motor of SDK cameras, harvex cameras with focus, his devices with a
// generation 40-59 lens controller) and the focus-and-zoom section (harvex cameras with focus
// and zoom, his devices with a generation 60-79 lens controller).
#pragma once

#include "app/camera/CameraSections.h"
#include "app/camera/FocusControls.h"

#include <array>
#include <optional>

class QSlider;
class QTimer;

// The focus-motor record as the camera fills it.
struct FocusMotorRecord {
  int32_t maxPosition, minPosition, unused0, distanceAtMax, distanceAtMin, unused1, unused2;
};
static_assert(sizeof(FocusMotorRecord) == 28);

// The pieces both sections share: the backend in use and the timers.
class CFocusSectionBase : public CCameraBaseDlg, public IFocusSection {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAAF"; }
  bool Polling() const { return polling_; }
  // Timer 2 hands over to timer 1; timer 1 polls his devices while the focus moves by itself.
  virtual void OnTimer(int id);

 protected:
  // Backends: harvex and his conditions are the section's own.
  bool Harvex(uint32_t flag) const;
  bool His(uint32_t flag) const;
  int HarvexGet(int parameter, int preset) const;
  void HarvexPut(int parameter, int value) const;
  const HarvexParamInfo& Param(int n) const { return state->harvexDevice.params[n]; }
  void StartTimers();
  virtual void PollHis() = 0;
  QSlider* Slider(int id) const;
  void MoveSlider(int id, int position);
  // Moves the slider one position up ("+", toward the maximum value) or down; the value it
  // then stands for, or nothing at the end of its range.
  std::optional<int> StepSlider(int id, bool up, int min, int max);
  // A reported value: the slider follows it; false when it already stood there.
  bool FollowValue(int id, int value, int min, int max);
  void Enable(std::initializer_list<int> ids, bool on);

  bool polling_ = false;
  QTimer* timer1_ = nullptr;
  QTimer* timer2_ = nullptr;
};

class CCameraAfDlg : public CFocusSectionBase {
 public:
  explicit CCameraAfDlg(CameraControlState* state);
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnFocusNotify(int code, int value) override;

  void ShowFocusValue(int value, bool withDistance);
  void SetFocusFromSlider(int position);
  QString GetDistanceText() const;
  void OnStep(bool up);
  void OnDistanceEntry();
  void OnPositionEntry();

 protected:
  bool BuildTemplate(int templateId) override;
  void PollHis() override;

 private:
  int Backend() const;  // 1 SDK, 2 harvex, 3 his, 0 none
  bool FocusEngine() const;
  void Range(int& min, int& max) const;
  void Distances(int& dMin, int& dMax) const;
  void WritePosition(int value);
  bool WriteMode(int mode);
  void ShowMode(int mode);

  FocusMotorRecord motor_{};
  std::array<int32_t, 3> hisFocusRange_{}, hisDistanceRange_{};
};

class CCameraAfdmDlg : public CFocusSectionBase {
 public:
  explicit CCameraAfdmDlg(CameraControlState* state);
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnFocusNotify(int code, int value) override;
  void OnZoomNotify(int value) override;

  void ShowZoomValue(int tenths);
  void ShowAutoState();
  void ShowManualState();
  void EnsureAutoShown();
  void OnResetDone();
  void SetFocusFromSlider(int position);
  void SetZoomFromSlider(int position);
  void OnFocusStep(bool up);
  void OnZoomStep(bool up);
  void OnReset();
  void OnFocusEntry();
  void OnZoomEntry();
  bool ResetRunning() const { return resetRunning_; }

 protected:
  bool BuildTemplate(int templateId) override;
  void PollHis() override;

 private:
  int Backend() const;  // 2 harvex, 3 his, 0 none
  void FocusRange(int& min, int& max, int& def) const;
  void ZoomRange(int& min, int& max, int& def) const;
  void WriteFocus(int v);
  void WriteZoom(int v);
  void ShowFocusNumber(int v);

  bool resetRunning_ = false;
  std::array<int32_t, 3> hisFocusRange_{}, hisZoomRange_{};
};
