/*
 * Drives two related sensor types through CmosFourteenMp, where k22_ and VariantB() choose the
 * tables, clocks and pauses; the Q13 and Q17 code supplies its own version of single steps.
 * Start-up checks the chip id, resets, loads a start list and the clock values, sets the window
 * and then applies the speed. ApplyWindow writes no line length: SetSpeed does, and keeps it in
 * lineLength_. Since ExposeAt divides by that value, a bin or skip change runs window, speed and
 * exposure in that order.
 */
#include "sdk/models/CmosK13K22.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Line lengths by speed level 0 to 3 (K13; 4500 above) and 0 to 5 (K22).
constexpr uint16_t kK13Usb3[4][4] = {
    {5700, 5100, 4800, 4500}, {3600, 3000, 2700, 2400}, {3300, 3000, 2400, 2400}, {2400, 2100, 1950, 1800}};
// In both K13 tables the fourth row serves resolution 2 while skipping; the third is resolution 2
// binned.
constexpr uint16_t kK13Usb2[4][4] = {
    {15000, 13200, 12300, 11400}, {8700, 7800, 6900, 6000}, {8700, 7800, 6900, 6000}, {7200, 6300, 5400, 4500}};
constexpr uint16_t kK22A[3][6] = {{13000, 13000, 11000, 13000, 11000, 10500},
                                  {6000, 6000, 5500, 6000, 5500, 5300},
                                  {3500, 3500, 3000, 3500, 3000, 2800}};
// Lines before binning: SetSpeed doubles them when it bins, so level 5 at resolution 1 writes 2400
// or 4800. The kK22A values go out as they stand.
constexpr uint16_t kK22B[3][6] = {
    {6600, 5700, 5400, 5100, 4800, 4500}, {4200, 3600, 3300, 3000, 2700, 2400}, {3000, 2700, 2400, 2100, 1800, 1500}};
constexpr uint16_t kK22Multiplier[6] = {80, 112, 112, 128, 128, 128};
// Clocks per microsecond, 0.75 times the kK22Multiplier entry of the same index. Changing one
// table alone would make exposures come out at the wrong length.
constexpr double kK22ClockA[6] = {60, 84, 84, 96, 96, 96};

struct WindowK13K22 {
  uint16_t firstColumn, lastColumn, firstRow, lastRow, width, height, frameLength;
};
constexpr WindowK13K22 kK13Windows[3] = {{288, 4383, 32, 3317, 4096, 3286, 3432},
                                         {288, 4381, 32, 3317, 2048, 1644, 1844},
                                         {288, 4377, 32, 3313, 1024, 822, 1000}};
constexpr WindowK13K22 kK22Windows[3] = {{288, 4383, 32, 3319, 4096, 3288, 3434},
                                         {288, 4381, 32, 3317, 2048, 1644, 1800},
                                         {288, 4377, 32, 3313, 1024, 822, 980}};

constexpr uint16_t kK13StartA[] = {0x0112, 0x0C0C, 0x301A, 0x0010, 0x3064, 0x0805, 0x31AE, 0x0301};
constexpr uint16_t kK13StartB[] = {0x0100, 0,      0x31C6, 0x8006, 0x0112, 0x0C0C, 0x31C0,
                                   0x06DB, 0x3140, 0x2214, 0x304A, 0x0010, kRegPause, 30};
constexpr uint16_t kK22StartA[] = {0x30E8, 0x8000, 0x0112, 0x0C0C, 0x301A, 0x0010, 0x3064,
                                   0x0805, 0x301E, 0x00A8, 0x31AE, 0x0301, 0x3176, 0x4000};
constexpr uint16_t kK22StartB[] = {0x0100, 0,      0x31C6, 0x8006, 0x0112, 0x0C0C, 0x31C0,
                                   0,      0x3140, 0x2214, 0x304A, 0x0010, kRegPause, 30};

// 0x0300, 0x0302, 0x0308, 0x030A, 0x0304, 0x0306.
using ClockList = std::array<uint16_t, 6>;
constexpr ClockList kK13ClockA3 = {4, 1, 8, 1, 6, 115}, kK13ClockA2 = {8, 2, 8, 4, 4, 128},
                    kK13ClockB = {4, 1, 12, 1, 8, 66}, kK22ClockAList = {8, 1, 8, 2, 4, 128},
                    kK22ClockBList = {4, 2, 12, 2, 8, 48};

// For a gain of 200 the third K22 factor gives 200 * 1560 / 1000 = 312, so c = 327, k = 3 and the
// code is 0x306D.
uint16_t GainCode(uint32_t x) {
  const uint32_t c = x * 105 / 100;
  for (uint32_t k = 1; k <= 4; ++k)
    if (c < 127 * k) return uint16_t((k << 12) + c / k);
  return 127;
}

}  // namespace

