/*
 * Turns resolution, speed level, exposure time and gain into register writes for three camera
 * sensors and brings each one up from its stopped state. A start ends by reapplying the speed,
 * because the exposure register counts lines, time x clock / line length, and the line length
 * follows the speed level. Q01 keeps that length in lineLength_, which SetSpeed sets and
 * SetExpoTime reads, so speed has to come before exposure; Q02 and Q18 look it up at each
 * exposure. Q01 also branches on the device version read at open and on a sensor bit read at
 * start.
 */
#include "sdk/models/CmosQ01Q02Q18.h"

#include <algorithm>
#include <cmath>

#include "sdk/usb/UsbLog.h"

// ---- Q01 -------------------------------------------------------------------------------------

namespace {

// Standby, the analogue set-up and the temperature sensor's start; the values of 0x31BE,
// 0x31C0, 0x3F3C, 0x3ED2, 0x31E0, 0x31E6 and 0x3EDE are this system's own.
constexpr uint16_t kQ01Init[] = {0x0100, 0,      0x31BE, 0xC007, 0x31AE, 0x0304, 0x31C6, 0x8002, 0x31C0, 0x0000,
                                 0x0112, 0x0C0C, 0x3F3C, 0x0003, 0x3ED2, 0xFA86, 0x31E0, 0x0741, 0x31E6, 0x0000,
                                 0x3EDE, 0x6664, 0x30B4, 0x0001, 0x30B4, 0x0011};
constexpr uint16_t kQ01Final[] = {0x301A, 0x10, 0x301E, 0, 0x301A, 0x1E, kRegPause, 30};
constexpr uint16_t kQ01Clock[] = {0x0306, 100, 0x0302, 1, 0x0300, 6, 0x030A, 1, 0x0308, 12, 0x0104, 0, kRegPause, 30};
static_assert(std::size(kQ01Init) == 13 * 2 && std::size(kQ01Final) == 4 * 2 && std::size(kQ01Clock) == 7 * 2);

// Line lengths by speed level 0 to 3 and resolution: the older FPGA, then the newer one.
constexpr uint32_t kQ01LinesOld[4][3] = {{18000, 9500, 7600}, {15000, 8000, 6600}, {12000, 6500, 5600}, {9000, 5000, 4600}};
constexpr uint32_t kQ01LinesNew[4][3] = {
    {24000, 14500, 13400}, {20000, 12000, 12000}, {17000, 10000, 10000}, {12500, 8000, 8000}};
// Tenths by which SetSpeed stretches the line on rows without a fast-link flag, by resolution: 32
// means 3.2 times.
constexpr uint32_t kQ01Scale[3] = {32, 26, 14};

// Readout mode of a resolution (binned unless skipping).
uint16_t Q01Mode(uint8_t res, bool skip) {
  // Gives 0x41 for the whole frame, 0x28C3 binned or 0x20C3 skipping at half size, and 0x29C7 or
  // 0x21C7 at quarter size.
  if (res == 0) return 0x41;
  return uint16_t(0x2000 + (skip ? 0 : 0x800) + (res == 1 ? 0xC3 : 0x1C7));
}

}  // namespace

// The version has to be read here, before the sensor start: NewFpga() compares it with 0x0501 to
// 0x0FFF, and clocks, window, line length and exposure branch on the answer.
HRESULT UsbModelQ01::NewOpen() {
  HRESULT hr = OpenAndResetPort();
  if (FAILED(hr)) return hr;
  ReadDeviceVersion();
  return S_OK;
}

// The chip answers 0x0050 in register 0; a failed read counts as 0xFFFF. 50 ms after each miss,
// more than 3 s in all.
HRESULT UsbModelQ01::StartSensorOnly() {
  HRESULT hr = TimedChipId({.id = 0x0050, .pauseMs = 50, .timeoutMs = 3001, .readFirst = true, .anyWithOption = true},
                           [this](uint16_t& got) {
                             if (FAILED(SensorRead(0x0000, &got))) got = 0xFFFF;
                             return got == 0x0050;
                           });
  if (FAILED(hr)) return hr;
  if (NewFpga()) BridgeWrite(0x4000, 1);
  uint16_t v = 0;
  // Bit 13 decides the clock divider in SetupClocks and later the doubling of line and clock, so
  // it is read before both. A failed read counts as 0.
  sensorFlag_ = SUCCEEDED(SensorRead(0x3064, &v)) ? (v >> 13) & 1 : 0;
  if (FAILED(hr = SetupClocks()) || FAILED(hr = SensorTable(kQ01Init))) return hr;
  WriteFormat();
  return SensorTable(kQ01Final);
}

