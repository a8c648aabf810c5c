/*
 * Programs one sensor family through short register tables: clock generator, readout mode, window,
 * gains and exposure in lines. CmosFiveMp holds the clock, gain and mode code, and each model
 * supplies ExposeAt, which the live exposure and StillExposure both use. UsbModelK07 looks its
 * line length up in a table, while UsbModelK18 computes it from the blanking and width its window
 * code last stored, so there the window has to precede the exposure. UsbModelQ07 reuses K18's
 * paths and replaces the clocks through virtual methods.
 */
#include "sdk/models/CmosK07K18.h"

#include <algorithm>

// ---- shared ----------------------------------------------------------------------------------

HRESULT CmosFiveMp::WriteClock(Clock clock) {
  // The multiplier sits in the high byte above a fixed 1: 54 gives 0x3601. Control goes to 0x53
  // only after the pause, once both clock registers are written.
  const uint16_t table[] = {0x10, 0x51, 0x11, uint16_t(clock.multiplier << 8 | 1), 0x12, clock.divider,
                            kRegPause, 30, 0x10, 0x53};
  return SensorTable(table);
}

uint16_t CmosFiveMp::ReadoutMode() const {
  switch (Resolution()) {
    case 0: return 0x00;
    case 1: return SkipFlag() ? 0x01 : 0x11;
    default: return SkipFlag() ? 0x03 : 0x33;
  }
}

// Codes of 12 steps per unit; past 63 half as fine.
HRESULT CmosFiveMp::SetExpoGain(unsigned short gain) {
  auto code = [this](uint32_t x) {
    const uint32_t c = x * 12 / 100;
    // Worked codes: gain 100 gives 12, the unity code; 600 gives 72, which becomes 72 / 2 + 64 =
    // 100. Below 8 or above secondRangeTop_ the unity code is used.
    const uint32_t v = c >= 8 && c <= 63 ? c : c >= 64 && c <= secondRangeTop_ ? (c >> 1) + 64 : 12;
    return uint16_t(v + 0x100);
  };
  // 0x2C and 0x2D get about 1.4 times the gain of the other two, so they reach the end of the code
  // range first. Gain 100 writes 0x10C, 0x110, 0x111 and 0x10C.
  const uint16_t table[] = {0x2B, code(gain), 0x2C, code(gain * 141u / 100), 0x2D, code(gain * 142u / 100),
                            0x2E, code(gain)};
  return SensorTable(table);
}

// ---- K07 -------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kK07PixelClock[7] = {78, 81, 84, 87, 90, 93, 96};
constexpr uint8_t kK07Multiplier[7] = {54, 56, 56, 58, 60, 62, 64};

// Line length and horizontal blanking by readout (whole, halved binned, halved skipped,
// quartered binned, quartered skipped) and link.
struct K07Line {
  uint16_t usb3, blank3, usb2, blank2;
};
constexpr K07Line kK07Lines[5] = {
    {3460, 450, 6560, 2000}, {3200, 960, 3280, 1000}, {2520, 620, 3280, 1000}, {3840, 1600, 3840, 1600},
    {1840, 600, 2040, 700}};

}  // namespace

HRESULT UsbModelK07::ExposeAt(unsigned us, unsigned level) {
  const uint8_t res = std::min<uint8_t>(Resolution(), 2);
  // Row 0 is the whole frame; after it come two rows per resolution, binned then skipped, so
  // quartered and skipped is 2 x 2 - 1 + 1 = 4. ApplyWindow uses the same index, which keeps
  // blanking and line length from one row.
  const K07Line& row = kK07Lines[res == 0 ? 0 : 2 * res - 1 + (SkipFlag() ? 1 : 0)];
  const uint32_t lines = RoundedLines(us, kK07PixelClock[std::min(level, 6u)], Usb3Row() ? row.usb3 : row.usb2);
  // The count is 20 bits wide over two registers: 104348 lines go out as 1 here and 0x979C in
  // 0x09.
  HRESULT hr = SensorWrite(0x08, uint16_t((lines >> 16) & 0xF));
  if (FAILED(hr)) return hr;
  return SensorWrite(0x09, uint16_t(lines & 0xFFFF));
}

HRESULT UsbModelK07::SetSpeed(unsigned short level) {
  return WriteClock({kK07Multiplier[std::min<unsigned>(level, 6)], 7});
}

HRESULT UsbModelK07::ApplyWindow() {
  const uint8_t res = std::min<uint8_t>(Resolution(), 2);
  const K07Line& row = kK07Lines[res == 0 ? 0 : 2 * res - 1 + (SkipFlag() ? 1 : 0)];
  const uint16_t mode = ReadoutMode();
  // Sizes are written less one. The reduced modes still span the sensor, 2560 by 1920, and the
  // mode word brings that down to 1280 by 960 or 640 by 480.
  const uint16_t table[] = {0x04, 2559, 0x03, uint16_t(res == 0 ? 1921 : 1919), 0x22, mode, 0x23, mode,
                            0x05, Usb3Row() ? row.blank3 : row.blank2};
  SensorTable(table);
  return SensorWrite(0x06, 34);
}

