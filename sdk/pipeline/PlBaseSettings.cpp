// The smaller device and image switches of PlBase: white balance by temperature, rotation,
// tone curve, conversion gain, sensor modes, lanes, HDR coefficients and the size queries.
#include <algorithm>
#include <cstring>
#include <string>

#include "sdk/api/FeatureBits.h"
#include "sdk/base/Cam.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/PlBase.h"
#include "sdk/pipeline/WhiteBalance.h"

namespace {
// These three bits act as one choice, so SetRotate clears them all before setting at most one.
constexpr uint32_t kRotateBits = kPlFlagRotate90 | kPlFlagRotate180 | kPlFlagRotate270;
constexpr uint32_t kCurveBits = kPlFlagToneBuiltin | kPlFlagToneComputed;
// Bit 6 and bit 9 of the settings flags; GetRawFlags reads the same two back by shifting.
constexpr uint32_t kCgBits = 0x40 | 0x200;
constexpr uint32_t kLowNoiseBit = 0x4000;
}  // namespace

// Rejects the call in RGB-gain mode, where wbTemp and wbTint hold packed gains instead of kelvin
// and tint. The bounds are inclusive: 2000 to 15000 and 200 to 2500.
HRESULT PlBase::SetTempTint(int32_t temp, int32_t tint) {
  if (LogDebugOn()) LogPrint("%s: %d, %d", "SetTempTint", temp, tint);
  if (config && !config->temptint) return E_NOTIMPL;
  if (temp < 2000 || temp > 15000 || tint < 200 || tint > 2500) return E_INVALIDARG;
  if (!HasPipeline()) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s", "PL_SetWhiteBalanceTempTint");
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  PlSettings now;
  CopySettings(now);
  // An unchanged pair ends here, so neither the gain computation nor the configuration write is
  // repeated.
  if (now.wbTemp == temp && now.wbTint == tint) return S_FALSE;
  WbGain gain;
  TempTint2Gain(temp, tint, &gain);
  // Temperature, tint and the gains derived from them change in one edit, so the block does not
  // pair a new temperature with old gains.
  EditStaged(kPendWb, [&](PipelineCore& s) {
    s.wbTemp = temp;
    s.wbTint = tint;
    s.wbGain[0] = gain.r;
    s.wbGain[1] = gain.g;
    s.wbGain[2] = gain.b;
  });
  if (config) {
    config->WriteInt("WhiteBalanceTemp", temp);
    config->WriteInt("WhiteBalanceTint", tint);
  }
  return S_OK;
}

// Only 0 to 100 is stored in the pipelines. Without the hardware-percent feature the result is
// S_OK and the device is not involved.
HRESULT PlBase::SetAePercent(uint8_t p) {
  if (LogDebugOn()) LogPrint("%s: %hhu", "SetAePercent", p);
  if (p <= 100) EditBoth([&](PipelineCore& pl) { pl.aePercent = p; });
  if (!(Features() & kFeatureHwPercent)) return S_OK;
  if (!opened) return S_FALSE;
  return backend->SetAePercent(p);
}

HRESULT PlBase::SetAntiShutter(uint8_t mode) {
  if (mode < 2) EditStaged(0, [&](PipelineCore& pl) { pl.antiShutter = mode; });
  return PlbSetAntiShutter(mode);
}

HRESULT PlBase::PlbSetAntiShutter(uint8_t mode) {
  if (LogDebugOn()) LogPrint("%s: %hhu", "PlbSetAntiShutter", mode);
  if (!opened || !backend) return S_FALSE;
  return backend->SetAntiShutter(mode);
}

// Bit 0 of the value maps to flag 0x40 and bit 1 to 0x200, so 2 sets 0x200 alone and 3 sets both.
// The flags are staged even when PlbCG then returns S_FALSE for a closed device.
HRESULT PlBase::SetCG(uint8_t value) {
  if (!HasFlag(FLAG_CG)) return E_NOTIMPL;
  EditStaged(0, [&](PipelineCore& pl) {
    pl.flags = (pl.flags & ~kCgBits) | (value & 1 ? 0x40u : 0u) | (value & 2 ? 0x200u : 0u);
  });
  return PlbCG(value);
}

