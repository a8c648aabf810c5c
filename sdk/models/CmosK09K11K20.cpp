/*
 * Turns window, speed, gain and exposure settings into register/value pairs for a family of
 * 16-bit-register sensors; HeldTable sends a group between setting and clearing 0x0104. Exposure
 * is written as a count of lines, so it depends on lineLength_, which a window change replaces;
 * SetBinSkip and WriteRoiRegs therefore apply the exposure again after the window. UsbModelK09
 * programs its window straight from fixed tables, while UsbModelK20 computes window, readout mode
 * and line length together in ApplyWindow, for regions and stills alike.
 */
#include "sdk/models/CmosK09K11K20.h"

#include <algorithm>
#include <vector>

// ---- shared ----------------------------------------------------------------------------------

HRESULT CmosTenMp::HeldTable(std::span<const uint16_t> pairs) {
  HRESULT hr = SensorWrite(0x0104, 0x0100);
  if (FAILED(hr) || FAILED(hr = SensorTable(pairs))) return hr;
  return SensorWrite(0x0104, 0);
}

HRESULT CmosTenMp::WriteGains(uint16_t (*code)(uint32_t), unsigned short gain, uint32_t second, uint32_t third) {
  const uint16_t table[] = {0x3056, code(gain), 0x3058, code(gain * second / 1000), 0x305A, code(gain * third / 1000),
                            0x305C, code(gain)};
  return HeldTable(table);
}

// Code that writes 0x300C directly has to set writtenLine_ too, or a later call here may skip a
// write the sensor needs. The keepsLongLine_ path does without because it never comes here.
HRESULT CmosTenMp::HoldLine(uint32_t line) {
  if (line == writtenLine_) return S_OK;
  writtenLine_ = line;
  return SensorWrite(0x300C, uint16_t(line));
}

// ---- K09, K11, K24, K26 ----------------------------------------------------------------------

namespace {

// One window of the table: columns, rows, output size, frame length; line lengths on a USB 3
// row (binned, skipped) and a USB 2 row; USB 2 rows read two more sensor rows at full size.
struct WindowK09K11K20 {
  uint16_t firstColumn, lastColumn, firstRow, lastRow, lastRowUsb2, width, height, heightUsb2, frameLength;
  uint16_t lineBinned, lineSkipped, lineUsb2;
};
// In each row (last - first + k) / step gives the output size, with k 1, 3, 7 and step 1, 2, 4 by
// resolution: (3397 - 72 + 3) / 2 = 1664 columns. Change the ends and the sizes together.
constexpr WindowK09K11K20 kEightMp[2] = {
    {72, 3399, 8, 2555, 2557, 3328, 2548, 2550, 2800, 3470, 3470, 7800},
    {72, 3397, 8, 2549, 2557, 1664, 1272, 1276, 1500, 3400, 2040, 4000},
};
constexpr WindowK09K11K20 kTenMp[3] = {
    {72, 3655, 8, 2753, 2753, 3584, 2746, 2746, 3000, 3720, 3720, 8000},
    {72, 3653, 8, 2749, 2749, 1792, 1372, 1372, 1600, 3400, 2040, 4200},
    {72, 3649, 8, 2721, 2721, 896, 680, 680, 1000, 1700, 1200, 2100},
};
// Clocks per microsecond by speed level, 1.25 times the kMultiplier entry of the same index.
// ExposeAt counts with one and SetSpeed programs the other, so they change together.
constexpr uint32_t kPixelClock[4] = {50, 60, 70, 80};
constexpr uint16_t kMultiplier[4] = {40, 48, 56, 64};

constexpr uint16_t kStartup[] = {0x0100, 0,      0x0104, 0x0100, 0x0300, 4,      0x0302, 1,      0x0308, 8,
                                 0x030A, 1,      0x0304, 4,      0x0306, 64,     0x0104, 0,      0x316C, 0x0429,
                                 0x3174, 0x8000, 0x3E40, 0xDC05, 0x3E42, 0x6E22, 0x3E44, 0xDC22, 0x3E46, 0xFF00,
                                 0x3ED4, 0xF998, 0x3ED6, 0x9789, 0x3EDE, 0xE424, 0x3EE0, 0xA43F, 0x3EE2, 0xA4B7,
                                 0x3EEC, 0x1C21, 0x31AE, 0x0301, 0x301A, 0x0010, 0x3064, 0x0805, 0x301E, 0x00A8};

}  // namespace