CmosFourteenMp::CmosFourteenMp(const char16_t* path, CameraConfig* config, const DeviceModel* model, bool usb2Camera)
    : CmosTenMp(path, config, model, usb2Camera ? 2 : 1, 4500, usb2Camera, usb2Camera),
      legacyBeforeStart_(!usb2Camera),
      clockSettle_(!usb2Camera),
      stillRunWord_(!usb2Camera),
      k22_(usb2Camera) {
  builtinLinear_ = &BuiltinCurve('F');
  writtenLine_ = 4500;
}

HRESULT UsbModelK22::NewOpen() {
  HRESULT hr = CmosModel::NewOpen();
  if (SUCCEEDED(hr)) variantB_ = ReadStatusBit();
  return hr;
}

// Both write only 16 bits of the line count: longer exposures take half as many lines of
// twice the length.
double CmosFourteenMp::ExposureClock(unsigned level) const {
  if (k22_) return VariantB() ? 36.0 : kK22ClockA[std::min(level, 5u)];
  return VariantB() ? 99.0 : 95.83;
}

std::array<uint16_t, 6> CmosFourteenMp::ClockValues() const {
  const bool b = VariantB();
  return k22_ ? (b ? kK22ClockBList : kK22ClockAList) : b ? kK13ClockB : Usb3Row() ? kK13ClockA3 : kK13ClockA2;
}

// K13 and Q17 count 1340 clocks less.
HRESULT CmosFourteenMp::ExposeAt(unsigned us, unsigned level) {
  double lines = double(us) * ExposureClock(level);
  if (!k22_) lines -= 1340;
  lines /= double(lineLength_);
  // For K13 outside variant B with a line of 4500, 10000 us gives (958300 - 1340) / 4500 = 212
  // lines. Times that do not exceed the 1340 clocks give 0, and the cap at 4.0e9 keeps the
  // conversion to an integer in range before FitLines halves the count.
  uint64_t count = lines > 0 ? uint64_t(std::min(lines, 4.0e9)) : 0, line = lineLength_;
  FitLines(count, line);
  HoldLine(uint32_t(line));
  return SensorWrite(0x3012, uint16_t(count));
}

HRESULT CmosFourteenMp::SetExpoGain(unsigned short gain) {
  return k22_ ? WriteGains(GainCode, gain, 1515, 1560) : WriteGains(GainCode, gain);
}

HRESULT CmosFourteenMp::SetSpeed(unsigned short level) {
  const uint8_t res = std::min<uint8_t>(Resolution(), 2);
  const bool bin = res != 0 && !SkipFlag();
  uint16_t line;
  if (!k22_) {
    const unsigned row = res == 2 && SkipFlag() ? 3 : res;
    line = level > 3 ? 4500 : Usb3Row() ? kK13Usb3[row][level] : kK13Usb2[row][level];
    // Variant B on USB 3 departs from the table at resolution 2: level 2 takes 2700 instead of
    // 2400 binned and 1800 instead of 1950 skipping, and level 3 skipping takes 1500 instead of
    // 1800.
    if (VariantB() && Usb3Row() && res == 2 && level == 2) line = SkipFlag() ? 1800 : 2700;
    if (VariantB() && Usb3Row() && res == 2 && level == 3 && SkipFlag()) line = 1500;
    HRESULT hr = SensorWrite(0x300C, line);
    if (FAILED(hr)) return hr;
    PauseMs(20);
  } else if (VariantB()) {
    line = uint16_t(kK22B[res][std::min<unsigned>(level, 5)] << (bin ? 1 : 0));
    SensorWrite(0x300C, line);
    PauseMs(20);
  } else {
    line = kK22A[res][std::min<unsigned>(level, 5)];
    // The multiplier changes while 0x0100 is 0, with a pause before it is set again. The other
    // branches change only the line length and leave 0x0100 alone.
    const uint16_t table[] = {0x0100, 0, 0x0306, kK22Multiplier[std::min<unsigned>(level, 5)], 0x300C, line,
                              kRegPause, 30, 0x0100, 0x0100};
    HRESULT hr = SensorTable(table);
    if (FAILED(hr)) return hr;
  }
  // A failed write in the branches that check for it returns before this, so ExposeAt goes on
  // counting with the previous line.
  lineLength_ = writtenLine_ = line;
  return S_OK;
}