HRESULT PlBase::PlbCG(uint8_t value) {
  if (LogDebugOn()) LogPrint("%s: %hhu", "PlbCG", value);
  if (!HasFlag(FLAG_CG)) return E_NOTIMPL;
  if (!opened || !backend) return S_FALSE;
  return backend->SetConversionGain(value);
}

// The reverse of SetCG: flags 0x200 give 2 and 0x240 give 3. Before a pipeline exists there are no
// flags to read, so the model's default answers.
uint8_t PlBase::GetRawFlags() {
  if (!HasFlag(FLAG_CG)) return 0;
  if (!HasPipeline()) return model->defcg;
  PlSettings s;
  CopySettings(s);
  return uint8_t(((s.flags >> 9) & 1) << 1 | ((s.flags >> 6) & 1));
}

// Only 90, 180 and 270 select a rotation. Any other angle clears it, since nothing is reduced
// modulo 360: 450 counts as 0, not 90.
HRESULT PlBase::SetRotate(int angle) {
  if (!HasPipeline()) return E_UNEXPECTED;
  uint32_t bits = angle == 90 ? kPlFlagRotate90 : angle == 180 ? kPlFlagRotate180 : angle == 270 ? uint32_t(kPlFlagRotate270) : 0u;
  if (LogDebugOn()) LogPrint("%s: %d", "PL_SetRotate", angle);
  PlSettings s;
  CopySettings(s);
  if ((s.flags & kRotateBits) == bits) return S_FALSE;
  EditStaged(0, [&](PipelineCore& pl) { pl.flags = (pl.flags & ~kRotateBits) | bits; });
  return S_OK;
}

int PlBase::RotateAngle() {
  // Only the flags, not a copy of the whole block: every delivered frame asks.
  uint32_t flags = 0;
  InspectStaged([&](const PipelineCore& s) { flags = s.flags; });
  if (flags & kPlFlagRotate90) return 90;
  if (flags & kPlFlagRotate180) return 180;
  if (flags & kPlFlagRotate270) return 270;
  return 0;
}

// Mode 1 picks the built-in tone curve, 2 the computed one, and any other value turns both off.
// The two pending bits go with the edit because the flags alone select a different curve.
HRESULT PlBase::SetCurve(int mode) {
  if (!HasPipeline()) return E_UNEXPECTED;
  uint32_t bits = mode == 1 ? kPlFlagToneBuiltin : mode == 2 ? uint32_t(kPlFlagToneComputed) : 0u;
  if (LogDebugOn()) LogPrint("%s: %d", "PL_SetCurve", mode);
  PlSettings s;
  CopySettings(s);
  if ((s.flags & kCurveBits) == bits) return S_FALSE;
  EditStaged(kPendTone | kPendCurve, [&](PipelineCore& pl) { pl.flags = (pl.flags & ~kCurveBits) | bits; });
  return S_OK;
}

// Returns the mode numbers SetCurve takes, and 0 for a model without a curve whatever the flags
// say.
int PlBase::GetLinearMode() {
  if (!model->curve || !HasPipeline()) return 0;
  PlSettings s;
  CopySettings(s);
  if (s.flags & kPlFlagToneBuiltin) return 1;
  if (s.flags & kPlFlagToneComputed) return 2;
  return 0;
}

HRESULT PlBase::SetBinSkipMode(uint32_t mode) {
  if (!HasFlag(FLAG_BINSKIP)) return E_NOTIMPL;
  // Reduced to 0 or 1 before the comparison, so that 2 after 1 counts as unchanged.
  uint32_t v = mode ? 1 : 0;
  // The model's automatic exposure reads the flag under the same lock on the frame thread.
  std::lock_guard lock(ModelMutex());
  if (v == skip) return S_FALSE;
  skip = v;
  // The new value is already kept at this point. At resolution 0 the device is not told, and
  // S_FALSE reports that.
  if (resolution == 0 || !opened || !backend) return S_FALSE;
  return backend->SetBinSkip();
}

// S_FALSE has two meanings here: the value was already set, or it was stored and written to the
// configuration with no open device to send it to.
HRESULT PlBase::SetGlobalReset(uint8_t on) {
  if (on == globalReset) {
    if (LogDebugOn()) LogPrint("%s: sfalse, %u", "SetGlobalReset", unsigned(on));
    return S_FALSE;
  }
  globalReset = on;
  if (config) config->WriteByte("GlobalResetMode", on);
  if (!opened || !backend) return S_FALSE;
  return backend->SetGlobalReset(on);
}