// With the newer FPGA, WriteFormat has already reapplied the speed through WriteWindow; the older
// path writes no speed, so it is done here.
HRESULT UsbModelQ01::InitSensor() {
  HRESULT hr = StartSensorOnly();
  if (FAILED(hr)) return hr;
  ReapplySpeed();
  return S_OK;
}

// Only a failure of the first write is passed on. Register 0x0104 holds 0x0100 while the dividers
// are written and goes back to 0 afterwards.
HRESULT UsbModelQ01::SetupClocks() {
  HRESULT hr = SensorWrite(0x0100, 0);
  if (FAILED(hr)) return hr;
  SensorWrite(0x0104, 0x0100);
  if (NewFpga()) {
    SensorWrite(0x0304, 6);
    SensorTable(kQ01Clock);
  } else {
    SensorWrite(0x0304, 8);
    SensorWrite(0x0306, 0x46);
    const uint16_t div = sensorFlag_ || Usb3Row() ? 1 : 2;
    SensorWrite(0x0302, div);
    SensorWrite(0x030A, div);
    SensorWrite(0x0300, 4);
    SensorWrite(0x0308, 12);
  }
  SensorWrite(0x0104, 0);
  PauseMs(30);
  return S_OK;
}

void UsbModelQ01::WriteFormat() {
  const uint8_t res = Resolution();
  const uint16_t w = uint16_t(ResolutionRow().width), h = uint16_t(ResolutionRow().height);
  const uint16_t mode = Q01Mode(res, SkipFlag());
  if (NewFpga()) {
    BridgeWrite(0x2000, res);
    WriteWindow(w, h);
    SensorWrite(0x3040, uint16_t(0x4000 + mode));
    return;
  }
  // For 4912 columns the bridge gets 4916 / 4 - 3 = 1226. If either bridge write fails, the sensor
  // window stays as it was.
  if (FAILED(BridgeWrite(0, uint16_t(((w + 4) >> 2) - 3))) || FAILED(BridgeWrite(1, h))) return;
  // The window starts at 8, so at full size it ends at w + 11 and h + 9 to span the w + 4 columns
  // and h + 2 rows given in 0x034C and 0x034E.
  const uint16_t x = res == 0 ? w + 11 : res == 1 ? 2 * w + 9 : 4 * w + 5;
  const uint16_t y = res == 0 ? h + 9 : res == 1 ? 2 * h + 7 : 4 * h + 3;
  const uint16_t table[] = {0x0104, 0x0100, 0x0344, 8,      0x0348, x,      0x0346, 8,
                            0x034A, y,      0x0400, 0,      0x0404, 0x10,   0x034C, uint16_t(w + 4),
                            0x034E, uint16_t(h + 2), 0x3040, mode, 0x0340, uint16_t(h + 500), 0x0104, 0};
  SensorTable(table);
}

// The newer FPGA crops: the sensor reads a little more than the window.
HRESULT UsbModelQ01::WriteWindow(uint16_t w, uint16_t h) {
  const uint8_t res = Resolution();
  // Stored before the speed is reapplied, because that step also runs SetExpoTime, which writes
  // frameLines_ + 100 to 0x0340.
  frameLines_ = h;
  const uint16_t fpga[] = {0xA200, uint16_t(w >> 2), 0xA400, h, 0xA600, 1, 0xA800, uint16_t(res <= 1 ? 2 : 0)};
  for (size_t i = 0; i < std::size(fpga); i += 2)
    if (FAILED(BridgeWrite(fpga[i], fpga[i + 1]))) return ReapplySpeed();
  // Counted from 0, so 4912 x 3684 ends at 4915 and 3691, which is 4916 columns and 3692 rows.
  const uint16_t xe = res == 0 ? w + 3 : res == 1 ? 2 * w + 5 : 4 * w + 9;
  const uint16_t ye = res == 0 ? h + 7 : res == 1 ? 2 * h + 13 : 4 * h + 25;
  const uint16_t table[] = {0x0104, 0x0100, 0x0344, 0, 0x0348, xe, 0x0346, 0, 0x034A, ye,
                            0x034C, uint16_t(w + 4), 0x034E, uint16_t(h + 8), 0x0104, 0};
  SensorTable(table);
  return ReapplySpeed();
}