// A gain of 300 gives c = 315, which is below 508, so the code is 0x1180 + 78 = 0x11CE. The last
// two ranges both divide by 8 and differ only in their base.
uint16_t GainCodeC(uint32_t x) {
  const uint32_t c = x * 105 / 100;
  if (c < 127) return uint16_t(0x1000 + c);
  if (c < 254) return uint16_t(0x1080 + c / 2);
  if (c < 508) return uint16_t(0x1180 + c / 4);
  if (c < 1016) return uint16_t(0x1980 + c / 8);
  if (c < 2032) return uint16_t(0x2980 + c / 8);
  return 105;
}

// Only ever raises the requested line. A binned K20 region 200 wide at resolution 1 and level 5
// asks for 2 * 200 + 916 = 1316 and gets 200 / 2 + 1632 = 1732.
uint32_t CmosTenMp::RegionLine(uint32_t line, uint32_t w, uint8_t res, bool skip) {
  if (res == 0) return std::max({line, 1648u, w / 2 + 1134});
  return std::max({line, skip ? 1134u : 1132u, w / 2 + (skip ? 1648u : 1632u)});
}

UsbModelK09::UsbModelK09(const char16_t* path, CameraConfig* config, const DeviceModel* model, bool tenMp,
                         bool keepsLongLine)
    : CmosTenMp(path, config, model, 1, 14880), tenMp_(tenMp), keepsLongLine_(keepsLongLine) {
  builtinLinear_ = &BuiltinCurve('E');
  writtenLine_ = 14880;
}

void UsbModelK09::ApplyWindow() {
  const uint8_t res = Resolution();
  const WindowK09K11K20& w = tenMp_ ? kTenMp[std::min<uint8_t>(res, 2)] : kEightMp[std::min<uint8_t>(res, 1)];
  const bool usb3 = Usb3Row(), bin = res != 0 && !SkipFlag();
  // 65 * k puts k in bits 0 to 2 and again in bits 6 to 8. Resolution 1 gives 195 + 1536 = 0x06C3
  // binned and 195 + 512 = 0x02C3 skipping.
  const uint16_t k = res == 0 ? 1 : res == 1 ? 3 : 7;
  const uint16_t table[] = {0x0344, w.firstColumn, 0x0348, w.lastColumn,
                            0x0346, w.firstRow,    0x034A, usb3 ? w.lastRow : w.lastRowUsb2,
                            0x0400, 0,             0x0404, 16,
                            0x034C, w.width,       0x034E, usb3 ? w.height : w.heightUsb2,
                            0x3040, uint16_t(65 * k + (bin ? 1536 : 512)),
                            0x300A, w.frameLength, 0x3170, 0x0071};
  HeldTable(table);
  WriteWindowLine();
}

HRESULT UsbModelK09::WriteWindowLine() {
  const uint8_t res = Resolution();
  const WindowK09K11K20& w = tenMp_ ? kTenMp[std::min<uint8_t>(res, 2)] : kEightMp[std::min<uint8_t>(res, 1)];
  lineLength_ = !Usb3Row() ? w.lineUsb2 : res != 0 && SkipFlag() ? w.lineSkipped : w.lineBinned;
  writtenLine_ = lineLength_;
  return SensorWrite(0x300C, uint16_t(lineLength_));
}

// The line doubles with the count halved while the count needs more than 16 bits. K26 keeps
// the longer line; the others return to the window's line at the next short exposure.
HRESULT UsbModelK09::ExposeAt(unsigned us, unsigned level) {
  uint64_t line = lineLength_;
  // A zero line gives a zero count instead of a division by zero. For K11 at resolution 2,
  // skipping on USB 3 at level 3, 2000000 us gives 159998990 / 1200 = 133332 lines, which FitLines
  // halves twice to 33333 with the line at 4800.
  uint64_t lines = line ? uint32_t(us * kPixelClock[std::min(level, 3u)] - 1010) / line : 0;
  FitLines(lines, line);
  if (keepsLongLine_) {
    if (line != lineLength_) {
      lineLength_ = uint32_t(line);
      SensorWrite(0x300C, uint16_t(line));
    }
  } else {
    HoldLine(uint32_t(line));
  }
  return SensorWrite(0x3012, uint16_t(lines));
}

