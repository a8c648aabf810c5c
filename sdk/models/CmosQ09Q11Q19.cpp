/*
 * Runs three windowed sensors with one shared set of methods, where the differences lie in a
 * constant layout per model: window offsets, line lengths and two clock switches. The start resets
 * the sensor, loads its clocks and then has the region refreshed. From there either the
 * whole-frame format or a region write sets the window and leaves its line length in lineLength_.
 * SetExpoTime divides by that length, so a region write ends by applying the exposure again.
 */
#include "sdk/models/CmosQ09Q11Q19.h"

#include <algorithm>

namespace {

// Rows added to a region's height for the frame length, by resolution: 1000 rows at full size make
// a frame of 1143.
constexpr uint16_t kRegionFrame[3] = {143, 226, 216};

// The offsets of the second group make a full region equal the whole window of the first: at full
// size columns 232 to 3495 are 3264 wide, and 3264 + 231 = 3495.
constexpr CmosWindowedTenMp::Layout kQ09 = {
    {{232, 3495, 158, 2605, 9528, 2891}, {156, 3353, 104, 2501, 5200, 1600}, {96, 3289, 54, 2447, 2800, 900}},
    {{1, 232, 231, 158, 157}, {2, 156, 153, 104, 101}, {4, 96, 89, 54, 47}},
    {{3000, 2500, 2000, 1500, 1000, 440}, {2000, 1800, 1500, 1200, 800, 416}, {1200, 1000, 800, 700, 600, 450}},
    true, true};
// Both switches are off here, so the clock table carries its own multiplier and exposures count
// with clock 48 at quarter size too.
constexpr CmosWindowedTenMp::Layout kQ11 = {
    {{120, 3607, 74, 2689, 9976, 2891}, {84, 3569, 48, 2661, 5488, 1600}, {60, 3541, 28, 2637, 2944, 900}},
    {{1, 120, 119, 74, 73}, {2, 84, 81, 48, 45}, {4, 60, 53, 28, 21}},
    {{3000, 2500, 2000, 1500, 1000, 440}, {2000, 1800, 1500, 1200, 800, 416}, {1200, 1000, 800, 600, 500, 400}},
    false, false};
constexpr CmosWindowedTenMp::Layout kQ19 = {
    {{72, 3655, 8, 2755, 10168, 2891}, {80, 3661, 16, 2761, 5584, 1600}, {80, 3657, 12, 2741, 2992, 900}},
    {{1, 72, 71, 8, 7}, {2, 80, 77, 16, 13}, {4, 80, 73, 12, 5}},
    {{3000, 2500, 2000, 1500, 1000, 440}, {2000, 1800, 1500, 1200, 800, 416}, {1200, 1000, 800, 0, 400, 208}},
    false, false};

// Q09's clocks (its multiplier follows by resolution) and run set-up.
constexpr uint16_t kQ09Clock[] = {0x0100, 0, 0x0104, 0x0100, 0x0300, 4, 0x0302, 1, 0x0308, 8, 0x030A, 1, 0x0304, 4};
constexpr uint16_t kQ09Final[] = {0x31AE, 0x0301, 0x3064, 0x0805, 0x3170, 0x71, 0x301A, 0x10DE};
// Q11 and Q19: the same clocks with the multiplier fixed, then the run set-up.
constexpr uint16_t kQ11Clock[] = {0x0100, 0,      0x0104, 0x0100, 0x0300, 4,    0x0302, 1,      0x0308, 8,
                                  0x030A, 1,      0x0304, 4,      0x0306, 0x20, 0x0104, 0,      kRegPause, 20,
                                  0x31AE, 0x0301, 0x3064, 0x0805, 0x3170, 0x71, 0x301A, 0x10DE};

}  // namespace

CmosWindowedTenMp::CmosWindowedTenMp(const char16_t* path, CameraConfig* config, const DeviceModel* model,
                                     const Layout& layout, uint32_t lineLength)
    : CmosTenMp(path, config, model, 2, lineLength, true, true), layout_(layout) {
  builtinLinear_ = &BuiltinCurve('E');
  writtenLine_ = lineLength;
  exposureTimeout_ = true;
}

