// Settings operations, calibration control and the configuration keys of a pipeline.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "sdk/base/CameraConfig.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/CoreModelFlags.h"
#include "sdk/pipeline/DefectPixels.h"
#include "sdk/pipeline/Intensity.h"
#include "sdk/pipeline/WhiteBalance.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/base/DeviceModel.h"

namespace {

bool IsMono(const PipelineCore& pl) { return pl.model && (pl.model->flag & FLAG_MONO); }
// True only if the maximum gain lies above the minimum. A true result also proves that model is
// not null, so callers read the model's gain fields behind this test without checking the pointer
// again.
bool HasGainRange(const PipelineCore& pl) { return pl.model && pl.model->maxgain > pl.model->mingain; }
bool TempTintMode(const PipelineCore& pl) { return pl.config && pl.config->temptint; }

// SetCalStatus indexes this with int(which), so the order of the names has to match the values of
// CalCorrection.
const char* const kStatusNames[3] = {"PL_SetFfcStatus", "PL_SetDfcStatus", "PL_SetFpncStatus"};

// One command word carries four requests: all ones drops the stored calibration, 1 switches the
// correction on, 0 switches it off, and a top byte of 0xFF sets the wanted count from the low
// bits. Anything else returns E_INVALIDARG and changes nothing.
HRESULT SetCalStatus(PipelineCore& pl, CalCorrection which, uint32_t cmd) {
  // A mutex cannot be copied, so f is a view on the pipeline's own state for this kind: writing
  // through it changes the pipeline, not a local copy.
  PlCalKind f = PlCalKindOf(pl, which);
  if (LogDebugOn()) LogPrint("%s: 0x%08x", kStatusNames[int(which)], cmd);
  std::lock_guard<std::mutex> lock(f.mutex);
  if (cmd == 0xFFFFFFFFu) {
    // With nothing to drop, the reset answers S_FALSE and skips the notification.
    if (!f.ready) return S_FALSE;
    f.on = f.ready = 0;
    // A wanted count of zero stands for "not chosen"; PlOnceCapture turns it into 1 when the next
    // capture starts.
    f.wanted = f.count = 0;
    f.notify();
    return S_OK;
  }
  if (cmd == 1) {
    // A correction cannot be switched on before its calibration is ready. Switching off below has
    // no such condition.
    if (!f.ready) return E_UNEXPECTED;
    f.on = 1;
    return S_OK;
  }
  if (cmd == 0) {
    f.on = 0;
    return S_OK;
  }
  // The count must lie in 1 to 255, so the cast to a byte loses nothing: 0xFF00000A stores 10,
  // while 0xFF000000 and 0xFF000100 are refused.
  if ((cmd >> 24) == 0xFF && (cmd & 0xFFFFFF) >= 1 && (cmd & 0xFFFFFF) <= 255) {
    f.wanted = uint8_t(cmd);
    return S_OK;
  }
  return E_INVALIDARG;
}

}  // namespace


// Each argument is handled on its own, and zero leaves that limit as it was. A limit is first
// pulled towards the hardware range and dropped if it still falls outside it. With hardware times
// 10 to 1000, a maxTime of 5000 becomes 1000, but a maxTime of 5 is ignored rather than raised to
// 10.
template <typename T>
void PL_SetAutoExpoRange(Pipeline<T>* pl, uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain) {
  if (!pl) return;
  std::lock_guard<std::mutex> lock(pl->settingsMutex);
  const bool range = HasGainRange(*pl);
  if (maxTime) {
    const uint32_t t = std::min(maxTime, pl->hwMaxTime);
    if (t >= pl->hwMinTime) pl->aeMaxTime = t;
  }
  // The range test comes before any use of the model here, because HasGainRange is what guarantees
  // that the pointer is set.
  if (maxGain && range) {
    const uint16_t g = std::min(maxGain, pl->model->maxgain);
    if (g >= pl->model->mingain) pl->aeMaxGain = g;
  }
  if (minTime) {
    const uint32_t t = std::max(minTime, pl->hwMinTime);
    if (t <= pl->hwMaxTime) pl->aeMinTime = t;
  }
  if (minGain && range) {
    const uint16_t g = std::max(minGain, pl->model->mingain);
    if (g <= pl->model->maxgain) pl->aeMinGain = g;
  }
  if (LogDebugOn())
    LogPrint("%s: %u, %u, %hu, %hu", "PL_SetAutoExpoRange", pl->aeMinTime, pl->aeMaxTime, pl->aeMinGain, pl->aeMaxGain);
}

