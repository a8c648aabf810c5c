// Colour and tone settings of the camera object: white and black balance, hue, saturation,
// brightness, contrast, gamma, monochrome output, negative, flips, level range, caller
// tables, colour matrix, vignetting and histogram requests. Each checks the model and the
// value, then writes the active pipeline (8-bit first) through the image settings; nothing
// here restarts the stream.
#include <algorithm>
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/LinearTables.h"
#include "sdk/usb/IspMatrix.h"

namespace {
// Bits of the pipeline's mirror field. They combine, so 3 means both flips are on, and each setter
// must leave the other bit alone.
constexpr uint8_t kFlipH = 1, kFlipV = 2;

bool Logging() { return LogDebugOn(); }
}  // namespace

// ---- white balance ----

HRESULT BaseImpl::put_WhiteBalanceGain(const int gain[3]) {
  // Gains and temperature/tint are alternative modes. When the configuration selects temptint,
  // both gain methods answer E_NOTIMPL; when it does not, get_TempTint does.
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  if (!gain) return E_POINTER;
  if (config_ && config_->temptint) return E_NOTIMPL;
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  if (Logging()) LogPrint("%s: %d, %d, %d", "PL_SetWhiteBalanceGain", gain[0], gain[1], gain[2]);
  PipelineCore* pl = settings_->Core();
  // The model attached to the pipeline is tested as well as the camera's own flag. A monochrome
  // pipeline has no gains to set, so the call succeeds without saving or staging anything.
  if (pl->model && (pl->model->flag & FLAG_MONO)) return S_OK;
  int g[3];
  // Out-of-range gains are clamped, not refused, and the clamped values are what the configuration
  // and the pipeline both receive.
  for (int c = 0; c < 3; ++c) g[c] = std::clamp(gain[c], -127, 127);
  if (CameraConfig* cfg = pl->config) {
    cfg->WriteInt("WBGainR", g[0]);
    cfg->WriteInt("WBGainG", g[1]);
    cfg->WriteInt("WBGainB", g[2]);
  }
  settings_->StageSettings(kPendWb, [&](PipelineCore& s) {
    // Stored with an offset of 128, so -127..127 becomes 1..255 and never 0. A request of -200 is
    // clamped to -127, stored as 1 and read back as -127. get_WhiteBalanceGain must subtract the
    // same offset.
    for (int c = 0; c < 3; ++c) s.wbGain[c] = g[c] + 128;
  });
  return S_OK;
}

HRESULT BaseImpl::get_WhiteBalanceGain(int gain[3]) {
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  if (!gain) return E_POINTER;
  if (config_ && config_->temptint) return E_NOTIMPL;
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  // Reads the staged copy, the one the setter writes. With a monochrome pipeline model the lambda
  // leaves early: the caller's array stays untouched although the result is S_OK.
  settings_->InspectStaged([&](const PipelineCore& s) {
    if (s.model && (s.model->flag & FLAG_MONO)) return;
    for (int c = 0; c < 3; ++c) gain[c] = s.wbGain[c] - 128;
  });
  return S_OK;
}

HRESULT BaseImpl::put_TempTint(int temperature, int tint) {
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetTempTint(temperature, tint);
}

HRESULT BaseImpl::get_TempTint(int* temperature, int* tint) {
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  // Either pointer may be null when the caller wants just one of the two values; both null is an
  // error.
  if (!temperature && !tint) return E_POINTER;
  if (config_ && !config_->temptint) return E_NOTIMPL;
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  PlSettings s;
  settings_->CopySettings(s);
  if (temperature) *temperature = s.wbTemp;
  if (tint) *tint = s.wbTint;
  return S_OK;
}

// ---- black balance ----

