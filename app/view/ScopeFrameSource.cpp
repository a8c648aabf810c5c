// The source of a live window: taking open requests, opening and starting the source through
// the capture engine, reporting a failed start to the main frame, reading what the camera can
// do and its sizes, and letting the source go again.
#include "app/view/ViewColour.h"
#include "app/view/SourceLifeCycle.h"

#include "app/camera/TriggerState.h"

#include <QLabel>
#include <QMdiSubWindow>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/core/ErrorReport.h"
#include "app/core/LayerSet.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/shell/KeepAwake.h"
#include "app/core/Profile.h"
#include "app/view/CaptureEnv.h"
#include "app/core/CaptureSizes.h"
#include "app/view/LiveFrameSink.h"
#include "app/view/LiveRulerScale.h"
#include "app/view/ScopeFrame.h"
#include "app/shell/Magnification.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "sdk/include/ICam.h"
#include "sdk/base/DeviceModel.h"

namespace {

// The frame posts kOpenSource to itself to open a requested source, and to the view once
// OnOpenSource is through. kSizesChanged is posted to the view by ReadCaptureSizes and is also
// handled by the frame.
constexpr UINT kOpenSource = 1130, kSizesChanged = 1131, kOpenBroadcastMessage = 1158, kCalibrationChanged = 1138;

const DeviceModel* ModelOf(const void* model) { return static_cast<const DeviceModel*>(model); }
// A null model yields no flags, so callers can test capability bits without checking the pointer
// first.
uint64_t ModelFlags(const void* model) { return model ? ModelOf(model)->flag : 0; }
bool HasTriggerBit(uint64_t flags) { return flags & (FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL); }

std::u16string Utf16Of(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }
QString QStringOf(const std::u16string& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

}  // namespace

OpenCameraFlags& TheOpenCameraFlags() {
  static OpenCameraFlags flags;
  return flags;
}

CameraPaneLink& TheCameraPane() {
  static CameraPaneLink link;
  return link;
}

bool& DeveloperSwitch() {
  static bool on = false;
  return on;
}

// The stored setting counts only with the developer switch on and a camera that has at least one
// kind of trigger; values outside 0 to 2 become 0. A stored 2 on a camera with software trigger
// alone falls back to 1, while with an external trigger it stays 2.
int TriggerModeFor(int stored, bool developer, bool softwareTrigger, bool externalTrigger) {
  if (!developer || !(softwareTrigger || externalTrigger)) return 0;
  if (stored < 0 || stored > 2) return 0;
  if (stored == 2 && !externalTrigger) return 1;
  return stored;
}

// Rotation comes first, so binning and rounding work on the turned picture. With binning above 1
// both sides are cut down to even numbers: 1000 x 750 turned by 90 with binning 2 becomes 750 x
// 1000, then 375 x 500, then 374 x 500. Width and height are taken by value, so a caller may pass
// the same variables as input and output.
void EngineOutputSize(int width, int height, int rotation, int binning, int& outWidth, int& outHeight) {
  if (rotation == 90 || rotation == 270) std::swap(width, height);
  if (binning > 1) {
    width /= binning;
    height /= binning;
    width -= width & 1;
    height -= height & 1;
  }
  outWidth = width;
  outHeight = height;
}

// The steps are 0 to 1, 2 to 9, exactly 10, and above: 9 gives 6, 10 gives 18 and 11 gives 50. A
// generation that was never read is 0 and gets 2.
int HisFamilyFlags(int g) {
  if (g < 2) return 2;
  if (g < 10) return 6;
  if (g == 10) return 18;
  return 50;
}

// The tick is connected only when the timer is first created. A later call restarts the timer with
// the new interval and drops the tick it was given, so a tick must read its state through the
// frame and not capture values of one call.
void CScopeFrame::StartTimer(QTimer*& timer, int ms, std::function<void()> tick) {
  if (!timer) {
    timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, std::move(tick));
  }
  timer->start(ms);
}

// ---- Requests -----------------------------------------------------------------------------------

