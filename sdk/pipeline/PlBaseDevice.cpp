// Device-side settings of PlBase: defect tables and serial number, level range and black
// level, cooling, fan, heater, light source, sharpening, frame rate and bandwidth, self
// trigger; and the small Cam queries they share.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdk/api/FeatureBits.h"
#include "sdk/base/Cam.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/PlBase.h"

// ---- Cam queries ----

uint32_t BinnedWidth(Cam& cam) {
  const DeviceModel* m = cam.Model();
  if (!m) return 0;
  // The modulo keeps an index past the table inside it, so a bad resolution index yields some real
  // size and not a read beyond the array.
  uint32_t w = m->res[cam.ResolutionIndex() % kMaxResolutions].width;
  // Binning divides and then clears the lowest bit, so the result is even: a width of 1366 at
  // binX_ 4 gives 341 and returns 340. With binX_ at 0 or 1 nothing is divided and an odd width
  // stays odd.
  return cam.binX_ > 1 ? (w / cam.binX_) & ~1u : w;
}

uint32_t BinnedHeight(Cam& cam) {
  const DeviceModel* m = cam.Model();
  // Callers that check bounds against this value see 0 without a model and so turn down every
  // non-empty area.
  if (!m) return 0;
  uint32_t h = m->res[cam.ResolutionIndex() % kMaxResolutions].height;
  return cam.binY_ > 1 ? (h / cam.binY_) & ~1u : h;
}

bool HasResolutionFormats(Cam& cam) {
  const DeviceModel* m = cam.Model();
  // Without a model the count is 0 and the loop never runs, so the answer is false.
  unsigned n = m ? std::min<unsigned>(m->preview, kMaxResolutions) : 0;
  for (unsigned r = 0; r < n; ++r)
    if (cam.GetResPixelFormats(r).count) return true;
  return false;
}

// A hit returns the list position in the second byte, a miss returns 1. Position 0 gives 0 and
// position 3 gives 0x300, so a result with its low byte clear is a hit and 0 must not be read as
// failure.
uint32_t FindResolutionFormat(Cam& cam, uint8_t format, unsigned resolution) {
  ByteList list = cam.GetResPixelFormats(resolution);
  // Only the first eight entries are searched, whatever count the list reports.
  for (unsigned i = 0; i < list.count && i < 8; ++i)
    if (list.values[i] == format) return i << 8;
  return 1;
}

// Bit 15 of the count is masked off, so a count with only that bit set means no offsets.
bool HasIspOffset(Cam& cam) { return (cam.GetIspInfo().count & 0x7FFF) != 0; }

// ---- Defect tables and serial number ----

bool PlBase::PlbOnReadDefect(const uint8_t* area, uint64_t length) {
  if (LogDebugOn()) LogPrint("%s: eepromlength = %u", "PlbOnReadDefect", unsigned(length));
  // The old tables go before the new block is looked at, so each early return below leaves empty
  // tables and defectLoaded false, not a mix of old and new.
  DefectClear();
  if (!area || length < 9) return false;
  // The first four bytes hold L, least significant byte first, put together by shifts so that
  // neither host byte order nor alignment matters.
  uint32_t L = uint32_t(area[0]) | uint32_t(area[1]) << 8 | uint32_t(area[2]) << 16 | uint32_t(area[3]) << 24;
  // L must cover at least the nine bytes just checked and may not reach past the data. The 64-bit
  // comparison keeps the length whole.
  if (L < 9 || area[4] != '2' || uint64_t(L) > length) return false;
  // L is also the offset of the serial number, 32 bytes right behind the block: with L at 100 the
  // area must hold at least 132 bytes. A shorter area still goes on to the defect tables.
  if (!IsStreamKind() && length >= uint64_t(L) + 32) {
    char text[32];
    std::memcpy(text, area + L, 32);
    // A positive result is the number of characters that belong to the serial number; serialNumber
    // is rewritten only then. It is taken before the defect block is parsed, so it stays even if
    // that parse fails.
    int n = ValidateSN(text);
    serialLength = uint32_t(n);
    if (n > 0) {
      std::memcpy(serialNumber, text, size_t(n));
      serialNumber[n] = 0;
      if (LogDebugOn()) LogPrint("%s: sn = %s", "PlbOnReadDefect", serialNumber);
    }
  }
  // The parser may have filled some tables before it gave up, so a failure clears them all again.
  if (!ParseDefectBlock(area + 4, L, length, model->defectnum, defectTables)) {
    DefectClear();
    return false;
  }
  if (PrivateFlagSet(LogDefect) && LogVerboseOn()) {
    for (unsigned i = 0; i < model->defectnum && i < kDefectTableSlots; ++i) {
      LogPrint("%s: defect, %d, %u x %u", "PlbOnReadDefect", defectTables[i].count, model->res[0].width,
               model->res[0].height);
      for (const auto& e : defectTables[i].entries) LogPrint("%s: xy = %hd, %hd", "PlbOnReadDefect", e.x, e.y);
    }
  }
  return true;
}

