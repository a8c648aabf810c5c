// Exposure and correction switches of the camera object: automatic exposure and its limits,
// exposure time and gain, measurement rectangles, mains frequency, bin/skip mode, the times
// kept per trigger mode, and the flat-field, dark-field and fixed-pattern corrections.
// Thin: each checks the model and the pointers and hands the work to the image settings or
// to the option setter and getter.
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"

namespace {
// Option numbers passed to put_Option and get_Option below; each correction's setter and getter
// must use the same one, or a value would be written to one switch and read from another.
constexpr unsigned kOptPixelFormat = 26, kOptFfc = 27, kOptDfc = 29, kOptFpnc = 103;
constexpr uint64_t kTriggerFlags = FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL;
}  // namespace

// ---- automatic exposure ----

HRESULT BaseImpl::SetDdrRealtime() {
  if (!HasFlag(FLAG_DDR)) return E_NOTIMPL;
  int32_t depth = settings_ ? settings_->ddrDepth : 0;
  int32_t rt = RealTimeMode();
  // Stays false without a pipeline, so automatic exposure can turn the mode on only when its state
  // can actually be read.
  bool ae = false;
  if (settings_ && settings_->HasPipeline()) {
    PlSettings s;
    settings_->CopySettings(s);
    ae = s.aeEnable != 0;
  }
  // A depth of 1 forces the mode on, even in trigger mode. At other depths it needs video mode
  // plus a real-time mode of 1 or -1, or automatic exposure. With depth 0, real-time mode 0 and
  // automatic exposure on, the result is 1 in video mode and 0 in trigger mode.
  int on = depth == 1 || (!InTrigger() && (rt == 1 || rt == -1 || ae)) ? 1 : 0;
  if (LogDebugOn()) LogPrint("%s: %d", "SetDdrRealtime", on);
  return backend_ ? backend_->SetRealtime(on) : E_UNEXPECTED;
}

HRESULT BaseImpl::put_AutoExpoEnable(int enable) {
  if (!settings_) return E_UNEXPECTED;
  HRESULT hr = settings_->SetAutoExpoEnable(uint32_t(enable));
  // Has to follow the setter, because SetDdrRealtime reads aeEnable back from the pipeline to
  // decide. Its result is dropped, so the caller learns only how the exposure switch itself went.
  // A camera that is not started is left alone.
  if (settings_->ddrDepth == 0 && HasFlag(FLAG_DDR) && started_) SetDdrRealtime();
  return hr;
}

HRESULT BaseImpl::get_AutoExpoEnable(int* enable) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->ReadSetting(enable, [](const PlSettings& s) { return s.aeEnable; });
}

HRESULT BaseImpl::put_AutoExpoTarget(unsigned short target) {
  if (!settings_) return E_UNEXPECTED;
  // Refused before narrowing, so 300 does not pass as 44.
  if (target < 16 || target > 220) return E_INVALIDARG;
  return settings_->SetAutoExpoTarget(uint8_t(target));
}

HRESULT BaseImpl::get_AutoExpoTarget(unsigned short* target) {
  if (!target) return E_POINTER;
  // Missing settings and a missing pipeline both answer E_FAIL here, whereas the setter reports
  // missing settings as E_UNEXPECTED.
  if (!settings_ || !settings_->HasPipeline()) return E_FAIL;
  PlSettings s;
  settings_->CopySettings(s);
  *target = s.aeTarget;
  return S_OK;
}

// ---- exposure time and gain ----

HRESULT BaseImpl::put_ExpoTime(unsigned time) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetExpoTime(time);
}

HRESULT BaseImpl::get_ExpoTime(unsigned* time) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->ReadSetting(time, [](const PlSettings& s) { return s.expoTime; });
}

HRESULT BaseImpl::get_RealExpoTime(unsigned* time) {
  if (!time) return E_POINTER;
  if (!settings_) return E_UNEXPECTED;
  // Read into a local first, so a failed query leaves the caller's variable as it was.
  uint32_t t = 0;
  HRESULT hr = settings_->GetRealExpoTime(&t);
  if (SUCCEEDED(hr)) *time = t;
  return hr;
}