// The starting line length 6968 is 2 x 3264 + 440, the sum WriteRoiRegs forms for the full width
// at level 5.
UsbModelQ09::UsbModelQ09(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : CmosWindowedTenMp(path, config, model, kQ09, 6968) {}
UsbModelQ11::UsbModelQ11(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : CmosWindowedTenMp(path, config, model, kQ11, 7416) {}
UsbModelQ19::UsbModelQ19(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : CmosWindowedTenMp(path, config, model, kQ19, 7608) {}

// The first byte of the chip id is read six times at most; the start goes on either way.
HRESULT CmosWindowedTenMp::InitSensor() {
  RetryChipId(0x0000, 0x2C00, 6, 30, 0xFF00);
  SoftReset(0x0103, 0x0100, 100);
  HRESULT hr;
  // The clock table leaves 0x0104 at 0x0100, so the multiplier is written before that register
  // returns to 0. At quarter size 0x28 against 0x20 is 1.25 times, the same ratio as the clocks 60
  // and 48 in SetExpoTime.
  if (layout_.ownClocks) {
    if (FAILED(hr = SensorTable(kQ09Clock)) ||
        FAILED(hr = SensorWrite(0x0306, Resolution() == 2 ? 0x28 : 0x20)) || FAILED(hr = SensorWrite(0x0104, 0)))
      return hr;
    PauseMs(20);
    if (FAILED(hr = SensorTable(kQ09Final))) return hr;
  } else if (FAILED(hr = SensorTable(kQ11Clock))) {
    return hr;
  }
  RefreshRoi(0, 0);
  return S_OK;
}

HRESULT CmosWindowedTenMp::WriteFormat() {
  const uint8_t res = Resolution();
  if (res > 2) return E_INVALIDARG;
  const Whole& w = layout_.whole[res];
  const bool skip = SkipFlag();
  const uint16_t table[] = {0x0344, w.xs,   0x0348, w.xe,   0x0346, w.ys,  0x034A, w.ye,
                            0x3040, ReadMode(res, skip),    0x3016, ReadTiming(res, skip),
                            0x0400, 0,      0x0404, 0x10,   0x034C, uint16_t(ResolutionRow().width),
                            0x034E, uint16_t(ResolutionRow().height), 0x300C, w.line, 0x300A, w.frame};
  // This line is fixed by the layout and does not follow the speed level. writtenLine_ changes
  // only once the table has gone through, so it keeps the last line written successfully.
  lineLength_ = w.line;
  HRESULT hr = HeldTable(table);
  if (SUCCEEDED(hr)) writtenLine_ = w.line;
  return hr;
}

HRESULT CmosWindowedTenMp::WriteRoiRegs(const RealRoi& in) {
  const uint8_t res = Resolution();
  const uint16_t level = SpeedLevel();
  // The layout has three resolutions and six speed levels, so larger values are refused before
  // they index it.
  if (res > 2 || level > 5) return E_INVALIDARG;
  const RealRoi r = IsWhole(in) ? RealRoi{0, 0, ResolutionRow().width, ResolutionRow().height} : in;
  const uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
  const bool skip = SkipFlag();
  const Place& p = layout_.place[res];
  const uint32_t line = RegionLine(2 * w + layout_.lines[res][level], w, res, skip);
  // x1 and y1 lie just past the region, so at full size the end offset is one below the start
  // offset: Q09 columns 0 to 1000 become 232 to 1231. At reduced size p.f scales the region to
  // sensor pixels.
  const uint16_t table[] = {0x0344, uint16_t(p.f * r.x0 + p.x), 0x0348, uint16_t(p.f * r.x1 + p.xEnd),
                            0x0346, uint16_t(p.f * r.y0 + p.y), 0x034A, uint16_t(p.f * r.y1 + p.yEnd),
                            0x3040, ReadMode(res, skip),        0x3016, ReadTiming(res, skip),
                            0x0400, 0,                          0x0404, 0x10,
                            0x034C, uint16_t(w),                0x034E, uint16_t(h),
                            0x300A, uint16_t(h + kRegionFrame[res]), 0x300C, uint16_t(line)};
  if (SUCCEEDED(HeldTable(table))) writtenLine_ = line;
  lineLength_ = line;
  // The line length may have changed, and the old line count would then last a different time.
  ReapplyExposure();
  return S_OK;
}

// Binned reduced readouts take a line of twice the length; the count is written as 16 bits.
HRESULT CmosWindowedTenMp::SetExpoTime(unsigned us) {
  const uint8_t res = Resolution();
  // For a line of 5200 at half size, 10 ms is 480000 / 10400 = 46 lines when binned and 480000 /
  // 5200 = 92 when skipping.
  const uint64_t line = uint64_t(lineLength_) << (res != 0 && !SkipFlag() ? 1 : 0);
  const uint32_t clock = layout_.fastQuarterClock && res == 2 ? 60 : 48;
  return SensorWrite(0x3012, uint16_t(RoundedLines(us, clock, line)));
}

// The callback writes the whole-frame window with the layout's fixed line, not a region with a
// line that depends on the speed level.
void CmosWindowedTenMp::SetStillMode(uint8_t resolution, bool entering, bool) {
  DeferredStill(resolution, entering, [this] { WriteFormat(); });
}
