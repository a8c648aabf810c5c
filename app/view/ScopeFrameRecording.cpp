// Recording, time lapse and batch record of a live window: the engine's video recording, frames
// grabbed on a timer or on every frame and handed to the background writers, and a series of
// recordings with a pause between them.
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <climits>

#include "app/camera/CameraControlState.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/EngineCallbacks.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrameMessages.h"
#include "app/shell/AutoCaptureNames.h"
#include "app/shell/AutoSheet.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/Magnification.h"
#include "app/core/Profile.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureMetadata.h"
#include "app/view/CaptureQueues.h"
#include "app/view/CaptureSnapshot.h"
#include "app/view/LiveFrameSink.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/TimeLapseRun.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewSaving.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Clock.h"
#include "sdk/include/ICam.h"

namespace {

// Runs three kinds of capture on a live frame that exclude one another: a single recording, a
// batch of recordings and a time lapse. A batch moves from file to file through ContinueBatch,
// which counts a finished recording and starts a pause timer, and OnBatchTimer, which starts the
// next one. A time lapse gets its images from a timer or from the engine's own threads, both
// through sink_, so CreateEngineSink has to come before any time lapse call. Stopping follows a
// fixed order: the sources of frames end first, then running callbacks are waited for, and only
// then may the end marker of an AVI be queued.
constexpr UINT kMsgTimeLapse = 1326;
constexpr uint32_t kOpenRecordFolder = 140, kSourceDialog = 30801;

// The pane's hook is optional; without it the activity is not shown and the capture goes on as
// usual.
void SetPaneActivity(int bit, bool on) {
  if (Capture().setActivityBit) Capture().setActivityBit(bit, on);
}

// Records into the next record file with its time and frame limits.
void RecordToNextFile(TrelvoSource* s, bool allowRename) {
  QString path;
  int timeLimit = 0, frameLimit = 0;
  // Returns without a word when no name is made. Callers learn whether a recording began by asking
  // trelvo_frecording afterwards.
  if (!MakeRecordFileName(allowRename, path, timeLimit, frameLimit) || path.isEmpty()) return;
  const std::u16string wide = path.toStdU16String();
  trelvo_record_astro(s, wide.c_str(), timeLimit, frameLimit);
}

// Returns false for an empty or missing folder and opens nothing. The application's own hook takes
// precedence over the desktop's file manager.
bool ShowFolder(const QString& folder) {
  if (folder.isEmpty() || !QDir(folder).exists()) return false;
  if (Capture().showFolder) return Capture().showFolder(folder);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

// ---- recording ---------------------------------------------------------------------------------

bool CScopeFrame::CanStartRecording() const {
  TrelvoSource* s = engineSource;
  // A new recording needs a previewing source of kind 1 or 3 and no other capture under way: no
  // pending still, batch, time lapse or recording.
  return kind_ == kLive && s && !stillPending_ && !batchActive_ && !TimeLapseRunning() && trelvo_fpreviewing(s) &&
         !trelvo_frecording(s) && (sourceKind == 1 || sourceKind == 3);
}

// Stops a running recording or starts a new one. If the source can do neither, the pane's activity
// is still brought in line with the engine.
void CScopeFrame::ToggleRecording(bool quickRecord) {
  TrelvoSource* s = engineSource;
  if (!s) return;
  if (trelvo_frecording(s)) {
    trelvo_stop_record(s);
  } else if (kind_ == kLive && trelvo_fpreviewing(s) && !stillPending_ && !TimeLapseRunning() &&
             !trelvo_fbroadcasting(s)) {
    recordFreeMiB_ = -1;
    recordStatusTicks_ = 0;
    if (!Env().astronomy) {
      CaptureFileSettings& settings = TheCaptureFileSettings();
      // The engine reads this flag and can change it. It is kept as an int for the call and
      // compared with its old value, so the profile is written only when a successful call has
      // changed it.
      int showRename = settings.recordRename ? 1 : 0;
      const int before = showRename;
      if (trelvo_record_micro(s, settings.quickRecord || quickRecord ? 1 : 0, &showRename) >= 0 &&
          showRename != before) {
        settings.recordRename = showRename != 0;
        if (Env().profile) Env().profile->WriteInt("Record", "ShowRenameDlg", showRename);
      }
    } else {
      // In astronomy mode the name and the limits on time and frames are made here instead of by
      // the engine's own record call.
      RecordToNextFile(s, true);
    }
  }
  // Asked of the engine rather than assumed, since a start can fail.
  SetPaneActivity(kActivityRecording, trelvo_frecording(s) != 0);
  // When a recording of a batch was stopped by hand, this counts it as done and goes on with the
  // series. It does nothing without a batch or while the engine is still recording.
  ContinueBatch();
}

void CScopeFrame::OnRecordStateChanged(int state) {
  // A file that could not be written ends the recording, the batch's as well.
  if (state == 2) {
    // The batch is ended before the message box opens, so that nothing handled while the box is up
    // can continue it.
    batchActive_ = false;
    batchStartTick_ = batchTotal_ = batchDelaySeconds_ = 0;
    UpdateRecordStatus();
    ui::MessageBox(LoText("ids_recordwritefail"), ui::Icon::Warning);
    return;
  }
  if (batchActive_ && state == 1) ContinueBatch();
}

void CScopeFrame::ContinueBatch() {
  TrelvoSource* s = engineSource;
  if (!batchActive_ || (s && (trelvo_frecording(s) || trelvo_fbroadcasting(s)))) return;
  // With a total of 3, the first two finished recordings give 1 and 2 and start a pause; the third
  // gives 3 and ends the batch.
  ++batchDone_;
  if (batchDone_ < batchTotal_) {
    batchStartTick_ = CaptureTickNow();
    // The multiplication is done in 64 bits and capped to what the timer takes. The longest delay
    // that ToggleBatchRecord lets through, 36000 s, gives 36,000,000 ms.
    StartTimer(batchTimer_, int(std::min<uint64_t>(uint64_t(batchDelaySeconds_) * 1000, INT_MAX)),
               [this] { OnBatchTimer(); });
    // One pause leads to one recording; the next pause is started by ContinueBatch once that
    // recording has ended.
    batchTimer_->setSingleShot(true);
    return;
  }
  batchActive_ = false;
  batchStartTick_ = batchTotal_ = batchDelaySeconds_ = 0;
}

bool CScopeFrame::BatchTimerActive() const { return batchTimer_ && batchTimer_->isActive(); }

void CScopeFrame::OnBatchTimer() {
  if (batchTimer_) batchTimer_->stop();
  TrelvoSource* s = engineSource;
  // Everything is tested again because the pause can last for hours, in which the source may have
  // gone, stopped its preview or been taken by another capture.
  if (!batchActive_ || batchDone_ >= batchTotal_ || !s || kind_ != kLive || sourceKind != 1 ||
      !trelvo_fpreviewing(s) || stillPending_ || TimeLapseRunning() || trelvo_frecording(s) || trelvo_fbroadcasting(s))
    return;
  recordFreeMiB_ = -1;
  recordStatusTicks_ = 0;
  // Recordings of a batch pass false for the rename, where a single recording passes true.
  RecordToNextFile(s, false);
  SetPaneActivity(kActivityRecording, trelvo_frecording(s) != 0);
}

bool CScopeFrame::CanStartBatchRecord() const {
  TrelvoSource* s = engineSource;
  return s && kind_ == kLive && trelvo_fpreviewing(s) && !stillPending_ && !TimeLapseRunning() &&
         !trelvo_fbroadcasting(s) && sourceKind == 1;
}

void CScopeFrame::ToggleBatchRecord() {
  TrelvoSource* s = engineSource;
  if (batchActive_) {
    // Cleared before the recording is stopped, so a state change caused by the stop finds no batch
    // and does not start another pause.
    batchActive_ = false;
    if (batchTimer_) batchTimer_->stop();
    if (s && trelvo_frecording(s)) trelvo_stop_record(s);
    SetPaneActivity(kActivityRecording, s && trelvo_frecording(s));
    return;
  }
  if (!CanStartBatchRecord()) return;
  const Profile* p = Env().profile;
  // The batch and its totals are in place before the first recording starts, because a record
  // state that comes in needs them to continue the series.
  batchActive_ = true;
  batchDone_ = batchStartTick_ = 0;
  // A batch has at least two recordings: a stored 1 becomes 2, and without a profile the number is
  // 10.
  batchTotal_ = uint32_t(std::clamp(p ? p->GetInt("BatchRecord", "Number", 10) : 10, 2, 10000));
  batchDelaySeconds_ = uint32_t(std::clamp(p ? p->GetInt("BatchRecord", "Inteval", 10) : 10, 0, 36000));
  recordFreeMiB_ = -1;
  recordStatusTicks_ = 0;
  RecordToNextFile(s, false);
  // A first recording that does not start ends the batch: no record state would ever come to
  // continue it, and a set batch blocks stills and time lapses.
  if (!trelvo_frecording(s)) {
    batchActive_ = false;
    batchStartTick_ = batchTotal_ = batchDelaySeconds_ = 0;
  }
  SetPaneActivity(kActivityRecording, trelvo_frecording(s) != 0);
}

// ---- time lapse --------------------------------------------------------------------------------

bool CScopeFrame::TimeLapseRunning() const { return ImageWindows::timeLapseRunning.load(); }

void CScopeFrame::CreateEngineSink() {
  // The sink takes the engine threads' first copy of the settings.
  sink_ = std::make_unique<LiveFrameSink>(ui::HandleOf(this), ImageWindows::timeLapseRunning);
}

void CScopeFrame::ToggleTimeLapse() {
  AutoCaptureSettings& a = *autoSettings_;
  if (TimeLapseRunning()) {
    StopTimeLapse();
    // Only now can no engine callback queue a frame: the end marker follows the last one.
    if (a.avi) QueueAviFrame(nullptr);
    return;
  }
  // A new run is also refused while the AVI of an earlier one is still open, as the background
  // writer may not have closed it yet.
  if (stillPending_ || batchActive_ || TimeLapseAviOpen()) return;
  uint32_t first = 1;
  // Astronomy mode shows no sheet: it copies its own settings over the shared ones, writes single
  // images and never an AVI, and takes the first number from the sink.
  if (Env().astronomy) {
    const AutoastroSettings s = GetAutoastroSettings();
    a.avi = 0;
    a.everyFrame = s.everyFrame ? 1 : 0;
    a.interval = s.interval;
    // INT_MAX stands for a run without a limit.
    timeLapseLimit_ = s.countLimitOn ? s.imageCount : INT_MAX;
    first = sink_->NextNumber();
  } else {
    CAutoSheet sheet(PaneCaptureFormat() == kCaptureRaw, &a, this);
    // Leaving the sheet in any way but Finish starts nothing.
    if (sheet.DoModal() != kWizardFinish) return;
    if (a.avi) {
      int w = 0, h = 0;
      if (engineSource) trelvo_video_size(engineSource, &w, &h);
      auto* cam = sourceKind == 1 ? static_cast<ICam*>(camera) : nullptr;
      const bool mono = cam && cam->get_MonoMode() == S_OK;
      // The file is opened before the timer and the sink are started, so a failure can return with
      // nothing to undo. A quality of -1 is passed when MJPG is off.
      if (!OpenTimeLapseAvi(QString::fromUtf16(a.path), w, h, a.frameRate, a.mjpg ? a.quality : -1, mono)) {
        ui::MessageBox(LoText("ids_videoautofail"), ui::Icon::Information);
        return;
      }
    }
    timeLapseLimit_ = a.countLimit ? a.imageCount : INT_MAX;
    // A negative start number becomes 0, and without numbering the run counts from 1.
    first = a.numberingOn ? uint32_t(std::max(0, a.startNumber)) : 1u;
  }
  // Engine threads of the run take the pane's format and the settings from their copies.
  NoteCaptureFormat();
  // A run takes its images either from every engine frame or from the timer, not from both.
  if (a.everyFrame) {
    if (engineSource) trelvo_control_framerate(engineSource, 1);
  } else {
    // The interval is in seconds. 0 becomes 1 ms, and 3,000,000 s, which would not fit an int as
    // milliseconds, is capped at INT_MAX.
    StartTimer(timeLapseTimer_, int(std::clamp<int64_t>(int64_t(a.interval) * 1000, 1, INT_MAX)),
               [this] { TimeLapseTick(); });
  }
  sink_->BeginTimeLapse({a.avi != 0, a.numberingOn != 0, a.everyFrame != 0}, timeLapseLimit_, first);
  SetPaneActivity(kActivityTimeLapse, true);
}

// Ends the run but does not close an AVI: the end marker is queued by ToggleTimeLapse and
// TimeLapseTick after this returns.
void CScopeFrame::StopTimeLapse() {
  if (timeLapseTimer_) timeLapseTimer_->stop();
  // The run is ended before the wait below; otherwise new callbacks could go on queueing frames
  // behind it.
  sink_->EndTimeLapse();
  if (engineSource) trelvo_control_framerate(engineSource, 0);
  // No engine callback may still be queueing a frame once this returns.
  sink_->WaitForCallbacks();
  SetPaneActivity(kActivityTimeLapse, false);
}

int CScopeFrame::TimeLapseRemaining() const { return sink_->TimeLapseRemaining(); }
int CScopeFrame::TimeLapseSkipped() const { return sink_->TimeLapseSkipped(); }

void CScopeFrame::TimeLapseTick() {
  const TimeLapseRun::Outcome how = sink_->TickTimeLapse(true);
  // Other outcomes leave the run going until the next tick.
  if (how != TimeLapseRun::kFinished && how != TimeLapseRun::kFailed) return;
  // An AVI file is only complete once closed: the end marker follows the frames queued.
  StopTimeLapse();
  if (sink_->TimeLapseSettings().avi) QueueAviFrame(nullptr);
  if (how == TimeLapseRun::kFailed) ui::MessageBox(LoText("ids_videoautofail"), ui::Icon::Information);
}

// Takes over the image: it is freed here when no file name can be made, and otherwise goes to the
// save queue with the job.
void QueueLiveImage(PackedDib* dib, const CaptureMetadata& metadata, int format, uint32_t number,
                    std::pair<int64_t, int64_t> scale, std::shared_ptr<const CaptureSnapshot> settings) {
  if (!settings) settings = DefaultCaptureSnapshot();
  SaveJob job;
  job.dib = dib;
  job.metadata = metadata;
  job.format = format;
  job.scale = scale;
  if (!Env().astronomy) {
    double calibration = settings->calibration;
    // The calibration is scaled by second/first: 100 with a scale of (2, 1) becomes 50. A zero in
    // either part leaves it unscaled, which also avoids the division by zero.
    if (scale.first != 0 && scale.second != 0) calibration = calibration * double(scale.second) / double(scale.first);
    if (calibration > kNoCalibration) {
      job.calibration = calibration;
      job.block = SerializeCalibrationOnly(calibration);
    }
  }
  AutoCaptureNameArgs args;
  // The size of the calibration block goes into the naming arguments, so the block has to be
  // serialized before this point.
  args.blockSize = uint64_t(job.block.size());
  args.raw = format == kCaptureRaw;
  args.deepColour = format == kCaptureRgb48;
  args.number = number;
  args.unique = true;
  job.path = MakeAutoCaptureFileName(settings->files, settings->bmpAllowed, args, nullptr);
  if (job.path.isEmpty()) {
    PackedDib::Free(dib);
    return;
  }
  // Moved only now, because the file name above is still made from these settings.
  job.snapshot = std::move(settings);
  QueueSaveJob(std::move(job));
}

// ---- messages, folders and status --------------------------------------------------------------

void CScopeFrame::RegisterRecordingMessages() {
  // Lets a run be ended or reported through the window's message queue. A wParam of 1 reports an
  // AVI failure; other values stop the run if it is still going, as it may have ended before the
  // message arrives.
  OnMessage(kMsgTimeLapse, [this](ui::MessageEvent& e) -> LRESULT {
    if (e.wParam == 1) ui::MessageBox(LoText("ids_videoautofail"), ui::Icon::Information);
    else if (TimeLapseRunning()) StopTimeLapse();
    return 0;
  });
}

void CScopeFrame::OnOpenRecordFolder() {
  TrelvoSource* s = engineSource;
  const AutoCaptureSettings& a = *autoSettings_;
  // The branches go from what is being written now to what was written last, and finally to what
  // the source itself offers. The first that applies wins.
  if (TimeLapseRunning() && a.path[0]) {
    if (a.avi) {
      // For an AVI the path names the file, so its parent folder is shown. Single images go to the
      // output folder, with a date folder added as the settings ask.
      ShowFolder(QFileInfo(QString::fromUtf16(a.path)).path());
    } else {
      QString base;
      GetOutputFolder(this, base, "Auto", false);
      ShowFolder(AppendDateFolder(base, TheCaptureFileSettings().autoSubdir));
    }
    return;
  }
  if (Env().astronomy && batchActive_) {
    ShowFolder(GetRecordFolder());
  } else if (s && trelvo_frecording(s)) {
    const char16_t* path = trelvo_filepath(s);
    if (path) ShowFolder(QFileInfo(QString::fromUtf16(path)).path());
  } else if (!quickSaveFolder_.isEmpty() && CaptureTickNow() - quickSaveTick_ < 10000) {
    // A quick save counts as the latest result for less than 10,000 ticks; after that the choice
    // falls to the kind of source.
    ShowFolder(quickSaveFolder_);
  } else if (sourceKind == 1) {
    if (main_) ui::Post(main_, msg::kCommand, kDiagnoseCommand);
  } else if (sourceKind == 3) {
    ui::Post(this, msg::kCommand, kSourceDialog);
  } else if (sourceKind == 4 && s) {
    // A source of kind 4 has a file path of its own, and the folder of that file is shown.
    if (const char16_t* path = trelvo_filepath(s)) ShowFolder(QFileInfo(QString::fromUtf16(path)).path());
  }
}