// Binning and skipping have different line lengths, 3200 against 2520 clocks at half size on USB
// 3, so the same time needs a new line count.
HRESULT UsbModelK07::SetBinSkip() {
  ApplyWindow();
  return ReapplyExposure();
}

HRESULT UsbModelK07::InitSensor() {
  static constexpr uint16_t kReset[] = {0x0D, 1, kRegPause, 30, 0x0D, 0, kRegPause, 30};
  HRESULT hr = SensorTable(kReset);
  if (FAILED(hr) || FAILED(hr = WriteClock({64, 7}))) return hr;
  PauseMs(10);
  SensorWrite(0x49, 0);
  if (ClockControl()) SensorWrite(0x0A, 0x8000);
  if (FAILED(hr = SensorWrite(0x20, 0x4040))) return hr;
  ApplyWindow();
  // Replaces the start clock set above with that of the current speed level.
  ReapplySpeed();
  longFrame_ = GetRevision() > 2;
  return S_OK;
}

void UsbModelK07::StopSensor() {
  bLegacyInit(0);
  static constexpr uint16_t kStop[] = {kRegPause, 10, 0x0D, 1, kRegPause, 30, 0x0D, 0};
  SensorTable(kStop);
}

void UsbModelK07::SetStillMode(uint8_t resolution, bool entering, bool) {
  SelectResolution(resolution);
  PauseMs(10);
  if (entering) {
    // Level 0's multiplier and divider, to go with StillExposure, which counts lines at level 0.
    // The resolution is selected first because ExposeAt picks its line length by it.
    WriteClock({54, 7});
    StillExposure();
  } else {
    ReapplySpeed();
  }
  ApplyWindow();
  SensorWrite(0x0B, 1);
}

// ---- K18 -------------------------------------------------------------------------------------

namespace {

// Each entry is 24 x multiplier / (2 x (divider + 1)) of the clock at the same index below: {20,
// 7} gives 480 / 16 = 30. Change the two tables together, or exposure times go wrong.
constexpr uint32_t kK18PixelClock[7] = {24, 30, 32, 36, 40, 42, 48};
constexpr CmosFiveMp::Clock kK18Clocks[7] = {{24, 11}, {20, 7}, {24, 8}, {24, 7}, {20, 5}, {28, 7}, {16, 3}};

}  // namespace

HRESULT UsbModelK18::ExposeAt(unsigned us, unsigned level) {
  HRESULT hr = SensorWrite(0x08, 0);
  if (FAILED(hr)) return hr;
  // Both terms come from the last window: the whole frame gives 2 x 468 + 2592 = 3528 clocks.
  const uint32_t line = 2u * blanking_ + windowWidth_;
  return SensorWrite(0x09, uint16_t(RoundedLines(us, PixelClock(level), line)));
}

uint32_t UsbModelK18::PixelClock(unsigned level) const { return kK18PixelClock[std::min(level, 6u)]; }
CmosFiveMp::Clock UsbModelK18::SpeedClock(unsigned level) const { return kK18Clocks[std::min(level, 6u)]; }

HRESULT UsbModelK18::SetSpeed(unsigned short level) { return WriteClock(SpeedClock(level)); }

void UsbModelK18::ApplyWindow(const RealRoi& in) {
  const uint8_t res = std::min<uint8_t>(Resolution(), 2);
  const RealRoi r = IsWhole(in) ? RealRoi{0, 0, ResolutionRow().width, ResolutionRow().height} : in;
  // Regions are in output pixels and the registers in sensor pixels, so everything scales by 1, 2
  // or 4. At quarter size, columns 8 to 328 start at 4 x 8 + 32 = 64 and have size 4 x 320 - 1 =
  // 1279.
  const uint32_t f = 1u << res;
  const uint16_t mode = ReadoutMode();
  const uint16_t blanking = res == 0 ? 468 : res == 1 ? (SkipFlag() ? 640 : 1860) : (SkipFlag() ? 500 : 1680);
  const uint16_t table[] = {0x01, uint16_t(f * r.y0 + (res == 0 ? 54 : 66)),
                            0x02, uint16_t(f * r.x0 + (res == 0 ? 16 : 32)),
                            0x03, uint16_t(f * (r.y1 - r.y0) - 1),
                            0x04, uint16_t(f * (r.x1 - r.x0) - 1),
                            0x22, mode,
                            0x23, mode,
                            0x05, blanking,
                            0x06, 48};
  blanking_ = blanking;
  windowWidth_ = uint16_t(r.x1 - r.x0);
  // Shortening the span by two words drops the final pair, so 0x06 has to stay last in the table.
  SensorTable(std::span<const uint16_t>(table, std::size(table) - (verticalBlanking_ ? 0 : 2)));
}

