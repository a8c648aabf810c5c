// Construction, destruction and closing of the camera object, its backend notifications,
// the pixel-format table and the size getters.
#include "sdk/api/BaseImpl.h"

#include <sys/mman.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/DeBayerRaw.h"
#include "sdk/usb/AfEngine.h"

// Bits per pixel for output formats 0 to 5; any other value gives 0.
unsigned OutputFormatBits(uint32_t e) {
  static const unsigned bits[6] = {24, 48, 32, 8, 16, 64};
  return e < 6 ? bits[e] : 0;
}

namespace {

// Reserved address ranges, handed out in rising order and never twice; a used-up range is
// followed by a fresh one. A freed object's pages go back to the system and stay reserved
// without access. Only when no range can be reserved do objects come from the ordinary heap
// (whose addresses come back).
class CameraAddresses {
 public:
  // Function-local static initialisation makes the first call safe from several threads at once.
  static CameraAddresses& Instance() {
    static CameraAddresses* a = new CameraAddresses;  // never destroyed: objects may outlive statics
    return *a;
  }
  // Hands out whole pages from the current range, opening them for reading and writing. A request
  // larger than a range, a failed reservation or a failed mprotect ends at the ordinary heap.
  void* Take(size_t bytes) {
    const size_t n = Rounded(bytes);
    if (n <= kRange) {
      std::lock_guard l(mu_);
      // The subtraction cannot wrap because next_ never passes kRange. When the rest of a range is
      // too small it is abandoned, and after a failed reservation the next call tries again.
      if (!current_ || n > kRange - next_) Reserve();
      if (current_) {
        uint8_t* p = current_ + next_;
        if (mprotect(p, n, PROT_READ | PROT_WRITE) == 0) {
          next_ += n;
          return p;
        }
      }
    }
    return ::operator new(bytes);
  }
  // The size must be the one given to Take, since the same rounding finds the pages to close. Heap
  // objects are recognised by lying outside every range.
  void Give(void* p, size_t bytes) {
    if (!Ours(static_cast<uint8_t*>(p))) {
      ::operator delete(p);
      return;
    }
    const size_t n = Rounded(bytes);
    madvise(p, n, MADV_DONTNEED);
    // With access removed, a stale pointer to a closed camera faults instead of reaching a newer
    // object.
    mprotect(p, n, PROT_NONE);
  }

