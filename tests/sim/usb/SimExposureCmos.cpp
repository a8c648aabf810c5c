// The CMOS family's sensors integrate for a number of lines, each line as long as its line
// length in pixel clocks:
// - K01 to K05 (8-bit registers at 16-bit addresses): the shutter counts back from the frame
//   length that the bridge generates (0x4000 high word, 0x5000 low word), the line length is
//   the bridge's 0x8000; the pixel clock is fixed per sensor, and on K01 and K03 follows the
//   readout mode (K01: 0x3006/0x3007, K03: the clock word 0x3171).
// - K06, K23 and K14 (16-bit registers): integration lines in 0x3012, line length in 0x300C
//   (K06's counts two clocks a unit), the pixel clock from the PLL (0x3030 multiplier over the
//   0x302E, 0x302C and 0x302A dividers) off a 40 MHz (K06) or 24 MHz (K14) reference.
// - K16 and Q04: exposure in sixteenths of a line (0x3E00 to 0x3E02), line length in
//   0x320C/0x320D, 48 MHz.
// - The 8-bit-address sensors: integration rows in 0x08 (bits 16-19) and 0x09.
//   The 5 MP sensor (K07, K18, Q07, Q14): a line is twice the horizontal blanking (0x05) plus
//   the output width (last column 0x04 over the address mode 0x22); the clock is its PLL's,
//   24 MHz x multiplier / ((pre-divider + 1) x (post-divider + 1)) from 0x11 and 0x12.
//   The 3 MP and 2 MP sensors (K17, Q06, Q18): a line is the blanking, the output width and an
//   overhead of the address mode, at least a mode's minimum, at 48 MHz divided by 1, 2 or 4 as
//   the pixel-clock word 0x0A selects.
//   K15 and Q03: a line of 1676 pixel clocks at every read mode; the pixel clock is 24 MHz
//   divided by 1, 2 or 4 for the clock index 3, 2 or 1 of the last speed request (0x0A).
//   Q02: a line of 1768 clocks at 24 MHz (1128 in the halved read mode 0x20 = 0x1018), times
//   1, 1.5 or 2 by the clock word 0x0A (0, 1, 2).
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "tests/sim/usb/SimExposure.h"