RealRoi UsbModelK18::AdjustRoi(const RealRoi& in) {
  // The step grows with the reduction: 2, 4 or 8 output columns.
  return AdjustedRegion(in, {.xStep = int64_t(2) << std::min<uint8_t>(Resolution(), 2), .yStep = 2});
}

HRESULT UsbModelK18::WriteRoiRegs(const RealRoi& roi) {
  ApplyWindow(roi);
  // A new window width changes the line length, so the line count has to be worked out again.
  ReapplyExposure();
  return S_OK;
}

HRESULT UsbModelK18::SetBinSkip() {
  const bool half = Resolution() == 1;
  const uint16_t mode = half ? (SkipFlag() ? 0x01 : 0x11) : (SkipFlag() ? 0x03 : 0x33);
  // Kept for ExposeAt as well as written. At half size and whole width a line is 2 x 1860 + 1280 =
  // 5000 clocks binned and 2560 skipped, hence the exposure rewrite at the end.
  blanking_ = half ? (SkipFlag() ? 640 : 1860) : (SkipFlag() ? 500 : 1680);
  const uint16_t table[] = {0x22, mode, 0x23, mode, 0x05, blanking_};
  SensorTable(table);
  return ReapplyExposure();
}

HRESULT UsbModelK18::InitSensor() {
  static constexpr uint16_t kStart[] = {0x0D, 1,      kRegPause, 30,   0x0D, 0,    kRegPause, 30,   0x10,
                                        0x51, 0x11, 0x1001,    0x12, 3,    kRegPause, 30, 0x10,      0x53,
                                        kRegPause, 10, 0x49,   0};
  HRESULT hr = SensorTable(kStart);
  if (FAILED(hr)) return hr;
  // An all-zero region stands for the whole frame. This also fills blanking_ and windowWidth_,
  // which are zero until then.
  ApplyWindow({0, 0, 0, 0});
  ReapplySpeed();
  return S_OK;
}

void UsbModelK18::StopSensor() {
  static constexpr uint16_t kStop[] = {0x0D, 1, kRegPause, 10, 0x0D, 0};
  SensorTable(kStop);
}

void UsbModelK18::SetStillMode(uint8_t resolution, bool entering, bool) {
  SelectResolution(resolution);
  PauseMs(10);
  // Ahead of StillExposure, unlike in K07, because the line length comes from this window.
  ApplyWindow({0, 0, 0, 0});
  if (entering) {
    WriteClock(StillClock());
    StillExposure();
  } else {
    ReapplySpeed();
  }
  SensorWrite(0x0B, 1);
}

// ---- Q07 -------------------------------------------------------------------------------------

namespace {

// MHz by resolution and speed level 0 to 6: 24 x M / (2 x P1) of the level's clock.
constexpr uint32_t kQ07PixelClock[3][7] = {
    {12, 14, 16, 18, 21, 24, 30}, {14, 15, 20, 22, 24, 28, 42}, {14, 15, 22, 24, 26, 30, 45}};
// Multiplier M by speed level 2 to 5 and resolution.
constexpr uint8_t kQ07Multiplier[4][3] = {{16, 20, 22}, {18, 22, 24}, {21, 24, 26}, {24, 28, 30}};
// Colour matrix of the first product of the row, row by row.
constexpr double kQ07Matrix[9] = {2.05365, -1.15287, 0.0992214, -0.420908, 1.83723, -0.41632,
                                  -0.180996, -1.2638, 2.4448};

}  // namespace

uint32_t UsbModelQ07::PixelClock(unsigned level) const {
  // Indexed by resolution, then level; kQ07Multiplier is the other way round.
  return kQ07PixelClock[std::min<uint8_t>(Resolution(), 2)][std::min(level, 6u)];
}

// The clock generator takes P1 - 1.
CmosFiveMp::Clock UsbModelQ07::SpeedClock(unsigned level) const {
  const unsigned r = std::min<uint8_t>(Resolution(), 2);
  if (level == 0) return {uint8_t(r == 0 ? 24 : 28), 23};
  if (level == 1) return {uint8_t(r == 0 ? 28 : 30), 23};
  // With divider 11 the clock is 24 x M / 24, so the multiplier equals the MHz in kQ07PixelClock:
  // level 3 at half size is 22 in both.
  if (level <= 5) return {kQ07Multiplier[level - 2][r], 11};
  if (level == 6) return {uint8_t(r == 0 ? 20 : r == 1 ? 28 : 30), 7};
  return {16, 3};
}

HRESULT UsbModelQ07::InitSensor() {
  HRESULT hr = UsbModelK18::InitSensor();
  // The matrix goes in only after a successful start, when settings exist and the product is the
  // row's first; otherwise the settings are left as they are.
  if (SUCCEEDED(hr) && Settings() && ProductId() == Model()->pid[0]) {
    std::copy(std::begin(kQ07Matrix), std::end(kQ07Matrix), Settings()->colorMatrix);
    Settings()->ApplyColorMatrix();
  }
  return hr;
}