uint32_t BaseImpl::BlackBalanceLimit() const {
  // The limit follows the current pixel format as well as the sensor: a deep sensor delivering an
  // 8-bit format gets 256, and the setter must be judged against the format in use at that moment.
  uint8_t f = CurPixelFormat();
  unsigned bits = PixelFormatBits(f);
  if (model_->maxbitdepth <= 8 || bits <= 8) return 256;
  const uint64_t fl = model_->flag;
  // The shift runs on the full 64-bit flag word, which the tests for bits 33 and above depend on.
  auto bit = [fl](int n) { return (fl >> n) & 1; };
  // First match wins, so the order of these tests matters: a model with both bit 12 and bit 14 set
  // gets 1024, not 16384. A model with none of the listed bits falls through to 65536, which no
  // unsigned short can exceed.
  if (bit(12) || bit(57)) return 1024;
  if (bit(55)) return 2048;
  if (bit(13) || bit(33) || bit(53)) return 4096;
  if (bit(14)) return 16384;
  return 65536;
}

HRESULT BaseImpl::put_BlackBalance(const unsigned short level[3]) {
  if (!level) return E_POINTER;
  // A monochrome sensor has one offset, so the three levels must agree: 10, 10, 10 passes and 10,
  // 10, 12 is refused.
  if (HasFlag(FLAG_MONO) && (level[0] != level[1] || level[1] != level[2])) return E_INVALIDARG;
  const uint32_t limit = BlackBalanceLimit();
  // The limit itself is accepted, since the comparison is strict. All three levels are checked
  // before anything is stored, so a refused call changes nothing.
  for (int c = 0; c < 3; ++c)
    if (level[c] > limit) return E_INVALIDARG;
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  if (Logging()) LogPrint("%s: %d, %d, %d", "PL_SetBlackBalance", level[0], level[1], level[2]);
  // Both copies: a pipeline rebuild or a close before the next frame saves the live offsets.
  auto store = [&](PipelineCore& s) {
    // The signed 16-bit field holds the bit pattern of the unsigned level. 40000 is stored as
    // -25536, and the uint16_t cast in get_BlackBalance turns it back into 40000.
    for (int c = 0; c < 3; ++c) s.blackBalance[c] = int16_t(level[c]);
  };
  settings_->StageSettings(0, store);
  settings_->LiveSettings(store);
  return S_OK;
}

HRESULT BaseImpl::get_BlackBalance(unsigned short level[3]) {
  if (!level) return E_POINTER;
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  PlSettings s;
  settings_->CopySettings(s);
  for (int c = 0; c < 3; ++c) level[c] = uint16_t(s.blackBalance[c]);
  return S_OK;
}

// ---- hue, saturation, brightness ----

namespace {
// Which of hue, saturation, brightness a setter changes.
enum Hsb { kHue, kSaturation, kBrightness };
// Log name and inclusive range of one of the three settings.
struct HsbRule {
  const char* log;
  int lo, hi;
};
// Indexed by the Hsb enumerators, so the rows must stay in the order hue, saturation, brightness.
constexpr HsbRule kHsb[3] = {{"SetHue", -180, 180}, {"SetSaturation", 0, 255}, {"SetBrightness", -255, 255}};
}  // namespace

// Shared body of the three setters. PL_SetHSB takes hue, saturation and brightness together, so
// the current three are read, one is replaced and all are sent back. With 10, 128, 0 in place,
// put_Saturation(200) sends 10, 200, 0.
static HRESULT PutHsb(PlBase* settings, bool mono, int which, int value) {
  if (mono) return E_NOTIMPL;
  if (LogDebugOn()) LogPrint("%s: %d", kHsb[which].log, value);
  if (value < kHsb[which].lo || value > kHsb[which].hi) return E_INVALIDARG;
  if (!settings || !settings->HasPipeline()) return E_UNEXPECTED;
  PlSettings s;
  settings->CopySettings(s);
  // The array order must match the enumerators, because which indexes it directly.
  int32_t hsb[3] = {s.hue, s.saturation, s.brightness};
  hsb[which] = value;
  // The lambda is generic because the 8-bit and 16-bit pipelines are different types; E_UNEXPECTED
  // is the answer if neither is there to run it.
  return settings->WithPipeline(E_UNEXPECTED, [&](auto& pl) { return PL_SetHSB(pl, hsb); });
}