HRESULT BaseImpl::put_ExpoAGain(unsigned short gain) {
  // The model is asked before the settings: without a gain range the answer is E_NOTIMPL, whether
  // or not the settings exist.
  if (!GainRange(model_)) return E_NOTIMPL;
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetExpoGain(gain);
}

HRESULT BaseImpl::get_ExpoAGain(unsigned short* gain) {
  if (!GainRange(model_)) return E_NOTIMPL;
  if (!settings_) return E_UNEXPECTED;
  return settings_->ReadSetting(gain, [](const PlSettings& s) { return s.gain; });
}

// ---- automatic-exposure limits ----

HRESULT BaseImpl::put_AutoExpoRange(unsigned maxTime, unsigned minTime, unsigned short maxGain,
                                    unsigned short minGain) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetAutoExpoRange(maxTime, minTime, maxGain, minGain);
}

HRESULT BaseImpl::get_AutoExpoRange(unsigned* maxTime, unsigned* minTime, unsigned short* maxGain,
                                    unsigned short* minGain) {
  if (!settings_) return E_UNEXPECTED;
  // The times are written before the gain check. On a model without a gain range the caller
  // therefore gets both times together with E_UNEXPECTED, and the gain outputs stay untouched.
  // Each pointer may be null to skip that value.
  if (maxTime) *maxTime = settings_->aeMaxTime;
  if (minTime) *minTime = settings_->aeMinTime;
  if (!GainRange(model_)) return E_UNEXPECTED;
  if (maxGain) *maxGain = settings_->aeMaxGain;
  if (minGain) *minGain = settings_->aeMinGain;
  return S_OK;
}

HRESULT BaseImpl::put_MaxAutoExpoTimeAGain(unsigned maxTime, unsigned short maxGain) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetMaxAutoExpoTimeGain(maxTime, maxGain);
}

HRESULT BaseImpl::put_MinAutoExpoTimeAGain(unsigned minTime, unsigned short minGain) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetMinAutoExpoTimeGain(minTime, minGain);
}

HRESULT BaseImpl::get_MaxAutoExpoTimeAGain(unsigned* maxTime, unsigned short* maxGain) {
  if (!settings_) return E_UNEXPECTED;
  if (maxTime) *maxTime = settings_->aeMaxTime;
  // Without a gain range the output is left unwritten and the call still returns S_OK, unlike
  // get_AutoExpoRange, so a caller should preset the variable.
  if (maxGain && GainRange(model_)) *maxGain = settings_->aeMaxGain;
  return S_OK;
}

HRESULT BaseImpl::get_MinAutoExpoTimeAGain(unsigned* minTime, unsigned short* minGain) {
  if (!settings_) return E_UNEXPECTED;
  if (minTime) *minTime = settings_->aeMinTime;
  if (minGain && GainRange(model_)) *minGain = settings_->aeMinGain;
  return S_OK;
}

// ---- measurement rectangles ----

namespace {
enum Which { kAe, kAwb, kAbb };
// Shared reader behind the four rectangle getters. It reads the pipeline core directly, so it
// needs a live pipeline and answers E_UNEXPECTED without one; the output is written only on
// success.
HRESULT GetRect(PlBase* settings, Which w, RECT* out) {
  if (!out) return E_POINTER;
  PipelineCore* pl = settings ? settings->Core() : nullptr;
  if (!pl) return E_UNEXPECTED;
  PlRect r;
  {
    // The four edges are copied under the lock so that they belong to one setting and not half to
    // an old and half to a new one. The caller's memory is written after the lock is released.
    std::lock_guard<std::mutex> lock(pl->settingsMutex);
    r = w == kAe ? pl->aeRectPx : w == kAwb ? pl->awbRectPx : pl->abbRectPx;
  }
  *out = RECT{r.left, r.top, r.right, r.bottom};
  return S_OK;
}
}  // namespace

HRESULT BaseImpl::put_AEAuxRect(const RECT* rect) {
  if (!rect) return E_POINTER;
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetAERect(*rect);
}

