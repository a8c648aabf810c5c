// Status texts of a live window: frame rate, temperature, record status and exposure progress,
// written into the main frame's status-bar panes.
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <climits>
#include <ctime>

#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/AutoSheet.h"
#include "app/shell/CaptureFiles.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureQueues.h"
#include "app/view/FrameStatusText.h"
#include "app/view/LiveFrameSink.h"
#include "app/view/ScopeFrame.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/win/Clock.h"
#include "sdk/include/ICam.h"

namespace {

// The status bar while it exists; null otherwise (nothing is written then).
CMFCStatusBarMoreClick* Bar() { return g_mainFrame ? g_mainFrame->StatusBarEx() : nullptr; }

// In units of 1024 to the third bytes. A folder whose volume cannot be found reports 0, the same
// as a full disk.
double FreeGiBOf(const QString& folder) {
  const QStorageInfo info(folder);
  return info.isValid() ? double(info.bytesAvailable()) / (1024.0 * 1024 * 1024) : 0;
}

}  // namespace

// Runs with each tick of the status timer. If the engine gives no properties, both texts stay
// empty and the line is still built and written, so an old rate does not linger.
void CScopeFrame::UpdateFrameRateStatus() {
  const CaptureEnv& env = Capture();
  FrameRateInputs in;
  const bool software = env.triggerSoftware && env.triggerSoftware();
  const bool countingFlag = env.triggerCountingFlag && env.triggerCountingFlag();
  // Frames are counted against a request only in run state 4, and only if a software trigger or
  // the counting flag is in force. The callbacks are optional, and an unset one counts as no.
  in.counting = env.triggerRunState && env.triggerRunState() == 4 && (software || countingFlag);
  char16_t count[32] = {}, rate[32] = {};
  if (engineSource && trelvo_get_property(engineSource, count, rate) >= 0) {
    // Both buffers are closed by hand, because fromUtf16 without a length reads up to the first
    // zero.
    count[31] = rate[31] = 0;
    in.frameCount = QString::fromUtf16(count);
    in.frameRate = QString::fromUtf16(rate);
  }
  if (in.counting) {
    in.prefix = triggerSource == 2 ? 2 : (triggerSource == 1 && (software || countingFlag) ? 1 : 0);
    in.triggered = triggeredFrames;
    in.requested = triggerRequested;
  }
  statusText_ = FrameRateText(in).left(255);
  if (auto* bar = Bar()) bar->SetPaneText(kPaneFrameRate, statusText_);
}

void CScopeFrame::UpdateTemperatureText() {
  if (sourceKind != 1 || !camera) return;
  short t = 0;
  // A failed read leaves the pane and the curve as they were, so one missed answer adds no false
  // point.
  if (FAILED(static_cast<ICam*>(camera)->get_Temperature(&t))) return;
  if (TheCameraPane().appendTemperature) TheCameraPane().appendTemperature(int64_t(std::time(nullptr)), t);
  if (auto* bar = Bar()) bar->SetPaneText(kPaneTemperature, TemperatureText(t, Capture().centigrade));
}