// Out-of-range times are not refused but moved to the nearest hardware limit, and the call returns
// S_OK either way.
template <typename T>
HRESULT PL_SetExpoTime(Pipeline<T>& pl, uint32_t time) {
  if (LogDebugOn()) LogPrint("%s: %u", "PL_SetExpoTime", time);
  const uint32_t t = time < pl.hwMinTime ? pl.hwMinTime : std::min(time, pl.hwMaxTime);
  std::lock_guard<std::mutex> lock(pl.settingsMutex);
  // Recording the new time as already applied keeps PL_AutoExposure from taking this manual change
  // for one of its own and calling applyExposure for it.
  pl.aeTimeApplied = t;
  pl.aeFrameCount = 0;
  pl.aeStatus = 0;
  pl.expoTime = t;
  return S_OK;
}

// Runs one auto-exposure step for a frame: note the status, give up during calibration, let
// AeController::Run work on the pipeline, then compare time and gain with the last applied pair to
// see whether the camera needs new values.
template <typename T>
void PL_AutoExposure(Pipeline<T>& pl, const T* raw, const PlRect* roi, const AeFrameInfo& frameInfo) {
  uint32_t status;
  {
    // The frame thread takes staged settings over under this lock.
    std::lock_guard<std::mutex> lock(pl.settingsMutex);
    if (!pl.aeEnable) return;
    // Kept from before the run so that the idle branch below can tell whether the status has just
    // dropped to zero.
    status = pl.aeStatus;
  }
  for (CalCorrection k : {CalCorrection::kFlat, CalCorrection::kDark, CalCorrection::kPattern}) {
    PlCalKind f = PlCalKindOf(pl, k);
    std::lock_guard<std::mutex> lock(f.mutex);
    // While any of the three calibrations is capturing, exposure stays put, so this function does
    // not alter the frames being summed. Each lock is released again before the next kind is
    // checked.
    if (f.capturing) return;
  }
  // Run receives settingsMutex itself, so the lock must not be held here: a std::mutex cannot be
  // taken twice by one thread.
  const uint32_t event = AeController::Run(pl, pl.callbacks, pl.settingsMutex, raw, roi, frameInfo);
  uint32_t time;
  uint16_t gain;
  bool changed;
  {
    std::lock_guard<std::mutex> lock(pl.settingsMutex);
    time = pl.expoTime;
    gain = pl.gain;
    // Either value differing is enough. Both applied values are then updated together, so the next
    // unchanged frame goes to the idle branch.
    changed = time != pl.aeTimeApplied || gain != pl.aeGainApplied;
    if (!changed) {
      if (LogDebugOn()) LogPrint("%s: idle, %u, %hu", "PL_AutoExposure", time, gain);
      // When the status has just gone from nonzero to zero, the frame counter is preset to one
      // less than the model's step. A step of 0 is excluded, since subtracting 1 from it would not
      // give a usable count.
      if (status != 0 && pl.aeStatus == 0 && pl.model && pl.model->autoexpostep)
        pl.aeFrameCount = pl.model->autoexpostep - 1;
    } else {
      if (LogDebugOn())
        LogPrint("%s: call, new = %u, %hu, old = %u, %hu", "PL_AutoExposure", time, gain, pl.aeTimeApplied,
                 pl.aeGainApplied);
      pl.aeTimeApplied = time;
      pl.aeGainApplied = gain;
      pl.aeFrameCount = 0;
    }
  }
  // Callbacks run after the lock is released, so a handler may call a setter such as
  // PL_SetExpoTime, which takes the same mutex, without deadlocking.
  if (changed) pl.callbacks.applyExposure(gain);
  if (event) pl.callbacks.event(event);
}