HRESULT BaseImpl::put_AWBAuxRect(const RECT* rect) {
  // Checked before the pointer, so a monochrome camera answers E_NOTIMPL even for a null
  // rectangle.
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  if (!rect) return E_POINTER;
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetAWBRect(*rect);
}

HRESULT BaseImpl::put_ABBAuxRect(const RECT* rect) {
  if (!rect) return E_POINTER;
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetABBRect(*rect);
}

HRESULT BaseImpl::put_AuxRect(const RECT* rect) {
  if (!rect) return E_POINTER;
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetAllRects(*rect);
}

HRESULT BaseImpl::get_AEAuxRect(RECT* rect) { return GetRect(settings_, kAe, rect); }
HRESULT BaseImpl::get_ABBAuxRect(RECT* rect) { return GetRect(settings_, kAbb, rect); }
// One rectangle has to stand for the three that put_AuxRect sets together, and the white-balance
// one is reported. If they were set separately, the other two may differ from it. There is no
// monochrome check here, unlike in get_AWBAuxRect.
HRESULT BaseImpl::get_AuxRect(RECT* rect) { return GetRect(settings_, kAwb, rect); }
HRESULT BaseImpl::get_AWBAuxRect(RECT* rect) {
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  return GetRect(settings_, kAwb, rect);
}

HRESULT BaseImpl::put_AERectBlink(int on) {
  PipelineCore* pl = settings_ ? settings_->Core() : nullptr;
  if (!pl) return E_UNEXPECTED;
  // Any nonzero value is stored as 1. The flag is stored on its own, without settingsMutex, since
  // no other field has to change with it.
  pl->aeRectBlink.store(on ? 1 : 0);
  return S_OK;
}

HRESULT BaseImpl::get_AERectBlink(int* on) {
  if (!on) return E_POINTER;
  PipelineCore* pl = settings_ ? settings_->Core() : nullptr;
  if (!pl) return E_UNEXPECTED;
  *on = pl->aeRectBlink.load() ? 1 : 0;
  return S_OK;
}

// ---- mains frequency, bin/skip, bit depth, pixel format ----

HRESULT BaseImpl::put_HZ(int hz) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetLightFrequency(unsigned(hz));
}

HRESULT BaseImpl::get_HZ(int* hz) {
  if (!hz) return E_POINTER;
  // Without a pipeline the default of a new one: no mains quantisation.
  *hz = 2;
  if (settings_ && settings_->HasPipeline()) {
    PlSettings s;
    settings_->CopySettings(s);
    *hz = s.lightFrequency;
  }
  return S_OK;
}

HRESULT BaseImpl::put_Mode(int skip) {
  if (!HasFlag(FLAG_BINSKIP)) return E_NOTIMPL;
  if (!settings_) return E_UNEXPECTED;
  HRESULT hr = settings_->SetBinSkipMode(uint32_t(skip));
  // Writes the value the settings hold after the call, not the argument, so the configuration
  // matches the mode in force. A refused mode is not saved, and without a configuration the change
  // lasts only as long as the settings.
  if (SUCCEEDED(hr) && config_) config_->WriteInt("Skip", int32_t(settings_->skip));
  return hr;
}

HRESULT BaseImpl::get_Mode(int* skip) {
  if (!HasFlag(FLAG_BINSKIP)) return E_NOTIMPL;
  if (!skip) return E_POINTER;
  *skip = settings_ ? int(settings_->skip) : 0;
  return S_OK;
}

HRESULT BaseImpl::get_HighBitDepth(int* highDepth) {
  if (!highDepth) return E_POINTER;
  // The bound is tested before the table is indexed, so an unknown format reads as not high depth.
  // A format of 8 bits gives 0 and one of 12 bits gives 1.
  uint8_t f = CurPixelFormat();
  *highDepth = f < kPixelFormatCount && kPixelFormats[f].bits > 8 ? 1 : 0;
  return S_OK;
}

HRESULT BaseImpl::get_PixelFormat(unsigned* format) {
  if (IsAccessory()) return E_NOTIMPL;
  return get_Option(kOptPixelFormat, reinterpret_cast<int*>(format));
}