void CmosFourteenMp::ApplyWindow() {
  const uint8_t res = std::min<uint8_t>(Resolution(), 2);
  const WindowK13K22& w = (k22_ ? kK22Windows : kK13Windows)[res];
  const bool b = VariantB(), bin = res != 0 && !SkipFlag();
  // Variant B puts out four more columns: at full size the sensor window becomes 286 to 4385,
  // which is 4100 columns, and the bridge gets 4100 / 4 - 3 = 1022. FpgaWindow is given the width
  // without the extra four.
  const uint16_t width = uint16_t(w.width + (b ? 4 : 0));
  SensorWrite(0x0100, 0);
  if (b && !k22_) {
    FpgaWindow(w.width, w.height);
    BridgeWrite(0, uint16_t(width / 4 - 3));
    PauseMs(30);
  } else if (b) {
    uint8_t answer = 0;
    // The request carries the resolution; the byte it returns is not looked at.
    VenReq({kUsbIn, 0x2F, res, 0}, &answer, 1, nullptr, true);
  }
  const uint16_t k = res == 0 ? 1 : res == 1 ? 3 : 7;
  const bool modeA = k22_ && !b;
  // At resolution 1 binned, K22 outside variant B gets 195 + 2048 = 0x08C3 and the others 195 +
  // 512 + 1024 = 0x06C3.
  const uint16_t mode = modeA ? uint16_t(65 * k + (bin ? 2048 : 0)) : uint16_t(65 * k + 512 + (bin ? 1024 : 0));
  std::vector<uint16_t> table = {0x0344, uint16_t(b ? 286 : w.firstColumn), 0x0348, uint16_t(w.lastColumn + (b ? 2 : 0)),
                                 0x0346, w.firstRow, 0x034A, w.lastRow};
  if (k22_) {
    table.insert(table.end(), {0x3040, mode});
    if (modeA) table.insert(table.end(), {0x3016, uint16_t(bin ? 0x0212 : 0x0111)});
  }
  table.insert(table.end(), {0x0400, 0, 0x0404, 16, 0x034C, width, 0x034E, w.height});
  if (!k22_) table.insert(table.end(), {0x3040, mode});
  table.insert(table.end(), {0x300A, w.frameLength});
  HeldTable(table);
}

HRESULT CmosFourteenMp::IdentifyAndProgram() {
  HRESULT hr = TimedChipId({.id = 0x2E, .pauseMs = 50, .timeoutMs = 3000, .readFirst = true, .anyWithOption = true},
                           [this](uint16_t& got) {
                             uint16_t v = 0;
                             if (FAILED(SensorRead(0x0000, &v))) {
                               got = 0xFFFF;
                               return false;
                             }
                             got = v;
                             // Only the high byte is compared, so ids from 0x2E00 to 0x2EFF pass.
                             // The caller receives the whole value in got, or 0xFFFF when the read
                             // failed.
                             return (v >> 8) == 0x2E;
                           });
  if (FAILED(hr)) return hr;
  const bool b = VariantB();
  SoftReset(0x0103, 0x0100, k22_ ? 100 : 30);
  hr = k22_ ? SensorTable(b ? std::span<const uint16_t>(kK22StartB) : std::span<const uint16_t>(kK22StartA))
            : SensorTable(b ? std::span<const uint16_t>(kK13StartB) : std::span<const uint16_t>(kK13StartA));
  if (FAILED(hr) || FAILED(hr = SensorWrite(0x0100, 0))) return hr;
  SensorWrite(0x0104, 0x0100);
  if (k22_) PauseMs(10);
  const ClockList c = ClockValues();
  const uint16_t clock[] = {0x0300, c[0], 0x0302, c[1], 0x0308, c[2], 0x030A, c[3], 0x0304, c[4], 0x0306, c[5]};
  if (FAILED(hr = SensorTable(clock))) return hr;
  if (clockSettle_) PauseMs(5);
  SensorWrite(0x0104, 0);
  PauseMs(20);
  ApplyWindow();
  SensorWrite(0x301A, b ? 0x001E : 0x10DE);
  PauseMs(30);
  return S_OK;
}

HRESULT CmosFourteenMp::InitSensor() {
  if (legacyBeforeStart_ && VariantB()) {
    bLegacyInit(3);
    PauseMs(30);
  }
  HRESULT hr = IdentifyAndProgram();
  if (FAILED(hr)) return hr;
  ReapplySpeed();
  if (k22_) PauseMs(10);
  // ApplyWindow leaves 0x0100 at 0, while the K22 speed table may already have set it. Clearing it
  // first gives the same restart in both cases.
  static constexpr uint16_t kRun[] = {0x0100, 0, kRegPause, 10, 0x0100, 0x0100, kRegPause, 10};
  return SensorTable(kRun);
}

HRESULT CmosFourteenMp::SetBinSkip() {
  SensorWrite(0x0100, 0);
  if (k22_) PauseMs(10);
  ApplyWindow();
  ReapplySpeed();
  SensorWrite(0x0100, 0x0100);
  if (k22_) PauseMs(10);
  return ReapplyExposure();
}

