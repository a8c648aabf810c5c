// BaseImpl: the camera object behind every ICam handle. A concrete camera class joins it
// with one backend (a Cam) and its image settings (a PlBase); BaseImpl owns what all of
// them share: the acquisition threads, the front ring of raw frames, the back queues of
// finished frames, delivery to the caller by push, pull or window message, triggers and
// still capture, and the size operations.
//
// Threads: grab (fills front buffers), pipeline (turns them into delivered frames),
// callback (hands queued event codes to the caller) and event (device event packets).
// Each loop state is changed by atomic exchange; a halting caller polls until the thread
// acknowledges. The front mutex guards the two front lists, the back mutex the back
// queues; the frame-rate counter's mutex is always taken before the front mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/Clock.h"
#include "platform/win/Event.h"
#include "sdk/api/CamGate.h"
#include "sdk/api/PullSignal.h"
#include "sdk/api/BaseImplSide.h"
#include "sdk/base/Cam.h"
#include "sdk/include/ICam.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/FrameRate.h"
#include "sdk/pipeline/PlBase.h"

class CameraConfig;
class CIo;
class CUsb;
struct DeviceModel;
class CIo;
class AfEngine;

// ---- Pixel formats (the table is sdk/include/PixelFormat.h) ----
constexpr uint8_t kPixelFormatNone = 20;
// Complementary-colour (GMCY) mosaic to RGGB, at least 3 x 4 samples; 16-bit samples are 12-bit.
void GmcyToBayer8(const uint8_t* src, uint8_t* dst, int width, int height);
void GmcyToBayer16(const uint16_t* src, uint16_t* dst, int width, int height);

// Output formats of the pipeline and their stride.
unsigned OutputFormatBits(uint32_t e);  // 0 outside 0..5
inline uint64_t DibStride(unsigned bits, uint32_t width) { return (uint64_t(bits) * width + 31) / 32 * 4; }

// Event codes the camera object raises itself.
enum : unsigned {
  kEvtExposure = 0x0001, kEvtTempTint = 0x0002, kEvtChrome = 0x0003, kEvtImage = 0x0004, kEvtStill = 0x0005,
  kEvtWhiteBalance = 0x0006, kEvtBlackBalance = 0x0008, kEvtFfc = 0x0009, kEvtDfc = 0x000A, kEvtFpnc = 0x000F,
  kEvtError = 0x0080, kEvtDisconnected = 0x0081, kEvtNoFrameTimeout = 0x0082, kEvtFocusPos = 0x0084,
  kEvtGrabSpecial = 0x0085,
};

// ---- Front ring ----
struct FrontBuffer {
  FrontBuffer* next = nullptr;
  FrontBuffer* prev = nullptr;
  BackBuffer frame;  // pixel format, region, frame rectangle, data, trailer, frame information
  uint8_t* base = nullptr;  // 256-byte aligned allocation
  uint64_t streamWord = 0;  // the stream backend's own use
  uint32_t size = 0;
  uint8_t list = 0;  // 0 none, 1 free, 2 ready, 3 being handed back to the backend
};

class FrontBufferImpl : public CFrameRate {
 public:
  static constexpr unsigned kSlots = 1024;
  FrontBufferImpl(const DeviceModel* model, CameraConfig* config, win::Clock* clock);
  ~FrontBufferImpl();

  // Allocates the ring for a start. E_INVALIDARG when the count would exceed the slots.
  HRESULT init_frontbuffer(uint8_t resolution, uint8_t pixelFormat, unsigned extra);
  void fini_frontbuffer();
  uint32_t FrontBytes(uint8_t resolution, uint8_t pixelFormat) const;

  FrontBuffer* PopOldest();
  FrontBuffer* PopNewest();
  // signal false: the caller sees to the frame itself (or sets the ready event).
  void PushReady(FrontBuffer* b, bool dropOlder, bool signal = true);
  void PushReadyFront(FrontBuffer* b);  // back at the head, as if never taken
  void Release(FrontBuffer* b);
  void Recycle(FrontBuffer* b);
  FrontBuffer* TakeFree(FrontBuffer* b);
  void ResetBuffer(FrontBuffer* b);
  unsigned FreeCount();
  unsigned ReadyCount();

  const DeviceModel* model_;
  Cam* backend_ = nullptr;
  CameraConfig* config_;
  std::atomic<bool> cyclic_{false};
  std::atomic<bool> frontOverflowLatch_{false};
  std::atomic<bool> backOverflowLatch_{false};
  int32_t count_ = 0;
  int32_t backEnd_;
  win::Event freeEvent_{false, true};
  win::Event readyEvent_{false, false};
  win::Clock* clock_;

 protected:
  bool HasFlag(uint64_t f) const;
  static constexpr uint8_t kHandedBack = 3;
  // Unlisted buffers (or, with unlink, listed ones taken off their list first) back to the free
  // list; a cyclic backend gets them first (see there).
  void GiveBack(FrontBuffer** list, unsigned n, bool atHead, bool signal, bool unlink = false);
  void Unlink(FrontBuffer* b);
  void Append(int list, FrontBuffer* b, bool atHead = false);

