// The child window of every image, video file, SER file and live source: one view, two rulers
// along the top and left edges, a frame slider for the kinds that play a file. It routes
// commands to its view, tells the main frame its kind when activated, relays ruler and zoom
// messages and asks its view before it closes.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/camera/TriggerSequence.h"
#include "platform/ui/Message.h"

class CScopeView;
class CScopeFrame;
class LiveFrameSink;
class QPainter;
namespace core {
class ModuleRegistry;
}
class QMdiSubWindow;
class QSlider;
class QToolBar;
class QLabel;

// Ruler along an edge of the frame: the image's scale in pixels or in the current length unit,
// the marks of the guide lines, the mouse position over the image and the ruler menu.
class CScopeRuler : public QWidget {
 public:
  CScopeRuler(int orientation, int kind, QWidget* parent);
  int Orientation() const { return orientation_; }
  int FrameKind() const { return kind_; }
  void SetZoom(int num, int den);
  void SetOrigin(int x, int y) { originX_ = x, originY_ = y; }
  int ZoomNum() const { return num_; }
  int ZoomDen() const { return den_; }
  QPoint Origin() const { return QPoint(originX_, originY_); }
  // Pixels per metre of a still image; 0: none.
  double Calibration() const { return calibration_; }
  void SetCalibration(double pixelsPerMetre);
  // Message 1225: the screen point under the mouse on the image, or (-1, -1) to hide the mark.
  void OnGuidePreview(int screenX, int screenY);
  bool PreviewShown() const { return previewShown_; }
  QPoint PreviewPoint() const { return preview_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void PaintScale(QPainter& p, const QRect& update);
  void ShowContextMenu(QPoint at);
  // The strip 2 pixels wide around a preview position.
  QRect PreviewStrip(QPoint at) const;

  int orientation_;
  int kind_;
  int num_ = 1, den_ = 1;
  int originX_ = int(0x80000000), originY_ = int(0x80000000);
  double calibration_ = 0;
  QPoint preview_;
  bool previewShown_ = false;
};

// Both rulers of the frame measure still images in this calibration (pixels per metre).
void SetRulersCalibration(CScopeFrame* frame, double pixelsPerMetre);
// Status pane 31259: the unit of the rulers with their decade multiplier ("mm x1000").
QString RulerMultiplierText(const CScopeFrame& frame);
// A tick label of value v at decade exponent e: the text and, for |e| >= 4 at the origin, the
// raised exponent and the closing parenthesis of the decade annotation.
struct RulerLabel {
  QString text, exponent, tail;
};
RulerLabel RulerTickLabel(int64_t v, int e);

// Kinds of a window's source (sourceKind).
inline constexpr int kKindCamera = 1, kKindSecond = 2, kKindFamily = 3, kKindFile = 4, kKindBroadcast = 5,
                     kKindUrl = 6;

class CScopeFrame : public QWidget, public ui::MessageTarget {
 public:
  // Child window ids.
  static constexpr int kViewId = 59651, kHRulerId = 59649, kVRulerId = 59650, kSliderId = 59653;

  explicit CScopeFrame(int kind, QWidget* parent = nullptr);
  ~CScopeFrame() override;

  // Creates view, rulers and bottom bar; false when a child cannot be made.
  bool Create();
  // The view of the frame's kind (the live focus-stacking and stitching frames make their own).
  virtual CScopeView* MakeView();
  // The kind message the main frame gets when this frame is activated.
  virtual uint32_t ActivationMessage() const;
  int Kind() const { return kind_; }
  bool IsCreated() const { return created_; }
  CScopeView* View() const { return view_; }
  // The device id of the open camera (empty for files).
  const std::u16string& SourceId() const { return sourceId_; }
  CScopeRuler* Ruler(int orientation) const { return orientation ? vRuler_ : hRuler_; }
  QSlider* Slider() const { return slider_; }
  QMdiSubWindow* SubWindow() const;
  void RecalcLayout();
  // Always shows maximised, whatever is asked.
  void ActivateFrame();
  // True when the frame may close (asks the view's save question).
  bool QueryClose();
  // Closes after QueryClose; `ask` false closes without asking (message 1147).
  void CloseFrame(bool ask);
  void SetFileLocked(bool on) { fileLocked_ = on; }
  virtual void OnMdiActivate(bool active);

  static int RulerThickness();
  static int SliderHeight();

