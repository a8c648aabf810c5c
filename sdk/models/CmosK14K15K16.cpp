/*
 * Starts and controls three CMOS sensors through CmosModel's register writes, each with its own
 * tables, gain code and exposure. InitSensor loads the tables, sets the readout or window of the
 * current resolution and then reapplies the speed. Exposure is a count of lines worked out from
 * the line length of a speed level, so the speed and exposure code of a model must agree on that
 * length. K14 and K15 look it up by level, while K16 keeps it in a field that its speed write sets
 * and its exposure write reads.
 */
#include "sdk/models/CmosK14K15K16.h"

#include <cmath>

// ---- K14 -------------------------------------------------------------------------------------

namespace {

// K14's own linear table: the given head, then the shape of curve F up to the identity.
constexpr LinearCurve kK14Linear = MakeLinearCurve(
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 8}, {{64, 54}, {128, 120}, {192, 187}}, 224);

// Line length by speed level (0 to 5) at resolutions 0 and 1.
constexpr uint16_t kK14Lines[6][2] = {{2600, 1930}, {2400, 1830}, {2200, 1730}, {2000, 1630}, {1800, 1530}, {1600, 1480}};

// A pair led by kRegPause is a wait between writes, not a register, so the pairs must keep their
// order.
constexpr uint16_t kK14Pll[] = {0x301A, 0x10D8, 0x3030, 0x28, 0x302E, 2, 0x302C, 2, 0x302A, 5, kRegPause, 10, 0x301A, 0x10DE};
constexpr uint16_t kK14Setup[] = {0x301A, 0x10D8, kRegPause, 200,    0x3082, 0x29,   0x301E,    0,   0x3044, 0,
                                  0x30D4, 0xE007, 0x3012,    0x2A0, kRegPause, 200, 0x3064, 0x1802, 0x301A, 0x10DC};

// 32 x whole part + whole part of 32 x the fraction: gains in 1/32 steps.
uint16_t K14GainCode(double x) {
  // A gain of 3.25 gives 32 x 3 + 8 = 104. Both parts round down, so the code never exceeds the
  // gain asked.
  const double whole = std::floor(x);
  return uint16_t(32 * int(whole) + int(std::floor(32 * (x - whole))));
}

}  // namespace