// Mono models accept the call and do nothing. Otherwise the change is made on the pipeline that
// PlStage passes in as s, while the pending bits are raised on pl.
template <typename T>
HRESULT PL_SetHSB(Pipeline<T>& pl, const int32_t hsb[3]) {
  if (IsMono(pl)) return S_OK;
  PlStage(pl, 0, [&](Pipeline<T>& s) {
    if (hsb[0] == s.hue && hsb[1] == s.saturation && hsb[2] == s.brightness) return;
    if (LogDebugOn()) LogPrint("%s: %d, %d, %d", "PL_SetHSB", hsb[0], hsb[1], hsb[2]);
    const int32_t bri = std::clamp(hsb[2], -255, 255);
    // Has to be worked out before s.brightness is overwritten. Brightness is an input of the tone
    // table as well, so only a real change of it adds kPendTone; hue and saturation alone need
    // just the colour rebuild.
    const bool briChanged = bri != s.brightness;
    s.hue = std::clamp(hsb[0], -180, 180);
    s.saturation = std::clamp(hsb[1], 0, 255);
    s.brightness = bri;
    PlRebuild(s, kPendColor | (briChanged ? uint32_t(kPendTone) : 0u));
    pl.pendingMask.fetch_or(kPendColor | (briChanged ? uint32_t(kPendTone) : 0u));
  });
  return S_OK;
}

// Values are clamped before the comparison, so asking for gamma 500 when 180 is already set counts
// as no change and returns S_FALSE without a rebuild.
template <typename T>
HRESULT PL_SetContrastGamma(Pipeline<T>& pl, int32_t contrast, int32_t gamma) {
  if (LogDebugOn()) LogPrint("%s: %d, %d", "PL_SetContrastGamma", contrast, gamma);
  const int32_t c = std::clamp(contrast, -255, 255), g = std::clamp(gamma, 20, 180);
  HRESULT hr = S_OK;
  // The lambda writes hr by reference, so the result is only right because PlStage runs it before
  // returning.
  PlStage(pl, 0, [&](Pipeline<T>& s) {
    if (c == s.contrast && g == s.gamma) {
      hr = S_FALSE;
      return;
    }
    s.contrast = c;
    s.gamma = g;
    PlRebuild(s, kPendTone);
    pl.pendingMask.fetch_or(kPendTone);
  });
  return hr;
}

// Only the pointers are stored, so the caller's arrays must stay alive and in place while they are
// set. The table builders read 256 entries from curve8 and up to 65536 from curve16; null removes
// a curve.
template <typename T>
HRESULT PlPutCurve(Pipeline<T>& pl, const uint16_t* curve8, const uint16_t* curve16) {
  PlStage(pl, 0, [&](Pipeline<T>& s) {
    s.userCurve8 = curve8;
    s.userCurve16 = curve16;
    uint32_t g = 0;
    // With an ISP in charge of tone, PlBuildLut folds the curve into the ISP table, so the tone
    // table is rebuilt. Otherwise the separate curve table is rebuilt, provided the model supports
    // curves.
    if (HasIsp(s) && !s.cpuLut)
      g = kPendTone;
    else if (s.model && s.model->curve)
      g = kPendCurve;
    PlRebuild(s, g);
    pl.pendingMask.fetch_or(g | kPendCurve);
  });
  return S_OK;
}

// NaN is caught first because std::clamp compares with < and would hand it straight through, after
// which it would spread into the whole gain table. The midpoint is a fraction of the image's half
// diagonal, see PlBuildVignetMap.
template <typename T>
HRESULT PlSetVignet(Pipeline<T>& pl, double amount, double midpoint) {
  PlStage(pl, kPendVignet, [&](Pipeline<T>& s) {
    s.vignetAmount = std::isnan(amount) ? 0 : std::clamp(amount, -100.0, 100.0);
    s.vignetMidpoint = std::isnan(midpoint) ? 0 : std::clamp(midpoint, 0.0, 0.25);
  });
  return S_OK;
}

// The three values are packed into one word: strength in bits 0 to 15, radius in 16 to 23,
// threshold in 24 to 31. For example 0x05020064 means strength 100, radius 2, threshold 5.
template <typename T>
HRESULT PL_SetUSM(Pipeline<T>& pl, uint32_t v) {
  const uint32_t strength = v & 0xFFFF, radius = (v >> 16) & 0xFF, threshold = v >> 24;
  if (LogDebugOn())
    LogPrint("%s: strength = %d, radius = %d, threshold = %d", "PL_SetUSM", int(strength), int(radius), int(threshold));
  // Bad values are refused before anything is staged, so the old settings survive whole. The
  // threshold needs no test, since eight bits cannot exceed 255.
  if (strength > 500 || radius > 10) return E_INVALIDARG;
  PlStage(pl, 0, [&](Pipeline<T>& s) {
    s.usmStrength = uint16_t(strength);
    // Radius 0 selects the default of 2.
    s.usmRadius = radius ? radius : 2;
    s.usmThreshold = uint16_t(threshold);
  });
  return S_OK;
}