// Loads the tables once: S_FALSE means they are already there. After a failure defectLoaded stays
// false and the next call reads the device again.
HRESULT PlBase::PlbInitDefect() {
  if (defectLoaded) return S_FALSE;
  if (!backend) return E_FAIL;
  std::vector<uint8_t> block;
  backend->ReadDefectList(block);
  if (LogDebugOn()) LogPrint("%s: %u", "PlbInitDefect", unsigned(block.size()));
  // The flag can be set only after PlbOnReadDefect returns, because that call starts with
  // DefectClear, which resets it.
  if (!block.empty() && PlbOnReadDefect(block.data(), block.size())) defectLoaded = true;
  // The block is passed on whenever it has bytes, even if no defect table came out of it.
  if (!block.empty()) FeedData(block.data(), block.size());
  return defectLoaded ? S_OK : E_FAIL;
}

void PlBase::DefectClear() {
  if (LogDebugOn()) LogPrint("%s", "DefectClear");
  defectLoaded = false;
  for (auto& t : defectTables) t = StoredDefectTable{};
  // The shifted copies are made from defectTables and must go with them. Resetting them also
  // clears raw, which makes OffsetDefectTable build them anew from the next tables.
  for (auto& t : offsetDefectTables) t = StoredDefectTable{};
}

unsigned PlBase::DefectTableIndex(unsigned res) const {
  // With FLAG_BINSKIP, resolution 0 has one table and each later one has two, binning first and
  // skipping second. Resolution 1 uses slots 1 and 2, resolution 2 uses slots 3 and 4. Without the
  // flag the slot is the resolution number.
  if (res == 0 || !HasFlag(FLAG_BINSKIP)) return res;
  return skip ? 2 * res : 2 * res - 1;
}

const StoredDefectTable* PlBase::DefectTableFor(unsigned res, bool hardware) {
  unsigned idx = DefectTableIndex(res);
  if (idx >= kDefectTableSlots) return nullptr;
  // The shifted table is used only for correction outside the hardware. When there is no shift, or
  // its table is empty, the stored table below serves instead.
  if (sensorOffsetsOn && !hardware) {
    const StoredDefectTable* off = OffsetDefectTable(res, hardware);
    if (off && !off->entries.empty()) return off;
  }
  // An empty table is reported as nullptr, so callers need only one check for nothing to correct.
  return defectTables[idx].entries.empty() ? nullptr : &defectTables[idx];
}

const StoredDefectTable* PlBase::OffsetDefectTable(unsigned res, bool) {
  unsigned idx = DefectTableIndex(res);
  if (idx >= kDefectTableSlots || !backend) return nullptr;
  IspInfo info = backend->GetIspInfo();
  StoredDefectTable& copy = offsetDefectTables[idx];
  // raw marks a copy that is already shifted. It is built once and then returned until DefectClear
  // resets it, so later changes of the offsets do not reach an existing copy.
  if (copy.raw) return &copy;
  unsigned count = std::min<unsigned>(info.count, 32);
  int dx = 0, dy = 0;
  // The number of values tells the layout: one x, y pair for everything, a pair per defect table,
  // or a pair per resolution. With a pair per table, slot 3 takes values 6 and 7. Any other number
  // leaves the shift at zero.
  if (count == 2) {
    dx = info.values[0];
    dy = info.values[1];
  } else if (count == 2 * model->defectnum && 2 * idx + 1 < count) {
    dx = info.values[2 * idx];
    dy = info.values[2 * idx + 1];
  } else if (count == 2 * model->preview && 2 * res + 1 < count) {
    dx = info.values[2 * res];
    dy = info.values[2 * res + 1];
  }
  // No shift means no copy; DefectTableFor then falls back to the stored table.
  if (dx == 0 && dy == 0) return nullptr;
  const StoredDefectTable& src = defectTables[idx];
  copy = src;
  // This must follow the assignment from src, which overwrites raw along with the entries.
  copy.raw = 1;
  int w = int(model->res[res % kMaxResolutions].width), h = int(model->res[res % kMaxResolutions].height);
  for (auto& e : copy.entries) {
    // Points pushed over an edge are held on it: x = 2 shifted by -5 becomes 0. The inner max
    // keeps the upper bound from dropping below 0 for a zero size, since std::clamp needs ordered
    // bounds.
    e.x = int16_t(std::clamp(e.x + dx, 0, std::max(0, w - 1)));
    e.y = int16_t(std::clamp(e.y + dy, 0, std::max(0, h - 1)));
  }
  return &copy;
}

