// Trigger runs of the trigger section: one frame, a loop, a counted number of frames and a
// recording, triggered by the camera itself or frame by frame from here (optionally through
// the active frame's sequence of steps), with the time-out that repeats a lost trigger.
#include "app/camera/CameraTriggerDlg.h"

#include "app/camera/CameraPane.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TriggerSheet.h"
#include "app/camera/TriggerState.h"
#include "app/frame/Globals.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/LibraryBinding.h"
#include "app/core/Profile.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/TriggeredFrames.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "app/core/CameraOptions.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Clock.h"
#include "sdk/include/ICam.h"

#include <QLineEdit>


namespace {
// Trigger count for a run without end. It is the reason a counted run stops at 65534, one below
// this value; a count of 0 cancels.
constexpr unsigned short kEndless = 0xffff;

// Cutting the clock to 32 bits is harmless for unsigned differences: from 0xFFFFFF00 to 0x100
// still gives 512 ms, so the time-out check survives the wrap.
uint32_t TriggerTickNow() { return uint32_t(win::DefaultClock().NowMs()); }
}  // namespace

void CCameraTriggerDlg::ApplyTriggerOptions() {
  CScopeFrame* f = Frame();
  ICam* c = f && f->Camera() ? f->Camera() : Cam();
  if (!c) return;
  const TriggerState& t = TheTriggerState();
  const int mode = t.mode;
  // Option 11 takes the mode number itself, except that mode 2 with mixed triggering supported and
  // chosen becomes 3.
  c->put_Option(11, mode == 2 && t.mixSupported && t.mixSetting ? 3 : mode);
  if (!TheOpenCameraFlags().sequencer || mode == 0) return;
  const int type = SequencerType();
  // Type 2 hands the list of steps to the camera, which plays it by itself. For type 1 the steps
  // stay here and NextTrigger applies them one by one.
  c->put_Option(51, type == 2 ? 1 : 0);
  if (type != 2) return;
  const std::vector<TriggerStep> steps = Steps();
  c->put_Option(52, int(steps.size()));
  const bool gain = state->engineHandle && state->backendKind == kBackendSdk && c->query_Value("issupportgain") != 0;
  // Step 0 is the section's own trigger time and gain.
  for (size_t i = 1; i < steps.size(); ++i) {
    // The step number is added to a base, one for times and one for gains: step 3 uses options
    // 0x1000003 and 0x2000003.
    c->put_Option(unsigned(0x1000000 + i), int(steps[i].exposureUs));
    if (gain) c->put_Option(unsigned(0x2000000 + i), steps[i].gain);
  }
}

void CCameraTriggerDlg::TakeTick() { TheTriggerState().lastTriggerTick = TriggerTickNow(); }

void CCameraTriggerDlg::SendTrigger(unsigned short n) {
  if (ICam* c = Cam()) c->Trigger(n);
}

void CCameraTriggerDlg::RestartCountdown() {
  CScopeFrame* f = Frame();
  if (f && f->ExposureMode() == 2 && triggerTime_) f->BeginExposureTimer(triggerTime_ / 100000, 2);
}

// Callers must not start a run on false; they check this before they touch the run state. The gain
// is 0 on a camera without gain.
bool CCameraTriggerDlg::ReadRunInputs(uint32_t& time, int& gain) {
  time = ReadTriggerTime();
  if (!time || time < expMin_ || time > expMax_) return false;
  gain = 0;
  if (hasGain_) {
    gain = ReadTriggerGain(true);
    if (gain < 0) return false;
  }
  return true;
}

void CCameraTriggerDlg::StopRun(int captionId) {
  // Stopped first so that a sequence step waiting out its delay cannot send a trigger after the
  // cancel below.
  StopTimer(2);
  SendTrigger(0);
  if (captionId == kIdTriggerSingle) SetCaption(kIdTriggerSingle, singleCaption_);
  else if (captionId == kIdTriggerLoop) SetCaption(kIdTriggerLoop, loopCaption_);
  else UpdateMultipleText();
  TheTriggerState().runState = 0;
  PutTrigger();
  EnableTriggerControls();
  UpdateStatus();
  ResetCountdown();
}

// The caller must have checked Cam(), which is used directly here, and sends the trigger
// afterwards, so gain and time are set before the first frame is exposed. A captionId of 0, used
// for recordings, leaves the captions alone.
void CCameraTriggerDlg::EnterRun(int run, int captionId, uint32_t time, int gain) {
  TheTriggerState().runState = run;
  if (captionId) SetCaption(captionId, LoText("ids_stop"));
  EnableTriggerControls();
  UpdateStatus();
  PutTrigger();
  if (hasGain_) {
    Cam()->put_ExpoAGain(uint16_t(gain));
    gainChanged_ = false;
  }
  if (internal_) internal_->put_ModeTime(1, time);
  triggerTime_ = time;
  ShowRealTriggerTime();
  if (SequencerType() == 2) ResetCountdown();
  else CScopeFrame::StartExposureTimerForActiveFrame(time, 2);
}