  std::mutex frontMutex_;
  FrontBuffer* readyHead_ = nullptr;
  FrontBuffer* readyTail_ = nullptr;
  FrontBuffer* freeHead_ = nullptr;
  FrontBuffer* freeTail_ = nullptr;
  std::unique_ptr<FrontBuffer[]> slots_;

 private:
  friend struct OptionOps;  // the front-ring length is an option
  int32_t frontEnd_;
};

struct BackBufferEntry {
  uint8_t* data = nullptr;
  FrontBuffer* front = nullptr;
  FrameInfo info{};
  uint8_t pixelFormat = kPixelFormatNone;
  char kind = 'B';  // 'B' pull pool, 'S' still raw buffer, 'N' raw snap from the stream
  bool raw = false;
  bool unwritten = false;  // no image pipeline made its image: never handed out as one
};

// Pulls in progress, cancelled by the stop sequence.
class SyncCounter {
 public:
  bool Enter();  // false when cancelled: the caller does not pull
  void Release();
  void Cancel();
  void Clear();
  class Guard {
   public:
    explicit Guard(SyncCounter& c) : c_(c), in_(c.Enter()) {}
    ~Guard() {
      if (in_) c_.Release();
    }
    bool entered() const { return in_; }

   private:
    SyncCounter& c_;
    bool in_;
  };

 private:
  std::atomic<int32_t> count_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// A callback and its context, swapped as one value so readers never see a mismatched pair.
template <typename F>
struct CallbackPair {
  F fn = nullptr;
  void* ctx = nullptr;
};
template <typename F>
class AtomicCallback {
 public:
  void Store(F fn, void* ctx) {
    auto p = std::make_shared<const CallbackPair<F>>(CallbackPair<F>{fn, ctx});
    std::atomic_store(&pair_, p);
  }
  std::shared_ptr<const CallbackPair<F>> Load() const {
    auto p = std::atomic_load(&pair_);
    // The empty pair owns nothing and is never destroyed: library threads still running while
    // the process's static objects go may load it.
    return p ? p : std::shared_ptr<const CallbackPair<F>>(std::shared_ptr<void>(), &kEmpty);
  }