// Keeps and persists the value before looking at the device, so a setting made while closed is not
// lost. Unlike SetGlobalReset it does not compare first, so repeating a value sends it again.
HRESULT PlBase::SetOverclock(uint8_t v) {
  overclock = v;
  if (config) config->WriteByte("Overclock", v);
  if (!opened || !backend) return S_FALSE;
  return backend->SetOverClock(v);
}

HRESULT PlBase::SetBitRange(uint8_t v) {
  bitRange = v;
  if (config) config->WriteByte("BitRange", v);
  if (!opened || !backend) return S_FALSE;
  return backend->SetBitRange(v);
}

HRESULT PlBase::SetCDS(uint8_t v) {
  cds = v;
  if (config) config->WriteByte("CDS", v);
  if (!opened || !backend) return S_FALSE;
  return backend->SetCDS(v);
}

// Needs only a backend, not the opened flag that SetCDS also tests.
HRESULT PlBase::SetVoltageBias(uint16_t v) {
  voltageBias = v;
  if (config) config->WriteUShort("VoltageBias", v);
  return backend ? backend->SetVoltageBias(v) : S_FALSE;
}

HRESULT PlBase::SetBlacklevelAuto(uint8_t on) {
  blacklevelAuto = on;
  if (config) config->WriteByte("BlacklevelAuto", on);
  return backend ? backend->SetBlacklevelAutoadjust(on) : S_FALSE;
}

// Takes a position in the device's lane list, not a lane value. With the list 2, 4, 8, index 1
// stores and persists 1 but sends 4. A missing backend yields an empty list and returns early, so
// the last line has a backend to call.
HRESULT PlBase::SetLane(unsigned index) {
  ByteList lanes = backend ? backend->GetLanes() : ByteList{};
  if (!lanes.count) return E_NOTIMPL;
  if (index >= lanes.count || index >= 8) return E_INVALIDARG;
  lane = uint8_t(index);
  if (config) config->WriteByte("Lane", lane);
  return backend->SetLane(lanes.values[index]);
}

// The caller's value selects the question and is overwritten with the answer.
HRESULT PlBase::QueryLane(uint32_t* value) {
  ByteList lanes = backend ? backend->GetLanes() : ByteList{};
  if (!lanes.count) return E_NOTIMPL;
  if (!value) return E_POINTER;
  uint32_t v = *value;
  // 0xFF000000 and above asks for the number of lanes, and 0xFE0000nn for entry nn, so 0xFE000002
  // returns the third value. Anything else, such as 0, returns the current index as SetLane stored
  // it.
  if (v >= 0xFF000000u) {
    *value = lanes.count;
  } else if ((v & 0xFFFFFF00u) == 0xFE000000u) {
    unsigned n = v & 0xFF;
    if (n >= lanes.count || n >= 8) return E_NOTIMPL;
    *value = lanes.values[n];
  } else {
    *value = lane;
  }
  return S_OK;
}

HRESULT PlBase::PlbSetHdrKb(uint16_t k, uint16_t b) {
  hdrK = k;
  hdrB = b;
  if (config) {
    config->WriteUShort("HdrK", k);
    config->WriteUShort("HdrB", b);
  }
  return backend ? backend->SetHdrBK(k, b) : S_FALSE;
}

HRESULT PlBase::PlbSetHdrThreshold(uint16_t t) {
  hdrThreshold = t;
  if (config) config->WriteUShort("HdrThreshold", t);
  return backend ? backend->SetHdrThreshold(t) : S_FALSE;
}

HRESULT PlBase::GetSensorTemperature(int16_t* out) {
  if (!out) return E_POINTER;
  // The read and the cooler switch go to the device one at a time.
  std::lock_guard<std::mutex> lock(tecMutex_);
  if (!DeviceOpen()) return S_FALSE;
  return backend->GetTemperature(out);
}