// The button toggles: pressed during its own run it stops that run, and during another kind of run
// it does nothing. OnLoop works the same way.
void CCameraTriggerDlg::OnSingle() {
  TriggerState& t = TheTriggerState();
  if (!Cam() || !t.SoftwareOrMix()) return;
  if (t.runState == 1) {
    StopRun(kIdTriggerSingle);
    return;
  }
  uint32_t time = 0;
  int gain = 0;
  if (t.runState != 0 || !ReadRunInputs(time, gain)) return;
  EnterRun(1, kIdTriggerSingle, time, gain);
  TakeTick();
  SendTrigger(1);
}

void CCameraTriggerDlg::OnLoop() {
  TriggerState& t = TheTriggerState();
  ICam* c = Cam();
  if (!c || !t.SoftwareOrMix()) return;
  if (t.runState == 2) {
    StopRun(kIdTriggerLoop);
    return;
  }
  uint32_t time = 0;
  int gain = 0;
  if (t.runState != 0 || !ReadRunInputs(time, gain)) return;
  EnterRun(2, kIdTriggerLoop, time, gain);
  // A camera that can loop gets one endless trigger. Otherwise one frame is requested here, and
  // OnTriggerEvent asks for the next whenever a frame arrives. Steps played from here (type 1)
  // always need the second way.
  if (SequencerType() != 1 && c->query_Value("islooptriggersupport") != 0) {
    SendTrigger(kEndless);
  } else {
    TakeTick();
    SendTrigger(1);
  }
}