namespace sim {

// Named, not anonymous: the decoders of all families build as one unit.
namespace cmos {

using Kind = SimUsbSensor::Kind;

// lines x clocks a line / clocks a microsecond, rounded; 0 without a clock.
uint64_t Time(uint64_t lines, double lineClocks, double clocksPerUs) {
  if (clocksPerUs <= 0 || lineClocks <= 0) return 0;
  return uint64_t(std::llround(double(lines) * lineClocks / clocksPerUs));
}

bool In(uint16_t pid, std::initializer_list<uint16_t> ids) { return std::find(ids.begin(), ids.end(), pid) != ids.end(); }

uint32_t Byte(const SimUsbSensor& s, uint32_t reg) { return s.Sensor(reg) & 0xFF; }

// The bridge's frame length and line length, and a 17-bit shutter in three byte registers.
uint32_t BridgeFrameLength(const SimUsbSensor& s) { return uint32_t(s.Bridge(0x4000)) << 16 | s.Bridge(0x5000); }
uint32_t Shutter(const SimUsbSensor& s, uint32_t low) {
  return Byte(s, low) | Byte(s, low + 1) << 8 | (Byte(s, low + 2) & 1) << 16;
}
// Lines from the frame's end: frame length - shutter - `less`; 0 while the frame is shorter.
uint64_t LinesBack(const SimUsbSensor& s, uint32_t shutterLow, uint32_t less) {
  const uint64_t frame = BridgeFrameLength(s), shutter = Shutter(s, shutterLow);
  return frame > shutter + less ? frame - shutter - less : 0;
}

uint64_t K01(const SimUsbSensor& s) {
  // Full readout (0x3007 = 0x40) at 56.95 MHz; the half-size modes skip (0x3006 = 0x33) at half
  // that clock or bin at a quarter.
  double clock = 56.95;
  if (Byte(s, 0x3007) != 0x40) clock /= Byte(s, 0x3006) == 0x33 ? 2 : 4;
  return Time(LinesBack(s, 0x3020, 0), s.Bridge(0x8000), clock);
}

// K02's shutter leaves one line more of the frame unexposed.
uint64_t K02(const SimUsbSensor& s) { return Time(LinesBack(s, 0x3020, 1), s.Bridge(0x8000), 66.5); }

uint64_t K03(const SimUsbSensor& s) {
  // The clock word reads 0x20 for 64 MHz, 0x18 for 48 MHz (1080-line mode).
  const uint32_t word = Byte(s, 0x3171);
  return Time(LinesBack(s, 0x301E, 0), s.Bridge(0x8000), word * 2.0);
}

uint64_t K04(const SimUsbSensor& s) { return Time(LinesBack(s, 0x301E, 0), s.Bridge(0x8000), 27); }

uint64_t K05(const SimUsbSensor& s) { return Time(LinesBack(s, 0x3034, 0), s.Bridge(0x8000), 128); }

// The PLL of the 16-bit-register sensors off a reference clock in MHz.
double Pll(const SimUsbSensor& s, double referenceMHz) {
  const uint32_t pre = s.Sensor(0x302E), sys = s.Sensor(0x302C), pix = s.Sensor(0x302A);
  return pre && sys && pix ? referenceMHz * s.Sensor(0x3030) / (double(pre) * sys * pix) : 0;
}

uint64_t K06(const SimUsbSensor& s) { return Time(s.Sensor(0x3012), 2.0 * s.Sensor(0x300C), Pll(s, 40)); }

uint64_t K14(const SimUsbSensor& s) { return Time(s.Sensor(0x3012), s.Sensor(0x300C), Pll(s, 24)); }

uint64_t K16(const SimUsbSensor& s) {
  const uint32_t sixteenths = (Byte(s, 0x3E00) & 0xF) << 16 | Byte(s, 0x3E01) << 8 | Byte(s, 0x3E02);
  const uint32_t line = Byte(s, 0x320C) << 8 | Byte(s, 0x320D);
  return Time(sixteenths, line / 16.0, 48);
}

// Integration rows of the 8-bit-address sensors.
uint64_t Rows(const SimUsbSensor& s) { return uint64_t(s.Sensor(0x08) & 0xF) << 16 | s.Sensor(0x09); }
// Output columns: the window's columns over the skip or bin of the column address mode.
uint32_t OutputWidth(const SimUsbSensor& s) { return (s.Sensor(0x04) + 1u) / ((s.Sensor(0x22) & 7u) + 1u); }

uint64_t FiveMp(const SimUsbSensor& s) {
  const uint16_t pll = s.Sensor(0x11);
  const double clock = 24.0 * (pll >> 8) / (((pll & 0xFFu) + 1.0) * (s.Sensor(0x12) + 1.0));
  return Time(Rows(s), 2.0 * s.Sensor(0x05) + OutputWidth(s), clock);
}

uint64_t ThreeMp(const SimUsbSensor& s) {
  // Overhead and shortest line of the full, 2x and 3x address modes.
  static constexpr uint32_t kOverhead[] = {369, 695, 1013}, kShortest[] = {647, 1305, 1947};
  const uint32_t mode = std::min(s.Sensor(0x22) & 7u, 2u);
  const uint32_t line = std::max(kShortest[mode], kOverhead[mode] + s.Sensor(0x05) + OutputWidth(s));
  return Time(Rows(s), double(line) * (1u << (s.Sensor(0x0A) & 3)), 48);
}

uint64_t K15(const SimUsbSensor& s) {
  const auto speed = s.LastWriteAmong(Kind::Vendor, {0x0A0001, 0x0A0002, 0x0A0003});
  if (!speed) return 0;
  return Time(Rows(s), 1676.0 * (1u << (3 - (speed->first & 0xFF))), 24);
}

uint64_t Q02(const SimUsbSensor& s) {
  const double line = s.Sensor(0x20) == 0x1018 ? 1128 : 1768;
  const uint32_t word = s.Sensor(0x0A);
  return Time(Rows(s), line * (word == 2 ? 2 : word == 1 ? 1.5 : 1), 24);
}

}  // namespace cmos

bool CmosExposureUs(uint16_t pid, const SimUsbSensor& s, uint64_t& us) {
  using namespace cmos;
  if (pid == 0x110F)
    us = K01(s);
  else if (pid == 0x1106)
    us = K02(s);
  else if (pid == 0x1107)
    us = K03(s);
  else if (pid == 0x1381)
    us = K04(s);
  else if (pid == 0x1108)
    us = K05(s);
  else if (In(pid, {0xC310, 0xD310, 0x3310, 0x4310}))
    us = K06(s);
  else if (In(pid, {0xC510, 0xD510, 0x6114, 0x3511, 0x6214, 0x4511, 0xF510, 0x6107, 0x6307}))
    us = FiveMp(s);
  else if (pid == 0xF132)
    us = K14(s);
  else if (In(pid, {0xF130, 0x6103}))
    us = K15(s);
  else if (In(pid, {0x1207, 0x6104}))
    us = K16(s);
  else if (In(pid, {0xF310, 0x6106, 0x6118}))
    us = ThreeMp(s);
  else if (In(pid, {0x6102, 0x6302}))
    us = Q02(s);
  else
    return false;
  return true;
}

}  // namespace sim