void CmosFourteenMp::SetStillMode(uint8_t resolution, bool entering, bool) {
  SelectResolution(resolution);
  PauseMs(10);
  // Level 0 matters only for K22 outside variant B, where it selects 60 clocks per microsecond.
  StillSpeed(entering, [this](uint32_t t) { ExposeAt(t, 0); });
  ApplyWindow();
  PauseMs(100);
  if (!stillRunWord_)
    SensorWrite(0x0100, 0x0100);
  else
    SensorWrite(0x301A, VariantB() ? 0x001E : 0x10DE);
  PauseMs(100);
}

int CmosFourteenMp::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  return ReadImageTwiceForStill(frame, width, height, stop, FrameExtra(), !k22_ || VariantB());
}

void UsbModelK13::StopSensor() {
  bLegacyInit(0);
  PauseMs(10);
  SensorWrite(0x0100, 0);
  PauseMs(20);
}

// ---- Q13 -------------------------------------------------------------------------------------

namespace {

// Line lengths by speed level 0 to 5 and resolution: variant, then the plain hardware.
constexpr uint16_t kQ13Variant[6][3] = {{6000, 4200, 3000}, {5700, 3600, 2700}, {5400, 3300, 2400},
                                        {5100, 3000, 2100}, {4800, 2700, 1800}, {4500, 2400, 1500}};
constexpr uint16_t kQ13Plain[6][3] = {{9300, 5200, 3200}, {9100, 5000, 3000}, {8900, 4800, 2800},
                                      {8700, 4600, 2600}, {8500, 4400, 2400}, {8300, 4200, 2200}};
constexpr ClockList kQ13ClockK1 = {4, 2, 12, 2, 8, 48}, kQ13ClockK2 = {8, 2, 8, 4, 4, 128};

}  // namespace

std::array<uint16_t, 6> UsbModelQ13::ClockValues() const { return VariantB() ? kQ13ClockK1 : kQ13ClockK2; }

HRESULT UsbModelQ13::SetSpeed(unsigned short level) {
  const uint8_t res = Resolution();
  // Guards both table indexes. A level above 5 or a resolution above 2 falls back to 4500, which
  // variant B still doubles to 9000 when binning.
  const bool known = level <= 5 && res <= 2;
  uint16_t line;
  if (VariantB()) {
    line = known ? kQ13Variant[level][res] : 4500;
    if (res != 0 && !SkipFlag()) line = uint16_t(line * 2);
    SensorWrite(0x300C, line);
    PauseMs(20);
  } else {
    line = known ? kQ13Plain[level][res] : 4500;
    const uint16_t table[] = {0x0100, 0, 0x300C, line, kRegPause, 20, 0x0100, 0x0100, kRegPause, 30};
    SensorTable(table);
  }
  lineLength_ = writtenLine_ = line;
  return S_OK;
}

// ---- Q17 -------------------------------------------------------------------------------------

HRESULT UsbModelQ17::NewOpen() {
  HRESULT hr = OpenAndResetPort();
  if (FAILED(hr)) return hr;
  if (VariantB()) ReadDeviceVersion();
  return S_OK;
}

// A null out is accepted and still returns S_OK, so a caller can use this just to ask whether the
// version is available.
HRESULT UsbModelQ17::GetFpgaVersion(uint16_t* out) {
  if (!NewFpga()) return E_NOTIMPL;
  if (out) *out = DeviceVersion();
  return S_OK;
}

void UsbModelQ17::FpgaWindow(uint16_t w, uint16_t h) {
  if (!FpgaWindows()) return;
  BridgeWrite(0x2000, std::min<uint8_t>(Resolution(), 2));
  // Pairs of bridge address and value, hence the step of two below. The width goes out in units of
  // four: 4096 >> 2 = 1024.
  const uint16_t table[] = {0xA200, uint16_t(w >> 2), 0xA400, h, 0xA600, 1, 0xA800, 0};
  for (size_t i = 0; i < std::size(table); i += 2) BridgeWrite(table[i], table[i + 1]);
}

HRESULT UsbModelQ17::SetBinSkip() {
  SensorWrite(0x0100, 0);
  ApplyWindow();
  // ApplyWindow may have set 0x2000 through FpgaWindow. It is held at 0 while the speed changes
  // and the sensor restarts, and receives 1 or 2 only once 0x0100 is set again.
  if (FpgaWindows()) BridgeWrite(0x2000, 0);
  ReapplySpeed();
  SensorWrite(0x0100, 0x0100);
  if (FpgaWindows()) BridgeWrite(0x2000, Resolution() == 1 ? 1 : 2);
  return ReapplyExposure();
}