// Only the low byte of the argument decides, so 0x100 switches the filter off.
template <typename T>
void PL_SetDefectEnable(Pipeline<T>& pl, uint32_t on) {
  if (LogDebugOn()) LogPrint("%s: %d", "PL_SetDefectEnable", int(on & 0xFF));
  PlStage(pl, 0, [&](Pipeline<T>& s) {
    if (on & 0xFF)
      s.flags |= kPlFlagDefect;
    else
      s.flags &= ~uint32_t(kPlFlagDefect);
  });
}

// Acts directly on the live stage instead of going through PlStage, and does nothing if no defect
// data exists. The inner call resolves to the overload that takes the defect object.
template <typename T>
void PL_DefectClear(Pipeline<T>& pl) {
  if (LogDebugOn()) LogPrint("%s", "PL_DefectClear");
  if (pl.stage.defects) PL_DefectClear(*pl.stage.defects);
}

template <typename T>
HRESULT PL_SetFfcStatus(Pipeline<T>& pl, uint32_t c) { return SetCalStatus(pl, CalCorrection::kFlat, c); }
template <typename T>
HRESULT PL_SetDfcStatus(Pipeline<T>& pl, uint32_t c) { return SetCalStatus(pl, CalCorrection::kDark, c); }
template <typename T>
HRESULT PL_SetFpncStatus(Pipeline<T>& pl, uint32_t c) { return SetCalStatus(pl, CalCorrection::kPattern, c); }

// Derives what depends on the plain settings: pixel rectangles, white-balance gains and lookup
// tables. The rebuild comes last, once gains and rectangles are settled. On mono models the
// white-balance rectangle, gains and table are left out.
template <typename T>
void PlApplySettings(Pipeline<T>& s, bool gainsFromBlock) {
  const bool mono = IsMono(s);
  PlClipRect(s, &s.aeRectPx, s.aeRect);
  if (!mono) PlClipRect(s, &s.awbRectPx, s.awbRect);
  PlClipRect(s, &s.abbRectPx, s.abbRect);
  if (!mono) {
    if (TempTintMode(s)) {
      WbGain g;
      TempTint2Gain(s.wbTemp, s.wbTint, &g);
      s.wbGain[0] = g.r;
      s.wbGain[1] = g.g;
      s.wbGain[2] = g.b;
    } else {
      if (gainsFromBlock) {
        // In this form wbTemp is no temperature but holds two gains: red in the low half, green in
        // the high half, with blue in wbTint. For example 0x00800090 gives red 144 and green 128.
        s.wbGain[0] = int32_t(uint32_t(s.wbTemp) & 0xFFFF);
        s.wbGain[1] = int32_t(uint32_t(s.wbTemp) >> 16);
        s.wbGain[2] = s.wbTint;
      }
      // Applies to gains from either source. Zero is excluded, so no channel can be switched off
      // entirely.
      for (int32_t& g : s.wbGain) g = std::clamp(g, 1, 255);
    }
  }
  PlRebuild(s, kPendLevel | (mono ? 0u : uint32_t(kPendWb)) | kPendColor | kPendTone | kPendVignet | kPendPseudo);
}

// ---- Calibration control ----
template <typename T>
HRESULT PlOnceCapture(Pipeline<T>* pl, CalCorrection which) {
  if (!pl) return E_UNEXPECTED;
  PlCalKind f = PlCalKindOf(*pl, which);
  std::lock_guard<std::mutex> lock(f.mutex);
  // Keeps a count set earlier through SetCalStatus; without one, a single frame is taken.
  if (f.wanted == 0) f.wanted = 1;
  f.count = 0;
  auto& sums = pl->stage.cal.sums[int(which)];
  std::fill(sums.begin(), sums.end(), 0u);
  // Count and sums are cleared under the same lock before the capture is flagged, so a new run
  // cannot start on leftovers of the last one. From here on PL_AutoExposure returns early.
  f.capturing = 1;
  return S_OK;
}

namespace {
// At most one pointer is expected to be set, and the 8-bit one wins. If both are null, the null
// p16 goes on to PlOnceCapture, which answers E_UNEXPECTED.
HRESULT Once(const char* name, Pipeline8* p8, Pipeline16* p16, CalCorrection which) {
  if (LogDebugOn()) LogPrint("%s", name);
  if (p8) return PlOnceCapture(p8, which);
  return PlOnceCapture(p16, which);
}
}  // namespace