// ---- Level range ----

void CalcLevelRangeAuto(const float hist[4][256], uint8_t low[4], uint8_t high[4]) {
  // The summed bin value that the scan aims to cut off at each end of a channel.
  constexpr double kTarget = 0.006;
  for (int c = 0; c < 4; ++c) {
    double sum = 0;
    for (int i = 0; i < 255; ++i) {
      sum += hist[c][i];
      // Stops when the next bin would take the sum farther from the target. Bins of 0.004, 0.001
      // and 0.02 add up to 0.005 after the second, the third would overshoot to 0.025, so low
      // becomes 2, the first bin not cut off. Empty bins leave the distance equal and are passed
      // over.
      if (std::fabs(sum + hist[c][i + 1] - kTarget) > std::fabs(sum - kTarget)) {
        low[c] = uint8_t(i + 1);
        break;
      }
    }
    // The same scan from the bright end. If a scan never stops, its low or high keeps the value
    // the caller passed in, so both arrays must be filled beforehand.
    sum = 0;
    for (int i = 255; i > 0; --i) {
      sum += hist[c][i];
      if (std::fabs(sum + hist[c][i - 1] - kTarget) > std::fabs(sum - kTarget)) {
        high[c] = uint8_t(i - 1);
        break;
      }
    }
  }
  // All four channels get the widest range found, lowest low to highest high, so the stretch is
  // the same for each and does not shift their balance.
  uint8_t lo = *std::min_element(low, low + 4), hi = *std::max_element(high, high + 4);
  std::fill(low, low + 4, lo);
  std::fill(high, high + 4, hi);
  if (LogDebugOn()) LogPrint("%s: %hhu, %hhu", "CalcLevelRangeAuto", lo, hi);
}

void PlBase::LevelRangeAuto() {
  PipelineCore* pl = Core();
  if (!pl) return;
  float hist[4][256];
  {
    // The histograms are copied out so that this lock is released before EditStaged runs; the two
    // are never nested here.
    std::lock_guard<std::mutex> lock(pl->histogramMutex);
    // The store keeps luminance first; the calculator takes red, green, blue, grey.
    std::memcpy(hist[0], pl->histogramStore[1], sizeof hist[0]);
    std::memcpy(hist[1], pl->histogramStore[2], sizeof hist[1]);
    std::memcpy(hist[2], pl->histogramStore[3], sizeof hist[2]);
    std::memcpy(hist[3], pl->histogramStore[0], sizeof hist[3]);
  }
  // From the staging copy, under its lock: the live range belongs to the frame thread.
  EditStaged(kPendLevel, [&](PipelineCore& p) { CalcLevelRangeAuto(hist, p.levelLow, p.levelHigh); });
}