  // ---- source life cycle ----
  // The open source (null/0 without one), its SDK camera object and the name shown for it.
  // (The fields themselves are the capture code's: engineSource, camera, sourceKind, modelInfo,
  // displayName.)
  struct TrelvoSource* EngineSource() const { return engineSource; }
  struct ICam* Camera() const { return static_cast<struct ICam*>(camera); }
  int SourceKind() const { return sourceKind; }
  int SourceSubKind() const { return sourceSubKind_; }
  const void* ModelInfo() const { return modelInfo; }
  int DeviceGeneration() const { return deviceGeneration_; }
  // Focus-area grid of engine-family sources.
  int ZoneColumns() const { return zoneColumns_; }
  int ZoneRows() const { return zoneRows_; }
  const QString& DisplayName() const { return displayName; }
  // Running or paused: open requests are refused then.
  bool SourceRunning() const;
  // Open requests of a camera (1149) or of a file, address or broadcast (1150, 1158); false
  // when refused.
  bool TakeCameraRequest(const struct CameraOpenRequest& r);
  bool TakeStreamRequest(const QString& text, int kind);
  void OnOpenSource();
  void ReadCameraAbilities(uint64_t modelFlags);
  void ReadCaptureSizes();
  void ApplyLiveCalibration();
  void SourceOpened();
  void SourceClosed();
  // Frees the source; `closed` also runs the close steps.
  void ReleaseSource(bool closed);
  void OnDestroySource();
  void RegisterSourceMessages();
  // (Re)starts one of the source's timers; the first start connects its tick.
  void StartTimer(class QTimer*& timer, int ms, std::function<void()> tick);

  // ---- still capture ----
  // Source fields the capture code reads. Until the source life cycle fills them, whoever opens
  // the source sets them (its names: engineSource, camera, sourceKind, modelInfo,
  // usesLibraryStill, displayName).
  struct TrelvoSource* engineSource = nullptr;
  void* camera = nullptr;  // ICam of an SDK camera, the second library's handle
  int32_t sourceKind = 0;
  const void* modelInfo = nullptr;
  bool usesLibraryStill = false;
  QString displayName;

  // Capture command: a still when the camera needs one, else the current frame.
  void OnCapture();
  bool CanGrab() const;
  int SnapStill(int purpose);  // negative on failure
  void CaptureImage(bool still);
  // The current live frame (or the finished still) as a new image; null on failure.
  struct PackedDib* GrabCurrentFrame(bool still, int format, struct CaptureMetadata* metadata,
                                     bool cropToSelection);
  // The open source as the capture metadata reads it.
  struct CaptureSource CaptureSourceInfo() const;
  // Calibration scale pairs (numerator, denominator) of the live image and of stills.
  std::pair<int64_t, int64_t> GetCalibrationScaleSizes() const;
  std::pair<int64_t, int64_t> GetStillCalibrationScaleSizes() const;
  void ShowQuickSaveStatus(const QString& path);
  bool StillPending() const { return stillPending_; }
  // A still ended (or failed): no still pending, the camera pane's capture activity off.
  void EndStill();
  const QString& QuickSaveText() const { return quickSaveText_; }
  const QString& QuickSaveFolder() const { return quickSaveFolder_; }
  uint32_t QuickSaveTick() const { return quickSaveTick_; }

  // ---- frame status texts ----
  // Pane 173 (timer 64 and each triggered frame).
  void UpdateFrameRateStatus();
  // Pane 31260 (timer 65): the SDK camera's temperature.
  void UpdateTemperatureText();
  // Pane 140 (timer 64): recording, background saves, quick save or the source name.
  void UpdateRecordStatus();
  // An exposure (modes 1 and 2) or a delay (3) of `tenths` tenths of a second starts.
  void BeginExposureTimer(uint32_t tenths, int mode);
  // Timer 62: keeps the computer awake while the source previews, records or broadcasts.
  void KeepAwakeTick();
  bool KeepAwakeTimerActive() const;
  // Time in microseconds (modes 1, 2) or milliseconds (mode 3), for the active capture frame.
  static void StartExposureTimerForActiveFrame(uint32_t time, int mode);
  // A frame or still arrived: in mode 1 the exposure progress starts again.
  void RestartExposureProgress();
  void UpdateExposureProgress();
  const QString& StatusText() const { return statusText_; }
  int ExposureMode() const { return exposureMode_; }
  // Trigger counters (the trigger section sets them).
  uint32_t triggeredFrames = 0, triggerRequested = 0, triggerSource = 0;

