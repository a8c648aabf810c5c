/*
 * Runs a sensor with five readout modes whose line and frame timing sits in the bridge. The mode
 * index picks a readout table, a bridge mode word and window offsets; ProgramRoi then writes the
 * window and stores its height. SetExpoTime needs that height as well as the line length stored by
 * SetSpeed, so the working order is mode, window, speed, exposure.
 */
#include "sdk/models/Sony5280.h"

#include <algorithm>
#include <array>

namespace {

// Start table 1: the named first rows and this system's own set-up of chip 02.
constexpr auto kStart1 = OwnSetupList<23 * 2>({0x023B, 0x00, 0x0266, 0x00, 0x0216, 0x00, 0x0218, 0x00}, 0x0280, 1, 19, 5,
                                              {});
constexpr uint16_t kStart2[] = {0x0209, 0x04, 0x0202, 0xA1, 0x0212, 0x00, 0x028E, 0x10,
                                0x0293, 0x70, 0x02A2, 0x02, 0x0458, 0x10};

// Readout tables of the five modes: mode, the two named rows, then this system's own values.
constexpr auto kR01 = OwnSetupList<53 * 2>({0x0201, 0x01, 0x0234, 0xF9, 0x023C, 0x03}, 0x02C0, 1, 50, 3, {});
constexpr auto kR2 = OwnSetupList<51 * 2>({0x0201, 0x06, 0x0234, 0xF9, 0x023C, 0x00}, 0x02C0, 1, 48, 5, {});
constexpr auto kR3 = OwnSetupList<51 * 2>({0x0201, 0x0B, 0x0234, 0xF3, 0x023C, 0x00}, 0x02C0, 1, 48, 9, {});
constexpr auto kR4 = OwnSetupList<51 * 2>({0x0201, 0x0F, 0x0234, 0xF3, 0x023C, 0x00}, 0x02C0, 1, 48, 11, {});

constexpr uint16_t kCgOn[] = {0x03DE, 0xDA, 0x03DF, 0x00, 0x0500, 0x4D, 0x0502, 0xAD,
                              0x050A, 0x86, 0x050B, 0x10, 0x050C, 0x0E, 0x050D, 0x11};
// Covers the same eight registers as kCgOn, so either list fully replaces the other.
constexpr uint16_t kCgOff[] = {0x03DE, 0x84, 0x03DF, 0x01, 0x0500, 0x00, 0x0502, 0x00,
                               0x050A, 0x00, 0x050B, 0x00, 0x050C, 0x00, 0x050D, 0x00};

struct Mode5280 {
  uint16_t bridge, bin, x0, dy;  // bridge 0x2000, bin factor, right-edge offset, bridge vertical offset
};
constexpr Mode5280 kModes[] = {{0, 1, 68, 23}, {0, 1, 732, 23}, {2, 2, 28, 17}, {3, 3, 16, 9}, {4, 9, 0, 9}};
// An index above 4 falls back to mode 0 instead of reading past the table.
const Mode5280& ModeOf(uint8_t index) { return kModes[index < 5 ? index : 0]; }

}  // namespace