static HRESULT GetHsb(PlBase* settings, bool mono, int which, int* out) {
  if (mono) return E_NOTIMPL;
  if (!settings) return E_UNEXPECTED;
  return settings->ReadSetting(out, [which](const PlSettings& s) {
    return which == kHue ? s.hue : which == kSaturation ? s.saturation : s.brightness;
  });
}

HRESULT BaseImpl::put_Hue(int v) { return PutHsb(settings_, HasFlag(FLAG_MONO), kHue, v); }
HRESULT BaseImpl::put_Saturation(int v) { return PutHsb(settings_, HasFlag(FLAG_MONO), kSaturation, v); }
HRESULT BaseImpl::put_Brightness(int v) { return PutHsb(settings_, HasFlag(FLAG_MONO), kBrightness, v); }
HRESULT BaseImpl::get_Hue(int* v) { return GetHsb(settings_, HasFlag(FLAG_MONO), kHue, v); }
HRESULT BaseImpl::get_Saturation(int* v) { return GetHsb(settings_, HasFlag(FLAG_MONO), kSaturation, v); }
HRESULT BaseImpl::get_Brightness(int* v) { return GetHsb(settings_, HasFlag(FLAG_MONO), kBrightness, v); }

// ---- contrast and gamma ----

HRESULT BaseImpl::put_Contrast(int contrast) {
  if (Logging()) LogPrint("%s: %d", "SetContrast", contrast);
  if (contrast < -255 || contrast > 255) return E_INVALIDARG;
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  PlSettings s;
  settings_->CopySettings(s);
  // Contrast and gamma are set by one call, so the current gamma is passed along unchanged.
  // put_Gamma does the reverse with the contrast.
  return settings_->WithPipeline(E_UNEXPECTED, [&](auto& pl) { return PL_SetContrastGamma(pl, contrast, s.gamma); });
}

HRESULT BaseImpl::put_Gamma(int gamma) {
  if (Logging()) LogPrint("%s: %d", "SetGamma", gamma);
  // Gamma has no negative side: 20 and 180 are both accepted, 19 and 181 are not.
  if (gamma < 20 || gamma > 180) return E_INVALIDARG;
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  PlSettings s;
  settings_->CopySettings(s);
  return settings_->WithPipeline(E_UNEXPECTED, [&](auto& pl) { return PL_SetContrastGamma(pl, s.contrast, gamma); });
}

HRESULT BaseImpl::get_Contrast(int* v) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->ReadSetting(v, [](const PlSettings& s) { return s.contrast; });
}

HRESULT BaseImpl::get_Gamma(int* v) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->ReadSetting(v, [](const PlSettings& s) { return s.gamma; });
}

// ---- monochrome output, negative, flips ----

HRESULT BaseImpl::put_Chrome(int mono) {
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  if (Logging()) LogPrint("%s: %d", "SetMonochrome", mono);
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  if (Logging()) LogPrint("%s: %d", "PL_SetMono", mono);
  settings_->StageSettings(0, [&](PipelineCore& s) {
    // Any non-zero request is stored as 1. A pipeline whose model is monochrome keeps the value it
    // has.
    if (!(s.model && (s.model->flag & FLAG_MONO))) s.mono = mono ? 1 : 0;
  });
  // Called after the new value is staged, so a listener that reads the setting back finds it. It
  // is called even when the value did not change.
  if (settings_->chromeChanged) settings_->chromeChanged();
  return S_OK;
}

HRESULT BaseImpl::get_Chrome(int* mono) {
  if (!mono) return E_POINTER;
  if (HasFlag(FLAG_MONO)) {
    *mono = 1;
    // S_FALSE tells the caller that 1 is a fixed property of the sensor and not a setting. This
    // answer comes before the settings checks, so it needs no pipeline.
    return S_FALSE;
  }
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  PlSettings s;
  settings_->CopySettings(s);
  *mono = s.mono ? 1 : 0;
  return S_OK;
}

HRESULT BaseImpl::put_Negative(int negative) {
  if (Logging()) LogPrint("%s: %d", "SetNegative", negative);
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  if (Logging()) LogPrint("%s: %d", "PL_SetNegative", negative);
  settings_->StageSettings(0, [&](PipelineCore& s) {
    // Changes a single bit and keeps the rest of flags, which other settings share.
    s.flags = negative ? s.flags | kPlFlagNegative : s.flags & ~uint32_t(kPlFlagNegative);
  });
  return S_OK;
}