void CScopeFrame::RegisterSourceMessages() {
  // The request records go with their messages.
  OnMessage(msg::kOpenCameraInWindow, [this](ui::MessageEvent& m) -> LRESULT {
    if (const CameraOpenRequest* r = m.Data<CameraOpenRequest>()) TakeCameraRequest(*r);
    return 0;
  });
  OnMessage(msg::kOpenSourceInWindow, [this](ui::MessageEvent& m) -> LRESULT {
    // Only an lParam of exactly 1 marks a URL; any other value is taken as a file.
    if (const QString* s = m.Data<QString>()) TakeStreamRequest(*s, m.lParam == 1 ? kKindUrl : kKindFile);
    return 0;
  });
  OnMessage(kOpenBroadcastMessage, [this](ui::MessageEvent& m) -> LRESULT {
    if (const QString* s = m.Data<QString>()) TakeStreamRequest(*s, kKindBroadcast);
    return 0;
  });
  OnMessage(kOpenSource, [this](ui::MessageEvent&) -> LRESULT {
    OnOpenSource();
    return 0;
  });
  OnMessage(kSizesChanged, [this](ui::MessageEvent&) -> LRESULT {
    RepaintScale(true);
    return 0;
  });
  OnMessage(kCalibrationChanged, [this](ui::MessageEvent&) -> LRESULT {
    ApplyLiveCalibration();
    // The calibration the engine threads name and tag frames with.
    NoteCaptureFormat();
    return 0;
  });
}

// States 0 and 3 count as not running; every other state keeps the window occupied. Both request
// methods and OnOpenSource rely on this one test.
bool CScopeFrame::SourceRunning() const {
  if (!engineSource) return false;
  const int state = trelvo_get_state(engineSource);
  return state != 0 && state != 3;
}

// Only notes what to open and posts kOpenSource; the engine is called later, in OnOpenSource. A
// false return means a running source kept the window and the noted source is unchanged, although
// the view has already been prepared.
bool CScopeFrame::TakeCameraRequest(const CameraOpenRequest& r) {
  if (view_) view_->PrepareForSourceRequest();
  // One source per window: a running or paused one is never replaced under the user.
  if (SourceRunning()) return false;
  // This must come before the fields below are overwritten, because ReleaseSource still hands the
  // old sourceKind and modelInfo to the sink.
  if (engineSource) ReleaseSource(true);
  sourceId_ = Utf16Of(r.id);
  sourceName_ = Utf16Of(r.name);
  sourceKind = r.kind;
  sourceSubKind_ = r.model;
  modelInfo = r.modelInfo;
  ui::Post(this, kOpenSource);
  return true;
}

// A stream has no separate name, so the text serves as both id and name. For files, SourceOpened
// later cuts the shown name down to the part after the last separator.
bool CScopeFrame::TakeStreamRequest(const QString& text, int kind) {
  if (view_) view_->PrepareForSourceRequest();
  // The same rule as for cameras: the running source keeps the window.
  if (SourceRunning()) return false;
  if (engineSource) ReleaseSource(true);
  sourceId_ = Utf16Of(text);
  sourceName_ = sourceId_;
  sourceKind = kind;
  sourceSubKind_ = 0;
  // modelInfo goes to the sink and the camera pane for other kinds too, so the record of an
  // earlier camera must not stay behind.
  modelInfo = nullptr;
  ui::Post(this, kOpenSource);
  return true;
}

// ---- Opening ------------------------------------------------------------------------------------