// Takes the device's region if it is not empty, else the binned image, else the model's table when
// there is no backend. Software binning is then applied to whichever was chosen.
void PlBase::GetRoiSize(uint32_t& w, uint32_t& h) {
  const RECT r = backend ? backend->roi_ : RECT{0, 0, 0, 0};
  if (r.right > r.left && r.bottom > r.top) {
    w = uint32_t(r.right - r.left);
    h = uint32_t(r.bottom - r.top);
  } else if (backend) {
    w = BinnedWidth(*backend);
    h = BinnedHeight(*backend);
  } else {
    // The modulo keeps the index inside the resolution table.
    w = model->res[resolution % kMaxResolutions].width;
    h = model->res[resolution % kMaxResolutions].height;
  }
  // The low seven bits are the software factor; the top bit is masked off. Factors 0 and 1 leave
  // the size alone.
  unsigned soft = backend ? backend->binning_ & 0x7F : 1;
  if (soft > 1) {
    // Rounded down to an even number: 1936 at factor 3 gives 645, then 644.
    w = (w / soft) & ~1u;
    h = (h / soft) & ~1u;
  }
}

bool PlBase::GetLowNoise() {
  if (!HasPipeline()) return model->deflownoise != 0;
  PlSettings s;
  CopySettings(s);
  return (s.flags & kLowNoiseBit) != 0;
}

// The two arguments go separate ways: on sets the staged flag that GetLowNoise reads, while value
// goes to the device as it is.
HRESULT PlBase::SetLowNoise(bool on, int value) {
  if (!HasFlag(FLAG_LOW_NOISE)) return E_NOTIMPL;
  if (LogDebugOn()) LogPrint("%s: %d", "PL_SetLowNoise", on ? 1 : 0);
  EditStaged(0, [&](PipelineCore& pl) { pl.flags = on ? pl.flags | kLowNoiseBit : pl.flags & ~kLowNoiseBit; });
  if (!opened || !backend) return S_FALSE;
  return backend->SetLowNoise(value);
}

// The mode is kept in the member even while closed, but only for a device that has the feature. It
// is not written to the configuration here.
HRESULT PlBase::SetReadoutMode(uint8_t v) {
  if (LogDebugOn()) LogPrint("%s: %hhu", "SetReadoutMode", v);
  if (!(Features() & kFeatureReadoutMode)) return E_NOTIMPL;
  readoutMode = v;
  if (!opened) return S_FALSE;
  return backend->SetReadoutMode(v);
}

HRESULT PlBase::SetTriggerCancelMode(uint8_t v) {
  if (LogDebugOn()) LogPrint("%s: %hhu", "SetTriggerCancelMode", v);
  if (!(Features() & kFeatureTriggerCancel)) return E_NOTIMPL;
  triggerCancelMode = v;
  if (!opened) return S_FALSE;
  return backend->SetTriggerCancelMode(v);
}

// ---- Pixel format ----

namespace {
// Bits 51 and 52 of the model flags; PutPixelFormat accepts either one.
constexpr uint64_t kBandwidthModeBits = 3ull << 51;
}  // namespace

// Does nothing for an unsupported or unchanged format, or a camera with fewer than two formats.
// The pipeline is switched first. The device is then told only if the caller forces it or the
// model has a bandwidth-mode bit.
void PlBase::PutPixelFormat(uint8_t f, bool force) {
  if (f >= 20 || !formatSupported[f] || f == pixelFormat || formatCount < 2) return;
  // Saved before pixelFormat is overwritten, because SetPixelFormat takes the previous format.
  uint8_t old = pixelFormat;
  PlbSwitchPipeline(f, false, opened);
  pixelFormat = f;
  if (!force && !(model->flag & kBandwidthModeBits)) return;
  if (!backend) return;
  if (formatCount == 2)
    backend->SetBitDepth(PixelFormatBits(f) > 8 ? 1 : 0);
  else
    backend->SetPixelFormat(old);
  ApplyBlackLevel();
}