// A row count above 16 bits halves while the line doubles, as far as the 16-bit line register
// holds; beyond that the sensor exposes the longest the two registers allow (a wrapped line would
// expose a fraction of the time asked). 0x300C is written only when the line changes.
HRESULT UsbModelQ01::SetExpoTime(unsigned us) {
  const bool newFpga = NewFpga();
  if (newFpga) SensorWrite(0x0340, uint16_t(frameLines_ + 100));
  // Starts from the speed's line length on each call, not from a stretched one, so a shorter
  // exposure gets the normal line back.
  uint64_t line = lineLength_;
  uint64_t clock = newFpga ? 267 : 210;
  // The same condition doubles the line in SetSpeed, so the row count for a given time stays the
  // same.
  if (sensorFlag_ == 0 && (newFpga || Usb3Row())) clock *= 2;
  const double q = line ? std::floor(double(us) * double(clock) / double(line) + 0.5) : 0;
  uint64_t n = q >= 4294967296.0 ? 0 : uint64_t(q);
  while (n > 0xFFFF && line * 2 <= 0xFFFF) {
    n /= 2;
    line *= 2;
  }
  n = std::min<uint64_t>(n, 0xFFFF);
  if (line != lineLengthSet_) {
    lineLengthSet_ = uint32_t(line);
    SensorWrite(0x300C, uint16_t(line));
  }
  return SensorWrite(0x3012, uint16_t(n));
}

// Gain 100 at full size gives b = 140, d = 100 and f = 9, and the register takes 64 x 140 / 100 =
// 89, then 89 x 128 + 9 = 11401. The division has to come before the multiplication by 128, which
// leaves the low seven bits to f.
HRESULT UsbModelQ01::SetExpoGain(unsigned short gain) {
  uint32_t b = uint32_t(gain) * 11 / 10 + 30;
  if (Resolution() != 0) b /= 2;
  const uint32_t d = b < 200 ? 100 : b < 300 ? 200 : b < 400 ? 300 : 400;
  const uint32_t f = b < 200 ? 9 : b < 300 ? 10 : b < 400 ? 14 : 122;
  const uint16_t table[] = {0x0104, 0x0100, 0x305E, uint16_t(64 * b / d * 128 + f), 0x0104, 0};
  return SensorTable(table);
}

// An unknown level or resolution takes 9000. Level 0 at full size on the older FPGA without a fast
// link gives 18000 x 3.2 = 57600, which still fits the 16-bit register.
HRESULT UsbModelQ01::SetSpeed(unsigned short level) {
  const uint8_t res = Resolution();
  const bool known = level <= 3 && res <= 2;
  const bool newFpga = NewFpga(), flagged = Usb3Row();
  uint32_t m = known ? (newFpga ? kQ01LinesNew : kQ01LinesOld)[level][res] : 9000;
  if (!flagged && res <= 2) {
    m = m * kQ01Scale[res] / 10;
    // 24000 x 3.2 would be 76800; the cap leaves room for the doubling below, 60000 at most.
    if (newFpga) m = std::min<uint32_t>(m, 30000);
  }
  if (sensorFlag_ == 0 && (newFpga || flagged)) m *= 2;
  lineLength_ = lineLengthSet_ = m;
  const uint16_t table[] = {0x0104, 0x0100, 0x0342, uint16_t(m), 0x0104, 0};
  return SensorTable(table);
}

void UsbModelQ01::StopSensor() {
  SensorWrite(0x0100, 0);
  PauseMs(20);
  bLegacyInit(0);
  PauseMs(10);
}

// The resolution is selected first because the format step of the start reads it. After the reset
// the whole start runs again, through StartSensorOnly, and the speed is then chosen here.
void UsbModelQ01::SetStillMode(uint8_t resolution, bool entering, bool) {
  SelectResolution(resolution);
  PauseMs(10);
  SoftReset(0x0103, 0x0100, 30);
  StartSensorOnly();
  if (Settings()) {
    if (entering) {
      // Speed goes before exposure, which divides by the line length set here. The model's own
      // SetSpeed leaves the stored level alone, so ReapplySpeed can bring it back when the still
      // is over.
      SetSpeed(0);
      Settings()->CallExpoTime();
      Settings()->CallExpoGain();
    } else {
      ReapplySpeed();
      Settings()->CallExpoBoth();
    }
  }
  PauseMs(200);
}

