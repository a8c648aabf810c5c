/*
 * Builds, updates and frees the frame-processing pipeline, which exists as a live copy read by
 * frames and a staging copy edited by callers. PL_New fills both copies from the same parameters,
 * puts the starting settings in staging and moves them across with PlCommitPending. Later changes
 * go through PlStage, which edits staging, has PlRebuild derive the affected tables and marks
 * their groups in pendingMask; the next PlCommitPending copies just those groups. Gain, exposure
 * time and the auto-exposure switch are the exception: the live copy holds their current values.
 * PL_Start may add workers, and PL_Delete stops them before freeing anything.
 */
#include "sdk/pipeline/PipelineObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/ColorStep.h"
#include "sdk/pipeline/CoreModelFlags.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/FrameRate.h"
#include "sdk/pipeline/PseudoColor.h"
#include "sdk/pipeline/WhiteBalance.h"
#include "sdk/base/DeviceModel.h"

namespace {

constexpr PixelFormatInfo kUnknownFormat = {"?", false, 8, 8, 1, false, false};

// Fixed configuration shared by the live pipeline and its staging copy.
template <typename T>
void InitFixed(Pipeline<T>& pl, const PlNewParams& p) {
  // Runs once for each copy with the same parameters. Fields set here that PlCommitPending doesn't
  // copy, such as width, channels and bitDepth, agree only because of that.
  pl.callbacks = p.callbacks;
  const uint32_t opt = PrivateFlags();
  pl.useSimd = (opt & UseSimd) != 0;
  pl.useIpp = (opt & UseIpp) != 0;
  // Both bits must be set; the table option alone does nothing without UseIpp.
  pl.useIppLut = (opt & (UseIpp | IppLut)) == (UseIpp | IppLut);
  pl.model = p.model;
  pl.config = p.config;
  pl.pixelFormat = p.pixelFormat;
  pl.hwBlackBalance = p.hwBlackBalance;
  pl.cpuLut = p.cpuLut;
  pl.hwFlag3 = p.hwFlag3;
  pl.aeFromCamera = p.hwFlag4;
  pl.hasAntiShutter = p.hasAntiShutter;
  pl.hwFlag6 = p.hwFlag6;
  pl.outputMode = p.outputMode;
  pl.bayerPattern = p.bayerPattern & 3;
  pl.multithread = p.multithread;
  pl.upsideDown = p.upsideDown;
  pl.resolutionIndex = p.resolutionIndex;
  pl.width = p.width;
  pl.height = p.height;
  std::copy(p.modelWbGain, p.modelWbGain + 3, pl.modelWbGain);
  std::copy(p.colorMatrix, p.colorMatrix + 9, pl.colorMatrix);
  // Output modes 3 and 4 give one channel, 2 and 5 give four, and the rest give three.
  pl.channels = (p.outputMode == 3 || p.outputMode == 4) ? 1 : (p.outputMode == 2 || p.outputMode == 5) ? 4 : 3;
  pl.bgr = p.bgr ? 1 : 0;
  FillBayerTable(pl.bayerTable, pl.bgr);
  // An 8-bit pipeline has depth 8 whatever the format says. A 16-bit one takes the format's depth,
  // so 12 bits per pixel gives 12, while 24 would be held at 16.
  pl.bitDepth = sizeof(T) == 1 ? 8 : std::clamp<uint8_t>(PlFormat(p.pixelFormat).bitsPerPixel, 8, 16);
  if (p.exposure) {
    pl.hwMinTime = p.exposure->minTime;
    pl.hwMaxTime = p.exposure->maxTime;
    pl.defaultTime = p.exposure->defTime;
  }
  pl.aeMinTime = pl.hwMinTime;
  pl.aeMaxTime = pl.hwMaxTime;
  pl.aeTimeApplied = pl.defaultTime;
  if (pl.model) {
    pl.aeGainApplied = pl.model->defgain;
    pl.aeMinGain = pl.model->mingain;
    pl.aeMaxGain = pl.model->maxgain;
    // The larger of model and frame size is kept, because PL_New sizes the demosaic buffers from
    // these fields and they must cover the frame in either case.
    pl.modelMaxWidth = std::max<uint32_t>(pl.model->maxwidth, uint32_t(p.width));
    pl.modelMaxHeight = std::max<uint32_t>(pl.model->maxheight, uint32_t(p.height));
  } else {
    pl.modelMaxWidth = uint32_t(p.width);
    pl.modelMaxHeight = uint32_t(p.height);
  }
  pl.matrixActive = 0;
  // Indices 0, 4 and 8 are the diagonal of the 3x3 matrix, so this compares it with the identity.
  // One entry off by more than 2^-23 turns the matrix on.
  for (int i = 0; i < 9; ++i)
    if (std::fabs(pl.colorMatrix[i] - (i % 4 == 0 ? 1.0 : 0.0)) > 1.0 / (1 << 23)) pl.matrixActive = 1;
  const int w = p.width, h = p.height;
  // The middle fifth on both axes: a width of 1000 gives 400 to 600.
  PlRect centre{2 * w / 5, 2 * h / 5, 2 * w / 5 + w / 5, 2 * h / 5 + h / 5};
  pl.aeRectPx = pl.awbRectPx = pl.abbRectPx = centre;
  pl.aeStable = -1;
  pl.usmRadius = 2;
  pl.usmThreshold = 0;
  // Only the pointer is stored, so the caller's map has to stay alive while either copy refers to
  // it.
  pl.rawLut = static_cast<const T*>(p.rawValueMap);
  // Identity tables leave samples unchanged until white balance is first built.
  for (size_t i = 0; i < Pipeline<T>::kTableSize; ++i)
    for (int c = 0; c < 3; ++c) pl.wbLut[c][i] = T(i);
  ++pl.wbLutVersion;
  PlInitColorTables(pl);
}

template <typename T>
void CopyTable(typename Pipeline<T>::Table& dst, const typename Pipeline<T>::Table& src) {
  // Copying into the existing storage keeps pointers to dst valid, which linearLut relies on when
  // it points at toneCurve.
  std::memcpy(dst.data(), src.data(), sizeof(T) * Pipeline<T>::kTableSize);
}

}  // namespace