HRESULT PlBase::SetLevelRangeV2(int16_t mode, const RECT* rect, const uint16_t* low, const uint16_t* high) {
  auto setLevels = [&] {
    EditStaged(kPendLevel, [&](PipelineCore& p) {
      for (int i = 0; i < 4; ++i) {
        // A pair that is not strictly rising falls back to the full range: low 40 with high 40
        // gives 0 to 255. Each channel is judged on its own.
        bool keep = low[i] < high[i];
        p.levelLow[i] = keep ? uint8_t(std::min<uint16_t>(low[i], 255)) : 0;
        p.levelHigh[i] = keep ? uint8_t(std::min<uint16_t>(high[i], 255)) : 255;
      }
    });
  };
  // Without hardware support there are just two modes, 0 for given levels and 1 for a single
  // automatic run on the current histogram. The rectangle is not used on this path.
  if (!HasFlag(FLAG_LEVELRANGE_HARDWARE)) {
    if (mode == 1) {
      LevelRangeAuto();
      return S_OK;
    }
    if (mode != 0) return E_INVALIDARG;
    if (!low || !high) return E_POINTER;
    if (!HasPipeline()) return E_UNEXPECTED;
    setLevels();
    return S_OK;
  }
  if (rect) {
    // The casts to unsigned turn a negative right or bottom into a huge number, which the size
    // check then rejects. An edge equal to the binned size is allowed.
    if (rect->left < 0 || rect->top < 0 || (backend && (uint32_t(rect->right) > BinnedWidth(*backend) ||
                                                        uint32_t(rect->bottom) > BinnedHeight(*backend))))
      return E_INVALIDARG;
    levelRangeRect = *rect;
  }
  // The device takes the window as a region record; without a rectangle it keeps its own.
  RealRoi window{};
  if (rect) window = RealRoi{uint32_t(rect->left), uint32_t(rect->top), uint32_t(rect->right), uint32_t(rect->bottom)};
  void* win = rect ? &window : nullptr;
  switch (mode) {
    case 0:
    case -2: {
      if (!low || !high) return E_POINTER;
      // Modes 0 and -2 both stage and store the caller's levels. They differ in what the device
      // gets: the levels themselves for 0, the neutral 0 to 255 for -2.
      levelRangeMode = mode;
      setLevels();
      if (config) config->SetLevelRange(uint16_t(mode), low, high);
      // S_FALSE tells the caller that the levels are kept but no device has received them.
      if (!opened) return S_FALSE;
      static const uint16_t idLow[4] = {0, 0, 0, 0}, idHigh[4] = {255, 255, 255, 255};
      return backend->bWriteLevelRange(0, win, mode == 0 ? low : idLow, mode == 0 ? high : idHigh);
    }
    case 1:
    case 2: {
      levelRangeMode = mode;
      if (opened) {
        HRESULT hr = backend->bWriteLevelRange(mode, win, nullptr, nullptr);
        if (FAILED(hr)) return hr;
      }
      // Only mode 1 restarts levelRangeHold, and with an open device only after the write has
      // succeeded.
      if (mode == 1) levelRangeHold = 0;
      // Mode 1 is not stored here; SaveLevelRange later stores the levels it led to.
      if (mode == 2 && config) config->WriteInt("LevelRange", 2);
      return S_OK;
    }
    case -1:
      if (!opened) return S_FALSE;
      // 0xFFFF is -1 as an unsigned 16-bit value. This request leaves levelRangeMode, the staged
      // levels and the configuration as they were.
      return backend->bWriteLevelRange(0xFFFF, win, nullptr, nullptr);
    default:
      return E_INVALIDARG;
  }
}

void PlBase::ApplyFrameLevelRange(const uint8_t* frame, uint64_t frameBytes, const RECT* region, uint32_t width,
                                  uint32_t height, unsigned bytesPerSample) {
  uint64_t w = width, h = height;
  if (region) {
    // The subtraction is done in 64 bits and held at 0, so an inverted region counts as an empty
    // image and not as a huge one.
    w = uint64_t(std::max<int64_t>(0, int64_t(region->right) - region->left));
    h = uint64_t(std::max<int64_t>(0, int64_t(region->bottom) - region->top));
  }
  uint64_t image = w * h * bytesPerSample;
  // The trailer must reach its last field before any of its offsets is read.
  if (!frame || image > frameBytes || frameBytes - image < kLevelRangeTrailerBytes) return;
  // The trailer starts right behind the pixels: for 640 x 480 with one byte per sample that is
  // offset 307200.
  const uint8_t* t = frame + image;
  // Bit 0 of this byte has to be set for the frame's levels to be used; otherwise the range stays
  // as it is.
  if (!(t[2129] & 1)) return;
  uint8_t lo = t[2112], hi = t[2120];
  PipelineCore* pl = Core();
  if (!pl) return;
  EditStaged(kPendLevel, [&](PipelineCore& p) {
    for (int i = 0; i < 4; ++i) {
      // The frame brings one pair for all four channels. As in SetLevelRangeV2, a pair that is not
      // rising becomes 0 to 255.
      p.levelLow[i] = lo < hi ? lo : 0;
      p.levelHigh[i] = lo < hi ? hi : 255;
    }
  });
  // Sent after the staged edit, so the new range is already in place when the sink runs.
  if (eventSink) eventSink(12, 0, 0);
  uint8_t low[4] = {lo, lo, lo, lo}, high[4] = {hi, hi, hi, hi};
  SaveLevelRange(low, high);
}