// The result is linear in the register and truncated: 360 gives (360 - 331.92) x 8.156 = 229. It
// is stored only after both transfers succeed.
HRESULT UsbModelQ01::GetTemperature(short* temperature) {
  HRESULT hr = SensorWrite(0x30B4, 0x11);
  uint16_t v = 0;
  if (FAILED(hr) || FAILED(hr = SensorRead(0x30B2, &v))) return hr;
  if (temperature) *temperature = short(int32_t((double(v) - 331.92) * 8.15594160345812));
  return S_OK;
}

HRESULT UsbModelQ01::GetFpgaVersion(uint16_t* out) {
  if (!NewFpga()) return E_NOTIMPL;
  if (out) *out = DeviceVersion();
  return S_OK;
}

// ---- Q02 -------------------------------------------------------------------------------------

namespace {

// StopSensor also writes 1 to 0x0D, so the return to 0 here ends an earlier stop.
constexpr uint16_t kQ02Init[] = {0x0D, 1, kRegPause, 100, 0x0D, 0, kRegPause, 100, 0x07, 0x3002};

// Three linear pieces: 100 gives 40, 400 gives 80 + 128 = 208, and 640 gives 64 + 384 = 448. Input
// outside 80 to 1282 gives 40, the code of 100.
uint16_t GainCodeA(uint32_t x) {
  if (x >= 80 && x < 320) return uint16_t(2 * x / 5);
  if (x >= 320 && x < 640) return uint16_t(x / 5 + 128);
  if (x >= 640 && x <= 1282) return uint16_t(x / 10 + 384);
  return 40;
}

}  // namespace

// The id is read once, without polling; the ServiceMode option lets the start go on after a wrong
// answer.
HRESULT UsbModelQ02::InitSensor() {
  uint16_t id = 0;
  if (FAILED(SensorRead(0x0000, &id)) || id != 0x8243) {
    if (!PrivateFlagSet(ServiceMode)) {
      USB_LOG(LogClassError, "%s: chipid timeout, chipid = 0x%04hx", "InitSensor", id);
      return kChipIdTimeout;
    }
  }
  HRESULT hr = SensorTable(kQ02Init);
  if (FAILED(hr)) return hr;
  const uint16_t mode = Resolution() ? 0x1018 : 0x1000;
  SensorWrite(0x20, mode);
  SensorWrite(0x20, mode);
  ReapplySpeed();
  return bLegacyInit(3);
}

HRESULT UsbModelQ02::SetExpoTime(unsigned us) {
  const uint16_t s = SpeedLevel();
  const bool reduced = Resolution() != 0;
  // Levels 1 and 2 have three quarters and half of the level 0 line. At full size 10 ms is 240000
  // / 3536 = 68 lines at level 0 and 136 at level 2.
  const uint32_t line = s == 2 ? (reduced ? 1128 : 1768) : s == 1 ? (reduced ? 1692 : 2652) : (reduced ? 2256 : 3536);
  return SensorWrite(0x09, uint16_t(RoundedLines(us, 24, line)));
}

HRESULT UsbModelQ02::SetExpoGain(unsigned short gain) {
  // Gain 100 is written as the codes 40, 58, 52 and 40.
  const uint16_t table[] = {0x2B, GainCodeA(gain), 0x2C, GainCodeA(gain * 146u / 100), 0x2D,
                            GainCodeA(gain * 131u / 100), 0x2E, GainCodeA(gain)};
  return SensorTable(table);
}

HRESULT UsbModelQ02::SetSpeed(unsigned short level) {
  SensorWrite(0x0A, level == 0 ? 2 : level == 1 ? 1 : 0);
  return S_OK;
}

// ---- Q18 -------------------------------------------------------------------------------------

namespace {

constexpr auto kQ18Start = WideSensorStart(30);
// Line lengths by speed level 0 to 5: whole, half, half with the moved window.
constexpr uint16_t kQ18Lines[3][6] = {{11472, 6336, 5736, 3468, 3168, 2868},
                                      {7376, 4388, 3688, 2494, 2194, 1844},
                                      {6072, 3736, 3036, 2168, 1868, 1518}};
// Horizontal blanking at whole and half size, and the clock word, by speed level.
constexpr uint16_t kQ18Blanking[6][2] = {{899, 349}, {1199, 699}, {899, 349}, {1499, 999}, {1199, 699}, {899, 349}};
constexpr uint16_t kQ18Clock[6] = {0x8002, 0x8001, 0x8001, 0x8000, 0x8000, 0x8000};

}  // namespace