void PlLimitSettings(PlSettings& s, bool mono, bool tempTint) {
  s.aeTarget = std::clamp<uint8_t>(s.aeTarget, 16, 220);
  if (!mono) {
    s.hue = std::clamp(s.hue, -180, 180);
    s.saturation = std::clamp(s.saturation, 0, 255);
    s.brightness = std::clamp(s.brightness, -255, 255);
    // Outside this mode wbTemp holds two packed values, not a temperature. The default 128 | (128
    // << 16) is 8388736, which this clamp would cut to 15000.
    if (tempTint) {
      s.wbTemp = std::clamp(s.wbTemp, 2000, 15000);
      s.wbTint = std::clamp(s.wbTint, 200, 2500);
    }
  } else {
    s.hue = 0;
    s.saturation = 128;
    s.brightness = 0;
    s.mono = 1;
    s.wbTemp = 6503;
    s.wbTint = 1000;
  }
  s.contrast = std::clamp(s.contrast, -255, 255);
  s.gamma = std::clamp(s.gamma, 20, 180);
  // Written so that a NaN from a stored block lands on a bound too.
  if (!(s.vignetAmount >= -100)) s.vignetAmount = -100;
  if (s.vignetAmount > 100) s.vignetAmount = 100;
  if (!(s.vignetMidpoint >= 0)) s.vignetMidpoint = 0;
  if (s.vignetMidpoint > 0.25) s.vignetMidpoint = 0.25;
  // Equal or reversed edges on one axis replace all four values, including a usable pair on the
  // other axis.
  if (s.abbRect[0] >= s.abbRect[2] || s.abbRect[1] >= s.abbRect[3]) {
    s.abbRect[0] = s.abbRect[1] = 4000000;
    s.abbRect[2] = s.abbRect[3] = 6000000;
  }
}