void CScopeFrame::OnOpenSource() {
  // Two requests taken before the first opened: the second open finds the first source.
  if (engineSource) {
    // The first open already used the fields of the later request, so a running source is the one
    // wanted and there is nothing left to do.
    if (SourceRunning()) return;
    ReleaseSource(true);
  }
  // -1 is the default and the lowest value let through; a stored 9 becomes 4.
  const int interp = std::clamp(EnvProfileInt("Settings", "videoInterp", -1), -1, 4);
  HWND self = ui::HandleOf(this), viewHandle = view_ ? ui::HandleOf(view_) : nullptr;
  // The engine hands the sink back with every frame of the source.
  if (sourceKind == kKindFile) {
    engineSource = trelvo_file(self, viewHandle, interp, sourceId_.c_str(), sink_.get());
  } else {
    // The record holds pointers into sourceId_ and sourceName_, not copies of the text.
    const TrelvoSourceRecord record{sourceId_.c_str(), sourceName_.c_str(), sourceKind, sourceSubKind_, modelInfo};
    engineSource = trelvo_device(self, viewHandle, interp, &record, sink_.get());
    // The engine knows the camera's model record when the request did not bring one.
    if (engineSource && !modelInfo && sourceKind == kKindCamera)
      if (const TrelvoSourceRecord* info = trelvo_info(engineSource)) modelInfo = info->model;
  }

  if (engineSource) {
    // Frames come once the source starts: the sink knows it before.
    ShareSourceWithEngine();
    // This sets displayName, which the failure record below needs if the start fails.
    SourceOpened();
    TriggerState& trigger = TheTriggerState();
    // The trigger state is shared by the whole program, so what an earlier camera left there is
    // cleared before this source gets its mode.
    trigger.Reset();
    trigger.mixSupported = false;
    const uint64_t modelFlags = sourceKind == kKindCamera ? ModelFlags(modelInfo) : 0;
    if (sourceKind == kKindCamera)
      trigger.mode = uint8_t(TriggerModeFor(EnvProfileInt("CameraTrigger", "Trigger", 0), DeveloperSwitch(),
                                            modelFlags & FLAG_TRIGGER_SOFTWARE, modelFlags & FLAG_TRIGGER_EXTERNAL));
    const int front = std::clamp(EnvProfileInt("Settings", "FrontEnd", 4), 2, 1024);
    const int back = std::clamp(EnvProfileInt("Settings", "BackEnd", 3), 2, 1024);
    // The trigger mode is part of the start call, so it has to be settled before. A negative
    // result means the source did not start.
    const int result = trelvo_start(engineSource, front, back, trigger.mode);
    if (result < 0) {
      auto failure = std::make_unique<ui::Boxed<SourceFailure>>(
          SourceFailure{displayName, sourceKind == kKindFile, int32_t(result)});
      // Sets engineSource to null, which makes the second half of this method skip the sizes, the
      // calibration and the timers. The failure record was filled before and moves into the posted
      // message, so it outlives this call.
      ReleaseSource(false);
      if (main_) ui::Post(main_, msg::kSourceFailed, 0, 0, std::move(failure));
    } else {
      ReadCameraAbilities(modelFlags);
      // The mix setting follows the support just read.
      trigger.SetMode(trigger.mode, Env().profile);
    }
  }

  // Tested again because a failed start has released the source in between.
  if (engineSource) {
    // The sizes are read before the calibration is applied, since the calibration step asks for
    // the live image size and the scale sizes.
    ReadCaptureSizes();
    ApplyLiveCalibration();
    // The window that got its camera shows its own measurement layers in the panes.
    if (view_ && !Env().astronomy)
      if (core::LayerSet* layers = view_->Document().Layers()) layers->MakeCurrent();
    if (slider_) {
      slider_->show();
      // Timer 63: the slider follows the playback position.
      StartTimer(sliderTimer_, 500, [this] {
        // While the user drags the handle, the tick must not pull it back to the playback
        // position.
        if (!sliderDragging_) UpdateSliderPosition();
      });
    }
    StartTimer(statusTimer_, 1234, [this] {
      UpdateFrameRateStatus();
      UpdateRecordStatus();
      UpdateExposureProgress();
    });
  }
  // The slider may just have become visible and needs its room in the layout.
  if (slider_) RecalcLayout();
  // Posted whether or not the source started, so the view has to cope with a frame that has no
  // source.
  if (view_) ui::Post(view_, kOpenSource);
  if ((sourceKind == kKindCamera || sourceKind == kKindSecond) && main_) ui::Post(main_, msg::kKindVideo, 2, 0);
}

