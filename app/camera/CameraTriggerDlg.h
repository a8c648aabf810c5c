// The first section of the camera pane in the layouts made for triggered cameras: the capture
// buttons and boxes, the choice between video mode and trigger mode, and the two groups that
// share one place (the exposure group in video mode, the trigger group in trigger mode). Its
// buttons start and stop trigger runs: one frame, a loop, a counted number of frames, or a
// recording whose frames are triggered.
#pragma once

#include "app/camera/CameraSections.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class CExposureButton;
class Profile;
class CScopeFrame;
class CUpDownCtrl;
class QComboBox;
class QLineEdit;
class QStackedLayout;
class QWidget;
struct ICam;
struct IInternal;

// Timers 1 (the 500 ms trigger time-out) and 2 (one step's delay) of the section. The program
// runs window timers; tests install their own and fire them by hand.
class TriggerTimerSeam {
 public:
  virtual ~TriggerTimerSeam() = default;
  virtual void Start(int id, int ms) = 0;
  virtual void Stop(int id) = 0;
};

// One step of the active frame's sequence as a run plays it: its effective values.
struct TriggerStep {
  uint32_t exposureUs = 0;
  uint16_t gain = 0;
  uint32_t delayMs = 0;
};

class CCameraTriggerDlg : public CCameraBaseDlg, public ICaptureSection {
 public:
  CCameraTriggerDlg(CameraControlState* state, bool singleResolution, bool hasGain);
  ~CCameraTriggerDlg() override;