 private:
  static constexpr CallbackPair<F> kEmpty{};
  std::shared_ptr<const CallbackPair<F>> pair_;
};

struct SnapRequest {
  unsigned resolution = 0;
  unsigned count = 0;
  int raw = 0;
  unsigned long long user = 0;
};

// Pull conversion of one frame from output format e into the caller's bit count.
// Returns E_INVALIDARG for a pair the table refuses, E_OUTOFMEMORY for a short pitch.
HRESULT CheckBits(int& bits, uint32_t e);
HRESULT ConvertPull(const uint8_t* src, uint32_t e, uint32_t width, uint32_t height, uint8_t* dst, int bits,
                    int rowPitch);

// The window-message route: PostMessageW looked up by name once per process.
using PostMessageFn = int (*)(void* hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
PostMessageFn FindPostMessage();

// IInternal's operations that the camera object does not build answer E_NOTIMPL; the other
// side interfaces are small member objects that lead back to the camera object.
struct InternalDefaults : IInternal {
  int get_DefaultFrameRate() override { return 0; }
  int get_ResDefaultFrameRate(unsigned) override { return 0; }
  HRESULT put_HistogramHook(PHISTOGRAM_CALLBACK, void*, int) override { return E_NOTIMPL; }
  HRESULT put_ModeTime(int, unsigned) override { return E_NOTIMPL; }
  HRESULT get_ModeTime(int, unsigned*) override { return E_NOTIMPL; }
  HRESULT put_LutMax(int) override { return E_NOTIMPL; }
  HRESULT get_LutMax(int*) override { return E_NOTIMPL; }
};

// Thread-priority levels: 0 normal, 1 above normal, 2 highest, 3 time critical; any other
// level leaves the calling thread as it is.
void SetThreadPriorityLevel(int level);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class BaseImpl : public ICam, public IStillImage, public InternalDefaults, public ImplCallback,
                 public FrontBufferImpl {
 public:
  BaseImpl(const DeviceModel* model, CameraConfig* config, win::Clock* clock = nullptr);
  virtual ~BaseImpl();
  BaseImpl(const BaseImpl&) = delete;
  BaseImpl& operator=(const BaseImpl&) = delete;

  // Camera objects live at addresses the process does not hand out again (the handle is the
  // object's address): a closed handle never names a camera opened later, and a call through
  // it faults instead of reaching another camera.
  static void* operator new(size_t bytes);
  static void operator delete(void* p, size_t bytes);

  // Set by the factory after the backend and settings are constructed.
  void Bind(Cam* backend, PlBase* settings);

  // ---- own virtual operations ----
  virtual HRESULT ApplyResolution(uint8_t resolution, HRESULT openResult) = 0;
  virtual void StopDevice() = 0;
  virtual void SetStillCapture(uint8_t resolution, bool on, bool raw) {}
  virtual PlBase::StillResult GrabStill(void* out, void* raw, bool isp, int bits, win::Event* wake, uint8_t res) {
    return PlBase::StillResult{};
  }

  // ---- IUnknown ----
  HRESULT QueryInterface(const IID* iid, void** out) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 2; }

  // ---- ICam: built here ----
  HRESULT put_Size(unsigned width, unsigned height) override;
  HRESULT get_Size(int* width, int* height) override;
  HRESULT put_eSize(unsigned index) override;
  HRESULT get_eSize(unsigned* index) override;
  HRESULT put_ExpoCallback(PEXPO_CALLBACK callback, void* ctx) override;
  HRESULT put_ChromeCallback(PCHROME_CALLBACK callback, void* ctx) override;
  HRESULT get_ExpTimeRange(unsigned* minTime, unsigned* maxTime, unsigned* defTime) override;
  HRESULT get_ExpoAGainRange(unsigned short* minGain, unsigned short* maxGain, unsigned short* defGain) override;
  int get_ResolutionNumber() override;
  HRESULT get_Resolution(unsigned index, int* width, int* height) override;
  HRESULT get_ResolutionRatio(unsigned index, int* numerator, int* denominator) override;
  HRESULT get_MonoMode() override;
  int get_MaxBitDepth() override;
  HRESULT get_FinalSize(int* width, int* height) override;
  HRESULT get_FrameRate(unsigned* frames, unsigned* time, unsigned* total) override;
  HRESULT get_RawFormat(unsigned* fourCC, unsigned* bitsPerPixel) override;
  HRESULT Trigger(unsigned short number) override;
  HRESULT get_ModelFlags(unsigned long long* flags) override;
  HRESULT put_SelfTrigger(const SelfTrigger* trigger) override;
  HRESULT get_SelfTrigger(SelfTrigger* trigger) override;
  HRESULT get_PixelFormatSupport(int index, int* format) override;
  HRESULT Start(PDATA_CALLBACK_V1 data1, PDATA_CALLBACK_V2 data2, PDATA_CALLBACK_V3 data3, PDATA_CALLBACK_V4 data4,
                PBUFFER_PROVIDER provider, void* dataCtx, PEVENT_CALLBACK event, PEVENT_CALLBACK_EX eventEx,
                void* eventCtx, HWND window, unsigned message) override;
  void Stop(int flag) override;
  void Close() override;
  HRESULT Snap(unsigned resolutionIndex, unsigned count, int raw, unsigned long long user) override;
  HRESULT Pause(int pause) override;
  void put_RawFrameCallback(PRAWFRAME_CALLBACK callback, void* ctx) override;
  const DeviceModel* query_Model() override { return model_; }
  HRESULT ResetDefect() override;
  HRESULT WaitImage(unsigned waitMs, void* buffer, int bits, int rowPitch, FrameInfo* info) override;
  HRESULT WaitStillImage(unsigned waitMs, void* buffer, int bits, int rowPitch, FrameInfo* info) override;
  HRESULT TriggerSync(unsigned waitMs, void* buffer, int bits, int rowPitch, FrameInfo* info) override;
  HRESULT put_VignetAmountInt(int amount) override;
  HRESULT get_VignetAmountInt(int* amount) override;
  HRESULT put_VignetMidPointInt(int midPoint) override;
  HRESULT get_VignetMidPointInt(int* midPoint) override;
  HRESULT put_HighBitDepth(int highDepth) override;
  HRESULT put_PixelFormat(unsigned format) override;
  HRESULT get_PixelSize(unsigned index, float* x, float* y) override;
  HRESULT get_DevicePixelFormat(int index, unsigned* value) override;
  HRESULT get_FocusMotor(FocusMotor* motor) override;
  HRESULT put_RealTime(int mode) override;
  HRESULT get_RealTime(int* mode) override;
  HRESULT Flush() override;
  int get_MaxSpeed() override;

  // ---- ICam: built by other parts of the camera object ----
#include "sdk/api/BaseImplPending.inc"

  // ---- ICam: colour and tone, exposure and correction switches ----
  HRESULT put_WhiteBalanceGain(const int gain[3]) override;
  HRESULT get_WhiteBalanceGain(int gain[3]) override;
  HRESULT put_TempTint(int temperature, int tint) override;
  HRESULT get_TempTint(int* temperature, int* tint) override;
  HRESULT put_BlackBalance(const unsigned short level[3]) override;
  HRESULT get_BlackBalance(unsigned short level[3]) override;
  HRESULT put_Hue(int hue) override;
  HRESULT get_Hue(int* hue) override;
  HRESULT put_Saturation(int saturation) override;
  HRESULT get_Saturation(int* saturation) override;
  HRESULT put_Brightness(int brightness) override;
  HRESULT get_Brightness(int* brightness) override;
  HRESULT put_Contrast(int contrast) override;
  HRESULT get_Contrast(int* contrast) override;
  HRESULT put_Gamma(int gamma) override;
  HRESULT get_Gamma(int* gamma) override;
  HRESULT put_Chrome(int mono) override;
  HRESULT get_Chrome(int* mono) override;
  HRESULT put_Negative(int negative) override;
  HRESULT get_Negative(int* negative) override;
  HRESULT put_HFlip(int flip) override;
  HRESULT get_HFlip(int* flip) override;
  HRESULT put_VFlip(int flip) override;
  HRESULT get_VFlip(int* flip) override;
  HRESULT put_LevelRange(const unsigned short low[4], const unsigned short high[4]) override;
  HRESULT get_LevelRange(unsigned short low[4], unsigned short high[4]) override;
  HRESULT put_LevelRangeV2(unsigned short mode, const RECT* rect, const unsigned short low[4],
                           const unsigned short high[4]) override;
  HRESULT get_LevelRangeV2(unsigned short* mode, RECT* rect, unsigned short low[4], unsigned short high[4]) override;
  HRESULT LevelRangeAuto() override;
  // table8: 256 bytes for the 8-bit pipeline; table16: 65536 entries. Referenced, not copied.
  HRESULT put_Linear(const unsigned char* table8, const unsigned short* table16) override;
  // Both curves hold 16-bit entries (256 and 65536); referenced, not copied.
  HRESULT put_Curve(const unsigned char* table8, const unsigned short* table16) override;
  HRESULT put_ColorMatrix(const double matrix[9]) override;
  HRESULT put_InitWBGain(const unsigned short gain[3]) override;
  HRESULT put_VignetEnable(int enable) override;
  HRESULT get_VignetEnable(int* enable) override;
  HRESULT put_VignetAmount(double amount) override;
  HRESULT get_VignetAmount(double* amount) override;
  HRESULT put_VignetMidPoint(double midPoint) override;
  HRESULT get_VignetMidPoint(double* midPoint) override;
  HRESULT GetHistogram(PHISTOGRAM_CALLBACK callback, void* ctx) override;
  // Frame hooks: kept by the image settings and handed to every pipeline they build.
  HRESULT GetHistogramV2(PHISTOGRAM_CALLBACKV2 callback, void* ctx) override;
  void put_Demosaic(PDEMOSAIC_CALLBACK callback, void* ctx) override;
  void put_Process(PPROCESS_CALLBACK callback, void* ctx) override;
  HRESULT put_AutoExpoEnable(int enable) override;
  HRESULT get_AutoExpoEnable(int* enable) override;
  HRESULT put_AutoExpoTarget(unsigned short target) override;
  HRESULT get_AutoExpoTarget(unsigned short* target) override;
  HRESULT put_ExpoTime(unsigned time) override;
  HRESULT get_ExpoTime(unsigned* time) override;
  HRESULT get_RealExpoTime(unsigned* time) override;
  HRESULT put_ExpoAGain(unsigned short gain) override;
  HRESULT get_ExpoAGain(unsigned short* gain) override;
  HRESULT put_AutoExpoRange(unsigned maxTime, unsigned minTime, unsigned short maxGain, unsigned short minGain) override;
  HRESULT get_AutoExpoRange(unsigned* maxTime, unsigned* minTime, unsigned short* maxGain,
                            unsigned short* minGain) override;
  HRESULT put_MaxAutoExpoTimeAGain(unsigned maxTime, unsigned short maxGain) override;
  HRESULT get_MaxAutoExpoTimeAGain(unsigned* maxTime, unsigned short* maxGain) override;
  HRESULT put_MinAutoExpoTimeAGain(unsigned minTime, unsigned short minGain) override;
  HRESULT get_MinAutoExpoTimeAGain(unsigned* minTime, unsigned short* minGain) override;
  HRESULT put_AEAuxRect(const RECT* rect) override;
  HRESULT get_AEAuxRect(RECT* rect) override;
  HRESULT put_AWBAuxRect(const RECT* rect) override;
  HRESULT get_AWBAuxRect(RECT* rect) override;
  HRESULT put_ABBAuxRect(const RECT* rect) override;
  HRESULT get_ABBAuxRect(RECT* rect) override;
  HRESULT put_AuxRect(const RECT* rect) override;
  HRESULT get_AuxRect(RECT* rect) override;
  HRESULT put_AERectBlink(int on) override;
  HRESULT get_AERectBlink(int* on) override;
  HRESULT put_HZ(int hz) override;
  HRESULT get_HZ(int* hz) override;
  HRESULT put_Mode(int skip) override;
  HRESULT get_Mode(int* skip) override;
  HRESULT get_HighBitDepth(int* highDepth) override;
  HRESULT get_PixelFormat(unsigned* format) override;
  HRESULT FfcOnce() override;
  HRESULT DfcOnce() override;
  HRESULT FpncOnce() override;
  HRESULT put_FfcStatus(unsigned status) override;
  HRESULT get_FfcStatus(unsigned* status) override;
  HRESULT put_DfcStatus(unsigned status) override;
  HRESULT get_DfcStatus(unsigned* status) override;
  HRESULT put_FpncStatus(unsigned status) override;
  HRESULT get_FpncStatus(unsigned* status) override;
  // IInternal operations of these groups (same names and arguments as the side interface).
  HRESULT put_HistogramHook(PHISTOGRAM_CALLBACK callback, void* ctx, int flags);
  HRESULT put_LutMax(int maximum);
  HRESULT get_LutMax(int* maximum);
  HRESULT put_ModeTime(int trigger, unsigned time);
  HRESULT get_ModeTime(int trigger, unsigned* time);
  // Tells the backend whether its camera memory delivers in real time.
  HRESULT SetDdrRealtime();
  // Black-balance offsets above this are refused.
  uint32_t BlackBalanceLimit() const;

  // ---- ICam: region, binning, one-shot balance, speed, fan and cooling ----
  HRESULT put_Roi(unsigned x, unsigned y, unsigned width, unsigned height) override;
  HRESULT get_Roi(unsigned* x, unsigned* y, unsigned* width, unsigned* height) override;
  HRESULT put_RoiN(const unsigned* x, const unsigned* y, const unsigned* width, const unsigned* height,
                   unsigned count) override;
  HRESULT put_XY(int x, int y) override;
  int get_BinningNumber() override;
  HRESULT get_BinningValue(unsigned index, const char** value) override;
  HRESULT get_BinningMethod(unsigned index, const char** method) override;
  HRESULT get_Binning(const char** value, const char** method) override;
  HRESULT put_Binning(const char* value, const char* method) override;
  HRESULT AwbOnce(PTEMPTINT_CALLBACK callback, void* ctx) override;
  HRESULT AwbInit(PWHITEBALANCE_CALLBACK callback, void* ctx) override;
  HRESULT AbbOnce(PBLACKBALANCE_CALLBACK callback, void* ctx) override;
  HRESULT put_Speed(unsigned short speed) override;
  HRESULT get_Speed(unsigned short* speed) override;
  HRESULT put_Fan(int speed) override;
  HRESULT put_TEC(int on) override;
  HRESULT put_TECTarget(int target) override;

  // ---- ICam: I/O, named values, memory and identity, flash and vendor requests ----
  HRESULT IoControl(unsigned ioLine, unsigned type, int outValue, int* inValue) override;
  HRESULT put_LEDState(unsigned short index, unsigned short state, unsigned short period) override;
  HRESULT read_EEPROM(unsigned address, unsigned char* buffer, unsigned length) override;
  HRESULT write_EEPROM(unsigned address, const unsigned char* data, unsigned length) override;
  HRESULT RdEEPROM(unsigned address, unsigned char* buffer, unsigned length) override;
  HRESULT WrEEPROM(unsigned address, const unsigned char* data, unsigned length) override;
  HRESULT get_EEPROMSize() override;
  HRESULT read_UART(unsigned char* buffer, unsigned length) override;
  HRESULT write_UART(const unsigned char* data, unsigned length) override;
  HRESULT read_Pipe(unsigned pipe, void* buffer, unsigned length) override;
  HRESULT write_Pipe(unsigned pipe, const void* data, unsigned length) override;
  HRESULT feed_Pipe(unsigned pipe) override;
  HRESULT rwc_Flash(unsigned action, unsigned address, unsigned length, void* buffer) override;
  HRESULT VenReq(unsigned char scramble, unsigned char request, unsigned char direction, unsigned short index,
                 unsigned short value, void* buffer, unsigned length, unsigned* bytesReturned) override;
  int query_Value(const char* name) override;
  HRESULT ReadPtr(const char* name, void* out, unsigned argument) override;
  HRESULT WritePtr(const char* name, const void* data, unsigned length) override;
  // IInternal's default frame rates: of the current resolution, and of a given one.
  int get_DefaultFrameRate();
  int get_ResDefaultFrameRate(unsigned resolutionIndex);
  // Sets the stored I/O settings again (open-time initialisation, when a store exists).
  void RestoreIo();
  // Opens the backend on first use and keeps the result; later calls return it unchanged.
  HRESULT OpenForAccess();
  bool IsUsbKind() const { return !IsStreamKind(); }

  // ---- ICam: presets, open-time initialisation, focus and lens, correction files ----
  // IPreset, reached through presetFace_.
  int get_PresetCount();
  HRESULT get_CurrentPreset(char16_t* name);
  HRESULT get_Preset(unsigned index, PresetRecord* record);
  int AddPreset(const char16_t* name);
  HRESULT LoadPreset(int index);
  int UpdatePreset(unsigned index);
  HRESULT put_Presets(const PresetRecord* records, unsigned count);
  void ResetToDefaults();
  // Open-time initialisation, run once by every factory, and the capability report.
  HRESULT FirstOpen();
  void log();
  // Focus and lens.
  HRESULT get_LensInfo(LensInfo* info) override;
  HRESULT get_AFState(AfState* state) override;
  HRESULT put_AFMode(unsigned mode, int fixed, int nearDistance, int farDistance) override;
  HRESULT put_AFRoi(unsigned x, unsigned y, unsigned width, unsigned height) override;
  HRESULT get_AFRoi(unsigned* x, unsigned* y, unsigned* width, unsigned* height) override;
  HRESULT put_AFAperture(int aperture) override;
  HRESULT put_AFFMPos(int position) override;
  HRESULT AAF(unsigned action, int value, void* out) override;
  HRESULT SetHwEvent(unsigned type, int on) override;
  // IAF, reached through afFace_: what the auto-focus engine calls back.
  HRESULT AfWriteReg(unsigned address, unsigned short value);
  HRESULT AfReadReg(unsigned address, unsigned short* value);
  HRESULT AfWriteEEPROM(unsigned address, const void* data, unsigned length);
  HRESULT AfReadEEPROM(unsigned address, void* buffer, unsigned length);
  // Correction files and configuration export.
  HRESULT DfcExport(const char16_t* path) override;
  HRESULT DfcImport(const char16_t* path) override;
  HRESULT FfcExport(const char16_t* path) override;
  HRESULT FfcImport(const char16_t* path) override;
  HRESULT FpncExport(const char16_t* path) override;
  HRESULT FpncImport(const char16_t* path) override;
  HRESULT export_Cfg(const char* path) override;

  // ---- ICam: camera options ----
  friend struct OptionOps;
  HRESULT put_Option(unsigned option, int value) override;
  HRESULT get_Option(unsigned option, int* value) override;
  HRESULT get_Temperature(short* temperature) override;
  HRESULT put_Temperature(short temperature) override;
  HRESULT get_Fan(unsigned short* speed) override;
  HRESULT get_TEC(int* on) override;
  HRESULT get_TECTarget(int* target) override;
  int get_Field() override;
  int get_FanMaxSpeed() override;
  HRESULT get_FrameStats(unsigned* frames, unsigned* time, unsigned* total, unsigned* passed,
                         unsigned* passedTotal) override;

  // ---- IStillImage ----
  HRESULT put_StillSize(unsigned width, unsigned height) override;
  HRESULT get_StillSize(int* width, int* height) override;
  HRESULT put_eStillSize(unsigned index) override;
  HRESULT get_eStillSize(unsigned* index) override;
  int get_StillResolutionNumber() override;
  HRESULT get_StillResolution(unsigned index, int* width, int* height) override;

  // ---- ImplCallback ----
  void OnExpoChanged() override;
  void OnTempTint(int temperature, int tint) override;
  void OnWhiteBalance(const int gain[3]) override;
  void OnChromeChanged() override;
  void OnBlackBalance(const unsigned short level[3]) override;
  void OnFfcDone() override;
  void OnDfcDone() override;
  void OnFpncDone() override;

  // ---- deferred open, event thread, frame hand-off ----
  HRESULT DeferredOpen();
  HRESULT SetHeartbeatTimeout();
  void thread_event();
  void RestoreRoi();
  // output48: the 16-bit pipeline's second output (three 16-bit samples a pixel), or null.
  void DoPipeLine(BackBuffer& frame, uint8_t* output, uint8_t* output48, const PlRect* region, uint8_t factor);
  void ConvertGmcy(uint8_t* data, uint32_t width, uint32_t height, uint8_t pixelFormat);
  void UnpackPacked(BackBuffer& frame, uint32_t bufferSize);
  void SaveSizeSettings();

  // ---- start and stop ----
  // Stops the stream around a change (apply) and starts it again; refused on the camera's own
  // threads. A restart that fails stops the camera as a failed start does and is reported.
  HRESULT RestartAround(const std::function<HRESULT()>& apply);
  HRESULT startStep(bool startCamera);
  void stopStep();
  void stopThread();
  bool interrupt_grab(bool enter);
  void interrupt_pipeline(bool enter);
  HRESULT CheckWrongThread();
  bool IsPullMode() const;
  int FindResolution(uint32_t width, uint32_t height);

  // ---- buffers ----
  uint64_t OutputFrameBytes();
  HRESULT FillPullPool();
  void reset_backbuffer();
  unsigned ReturnUsedLocked();  // newest first, under the back mutex; returns the count
  unsigned flush(unsigned mode, bool interrupt);
  // What stream backends call from their own threads to fill and hand over front buffers.
  FrontBuffer* get_front(FrontBuffer* b);
  void release_front(FrontBuffer* b, bool filled);
  void QueueStill(uint8_t* data, FrontBuffer* front, const FrameInfo& info, uint8_t pixelFormat, char kind, bool raw);
  void FreeBackQueues();

  // ---- frame path ----
  void GrabLoop();
  int PriPreviewFrame(FrontBuffer* b, win::Event* abort);
  void AssertRawSamples(const FrontBuffer& b);
  void pop_backbuffer();
  bool PipelineStep(bool onEngine);
  // The delivering stream thread runs the pipeline's passes itself while the pipeline thread is
  // idle; false when it must leave the frame to the pipeline thread.
  bool StepOnEngine();
  void ProcessFrame(FrontBuffer* b, BackBufferEntry& entry, uint8_t* output, uint8_t* output48, uint8_t* rawCopy,
                    bool snap);
  void HookDroppedFrame(FrontBuffer* b);
  // Unpack, cut out the region, raw step and software binning in place; w x h become the
  // frame's delivered size. True when a region is active (then region holds it).
  bool PrepareFrame(FrontBuffer* b, uint32_t& w, uint32_t& h, PlRect& region);
  bool PrepareRawFrame(FrontBuffer* b, BITMAPINFOHEADER& header, PlRect& region);
  void DeliverRawSnap(FrontBuffer* b);
  void DeliverStill(const BITMAPINFOHEADER& header, void* data, void* raw, void* data48, uint8_t pixelFormat,
                    const FrameInfo& info, bool rawFlag, unsigned long long user);
  void end_to_still_grab(uint8_t resolution, bool flush);
  void ReturnStillBuffer(uint8_t* buffer);
  bool StreamIspUse() const;
  bool RequestIspUse(const SnapRequest& request);
  void EndNotification();
  void still_grab(const SnapRequest& request);
  void BoundStillQueue();  // under the back mutex
  uint32_t BinnedW();
  uint32_t BinnedH();

  // ---- delivery ----
  void EvtCallback(unsigned code, unsigned length = 0, const void* data = nullptr);
  // The frame path writes images: raw output, or an image pipeline to make them.
  bool OutputReady() const;
  HRESULT pullimage(void* data, int bits, int rowPitch, FrameInfo* info);
  HRESULT pullstillimage(void* data, int bits, int rowPitch, FrameInfo* info);
  template <typename F>
  HRESULT WaitPull(unsigned waitMs, const char* name, F attempt);
  template <typename Done>
  HRESULT PullOnce(std::deque<BackBufferEntry>& queue, const char* name, void* data, int bits, int rowPitch,
                   FrameInfo* info, Done done);
  void ReturnToPool(const BackBufferEntry& entry);
  HRESULT peekbuffer(std::deque<BackBufferEntry>& queue, FrameInfo* info);
  HRESULT pullbuffer(std::deque<BackBufferEntry>& queue, BackBufferEntry& entry, bool& taken, void* data, int bits,
                     int rowPitch, FrameInfo* info);
  void DeliverLive(FrontBuffer* b, BackBufferEntry& entry, const BITMAPINFOHEADER& header, uint8_t* output,
                   uint8_t* output48, uint8_t* rawCopy, bool snap);
  void DoCallback(FrontBuffer* b, BackBufferEntry& entry, const void* data, const BITMAPINFOHEADER& header, bool snap);
  static void HWND_CALLBACK(unsigned code, void* ctx);
  void thread_callback();
  uint32_t RawFourCC(uint32_t x, uint32_t y);

  // ---- what callers may read of the running state ----
  struct Stats {
    std::atomic<uint32_t> grabOk{0}, grabRetry{0}, grabError{0}, sequenceGap{0}, lastSequence{0xFFFFFFFF},
        frontOverflow{0}, backOverflow{0}, pipelineFrames{0}, callbacks{0}, imageEvents{0}, pulledImages{0},
        stillEvents{0}, pulledStills{0}, pendingPulls{0}, pipelineUs{0}, callbackUs{0};
  };
  enum class Thread { kGrab, kPipeline, kEvent, kCallback };
  bool Started() const { return started_; }
  bool HasThread(Thread t) const;
  const Stats& FrameStats() const { return stats_; }
  AfEngine* Af() const { return afEngine_.get(); }

  // ---- state ----
  PlBase* settings_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> eventRunning_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int32_t> triggerCount_{0};
  std::atomic<bool> triggerSyncWaiting_{false};
  bool callbackThreadOption_;
  bool saveOnStop_ = true;
  uint32_t noFrameTimeout_ = 0;
  std::atomic<int32_t> status_{1};
  uint8_t stillResolution_ = 0;
  win::Event wakeEvent_{true, false};
  std::atomic<int32_t> grabState_{0};
  win::Event grabAbortEvent_{true, false};
  std::atomic<int32_t> pipelineState_{0};
  std::condition_variable backCond_;
  std::mutex backMutex_;
  // Notified after each entry queued for pulls and at a stop: a waiting pull sleeps until then.
  PullSignal pullSignal_;
  SyncCounter pullCounter_;
  HWND window_ = nullptr;
  unsigned message_ = 0;
  std::atomic<std::thread::id> grabId_{}, pipelineId_{}, eventId_{}, callbackId_{};
  std::unique_ptr<win::Event> triggerEvent_;
  win::Event triggerSyncEvent_{false, false};
  uint8_t* scratchOutput_ = nullptr;
  uint8_t* rawWork_ = nullptr;
  std::deque<SnapRequest> snapQueue_;
  std::atomic<bool> snapPending_{false};
  std::mutex snapMutex_;
  PDATA_CALLBACK_V1 data1_ = nullptr;
  PDATA_CALLBACK_V2 data2_ = nullptr;
  PDATA_CALLBACK_V3 data3_ = nullptr;
  PDATA_CALLBACK_V4 data4_ = nullptr;
  PBUFFER_PROVIDER provider_ = nullptr;
  void* pushCtx_ = nullptr;
  AtomicCallback<PRAWFRAME_CALLBACK> frameHook_;
  std::deque<uint8_t*> stillRawBuffers_;
  std::deque<BackBufferEntry> stillQueue_, usedBack_;
  // A stack: a vector keeps its room, where a deque of these entries frees and allocates a
  // block on nearly every frame as the count moves between two and three.
  std::vector<BackBufferEntry> freeBack_;
  unsigned stillQueueLimit_ = 0;  // 0: BackEnd count
  PEVENT_CALLBACK event_ = nullptr;
  PEVENT_CALLBACK_EX eventEx_ = nullptr;
  void* eventCtx_ = nullptr;
  AtomicCallback<PEXPO_CALLBACK> expoCallback_;
  AtomicCallback<PCHROME_CALLBACK> chromeCallback_;
  AtomicCallback<PTEMPTINT_CALLBACK> ttCallback_;
  AtomicCallback<PWHITEBALANCE_CALLBACK> wbCallback_;
  AtomicCallback<PBLACKBALANCE_CALLBACK> bbCallback_;
  std::atomic<uint32_t> lastFrameMs_{0}, lastGoodFrameMs_{0};
  std::deque<unsigned> eventQueue_;
  std::mutex eventMutex_;
  std::unique_ptr<win::Event> eventQueueEvent_;
  PostMessageFn postMessage_ = nullptr;
  // Snap in progress on the pipeline thread.
  SnapRequest currentSnap_{};
  bool snapping_ = false;
  FrontBuffer* grabbing_ = nullptr;  // the buffer of the raw grab in progress (grab thread)
  uint32_t callbackCount100_ = 0;
  std::atomic<bool> callbackThreadOn_{false};  // the callback thread exists and takes queued events
  uint16_t lastFocusPos_ = 0;
  uint64_t rawWorkBytes_ = 0;
  // Read on callers' threads while a start may be storing the delivery choices.
  std::atomic<bool> pullMode_{false};
  std::atomic<bool> pipelineOn_{false};  // the pipeline thread exists
  // One pipeline pass at a time, on the pipeline thread or on the delivering stream thread
  // (stepOnEngineId_ while it runs one).
  std::mutex stepMutex_;
  std::atomic<std::thread::id> stepOnEngineId_{};
  struct EventRoute {
    PEVENT_CALLBACK event = nullptr;
    PEVENT_CALLBACK_EX eventEx = nullptr;
    void* ctx = nullptr;
    HWND window = nullptr;
    unsigned message = 0;
    PostMessageFn post = nullptr;
  };
  std::shared_ptr<const EventRoute> route_ = std::make_shared<const EventRoute>();
  mutable std::mutex realTimeMu_;  // the settings' real-time mode, read per frame        // the deferred open ran (its result is the backend's open status)

  // -- state: colour and tone, exposure and correction switches --
  std::atomic<bool> histogramOption_{false};  // option 5: histograms on every frame

  // -- state: region, binning, one-shot balance, speed, fan and cooling --

  // -- state: I/O, named values, memory and identity, flash and vendor requests --
  CUsb* usbBackend_ = nullptr;  // set by USB factories; null for stream backends
  CIo* ioBackend_ = nullptr;    // the backend's I/O channel, when it has one
  SerialNumberSide serialSide_{this};
  VersionSide versionSide_{this};
  St4Side st4Side_{this};
  UpdateSide updateSide_{this};

  // -- state: presets, open-time initialisation, focus and lens, correction files --
  struct PresetFace : IPreset {
    explicit PresetFace(BaseImpl& o) : o(o) {}
    HRESULT QueryInterface(const IID* iid, void** out) override { return o.QueryInterface(iid, out); }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 2; }
    int get_PresetCount() override { return o.get_PresetCount(); }
    HRESULT get_CurrentPreset(char16_t* name) override { return o.get_CurrentPreset(name); }
    HRESULT get_Preset(unsigned index, PresetRecord* record) override { return o.get_Preset(index, record); }
    int AddPreset(const char16_t* name) override { return o.AddPreset(name); }
    HRESULT LoadPreset(int index) override { return o.LoadPreset(index); }
    int UpdatePreset(unsigned index) override { return o.UpdatePreset(index); }
    HRESULT put_Presets(const PresetRecord* records, unsigned count) override { return o.put_Presets(records, count); }
    BaseImpl& o;
  } presetFace_{*this};
  struct AfFace : IAF {
    explicit AfFace(BaseImpl& o) : o(o) {}
    HRESULT WriteReg(unsigned address, unsigned short value) override { return o.AfWriteReg(address, value); }
    HRESULT ReadReg(unsigned address, unsigned short* value) override { return o.AfReadReg(address, value); }
    HRESULT WriteEEPROM(unsigned address, const void* data, unsigned length) override {
      return o.AfWriteEEPROM(address, data, length);
    }
    HRESULT ReadEEPROM(unsigned address, void* buffer, unsigned length) override {
      return o.AfReadEEPROM(address, buffer, length);
    }
    BaseImpl& o;
  } afFace_{*this};

