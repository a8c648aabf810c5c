// Where PlBase calls into the pipeline object: creation with the thirteen callbacks, start,
// stop, deletion, the stored pipeline keys and the per-frame entries.
#include <algorithm>
#include <cstring>
#include <thread>

#include "sdk/api/Cam.h"
#include "sdk/api/CameraConfig.h"
#include "sdk/api/GlobalConfig.h"
#include "sdk/api/Log.h"
#include "sdk/pipeline/PixelFormat.h"
#include "sdk/pipeline/PlBase.h"
#include "sdk/usb/DeviceModel.h"

namespace {
constexpr uint64_t kFeatureNoSharpen = 1ull << 3;
unsigned FormatBits(uint8_t f) { return f < kPixelFormatCount ? kPixelFormatBits[f] : 8; }
}  // namespace

PlCallbacks PlBase::MakeCallbacks() {
  PlCallbacks cb;
  cb.event = [this](uint32_t code) { EventProc(code); };
  cb.applyExposure = [this](uint16_t gain) { ExpoBoth(gain); };
  cb.wbTempTintReport = [this](int32_t temp, int32_t tint) {
    auto fn = ttCallback;
    ttCallback = nullptr;
    if (fn) fn(temp, tint, ttContext);
    if (eventSink) eventSink(2, 0, 0);
  };
  cb.wbGainReport = [this](const int32_t gains[3]) {
    auto fn = wbCallback;
    wbCallback = nullptr;
    if (fn) fn(gains, wbContext);
    if (eventSink) eventSink(6, 0, 0);
  };
  cb.bbReport = [this](const uint16_t offsets[3]) {
    auto fn = bbCallback;
    bbCallback = nullptr;
    if (fn) fn(offsets, bbContext);
  };
  cb.ffcNotify = [this] { if (ffcDone) ffcDone(); };
  cb.dfcNotify = [this] { if (dfcDone) dfcDone(); };
  cb.fpncNotify = [this] { if (fpncDone) fpncDone(); };
  cb.ispColorMatrix = [this](const double m[9]) {
    if (IspForwardOn() && ispForwardReady && g_cfg.IspMatrix.load() && backend) backend->IspSetMatrix(m);
  };
  cb.ispWbGains = [this](const int32_t g[3]) {
    if (IspForwardOn() && ispForwardReady && g_cfg.IspWB.load() && backend) backend->IspSetWB(g);
  };
  cb.ispBlackLevels = [this](const uint16_t o[3]) {
    if (IspForwardOn() && ispForwardReady && backend) {
      short s[3] = {short(o[0]), short(o[1]), short(o[2])};
      backend->IspSetBB(s);
    }
  };
  cb.ispToneTable = [this](void* table) {
    if (IspForwardOn() && g_cfg.IspGamma.load() && ispForwardReady && backend && !(Features() & (1ull << 2)))
      backend->IspSetGamma(static_cast<const unsigned short*>(table),
                           model->ispbitdepth ? model->ispbitdepth : model->maxbitdepth);
  };
  cb.realExpoTime = [this](uint32_t t) { return backend ? backend->GetActualExposureTime(t) : t; };
  return cb;
}

void PlBase::PlbNew(const PlSettings* saved) {
  if (LogDebugOn())
    LogPrint("%s: pixelformat = %hhu, rgb = %u, bgr = %c, upsizedown = %c", "PlbNew", pixelFormat, outputMode,
             bgr ? 'T' : 'F', upsideDown ? 'T' : 'F');
  uint32_t w = model->res[resolution % kMaxResolutions].width, h = model->res[resolution % kMaxResolutions].height;
  if (backend) {
    if (backend->binX_ > 1) w = (w / backend->binX_) & ~1u;
    if (backend->binY_ > 1) h = (h / backend->binY_) & ~1u;
  }
  bool sixteen = model->maxbitdepth > 8 && FormatBits(pixelFormat) > 8;
  PipelineCore* pl;
  // Until the pipeline object's constructor is merged, the fields the settings layer relies
  // on are set here.
  if (sixteen)
    pl = pipeline16 = new Pipeline16();
  else
    pl = pipeline8 = new Pipeline8();
  pl->callbacks = MakeCallbacks();
  pl->pixelFormat = pixelFormat;
  pl->bitDepth = uint8_t(sixteen ? FormatBits(pixelFormat) : 8);
  pl->bgr = bgr;
  pl->upsideDown = upsideDown;
  pl->outputMode = outputMode;
  pl->resolutionIndex = resolution;
  pl->width = int32_t(w);
  pl->height = int32_t(h);
  pl->model = model;
  pl->config = config;
  pl->multithread = multithread;
  pl->hwMinTime = expoMin;
  pl->hwMaxTime = expoMax;
  pl->defaultTime = expoDefault;
  if (saved) {
    std::memcpy(static_cast<PlSettings*>(pl), saved, sizeof(PlSettings));
  } else {
    pl->aeTarget = 120;
    pl->gain = model->defgain ? model->defgain : model->mingain;
    pl->expoTime = videoExpoTime ? videoExpoTime : expoDefault;
    pl->saturation = 128;
    pl->gamma = 100;
    pl->lightFrequency = 2;
    pl->aeEnable = config ? config->ae : 0;
  }
  if (useModelWb && initWbGain[0] > 0) std::memcpy(pl->modelWbGain, initWbGain, sizeof initWbGain);
  if (useMatrix && colorMatrix[0] > 1.0 / (1 << 23)) {
    std::memcpy(pl->colorMatrix, colorMatrix, sizeof colorMatrix);
    NormalizeMatrixRows(pl->colorMatrix);
  }
  pl->aeMaxTime = aeMaxTime;
  pl->aeMinTime = aeMinTime;
  pl->aeMaxGain = aeMaxGain;
  pl->aeMinGain = aeMinGain;
  if (!(Features() & kFeatureNoSharpen)) {
    pl->usmStrength = usmStrength;
    pl->usmRadius = usmRadius;
    pl->usmThreshold = usmThreshold;
  }
}

void PlBase::StartPipeline() {
  PipelineCore* pl = Core();
  if (!pl) return;
  unsigned cpus = std::thread::hardware_concurrency();
  unsigned workers = 0;
  if (!HasFlag(FLAG_MONO) && !HasFlag(FLAG_ISP) && pl->multithread && cpus >= 4) workers = cpus < 8 ? 1 : 3;
  if (LogDebugOn()) {
    LogPrint("%s", "PL_Start");
    LogPrint("%s: thread = %u", "PL_Start", workers);
  }
}

void PlBase::PlbStop() {}

void PlBase::DeletePipelines() {
  delete pipeline8;
  pipeline8 = nullptr;
  delete pipeline16;
  pipeline16 = nullptr;
}

void PlBase::SavePipelineSettings() {}

void PlBase::CopySettings(PlSettings& out) const {
  PipelineCore* pl = Core();
  if (!pl) {
    std::memset(&out, 0, sizeof out);
    return;
  }
  std::lock_guard<std::mutex> lock(pl->settingsMutex);
  std::memcpy(&out, static_cast<const PlSettings*>(pl), sizeof out);
}