HRESULT UsbModelK09::SetExpoGain(unsigned short gain) { return WriteGains(GainCodeC, gain); }

HRESULT UsbModelK09::SetSpeed(unsigned short level) {
  SensorWrite(0x0100, 0);
  // A level above 3 leaves the multiplier as it is but still goes through the stop and restart.
  if (level <= 3) SensorWrite(0x0306, kMultiplier[level]);
  PauseMs(20);
  HRESULT hr = SensorWrite(0x0100, 0x0100);
  PauseMs(30);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT UsbModelK09::SetBinSkip() {
  SensorWrite(0x0100, 0);
  SensorWrite(0x0104, 0x0100);
  ApplyWindow();
  SensorWrite(0x0104, 0);
  SensorWrite(0x0100, 0x0100);
  return ReapplyExposure();
}

HRESULT UsbModelK09::InitSensor() {
  SoftReset(0x0103, 0x0100, 30);
  HRESULT hr = SensorTable(kStartup);
  if (FAILED(hr)) return hr;
  ApplyWindow();
  SensorWrite(0x301A, 0x50DC);
  ReapplySpeed();
  longFrame_ = GetRevision() > 2;
  return S_OK;
}

void UsbModelK09::StopSensor() {
  bLegacyInit(0);
  PauseMs(10);
  SoftReset(0x0103, 0x0100, 30);
  PauseMs(20);
}

void UsbModelK09::SetStillMode(uint8_t resolution, bool entering, bool) {
  SelectResolution(resolution);
  PauseMs(10);
  // The exposure passed to StillSpeed divides by lineLength_, so the line of the new resolution
  // has to be in place first. It counts at level 0, which is 50 clocks per microsecond.
  WriteWindowLine();
  StillSpeed(entering, [this](uint32_t t) { ExposeAt(t, 0); });
  ApplyWindow();
  PauseMs(30);
  SensorWrite(0x301A, 0x10DE);
}

// The 8.5 MP sensor on a USB 2 link sends rows beyond the image: four at 1664 wide, else two.
int UsbModelK09::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  uint32_t extra = longFrame_ ? 1 : 0;
  // Matches the taller USB 2 windows of kEightMp, 2550 rows against 2548 and 1276 against 1272; 2
  // * 3328 and 4 * 1664 both come to 6656.
  if (!tenMp_ && !Usb3Row()) extra += (width == 1664 ? 4 : 2) * width;
  return ReadImageTwiceForStill(frame, width, height, stop, extra);
}

// ---- K20 -------------------------------------------------------------------------------------

namespace {

// Line length over twice the window width by speed level (0 to 5) and resolution.
constexpr uint16_t kK20Lines[6][3] = {{6000, 5000, 6000}, {4000, 3000, 3500}, {3500, 2500, 3000},
                                      {3000, 2000, 2500}, {2500, 1500, 1800}, {1832, 916, 1208}};

// The range number k goes into the top four bits and c / k, at most 126, below it: a gain of 300
// gives c = 315, k = 3 and 0x3069.
uint16_t K20GainCode(uint32_t x) {
  const uint32_t c = x * 105 / 100;
  for (uint32_t k = 1; k <= 7; ++k)
    if (c < 127 * k) return uint16_t((k << 12) + c / k);
  return 105;
}

}  // namespace

HRESULT UsbModelK20::SetExpoGain(unsigned short gain) { return WriteGains(K20GainCode, gain); }