void PlBase::SaveLevelRange(const uint8_t low[4], const uint8_t high[4]) {
  if (levelRangeMode != 1) return;
  // Writes on the second call only: the first just counts, and from the third on the counter has
  // passed 2. The call is counted even when there is no configuration to write to.
  if (++levelRangeSaves != 2) return;
  if (!config) return;
  // The result is stored as mode 0, the mode for given levels, while levelRangeMode itself stays
  // 1.
  config->WriteUShort("LevelRange", 0);
  // Four channel levels go into one integer, channel 0 in the lowest byte: 16 in each gives
  // 0x10101010.
  config->WriteUInt("LevelRangeLow", uint32_t(low[0]) | uint32_t(low[1]) << 8 | uint32_t(low[2]) << 16 | uint32_t(low[3]) << 24);
  config->WriteUInt("LevelRangeHigh",
                    uint32_t(high[0]) | uint32_t(high[1]) << 8 | uint32_t(high[2]) << 16 | uint32_t(high[3]) << 24);
  if (LogDebugOn())
    LogPrint("%s: low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", "SaveLevelRange", low[0], low[1], low[2],
             low[3], high[0], high[1], high[2], high[3]);
}

void PlBase::NormalizeMatrixRows(double m[9]) {
  for (int r = 0; r < 3; ++r) {
    double s = m[3 * r] + m[3 * r + 1] + m[3 * r + 2];
    // Rows within 0.01 of a sum of 1 are left untouched, and a row that sums to 0 is skipped
    // because it cannot be scaled. A row of 1, 0.5, 0.5 becomes 0.5, 0.25, 0.25.
    if (std::fabs(s - 1) > 0.01 && s != 0)
      for (int c = 0; c < 3; ++c) m[3 * r + c] *= 1 / s;
  }
}

// ---- Black level and sensor options ----

uint16_t PlBase::BlackLevelLimit() const { return uint16_t(31u << WidestRawShift()); }

HRESULT PlBase::SetBlackLevel(uint16_t v) {
  if (!HasFlag(FLAG_BLACKLEVEL)) return E_NOTIMPL;
  // The limit grows with the raw depth: a shift of 4 allows up to 31 << 4 = 496.
  if (v > BlackLevelLimit()) return E_INVALIDARG;
  blackLevel = v;
  return ApplyBlackLevel();
}

HRESULT PlBase::GetBlackLevel(uint16_t* out) const {
  if (!HasFlag(FLAG_BLACKLEVEL)) return E_NOTIMPL;
  if (!out) return E_POINTER;
  // blackLevel is kept on the scale of the model's deepest format and reduced on reading. With
  // maxbitdepth 12 and an 8-bit format, 496 is shifted right by 4 and reads as 31.
  unsigned bits = PixelFormatBits(pixelFormat);
  *out = model->maxbitdepth > 8 && bits < model->maxbitdepth ? uint16_t(blackLevel >> (model->maxbitdepth - bits))
                                                             : blackLevel;
  return S_OK;
}

HRESULT PlBase::ApplyBlackLevel() {
  uint16_t v = 0;
  // The device gets the value scaled to the current format, so this has to run again after the
  // format changes. Models without FLAG_BLACKLEVEL get the stored value unscaled.
  if (GetBlackLevel(&v) == E_NOTIMPL) v = blackLevel;
  if (!opened || !backend) return S_FALSE;
  return backend->SetBlackLevel(v);
}

HRESULT PlBase::SetLowPower(uint8_t v) {
  if (LogDebugOn()) LogPrint("%s: %d", "SetLowPower", v);
  if (!(Features() & kFeatureLowPower)) return E_NOTIMPL;
  lowPower = v;
  // On a model with a lowpowertime the value is only remembered here and not sent, even while the
  // device is open.
  if (!opened || model->lowpowertime) return S_FALSE;
  return backend->SetLowPower(v);
}

// ---- Cooling, fan, heater, light source ----

int32_t PlBase::TecTargetMin() const {
  int32_t v = g_cfg.MinTecTarget.load();
  // A global setting below -2730 counts as not set, and the model's own limit applies.
  // TecTargetMax follows the same rule.
  return v >= -2730 ? v : model->mintectarget;
}