const PixelFormatInfo& PlFormat(uint8_t code) { return code < kPixelFormatCount ? kPixelFormats[code] : kUnknownFormat; }
bool PlFormatOneSample(uint8_t code) { return IsRawFormat(code) || (code == 9 || code == 10); }
bool PlFormatColour(uint8_t code) { return code == 5 || code == 6 || code == 7 || code == 8 || code == 11; }

template <typename T>
void PL_SetByteOrder(Pipeline<T>& pl, bool bgr) {
  if (LogDebugOn()) LogPrint("%s: ColorBGR = %s", "PL_SetByteOrder", bgr ? "true" : "false");
  // The Bayer table depends on the byte order, so both change in one edit. PlCommitPending copies
  // the two together on each commit, whichever groups are marked.
  PlStage(pl, kPendLevel | kPendColor, [&](Pipeline<T>& s) {
    s.bgr = bgr ? 1 : 0;
    FillBayerTable(s.bayerTable, s.bgr);
  });
}

void PlDefaultSettings(PlSettings& s, const DeviceModel* m, const CameraConfig* config, uint32_t expoTime,
                       bool antiShutter) {
  // Fields not assigned below stay zero, among them hue, brightness, contrast and, without the
  // mode, antiShutter.
  std::memset(&s, 0, sizeof(s));
  s.aeTarget = 120;
  s.aeEnable = config ? (config->ae ? 1 : 0) : 1;
  s.expoTime = expoTime;
  s.gain = m ? m->defgain : 100;
  if (config && config->temptint) {
    s.wbTemp = 6503;
    s.wbTint = 1000;
  } else {
    // Without temperature and tint mode the two fields carry three values of 128: two packed in
    // the halves of wbTemp and one in wbTint.
    s.wbTemp = int32_t(128u | (128u << 16));
    s.wbTint = 128;
  }
  s.saturation = 128;
  s.gamma = 100;
  s.mono = m && (m->flag & FLAG_MONO) ? 1 : 0;
  // The identity range: a zero high end would be a range of nothing.
  std::fill(s.levelHigh, s.levelHigh + 4, uint8_t(255));
  // Policy 1 is chosen only where the model's gain has room to move.
  s.aePolicy = (m && m->maxgain > m->mingain) ? 1 : 0;
  s.aeThreshold = 5;
  s.aeThldTrigger = 5;
  for (uint32_t* r : {s.aeRect, s.awbRect, s.abbRect}) {
    r[0] = r[1] = 4000000;
    r[2] = r[3] = 6000000;
  }
  s.lightFrequency = 2;
  // The model's defaults count only where the model has the mode.
  uint32_t flags = kPlFlagToneComputed | kPlFlagDefect;
  if (m && (m->flag & (FLAG_CG | FLAG_CGHDR))) {
    // The two low bits of defcg map to separate flags: 1 sets 0x40, 2 sets 0x200 and 3 sets both.
    if (m->defcg & 1) flags |= 0x40;
    if (m->defcg & 2) flags |= 0x200;
  }
  if (m && (m->flag & FLAG_LOW_NOISE) && m->deflownoise) flags |= 0x4000;
  s.flags = flags;
  s.vignetMidpoint = 0.125;
  if (antiShutter && m) s.antiShutter = m->defAntiShutter;
}

template <typename T>
void PlGetSettings(const Pipeline<T>& pl, PlSettings& s) {
  // The arguments are passed by value before the block is cleared, so PL_New can give the same
  // object as source and target.
  PlDefaultSettings(s, pl.model, pl.config, pl.defaultTime, pl.hasAntiShutter != 0);
}