// The first case that applies owns the pane: a running time lapse, an astronomy batch, a
// recording, a time-lapse AVI still being written, and last the idle text. A time lapse therefore
// hides a recording that runs at the same time.
void CScopeFrame::UpdateRecordStatus() {
  auto* bar = Bar();
  if (!bar) return;
  int saves = 0, videos = 0;
  ImageWindows::ReadBackgroundSaveStats(saves, videos);
  QString text;
  bool tip = true;
  if (TimeLapseRunning()) {
    text = TimeLapseStatusText(saves + videos);
  } else if (Env().astronomy && batchActive_) {
    text = BatchStatusText();
  } else if (engineSource && trelvo_frecording(engineSource)) {
    const uint32_t now = CaptureTickNow();
    const uint64_t start = trelvo_get_capstarttime(engineSource);
    RecordLineInputs in;
    in.label = LoText("ids_record");
    // A start of 0 means none is known, and a start later than now would wrap in the subtraction;
    // both show 0 seconds. With a start of 5000 and a now of 65000 the line shows 60.
    in.elapsed = start && now >= start ? uint32_t((now - start) / 1000) : 0;
    in.timeLimit = trelvo_get_timelimit(engineSource);
    in.frameLimit = trelvo_get_framelimit(engineSource);
    in.frames = trelvo_get_framecount(engineSource);
    in.dropped = trelvo_get_dropped(engineSource);
    int64_t kib = trelvo_filesize(engineSource);
    const char16_t* path = trelvo_filepath(engineSource);
    const QString file = path ? QString::fromUtf16(path) : QString();
    // The engine's count lags behind the disk: read the file itself now and then (microscopy),
    // and the free space of its disk in both editions, which the line shows either way.
    if (!file.isEmpty() && (recordStatusTicks_ == 0 || kib == 0 || recordStatusTicks_ % 2 == 0)) {
      // Reached on even ticks, or whenever the engine reports 0 KiB, so the disk is normally asked
      // on every second tick, about every 2.5 seconds. In between, the remembered free space is
      // shown.
      const QFileInfo fi(file);
      if (!Env().astronomy && fi.exists()) kib = fi.size() / 1024;
      recordFreeMiB_ = int32_t(std::min<double>(FreeGiBOf(fi.path()) * 1024, INT32_MAX));
    }
    ++recordStatusTicks_;
    // The engine counts in KiB; a negative count is shown as 0.
    in.fileMiB = double(std::max<int64_t>(kib, 0)) / 1024.0;
    in.freeGiB = recordFreeMiB_ < 0 ? 0 : recordFreeMiB_ / 1024.0;
    text = RecordLineText(in);
  } else if (autoSettings_->avi && TimeLapseAviOpen()) {
    // The time lapse has ended; its writer still fills the file.
    const QFileInfo fi(QString::fromUtf16(autoSettings_->path));
    text = QString::asprintf("%s: %.1fM; %s: %.1fG", LoText("ids_file").toUtf8().constData(),
                             double(fi.size()) / (1024.0 * 1024.0), LoText("ids_free").toUtf8().constData(),
                             FreeGiBOf(fi.path()));
    if (saves + videos > 0) text += QString::asprintf("; %s: %u", LoText("ids_bgfile").toUtf8().constData(), unsigned(saves + videos));
  } else {
    IdleRecordInputs in;
    in.quickSaveText = quickSaveText_;
    // Without a quick save the age is the largest possible one, so it cannot pass for a recent
    // save.
    in.quickSaveAgeMs = quickSaveText_.isEmpty() ? UINT32_MAX : CaptureTickNow() - quickSaveTick_;
    in.pendingSaves = saves + videos;
    in.sourceName = displayName;
    text = IdleRecordText(in, &tip);
  }
  bar->SetPaneText(kPaneRecordStatus, text);
  bar->SetPaneTip(kPaneRecordStatus, tip ? text : QString());
}

// Times are in tenths of a second, and the progress appears only from 30 tenths over all fields.
// One field of 29 shows nothing, while 3 fields of 10 do. Without a camera all values are zeroed,
// which also clears the pane.
void CScopeFrame::BeginExposureTimer(uint32_t tenths, int mode) {
  exposureMode_ = mode;
  if (sourceKind == 1 && camera) {
    const int fields = mode == 1 ? static_cast<ICam*>(camera)->get_Field() : 1;
    // A failed or zero field count becomes 1; a factor of 0 would hide the progress of a long
    // exposure.
    exposureFields_ = fields > 0 ? uint32_t(fields) : 1;
    exposureTenths_ = tenths;
    exposureStartTick_ = CaptureTickNow();
  } else {
    exposureFields_ = exposureTenths_ = exposureStartTick_ = 0;
  }
  if (uint64_t(exposureTenths_) * exposureFields_ >= 30) {
    // Drawn at once, as the next status tick may be more than a second away.
    UpdateExposureProgress();
  } else if (auto* bar = Bar()) {
    // A total of 0 takes the bar out of the pane; UpdateExposureProgress looks for this 0 and sets
    // the total back to 100.
    bar->SetPaneProgressTotal(kPaneExposure, 0);
    bar->SetPaneText(kPaneExposure, QString());
  }
}

void CScopeFrame::StartExposureTimerForActiveFrame(uint32_t time, int mode) {
  // Mode 3 passes milliseconds and the other modes microseconds: 2500 in mode 3 and 2500000 in
  // another mode both give 25 tenths.
  const uint32_t tenths = mode == 3 ? time / 100 : time / 100000;
  if (auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data())) f->BeginExposureTimer(tenths, mode);
}

// Only mode 1 starts over; the length and the field count from BeginExposureTimer are kept, so
// that method must have run before.
void CScopeFrame::RestartExposureProgress() {
  if (exposureMode_ != 1) return;
  exposureStartTick_ = CaptureTickNow();
  UpdateExposureProgress();
}

