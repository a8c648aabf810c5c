// PlBase: the image-settings half of every camera backend. It keeps the settings that outlive
// a pipeline rebuild, loads and saves them through the camera configuration, pushes them to
// the device through Cam once the stream has started, and owns the camera's software
// pipeline (8-bit or 16-bit build). Its first base is the preset table.
//
// Threads: setters run on the caller's thread; the automatic exposure reports through
// ExpoBoth on the pipeline's frame thread. Pipeline fields are changed under the pipeline's
// settings lock; pushes to the device are made outside it, one at a time under the exposure
// lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win/Event.h"
#include "platform/win/WinTypes.h"
#include "sdk/include/ICam.h"
#include "sdk/pipeline/DefectPixels.h"
#include "sdk/pipeline/EepromRecords.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/Preset.h"

class Cam;
class CameraConfig;
struct DeviceModel;

// Self-trigger parameters, kept and compared whole.
struct SelfTrigger {
  uint32_t x, y, width, height;  // sensing area
  uint32_t threshold[2];
  uint32_t expoTime;  // microseconds
  uint16_t gain;
  uint16_t count[2];
  uint8_t reserved[2];
};
static_assert(sizeof(SelfTrigger) == 36);

// The camera object's raw frame record as far as the image settings use it.
struct BackBuffer {
  uint8_t pixelFormat = 0;
  uint8_t roiFlag = 0;      // the region is smaller than the binned image
  uint8_t dataRoiFlag = 0;  // the data holds only the data rectangle
  uint8_t binMethod = 0;
  uint8_t softBin = 1;
  RECT roi{0, 0, 0, 0};
  RECT dataRect{0, 0, 0, 0};
  // Transfer memory: where a grab starts. The data position (where the image begins) equals
  // it before a grab; a model whose frames lead with a marker moves it forward.
  uint8_t* transfer = nullptr;
  uint8_t* data = nullptr;
  uint64_t capacity = 0;  // bytes the transfer memory holds; no grab asks for more
  uint32_t trailer = 0;
  uint32_t expoTime = 0;  // exposure time and gain the device held when the grab began
  uint16_t gain = 0;
  // Set only by PlBase::GrabStill. Models that read a second frame into the buffer of a
  // still (the repeat flag of their reads) test it.
  uint8_t still = 0;
  FrameInfo info{};

  // Bytes readable from the data position on: trailer readers stay inside them.
  uint64_t Readable() const {
    const uint64_t skipped = transfer && data > transfer ? uint64_t(data - transfer) : 0;
    return capacity > skipped ? capacity - skipped : 0;
  }
  // Bytes of a raw frame of this record's format and data rectangle (plus the trailer).
  static uint64_t Bytes(const BackBuffer& frame, uint32_t width, uint32_t height);
};

// A GPS record turned into numbers.
struct GpsRecord {
  uint64_t startNs = 0, endNs = 0;  // since 1970, UTC
  int32_t longitude = 0, latitude = 0;  // 1e-6 degree
  int32_t altitude = 0;  // millimetres
  uint16_t satellites = 0;
  bool position = false;
};
bool ParseGpsRecord(GpsRecord& out, const uint8_t record[60]);
bool NanoTimeToUtc(uint64_t ns, std::tm& utc, unsigned& ms, unsigned& us, unsigned& nsRest);

// ---- Queries on Cam and CameraConfig shared by the settings operations ----
uint32_t BinnedWidth(Cam& cam);
uint32_t BinnedHeight(Cam& cam);
bool HasResolutionFormats(Cam& cam);
// Low byte 1: not found (also for an empty list); else the position in the excluded list.
uint32_t FindResolutionFormat(Cam& cam, uint8_t format, unsigned resolution);
bool HasIspOffset(Cam& cam);