HRESULT BaseImpl::get_Negative(int* negative) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->ReadSetting(negative, [](const PlSettings& s) { return (s.flags & kPlFlagNegative) ? 1 : 0; });
}

// Sets or clears one mirror bit and reports whether that changed anything: S_OK if it did, S_FALSE
// if the flip was already as asked. With mirror at 1, put_VFlip(1) gives 3, and put_HFlip(0) then
// gives 2.
static HRESULT PutFlip(PlBase* settings, uint8_t bit, int on) {
  if (!settings || !settings->HasPipeline()) return E_UNEXPECTED;
  bool changed = false;
  settings->StageSettings(0, [&](PipelineCore& s) {
    uint8_t want = on ? uint8_t(s.mirror | bit) : uint8_t(s.mirror & ~bit);
    // Compared inside the lambda, against the same copy that is about to be written, and before
    // the assignment that would make the two equal.
    changed = want != s.mirror;
    s.mirror = want;
  });
  return changed ? S_OK : S_FALSE;
}

static HRESULT GetFlip(PlBase* settings, uint8_t bit, int* out) {
  if (!settings) return E_UNEXPECTED;
  return settings->ReadSetting(out, [bit](const PlSettings& s) { return (s.mirror & bit) ? 1 : 0; });
}

HRESULT BaseImpl::put_HFlip(int on) { return PutFlip(settings_, kFlipH, on); }
HRESULT BaseImpl::put_VFlip(int on) { return PutFlip(settings_, kFlipV, on); }
HRESULT BaseImpl::get_HFlip(int* on) { return GetFlip(settings_, kFlipH, on); }
HRESULT BaseImpl::get_VFlip(int* on) { return GetFlip(settings_, kFlipV, on); }

// ---- level range ----

HRESULT BaseImpl::put_LevelRange(const unsigned short low[4], const unsigned short high[4]) {
  if (!low || !high) return E_POINTER;
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  if (Logging())
    LogPrint("%s: low = %hu, %hu, %hu, %hu; high = %hu, %hu, %hu, %hu", "put_LevelRange", low[0], low[1], low[2],
             low[3], high[0], high[1], high[2], high[3]);
  // With FLAG_LEVELRANGE_HARDWARE the values are still recorded for get_LevelRange, but no pending
  // level work is requested from the pipeline.
  const bool inCamera = HasFlag(FLAG_LEVELRANGE_HARDWARE);
  settings_->StageSettings(inCamera ? 0u : uint32_t(kPendLevel), [&](PipelineCore& s) {
    for (int c = 0; c < 4; ++c) {
      uint8_t lo = uint8_t(low[c]), hi = uint8_t(high[c]);
      // Each of the four channels is judged alone. A pair that is reversed or equal, such as
      // 200/100 or 50/50, becomes the full range 0..255 and the call still succeeds, so
      // get_LevelRange may return other values than were put.
      bool keep = lo < hi;
      s.levelLow[c] = keep ? lo : 0;
      s.levelHigh[c] = keep ? hi : 255;
    }
  });
  return S_OK;
}

HRESULT BaseImpl::get_LevelRange(unsigned short low[4], unsigned short high[4]) {
  if (!low || !high) return E_POINTER;
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  PlSettings s;
  settings_->CopySettings(s);
  for (int c = 0; c < 4; ++c) {
    low[c] = s.levelLow[c];
    high[c] = s.levelHigh[c];
  }
  return S_OK;
}

HRESULT BaseImpl::put_LevelRangeV2(unsigned short mode, const RECT* rect, const unsigned short low[4],
                                   const unsigned short high[4]) {
  if (rect) {
    // Width first in 64 bits: a reversed or huge rectangle cannot wrap into a multiple.
    int64_t u = backend_ ? backend_->GetRoiAlign() : 4;
    // Keeps the remainder below from dividing by zero when the backend reports no alignment.
    if (u <= 0) u = 1;
    int64_t width = int64_t(rect->right) - rect->left;
    // Only the horizontal placement is checked. With an alignment of 4, left 8 and right 20 pass
    // (width 12), while left 8 and right 21 fail (width 13). A null rectangle skips the test
    // altogether.
    if (rect->left % u != 0 || width % u != 0) return E_INVALIDARG;
  }
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetLevelRangeV2(int16_t(mode), rect, low, high);
}

