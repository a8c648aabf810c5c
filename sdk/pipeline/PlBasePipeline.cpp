// Where PlBase calls into the pipeline object: creation with the thirteen callbacks, start,
// stop, deletion, the stored pipeline keys and the per-frame entries.
#include <algorithm>
#include <cstring>

#include "sdk/api/FeatureBits.h"
#include "sdk/base/Cam.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/PlBase.h"

// The callbacks hold a plain this pointer, so the PlBase object must outlive the pipelines it
// creates.
PlCallbacks PlBase::MakeCallbacks() {
  PlCallbacks cb;
  cb.event = [this](uint32_t code) { EventProc(code); };
  cb.applyExposure = [this](uint16_t gain) { ExpoBoth(gain); };
  cb.wbTempTintReport = [this](int32_t temp, int32_t tint) {
    // The pointer is cleared before the call: each request is answered once, and a callback may
    // register a new one from inside without having it wiped afterwards.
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
  // Values go to the camera only while ISP forwarding is on and ready and the matching
  // configuration switch is set. The black levels below have no switch of their own.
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
    if (IspForwardOn() && g_cfg.IspGamma.load()) IspWriteGamma(table);
  };
  // Without a backend the requested time is taken as the real one.
  cb.realExpoTime = [this](uint32_t t) { return backend ? backend->GetActualExposureTime(t) : t; };
  return cb;
}

// Gathers the current state into one parameter block, creates the pipeline that fits the sample
// depth, then applies what the block does not carry, such as exposure limits, curve and
// sharpening.
void PlBase::PlbNew(const PlSettings* saved) {
  if (LogDebugOn())
    LogPrint("%s: pixelformat = %hhu, rgb = %u, bgr = %c, upsizedown = %c", "PlbNew", pixelFormat, outputMode,
             bgr ? 'T' : 'F', upsideDown ? 'T' : 'F');
  uint32_t w = model->res[resolution % kMaxResolutions].width, h = model->res[resolution % kMaxResolutions].height;
  if (backend) {
    // Binned sizes are rounded down to even: 1930 by 3 gives 643, then 642.
    if (backend->binX_ > 1) w = (w / backend->binX_) & ~1u;
    if (backend->binY_ > 1) h = (h / backend->binY_) & ~1u;
  }
  PlNewParams p;
  p.callbacks = MakeCallbacks();
  p.pixelFormat = pixelFormat;
  p.bayerPattern = demosaicKind;
  p.outputMode = outputMode;
  p.multithread = multithread;
  p.bgr = bgr;
  p.upsideDown = upsideDown;
  p.resolutionIndex = resolution;
  p.width = int32_t(w);
  p.height = int32_t(h);
  uint64_t feat = Features();
  if (HasFlag(FLAG_ISP)) {
    p.hwBlackBalance = (feat >> 17) & 1;
    p.cpuLut = (feat >> 2) & 1;
    // This bit is read only when the lookup table is not left to the CPU.
    if (!p.cpuLut) p.hwFlag3 = (feat >> 21) & 1;
  }
  p.hwFlag4 = (feat >> 7) & 1;
  p.hasAntiShutter = (feat >> 8) & 1;
  p.hwFlag6 = (feat >> 25) & 1;
  if (useModelWb && initWbGain[0] > 0) std::copy(initWbGain, initWbGain + 3, p.modelWbGain);
  // A first coefficient of 2^-23 or less counts as no matrix. Rows are normalised in the parameter
  // copy, so the stored matrix stays as it was set.
  if (useMatrix && colorMatrix[0] > 1.0 / (1 << 23)) {
    std::copy(colorMatrix, colorMatrix + 9, p.colorMatrix);
    NormalizeMatrixRows(p.colorMatrix);
  }
  // The block takes a pointer to the range, which is why it is a member and not a local variable.
  exposureRange_ = PlExposureRange{expoMin, expoMax, expoDefault};
  p.exposure = &exposureRange_;
  p.settings = saved;
  p.model = model;
  p.config = config;
  // The linear table set before this pipeline existed (by the host or the model) applies to it.
  if (model->maxbitdepth > 8 && PixelFormatBits(pixelFormat) > 8) {
    p.rawValueMap = linear16;
    pipeline16 = PL_New16(p);
  } else {
    p.rawValueMap = linear8;
    pipeline8 = PL_New8(p);
  }
  // If creation failed there is nothing to configure, and callers find out through HasPipeline.
  if (!HasPipeline()) return;
  ForPipeline(0, [&](auto& pl) {
    PL_SetAutoExpoRange(&pl, aeMaxTime, aeMinTime, aeMaxGain, aeMinGain);
    if (curve8 || curve16) PlPutCurve(pl, curve8, curve16);
    // Strength sits in the low 16 bits, radius in the next 8 and threshold on top: strength 100,
    // radius 2 and threshold 0 pack to 131172.
    if (!(feat & kFeatureNoSharpen))
      PL_SetUSM(pl, uint32_t(usmStrength) | uint32_t(usmRadius) << 16 | uint32_t(usmThreshold) << 24);
    return 0;
  });
  SetHistogramCallback();
  SetFrameHooks(false);
}

void PlBase::StartPipeline() {
  if (LogDebugOn()) LogPrint("%s", "PL_Start");
  ForPipeline(0, [](auto& pl) {
    PL_Start(&pl);
    return 0;
  });
}

void PlBase::PlbStop() {
  if (PipelineCore* pl = Core()) PL_Stop(pl);
}

// The pointers are cleared after deletion because the frame steps test them to decide whether a
// pipeline exists; this also makes a second call do nothing.
void PlBase::DeletePipelines() {
  if (pipeline8) PL_Delete8(pipeline8);
  pipeline8 = nullptr;
  if (pipeline16) PL_Delete16(pipeline16);
  pipeline16 = nullptr;
}

void PlBase::SavePipelineSettings() {
  ForPipeline(0, [](auto& pl) {
    PlSaveSettings(pl);
    return 0;
  });
}

void PlBase::CopySettings(PlSettings& out) {
  // Cleared first, so without a pipeline the caller gets all zeros and not leftover memory.
  std::memset(&out, 0, sizeof out);
  ForPipeline(0, [&](auto& pl) {
    PlCurrentSettings(pl, out);
    return 0;
  });
}
