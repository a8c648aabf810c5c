/*
 * Starts a 1920 x 1080 sensor behind the C2630 chip and programs its picture size, exposure and
 * gain. Initialisation formats the chip, loads the register table, sets size and crop, and starts
 * the sensor last. Smaller pictures are cut by the chip while the sensor keeps its full output.
 * Speed and exposure meet in lineLength_: a speed change only stores it, and the exposure code
 * derives the line, frame and shutter values from it.
 */
#include "sdk/models/C2630QModels.h"

#include <algorithm>
#include <cmath>

namespace {

// Q05's sensor: reset, standby and the 1920 x 1080 timing.
constexpr uint16_t kQ05Init[] = {
    0x0103, 0x1,  0x0100, 0x0,  0x36E9, 0x80, 0x36F9, 0x80, 0x301C, 0x78, 0x3208, 0x7,  0x3209, 0x80, 0x320A, 0x4,
    0x320B, 0x38, 0x320E, 0x4,  0x320F, 0x65, 0x3214, 0x11, 0x3215, 0x11, 0x3253, 0xC,  0x3274, 0x9,  0x3301, 0x5,
    0x3304, 0x68, 0x3306, 0x40, 0x330B, 0xCC, 0x330E, 0x38, 0x331C, 0x1,  0x331E, 0x61, 0x3333, 0x10, 0x3364, 0x17,
    0x3391, 0x18, 0x3392, 0x38, 0x3393, 0xA,  0x3394, 0x10, 0x3395, 0x50, 0x3620, 0x88, 0x3622, 0x6,  0x3630, 0xD8,
    0x3634, 0x44, 0x3637, 0x16, 0x363A, 0x1F, 0x3670, 0x1C, 0x3677, 0x84, 0x3678, 0x86, 0x3679, 0x8B, 0x367E, 0x18,
    0x367F, 0x38, 0x3690, 0x53, 0x3691, 0x63, 0x3692, 0x63, 0x369C, 0x8,  0x369D, 0x38, 0x36A4, 0x8,  0x36A5, 0x18,
    0x36A8, 0x8,  0x36A9, 0x28, 0x36AA, 0x2A, 0x36EA, 0x1F, 0x36FC, 0x11, 0x36FD, 0x34, 0x391D, 0xC,  0x3E01, 0x8C,
    0x3E03, 0xB,  0x3E08, 0x3,  0x3E09, 0x20, 0x3E1B, 0x15, 0x3F03, 0x2,  0x4509, 0x20, 0x578A, 0x30, 0x578B, 0x30,
    0x5793, 0x18, 0x5794, 0x10, 0x36E9, 0x59, 0x36F9, 0x21};
static_assert(std::size(kQ05Init) == 68 * 2);

}  // namespace

HRESULT UsbModelQ05::InitSensor() {
  const uint16_t w = uint16_t(ResolutionRow().width), h = uint16_t(ResolutionRow().height);
  HRESULT hr = PrepareChip(w, h, false);
  if (FAILED(hr) || FAILED(hr = SensorWrite(0x0103, 1))) return hr;
  PauseMs(30);
  if (FAILED(hr = SensorTable(kQ05Init))) return hr;
  ProgramRoi(w, h, 0, 0);
  SensorWrite(0x3908, 0);
  // Must stay last: the table puts 0x0100 at 0 for standby, and this write ends it once size and
  // crop are in place.
  return SensorWrite(0x0100, 1);
}