  const char* GetTemplateName() const override { return "IDD_CAMERATRIGGER"; }
  void InitControls() override;
  void ReleaseCameraHooks() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool full) override;
  void Relayout() override;

  // ICaptureSection
  bool IsStillCaptureNeeded() override;
  int CaptureFormat() override { return format_; }
  void RefillCaptureFormats() override { FillCaptureFormats(); }
  void SetExposureFromView(uint32_t timeUs, int gain, bool automatic) override;
  bool HasGainControls() override { return hasGain_; }
  void ReshowGain() override;
  bool RecordRequestPending() override { return recordPending_; }

  // Operations other parts call.
  void OnTriggerEvent(bool frameArrived);
  void OnSequencerChanged(int count);
  void OnIoOptionsChanged();
  void ApplyTriggerOptions();
  void FillCaptureFormats();
  void ShowGain(uint16_t value);

  // Button handlers and the timer handler.
  void OnSingle();
  void OnLoop();
  void RunMultiple(bool fromButton);
  void OnRecord();
  void OnSnap();
  void OnTriggerOptions();
  void OnTimer(int id);
  void OnTriggerSource();
  void OnTriggerModeRadio();
  void OnVideoMode();

  // Trigger inputs: the time of the three edits in microseconds (0 when not usable), the gain
  // edit (-1 when not usable), the frame count (true when taken).
  uint32_t ReadTriggerTime();
  int ReadTriggerGain(bool showErrors);
  void ShowTriggerTime(uint32_t time);
  bool ApplyTriggerCount(bool showErrors);

  // The section's timers: window timers unless a test installed its own (null: window timers).
  // Timers already running move over, so the ones left behind never fire as well.
  void SetTimerSeam(TriggerTimerSeam* seam);

  bool SingleResolution() const { return singleResolution_; }
  uint16_t GainMin() const { return gainMin_; }
  uint32_t SliderMax() const { return sliderMax_; }
  uint32_t VideoTime() const { return videoTime_; }
  uint16_t Requested() const { return requested_; }
  uint16_t Received() const { return received_; }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  friend class TriggerRunner;
  // Camera access.
  ICam* Cam() const;
  IInternal* Internal() const { return internal_; }
  bool HasIoLines() const;
  uint64_t ModelFlags() const;
  bool HasSoftwareTrigger() const;
  bool HasExternalTrigger() const;
  bool SingleFrameTrigger() const;
  bool HasAnyTrigger() const { return HasSoftwareTrigger() || HasExternalTrigger(); }
  Profile* Prof() const;
  CScopeFrame* Frame() const;
  int SequencerType() const;
  std::vector<TriggerStep> Steps() const;

  // Controls.
  QComboBox* Box(int id) const;
  QLineEdit* Edit(int id) const;
  void EnableIds(std::initializer_list<int> ids, bool on);
  void SetCaption(int id, const QString& text);
  void ShowModeGroup();
  void UpdateMultipleText();
  void RestoreRunCaptions();
  void ApplyModeLayout();
  void EnableTriggerControls();
  void EnableRunButtons();
  void EnableRecordButton();
  void EnableResolutionBoxes(bool on);
  void ShowRealTriggerTime();
  void ApplyPendingTriggerGain();
  void PutTrigger();
  void UpdateStatus();
  void ResetCountdown();
  void PostFrameRateRefresh();
  void SetPaneTriggerActivityOff();
  void NotifyOverlay();
  void ApplyTimeIfValid();
  bool TimeInRange(uint32_t t) const;
  void OnTimeEdited();
  void OnGainEdited();
  void OnCountEdited();
  void OnEnterMessage(int message);

  // Exposure group and capture controls.
  void UpdateExposureEnables();
  void UpdateExposureDisplay();
  void CheckRealExposure(uint32_t previous);
  void RefreshExposure();
  void RefreshGain();
  void RefreshRanges();
  void FillResolutions();
  void UpdateSnapEnable();
  void SaveModeTimes();
  uint32_t RealTime() const;
  void OnAutoExposure();
  void OnTargetMoved(int position);
  void OnExposureMoved(int position);
  void OnGainMoved(int position);
  void OnExposureButton();
  void OnGainButton();
  void OnDefaults();
  void OnOptions();
  void OnRefreshMessage();
  void OnResolutionChosen();
  void OnSnapResolutionChosen();
  void OnFormatChosen();
  void ApplyFormat(int value);
  void SetSnapImages();

  // Runs.
  bool ReadRunInputs(uint32_t& time, int& gain);
  // A run starts: state, caption "ids_stop" (captionId 0: none), controls, the camera's trigger
  // time and gain, the frame's countdown.
  void EnterRun(int run, int captionId, uint32_t time, int gain);
  // The snap resolution box follows the camera's still size index.
  void SelectStillSize(QComboBox* snap);
  void StopRun(int captionId);
  void TakeTick();
  void SendTrigger(unsigned short n);
  bool NeedsRetrigger() const;
  void NextTrigger();
  void ApplyStepAndTrigger(int step);
  void RestartCountdown();
  void CheckTriggerTimeout();
  void StartTimer(int id, int ms);
  void StopTimer(int id);

  bool singleResolution_;
  bool hasGain_;
  IInternal* internal_ = nullptr;
  uint16_t gainMin_ = 0, gainMax_ = 0, gainDefault_ = 0;
  uint32_t expMin_ = 0, expMax_ = 0, expDefault_ = 0, sliderMax_ = 0;
  uint32_t videoTime_ = 0, shownReal_ = 0, triggerTime_ = 0;
  int format_ = 0;
  uint16_t requested_ = 0, received_ = 0;
  QString singleCaption_, loopCaption_, multipleCaption_;
  bool filling_ = false, timeWritten_ = false, gainWritten_ = false, gainChanged_ = false;
  bool autoOffByActivity_ = false, recordPending_ = false, initialised_ = false, dragging_ = false;
  QStackedLayout* groups_ = nullptr;
  QWidget* exposurePage_ = nullptr;
  QWidget* triggerPage_ = nullptr;
  QWidget* timeRow_ = nullptr;
  CExposureButton* timeButton_ = nullptr;
  CExposureButton* gainButton_ = nullptr;
  CUpDownCtrl* secondsSpin_ = nullptr;
  CUpDownCtrl* gainSpin_ = nullptr;
  CUpDownCtrl* countSpin_ = nullptr;
  TriggerTimerSeam* timerSeam_ = nullptr;
  int timerMs_[2] = {0, 0};  // period of timers 1 and 2 while running, else 0
  std::unique_ptr<TriggerTimerSeam> windowTimers_;
};

// The sequencer type of a frame (0 off, 1 software-timed steps, 2 hardware sequencer) and the
// effective values of its current sequence's steps; 0 and none without a frame.
int FrameSequencerType(const CScopeFrame* frame);
std::vector<TriggerStep> FrameSequenceSteps(const CScopeFrame* frame);
// Step 0 of a running sequence takes the section's own trigger time and gain.
void SetFirstSequenceStep(CScopeFrame* frame, uint32_t exposureUs, uint16_t gain);

// The trigger section of the pane's layout (8, 13 or 15), or null.
CCameraTriggerDlg* ActiveTriggerSection();