// Here pixelFormat already holds the new format and the caller passes the old one. With two
// formats a switch happens only if the existing pipeline has the other depth; with more, any
// supported format causes one.
void PlBase::PresetPixelFormat(uint8_t old) {
  if (LogDebugOn()) LogPrint("%s: oldformat = %hhu(%s)", "PresetPixelFormat", old, PixelFormatName(old));
  uint8_t f = pixelFormat;
  if (formatCount == 2) {
    if (pipeline8 && PixelFormatBits(f) > 8) {
      PlbSwitchPipeline(f, true, true);
      if (backend) backend->SetBitDepth(1);
    } else if (pipeline16 && PixelFormatBits(f) <= 8) {
      PlbSwitchPipeline(f, true, true);
      if (backend) backend->SetBitDepth(0);
      ApplyBlackLevel();
      return;
    } else {
      return;
    }
  } else if (formatCount > 2) {
    if (f >= 20 || !formatSupported[f]) return;
    PlbSwitchPipeline(f, true, true);
    if (backend) backend->SetPixelFormat(old);
  } else {
    return;
  }
  uint16_t v = blackLevel;
  // The stored black level is on the scale of the model's greatest depth, so it is shifted down by
  // the missing bits. On a 12-bit model with an 8-bit format, 240 becomes 240 >> 4 = 15.
  if (model->maxbitdepth > 8 && PixelFormatBits(f) < model->maxbitdepth) v = uint16_t(v >> (model->maxbitdepth - PixelFormatBits(f)));
  if (opened && backend) backend->SetBlackLevel(v);
}

// Each resolution has its own key, such as PixelFormat0. A stored format that is unsupported, or
// that the backend does not confirm for this resolution, gives way to the model's default.
void PlBase::EpfPixelFormat(unsigned res) {
  uint8_t def = model->defpixelformat;
  uint8_t f = config ? config->ReadByte("PixelFormat" + std::to_string(res), def, 0, 19) : def;
  if (f >= 20 || !formatSupported[f] || (backend && (FindResolutionFormat(*backend, f, res) & 0xFF) != 1)) f = def;
  pixelFormat = f;
  if (LogDebugOn()) LogPrint("%s: res = %u, pixelformat = %s", "EpfPixelFormat", res, PixelFormatName(f));
}

// ---- Rectangles of automatic exposure and balance ----

namespace {
// Index 0 is exposure, 1 white balance and anything else black balance. The reference lets callers
// write straight into the block they pass.
PlRect& RectOf(PipelineCore& pl, int which) { return which == 0 ? pl.aeRectPx : which == 1 ? pl.awbRectPx : pl.abbRectPx; }
uint8_t& SetFlagOf(PipelineCore& pl, int which) { return which == 0 ? pl.aeRectSet : which == 1 ? pl.awbRectSet : pl.abbRectSet; }
}  // namespace

// Right and bottom are exclusive, so on a 1920 by 1080 image {0, 0, 1920, 1080} is accepted.
HRESULT PlBase::SetRect(int which, const RECT& r) {
  PipelineCore* pl = Core();
  if (!pl) return E_UNEXPECTED;
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > pl->width || r.bottom > pl->height)
    return E_INVALIDARG;
  PlRect want{r.left, r.top, r.right, r.bottom};
  PlRect& have = RectOf(*pl, which);
  if (have.left == want.left && have.top == want.top && have.right == want.right && have.bottom == want.bottom)
    return S_FALSE;
  EditStaged(0, [&](PipelineCore& s) {
    RectOf(s, which) = want;
    SetFlagOf(s, which) = 1;
  });
  // The live block gets the same rectangle and set mark as the staged one, keeping both in step.
  EditLive([&](PipelineCore& p) {
    RectOf(p, which) = want;
    SetFlagOf(p, which) = 1;
  });
  bool isp = HasFlag(FLAG_ISP);
  // Packed raw cameras take the exposure rectangle even without the ISP flag; the two balance
  // rectangles need that flag.
  if (which == 0 && (isp || HasFlag(FLAG_RAW12PACK | FLAG_RAW10PACK))) IspWriteRect(0);
  if (which != 0 && isp) IspWriteRect(which);
  return S_OK;
}

HRESULT PlBase::SetAERect(const RECT& r) { return SetRect(0, r); }
HRESULT PlBase::SetAWBRect(const RECT& r) { return SetRect(1, r); }
HRESULT PlBase::SetABBRect(const RECT& r) { return SetRect(2, r); }