// ---- calibration corrections ----

HRESULT BaseImpl::FfcOnce() {
  // The three one-shot corrections share this precondition: a started camera with settings,
  // otherwise E_UNEXPECTED. Both pipeline pointers are passed on without a check of which one is
  // set.
  if (!started_ || !settings_) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s", "OnceFfc");
  return PlOnceFfc(settings_->pipeline8, settings_->pipeline16);
}

HRESULT BaseImpl::DfcOnce() {
  if (!started_ || !settings_) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s", "OnceDfc");
  return PlOnceDfc(settings_->pipeline8, settings_->pipeline16);
}

HRESULT BaseImpl::FpncOnce() {
  if (!started_ || !settings_) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s", "OnceFpnc");
  return PlOnceFpnc(settings_->pipeline8, settings_->pipeline16);
}

HRESULT BaseImpl::put_FfcStatus(unsigned status) {
  if (IsAccessory()) return E_NOTIMPL;
  // The unsigned status travels through the option setter as an int with the same bits, and the
  // getter reverses this by viewing the caller's unsigned as an int.
  return put_Option(kOptFfc, int(status));
}
HRESULT BaseImpl::put_DfcStatus(unsigned status) {
  if (IsAccessory()) return E_NOTIMPL;
  return put_Option(kOptDfc, int(status));
}
HRESULT BaseImpl::put_FpncStatus(unsigned status) {
  if (IsAccessory()) return E_NOTIMPL;
  return put_Option(kOptFpnc, int(status));
}
HRESULT BaseImpl::get_FfcStatus(unsigned* status) {
  // In the status getters the pointer is checked first, so a null pointer on an accessory gives
  // E_POINTER and not E_NOTIMPL.
  if (!status) return E_POINTER;
  if (IsAccessory()) return E_NOTIMPL;
  return get_Option(kOptFfc, reinterpret_cast<int*>(status));
}
HRESULT BaseImpl::get_DfcStatus(unsigned* status) {
  if (!status) return E_POINTER;
  if (IsAccessory()) return E_NOTIMPL;
  return get_Option(kOptDfc, reinterpret_cast<int*>(status));
}
HRESULT BaseImpl::get_FpncStatus(unsigned* status) {
  if (!status) return E_POINTER;
  if (IsAccessory()) return E_NOTIMPL;
  return get_Option(kOptFpnc, reinterpret_cast<int*>(status));
}

// ---- exposure times kept per trigger mode ----

HRESULT BaseImpl::put_ModeTime(int trigger, unsigned time) {
  if (!HasFlag(kTriggerFlags)) return E_NOTIMPL;
  if (!settings_) return E_UNEXPECTED;
  // A time the camera cannot take is refused here rather than stored for later, and a
  // refusal of the mode in force leaves both the stored time and the exposure as they were.
  if (time < settings_->expoMin || time > settings_->expoMax) return E_INVALIDARG;
  // True when the time belongs to the mode the camera is in now. With trigger = 1 in video mode it
  // is false, so the time is only stored; with trigger = 0 in video mode it is true, and the
  // exposure is changed first.
  const bool active = trigger ? InTrigger() : !InTrigger();
  if (active) {
    HRESULT hr = settings_->SetExpoTime(time);
    if (FAILED(hr)) return hr;
  }
  // Any nonzero trigger selects the trigger-mode time. Memory and configuration are updated
  // together, so the two copies stay equal; without a configuration only the one in memory is
  // kept.
  if (trigger) {
    settings_->triggerExpoTime = time;
    if (config_) config_->WriteUInt("TriggerModeTime", time);
  } else {
    settings_->videoExpoTime = time;
    if (config_) config_->WriteUInt("VideoModeTime", time);
  }
  return S_OK;
}

HRESULT BaseImpl::get_ModeTime(int trigger, unsigned* time) {
  if (!time) return E_POINTER;
  if (!HasFlag(kTriggerFlags)) return E_NOTIMPL;
  if (!settings_) return E_UNEXPECTED;
  *time = trigger ? settings_->triggerExpoTime : settings_->videoExpoTime;
  return S_OK;
}