  // -- state: camera options --
  struct IFILTERWHEEL* filterWheel_ = nullptr;  // accessories: the wheel behind options 0x48, 0x49
  int16_t lastTemperature_ = 0;                 // last plausible reading and when it was taken
  uint64_t lastTemperatureMs_ = 0;
  bool lastTemperatureValid_ = false;
  uint32_t delays_[4] = {};                     // exposure pre/post, line pre/post, as the backend took them

 protected:
  win::Clock& Clk() { return clock_ ? *clock_ : win::DefaultClock(); }
  uint32_t NowMs() { return uint32_t(Clk().NowMs()); }
  bool IsStreamKind() const;
  bool IsAccessory() const;
  uint32_t RawOutputOn() const;
  bool InTrigger() const { return backend_ && backend_->triggerMode_ != 0; }
  int32_t RealTimeMode() const;
  uint32_t OutputMode() const;
  uint8_t CurPixelFormat() const;
  uint8_t CurResolution() const;

 private:
  // Steps of the open and start sequences keep these; callers reach them through the options.
  bool eventThreadOption_ = false;  // the start makes the event thread (option 0x4000000, type 0)
  bool openTried_ = false;          // the deferred open ran (its result is the backend's open status)
  bool latencyHeld_ = false;        // this camera's share of the processor-latency request
  // The start and stop sequences alone change these.
  std::atomic<bool> started_{false};
  std::thread grabThread_, pipelineThread_, eventThread_, callbackThread_;
  Stats stats_;
  // The handle's entry among the open cameras: calls on it, its lock, its close.
  std::shared_ptr<CamGate> gate_;
  void CloseNow();
  uint32_t heartbeatOption_ = 0;         // 0 automatic, 1 off, 2 on
  std::shared_ptr<AfEngine> afEngine_;   // focus-capable models, from the deferred open on
};
#pragma GCC diagnostic pop