int32_t PlBase::TecTargetMax() const {
  int32_t v = g_cfg.MaxTecTarget.load();
  return v >= -2730 ? v : model->maxtectarget;
}

HRESULT PlBase::SetFanSpeed(uint16_t speed) {
  if (LogDebugOn()) LogPrint("%s: %hu", "SetFanSpeed", speed);
  if (!HasFlag(FLAG_FAN)) return E_NOTIMPL;
  if (speed > model->maxfanspeed) return E_INVALIDARG;
  // With tecfan configured the cooler is switched off before the fan stops, so it does not run
  // without airflow. The result is ignored: the fan stops even where the cooler has no switch.
  if (speed == 0 && config && config->tecfan && HasFlag(FLAG_TEC)) SetTecEnable(0);
  fanSpeed = speed;
  // The speed is stored before this check, so S_FALSE means remembered but not sent. The cooler,
  // heater and light source setters below work the same way.
  if (!DeviceOpen()) return S_FALSE;
  return backend->SetFan(speed);
}

HRESULT PlBase::SetTecEnable(uint32_t on) {
  if (LogDebugOn()) LogPrint("%s: %u", "SetTecEnable", on);
  if (!HasFlag(FLAG_TEC) || !HasFlag(FLAG_TEC_ONOFF)) return E_NOTIMPL;
  // The reverse of the coupling in SetFanSpeed: switching the cooler on with the fan at 0 first
  // starts the fan at full speed. It calls the backend directly, so the two setters do not call
  // each other in a circle.
  if (on && fanSpeed == 0 && config && config->tecfan && HasFlag(FLAG_FAN)) {
    fanSpeed = uint16_t(model->maxfanspeed);
    if (DeviceOpen()) backend->SetFan(fanSpeed);
  }
  // One cooler switch at a time, from whichever thread.
  std::lock_guard<std::mutex> lock(tecMutex_);
  tecOn = on;
  if (!DeviceOpen()) return S_FALSE;
  return backend->SetTecEnable(int(on));
}

HRESULT PlBase::SetTECTarget(int32_t target) {
  if (!HasFlag(FLAG_TEC)) return E_NOTIMPL;
  // Both limits are inclusive and are read on each call, so a changed global setting takes effect
  // on the next target.
  int32_t lo = TecTargetMin(), hi = TecTargetMax();
  if (target < lo || target > hi) {
    if (LogErrorOn()) LogPrint("%s: target = %d, out of range [%hd, %hd]", "SetTECTarget", target, int16_t(lo), int16_t(hi));
    return E_INVALIDARG;
  }
  tecTarget = target;
  if (!DeviceOpen()) return S_FALSE;
  return backend->SetTecTarget(target);
}

HRESULT PlBase::SetHeat(uint16_t v) {
  if (!HasFlag(FLAG_HEAT)) return E_NOTIMPL;
  if (v > model->maxheat) {
    if (LogErrorOn()) LogPrint("%s: val = %hd, max = %hu", "SetHeat", int16_t(v), model->maxheat);
    return E_INVALIDARG;
  }
  heat = v;
  if (!DeviceOpen()) return S_FALSE;
  return backend->SetHeat(v);
}

HRESULT PlBase::SetLightSource(uint16_t v) {
  if (!HasFlag(FLAG_LIGHTSOURCE)) return E_NOTIMPL;
  if (v > model->maxlightsource) {
    if (LogErrorOn()) LogPrint("%s: val = %hu, max = %hu", "SetLightSource", v, model->maxlightsource);
    return E_INVALIDARG;
  }
  lightSource = v;
  if (!DeviceOpen()) return S_FALSE;
  return backend->SetLightSource(v);
}

HRESULT PlBase::SetDenoise(uint8_t level) {
  if (LogDebugOn()) LogPrint("%s: %hhu", "SetDenoise", level);
  // S_FALSE covers two cases, an unchanged level here and a closed device below; in the second the
  // level has been stored and written to the configuration.
  if (level == denoise) return S_FALSE;
  denoise = level;
  if (config) config->WriteByte("Denoise", level);
  if (LogDebugOn()) LogPrint("%s: %hhu", "PlbSetDenoise", level);
  if (!opened) return S_FALSE;
  return backend->SetDenoise(level);
}