HRESULT PlOnceFfc(Pipeline8* p8, Pipeline16* p16) { return Once("OnceFfc", p8, p16, CalCorrection::kFlat); }
HRESULT PlOnceDfc(Pipeline8* p8, Pipeline16* p16) { return Once("OnceDfc", p8, p16, CalCorrection::kDark); }
HRESULT PlOnceFpnc(Pipeline8* p8, Pipeline16* p16) { return Once("OnceFpnc", p8, p16, CalCorrection::kPattern); }

// ---- Configuration keys ----
namespace {

// A value with any of bits 24 to 30 set is taken as no colour and becomes 0. Bit 31 is not tested,
// so 0x80FF8000 passes unchanged while 0x01FF8000 gives 0.
uint32_t PseudoColour(uint32_t v) { return (v & 0x7F000000u) ? 0 : v; }

// Rows and columns must keep the order of the rectangle arrays in PlLoadSettings and
// PlSaveSettings: AE, AWB, ABB, each as left, top, right, bottom.
const char* const kRectKeys[3][4] = {
    {"AERectLeft", "AERectTop", "AERectRight", "AERectBottom"},
    {"AWBRectLeft", "AWBRectTop", "AWBRectRight", "AWBRectBottom"},
    {"ABBRectLeft", "ABBRectTop", "ABBRectRight", "ABBRectBottom"},
};

}  // namespace