HRESULT UsbModelQ18::InitSensor() {
  HRESULT hr = SensorTable(kQ18Start);
  if (FAILED(hr)) return hr;
  WriteFormat();
  ReapplySpeed();
  return S_OK;
}

// The full window is written first, so a moved half-size window from before is undone in the other
// modes.
void UsbModelQ18::WriteFormat() {
  static constexpr uint16_t kWindow[] = {0x01, 188, 0x02, 256, 0x03, 1199, 0x04, 1599};
  if (FAILED(SensorTable(kWindow))) return;
  const uint8_t res = Resolution();
  if (res == 0) {
    static constexpr uint16_t kWhole[] = {0x22, 0, 0x23, 0};
    SensorTable(kWhole);
  } else if (res == 1) {
    panOffsetChanged_ = 0;
    if (panEnable_) {
      // The moved window reads 800 x 600 pixels without binning; 799 and 599 are the sizes less
      // one.
      const uint16_t moved[] = {0x22, 0, 0x23, 0, 0x01, uint16_t(panY_ + 188), 0x02, uint16_t(panX_ + 256),
                                0x03, 599, 0x04, 799};
      SensorTable(moved);
    } else {
      static constexpr uint16_t kBinned[] = {0x22, 0x11, 0x23, 0x11};
      SensorTable(kBinned);
    }
  }
}

// The level is a parameter so that a still can be exposed for level 0 while the settings keep
// theirs. At full size 10 ms is 480000 / 11472 = 42 lines at level 0 and 167 at level 5.
HRESULT UsbModelQ18::ExposeAt(unsigned us, unsigned level) {
  const uint8_t res = Resolution();
  const unsigned s = std::min(level, 5u);
  const uint32_t line = res == 0 ? kQ18Lines[0][s] : res == 1 ? kQ18Lines[panEnable_ ? 2 : 1][s] : 2868;
  return SensorWrite(0x09, uint16_t(RoundedLines(us, 48, line)));
}

HRESULT UsbModelQ18::SetExpoGain(unsigned short gain) {
  const uint16_t v = WideSensorGain(gain);
  const uint16_t table[] = {0x2B, v, 0x2C, v, 0x2D, v, 0x2E, v};
  return SensorTable(table);
}

HRESULT UsbModelQ18::SetSpeed(unsigned short level) {
  if (level > 5) return E_INVALIDARG;
  const uint8_t res = Resolution();
  if (res <= 1) {
    SensorWrite(0x05, kQ18Blanking[level][res]);
    SensorWrite(0x06, res == 0 ? 100 : 150);
  }
  SensorWrite(0x0A, kQ18Clock[level]);
  return S_OK;
}

void UsbModelQ18::SetStillMode(uint8_t resolution, bool entering, bool) {
  SelectResolution(resolution);
  PauseMs(10);
  if (entering) {
    SetSpeed(0);
    PauseMs(5);
    // Both pipelines write the same register, so the 16-bit pipeline's time, where there is one,
    // comes last and stands.
    ForPipelineExposures([this](uint32_t t) { ExposeAt(t, 0); });
  } else {
    ReapplySpeed();
  }
  WriteFormat();
  SensorWrite(0x0B, 1);
  PauseMs(5);
}

// Nothing is sent here; WriteFormat uses the stored values. The clamp keeps the half-size window
// on the sensor, as 800 + 800 = 1600 and 600 + 600 = 1200.
HRESULT UsbModelQ18::SetPosition(int enable, int x, int y) {
  const uint32_t cx = uint32_t(std::clamp(x, 0, 800)), cy = uint32_t(std::clamp(y, 0, 600));
  if (cx != panX_ || cy != panY_) panOffsetChanged_ = 1;
  panEnable_ = enable != 0;
  panX_ = cx;
  panY_ = cy;
  return S_OK;
}

HRESULT UsbModelQ18::GetPosition(int* enable, int* x, int* y) {
  if (enable) *enable = int(panEnable_);
  if (x) *x = int(panX_);
  if (y) *y = int(panY_);
  return S_OK;
}