 private:
  static constexpr size_t kRange = size_t(1) << 34;  // 16 GiB of addresses a range, no memory
  void Reserve() {
    void* p = mmap(nullptr, kRange, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    current_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    next_ = 0;
    if (!current_) return;
    ranges_.push_back(current_);
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker looks for pointers in the objects that live here, as in the heap.
    __lsan_register_root_region(current_, kRange);
#endif
  }
  bool Ours(const uint8_t* p) {
    // Takes mu_ itself, so it must not be called with the lock held: std::mutex is not recursive.
    std::lock_guard l(mu_);
    for (const uint8_t* r : ranges_)
      if (p >= r && p < r + kRange) return true;
    return false;
  }
  // Rounds up to whole pages, as mprotect works on nothing smaller: with 4096-byte pages, 5000
  // bytes become 8192.
  size_t Rounded(size_t bytes) const { return (bytes + page_ - 1) / page_ * page_; }

  std::mutex mu_;
  std::vector<uint8_t*> ranges_;
  uint8_t* current_ = nullptr;
  size_t next_ = 0;
  const size_t page_ = size_t(sysconf(_SC_PAGESIZE));
};

}  // namespace

void* BaseImpl::operator new(size_t bytes) { return CameraAddresses::Instance().Take(bytes); }
// The sized form of delete is needed because Give has to know how many pages to return.
void BaseImpl::operator delete(void* p, size_t bytes) {
  if (p) CameraAddresses::Instance().Give(p, bytes);
}

BaseImpl::BaseImpl(const DeviceModel* model, CameraConfig* config, win::Clock* clock)
    : FrontBufferImpl(model, config, clock),
      callbackThreadOption_((model->flag & FLAGS_NETWORK) != 0) {
  if (LogDebugOn()) LogPrint("%s", "BaseImpl");
  // An auto-reset event, made only for models with neither trigger flag; for the others
  // triggerEvent_ stays null.
  if (!(model->flag & (FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL))) triggerEvent_ = std::make_unique<win::Event>(false, false);
  gate_ = CamGate::Open(static_cast<ICam*>(this));
}

BaseImpl::~BaseImpl() {
  if (LogDebugOn()) LogPrint("%s", "~BaseImpl");
  // The gate drops the camera first, before any member is taken apart.
  gate_->Forget();
  // The camera owns its configuration. The backend is not deleted here; CloseNow has its own
  // release call for that.
  delete config_;
  config_ = nullptr;
  FreeBackQueues();
  fini_frontbuffer();
}

// Stores both pointers without taking them over here. Until this call many getters fall back to 0
// or to the model's table, but put_eSize and get_ExpTimeRange need settings_ to be set.
void BaseImpl::Bind(Cam* backend, PlBase* settings) {
  backend_ = backend;
  settings_ = settings;
}

HRESULT BaseImpl::QueryInterface(const IID* iid, void** out) {
  // Each interface has its own face: three are bases of this object, the other five are members,
  // so every pointer handed out depends on this object's lifetime.
  CamInterfaces in{};
  in.cam = this;
  in.still = this;
  in.internal = this;
  in.preset = &presetFace_;
  in.serial = &serialSide_;
  in.version = &versionSide_;
  in.st4 = &st4Side_;
  in.update = &updateSide_;
  return CamQueryInterface(in, iid, out);
}

void BaseImpl::Close() {
  if (LogDebugOn()) LogPrint("%s: <--", "close");
  // Asked from the camera's own callback: the stream halts now, the rest (joins among it)
  // follows on a thread of its own once the callback has returned.
  if (gate_->OnOwnThread() || CheckWrongThread() < 0) stopThread();
  // The first callable takes the camera down and the second frees it, so nothing may touch the
  // object once the second has run. When the process is ending the object is left undeleted.
  gate_->Close([this] { CloseNow(); }, [this] {
    if (LogDebugOn()) LogPrint("%s: -->", "close");
    if (!CamGate::ProcessEnding()) delete this;
  });
}

// The order matters: the stream stops, then the focus engine, and the backend that both rely on is
// released last.
void BaseImpl::CloseNow() {
  if (IsAccessory())
    ;  // accessories have no stream
  else
    Stop(1);
  // The engine's worker talks to the backend: it ends before the backend goes.
  if (afEngine_) {
    afEngine_->Stop();
    afEngine_.reset();
  }
  if (backend_) backend_->release();
}

// True when any one of the given bits is set, so a combined mask such as FLAGS_NETWORK |
// FLAGS_FRAME_GRABBER asks for either kind.
bool FrontBufferImpl::HasFlag(uint64_t f) const { return (model_->flag & f) != 0; }
bool BaseImpl::IsStreamKind() const { return HasFlag(FLAGS_NETWORK | FLAGS_FRAME_GRABBER); }
bool BaseImpl::IsAccessory() const { return HasFlag(FLAGS_ACCESSORY); }
uint32_t BaseImpl::RawOutputOn() const { return config_ && config_->raw; }
int32_t BaseImpl::RealTimeMode() const {
  if (!settings_) return 0;
  // realTime is read under its own mutex, so code that changes it must hold realTimeMu_ too.
  std::lock_guard lock(realTimeMu_);
  return int32_t(settings_->realTime);
}
uint32_t BaseImpl::OutputMode() const { return settings_ ? settings_->outputMode : 0; }
uint8_t BaseImpl::CurPixelFormat() const { return settings_ ? settings_->pixelFormat : 0; }
uint8_t BaseImpl::CurResolution() const { return settings_ ? settings_->resolution : 0; }

// Without a backend there is no binning to apply, and the model's full width for the current
// resolution is returned.
uint32_t BaseImpl::BinnedW() { return backend_ ? BinnedWidth(*backend_) : model_->res[CurResolution()].width; }
uint32_t BaseImpl::BinnedH() { return backend_ ? BinnedHeight(*backend_) : model_->res[CurResolution()].height; }

// ---- notifications from the backend and the image settings ----

HRESULT BaseImpl::put_ExpoCallback(PEXPO_CALLBACK callback, void* ctx) {
  expoCallback_.Store(callback, ctx);
  return S_OK;
}
HRESULT BaseImpl::put_ChromeCallback(PCHROME_CALLBACK callback, void* ctx) {
  chromeCallback_.Store(callback, ctx);
  return S_OK;
}
void BaseImpl::put_RawFrameCallback(PRAWFRAME_CALLBACK callback, void* ctx) { frameHook_.Store(callback, ctx); }

void BaseImpl::OnExpoChanged() {
  // The general event goes out first and does not depend on a dedicated callback being set. The
  // other change notifications that have both follow the same order.
  EvtCallback(kEvtExposure);
  auto cb = expoCallback_.Load();
  if (cb->fn) cb->fn(cb->ctx);
}
void BaseImpl::OnTempTint(int temperature, int tint) {
  // Unlike its neighbours this one sends no general event; the dedicated callback is the only
  // notice.
  auto cb = ttCallback_.Load();
  if (cb->fn) cb->fn(temperature, tint, cb->ctx);
}
void BaseImpl::OnWhiteBalance(const int gain[3]) {
  EvtCallback(kEvtWhiteBalance);
  auto cb = wbCallback_.Load();
  if (cb->fn) cb->fn(gain, cb->ctx);
}
void BaseImpl::OnChromeChanged() {
  EvtCallback(kEvtChrome);
  auto cb = chromeCallback_.Load();
  if (cb->fn) cb->fn(cb->ctx);
}
void BaseImpl::OnBlackBalance(const unsigned short level[3]) {
  EvtCallback(kEvtBlackBalance);
  auto cb = bbCallback_.Load();
  if (cb->fn) cb->fn(level, cb->ctx);
}
void BaseImpl::OnFfcDone() { EvtCallback(kEvtFfc); }
void BaseImpl::OnDfcDone() { EvtCallback(kEvtDfc); }
void BaseImpl::OnFpncDone() { EvtCallback(kEvtFpnc); }

// ---- pixel formats ----

uint32_t BaseImpl::RawFourCC(uint32_t x, uint32_t y) {
  // Mono models answer before the pixel format is looked at, so their result does not depend on
  // it.
  if (HasFlag(FLAG_MONO)) return MAKEFOURCC('Y', 'Y', 'Y', 'Y');
  uint8_t f = CurPixelFormat();
  // The range test guards the table of 20 formats. Raw formats take their code from the Bayer
  // order at x, y; the others fall through to the fixed codes below.
  if (f < 20 && kPixelFormats[f].raw) {
    switch (PlBayerOffset(model_->bayer, int(x), int(y))) {
      case 0: return MAKEFOURCC('G', 'B', 'R', 'G');
      case 1: return MAKEFOURCC('R', 'G', 'G', 'B');
      case 2: return MAKEFOURCC('B', 'G', 'G', 'R');
      case 3: return MAKEFOURCC('G', 'R', 'B', 'G');
      default: return MAKEFOURCC('Y', 'Y', 'Y', 'Y');
    }
  }
  switch (f) {
    case 9:
    case 10: return MAKEFOURCC('R', 'G', 'G', 'B');
    case 5: return MAKEFOURCC('Y', '4', '1', '1');
    case 6: return MAKEFOURCC('V', 'U', 'Y', 'Y');
    case 7: return MAKEFOURCC('Y', '4', '4', '4');
    case 8: return MAKEFOURCC('R', 'G', 'B', '8');
    case 11: return MAKEFOURCC('U', 'Y', 'V', 'Y');
    // Zero means that the format has no code; get_RawFormat turns it into E_UNEXPECTED.
    default: return 0;
  }
}

HRESULT BaseImpl::get_RawFormat(unsigned* fourCC, unsigned* bitsPerPixel) {
  uint32_t cc = RawFourCC(0, 0);
  if (!cc) return E_UNEXPECTED;
  if (fourCC) *fourCC = cc;
  // The remainder keeps the index inside the table, which matters for mono models because
  // RawFourCC returns for them without checking the format.
  if (bitsPerPixel) *bitsPerPixel = kPixelFormats[CurPixelFormat() % 20].bitsPerPixel;
  return S_OK;
}

HRESULT BaseImpl::get_PixelFormatSupport(int index, int* format) {
  if (!format) return E_POINTER;
  // Only the low byte counts, read as signed: both -1 and 255 ask for the number of formats.
  int8_t i = int8_t(index & 0xFF);
  if (i == -1) {
    *format = settings_ ? settings_->formatCount : 0;
    return S_OK;
  }
  int seen = -1;
  for (int code = 0; code < 20; ++code) {
    // seen advances on supported codes only, so the index counts those alone. With codes 2, 5 and
    // 7 supported, index 1 gives 5. An index past the last one, or a negative one other than -1,
    // ends in E_INVALIDARG.
    if (settings_ && settings_->formatSupported[code] && ++seen == i) {
      *format = code;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT BaseImpl::put_SelfTrigger(const SelfTrigger* trigger) {
  if (!HasFlag(FLAG_SELF_TRIGGER)) return E_NOTIMPL;
  if (!trigger) return E_POINTER;
  return settings_->SetSelfTrigger(*trigger);
}

HRESULT BaseImpl::get_SelfTrigger(SelfTrigger* trigger) {
  if (!HasFlag(FLAG_SELF_TRIGGER)) return E_NOTIMPL;
  if (!trigger) return E_POINTER;
  *trigger = settings_->selfTrigger;
  return S_OK;
}

HRESULT BaseImpl::ResetDefect() {
  if (LogDebugOn()) LogPrint("%s", "ResetDefect");
  // A backend with hardware correction does the whole reset and its result is returned; the
  // software tables below are then left alone.
  if (backend_ && (backend_->GetFeatures() & kFeatureHardwareDpc)) return backend_->ResetDefect();
  // It stops and restarts the stream: refused on the camera's own threads.
  return RestartAround([&] {
    settings_->DefectClear();
    settings_->FeedData(nullptr, 0);
    return settings_->PlbInitDefect();
  });
}

// ---- sizes ----

int BaseImpl::FindResolution(uint32_t width, uint32_t height) {
  // A zero width or height matches anything, but not both at once. Width 0 with height 1080 finds
  // the first entry 1080 lines high.
  if (!width && !height) return -1;
  for (uint32_t i = 0; i < model_->preview && i < kMaxResolutions; ++i) {
    const auto& r = model_->res[i];
    if ((!width || r.width == width) && (!height || r.height == height)) return int(i);
  }
  return -1;
}

HRESULT BaseImpl::put_Size(unsigned width, unsigned height) {
  int i = FindResolution(width, height);
  if (i < 0) {
    if (LogErrorOn()) LogPrint("%s: bad, %d x %d", "put_Size", int(width), int(height));
    return E_INVALIDARG;
  }
  // The index is passed on so that the checks for a running stream are made in one place.
  return put_eSize(unsigned(i));
}

HRESULT BaseImpl::put_eSize(unsigned index) {
  if (index >= model_->preview) {
    if (LogErrorOn()) LogPrint("%s: bad, %u", "put_eSize", index);
    return E_INVALIDARG;
  }
  // Refused while the stream runs, and also after it has stopped for as long as one of its threads
  // has not been joined.
  if (started_ || grabThread_.joinable() || pipelineThread_.joinable() || callbackThread_.joinable()) {
    if (LogErrorOn()) LogPrint("%s: unexpected", "put_eSize");
    return E_UNEXPECTED;
  }
  // Choosing the current resolution again changes nothing, so the region and exposure limits
  // survive.
  if (index == CurResolution()) return S_OK;
  // The region is cleared while the old resolution is still in force; RestoreRoi runs only after
  // the new one is fully set up.
  if (backend_) backend_->ClearRegion();
  if (LogDebugOn()) LogPrint("%s: res = %hhu", "SetRes", uint8_t(index));
  settings_->resolution = uint8_t(index);
  // Models with an exposure table have limits for each resolution, so get_ExpTimeRange can answer
  // differently after a change of size. Without a table the old limits stay.
  if (model_->expotable) {
    settings_->expoMin = model_->expotable[index].min;
    settings_->expoMax = model_->expotable[index].max;
    settings_->expoDefault = model_->expotable[index].def;
  }
  if (config_ && config_->tree && HasFlag(FLAG_PRECISE_FRAMERATE)) settings_->precise = 0;
  // Runs after the resolution and limits are stored, with the pixel format unchanged.
  settings_->PlbInit(settings_->pixelFormat, false);
  RestoreRoi();
  return S_OK;
}

HRESULT BaseImpl::get_eSize(unsigned* index) {
  if (!index) return E_POINTER;
  *index = CurResolution();
  return S_OK;
}

HRESULT BaseImpl::get_Size(int* width, int* height) {
  uint8_t r = CurResolution();
  if (r >= model_->preview) return E_INVALIDARG;
  if (width) *width = int(model_->res[r].width);
  if (height) *height = int(model_->res[r].height);
  return S_OK;
}

// Valid indices for put_eSize, get_Resolution and get_ResolutionRatio run from 0 to one less than
// this.
int BaseImpl::get_ResolutionNumber() { return int(model_->preview); }

HRESULT BaseImpl::get_Resolution(unsigned index, int* width, int* height) {
  if (index >= model_->preview) return E_INVALIDARG;
  if (width) *width = int(model_->res[index].width);
  if (height) *height = int(model_->res[index].height);
  return S_OK;
}

HRESULT BaseImpl::get_ResolutionRatio(unsigned index, int* numerator, int* denominator) {
  if (index >= model_->preview) return E_INVALIDARG;
  // A model without a ratio table reports 1:1 for every resolution.
  const ResolutionEntry* e = model_->restable ? &model_->restable[index] : nullptr;
  if (numerator) *numerator = e ? int(e->numerator) : 1;
  if (denominator) *denominator = e ? int(e->denominator) : 1;
  return S_OK;
}

// Computes the delivered image size in a fixed order: region, limit to the binned frame, division
// by the binning factor, rotation. Both pointers are required, unlike in get_Size.
HRESULT BaseImpl::get_FinalSize(int* width, int* height) {
  if (!width || !height) return E_POINTER;
  uint32_t bw = BinnedW(), bh = BinnedH();
  RECT r = backend_ ? backend_->roi_ : RECT{0, 0, 0, 0};
  // A region of four zeros means that none is set, and the whole binned frame is used.
  if (!r.left && !r.top && !r.right && !r.bottom) r = RECT{0, 0, LONG(bw), LONG(bh)};
  uint32_t w = uint32_t(r.right - r.left), h = uint32_t(r.bottom - r.top);
  if (w >= bw && h >= bh) {
    w = bw;
    h = bh;
  }
  // The factor is in the low four bits of binning_; the higher bits are masked off and do not
  // affect the size.
  unsigned factor = backend_ ? (backend_->binning_ & 0x0F) : 1;
  if (factor > 1) {
    // Clearing the lowest bit keeps both sides even. A 1002 x 750 region with factor 4 gives 250 x
    // 187, which becomes 250 x 186.
    w = (w / factor) & ~1u;
    h = (h / factor) & ~1u;
  }
  int angle = settings_ ? settings_->RotateAngle() : 0;
  // A quarter turn exchanges the sides, so 250 x 186 is reported as 186 x 250. This comes last
  // because the region and binning are in unrotated coordinates.
  if (angle == 90 || angle == 270) std::swap(w, h);
  *width = int(w);
  *height = int(h);
  return S_OK;
}

HRESULT BaseImpl::get_ExpTimeRange(unsigned* minTime, unsigned* maxTime, unsigned* defTime) {
  // Read from the settings rather than the model because put_eSize may replace these limits. Null
  // pointers are skipped.
  if (minTime) *minTime = settings_->expoMin;
  if (maxTime) *maxTime = settings_->expoMax;
  if (defTime) *defTime = settings_->expoDefault;
  return S_OK;
}

HRESULT BaseImpl::get_ExpoAGainRange(unsigned short* minGain, unsigned short* maxGain, unsigned short* defGain) {
  if (minGain) *minGain = model_->mingain;
  if (maxGain) *maxGain = model_->maxgain;
  if (defGain) *defGain = model_->defgain;
  return S_OK;
}

// Both answers pass SUCCEEDED, so a caller must compare with S_OK to recognise a mono camera.
HRESULT BaseImpl::get_MonoMode() { return HasFlag(FLAG_MONO) ? S_OK : S_FALSE; }
int BaseImpl::get_MaxBitDepth() { return model_->maxbitdepth; }

HRESULT BaseImpl::get_ModelFlags(unsigned long long* flags) {
  if (!flags) return E_POINTER;
  *flags = model_->flag;
  return S_OK;
}

HRESULT BaseImpl::get_FrameRate(unsigned* frames, unsigned* time, unsigned* total) {
  // Any two of the pointers may be null, but a call that asks for nothing is refused.
  if (!frames && !time && !total) return E_POINTER;
  // One report fills all three values, so they belong to the same moment.
  CFrameRate::Report r = GetReport(NowMs());
  if (frames) *frames = r.frames;
  if (time) *time = r.timeMs;
  if (total) *total = r.total;
  return S_OK;
}