HRESULT BaseImpl::get_LevelRangeV2(unsigned short* mode, RECT* rect, unsigned short low[4], unsigned short high[4]) {
  if (!settings_) return E_UNEXPECTED;
  int16_t m = 0;
  // The mode is held as a signed 16-bit value, so it goes through a local and is cast back for the
  // caller. Null is passed on when the caller does not want it.
  settings_->GetLevelRangeV2(mode ? &m : nullptr, rect, low, high);
  if (mode) *mode = uint16_t(m);
  return S_OK;
}

HRESULT BaseImpl::LevelRangeAuto() {
  // Needs a started camera, unlike the other level methods. Once started, missing settings are not
  // an error.
  if (!started_) return E_UNEXPECTED;
  if (Logging()) LogPrint("%s", "LevelRangeAuto");
  if (settings_) settings_->LevelRangeAuto();
  return S_OK;
}

// ---- caller tables, matrix, initial gains ----

HRESULT BaseImpl::put_Linear(const unsigned char* table8, const unsigned short* table16) {
  // The two negations make this an exclusive or: deeper models need both tables or neither. On
  // 8-bit models the combination is not checked.
  if (model_->maxbitdepth > 8 && (!table8 != !table16)) return E_POINTER;
  if (settings_) PutLinearTables(*settings_, table8, table16);
  return S_OK;
}

HRESULT BaseImpl::put_Curve(const unsigned char* table8, const unsigned short* table16) {
  if (!model_->curve) return E_NOTIMPL;
  if (model_->maxbitdepth > 8 && (!table8 != !table16)) return E_POINTER;
  // Succeeds without keeping the tables, so a curve put before the settings object exists has to
  // be put again.
  if (!settings_) return S_OK;
  // The 8-bit curve has 16-bit entries like the 16-bit one.
  const auto* c8 = reinterpret_cast<const uint16_t*>(table8);
  settings_->curve8 = c8;
  settings_->curve16 = table16;
  // Both pipelines are updated if present, not just the active one, so they hold the same curve
  // whichever is in use.
  if (settings_->pipeline8) PlPutCurve(*settings_->pipeline8, c8, table16);
  if (settings_->pipeline16) PlPutCurve(*settings_->pipeline16, c8, table16);
  return S_OK;
}

HRESULT BaseImpl::put_ColorMatrix(const double matrix[9]) {
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  if (!settings_) return E_UNEXPECTED;
  // A null matrix asks for the default: the model's own matrix if ThisMatrix is set, otherwise the
  // identity.
  const double* m = matrix ? matrix : g_cfg.ThisMatrix.load() ? model_->colormatrix : kIdentityColorMatrix;
  std::copy(m, m + 9, settings_->colorMatrix);
  // Takes no arguments and works from the stored matrix, so the copy above must come first. No
  // pipeline is required for the call.
  settings_->ApplyColorMatrix();
  return S_OK;
}

HRESULT BaseImpl::put_InitWBGain(const unsigned short gain[3]) {
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  if (!gain) return E_POINTER;
  if (!settings_) return E_UNEXPECTED;
  // Filled before ApplyInitWBGain, which receives no arguments.
  for (int c = 0; c < 3; ++c) settings_->initWbGain[c] = int32_t(gain[c]);
  settings_->ApplyInitWBGain();
  return S_OK;
}

// ---- vignetting ----

HRESULT BaseImpl::put_VignetEnable(int enable) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->SetVignetEnable(enable != 0);
}

HRESULT BaseImpl::get_VignetEnable(int* enable) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->ReadSetting(enable, [](const PlSettings& s) { return s.vignetEnable ? 1 : 0; });
}

