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
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win/Clock.h"
#include "platform/win/Event.h"
#include "sdk/api/Cam.h"
#include "sdk/api/ICam.h"
#include "sdk/pipeline/FrameRate.h"
#include "sdk/pipeline/PlBase.h"

class CameraConfig;
struct DeviceModel;

// ---- Pixel formats ----
struct PixelFormatInfo {
  const char* name;
  bool raw;
  uint8_t bitsPerPixel;  // what get_RawFormat reports
  uint8_t bits;          // significant bits: above 8 selects the 16-bit pipeline
  uint8_t bytes;         // per sample in a front buffer after unpacking
  bool hdr;
};
constexpr uint8_t kPixelFormatNone = 20;
extern const PixelFormatInfo kPixelFormats[20];
// Name of a code; "none" for 20 and anything beyond.
const char* PixelFormatName(uint8_t code);
unsigned PixelFormatBytes(uint8_t code);  // 0 for codes outside the table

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
  uint8_t list = 0;  // 0 none, 1 free, 2 ready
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
  void PushReady(FrontBuffer* b, bool dropOlder);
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
  bool cyclic_ = false;
  bool frontOverflowLatch_ = false;
  bool backOverflowLatch_ = false;
  int32_t count_ = 0;
  int32_t frontEnd_;
  int32_t backEnd_;
  win::Event freeEvent_{false, true};
  win::Event readyEvent_{false, false};
  win::Clock* clock_;

 protected:
  bool HasFlag(uint64_t f) const;
  void HandBack(FrontBuffer** list, unsigned n);
  void Unlink(FrontBuffer* b);
  void Append(int list, FrontBuffer* b, bool atHead = false);

  std::mutex frontMutex_;
  FrontBuffer* readyHead_ = nullptr;
  FrontBuffer* readyTail_ = nullptr;
  FrontBuffer* freeHead_ = nullptr;
  FrontBuffer* freeTail_ = nullptr;
  std::unique_ptr<FrontBuffer[]> slots_;
};

struct BackBufferEntry {
  uint8_t* data = nullptr;
  FrontBuffer* front = nullptr;
  FrameInfo info{};
  uint8_t pixelFormat = kPixelFormatNone;
  char kind = 'B';  // 'B' pull pool, 'S' still raw buffer, 'N' raw snap from the stream
  bool raw = false;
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
    return p ? p : Empty();
  }

 private:
  static std::shared_ptr<const CallbackPair<F>> Empty() {
    static auto e = std::make_shared<const CallbackPair<F>>();
    return e;
  }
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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class BaseImpl : public ICam, public IStillImage, public ImplCallback, public FrontBufferImpl {
 public:
  BaseImpl(const DeviceModel* model, CameraConfig* config, win::Clock* clock = nullptr);
  virtual ~BaseImpl();
  BaseImpl(const BaseImpl&) = delete;
  BaseImpl& operator=(const BaseImpl&) = delete;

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

  // ---- ICam: built by other parts of the camera object ----
#include "sdk/api/BaseImplPending.inc"

  // ---- ICam: colour and tone, exposure and correction switches ----

  // ---- ICam: region, binning, one-shot balance, speed, fan and cooling ----

  // ---- ICam: I/O, named values, memory and identity, flash and vendor requests ----

  // ---- ICam: presets, open-time initialisation, focus and lens, correction files ----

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

  // ---- start and stop ----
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
  void pop_backbuffer();
  void ProcessFrame(FrontBuffer* b, BackBufferEntry& entry, uint8_t* output, uint8_t* output48, uint8_t* rawCopy,
                    bool snap);
  void HookDroppedFrame(FrontBuffer* b);
  void EndNotification();
  void still_grab(const SnapRequest& request);
  void BoundStillQueue();  // under the back mutex
  uint32_t BinnedW();
  uint32_t BinnedH();

  // ---- delivery ----
  void EvtCallback(unsigned code, unsigned length = 0, const void* data = nullptr);
  HRESULT pullimage(void* data, int bits, int rowPitch, FrameInfo* info);
  HRESULT pullstillimage(void* data, int bits, int rowPitch, FrameInfo* info);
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

  // ---- state ----
  PlBase* settings_ = nullptr;
  std::atomic<bool> started_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> eventRunning_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int32_t> triggerCount_{0};
  std::atomic<bool> triggerSyncWaiting_{false};
  bool callbackThreadOption_;
  bool eventThreadOption_ = false;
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
  SyncCounter pullCounter_;
  HWND window_ = nullptr;
  unsigned message_ = 0;
  std::atomic<std::thread::id> grabId_{}, pipelineId_{}, eventId_{}, callbackId_{};
  std::thread grabThread_, pipelineThread_, eventThread_, callbackThread_;
  std::unique_ptr<win::Event> triggerEvent_;
  win::Event triggerSyncEvent_{false, false};
  uint8_t* scratchOutput_ = nullptr;
  uint8_t* rawWork_ = nullptr;
  std::deque<SnapRequest> snapQueue_;
  std::atomic<bool> snapPending_{false};
  std::mutex snapMutex_;
  struct Stats {
    std::atomic<uint32_t> grabOk{0}, grabRetry{0}, grabError{0}, sequenceGap{0}, lastSequence{0xFFFFFFFF},
        frontOverflow{0}, backOverflow{0}, pipelineFrames{0}, callbacks{0}, imageEvents{0}, pulledImages{0},
        stillEvents{0}, pulledStills{0}, pendingPulls{0}, pipelineUs{0}, callbackUs{0};
  } stats_;
  PDATA_CALLBACK_V1 data1_ = nullptr;
  PDATA_CALLBACK_V2 data2_ = nullptr;
  PDATA_CALLBACK_V3 data3_ = nullptr;
  PDATA_CALLBACK_V4 data4_ = nullptr;
  PBUFFER_PROVIDER provider_ = nullptr;
  void* pushCtx_ = nullptr;
  AtomicCallback<PRAWFRAME_CALLBACK> frameHook_;
  std::deque<uint8_t*> stillRawBuffers_;
  std::deque<BackBufferEntry> stillQueue_, freeBack_, usedBack_;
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

  // -- state: colour and tone, exposure and correction switches --

  // -- state: region, binning, one-shot balance, speed, fan and cooling --

  // -- state: I/O, named values, memory and identity, flash and vendor requests --

  // -- state: presets, open-time initialisation, focus and lens, correction files --

  // -- state: camera options --
  struct IFILTERWHEEL* filterWheel_ = nullptr;  // accessories: the wheel behind options 0x48, 0x49
  uint8_t heartbeatMode_ = 0;                   // 0 automatic, 1 off, 2 on
  bool histogramOption_ = false;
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
};
#pragma GCC diagnostic pop