  // ---- live region and binning ----
  // The engine source the size code works on (the open source, null without one).
  struct TrelvoSource* LiveSource() const { return engineSource; }
  // Source kind and sub-kind of the open source (0 without one); the SDK camera object or null.
  int LiveSourceKind() const;
  int LiveSourceSubKind() const;
  struct ICam* LiveCamera() const;
  // Hands the live image size to the engine when it differs from the size remembered before.
  void PutLiveSizeIfChanged(int oldWidth, int oldHeight);
  // Reads the SDK camera's region of interest into the size record; other sources clear it.
  void ReadCameraRegion();
  // Messages 1153, 1184 and 1154 of the live and playback frames.
  void OnCaptureSizesChanged(unsigned index, bool still);
  void OnHardwareBinChanged(int x, int y);
  void OnFlipChanged(unsigned flags);
  // The drawn region of interest in camera pixels; false when none applies.
  bool GetLiveRoiRect(QRect& r) const;
  bool GetLiveRoiSize(int& width, int& height) const;
  // Exposure (microseconds) and gain of the source; 0 without values while auto exposure is on.
  int32_t GetExposureAndGain(int& exposure, int& gain, bool& autoOn) const;
  bool IsFbsFamily() const;
  bool IsSamFamily() const;
  bool IsHisFamilyOrSubKind3() const;
  bool IsHisFamilyOrSubKind1Or3() const;
  // The source has a focus region; the painting hands the overlay to the engine.
  bool HasExtraLiveRegion() const;
  bool UsesEngineOverlay() const;

  // ---- playback, watermark and markers ----
  // Freeze, play/pause, speed, step, watermark and source dialogs; false for other ids. (Their
  // command rows: RegisterPlaybackCommands.)
  bool OnPlaybackCommand(uint32_t id);
  bool UpdatePlaybackCommand(uint32_t id, bool& enabled, bool& checked) const;
  void TogglePause();
  void UpdatePlayButtonImages();
  // Timer 63: the slider follows the playback position unless its thumb is held.
  void UpdateSliderPosition();
  // The slider's actions (line, page, ends, drag) and the thumb's release.
  void OnSliderAction(int action);
  void OnSliderReleased();
  bool SliderDragging() const { return sliderDragging_; }
  // Status pane 31261: the playback position or the marker and watermark offsets.
  QString PlaybackPaneText() const;
  // Message 1926: the marker geometry (1) or text (2) changed, or only a repaint.
  void OnMarkerChanged(int what);
  // Range 1..count for a SER file's frames.
  void ShowFrameSlider(int count);

  // ---- recording, time lapse and batch record ----
  // The record command: stops the engine's recording, or starts one (quickRecord: without the
  // naming questions); then a running batch goes on.
  void ToggleRecording(bool quickRecord);
  bool CanStartRecording() const;
  // Starts (microscopy: after the wizard) or stops the time lapse.
  void ToggleTimeLapse();
  // Waits until no engine callback is inside the time-lapse path.
  void StopTimeLapse();
  // Timer 3 (an every-frame time lapse ticks in the engine sink, on the engine's thread).
  void TimeLapseTick();
  bool TimeLapseRunning() const;
  // Made where the time-lapse flag lives, so the frame's own file stays below the child frames.
  void CreateEngineSink();
  int TimeLapseRemaining() const;
  int TimeLapseSkipped() const;
  // The automatic-capture record the wizard fills.
  struct AutoCaptureSettings& AutoSettings() { return *autoSettings_; }
  // The engine reported its record state (message 1126 to the view).
  void OnRecordStateChanged(int state);
  // The main frame's batch-record command, its state, and timer 66 (the next recording).
  void ToggleBatchRecord();
  bool CanStartBatchRecord() const;
  bool BatchActive() const { return batchActive_; }
  uint32_t BatchDone() const { return batchDone_; }
  uint32_t BatchTotal() const { return batchTotal_; }
  void OnBatchTimer();
  bool BatchTimerActive() const;
  // Command 140: shows the folder of what is being recorded or saved.
  void OnOpenRecordFolder();