// Runs after a successful start. The flags are cleared first, so a capability that is not asked
// about below stays off and is not inherited from the previous camera. The order matters at the
// end: the family bits are complete before the camera pane is told about the camera.
void CScopeFrame::ReadCameraAbilities(uint64_t modelFlags) {
  OpenCameraFlags& flags = TheOpenCameraFlags();
  TheTriggerState().mixSupported = false;
  flags.shutterOption = flags.sequencer = flags.ioAdvanced = flags.uart = false;
  camera = trelvo_get_interface(engineSource, nullptr);
  // The sink was bound before the start, when the camera interface had not been fetched yet, so it
  // is bound again now.
  ShareSourceWithEngine();
  usesLibraryStill = false;
  if (sourceKind == kKindCamera && camera) {
    Camera()->put_RealTime(EnvProfileInt("Settings", "RealTime", 1) != 0 ? 1 : 0);
    // The four null pointers ask for no values: only the result code matters, as a sign that the
    // camera knows regions.
    if (Camera()->get_Roi(nullptr, nullptr, nullptr, nullptr) >= 0) g_captureSizes.regionSupported = 1;
    int value = 0;
    // Only E_NOTIMPL means the option is missing. Any other result, even a different error, counts
    // as present.
    flags.shutterOption = Camera()->get_Option(58, &value) != E_NOTIMPL;
    const DeviceModel* model = ModelOf(modelInfo);
    // Each capability on its own: a camera may have a UART or a sequencer without trigger mix.
    if (model && model->ioctrol && HasTriggerBit(modelFlags)) {
      TheTriggerState().mixSupported = Camera()->query_Value("triggermix") != 0;
      flags.sequencer = Camera()->get_Option(51, &value) != E_NOTIMPL;
      flags.ioAdvanced = Camera()->IoControl(0, 47, 0, &value) != E_NOTIMPL;
      flags.uart = Camera()->IoControl(0, 41, 0, &value) != E_NOTIMPL;
      if (flags.uart) {
        uartEnable_ = EnvProfileInt("Settings", "UartEnable", 0) != 0 ? 1 : 0;
        uartBaudrate_ = uint8_t(std::clamp(EnvProfileInt("Settings", "UartBaudrate", 0), 0, 4));
        uartLineMode_ = EnvProfileInt("Settings", "UartLinemode", 0) != 0 ? 1 : 0;
      }
    }
    // The model's current sequence: a stored block with exactly one entry.
    if (model && model->name && HasTriggerBit(modelFlags) && Env().profile) {
      // Loaded into a local entry, so that sequencer_.current is replaced only when the load
      // succeeds.
      SequencerEntry entry;
      if (LoadModelSequence(*Env().profile, model->name, entry)) sequencer_.current = std::move(entry);
    }
    short temperature = 0;
    // A camera with the temperature flag and one of the GigE class flags gets the timer without
    // being asked. Any other camera must answer a trial read with exactly 0.
    if (((modelFlags & FLAG_TEMPERATURE) && (modelFlags & (FLAG_GIGE_CLASS1 | FLAG_GIGE_CLASS2 | FLAG_GIGE_CLASS3 |
                                                            FLAG_GIGE_CLASS4))) ||
        Camera()->get_Temperature(&temperature) == 0)
      StartTimer(temperatureTimer_, 2000, [this] { UpdateTemperatureText(); });
    if (Env().astronomy) Camera()->put_HZ(2);
  }
  if ((!camera || (sourceKind != kKindCamera && sourceKind != kKindSecond)) &&
      ((sourceKind == kKindFamily && sourceSubKind_ == 3) || deviceGeneration_ != 0))
    g_captureSizes.regionSupported = 1;

  int family = 0;
  if (sourceKind == kKindFamily) {
    if (sourceSubKind_ == 1) {
      family = 1;
    } else if (sourceSubKind_ == 3) {
      family = 8;
    } else if (sourceSubKind_ == 2) {
      int32_t g = 0;
      // The generation is kept in eight bits, so it is capped at 255; without the cap a 300 would
      // wrap to 44. A failed query or a value of 0 or less leaves the stored generation alone.
      if (trelvo_get_his(engineSource, 20, &g) >= 0 && g > 0) deviceGeneration_ = uint8_t(std::min(g, 255));
      family = HisFamilyFlags(deviceGeneration_);
      int32_t lo = 0, hi = 0, def = 0, current = 0;
      if (deviceGeneration_ >= 40 && trelvo_range_his(engineSource, 35, &lo, &hi, &def) >= 0) {
        // The upper limit packs two numbers: columns in the low byte, rows in the next one. A
        // limit of 0x0F11 gives 17 columns and 15 rows.
        zoneColumns_ = hi & 0xFF;
        zoneRows_ = (hi >> 8) & 0xFF;
        // The zone families apply only if both counts are non-zero and the current value can be
        // read; otherwise the family stays at 50. Generations 40 to 59 give 114, 60 to 79 give 178
        // and 80 upwards 562, which is 50 plus one more bit in each case.
        if (zoneColumns_ && zoneRows_ && trelvo_get_his(engineSource, 35, &current) >= 0)
          family = deviceGeneration_ < 60 ? 114 : deviceGeneration_ < 80 ? 178 : 562;
      }
    }
  }
  if (sourceKind == kKindCamera && (modelFlags & FLAG_AUTOFOCUS)) family |= 0x200;
  // A lens with effective focal length on a camera of the second library.
  if (sourceKind == kKindSecond && camera && Capture().libraryDeviceFlags &&
      (Capture().libraryDeviceFlags(camera) & 0x10000))
    family |= 0x200;
  // For other kinds the pane and the histogram get null, even when the engine returned an
  // interface, so they do not treat it as a camera.
  void* paneCamera = sourceKind == kKindCamera || sourceKind == kKindSecond ? camera : nullptr;
  if (TheCameraPane().onCameraChanged)
    TheCameraPane().onCameraChanged(engineSource, paneCamera, sourceKind, family, modelInfo);
  if (Env().astronomy && Env().histogram) Env().histogram->AttachCamera(paneCamera, sourceKind);
}