// Fills the settings from the configuration store and then derives the rest through
// PlApplySettings. Without a store the fields keep their present values. It takes no lock of its
// own, so the caller must make sure nobody else is using s.
template <typename T>
void PlLoadSettings(Pipeline<T>& s) {
  CameraConfig* cfg = const_cast<CameraConfig*>(s.config);
  const DeviceModel* m = s.model;
  const bool mono = IsMono(s);
  if (cfg && cfg->HasStore()) {
    if (!mono) {
      s.videoDemosaic = cfg->ReadByte("VideoDemosaic", 0, 0, 255);
      // Modes run from 0 to 4; a larger stored number such as 7 falls back to 0, the linear method
      // in PlDemosaic.
      if (s.videoDemosaic > 4) s.videoDemosaic = 0;
      s.stillDemosaic = cfg->ReadByte("StillDemosaic", 0, 0, 255);
      if (s.stillDemosaic > 4) s.stillDemosaic = 0;
    }
    s.aeTarget = cfg->ReadByte("AutoExposureTarget", 120, 16, 220);
    s.aeEnable = uint32_t(cfg->GetIntRange("AutoExposureEnable", cfg->ae ? 1 : 0, 0, 1));
    s.aePercent = cfg->ReadByte("AePercent", 0, 0, 100);
    // A stored 100 is treated the same as 0.
    if (s.aePercent == 100) s.aePercent = 0;
    if (s.hasAntiShutter && m) s.antiShutter = cfg->ReadByte("AntiShutterEffect", m->defAntiShutter, 0, 1);
    std::string expoKey = "ExposureTime";
    // Models with an exposure table keep one time per resolution: index 2 uses the key
    // "ExposureTime2". PlSaveSettings must build the same key or the value is not found again.
    if (m && m->expotable) expoKey += std::to_string(s.resolutionIndex);
    s.expoTime = cfg->GetUIntRange(expoKey, s.defaultTime, s.hwMinTime, s.hwMaxTime);
    // Time and gain start out equal to their applied values, so the first auto-exposure run does
    // not report a change that nobody made.
    s.aeTimeApplied = s.expoTime;
    if (HasGainRange(s)) {
      s.gain = cfg->ReadUShort("ExposureAGain", m->defgain, m->mingain, m->maxgain);
      s.aeGainApplied = s.gain;
    }
    if (!mono) {
      if (TempTintMode(s)) {
        s.wbTemp = cfg->GetIntRange("WhiteBalanceTemp", 6503, 2000, 15000);
        s.wbTint = cfg->GetIntRange("WhiteBalanceTint", 1000, 200, 2500);
      } else {
        // The store holds gains as offsets around 128: a stored 10 becomes 138, and the limits of
        // -127 and 127 give 1 and 255, the range PlApplySettings allows. Saving subtracts 128
        // again.
        s.wbGain[0] = cfg->GetIntRange("WBGainR", 0, -127, 127) + 128;
        s.wbGain[1] = cfg->GetIntRange("WBGainG", 0, -127, 127) + 128;
        s.wbGain[2] = cfg->GetIntRange("WBGainB", 0, -127, 127) + 128;
      }
      s.hue = cfg->GetIntRange("Hue", 0, -180, 180);
      s.saturation = cfg->GetIntRange("Saturation", 128, 0, 255);
      s.brightness = cfg->GetIntRange("Brightness", 0, -255, 255);
      s.mono = cfg->ReadByte("MonochromeEnable", 0, 0, 1);
      s.awbContinuous = cfg->GetInt("AwbContinuous", 0);
    } else {
      char key[16];
      // The key carries the pixel format, so each format has its own value. The buffer fits "BBG",
      // ten digits and the terminator.
      std::snprintf(key, sizeof key, "BBG%u", unsigned(s.pixelFormat));
      const uint16_t v = cfg->ReadUShort(key, 0, 0, uint16_t(s.MaxSample()));
      s.blackBalance[0] = s.blackBalance[1] = s.blackBalance[2] = int16_t(v);
    }
    s.contrast = cfg->GetIntRange("Contrast", 0, -255, 255);
    s.gamma = cfg->GetIntRange("Gamma", 100, 20, 180);
    s.mirror = uint8_t(cfg->GetUIntRange("MirrorDirection", 0, 0, 3));
    if (HasGainRange(s)) s.aePolicy = cfg->ReadByte("AePolicy", s.aePolicy, 0, 3);
    s.aeThreshold = uint32_t(cfg->GetIntRange("AeThreshold", int32_t(s.aeThreshold), 2, 15));
    s.aeThresholdLive = s.aeThreshold;
    s.aeThldTrigger = uint32_t(cfg->GetIntRange("AeThldTrigger", int32_t(s.aeThldTrigger), 2, 64));
    s.expoTimeDamp = cfg->ReadUShort("ExpoTimeDamp", s.expoTimeDamp, 0, 1000);
    s.expoGainDamp = cfg->ReadUShort("ExpoGainDamp", s.expoGainDamp, 0, 1000);
    uint32_t* rects[3] = {s.aeRect, s.awbRect, s.abbRect};
    // The stored rectangles are relative coordinates, with 4000000 as the default for left and top
    // and 6000000 for right and bottom. PlApplySettings turns them into pixels through PlClipRect.
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 4; ++i) rects[r][i] = cfg->GetUInt(kRectKeys[r][i], i < 2 ? 4000000 : 6000000);
    s.lightFrequency = uint8_t(cfg->GetUIntRange("HZ50", s.lightFrequency, 0, 2));
    auto bit = [&](uint32_t b, bool on) { s.flags = on ? (s.flags | b) : (s.flags & ~b); };
    bit(kPlFlagNegative, cfg->GetIntRange("Negative", int32_t(s.flags & 1), 0, 1) != 0);
    if (m && (m->flag & FLAG_LOW_NOISE)) bit(0x4000, cfg->GetIntRange("LowNoise", m->deflownoise ? 1 : 0, 0, 1) != 0);
    const int32_t rot = cfg->GetInt("Rotate", 0);
    // All three bits are cleared first, so at most one rotation is set afterwards. An angle such
    // as 45 matches none and leaves the image unrotated.
    s.flags &= ~uint32_t(kPlFlagRotate90 | kPlFlagRotate180 | kPlFlagRotate270);
    if (rot == 90) s.flags |= kPlFlagRotate90;
    if (rot == 180) s.flags |= kPlFlagRotate180;
    if (rot == 270) s.flags |= kPlFlagRotate270;
    const int32_t tone = cfg->GetIntRange("ToneMapping", 2, 0, 2);
    // Both flags are written every time, so they exclude each other: 1 selects the built-in curve,
    // 2 the computed one, and 0 clears both.
    bit(kPlFlagToneBuiltin, tone == 1);
    bit(kPlFlagToneComputed, tone == 2);
    if (m && (m->flag & (FLAG_CG | FLAG_CGHDR))) {
      // The value is spread over two flag bits: its bit 0 goes to 0x40 and its bit 1 to 0x200, so
      // 2 sets only 0x200. The model's default is capped at top so that it fits the range being
      // read.
      const uint8_t top = (m->flag & (FLAG_CGHDR | FLAG_BRENIX)) ? 2 : 1;
      const uint8_t cg = cfg->ReadByte("CG", std::min<uint8_t>(m->defcg, top), 0, top);
      bit(0x40, cg & 1);
      bit(0x200, cg & 2);
    }
    s.defectT1 = cfg->ReadByte("DefectT1", 0, 0, 100);
    s.defectT2 = cfg->ReadByte("DefectT2", 0, 0, 100);
    s.pseudoStart = PseudoColour(cfg->GetUInt("PseudoStart", 0));
    s.pseudoEnd = PseudoColour(cfg->GetUInt("PseudoEnd", 0));
    s.pseudoEnable = uint8_t(cfg->ReadUShort("PseudoEnable", 0, 0, 0xFFFF));
  }
  // Stands outside the store check on purpose of the flow: mono models get these neutral colour
  // values even when nothing could be read.
  if (mono) {
    s.wbTemp = 6503;
    s.wbTint = 1000;
    s.hue = 0;
    s.saturation = 128;
    s.brightness = 0;
    s.mono = 1;
    s.awbContinuous = 0;
  }
  // The gains are already in wbGain or follow from temperature and tint, so they must not be
  // unpacked from wbTemp.
  PlApplySettings(s, false);
}