template <typename T>
void PlRebuild(Pipeline<T>& s, uint32_t g) {
  // Expects the staging copy with stagingMutex held, as PlStage does. kPendSettings and kPendRaw
  // have no branch here, since nothing is derived for them.
  if (g & kPendTone) PlBuildLut(s);
  if (g & kPendLevel) PlLevelRangeLut(s);
  if ((g & kPendWb) && !IsMonoModel(s)) PlApplyWhiteBalance(s, s.model && (s.model->flag & FLAG_ISP));
  if (g & kPendColor) {
    PlColorStep(s);
    if (s.model && (s.model->flag & FLAG_ISP)) {
      double m[9];
      // The coefficients are fixed point with 14 fractional bits: 16384 becomes 1.0 and 8192
      // becomes 0.5. The callback gets them at once, not at the next frame, and under PlStage it
      // runs with stagingMutex held, so it must not enter PlStage again.
      for (int i = 0; i < 9; ++i) m[i] = s.mixCoef[i] / 16384.0;
      s.callbacks.ispColorMatrix(m);
    }
  }
  if (g & kPendCurve) PlBuildCurveLut(s);
  if ((g & kPendVignet) && s.vignetEnable) {
    PlBuildVignetMap(s, s.width, s.height, s.vignetIndex, s.vignetTable);
    // Records the size the map was built for, so it travels with the map on commit.
    s.vignetW = s.width;
    s.vignetH = s.height;
  }
  if (g & kPendPseudo) PlPseudoColorLut(s);
}