UsbModelK14::UsbModelK14(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : CmosModel(path, config, model, 2, 0, true, true) {
  builtinLinear_ = &kK14Linear;
}

// The level is a parameter because stills expose with the line of level 0 whatever speed is set.
// Resolutions other than 1 use the first column.
HRESULT UsbModelK14::ExposeAt(unsigned us, unsigned level) {
  const unsigned r = Resolution() == 1 ? 1 : 0;
  const uint32_t line = level > 5 ? (r ? 1480 : 1600) : kK14Lines[level][r];
  return SensorWrite(0x3012, uint16_t(RoundedLines(us, 48, line)));
}

// The analog-control registers are read, adjusted and written back before the four gains.
HRESULT UsbModelK14::SetExpoGain(unsigned short gain) {
  // A failed read counts as 0, so the write back then carries just the bits changed here.
  uint16_t control = 0, boost = 0;
  if (FAILED(SensorRead(0x30B0, &control))) control = 0;
  if (FAILED(SensorRead(0x3EE4, &boost))) boost = 0;
  SensorWrite(0x30B0, uint16_t(control & ~0x30));
  SensorWrite(0x3EE4, uint16_t(boost | 0x100));
  // Two registers get the plain gain and two a fixed share more. At gain 100 the codes are 32 and
  // 32, then 1.2 gives 32 + 6 = 38 and 1.3 gives 32 + 9 = 41.
  const double u = gain * 0.01;
  SensorWrite(0x3056, K14GainCode(u));
  SensorWrite(0x305C, K14GainCode(u));
  SensorWrite(0x305A, K14GainCode(1.2 * u));
  return SensorWrite(0x3058, K14GainCode(1.3 * u));
}

HRESULT UsbModelK14::SetSpeed(unsigned short level) {
  const uint16_t line = level > 5 ? 2600 : kK14Lines[level][Resolution() == 1 ? 1 : 0];
  // The line length changes between clearing and setting 0x0100, with a pause after each. The line
  // count in 0x3012 is not touched here, so it keeps the value worked out for the earlier line.
  const uint16_t table[] = {0x0100, 0, 0x300C, line, kRegPause, 20, 0x0100, 0x0100, kRegPause, 30};
  return SensorTable(table);
}

void UsbModelK14::ApplyReadoutMode() {
  const uint8_t res = Resolution();
  const uint16_t w = uint16_t(ResolutionRow().width), h = uint16_t(ResolutionRow().height);
  const bool known = res < 2;
  // The end registers hold the last column and row, inclusive. At 1280 x 960 the columns run from
  // 0 to 1279 and the rows from 2 to 961, which is 960 rows. The half-size mode spans about twice
  // its output, rows 2 to 963 for 480, and sets 0x3032 to 2. Other resolutions take their size
  // unchanged and a frame 160 lines longer than the image.
  const uint16_t table[] = {0x3004, 0,
                            0x3008, uint16_t(res == 0 ? w - 1 : res == 1 ? 2 * w + 1 : w),
                            0x3002, uint16_t(known ? 2 : 0),
                            0x3006, uint16_t(res == 0 ? h + 1 : res == 1 ? 2 * h + 3 : h),
                            0x300A, uint16_t(known ? 1000 : h + 160),
                            0x3032, uint16_t(res == 1 ? 2 : 0),
                            0x301A, 0x10DC};
  SensorTable(table);
}

HRESULT UsbModelK14::InitSensor() {
  // A wrong or unreadable chip id is logged and the start goes on; a failed table ends it.
  RetryChipId(0x3000, 0x2402, 5, 30);
  SoftReset(0x301A, 1, 100);
  HRESULT hr = SensorTable(kK14Pll);
  if (FAILED(hr) || FAILED(hr = SensorTable(kK14Setup))) return hr;
  ApplyReadoutMode();
  PauseMs(10);
  ReapplySpeed();
  return S_OK;
}

void UsbModelK14::SetStillMode(uint8_t resolution, bool entering, bool) {
  // The resolution comes first because both the exposure and the readout below depend on it.
  SelectResolution(resolution);
  PauseMs(10);
  StillSpeed(entering, [this](uint32_t t) { ExposeAt(t, 0); });
  ApplyReadoutMode();
  PauseMs(30);
  SensorWrite(0x301A, 0x10DC);
}

// ---- K15 -------------------------------------------------------------------------------------

namespace {

// 0xF0 selects the register page. The table enters page 1 for the writes from 0x06 to 0x4D and
// returns to page 0 before the last one.
constexpr uint16_t kK15Start[] = {0xF0, 0,      0x0D, 9,    kRegPause, 50,   0x0D, 0x29,  kRegPause, 50,   0x0D, 8,
                                  kRegPause, 100, 0x30, 0x400, 0x5F, 0,     0xF0, 1,     0x06, 0x10,    0x3A, 0x600,
                                  0x9B, 0x1602, 0x4C, 1,    0x4D, 1,         0xF0, 0,    0xC8, 0x9F0B};

// Gain steps of the paged sensor: b = 44 x gain / 100 in four ranges.
uint16_t K15GainCode(uint32_t gain) {
  // The upper ranges trade resolution for reach: gain 300 gives b = 132 and the code 128 + 66 =
  // 194, gain 800 gives b = 352 and 384 + 88 = 472. A b of 0 or above 511 falls back to 44, the
  // code of gain 100.
  const uint32_t b = 44 * gain / 100;
  if (b >= 1 && b <= 127) return uint16_t(b);
  if (b >= 128 && b <= 255) return uint16_t(128 + b / 2);
  if (b >= 256 && b <= 511) return uint16_t(384 + b / 4);
  return 44;
}

}  // namespace

HRESULT UsbModelK15::SetExpoTime(unsigned us) {
  // The exposure register is on page 0, so the page is selected first.
  SensorWrite(0xF0, 0);
  return SensorWrite(0x09, uint16_t(RoundedLines(us, 24, LinePeriod(SpeedLevel()))));
}

HRESULT UsbModelK15::SetExpoGain(unsigned short gain) {
  // The factors 1.41 and 1.38 apply before coding, so the registers can fall into different
  // ranges. Gain 250 gives 110 for 0x2B, but 352 and code 205 for 0x2C.
  const uint16_t table[] = {0xF0, 0,    0x2B, K15GainCode(gain), 0x2C, K15GainCode(gain * 141u / 100),
                            0x2D, K15GainCode(gain * 138u / 100), 0x2E, K15GainCode(gain)};
  return SensorTable(table);
}

HRESULT UsbModelK15::SetSpeed(unsigned short level) {
  // ClockIndex and LinePeriod describe the same level, so a subclass that changes one has to
  // change the other, or the exposure is counted in the wrong lines.
  return VenReq({kUsbOut, 0x0A, 0, ClockIndex(level)}, nullptr, 0, nullptr, true);
}

HRESULT UsbModelK15::ApplyReadoutMode() {
  static constexpr uint16_t kWindow[] = {0xF0, 0, 0x01, 8, 0x03, 1024, 0x04, 1280};
  static constexpr uint16_t kReadMode[] = {0, 12, 48}, kBlanking[] = {388, 1028, 1348};
  // The window is 1280 x 1024 at each resolution; the smaller ones differ in read mode and
  // blanking. An index above 2 writes the window alone.
  HRESULT hr = SensorTable(kWindow);
  const uint8_t res = Resolution();
  if (FAILED(hr) || res > 2) return hr;
  if (FAILED(hr = SensorWrite(0x20, kReadMode[res]))) return hr;
  return SensorWrite(0x05, kBlanking[res]);
}

HRESULT UsbModelK15::InitSensor() {
  HRESULT hr = SensorTable(kK15Start);
  if (FAILED(hr)) return hr;
  // Without windowFailsStart_ a failed window write is ignored and the start continues.
  if (FAILED(hr = ApplyReadoutMode()) && windowFailsStart_) return hr;
  ReapplySpeed();
  PauseMs(400);
  return bLegacyInit(3);
}

void UsbModelK15::StopSensor() {
  SensorWrite(0xF0, 0);
  SensorWrite(0x0D, 1);
}

// ---- K16 -------------------------------------------------------------------------------------

const std::array<uint16_t, 121 * 2> kSensorBInitA = {
    0x0103, 0x1, 0x0100, 0x0, 0x3621, 0x28, 0x3622, 0x2, 0x3633, 0xB5, 0x3634, 0xA4, 0x3635, 0xA0, 0x3305, 0x0,
    0x3306, 0x60, 0x3638, 0xB8, 0x3639, 0xC, 0x363A, 0x1F, 0x363B, 0x9, 0x363C, 0x5, 0x3E08, 0x7F, 0x3E09, 0x1F,
    0x33B5, 0x10, 0x4500, 0x59, 0x3211, 0x8, 0x335C, 0x57, 0x333A, 0xAA, 0x3D08, 0x0, 0x3621, 0x28, 0x330B, 0xD6,
    0x3303, 0x28, 0x3309, 0x28, 0x333A, 0xA, 0x3633, 0x33, 0x3634, 0x42, 0x3622, 0x6, 0x3637, 0xF, 0x3908, 0x11,
    0x337F, 0x3, 0x3368, 0x3, 0x3369, 0x0, 0x336A, 0x0, 0x336B, 0x0, 0x3367, 0x8, 0x330E, 0x30, 0x3366, 0x7C,
    0x3E08, 0x3, 0x3E09, 0x10, 0x3638, 0x38, 0x3636, 0x25, 0x3625, 0x1, 0x320C, 0x7, 0x320D, 0x8, 0x391E, 0x0,
    0x330B, 0xB8, 0x3034, 0x5, 0x3301, 0xF, 0x3306, 0x78, 0x3638, 0x28, 0x330A, 0x1, 0x330B, 0x80, 0x3633, 0x22,
    0x3634, 0x21, 0x3630, 0xC8, 0x3631, 0x86, 0x3E01, 0x3E, 0x3364, 0x5, 0x3630, 0xD8, 0x363C, 0x6, 0x3637, 0xE,
    0x330B, 0x90, 0x3638, 0x2F, 0x3306, 0xB8, 0x330B, 0xA8, 0x3309, 0x38, 0x331F, 0x1D, 0x3321, 0x1F, 0x335E, 0x1,
    0x335F, 0x3, 0x337C, 0x4, 0x337D, 0x6, 0x33A0, 0x5, 0x3301, 0x5, 0x3302, 0xFF, 0x3633, 0x2F, 0x3306, 0x58,
    0x330B, 0x6C, 0x3630, 0xA8, 0x3622, 0x2, 0x3638, 0xF, 0x3306, 0x68, 0x366E, 0x8, 0x366F, 0x2F, 0x3E23, 0x7,
    0x3E24, 0x10, 0x331D, 0xA, 0x333B, 0x0, 0x3357, 0x5A, 0x3309, 0xA8, 0x331F, 0x8D, 0x3321, 0x8F, 0x3631, 0x84,
    0x3038, 0xFF, 0x3213, 0x0, 0x391B, 0x4D, 0x337F, 0x3, 0x3368, 0x2, 0x3369, 0x0, 0x336A, 0x0, 0x336B, 0x0,
    0x3367, 0x8, 0x330E, 0x30, 0x3213, 0x2, 0x3802, 0x1, 0x3235, 0x3, 0x3236, 0xE6, 0x3F00, 0x7, 0x3F04, 0x6,
    0x3F05, 0xE4, 0x5780, 0xFF, 0x5781, 0x4, 0x5785, 0x18, 0x3622, 0x6, 0x3630, 0x28, 0x3313, 0x5, 0x3639, 0x9,
    0x0100, 0x1,
};
// Goes in after kSensorBInitA, since it replaces that table's values of 0x3D08 and 0x3908.
const std::array<uint16_t, 13 * 2> kSensorBInitB = {0x3039, 0x45, 0x303A, 0x60, kRegPause, 10, 0x3D01, 1,    0x3D08,
                                                    3,      0x3640, 0, 0x3641, 0,         0x3E03, 3, 0x3221, 0,
                                                    0x3900, 0xD5,   0x3902, 0x45, 0x3907, 0,  0x3908, 0};

HRESULT UsbModelK16::SetExpoTime(unsigned us) {
  uint64_t line = lineLength_;
  uint32_t lines = RoundedLines(us, 48, line);
  // A missing line length or a count of 0 to 5 gives the minimum of 6 lines.
  if (line == 0 || uint16_t(lines) <= 5) lines = 6;
  // The sensor's line count has 12 bits: a longer exposure takes fewer, longer lines.
  while (lines > 4095) {
    // With a line of 4200, 10000 lines become 5000 of 8400 and then 2500 of 16800. An odd count
    // loses its half line.
    lines >>= 1;
    line <<= 1;
  }
  // The frame stays at least 6 lines longer than the exposure: 994 lines get 1000, 2500 get 2506.
  const uint16_t frame = uint16_t(lines < 995 ? 1000 : lines + 6);
  // Compared with what the sensor holds, so a short exposure after a stretched one puts the normal
  // line back.
  if (line != lineLengthSet_) {
    lineLengthSet_ = uint32_t(line);
    SensorWrite(0x320C, uint16_t(line >> 8));
    SensorWrite(0x320D, uint16_t(line & 0xFF));
  }
  // The count is split 8 and 4 bits, the low four in the upper half of 0x3E02: 2500 = 0x9C4 goes
  // out as 0x9C and 0x40.
  const uint16_t table[] = {0x3E01, uint16_t((lines >> 4) & 0xFF), 0x3E02, uint16_t((lines & 0xF) << 4),
                            0x320E, uint16_t(frame >> 8),           0x320F, uint16_t(frame & 0xFF)};
  return SensorTable(table);
}

HRESULT UsbModelK16::SetExpoGain(unsigned short gain) {
  // Gain in sixteenths: 100 gives 16, 250 gives 40.
  const uint32_t v = uint32_t(gain) * 16 / 100;
  SensorWrite(0x3E08, uint16_t(v >> 8));
  return SensorWrite(0x3E09, uint16_t(v & 0xFF));
}

HRESULT UsbModelK16::SetSpeed(unsigned short level) {
  // Setting both fields drops any stretch left by a long exposure, as the sensor gets the plain
  // length here.
  lineLength_ = lineLengthSet_ = level == 1 ? 4200 : level == 2 ? 3000 : 6000;
  SensorWrite(0x320C, uint16_t(lineLength_ >> 8));
  return SensorWrite(0x320D, uint16_t(lineLength_ & 0xFF));
}

HRESULT UsbModelK16::InitSensor() {
  SoftReset(0x0103, 1, 10);
  HRESULT hr = SensorTable(kSensorBInitA);
  if (FAILED(hr) || FAILED(hr = SensorTable(kSensorBInitB))) return hr;
  const uint16_t w = uint16_t(ResolutionRow().width), h = uint16_t(ResolutionRow().height);
  // Has to follow the tables, which write other values to 0x3211 and 0x3213. Sizes go out high
  // byte first: 1280 = 0x0500 as 5 and 0.
  const uint16_t window[] = {0x3208, uint16_t(w >> 8), 0x3209, uint16_t(w & 0xFF), 0x320A, uint16_t(h >> 8),
                             0x320B, uint16_t(h & 0xFF), 0x3210, 0, 0x3211, 3, 0x3212, 0, 0x3213, 3};
  SensorTable(window);
  ReapplySpeed();
  return SensorWrite(0x3228, 0);
}