// Writes the staged settings back under the keys that PlLoadSettings reads. stagingMutex is held
// throughout and settingsMutex is taken inside it; code that needs both has to use the same order
// to avoid a deadlock.
template <typename T>
void PlSaveSettings(Pipeline<T>& pl) {
  std::lock_guard<std::mutex> lock(pl.stagingMutex);
  Pipeline<T>& s = *pl.staging;
  CameraConfig* cfg = const_cast<CameraConfig*>(s.config);
  if (!cfg || !cfg->HasStore()) return;
  const DeviceModel* m = s.model;
  const bool mono = IsMono(s);
  {
    std::lock_guard<std::mutex> ae(pl.settingsMutex);
    // Exposure time and gain are changed directly on pl by PL_SetExpoTime and PL_AutoExposure, so
    // the staged copies may be stale and are refreshed before they are written.
    s.expoTime = pl.expoTime;
    s.gain = pl.gain;
    s.aeEnable = pl.aeEnable;
  }
  if (!mono) {
    cfg->WriteByte("VideoDemosaic", s.videoDemosaic);
    cfg->WriteByte("StillDemosaic", s.stillDemosaic);
  }
  cfg->WriteByte("AutoExposureTarget", s.aeTarget);
  cfg->WriteInt("AutoExposureEnable", int32_t(s.aeEnable));
  cfg->WriteByte("AePercent", s.aePercent);
  if (s.hasAntiShutter) cfg->WriteByte("AntiShutterEffect", s.antiShutter);
  std::string expoKey = "ExposureTime";
  if (m && m->expotable) expoKey += std::to_string(s.resolutionIndex);
  cfg->WriteUInt(expoKey, s.expoTime);
  if (HasGainRange(s)) cfg->WriteUShort("ExposureAGain", s.gain);
  if (!mono) {
    if (TempTintMode(s)) {
      cfg->WriteInt("WhiteBalanceTemp", s.wbTemp);
      cfg->WriteInt("WhiteBalanceTint", s.wbTint);
    } else {
      cfg->WriteInt("WBGainR", s.wbGain[0] - 128);
      cfg->WriteInt("WBGainG", s.wbGain[1] - 128);
      cfg->WriteInt("WBGainB", s.wbGain[2] - 128);
    }
    cfg->WriteInt("Hue", s.hue);
    cfg->WriteInt("Saturation", s.saturation);
    cfg->WriteInt("Brightness", s.brightness);
    cfg->WriteByte("MonochromeEnable", s.mono);
    cfg->WriteInt("AwbContinuous", s.awbContinuous);
  }
  cfg->WriteInt("Contrast", s.contrast);
  cfg->WriteInt("Gamma", s.gamma);
  cfg->WriteUInt("MirrorDirection", s.mirror);
  if (HasGainRange(s)) cfg->WriteByte("AePolicy", s.aePolicy);
  cfg->WriteInt("AeThreshold", int32_t(s.aeThreshold));
  cfg->WriteInt("AeThldTrigger", int32_t(s.aeThldTrigger));
  cfg->WriteUShort("ExpoTimeDamp", s.expoTimeDamp);
  cfg->WriteUShort("ExpoGainDamp", s.expoGainDamp);
  const PlRect* px[3] = {&s.aeRectPx, &s.awbRectPx, &s.abbRectPx};
  uint32_t* rel[3] = {s.aeRect, s.awbRect, s.abbRect};
  // Only rectangles that were explicitly set are written; for the others the stored keys stay
  // untouched, so the load defaults keep working.
  const bool set[3] = {s.aeRectSet != 0, s.awbRectSet && !mono, s.abbRectSet != 0};
  for (int r = 0; r < 3; ++r) {
    if (!set[r]) continue;
    // The pixel rectangle is the current one, so the relative form is computed anew from it, which
    // also updates the staged relative copy.
    PlRectToRelative(s, *px[r], rel[r]);
    for (int i = 0; i < 4; ++i) cfg->WriteUInt(kRectKeys[r][i], rel[r][i]);
  }
  cfg->WriteUInt("HZ50", s.lightFrequency);
  cfg->WriteInt("Negative", int32_t(s.flags & 1));
  if (m && (m->flag & FLAG_LOW_NOISE)) cfg->WriteInt("LowNoise", (s.flags & 0x4000) ? 1 : 0);
  cfg->WriteInt("Rotate", (s.flags & kPlFlagRotate90) ? 90 : (s.flags & kPlFlagRotate180) ? 180 : (s.flags & kPlFlagRotate270) ? 270 : 0);
  cfg->WriteInt("ToneMapping", (s.flags & kPlFlagToneBuiltin) ? 1 : (s.flags & kPlFlagToneComputed) ? 2 : 0);
  if (m && (m->flag & FLAG_CG)) cfg->WriteByte("CG", uint8_t(((s.flags >> 6) & 1) | (((s.flags >> 9) & 1) << 1)));
  cfg->WriteByte("DefectT1", s.defectT1);
  cfg->WriteByte("DefectT2", s.defectT2);
  cfg->WriteUInt("PseudoStart", s.pseudoStart);
  cfg->WriteUInt("PseudoEnd", s.pseudoEnd);
  cfg->WriteUShort("PseudoEnable", s.pseudoEnable);
  // Reached only after the values were written; the early return without a store leaves the mask
  // alone.
  pl.pendingMask.fetch_or(kPendSettings);
}