// ---- Level range from histograms or from the frame trailer ----
void CalcLevelRangeAuto(const float histograms[4][256], uint8_t low[4], uint8_t high[4]);
// Trailer fields: byte 2129 bit 0 says a range is present, low at 2112, high at 2120.
constexpr size_t kLevelRangeTrailerBytes = 2130;

class PlBase : public Preset {
 public:
  PlBase(const DeviceModel* model, CameraConfig* config);
  virtual ~PlBase();
  PlBase(const PlBase&) = delete;
  PlBase& operator=(const PlBase&) = delete;

  // ---- Virtual operations (defaults for backends that lack them) ----
  virtual HRESULT NewOpen() { return E_NOTIMPL; }
  virtual HRESULT SetSpeed(uint16_t level, bool force);
  virtual int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop);
  virtual void IspInit() {}
  virtual bool DefectAtStart() { return false; }
  virtual void SetHz(int) {}  // USB models: SetLightFrequency
  virtual void FeedData(const void* data, size_t length);
  virtual HRESULT GetInfoBlock(void* out28);
  virtual void SetPriority(uint32_t value) { streamPriority = value; }
  virtual void SetRealTime(uint32_t value) { realTime = value; }
  virtual const char* GetSerialNumber() const;
  virtual HRESULT CopySerialNumber(char* dst) const;

  // ---- Open, pipeline creation and start ----
  void PlbFirstOpen1();
  void PlbFirstOpen2();
  void PlbNew(const PlSettings* saved);
  void InitPipeLineStep1(uint8_t resolution);
  void InitPipeLineStep2();
  bool PlbInit(uint8_t newFormat, bool loadPreset);
  void PlbSwitchPipeline(uint8_t newFormat, bool loadPreset, bool started);
  void PlbStop();
  void FlushCfg();
  HRESULT ApplyPrecise();
  bool HasHdrFormat() const;
  void EventProc(uint32_t code);
  bool Is16BitPipeline() const;
  bool HasPipeline() const { return pipeline8 || pipeline16; }
  PipelineCore* Core() const;
  // The settings block as the next frame will see it.
  void CopySettings(PlSettings& out);
  // For the camera object's setters and getters: f on the active build (8-bit first), the
  // settings copy being prepared (rebuilding the given groups), the live pipeline's frame-side
  // fields, or a look at the prepared copy under its lock.
  template <typename R, typename F>
  R WithPipeline(R none, F&& f) { return ForPipeline(none, std::forward<F>(f)); }
  template <typename F>
  void StageSettings(uint32_t groups, F&& f) { EditStaged(groups, std::forward<F>(f)); }
  template <typename F>
  void LiveSettings(F&& f) { EditLive(std::forward<F>(f)); }
  // A getter's value from the settings block: E_POINTER without out, E_UNEXPECTED without
  // a pipeline.
  template <typename T, typename F>
  HRESULT ReadSetting(T* out, F&& pick) {
    if (!out) return E_POINTER;
    if (!HasPipeline()) return E_UNEXPECTED;
    PlSettings s;
    CopySettings(s);
    *out = T(pick(s));
    return S_OK;
  }
  // A value of the live settings block, read under its lock: the frame thread replaces the
  // block when it takes staged settings over. Needs a pipeline.
  template <typename F>
  auto ReadLive(F&& pick) {
    PipelineCore* pl = Core();
    std::lock_guard<std::mutex> lock(pl->settingsMutex);
    return pick(static_cast<const PipelineCore&>(*pl));
  }
  template <typename F>
  bool InspectStaged(F&& f) {
    return ForPipeline(false, [&](auto& pl) {
      std::lock_guard<std::mutex> lock(pl.stagingMutex);
      f(static_cast<const PipelineCore&>(*pl.staging));
      return true;
    });
  }

  // ---- Frame path ----
  void GetFrameRoi(BackBuffer& frame);
  int GrabFrame(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop);
  // Records on the frame the exposure time and gain the device holds as its grab begins;
  // stream backends, which take no GrabFrame, call it when a frame's data starts to arrive.
  void StampExposure(BackBuffer& frame) const {
    frame.expoTime = deviceExpoTime.load();
    frame.gain = deviceGain.load();
  }
  void ApplyRawOffset(BackBuffer& frame, uint32_t width, uint32_t height);
  void ApplyDefect(BackBuffer& frame);
  void AutoExposureFrame(BackBuffer& frame);
  HRESULT DoPipeLine(BackBuffer& frame, void* output, const PlRect* roi, uint8_t decimation);
  struct StillResult {
    int status = -1;  // -1 failure, 0 stopped, 1 frame
    uint8_t pixelFormat = 20;
    FrameInfo info{};
  };
  StillResult GrabStill(void* rgbOut, void* rawOut, int outBits, win::Event* stop, uint8_t resolution);
  size_t StillBufferBytes() const { return stillBytes_; }

  // ---- Exposure and gain ----
  HRESULT SetExpoTime(uint32_t us);
  HRESULT SetExpoGain(uint16_t gain);
  HRESULT ExpoTime(bool force);
  HRESULT ExpoGain(uint16_t gain, bool force);
  HRESULT ExpoBoth(uint16_t gain);
  HRESULT CallExpoTime();
  HRESULT CallExpoGain();
  HRESULT CallExpoBoth();
  HRESULT SetAutoExpoEnable(uint32_t on);
  HRESULT SetAutoExpoTarget(uint8_t target);
  HRESULT SetAutoExpoRange(uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain);
  HRESULT SetMaxAutoExpoTimeGain(uint32_t maxTime, uint16_t maxGain);
  HRESULT SetMinAutoExpoTimeGain(uint32_t minTime, uint16_t minGain);
  HRESULT SetLightFrequency(unsigned mode);
  HRESULT GetRealExpoTime(uint32_t* out);
  HRESULT PlbSetExpoTime(uint32_t us);
  HRESULT PlbSetExpoGain(uint16_t gain);
  uint32_t QuantizedExpoTime();

  // ---- Defect tables and serial number ----
  bool PlbOnReadDefect(const uint8_t* area, uint64_t length);
  HRESULT PlbInitDefect();
  void DefectClear();
  const StoredDefectTable* DefectTableFor(unsigned resolution, bool hardware);
  const StoredDefectTable* OffsetDefectTable(unsigned resolution, bool hardware);
  unsigned DefectTableIndex(unsigned resolution) const;

  // ---- Level range, colour and black level ----
  HRESULT SetLevelRangeV2(int16_t mode, const RECT* rect, const uint16_t* low, const uint16_t* high);
  void LevelRangeAuto();
  void ApplyFrameLevelRange(const uint8_t* frame, uint64_t frameBytes, const RECT* region, uint32_t width,
                            uint32_t height, unsigned bytesPerSample);
  void SaveLevelRange(const uint8_t low[4], const uint8_t high[4]);
  static void NormalizeMatrixRows(double matrix[9]);
  HRESULT SetBlackLevel(uint16_t value);
  HRESULT GetBlackLevel(uint16_t* out) const;
  HRESULT ApplyBlackLevel();
  uint16_t BlackLevelLimit() const;
  HRESULT SetLowPower(uint8_t value);
  void ApplyInitWBGain();
  void ApplyColorMatrix();
  HRESULT SetVignetEnable(bool on);
  // Hands histogramCallback, its context and histogramFlags to the pipeline.
  void SetHistogramCallback();
  // Hands the frame hooks below to the pipeline (from its next frame); resetRate starts the
  // histogram rate limit over.
  void SetFrameHooks(bool resetRate);
  // Rotation of the pipeline (0, 90, 180, 270) and whether it swaps width and height.
  std::pair<int, bool> RotateSwapsSize();
  // Neutral gains, offsets, matrix and gamma on the camera's ISP once it takes them.
  void IspInitDefaults();
  // table: bytes for a gamma depth up to 8 bits, else 2^depth 16-bit entries.
  void IspWriteGamma(const void* table);

  // ---- Device settings ----
  HRESULT SetFanSpeed(uint16_t speed);
  HRESULT SetTecEnable(uint32_t on);
  HRESULT SetTECTarget(int32_t target);
  HRESULT SetHeat(uint16_t value);
  HRESULT SetLightSource(uint16_t value);
  HRESULT SetDenoise(uint8_t level);
  HRESULT SetUSM(uint32_t packed, bool force);
  HRESULT SetSelfTrigger(const SelfTrigger& params);
  uint32_t FixPrecise(uint32_t value);
  HRESULT SetPrecise(uint32_t value);
  HRESULT PlbSetBandwidth(uint32_t percent, bool precise);
  HRESULT SetBandwidthLoose(uint32_t percent);
  HRESULT SetTempTint(int32_t temp, int32_t tint);
  HRESULT SetAePercent(uint8_t percent);
  HRESULT SetAntiShutter(uint8_t mode);
  HRESULT PlbSetAntiShutter(uint8_t mode);
  HRESULT SetCG(uint8_t value);
  HRESULT PlbCG(uint8_t value);
  uint8_t GetRawFlags();
  HRESULT SetRotate(int angle);
  int RotateAngle();
  HRESULT SetCurve(int mode);
  int GetLinearMode();
  HRESULT SetBinSkipMode(uint32_t mode);
  HRESULT SetGlobalReset(uint8_t on);
  HRESULT SetOverclock(uint8_t value);
  HRESULT SetBitRange(uint8_t value);
  HRESULT SetCDS(uint8_t value);
  HRESULT SetVoltageBias(uint16_t value);
  HRESULT SetBlacklevelAuto(uint8_t on);
  HRESULT SetLane(unsigned index);
  HRESULT QueryLane(uint32_t* value);
  HRESULT PlbSetHdrKb(uint16_t k, uint16_t b);
  HRESULT PlbSetHdrThreshold(uint16_t threshold);
  HRESULT GetSensorTemperature(int16_t* out);
  void GetRoiSize(uint32_t& width, uint32_t& height);
  bool GetLowNoise();
  HRESULT SetLowNoise(bool on, int value);
  HRESULT SetReadoutMode(uint8_t value);
  HRESULT SetTriggerCancelMode(uint8_t value);
  void PutPixelFormat(uint8_t newFormat, bool force);
  void PresetPixelFormat(uint8_t oldFormat);
  void EpfPixelFormat(unsigned res);
  HRESULT SetAERect(const RECT& rect);
  HRESULT SetAWBRect(const RECT& rect);
  HRESULT SetABBRect(const RECT& rect);
  HRESULT SetAllRects(const RECT& rect);
  void IspWriteAERect();
  void IspWriteAWBRect();
  void IspWriteABBRect();
  void IspWriteRects();
  HRESULT ReapplyExpoTime();
  void GetLevelRangeV2(int16_t* mode, RECT* rect, uint16_t low[4], uint16_t high[4]);
  uint32_t MinFrameRate();
  uint32_t DefaultPrecise();
  int32_t TecTargetMin() const;
  int32_t TecTargetMax() const;

  // ---- Presets ----
  PresetRecord MakePreset();
  PresetRecord GetPreset();
  void ApplyPreset(PresetRecord& record, unsigned resolution);
  // 0; -1 without a pipeline or for an unnamed record; otherwise the first setter's failure.
  int LoadPreset(int n);
  // Applies one record as loading does (also to put back the settings a failed load changed).
  int LoadRecord(PresetRecord r, unsigned resolution);
  void LoadBlackBalance(uint8_t pixelFormat, int16_t out[3]);
  void SaveBlackBalance(const int16_t values[3], uint8_t pixelFormat);

  // ---- Configuration block of the accessories ----
  EepromConfig LoadEEPROMCfg();
  void SaveEEPROMCfg(uint8_t version, const void* payload, size_t length, size_t maxlen);

  // ---- Fields ----
  const DeviceModel* model;
  Cam* backend = nullptr;
  CameraConfig* config;

  bool sensorOffsetsOn = false;
  uint8_t formatSupported[20] = {};
  uint8_t formatCount = 0;
  uint8_t pixelFormat = 0;
  bool preciseOn = false;
  bool defectLoaded = false;
  uint8_t highFullwell = 0, globalReset = 0, lowPower = 0, readoutMode = 0, triggerCancelMode = 0;
  bool rawOffsetOn = false;
  bool zeroPadding = false;
  char serialNumber[32] = {};
  uint32_t serialLength = 0;
  int32_t initWbGain[3] = {256, 256, 256};
  double colorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  StoredDefectTable defectTables[kDefectTableSlots];
  StoredDefectTable offsetDefectTables[kDefectTableSlots];
  uint32_t expoMin = 0, expoMax = 0, expoDefault = 0;

  // Slots of the camera object.
  std::function<void(uint32_t, uint32_t, uint32_t)> eventSink;
  std::function<void()> expoChanged, ffcDone, dfcDone, fpncDone;
  std::function<void()> chromeChanged;
  // One-shot user callbacks.
  void (*ttCallback)(int temp, int tint, void* ctx) = nullptr;
  void* ttContext = nullptr;
  void (*wbCallback)(const int gains[3], void* ctx) = nullptr;
  void* wbContext = nullptr;
  void (*bbCallback)(const unsigned short offsets[3], void* ctx) = nullptr;
  void* bbContext = nullptr;

  uint8_t demosaicKind = 0, resolution = 0;
  uint32_t outputMode = 0;
  uint8_t bgr = 1, useModelWb = 1, useMatrix = 1, flagByte = 1, upsideDown = 1;
  bool opened = false;
  bool ispForwardReady = false;
  uint8_t multithread = 1;
  bool aeInTrigger = false;

  uint16_t blackLevel = 0, fanSpeed = 0, frameRate = 0, voltageBias = 0, voltageBiasDefault = 0;
  uint8_t denoise = 0, bandwidth = 100, overclock = 0, bitRange = 0, cds = 0, taillight = 1, lane = 0;
  uint32_t streamPriority = 0, realTime = 0;
  // The frame rate, which automatic exposure reads on the stream thread while a caller sets it.
  std::atomic<uint32_t> precise{0};
  uint8_t usmRadius = 2, usmThreshold = 0;
  uint16_t usmStrength = 0;
  uint32_t tecOn = 0, skip = 0, testPattern = 0;
  int32_t tecTarget = 0;
  uint16_t heat = 0, lightSource = 0;
  uint32_t triggerExpoTime = 0, videoExpoTime = 0;
  // Time and gain last sent, compared and sent under the model lock; read by a trigger wait too.
  std::atomic<uint32_t> lastExpoTime{0};
  std::atomic<uint16_t> lastGain{0};
  // Time and gain last handed to the device, for the grab thread to stamp frames with.
  std::atomic<uint32_t> deviceExpoTime{0};
  std::atomic<uint16_t> deviceGain{0};
  uint32_t aeMaxTime = 350000, aeMinTime = 0;
  uint16_t aeMaxGain = 500, aeMinGain = 100;
  int16_t levelRangeMode = 0;
  RECT levelRangeRect{0, 0, 0, 0};
  uint32_t levelRangeHold = 0;
  uint32_t levelRangeSaves = 0;
  uint16_t hdrK = 0, hdrB = 0, hdrThreshold = 0;
  uint32_t lowPowerTime = 0;
  uint32_t frameCount = 0;
  SelfTrigger selfTrigger{};
  uint8_t blacklevelAuto = 0;
  int32_t ddrDepth = 0;  // camera memory: -1, 0 or 1
  // The caller's histogram request (flags: bit 0 once, other bits every frame).
  PlHistogramCallback histogramCallback = nullptr;
  void* histogramContext = nullptr;
  uint32_t histogramFlags = 0;
  // The caller's frame hooks, kept for every pipeline this object builds.
  PlHistogramV2Callback histogramV2Callback = nullptr;
  void* histogramV2Context = nullptr;
  PlDemosaicCallback demosaicCallback = nullptr;
  void* demosaicContext = nullptr;
  PlProcessCallback processCallback = nullptr;
  void* processContext = nullptr;
  // Caller tables, referenced and never copied: the caller keeps them alive.
  const uint8_t* linear8 = nullptr;
  const uint16_t* linear16 = nullptr;
  const uint16_t* curve8 = nullptr;  // 256 entries
  const uint16_t* curve16 = nullptr;
  // Sequencer segments 1..n-1 (segment 0 is the normal exposure time and gain).
  std::vector<uint32_t> seqExpoTime;
  std::vector<uint16_t> seqGain;
  // Camera options kept here: device bytes sent at the next start, the motor and timed-trigger
  // tables, format code 22 of the backend's list.
  uint8_t mechanicalShutter = 0, modeSeqTimestamp = 0, zeroOffset = 0;
  uint16_t tecVoltageMax = 0;
  bool formatEntry22 = false;
  std::vector<int32_t> motorPositions;
  std::vector<uint64_t> timedTriggers;

  Pipeline8* pipeline8 = nullptr;
  Pipeline16* pipeline16 = nullptr;

 protected:
  bool IsNetworkKind() const;
  bool IsStreamKind() const;
  bool HasFlag(uint64_t f) const;
  uint64_t Features();
  bool DeviceOpen();
  unsigned WidestRawShift() const;
  void ExposureLimitsFor(unsigned res);
  bool IspForwardOn() const;
  PlCallbacks MakeCallbacks();
  // The calls into the pipeline object, kept together in PlBasePipeline.cpp.
  void DeletePipelines();
  void StartPipeline();
  HRESULT SetRect(int which, const RECT& rect);
  void IspWriteRect(int which);
  void SavePipelineSettings();

  // Runs f on whichever build exists (8-bit first); the default result without one.
  template <typename R, typename F>
  R ForPipeline(R none, F&& f) {
    if (pipeline8) return f(*pipeline8);
    if (pipeline16) return f(*pipeline16);
    return none;
  }
  // Fields the frame side owns (exposure time, gain, enable, controller state) change in the
  // live pipeline under its settings lock.
  template <typename F>
  void EditLive(F&& edit) {
    PipelineCore* pl = Core();
    if (!pl) return;
    std::lock_guard<std::mutex> lock(pl->settingsMutex);
    edit(*pl);
  }
  // Settings and tables change in the staging copy; the frame thread takes them over between
  // frames, after rebuilding the given groups.
  template <typename F>
  void EditStaged(uint32_t groups, F&& edit) {
    ForPipeline(0, [&](auto& pl) {
      PlStage(pl, groups, [&](PipelineCore& s) { edit(s); });
      return 0;
    });
  }
  // Settings the automatic exposure reads at once (target, mains frequency) go to both.
  template <typename F>
  void EditBoth(F&& edit) {
    EditStaged(0, edit);
    EditLive(edit);
  }

 private:
  std::mutex tecMutex_;  // serialises cooler switches and sensor temperature reads
  // Before a device is bound: one exposure hand-off at a time.
  std::recursive_mutex expoMutex_;
  // The device's call lock (its model's calls in order), or the exposure lock while unbound.
  std::recursive_mutex& ModelMutex();
  // The stored frame rate of the current resolution and format, into precise.
  void LoadPrecise();
  // ExpoBoth's compare and send under the exposure lock; S_FALSE when nothing changed.
  HRESULT SendBoth(uint16_t gain);
  PlExposureRange exposureRange_{};
  uint8_t* stillBuffer_ = nullptr;
  size_t stillBytes_ = 0;
};