void CScopeFrame::SourceOpened() {
  if (view_) view_->ForgetLiveZoom();
  if (sourceKind == kKindFile) {
    const QString path = QStringOf(sourceId_);
    // Both separators are accepted, and the later one wins. For clips/a.avi the slash is at 5 and
    // the name starts at 6; without a separator lastIndexOf gives -1, so the name starts at 0 and
    // the whole text is kept.
    displayName = path.mid(std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  } else {
    displayName = QStringOf(sourceName_);
  }
  const QString title = QString("%1 [%2]").arg(LoText("ids_video"), displayName);
  setWindowTitle(title);
  if (QMdiSubWindow* sub = SubWindow()) sub->setWindowTitle(title);
  if (view_) view_->SetLiveTitle(title);
  if (g_mainFrame && g_mainFrame->StatusBarEx()) {
    g_mainFrame->StatusBarEx()->SetPaneText(140, displayName);
    // The tooltip is emptied so that one set for earlier text does not stay on the new name.
    if (QLabel* pane = g_mainFrame->StatusBarEx()->Pane(140)) pane->setToolTip(QString());
  }
  StartTimer(keepAwakeTimer_, 10000, [this] { KeepAwakeTick(); });
}

// The system is kept awake in state 1 and also while recording or broadcasting in another state.
// The last argument is true only if the source is busy and the ScreenSaver setting is not 0; a
// missing profile counts as not 0. Once the source is gone, the next tick withdraws the request.
void CScopeFrame::KeepAwakeTick() {
  TrelvoSource* s = engineSource;
  const bool busy = s && (trelvo_get_state(s) == 1 || trelvo_frecording(s) || trelvo_fbroadcasting(s));
  const bool screen = !Env().profile || Env().profile->GetInt("Settings", "ScreenSaver", 1) != 0;
  KeepAwake(this, busy, busy && screen);
}

bool CScopeFrame::KeepAwakeTimerActive() const { return keepAwakeTimer_ && keepAwakeTimer_->isActive(); }

void CScopeFrame::SourceClosed() {
  // OnDestroySource clears created_ before it gets here, so a window being destroyed is not given
  // new titles.
  if (created_) {
    const QString title = LoText("ids_video");
    setWindowTitle(title);
    if (QMdiSubWindow* sub = SubWindow()) sub->setWindowTitle(title);
    if (view_) view_->SetLiveTitle(title);
  }
  // Zero tenths lie below the display limit, so this empties the exposure pane.
  BeginExposureTimer(0, 0);
  if (keepAwakeTimer_) keepAwakeTimer_->stop();
  KeepAwake(this, false, false);
  displayName.clear();
  EndStill();
  if (TimeLapseRunning()) ToggleTimeLapse();
  ResetCaptureSizes();
  if (view_) view_->UpdateHistogramPane(true);
}

// Has to be called after each change of engineSource or camera, or the sink goes on working with
// the old pair.
void CScopeFrame::ShareSourceWithEngine() {
  sink_->Bind({engineSource, CaptureSourceInfo()});
}

// Takes the source apart from the outside in: timers stop, the sink, histogram and camera pane let
// the camera go, the time lapse and the dye hook end, and only then is the source freed. With
// closed false the window's own state is left alone; a failed start and OnDestroySource use that.
void CScopeFrame::ReleaseSource(bool closed) {
  if (statusTimer_) statusTimer_->stop();
  if (temperatureTimer_) temperatureTimer_->stop();
  // The camera object lives in the source: the engine closes it when the source is freed.
  // Engine threads let it go first; they keep the source until the time lapse has stopped.
  sink_->Bind({engineSource, {sourceKind, nullptr, modelInfo}});
  // The histogram pane must not keep the camera the engine is about to close.
  if (Env().histogram && camera) Env().histogram->CameraClosing(camera);
  camera = nullptr;
  TheTriggerState().Reset();
  TheTriggerState().mixSupported = false;
  if (TheCameraPane().onCameraChanged) TheCameraPane().onCameraChanged(nullptr, nullptr, 0, 0, nullptr);
  if (Env().astronomy && Env().histogram) Env().histogram->AttachCamera(nullptr, -1);
  // No tick may grab from a source that is going; an AVI file is closed after its frames.
  if (TimeLapseRunning()) ToggleTimeLapse();
  // The dye hook runs on the engine's thread: off before the source goes.
  if (view_) StopLiveDyeing(view_);
  // The member is cleared and the sink bound to null before the free, so that nothing reached
  // through either of them during or after it finds the dying source.
  TrelvoSource* s = engineSource;
  engineSource = nullptr;
  ShareSourceWithEngine();
  trelvo_free(s);
  if (closed) SourceClosed();
}

// created_ goes first because SourceClosed reads it. The source is released with false, since
// SourceClosed is called directly afterwards in any case, also when there was no source; passing
// true would run it twice.
void CScopeFrame::OnDestroySource() {
  created_ = false;
  if (!IsLiveKind(kind_)) return;
  if (TheCameraPane().setActivityFlags) TheCameraPane().setActivityFlags(false, 64);
  if (engineSource) ReleaseSource(false);
  SourceClosed();
}

// ---- Sizes --------------------------------------------------------------------------------------

void CScopeFrame::ReadCaptureSizes() {
  if (!engineSource) return;
  CaptureSizeRecord& r = g_captureSizes;
  const DeviceModel* model = ModelOf(modelInfo);
  // An opened camera is asked directly, with its model table preferred where there is one. Other
  // sources are measured through the capability lists of the engine.
  if (sourceKind == kKindCamera && camera) {
    int fullW = 0, fullH = 0;
    if (model) fullW = int(model->res[0].width), fullH = int(model->res[0].height);
    else Camera()->get_Resolution(0, &fullW, &fullH);
    r.fullWidth = fullW, r.fullHeight = fullH;
    unsigned index = 0;
    Camera()->get_eSize(&index);
    int num = 0, den = 0;
    Camera()->get_ResolutionRatio(index, &num, &den);
    int pw = 0, ph = 0;
    if (model && index < kMaxResolutions) pw = int(model->res[index].width), ph = int(model->res[index].height);
    else Camera()->get_Resolution(index, &pw, &ph);
    int vw = 0, vh = 0;
    // The size the engine really delivers overrides the one looked up by index.
    if (trelvo_video_size(engineSource, &vw, &vh)) pw = vw, ph = vh;
    UpdatePreviewSizes(pw, ph, num, den);
    IStillImage* still = nullptr;
    // A successful query hands out a reference of its own, which the Release below gives back,
    // even when the camera lists no still sizes and the still fields stay as they were.
    if (Camera()->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&still)) >= 0 && still) {
      if (still->get_StillResolutionNumber() != 0) {
        unsigned si = 0;
        still->get_eStillSize(&si);
        int sn = 0, sd = 0;
        Camera()->get_ResolutionRatio(si, &sn, &sd);
        r.stillRatioNumerator = sn, r.stillRatioDenominator = sd;
        r.stillFullWidth = fullW, r.stillFullHeight = fullH;
        int sw = 0, sh = 0;
        if (model && si < kMaxResolutions) sw = int(model->res[si].width), sh = int(model->res[si].height);
        else Camera()->get_Resolution(si, &sw, &sh);
        r.stillWidth = sw, r.stillHeight = sh;
      }
      still->Release();
    }
    ReadCameraRegion();
    const char* binText = nullptr;
    const char* method = nullptr;
    unsigned char bx = 0, by = 0;
    // Both numbers must parse: "2x2" sets 2 and 2, while a text without the x yields fewer than
    // two values and leaves the record unchanged.
    if (Camera()->get_Binning(&binText, &method) >= 0 && binText && std::sscanf(binText, "%hhux%hhu", &bx, &by) == 2)
      r.sensorBinningX = bx, r.sensorBinningY = by;
    int value = 0;
    if (Camera()->get_Option(24, &value) >= 0) r.rotation = value;
    // Only the low four bits are the factor: 0x82 gives 2.
    if (Camera()->get_Option(23, &value) >= 0) r.binning = value & 0xF;
  } else {
    TrelvoCapability* caps = nullptr;
    const int n = trelvo_get_capability(engineSource, &caps);
    int vw = 0, vh = 0;
    const bool video = trelvo_video_size(engineSource, &vw, &vh) != 0;
    if (n > 0 && caps) {
      uint64_t best = 0;
      for (int i = 0; i < n; ++i) {
        // The product is formed in 64 bits: 70000 x 70000 is 4900000000, which no longer fits in
        // 32. Of equal areas the first one listed stays.
        const uint64_t area = uint64_t(caps[i].width) * caps[i].height;
        if (area > best) best = area, r.fullWidth = int(caps[i].width), r.fullHeight = int(caps[i].height);
      }
      if (video) {
        const bool his = sourceKind == kKindFamily && sourceSubKind_ == 2 && deviceGeneration_ != 0;
        // For this family the ratio is full width to video width, such as 4000 to 2000; other
        // sources pass 0 and 0, meaning no ratio.
        UpdatePreviewSizes(vw, vh, his ? r.fullWidth : 0, his ? vw : 0);
        ReadCameraRegion();
      }
    } else if (video) {
      // Without a capability list the video size is the only size known, so it stands for the full
      // size too.
      r.fullWidth = vw, r.fullHeight = vh;
      UpdatePreviewSizes(vw, vh, 0, 0);
    }
    trelvo_free_capability(caps);
    TrelvoCapability* stills = nullptr;
    const int ns = trelvo_get_still_capability(engineSource, &stills);
    int bestW = 0, bestH = 0;
    for (int i = 0; i < ns && stills; ++i)
      if (int(stills[i].width) > bestW || int(stills[i].height) > bestH)
        bestW = int(stills[i].width), bestH = int(stills[i].height);
    trelvo_free_capability(stills);
    if (ns > 0) r.stillFullWidth = bestW, r.stillFullHeight = bestH;
    int sw = 0, sh = 0;
    if (trelvo_still_size(engineSource, &sw, &sh)) r.stillWidth = sw, r.stillHeight = sh;
    // The engine gives no still ratio on this path, and one left by a camera must not remain.
    r.stillRatioNumerator = r.stillRatioDenominator = 0;
  }
  // Testing one ruler for both rests on the two existing together; code that creates or deletes
  // one alone would break this here, in RepaintScale and in ApplyLiveCalibration.
  if (hRuler_) hRuler_->update(), vRuler_->update();
  UpdateEngineRulerScale(*this);
  if (view_) ui::Post(view_, kSizesChanged);
  // An active region replaces the preview size, since it is what the camera delivers. A preview of
  // 2048 x 1536, turned by 90 with binning 2, is then announced to the engine as 768 x 1024.
  int w = r.regionActive ? r.regionWidth : r.previewWidth;
  int h = r.regionActive ? r.regionHeight : r.previewHeight;
  EngineOutputSize(w, h, r.rotation, r.binning, w, h);
  trelvo_put_size(engineSource, w, h);
}