// Only 16 bits of the line count reach the sensor: a longer exposure takes half as many lines
// of twice the length.
HRESULT UsbModelK20::SetExpoTime(unsigned us) {
  const bool doubled = Resolution() != 0 && !SkipFlag();
  uint64_t line = uint64_t(lineLength_) << (doubled ? 1 : 0);
  uint64_t lines = RoundedLines(us, 96, line);
  uint32_t reg = lineLength_;
  // The register value must still fit 16 bits, so 9000 can grow to 18000 and 36000 but no further.
  // lineLength_ keeps the window's line, so a later short exposure returns to it.
  while (lines > 0xFFFF && reg * 2 <= 0xFFFF) {
    lines >>= 1;
    reg *= 2;
  }
  HoldLine(reg);
  return SensorWrite(0x3012, uint16_t(lines));
}

void UsbModelK20::ApplyWindow(const RealRoi& in, uint16_t stillLine) {
  const uint8_t res = std::min<uint8_t>(Resolution(), 2);
  const RealRoi r = IsWhole(in) ? RealRoi{0, 0, ResolutionRow().width, ResolutionRow().height} : in;
  const uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0;
  const bool skip = SkipFlag();
  struct Place {
    uint32_t f, x, xEnd, y, yEnd, frame;
  };
  // Scale from image to sensor coordinates, offsets of the four edges, and lines added to the
  // height for the frame length. At resolution 1, x from 0 to 1792 becomes columns 80 to 2 * 1792
  // + 77 = 3661.
  static constexpr Place kPlaces[3] = {{1, 72, 71, 8, 7, 143}, {2, 80, 77, 16, 13, 226}, {4, 80, 73, 12, 5, 216}};
  const Place& p = kPlaces[res];
  const uint16_t mode = ReadMode(res, skip);
  // The whole image at resolution 0 and level 5 gives 2 * 3584 + 1832 = 9000. A still computes
  // this too but then replaces it with its fixed line.
  uint32_t line = RegionLine(2 * w + kK20Lines[std::min<uint16_t>(SpeedLevel(), 5)][res], w, res, skip);
  if (stillLine) line = stillLine;
  lineLength_ = writtenLine_ = line;
  std::vector<uint16_t> table = {0x0344, uint16_t(p.f * r.x0 + p.x), 0x0348, uint16_t(p.f * r.x1 + p.xEnd),
                                 0x0346, uint16_t(p.f * r.y0 + p.y), 0x034A, uint16_t(p.f * r.y1 + p.yEnd),
                                 0x3040, mode,
                                 0x3016, ReadTiming(res, skip),
                                 0x0400, 0, 0x0404, 16, 0x034C, uint16_t(w), 0x034E, uint16_t(h)};
  // A still takes its fixed line before the frame length; a region after it.
  if (stillLine) table.insert(table.end(), {0x300C, stillLine});
  table.insert(table.end(), {0x300A, uint16_t(h + p.frame)});
  if (FAILED(HeldTable(table)) || stillLine) return;
  SensorWrite(0x300C, uint16_t(line));
}

HRESULT UsbModelK20::WriteRoiRegs(const RealRoi& roi) {
  ApplyWindow(roi, 0);
  ReapplyExposure();
  return S_OK;
}

HRESULT UsbModelK20::InitSensor() {
  static constexpr uint16_t kClock[] = {0x0100, 0, 0x0104, 0x0100, 0x0300, 6, 0x0302, 1, 0x0308, 12,
                                        0x030A, 1, 0x0304, 1,      0x0306, 24, 0x0104, 0, kRegPause, 20};
  static constexpr uint16_t kRun[] = {0x31AE, 0x0301, 0x3064, 0x0805, 0x3170, 0x0071, 0x301A, 0x10DE};
  RetryChipId(0x0000, 0x2C00, 6, 30, 0xFF00);
  SoftReset(0x0103, 0x0100, 100);
  HRESULT hr = SensorTable(kClock);
  if (FAILED(hr) || FAILED(hr = SensorTable(kRun))) return hr;
  RefreshRoi(0, 0);
  return S_OK;
}

void UsbModelK20::SetStillMode(uint8_t resolution, bool entering, bool) {
  static constexpr uint16_t kStillLines[3] = {13168, 8584, 4792};
  DeferredStill(resolution, entering,
                [&] { ApplyWindow({0, 0, 0, 0}, kStillLines[std::min<uint8_t>(resolution, 2)]); });
}