// With fromButton false the count, time and gain are checked and set up, but no trigger is sent
// and the run state stays as it is. From the button, a software run enters state 4, and a second
// press stops it.
void CCameraTriggerDlg::RunMultiple(bool fromButton) {
  TriggerState& t = TheTriggerState();
  ICam* c = Cam();
  if (!c || t.mode == 0) return;
  const bool soft = t.SoftwareOrMix();
  if (t.runState == 4 && soft) {
    StopRun(kIdTriggerMultiple);
    return;
  }
  if (!((soft && t.runState == 0) || t.mode == 2)) return;
  uint32_t time = 0;
  int gain = 0;
  if (!ReadRunInputs(time, gain)) return;
  const int type = SequencerType();
  SetFirstSequenceStep(Frame(), time, uint16_t(gain));
  QLineEdit* e = Edit(kIdTriggerCount);
  uint32_t count = 0;
  if (!ReadUnsignedText(e->text().trimmed(), count)) {
    e->setFocus();
    ui::MessageBox(LoText("ids_integerinvalid"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  if (count < 1 || count > 65534) {
    e->setFocus();
    ui::MessageBox(QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 1, 65534), ui::Icon::Information,
                   ui::Buttons::Ok, this);
    return;
  }
  if (count > 1 && t.mode == 2 && SingleFrameTrigger()) return;
  int value = 0;
  if (t.mode == 2 && HasIoLines()) c->IoControl(0, kIoControlBurstCounter, int(count), &value);
  if (Prof()) Prof()->WriteInt("CameraTrigger", "SeqNum", int(count));
  TriggerSequenceCounter() = uint32_t(TheCaptureFileSettings().triggerStart);
  if (fromButton && soft) {
    t.runState = 4;
    SetCaption(kIdTriggerMultiple, LoText("ids_stop"));
  }
  EnableTriggerControls();
  requested_ = uint16_t(count);
  if (CScopeFrame* f = Frame()) {
    f->triggerRequested = uint32_t(count);
    f->triggeredFrames = 0;
  }
  PutTrigger();
  received_ = 0;
  if (soft && type == 1) {
    if (fromButton) NextTrigger();
    return;
  }
  if (internal_) internal_->put_ModeTime(1, time);
  triggerTime_ = time;
  ShowRealTriggerTime();
  if (hasGain_) {
    gainChanged_ = false;
    c->put_ExpoAGain(uint16_t(gain));
  }
  if (type == 2 || !fromButton || !soft) ResetCountdown();
  else CScopeFrame::StartExposureTimerForActiveFrame(time, 2);
  if (!fromButton || !soft) return;
  TakeTick();
  // With a count of 5, single-frame triggering sends one trigger now and OnTriggerEvent causes the
  // other four as frames arrive. Otherwise the camera receives the 5 at once and delivers the
  // frames itself.
  if (SingleFrameTrigger()) {
    CScopeFrame::StartExposureTimerForActiveFrame(time, 2);
    SendTrigger(1);
  } else {
    if (type == 0) CScopeFrame::StartExposureTimerForActiveFrame(time, 1);
    SendTrigger(uint16_t(count));
  }
}

// Tells whether the next frame must be requested from here. For loops the answer has to match the
// choice in OnLoop, or frames would be requested twice or not at all.
bool CCameraTriggerDlg::NeedsRetrigger() const {
  const int type = SequencerType();
  if (TheTriggerState().runState == 4) return SingleFrameTrigger() || type == 1;
  ICam* c = Cam();
  const bool loop = c && c->query_Value("islooptriggersupport") != 0;
  return !(loop && (type == 0 || type == 2));
}

// The number of frames received selects the step, and the list repeats: with 3 steps and 4 frames
// received, step 1 is next. A step with a delay waits on timer 2; received_ does not change
// meanwhile, so OnTimer arrives at the same step.
void CCameraTriggerDlg::NextTrigger() {
  const std::vector<TriggerStep> steps = Steps();
  if (TheTriggerState().SoftwareOrMix() && SequencerType() == 1 && !steps.empty()) {
    const size_t step = received_ % steps.size();
    if (steps[step].delayMs) {
      StartTimer(2, int(steps[step].delayMs));
      CScopeFrame::StartExposureTimerForActiveFrame(steps[step].delayMs, 3);
    } else {
      ApplyStepAndTrigger(int(step));
    }
    return;
  }
  RestartCountdown();
  TakeTick();
  SendTrigger(1);
}

// The list is read afresh, so the index is checked against its present length. An exposure or gain
// of 0 in a step leaves the camera's current value in place.
void CCameraTriggerDlg::ApplyStepAndTrigger(int step) {
  const std::vector<TriggerStep> steps = Steps();
  if (step < 0 || size_t(step) >= steps.size()) return;
  const TriggerStep& s = steps[size_t(step)];
  if (CScopeFrame* f = Frame()) f->BeginExposureTimer(s.exposureUs / 100000, 2);
  if (s.exposureUs && internal_) internal_->put_ModeTime(1, s.exposureUs);
  if (hasGain_ && s.gain)
    if (ICam* c = Cam()) c->put_ExpoAGain(s.gain);
  TakeTick();
  SendTrigger(1);
}

void CCameraTriggerDlg::OnTriggerEvent(bool frameArrived) {
  TriggerState& t = TheTriggerState();
  const int run = t.runState;
  if (!frameArrived) {
    // A lost trigger is repeated only while a frame is still awaited from here. received_ is not
    // touched, so the missing frame stays outstanding and the run still delivers its full count.
    const bool go = run == 1 || (run == 4 && received_ < requested_) || ((run == 2 || run == 3) && NeedsRetrigger());
    if (!t.triggerRetry || !t.SoftwareOrMix() || !Cam() || !HasAnyTrigger() || run == 0 || !go) return;
    RestartCountdown();
    TakeTick();
    SendTrigger(1);
    return;
  }
  if (t.mode == 2 && run == 0) {
    // Frames triggered from outside are merely counted; with no count requested they are ignored.
    if (requested_) {
      ++received_;
      if (received_ == requested_) UpdateStatus();
    }
  } else if (run == 1) {
    t.runState = 0;
    PutTrigger();
    EnableTriggerControls();
    ResetCountdown();
    SetCaption(kIdTriggerSingle, singleCaption_);
    UpdateStatus();
  } else if (run == 4) {
    ++received_;
    // With 3 requested, frames 1 and 2 go on here and the third ends the run below.
    if (received_ < requested_) {
      if (NeedsRetrigger()) NextTrigger();
    } else {
      t.runState = 0;
      PutTrigger();
      EnableTriggerControls();
      ResetCountdown();
      UpdateMultipleText();
      UpdateStatus();
      ApplyTriggerCount(false);
    }
  } else if (run == 2 || run == 3) {
    RestartCountdown();
    if (NeedsRetrigger()) {
      TakeTick();
      SendTrigger(1);
    }
  }
}

void CCameraTriggerDlg::OnTimer(int id) {
  if (id == 2) {
    // Makes the timer fire once per delay. The run may have ended or changed in the meantime, so
    // its state is checked again before the step is applied.
    StopTimer(2);
    ResetCountdown();
    const TriggerState& t = TheTriggerState();
    const std::vector<TriggerStep> steps = Steps();
    if (t.runState == 4 && t.SoftwareOrMix() && received_ < requested_ && SequencerType() == 1 && !steps.empty())
      ApplyStepAndTrigger(int(received_ % steps.size()));
    return;
  }
  if (id == 1) CheckTriggerTimeout();
}

void CCameraTriggerDlg::CheckTriggerTimeout() {
  const TriggerState& t = TheTriggerState();
  ICam* c = Cam();
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  const int layout = p ? p->LayoutType() : 0;
  if (!c || !HasAnyTrigger() || (layout != 8 && layout != 13) || !t.SoftwareOrMix() || !SingleFrameTrigger()) return;
  const int run = t.runState;
  if (!(run == 1 || (run == 4 && received_ < requested_ && SequencerType() == 0))) return;
  // A percentage of the exposure, then two allowances in milliseconds. With these values a 10 s
  // exposure gives 14200 and 18000 ms, and the larger one counts; the first wins only beyond 200
  // s. The 64-bit arithmetic matters: 102 times 300000000 µs no longer fits 32 bits.
  uint32_t record[3] = {102, 4000, 8000};
  c->ReadPtr("triggertimeout", record, 0);
  const uint64_t time = triggerTime_;
  const uint64_t a = (uint64_t(record[0]) * time / 100 + uint64_t(record[1]) * 1000) / 1000;
  const uint64_t b = time / 1000 + record[2];
  const uint64_t timeout = std::max(a, b);
  if (uint32_t(TriggerTickNow() - t.lastTriggerTick) <= timeout) return;
  RestartCountdown();
  TakeTick();
  SendTrigger(1);
}

// The button has three roles: a quick save in button mode 1, the ordinary record command in video
// mode, and otherwise start or stop of a triggered recording, run state 3. In video mode
// recordPending_ swallows further presses while a command is pending.
void CCameraTriggerDlg::OnRecord() {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  QObject* window = p ? p->ActiveCaptureWindow() : nullptr;
  if (!window) return;
  TriggerState& t = TheTriggerState();
  if (t.captureButtonMode == 1) {
    if (auto* f = dynamic_cast<CScopeFrame*>(window); f && f->View()) f->View()->QuickSave();
    return;
  }
  if (t.mode == 0) {
    if (recordPending_) return;
    recordPending_ = true;
    SaveModeTimes();
    if (p->Env().mainFrame) ui::Send(p->Env().mainFrame, msg::kCommand, kRecordCommand, 0);
    return;
  }
  if (!t.SoftwareOrMix()) return;
  ICam* c = Cam();
  TrelvoSource* s = state->engineHandle;
  if (!c || !s) return;
  if (t.runState == 3) {
    // Triggers are cancelled before the recording is closed, so no further frames are requested
    // for it.
    SendTrigger(0);
    trelvo_stop_record(s);
    t.runState = 0;
    PutTrigger();
    EnableTriggerControls();
    UpdateStatus();
    ResetCountdown();
    p->SetActivityFlags(trelvo_frecording(s) != 0, kActivityRecording);
    return;
  }
  if (t.runState != 0) return;
  uint32_t time = 0;
  int gain = 0;
  if (!ReadRunInputs(time, gain)) return;
  if (CScopeFrame* f = Frame()) {
    f->triggerRequested = uint32_t(-1);
    f->triggeredFrames = 0;
  }
  if (p->Env().astronomy) {
    QString path;
    int timeLimit = 0, frameLimit = 0;
    if (!MakeRecordFileName(true, path, timeLimit, frameLimit) || path.isEmpty()) return;
    const std::u16string wide = path.toStdU16String();
    trelvo_record_astro(s, wide.c_str(), timeLimit, frameLimit);
  } else {
    CaptureFileSettings& settings = TheCaptureFileSettings();
    int showRename = settings.recordRename ? 1 : 0;
    const int before = showRename;
    if (trelvo_record_micro(s, settings.quickRecord ? 1 : 0, &showRename) >= 0 && showRename != before) {
      settings.recordRename = showRename != 0;
      if (Prof()) Prof()->WriteInt("Record", "ShowRenameDlg", showRename);
    }
  }
  // The engine is asked whether it is really recording. If the start failed or was cancelled, the
  // run state is still 0 and no trigger has been sent.
  if (!trelvo_frecording(s)) return;
  EnterRun(3, 0, time, gain);
  if (SequencerType() == 0 && c->query_Value("islooptriggersupport") != 0) {
    SendTrigger(kEndless);
  } else {
    TakeTick();
    SendTrigger(1);
  }
  p->SetActivityFlags(1, kActivityRecording);
}

void CCameraTriggerDlg::OnTriggerOptions() {
  const TriggerState& t = TheTriggerState();
  CScopeFrame* f = Frame();
  if (t.mode == 0 || (t.SoftwareOrMix() && t.runState != 0) || !f) return;
  TriggerSheetArgs args = FrameTriggerSheetArgs(*f, CaptureFormat());
  // Both callbacks capture this, so the section must outlive their use by the sheet.
  args.onSequencerChanged = [this](int count) { OnSequencerChanged(count); };
  args.onIoOptionsChanged = [this] { OnIoOptionsChanged(); };
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  if (const KestrixApi* k = p ? p->Env().kestrix : nullptr) {
    args.writeUart = k->writeUart;
    args.readUart = k->readUart;
  }
  RunTriggerSheet(args);
}