HRESULT PlBase::SetUSM(uint32_t packed, bool force) {
  // Strength sits in the low 16 bits, radius in the next byte, threshold in the top byte.
  // 0x050000C8 means strength 200, threshold 5 and radius 0, which becomes 2.
  uint16_t strength = uint16_t(packed & 0xFFFF);
  uint8_t radius = uint8_t(packed >> 16), threshold = uint8_t(packed >> 24);
  if (radius == 0) radius = 2;
  if (strength > 500 || radius > 10) return E_INVALIDARG;
  // The comparison comes after the default radius is filled in, so passing 0 and passing 2 count
  // as the same setting.
  if (!force && strength == usmStrength && radius == usmRadius && threshold == usmThreshold) {
    if (LogDebugOn()) LogPrint("%s: sfalse", "SetUSM");
    return S_FALSE;
  }
  usmStrength = strength;
  usmRadius = radius;
  usmThreshold = threshold;
  if (config) {
    config->WriteUShort("UsmStrength", strength);
    config->WriteByte("UsmRadius", radius);
    config->WriteByte("UsmThreshold", threshold);
  }
  // Sharpening runs in one place only: a device that can do it gets the values and the pipeline is
  // not told.
  if (Features() & kFeatureHwSharpen) {
    if (!opened) return S_FALSE;
    return backend->SetSharpen(uint32_t(strength) | uint32_t(radius) << 16 | uint32_t(threshold) << 24);
  }
  // The radius byte is replaced by the checked one so that the default reaches the pipeline:
  // 0x050000C8 goes out as 0x050200C8.
  return ForPipeline(S_OK, [&](auto& pl) { return PL_SetUSM(pl, (packed & 0xFF00FFFFu) | uint32_t(radius) << 16); });
}

// ---- Frame rate and bandwidth ----

uint32_t PlBase::MinFrameRate() {
  int v = backend ? backend->GetMinFrameRate() : 0;
  return v < 1 ? 1u : uint32_t(v);
}

uint32_t PlBase::DefaultPrecise() {
  int mx = backend ? backend->GetMaxFrameRate() : 0, mn = backend ? backend->GetMinFrameRate() : 0;
  // The reported maximum is used only if it lies above both the minimum and 1. Otherwise the
  // result is one above the minimum, 11 for a minimum and maximum of 10, or 2 when no minimum is
  // known.
  if (mx > std::max(mn, 1)) return uint32_t(mx);
  return mn <= 0 ? 2u : uint32_t(mn + 1);
}

uint32_t PlBase::FixPrecise(uint32_t value) {
  int mxi = backend ? backend->GetMaxFrameRate() : 0, mni = backend ? backend->GetMinFrameRate() : 0;
  uint32_t mn = mni > 0 ? uint32_t(mni) : 1u;
  uint32_t mx = mxi > 0 ? uint32_t(mxi) : 0u;
  // Keeps mx above mn even when the backend reports nothing useful, by the same fallback as
  // DefaultPrecise.
  if (mx <= mn) mx = mni <= 0 ? 2u : mn + 1;
  uint32_t r;
  // With limits of 10 and 60, a value of 0 gives 54, nine tenths of the maximum, while 5 is raised
  // to 10 and 90 is cut to 60.
  if (value == 0)
    r = mx * 9 / 10;
  else if (value < mn)
    r = mn;
  else
    r = std::min(value, mx);
  if (LogDebugOn()) LogPrint("%s: %u, min = %u, max = %u", "FixPrecise", value, mn, mx);
  return r;
}

HRESULT PlBase::SetPrecise(uint32_t value) {
  if (value == 0) return S_FALSE;
  // precise has to be set before ExpoTime runs, since PlbSetExpoTime sends nothing on a
  // precise-rate camera while it is 0.
  precise = FixPrecise(value);
  uint64_t modes = (model->flag >> 45) & 0xF;
  uint64_t bw = (model->flag >> 51) & 0x3;
  // If any of these flag bits is set, the frame rate goes straight to the backend and the exposure
  // is not sent again.
  if ((modes || bw) && backend) return backend->SetFrameRate(precise);
  HRESULT hr = ExpoTime(true);
  // A new frame rate changes what the later sequencer segments may use: send them again.
  if (opened && backend)
    for (size_t i = 0; i < seqExpoTime.size(); ++i) backend->SetSequencerExpoTime(unsigned(i + 1), seqExpoTime[i]);
  return hr;
}