HRESULT BaseImpl::put_VignetAmount(double amount) {
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  PlSettings s;
  settings_->CopySettings(s);
  // Amount and midpoint travel in one call, so the current midpoint is sent back with the new
  // amount; put_VignetMidPoint does the same with the amount.
  return settings_->WithPipeline(E_UNEXPECTED, [&](auto& pl) { return PlSetVignet(pl, amount, s.vignetMidpoint); });
}

HRESULT BaseImpl::put_VignetMidPoint(double midPoint) {
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  PlSettings s;
  settings_->CopySettings(s);
  return settings_->WithPipeline(E_UNEXPECTED, [&](auto& pl) { return PlSetVignet(pl, s.vignetAmount, midPoint); });
}

HRESULT BaseImpl::get_VignetAmount(double* amount) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->ReadSetting(amount, [](const PlSettings& s) { return s.vignetAmount; });
}

HRESULT BaseImpl::get_VignetMidPoint(double* midPoint) {
  if (!settings_) return E_UNEXPECTED;
  return settings_->ReadSetting(midPoint, [](const PlSettings& s) { return s.vignetMidpoint; });
}

// ---- histograms and the tone-table maximum ----

HRESULT BaseImpl::GetHistogram(PHISTOGRAM_CALLBACK callback, void* ctx) {
  // The request goes through the hook setter, so it too fails unless the camera is started, and it
  // replaces any callback installed there.
  return put_HistogramHook(callback, ctx, histogramOption_ ? 3 : 1);
}

HRESULT BaseImpl::put_HistogramHook(PHISTOGRAM_CALLBACK callback, void* ctx, int flags) {
  if (!started_) return E_UNEXPECTED;
  if (!settings_) return E_UNEXPECTED;
  // Callback, context and flags must all be in place before SetHistogramCallback, which is given
  // none of them.
  settings_->histogramCallback = callback;
  settings_->histogramContext = ctx;
  settings_->histogramFlags = uint32_t(flags);
  settings_->SetHistogramCallback();
  return S_OK;
}

HRESULT BaseImpl::GetHistogramV2(PHISTOGRAM_CALLBACKV2 callback, void* ctx) {
  // Reports success even with nothing to register on. There is no started check either, so the
  // hook can be set before the stream runs.
  if (!settings_) return S_OK;
  settings_->histogramV2Callback = callback;
  settings_->histogramV2Context = ctx;
  settings_->SetFrameHooks(ctx != nullptr);
  return S_OK;
}

void BaseImpl::put_Demosaic(PDEMOSAIC_CALLBACK callback, void* ctx) {
  // With a void result, the caller gets no sign that the hook was dropped for lack of settings.
  // put_Process behaves the same way.
  if (!settings_) return;
  settings_->demosaicCallback = callback;
  settings_->demosaicContext = ctx;
  settings_->SetFrameHooks(false);
}

void BaseImpl::put_Process(PPROCESS_CALLBACK callback, void* ctx) {
  if (!settings_) return;
  settings_->processCallback = callback;
  settings_->processContext = ctx;
  settings_->SetFrameHooks(false);
}

HRESULT BaseImpl::put_LutMax(int maximum) {
  if (!settings_ || !settings_->HasPipeline()) return E_UNEXPECTED;
  const DeviceModel* m = settings_->Core()->model;
  const bool mono = m && (m->flag & FLAG_MONO);
  // Asks for the tone work and, on colour models, the white balance work too, since both depend on
  // this maximum. A pipeline without a model counts as colour.
  settings_->StageSettings(kPendTone | (mono ? 0u : uint32_t(kPendWb)),
                           [&](PipelineCore& s) { s.stepMask = uint8_t(maximum); });
  return S_OK;
}

HRESULT BaseImpl::get_LutMax(int* maximum) {
  if (!maximum) return E_POINTER;
  *maximum = 0;
  // Without a pipeline the answer is the 0 written above together with S_OK, unlike most getters
  // here, which return E_UNEXPECTED.
  if (!settings_ || !settings_->HasPipeline()) return S_OK;
  PlSettings s;
  settings_->CopySettings(s);
  *maximum = s.stepMask;
  return S_OK;
}