UsbModelS25::UsbModelS25(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyBridgeModel(path, config, model, 1000) {
  freshVersion_ = true;
}

// The line count is 36 * us / line length, rounded, and at least 2. At line length 1060, 10000 us
// gives 340 lines; a 1000-row window has frame length 1032, so the shutter line is 1032 - 340 =
// 692. From frame - 2 lines on, the shutter line stays at 2 and the frame grows.
HRESULT UsbModelS25::SetExpoTime(unsigned us) {
  const uint64_t ll = lineLength_;
  const uint64_t q = ll ? (36 * uint64_t(us) + ll / 2) / ll : 0;
  const uint32_t lines = q > 0xFFFFFFFFu || q < 2 ? 2 : uint32_t(q);
  uint32_t frame = windowHeight_ + 32u, shs;
  if (lines < frame - 2) {
    shs = frame - lines;
  } else {
    shs = 2;
    frame = lines >= 0xFFFFFFFDu ? 0xFFFFFFFFu : lines + 2;
  }
  ChipWrite(0x0207, uint16_t(shs & 0xFF));
  ChipWrite(0x0208, uint16_t((shs >> 8) & 0x0F));
  BridgeWrite(0x4000, uint16_t(frame >> 16));
  return BridgeWrite(0x5000, uint16_t(frame & 0xFFFF));
}

HRESULT UsbModelS25::SetExpoGain(unsigned short gain) {
  // Gain 100 gives 0, 200 gives 4095 - 2047 = 2048 and 5000 gives 4014, so the code fits in 12
  // bits. Smaller gains count as 100, which also rules out a zero divisor.
  const uint16_t code = uint16_t(4095 - 409500u / std::max<unsigned>(gain, 100));
  const uint16_t lo = code & 0xFF, hi = (code >> 8) & 0x0F;
  const uint16_t list[] = {0x0275, lo, 0x0276, hi, 0x0277, lo, 0x0278, hi};
  return ChipList(list);
}

HRESULT UsbModelS25::SetSpeed(unsigned short level) {
  // Columns: indexes 0-1, 2, 3, 4; rows: levels 0, 1, 2 and the rest.
  static constexpr uint32_t kUsb3[4][4] = {
      {1060, 690, 792, 792}, {752, 510, 666, 636}, {600, 396, 534, 508}, {530, 320, 396, 396}};
  static constexpr uint32_t kUsb2[4][4] = {
      {16000, 7000, 4000, 1168}, {11288, 5974, 3336, 956}, {9030, 3584, 2212, 716}, {5644, 2800, 1844, 584}};
  const uint8_t index = Resolution();
  const unsigned column = index <= 1 ? 0 : std::min<unsigned>(index - 1u, 3);
  const unsigned row = std::min<unsigned>(level, 3);
  uint32_t v = Usb3Record() ? kUsb3[row][column] : kUsb2[row][column];
  // Wide samples double the line on USB 2 and USB 3 alike; the largest entry, 16000, becomes 32000
  // and still fits the 16-bit write.
  if (WideSamples()) v *= 2;
  lineLength_ = v;
  return BridgeWrite(0x8000, uint16_t(v));
}

RealRoi UsbModelS25::AdjustRoi(const RealRoi& requested) {
  const ResolutionSize& row = ResolutionRow(Resolution());
  return AdjustedRegion(requested, {4, 2, row.width, row.height, 32, 32});
}

HRESULT UsbModelS25::WriteRoiRegs(const RealRoi& region) {
  const ResolutionSize& row = ResolutionRow(Resolution());
  RealRoi r = region;
  if (r == RealRoi{0, 0, 0, 0}) r = RealRoi{0, 0, row.width, row.height};
  // The horizontal offset is measured from the right edge: in a mode 2000 wide, a region from 400
  // to 1200 gives 800. A region reaching past the width gives 0 instead of wrapping.
  const uint32_t xr = row.width > r.x1 ? row.width - r.x1 : 0;
  return ProgramRoi(uint16_t(r.x1 - r.x0), uint16_t(r.y1 - r.y0), xr, r.y0);
}

// The sensor cuts the rows and the bridge the columns. y counts binned rows, so it is multiplied
// back: row 100 in mode 2 gives 2 * 100 + 51 = 251. A right-edge offset of 800 in mode 0 gives
// (800 + 68) / 4 = 217.
HRESULT UsbModelS25::ProgramRoi(uint16_t w, uint16_t h, uint32_t xr, uint32_t y) {
  const uint8_t index = Resolution();
  const Mode5280& m = ModeOf(index);
  windowHeight_ = h;
  const uint32_t v = m.bin * y + 51, size = index == 1 ? h + 4u : h + 2u;
  ChipWrite(0x020E, uint16_t(v & 0xFF));
  ChipWrite(0x020F, uint16_t((v >> 8) & 0x0F));
  ChipWrite(0x0210, uint16_t(size & 0xFF));
  ChipWrite(0x0211, uint16_t((size >> 8) & 0x0F));
  BridgeWrite(0xA200, uint16_t(w / 4));
  BridgeWrite(0xA400, h);
  BridgeWrite(0xA600, uint16_t((xr + m.x0) / 4));
  BridgeWrite(0xA800, m.dy);
  return Pl().SetSpeed(SpeedLevel(), true);
}

void UsbModelS25::ApplyReadoutMode() {
  const uint8_t index = Resolution();
  BridgeWrite(0x2000, ModeOf(index).bridge);
  switch (index) {
    case 2: ChipList(kR2); break;
    case 3: ChipList(kR3); break;
    case 4: ChipList(kR4); break;
    default: ChipList(kR01); break;
  }
  const ResolutionSize& row = ResolutionRow(index);
  // Puts the window back to the whole mode, so a crop has to be written again after a mode change.
  ProgramRoi(uint16_t(row.width), uint16_t(row.height), 0, 0);
}

void UsbModelS25::WriteConversionGainTable(bool on) {
  if (on)
    ChipList(kCgOn);
  else
    ChipList(kCgOff);
}

HRESULT UsbModelS25::SetConversionGain(int on) {
  BridgeWrite(0x0600, on ? 1 : 0);
  // Modes 2 to 4 get the bridge switch without the sensor table; SetStillMode sends the table on
  // entering mode 0 or 1.
  if (Resolution() <= 1) WriteConversionGainTable(on != 0);
  return S_OK;
}

HRESULT UsbModelS25::SetBlackLevel(int level) {
  const uint32_t v = WideSamples() ? uint32_t(level) : uint32_t(level) << 4;
  ChipWrite(0x024A, uint16_t(v & 0xFF));
  return ChipWrite(0x024B, uint16_t((v >> 8) & 0xFF));
}

uint64_t UsbModelS25::GetFeatures() { return SonyBridgeModel::GetFeatures() | 0x4; }

HRESULT UsbModelS25::InitSensor() {
  HRESULT hr = ChipList(kStart1);
  if (FAILED(hr) || FAILED(hr = ChipList(kStart2))) return hr;
  ApplyReadoutMode();
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  const bool high = Pl().GetRawFlags() != 0;
  BridgeWrite(0x0600, high ? 1 : 0);
  if (Resolution() <= 1) WriteConversionGainTable(high);
  BridgeWrite(0x0800, 1);
  ChipWrite(0x0200, 0x04);
  PauseMs(10);
  BridgeWrite(0x0A00, 1);
  PauseMs(5);
  if (FAILED(hr = IspEnableAll(2, 8))) return hr;
  BridgeWrite(0xFA00, 0);
  return BridgeWrite(0xEE00, 1);
}

void UsbModelS25::StopSensor() {
  BridgeWrite(0x0A00, 0);
  ChipWrite(0x0200, 0x01);
}

void UsbModelS25::SetStillMode(uint8_t resolution, bool, bool) {
  Pl().resolution = resolution;
  // The bridge stops before the sensor and restarts after it, so the new readout table and window
  // are written while both are stopped.
  BridgeWrite(0x0A00, 0);
  PauseMs(3);
  ChipWrite(0x0200, 0x01);
  PauseMs(10);
  ApplyReadoutMode();
  if (resolution <= 1) WriteConversionGainTable(Pl().GetRawFlags() != 0);
  ChipWrite(0x0200, 0x04);
  PauseMs(10);
  BridgeWrite(0x0A00, 1);
  PauseMs(3);
}

HRESULT UsbModelS25::NewOpen() {
  return OpenWithIdentity({.reg = 0xFFFF, .id = 0x1254}, true, false);
}

int UsbModelS25::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  return ReadStamped(frame, width, height, stop, 60, 98.183);
}