HRESULT PlBase::PlbSetBandwidth(uint32_t percent, bool prec) {
  // The clamp to 1 through 100 also makes the value fit the 8-bit member.
  percent = std::clamp<uint32_t>(percent, 1, 100);
  bandwidth = uint8_t(percent);
  if (LogDebugOn()) LogPrint("%s: %u, precise = %s", "PlbSetBandwidth", percent, prec ? "true" : "false");
  return backend ? backend->SetBandwidth(percent, prec ? 1 : 0) : S_FALSE;
}

HRESULT PlBase::SetBandwidthLoose(uint32_t percent) {
  // Compared before the clamp, so 150 is not seen as equal to a stored 100 and is sent again as
  // 100.
  if (percent == bandwidth) {
    if (LogDebugOn()) LogPrint("%s: sfalse, %u", "SetBandwidthLoose", percent);
    return S_FALSE;
  }
  HRESULT hr = PlbSetBandwidth(percent, true);
  // Stores the clamped member, not the argument. Without a backend the S_FALSE also counts as
  // success, so the value is still saved.
  if (SUCCEEDED(hr) && config) config->WriteByte("Bandwidth", bandwidth);
  return hr;
}

HRESULT PlBase::SetSpeed(uint16_t level, bool force) {
  // Held over the whole change; ExpoTime further down locks the same mutex again, which works
  // because it is recursive.
  std::lock_guard lock(ModelMutex());
  if (!force && level == frameRate) {
    if (LogDebugOn()) LogPrint("%s: sfalse", "SetSpeed");
    return S_FALSE;
  }
  frameRate = level;
  if (HasFlag(FLAG_PRECISE_FRAMERATE)) {
    if (!((model->flag >> 51) & 0x3)) {
      // Spreads the levels evenly up to 100 percent: with maxspeed 3, levels 0 to 3 give 25, 50,
      // 75 and 100. The added ones keep level 0 from asking for 0.
      HRESULT hr = SetBandwidthLoose((level + 1u) * 100u / (model->maxspeed + 1u));
      if (FAILED(hr)) return hr;
    }
    SetPrecise(DefaultPrecise());
  } else if (opened && backend) {
    if (LogDebugOn()) LogPrint("%s: SetSpeedInternal, %hu", "SetSpeed", level);
    HRESULT hr = backend->SetSpeed(level);
    if (FAILED(hr)) return hr;
  }
  // Sends the exposure again with force, because the time itself may be unchanged and would
  // otherwise be skipped.
  return CallExpoTime();
}

// ---- Self trigger ----

HRESULT PlBase::SetSelfTrigger(const SelfTrigger& p) {
  // The area is checked against the binned frame when there is a backend, otherwise against the
  // model's unbinned size.
  uint64_t bw = backend ? BinnedWidth(*backend) : model->res[resolution % kMaxResolutions].width;
  uint64_t bh = backend ? BinnedHeight(*backend) : model->res[resolution % kMaxResolutions].height;
  // 64-bit sums, so an area far outside the frame cannot wrap into it.
  bool ok = uint64_t(p.x) + p.width <= bw && uint64_t(p.y) + p.height <= bh && p.expoTime >= expoMin &&
            p.expoTime <= expoMax && p.gain >= model->mingain && p.gain <= model->maxgain && p.count[0] >= 1 &&
            p.count[0] <= 1000 && p.count[1] >= 1 && p.count[1] <= 1000;
  if (!ok) {
    if (LogErrorOn()) LogPrint("%s: invalidarg", "SetSelfTrigger");
    return E_INVALIDARG;
  }
  // Compares the raw bytes of the whole structure; equal settings are not sent twice.
  if (std::memcmp(&p, &selfTrigger, sizeof p) == 0) {
    if (LogDebugOn()) LogPrint("%s: sfalse", "SetSelfTrigger");
    return S_FALSE;
  }
  if (LogDebugOn()) {
    LogPrint("%s: area = %u, %u, %u, %u", "SetSelfTrigger", p.x, p.y, p.width, p.height);
    LogPrint("%s: threshold = %u, %u, count = %hu, %hu", "SetSelfTrigger", p.threshold[0], p.threshold[1], p.count[0],
             p.count[1]);
    LogPrint("%s: expotime = %u, gain = %hu", "SetSelfTrigger", p.expoTime, p.gain);
  }
  // Stored only after every check has passed, so a rejected call leaves the previous trigger
  // settings in force.
  selfTrigger = p;
  return backend ? backend->SetSelfTrigger(&p) : S_FALSE;
}