// The templates are defined in this source file, so other files can link only against the
// instances listed here. A new or changed signature has to be entered as well.
#define PL_SETTINGS(T)                                                                         \
  template void PL_SetAutoExpoRange<T>(Pipeline<T>*, uint32_t, uint32_t, uint16_t, uint16_t); \
  template HRESULT PL_SetExpoTime<T>(Pipeline<T>&, uint32_t);                                  \
  template void PL_AutoExposure<T>(Pipeline<T>&, const T*, const PlRect*, const AeFrameInfo&);        \
  template HRESULT PL_SetHSB<T>(Pipeline<T>&, const int32_t*);                                 \
  template HRESULT PL_SetContrastGamma<T>(Pipeline<T>&, int32_t, int32_t);                     \
  template HRESULT PlPutCurve<T>(Pipeline<T>&, const uint16_t*, const uint16_t*);              \
  template HRESULT PlSetVignet<T>(Pipeline<T>&, double, double);                               \
  template HRESULT PL_SetUSM<T>(Pipeline<T>&, uint32_t);                                       \
  template void PL_SetDefectEnable<T>(Pipeline<T>&, uint32_t);                                 \
  template void PL_DefectClear<T>(Pipeline<T>&);                                               \
  template HRESULT PL_SetFfcStatus<T>(Pipeline<T>&, uint32_t);                                 \
  template HRESULT PL_SetDfcStatus<T>(Pipeline<T>&, uint32_t);                                 \
  template HRESULT PL_SetFpncStatus<T>(Pipeline<T>&, uint32_t);                                \
  template void PlApplySettings<T>(Pipeline<T>&, bool);                                        \
  template HRESULT PlOnceCapture<T>(Pipeline<T>*, CalCorrection);                              \
  template void PlLoadSettings<T>(Pipeline<T>&);                                               \
  template void PlSaveSettings<T>(Pipeline<T>&);
PL_SETTINGS(uint8_t)
PL_SETTINGS(uint16_t)