// Unlike SetRect it returns S_OK even if nothing changed, and still writes to the device. Each
// rectangle is compared on its own, so only those that differ are replaced and marked as set.
HRESULT PlBase::SetAllRects(const RECT& r) {
  PipelineCore* pl = Core();
  if (!pl) return E_UNEXPECTED;
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > pl->width || r.bottom > pl->height)
    return E_INVALIDARG;
  PlRect want{r.left, r.top, r.right, r.bottom};
  auto apply = [&](PipelineCore& p) {
    for (int w = 0; w < 3; ++w) {
      PlRect& have = RectOf(p, w);
      if (have.left != want.left || have.top != want.top || have.right != want.right || have.bottom != want.bottom) {
        have = want;
        SetFlagOf(p, w) = 1;
      }
    }
  };
  EditStaged(0, apply);
  EditLive(apply);
  IspWriteRects();
  return S_OK;
}

// Converts a rectangle from image coordinates to ones relative to the device's region, then sends
// it.
void PlBase::IspWriteRect(int which) {
  PipelineCore* pl = Core();
  if (!pl || !backend) return;
  bool aeOnPacked = which == 0 && HasFlag(FLAG_RAW12PACK | FLAG_RAW10PACK) && opened;
  // Writes wait until ispForwardReady, except the exposure rectangle of an open packed raw camera.
  if (!ispForwardReady && !aeOnPacked) return;
  if (which == 2 && !(Features() & kFeatureIspBlackBalance)) return;
  // The reference frame: the device's region, or the binned image at the origin.
  RECT frame = backend->roi_;
  if (!(frame.right > frame.left && frame.bottom > frame.top))
    frame = RECT{0, 0, LONG(BinnedWidth(*backend)), LONG(BinnedHeight(*backend))};
  // Mirrors the region vertically. With a height of 1000, rows 100 to 400 become 600 to 900.
  if (upsideDown) {
    LONG sensorH = LONG(BinnedHeight(*backend));
    LONG top = sensorH - frame.bottom, bottom = sensorH - frame.top;
    frame.top = top;
    frame.bottom = bottom;
  }
  const PlRect& r = RectOf(*pl, which);
  // A rectangle that reaches outside the region is not clipped but left unsent; the pipeline still
  // keeps it.
  if (r.left < frame.left || r.right > frame.right || r.top < frame.top || r.bottom > frame.bottom) return;
  auto x = uint16_t(r.left - frame.left), w = uint16_t(r.right - r.left);
  // Rows are counted from the bottom edge. With the region's bottom at 1000, a rectangle from 200
  // to 500 gives y = 500 and h = 300.
  auto y = uint16_t(frame.bottom - r.bottom), h = uint16_t(r.bottom - r.top);
  if (which == 0)
    backend->IspSetAERect(x, w, y, h);
  else if (which == 1)
    backend->IspSetAWBRect(x, w, y, h);
  else
    backend->IspSetABBRect(x, w, y, h);
}

void PlBase::IspWriteAERect() { IspWriteRect(0); }
void PlBase::IspWriteAWBRect() { IspWriteRect(1); }
void PlBase::IspWriteABBRect() { IspWriteRect(2); }

// A monochrome camera has no colour to balance, so it gets the exposure rectangle only.
void PlBase::IspWriteRects() {
  if (HasFlag(FLAG_ISP)) {
    IspWriteRect(0);
    if (!HasFlag(FLAG_MONO)) {
      IspWriteRect(1);
      IspWriteRect(2);
    }
  } else if (HasFlag(FLAG_RAW12PACK | FLAG_RAW10PACK)) {
    IspWriteRect(0);
  }
}

// Sends the stored time of the current mode through SetExpoTime again; without a backend that is
// the video time.
HRESULT PlBase::ReapplyExpoTime() {
  if (!config || !config->tree) return S_FALSE;
  return SetExpoTime(backend && backend->triggerMode_ ? triggerExpoTime : videoExpoTime);
}

// Any output pointer may be null. Without the hardware level range, mode and rect are left
// untouched, so the caller must initialise them. Without a pipeline the levels come back as 0.
void PlBase::GetLevelRangeV2(int16_t* mode, RECT* rect, uint16_t low[4], uint16_t high[4]) {
  if (HasFlag(FLAG_LEVELRANGE_HARDWARE)) {
    if (mode) *mode = levelRangeMode;
    if (rect) *rect = levelRangeRect;
  }
  PlSettings s;
  CopySettings(s);
  for (int i = 0; i < 4; ++i) {
    if (low) low[i] = HasPipeline() ? s.levelLow[i] : 0;
    if (high) high[i] = HasPipeline() ? s.levelHigh[i] : 0;
  }
}