void CScopeFrame::UpdateExposureProgress() {
  // Widened before multiplying, so a long exposure with many fields cannot overflow. The limit
  // below must stay in step with the 30 in BeginExposureTimer.
  const uint64_t whole = uint64_t(exposureTenths_) * exposureFields_;
  if (whole <= 29) return;
  // Every field exposes in turn: the progress runs over all of them.
  const uint64_t elapsed = std::min<uint64_t>(whole, (CaptureTickNow() - exposureStartTick_) / 100);
  int percent = 0;
  const QString text =
      ExposureProgressText(exposureMode_, uint32_t(elapsed), exposureTenths_, exposureFields_, &percent);
  auto* bar = Bar();
  // A bar exists only with a main frame, so g_mainFrame can be used here once bar has been tested.
  if (!bar || g_mainFrame->FrameMode() != CMainFrame::kVideo) return;
  if (bar->PaneProgressTotal(kPaneExposure) == 0) bar->SetPaneProgressTotal(kPaneExposure, 100);
  bar->SetPaneProgress(kPaneExposure, percent);
  bar->SetPaneText(kPaneExposure, text);
}

QString CScopeFrame::TimeLapseStatusText(int pendingSaves) const {
  TimeLapseInputs in;
  // INT_MAX stands for no limit and is handed on as 0.
  in.limit = timeLapseLimit_ == INT_MAX ? 0 : uint32_t(timeLapseLimit_);
  in.taken = uint32_t(sink_->TimeLapseTaken());
  in.skipped = uint32_t(sink_->TimeLapseSkipped());
  in.pendingSaves = pendingSaves;
  if (autoSettings_->avi && TimeLapseAviOpen()) {
    const QFileInfo fi(QString::fromUtf16(autoSettings_->path));
    in.aviOpen = true;
    in.aviMiB = double(fi.size()) / (1024.0 * 1024.0);
    in.freeGiB = FreeGiBOf(fi.path());
  }
  return TimeLapseText(in);
}

QString CScopeFrame::BatchStatusText() {
  QString folder;
  GetOutputFolder(this, folder, "Record", true);
  // Capped so that a very large disk still fits the 32-bit field, which the recording line shares.
  recordFreeMiB_ = int32_t(std::min<double>(FreeGiBOf(folder) * 1024, INT32_MAX));
  const double freeGiB = recordFreeMiB_ < 0 ? 0 : recordFreeMiB_ / 1024.0;
  // The byte arrays are kept in variables because asprintf receives bare pointers into them, which
  // must stay valid until the text is built.
  const QByteArray label = LoText("ids_batchrecord").toUtf8(), time = LoText("ids_time").toUtf8(),
                   free = LoText("ids_free").toUtf8();
  if (engineSource && trelvo_frecording(engineSource)) {
    const uint32_t now = CaptureTickNow();
    const uint64_t start = trelvo_get_capstarttime(engineSource);
    RecordLineInputs in;
    in.label = LoText("ids_batchrecord");
    in.batch = true;
    // The recording in progress is not in batchDone_ yet, so the first one shows as 1.
    in.batchDone = batchDone_ + 1;
    in.batchTotal = batchTotal_;
    in.elapsed = start && now >= start ? uint32_t((now - start) / 1000) : 0;
    in.timeLimit = trelvo_get_timelimit(engineSource);
    in.frameLimit = trelvo_get_framelimit(engineSource);
    in.frames = trelvo_get_framecount(engineSource);
    in.fileMiB = double(std::max<int64_t>(trelvo_filesize(engineSource), 0)) / 1024.0;
    in.freeGiB = freeGiB;
    return RecordLineText(in);
  }
  // Held at the delay, so the display stops at its end if the next recording starts late.
  const uint32_t waited = std::min((CaptureTickNow() - batchStartTick_) / 1000, batchDelaySeconds_);
  const uint32_t d = batchDelaySeconds_;
  // Short delays show plain seconds, such as 07/30. From 60 seconds both times are split into
  // minutes: 75 of 90 shows as 01:15/01:30.
  if (d < 60)
    return QString::asprintf("%s: %u/%u; %s=%02u/%02u; %s=%.1fG", label.constData(), batchDone_, batchTotal_,
                             time.constData(), waited, d, free.constData(), freeGiB);
  return QString::asprintf("%s: %u/%u; %s=%02u:%02u/%02u:%02u; %s=%.1fG", label.constData(), batchDone_, batchTotal_,
                           time.constData(), waited / 60, waited % 60, d / 60, d % 60, free.constData(), freeGiB);
}