template <typename T>
void PlCommitPending(Pipeline<T>& pl) {
  // Lets a frame with nothing staged go on without taking the lock. The mask is read again under
  // the lock, so no edit can slip in between clearing it and copying the tables.
  if (pl.pendingMask.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(pl.stagingMutex);
  const uint32_t g = pl.pendingMask.exchange(0, std::memory_order_acq_rel);
  if (!g) return;
  Pipeline<T>& s = *pl.staging;
  {
    // The automatic-exposure fields and the measured black balance belong to the frame side.
    std::lock_guard<std::mutex> ae(pl.settingsMutex);
    // Staging may hold old values of gain, expoTime and aeEnable. Without putting the live ones
    // back, a mere contrast change would undo what auto exposure had reached. This nests
    // settingsMutex inside stagingMutex, so code holding settingsMutex must not wait for
    // stagingMutex.
    PlSettings keep = pl;
    static_cast<PlSettings&>(pl) = static_cast<const PlSettings&>(s);
    pl.gain = keep.gain;
    pl.expoTime = keep.expoTime;
    pl.aeEnable = keep.aeEnable;
    pl.aeRectPx = s.aeRectPx;
  }
  pl.bgr = s.bgr;
  std::memcpy(pl.bayerTable, s.bayerTable, sizeof(pl.bayerTable));
  std::copy(s.wbGain, s.wbGain + 3, pl.wbGain);
  std::copy(s.colorMatrix, s.colorMatrix + 9, pl.colorMatrix);
  pl.matrixActive = s.matrixActive;
  pl.wbActive = s.wbActive;
  pl.pseudoActive = s.pseudoActive;
  pl.usmStrength = s.usmStrength;
  pl.usmRadius = s.usmRadius;
  pl.usmThreshold = s.usmThreshold;
  // The caller's frame hooks change between frames only.
  pl.histogramV2Callback = s.histogramV2Callback;
  pl.histogramV2Context = s.histogramV2Context;
  pl.demosaicCallback = s.demosaicCallback;
  pl.demosaicContext = s.demosaicContext;
  pl.processCallback = s.processCallback;
  pl.processContext = s.processContext;
  pl.awbRectPx = s.awbRectPx;
  pl.abbRectPx = s.abbRectPx;
  // Tables are large, so from here on only the marked groups are copied.
  if (g & kPendTone) {
    CopyTable<T>(pl.colorToneLut, s.colorToneLut);
    pl.colorToneLutVersion = s.colorToneLutVersion;
  }
  if (g & kPendLevel) {
    CopyTable<T>(pl.monoLevelLut, s.monoLevelLut);
    for (int c = 0; c < 3; ++c) CopyTable<T>(pl.levelLut[c], s.levelLut[c]);
    pl.levelLutVersion = s.levelLutVersion;
  }
  if (g & kPendWb) {
    for (int c = 0; c < 3; ++c) CopyTable<T>(pl.wbLut[c], s.wbLut[c]);
    // The live copy counts its own white-balance versions, where the tone and level versions are
    // taken from staging.
    ++pl.wbLutVersion;
  }
  if (g & kPendColor) {
    pl.mixTables = s.mixTables;
    std::copy(s.mixCoef, s.mixCoef + 9, pl.mixCoef);
    std::copy(s.hueSatMatrix, s.hueSatMatrix + 9, pl.hueSatMatrix);
  }
  if (g & kPendCurve) {
    CopyTable<T>(pl.toneCurve, s.toneCurve);
    pl.userCurve8 = s.userCurve8;
    pl.userCurve16 = s.userCurve16;
    // A pointer to staging's own curve must be redirected to the live curve. Copied as it is, it
    // would let frames read a table that callers are still editing.
    pl.linearLut = s.linearLut == s.toneCurve.data() ? pl.toneCurve.data() : s.linearLut;
    pl.lutGeneration = s.lutGeneration;
  }
  // With vignetting off, the live copy keeps its previous map.
  if ((g & kPendVignet) && s.vignetEnable) {
    pl.vignetIndex = s.vignetIndex;
    pl.vignetTable = s.vignetTable;
    pl.vignetW = s.vignetW;
    pl.vignetH = s.vignetH;
  }
  if (g & kPendRaw) {
    pl.rawLut = s.rawLut;
    pl.rawLutVersion = s.rawLutVersion;
  }
  if (g & kPendPseudo) {
    pl.pseudoLut = s.pseudoLut;
    pl.stage.pseudoLut16 = s.stage.pseudoLut16;
  }
}

template <typename T>
void PlCurrentSettings(Pipeline<T>& pl, PlSettings& out) {
  {
    // The two locks are taken one after the other, never nested. The block comes from staging so
    // that changes not yet committed show, then the three live-owned fields replace their staged
    // values.
    std::lock_guard<std::mutex> lock(pl.stagingMutex);
    out = static_cast<const PlSettings&>(*pl.staging);
  }
  std::lock_guard<std::mutex> ae(pl.settingsMutex);
  out.gain = pl.gain;
  out.expoTime = pl.expoTime;
  out.aeEnable = pl.aeEnable;
}

template <typename T>
Pipeline<T>* PL_New(const PlNewParams& p) {
  if (LogDebugOn()) LogPrint("%s: ColorBGR = %s", "PL_New", p.bgr ? "true" : "false");
  // Rejected before anything is allocated; callers must expect null.
  if (p.width <= 0 || p.height <= 0) return nullptr;
  auto pl = std::make_unique<Pipeline<T>>();
  pl->staging = std::make_unique<Pipeline<T>>();
  InitFixed(*pl, p);
  InitFixed(*pl->staging, p);
  Pipeline<T>& s = *pl->staging;
  const bool mono = IsMonoModel(*pl);
  if (pl->useIpp && !mono) {
    pl->demosaicTemp.Allocate(PlDemosaicTempBytes(pl->modelMaxWidth, pl->modelMaxHeight, sizeof(T)));
    pl->demosaicWork.Allocate(PlDemosaicWorkBytes(pl->modelMaxWidth, pl->modelMaxHeight, sizeof(T)));
  }
  if (sizeof(T) == 2) {
    const bool eightBitOut = p.outputMode == 0 || p.outputMode == 2 || p.outputMode == 3 ||
                             (p.outputMode == 4 && !mono);
    if (eightBitOut) {
      // Each row is rounded up to an even number of samples: 641 pixels of 3 channels make 1923,
      // stored as 1924. The product is done in size_t to keep large frames from overflowing int.
      const size_t n = ((size_t(p.width) * pl->channels + 1) & ~size_t(1)) * size_t(p.height);
      pl->workFrame.reset(new T[n]);
    }
  }
  {
    std::lock_guard<std::mutex> lock(pl->stagingMutex);
    // Defaults go in first, so the load from configuration starts from a complete block.
    PlGetSettings(s, s);
    s.stepMask = 255;
    s.wbGain[0] = s.wbGain[1] = s.wbGain[2] = 256;
    if (p.settings) {
      // Limiting works on a copy, leaving the caller's block as it was.
      PlSettings blk = *p.settings;
      PlLimitSettings(blk, IsMonoModel(s), s.config && s.config->temptint);
      static_cast<PlSettings&>(s) = blk;
      s.aeThresholdLive = s.aeThreshold;
      PlApplySettings(s, true);
    } else {
      PlLoadSettings(s);
    }
    PlRebuild(s, kPendCurve);
    // kPendAll covers bits 0 to 7 and so leaves out kPendRaw, which isn't needed here because
    // InitFixed gave both copies the same map.
    pl->pendingMask.store(kPendAll);
  }
  {
    std::lock_guard<std::mutex> ae(pl->settingsMutex);
    // PlCommitPending keeps the live gain, expoTime and aeEnable, so they have to be seeded here
    // before it runs, or the starting settings would never reach them.
    pl->gain = s.gain;
    pl->expoTime = s.expoTime;
    pl->aeEnable = s.aeEnable;
    pl->aeTimeApplied = s.expoTime;
    pl->aeGainApplied = s.gain;
    pl->aeFrameCount = 0;
    pl->aeStatus = 0;
    pl->aeThresholdLive = s.aeThresholdLive;
  }
  PlCommitPending(*pl);
  const uint32_t rate = g_cfg.FrameRateHistogramV2.load();
  if (rate || (p.config && p.config->god)) {
    pl->histogramRate = std::make_unique<CFrameRate>();
    // A configured rate wins; 6 applies only when the rate is zero and the configuration's god
    // switch is on.
    pl->histogramRate->SetMaxFrameRate(rate ? rate : 6);
  }
  if (LogDebugOn())
    LogPrint("%s: width = %d, height = %d, format = %s, bitdepth = %d, comp = %d, upsidedown = %d, simd = %d, "
             "ipp = %d, ipplut = %d, cpulut = %d",
             "PL_New", p.width, p.height, PlFormat(p.pixelFormat).name, pl->bitDepth, pl->channels,
             pl->upsideDown, pl->useSimd, pl->useIpp, pl->useIppLut, pl->cpuLut);
  // Ownership passes to the caller, who ends it with PL_Delete. Until this point the unique_ptr
  // frees both copies if an allocation throws.
  return pl.release();
}

Pipeline8* PL_New8(const PlNewParams& p) { return PL_New<uint8_t>(p); }
Pipeline16* PL_New16(const PlNewParams& p) { return PL_New<uint16_t>(p); }

template <typename T>
void PL_Start(Pipeline<T>* pl) {
  // A repeated call does nothing once workers exist.
  if (!pl || pl->workers) return;
  const unsigned cpus = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which also ends here. Otherwise 4
  // to 7 processors give one worker, and 8 or more give three.
  if (!pl->multithread || IsMonoModel(*pl) || (pl->model && (pl->model->flag & FLAG_ISP)) || cpus < 4) return;
  PlStartWorkers(pl, cpus >= 8 ? 3 : 1);
}

template <typename T>
void PL_Delete(Pipeline<T>* pl) {
  if (LogDebugOn()) LogPrint("%s", "PL_Delete");
  if (!pl) return;
  // Workers must be stopped first, since they use the tables and buffers freed below. Deleting the
  // live copy also deletes staging, which it owns.
  PL_Stop(pl);
  PL_DefectClear(*pl);
  delete pl;
}
void PL_Delete8(Pipeline8* pl) { PL_Delete(pl); }
void PL_Delete16(Pipeline16* pl) { PL_Delete(pl); }

// The template bodies are in this source file, so other sources can link only to the
// instantiations listed here. A new template used elsewhere needs its own line, and both sample
// types then get it.
#define PL_INSTANTIATE(T)                                                   \
  template void PL_SetByteOrder<T>(Pipeline<T>&, bool);                     \
  template void PlGetSettings<T>(const Pipeline<T>&, PlSettings&);          \
  template void PlRebuild<T>(Pipeline<T>&, uint32_t);                       \
  template void PlCommitPending<T>(Pipeline<T>&);                           \
  template void PlCurrentSettings<T>(Pipeline<T>&, PlSettings&);            \
  template Pipeline<T>* PL_New<T>(const PlNewParams&);                      \
  template void PL_Start<T>(Pipeline<T>*);                                  \
  template void PL_Delete<T>(Pipeline<T>*);
PL_INSTANTIATE(uint8_t)
PL_INSTANTIATE(uint16_t)