  // ---- engine callbacks ----
  // What the engine's threads reach of this window: the context its source is opened with.
  LiveFrameSink* EngineSink() const { return sink_.get(); }
  // Hands the source fields (engineSource, sourceKind, camera, modelInfo) to the sink once no
  // engine call is inside it; whoever sets them calls it.
  void ShareSourceWithEngine();
  // A command posted to the frame: the view's command rows (but for its tool and save commands),
  // then the frame's own; true when one took it.
  bool OnCommand(uint32_t id);
  // A command the main window routes to the active image window: every command row of the
  // view, then the frame's own.
  bool OnChildCommand(uint32_t id);
  // The main frame the frame reports to; null once it is gone.
  QObject* MainWindow() const { return main_; }

  // ---- trigger sequencer and UART (the trigger sheet changes them in place) ----
  FrameSequencer& Sequencer() { return sequencer_; }
  uint8_t& UartEnableByte() { return uartEnable_; }
  uint8_t& UartLineModeByte() { return uartLineMode_; }
  uint8_t& UartBaudrateByte() { return uartBaudrate_; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int kind_;
  // The main frame as a plain object: it may be mid-destruction when this frame goes.
  QPointer<QObject> main_;
  bool created_ = false;
  bool fileLocked_ = false;
  bool closeWithoutAsking_ = false;
  bool active_ = false;
  CScopeView* view_ = nullptr;
  CScopeRuler* hRuler_ = nullptr;
  CScopeRuler* vRuler_ = nullptr;
  QSlider* slider_ = nullptr;
  bool sliderDragging_ = false;
  class QTimer* sliderTimer_ = nullptr;
  void ConnectPlayback();
  // SER: loads the frame of the position; video: seeks to it.
  void SeekToSlider(int position);
  QToolBar* playbackBar_ = nullptr;
  QLabel* playbackBackground_ = nullptr;

  // -- state: source life cycle --
  std::u16string sourceId_, sourceName_;
  int32_t sourceSubKind_ = 0;
  uint8_t deviceGeneration_ = 0;
  int zoneColumns_ = 0, zoneRows_ = 0;
  uint8_t uartEnable_ = 0, uartBaudrate_ = 0, uartLineMode_ = 0;
  FrameSequencer sequencer_;
  // Status texts every 1234 ms while a source is open; the temperature every 2 s.
  class QTimer* statusTimer_ = nullptr;
  class QTimer* temperatureTimer_ = nullptr;

  // -- state: still capture --
  bool stillPending_ = false;
  QString quickSaveText_, quickSaveFolder_;
  uint32_t quickSaveTick_ = 0;

  // -- state: frame status texts --
  QString statusText_;
  int exposureMode_ = 1;
  uint32_t exposureTenths_ = 0, exposureStartTick_ = 0, exposureFields_ = 0;
  int32_t recordFreeMiB_ = -1;
  uint32_t recordStatusTicks_ = 0;

  // -- state: live region and binning --
  void RegisterSizeMessages();
  // Rulers and picture drawn again for a new scale or unit; with engine, the source takes the
  // rulers' scale too.
  void RepaintScale(bool engine);

  // -- state: recording, time lapse and batch record --
  void RegisterRecordingMessages();
  void ContinueBatch();
  QString TimeLapseStatusText(int pendingSaves) const;
  QString BatchStatusText();
  std::unique_ptr<struct AutoCaptureSettings> autoSettings_;
  int32_t timeLapseLimit_ = 0;  // INT_MAX when unlimited
  class QTimer* timeLapseTimer_ = nullptr;  // timer 3
  class QTimer* batchTimer_ = nullptr;      // timer 66
  class QTimer* keepAwakeTimer_ = nullptr;  // timer 62
  bool batchActive_ = false;
  uint32_t batchDone_ = 0, batchTotal_ = 0, batchDelaySeconds_ = 0, batchStartTick_ = 0;

  // -- state: engine callbacks --
  // Outlives the source: the window frees its source before the sink goes.
  std::unique_ptr<LiveFrameSink> sink_;
};

// Command rows of the frame for the start-up list: playback, watermark and source dialogs; the
// frame's own (close, capture, the record folder).
void RegisterPlaybackCommands(core::ModuleRegistry& registry);
void RegisterChildFrameCommands(core::ModuleRegistry& registry);

// The video codec of the active capture frame's engine device family.
void SetVideoCodec(unsigned codec);