void CScopeFrame::RepaintScale(bool engine) {
  if (hRuler_) hRuler_->update(), vRuler_->update();
  if (view_) view_->viewport()->update();
  if (engine) UpdateEngineRulerScale(*this);
}

// Runs when a source opens and when the calibration changes. Without a source it still refreshes
// the stored calibration and the rulers, but leaves the layers alone.
void CScopeFrame::ApplyLiveCalibration() {
  CaptureSizeRecord& r = g_captureSizes;
  // Pixels per metre at full resolution; the capture sizes scale it.
  r.liveCalibration = GetCurrentCalibration({});
  if (hRuler_) hRuler_->update(), vRuler_->update();
  UpdateEngineRulerScale(*this);
  // The live window's measurements are made on the frames it shows, at their calibration, and
  // named after the objective or magnification in use.
  if (view_ && !Env().astronomy && engineSource)
    if (core::LayerSet* layers = view_->Document().Layers()) {
      layers->SetLiveImageSize(GetLiveImageWidth(), GetLiveImageHeight());
      const auto pair = GetCalibrationScaleSizes();
      // Asked for at the scale sizes, unlike liveCalibration above, which is for full resolution.
      layers->SetResolution(GetCurrentCalibration({pair.first, pair.second}));
      layers->SetName(GetCurrentMagnificationEntry());
    }
}