// The sensor reads 1924 x 1084 at full size; the chip cuts the smaller sizes from its middle.
HRESULT UsbModelQ05::ProgramRoi(uint16_t w, uint16_t h, uint16_t, uint16_t) {
  const uint8_t r = Resolution();
  uint16_t cropX = 0, cropY = 2;
  // 1920 + 4 is 0x784, so 0x3209 gets 0x84 and 0x3208 gets 7.
  if (r == 0) {
    const uint16_t sensor[] = {0x3213, 2, 0x3212, 0, 0x3209, uint16_t((w + 4) & 0xFF), 0x3208, uint16_t((w + 4) >> 8),
                               0x3211, 2, 0x3210, 0, 0x320B, uint16_t((h + 4) & 0xFF), 0x320A, uint16_t((h + 4) >> 8)};
    if (FAILED(SensorTable(sensor))) return ReapplySpeed();
  } else {
    // Half of what is cut away: (1920 - 1280) / 2 = 320 columns, and (1080 - 960) / 2 = 60 or
    // (1080 - 720) / 2 = 180 rows.
    cropX = 320;
    cropY = r == 1 ? 60 : 180;
  }
  ChipCrop(cropX, cropY, w, h);
  return ReapplySpeed();
}

HRESULT UsbModelQ05::SetSpeed(unsigned short level) {
  lineLength_ = level == 0 ? 5000 : level == 1 ? 3000 : 2200;
  return S_OK;
}

// Lines of 1/37.125 us clocks; an exposure beyond the base line's frame lengthens the line.
HRESULT UsbModelQ05::SetExpoTime(unsigned us) {
  const uint64_t base = lineLength_;
  // The time 64406 base lines take, about 8.67 s for a base of 5000.
  const uint64_t limit = uint64_t(double(base) * 64406000000.0 / 37125000.0);
  uint64_t line = us > limit ? base + (us - limit) / 1734 + 1 : base;
  // The sensor counts the exposure in half lines of 16 bits: a longer one takes a longer line, or
  // the count would wrap to a small fraction of the time asked.
  const uint64_t fitting = uint64_t(std::ceil(double(us) * 2 * 37.125 / 0xFFFF));
  // The larger need wins. For 10 s on a base of 5000 the frame asks for 5765 clocks and the
  // half-line count for 11330, so 11330 is used and n becomes 32766, whose double still fits 16
  // bits.
  line = std::max(line, fitting);
  line = std::min<uint64_t>((line + 1) & ~uint64_t(1), 0x1FFFF);
  const uint32_t n = line ? uint32_t(double(us) / (double(line) * 1000000.0 / 37125000.0)) : 0;
  // At least 1125 lines however short the exposure; the upper bound keeps h + 4 within 16 bits.
  const uint32_t h = std::clamp<uint32_t>(n & 0xFFFF, 1125, 0xFFFB);
  const uint32_t twice = (2 * n) & 0xFFFF;
  // The half-line count is spread over three registers: 674 (0x2A2) goes out as 0, 0x2A and 0x20.
  const uint16_t table[] = {0x320C, uint16_t((line >> 8) & 0xFF), 0x320D, uint16_t(line & 0xFF),
                            0x322E, uint16_t(h >> 8),             0x322F, uint16_t(h & 0xFF),
                            0x3230, 0,                            0x3231, 4,
                            0x320E, uint16_t(((h + 4) >> 8) & 0xFF), 0x320F, uint16_t((h + 4) & 0xFF),
                            0x3E00, uint16_t(twice >> 12),        0x3E01, uint16_t((twice >> 4) & 0xFF),
                            0x3E02, uint16_t((twice & 0xF) << 4)};
  return SensorTable(table);
}

HRESULT UsbModelQ05::SetExpoGain(unsigned short gain) {
  struct Range {
    uint16_t coarse, base;
    double step;
  };
  // Each coarse code covers one band, and the fine code restarts at 32 at its base: gain 300 takes
  // coarse 7 and fine 100 / 6.3 + 32, cut to 47.
  const Range r = gain < 200 ? Range{3, 100, 3.1} : gain < 400 ? Range{7, 200, 6.3} : gain < 800 ? Range{15, 400, 13}
                                                                                                  : Range{31, 800, 25};
  HRESULT hr = SensorWrite(0x3E08, r.coarse);
  if (FAILED(hr)) return hr;
  return SensorWrite(0x3E09, uint16_t(int64_t((double(gain) - r.base) / r.step + 32) & 0xFF));
}
