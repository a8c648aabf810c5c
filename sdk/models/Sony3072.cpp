/*
 * Drives a 3072 x 2048 sensor behind a USB bridge; S11 and S12 keep line and frame timing in the
 * sensor, S15 keeps it in the bridge. Start-up and still switches load constant register/value
 * lists, then set readout mode, sample width and speed. SetSpeed stores the line length in
 * lineLength_, and SetExpoTime divides by it to turn microseconds into lines, so speed has to be
 * set before exposure. On S15 the exposure also depends on the window, because ProgramRoi stores
 * the height that sets the full-mode frame length.
 */
#include "sdk/models/Sony3072.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sdk/usb/UsbLog.h"

namespace {

// The stop table of S11 and S12 (also their whole stop): the named rows, this system's own
// standby settings, a closing 5 ms pause.
constexpr auto kStopTable = OwnSetupList<42 * 2>({0x3009, 0x01, kRegPause, 20, 0x3011, 0x00, 0x301B, 0x00, 0x3037, 0x08},
                                                 0x3040, 2, 36, 13, {kRegPause, 5});
// Main table of S11 and S12: 48 entries with one 5 ms pause.
constexpr auto kMainS11 = OwnSetupList<48 * 2>({0x310C, 0x01, 0x33BE, 0x21, 0x33BF, 0x21, 0x33C0, 0x2C}, 0x3200, 3, 43, 19,
                                               {kRegPause, 5});
// Main table of S15: 88 entries with two 5 ms pauses.
constexpr auto kMainS15 = [] {
  constexpr auto head = OwnSetupList<44 * 2>({0x3011, 0x00, 0x301B, 0x00, 0x3037, 0x08, 0x3038, 0x00}, 0x3120, 2, 39, 11,
                                             {kRegPause, 5});
  constexpr auto tail = OwnSetupList<44 * 2>({}, 0x3300, 2, 43, 17, {kRegPause, 5});
  std::array<uint16_t, 88 * 2> t{};
  // Sizes here count 16-bit values, not pairs: head fills t[0..87] and tail t[88..175]. If a half
  // shrank and t did not, the leftover zeros would go out as writes of 0 to register 0.
  std::copy(head.begin(), head.end(), t.begin());
  std::copy(tail.begin(), tail.end(), t.begin() + head.size());
  return t;
}();

// The full and half lists differ at 0x300D, 0x300E, 0x3010 and 0x3101, which sit in the first
// eight pairs. SetStillMode relies on that split: it sends those eight from here and the other
// five from kStillTail.
constexpr uint16_t kReadoutFull3072[] = {0x3004, 0x01, 0x300D, 0x02, 0x3059, 0x12, 0x300E, 0x00, 0x300F, 0x02,
                                         0x3010, 0x00, 0x3066, 0x06, 0x3101, 0x30, 0x305C, 0x30, 0x305B, 0x30,
                                         0x301B, 0x1E, 0x3015, 0x00, 0x3016, 0x00};
constexpr uint16_t kReadoutHalf3072[] = {0x3004, 0x01, 0x300D, 0x05, 0x3059, 0x12, 0x300E, 0x23, 0x300F, 0x02,
                                         0x3010, 0x01, 0x3066, 0x06, 0x3101, 0x31, 0x305C, 0x30, 0x305B, 0x30,
                                         0x301B, 0x1E, 0x3015, 0x00, 0x3016, 0x00};
constexpr uint16_t kStillTail[] = {0x305C, 0x30, 0x305B, 0x30, 0x301B, 0x1E, 0x3015, 0x00, 0x3016, 0x00, 0x3007, 0x00};
constexpr uint16_t kClosing[] = {0x3007, 0x00, 0x305E, 0x0A, 0x3000, 0x06, kRegPause, 3,
                                 0x3000, 0x00, kRegPause, 25, 0x3008, 0x00};
// Default frame length, low byte first: 0x0861 is 2145 and, in the half list, 0x09D8 is 2520.
// These must match the base values in UsbModelS11::SetExpoTime, which writes the same registers.
constexpr uint16_t kVmaxFull[] = {kRegPause, 10, 0x302C, 0x61, 0x302D, 0x08, 0x302E, 0x00};
constexpr uint16_t kVmaxHalf[] = {kRegPause, 10, 0x302C, 0xD8, 0x302D, 0x09, 0x302E, 0x00};

constexpr uint16_t kS15Setup[] = {0x3007, 1, 0x3004, 1, 0x3059, 0x12, 0x3066, 0x06, 0x301B, 0x1E};
constexpr uint16_t kS15Standby[] = {0x3007, 0, 0x3000, 0x06, kRegPause, 3, 0x3000, 0x00, kRegPause, 25};
constexpr uint16_t kS15ModeFull[] = {kRegPause, 10, 0x300D, 0x02, 0x300E, 0x00, 0x3010, 0x00, 0x3101, 0x30, 0x300F, 0x01};
constexpr uint16_t kS15ModeHalf[] = {kRegPause, 10, 0x300D, 0x05, 0x300E, 0x23, 0x3010, 0x01, 0x3101, 0x30, 0x300F, 0x01};

// Gain code in 0.1 dB above the sensor's own unity.
int GainCode3072(uint16_t gain) { return int((20 * std::log10(gain * 0.0142) - 3) * 10); }

}  // namespace

// ---- S11, S12 ----

UsbModelS11::UsbModelS11(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyBridgeModel(path, config, model, 3360) {
  freshVersion_ = true;
}

HRESULT UsbModelS11::SetExpoTime(unsigned us) {
  const bool half = Resolution() == 1;
  const uint32_t base = half ? 2520 : 2145;
  const double ll = lineLength_ ? double(lineLength_) : 1.0;
  // Half mode rounds down to an even count, so 325.9 becomes 324. The cap below comes before the
  // cast because converting an out-of-range double to uint32_t is undefined.
  double v = half ? 2 * std::trunc(us * 54.6 / (2 * ll)) : std::trunc(us * 54.6 / ll);
  uint32_t lines = v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v);
  if (lines == 0) lines = 1;
  uint32_t vmax = base, shs;
  if (lines < base - 7) {
    shs = base - lines;
  } else {
    shs = 8;
    // The frame length has 17 bits, and 0x1FFF7 + 8 is exactly 0x1FFFF, so longer exposures stop
    // there.
    vmax = lines >= 0x1FFF7 ? 0x1FFFF : lines + 8;
  }
  const uint16_t list[] = {0x3007, 1,
                           0x302C, uint16_t(vmax & 0xFF),
                           0x302D, uint16_t((vmax >> 8) & 0xFF),
                           0x302E, uint16_t((vmax >> 16) & 1),
                           0x3034, uint16_t(shs & 0xFF),
                           0x3035, uint16_t((shs >> 8) & 0xFF),
                           0x3036, uint16_t((shs >> 16) & 1),
                           0x3007, 0};
  return SensorList(list);
}

// The code is sent as a low byte and a ninth bit: gain 200 gives 60, gain 5000 gives 340 = 0x154,
// written as 0x54 and 1.
HRESULT UsbModelS11::SetExpoGain(unsigned short gain) {
  const int code = GainCode3072(gain);
  const uint16_t list[] = {0x3007, 1, 0x301F, uint16_t(code & 0xFF), 0x3020, uint16_t((code >> 8) & 1), 0x3007, 0};
  return SensorList(list);
}

// Levels 0 to 2 shorten the line step by step; higher ones fall back to 3750. On USB 3 the 16-bit
// pipeline selects the wide column, in full mode only. On USB 2 wide samples double the result, so
// full mode at level 2 goes from 5880 to 11760.
HRESULT UsbModelS11::SetSpeed(unsigned short level) {
  const bool full = Resolution() == 0, p16 = Is16BitPipeline();
  uint32_t v = 3750;
  if (level <= 2) {
    static constexpr LinePair kFullS11[] = {{1680, 2044}, {1106, 1400}, {840, 1022}};
    static constexpr LinePair kFullS12[] = {{3360, 4200}, {2520, 3360}, {1680, 2520}};
    static constexpr uint32_t kHalfS11[] = {840, 560, 420};
    static constexpr uint32_t kHalfS12[] = {1680, 1260, 840};
    static constexpr uint32_t kFull2[] = {11760, 8820, 5880};
    static constexpr uint32_t kHalf2[] = {3360, 2520, 1680};
    if (Usb3Record()) {
      const LinePair& p = (Colour() ? kFullS12 : kFullS11)[level];
      v = full ? (p16 ? p.wide : p.narrow) : (Colour() ? kHalfS12 : kHalfS11)[level];
    } else {
      v = (full ? kFull2 : kHalf2)[level];
    }
  }
  if (!Usb3Record() && WideSamples()) v *= 2;
  lineLength_ = v;
  return WriteLineLength(uint16_t(v));
}

// S11 writes the four words one by one and answers the last; S12 stops at the first failure.
HRESULT UsbModelS11::WriteLineLength(uint16_t value) {
  const uint16_t list[] = {0x3007, 1, 0x302F, uint16_t(value & 0xFF), 0x3030, uint16_t(value >> 8), 0x3007, 0};
  if (Colour()) return SensorList(list);
  HRESULT hr = S_OK;
  // There is no early exit, so the closing 0x3007 = 0 is sent even after a failed middle write.
  for (size_t i = 0; i < std::size(list); i += 2) hr = SensorWrite(list[i], list[i + 1]);
  return hr;
}

void UsbModelS11::ApplyReadoutMode() {
  const bool half = Resolution() == 1;
  BridgeWrite(0x2000, half ? 1 : 0);
  if (half)
    SensorList(kVmaxHalf);
  else
    SensorList(kVmaxFull);
}

HRESULT UsbModelS11::InitSensor() {
  USB_LOG(LogClassDebug, "%s", "ResetHW");
  HRESULT hr = VenReq({kUsbOut, 0x25, 0, 0}, nullptr, 0, nullptr, true);
  if (FAILED(hr)) return hr;
  PauseMs(30);
  if (FAILED(hr = PollSensorId(0x3037, 7))) return hr;
  SensorList(kStopTable);
  if (FAILED(hr = SensorList(kMainS11))) return hr;
  SensorWrite(0x3007, 1);
  ApplyReadoutMode();
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  if (Resolution() == 1)
    SensorList(kReadoutHalf3072);
  else
    SensorList(kReadoutFull3072);
  Pl().SetSpeed(SpeedLevel(), true);
  SensorList(kClosing);
  return S_OK;
}

void UsbModelS11::StopSensor() { SensorList(kStopTable); }

void UsbModelS11::SetStillMode(uint8_t resolution, bool reprogram, bool) {
  Pl().resolution = resolution;
  SensorWrite(0x3007, 1);
  ApplyReadoutMode();
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  const std::span<const uint16_t> readout = resolution == 1 ? std::span<const uint16_t>(kReadoutHalf3072)
                                                            : std::span<const uint16_t>(kReadoutFull3072);
  SensorList(readout.first(16));
  SensorList(kStillTail);
  if (reprogram) {
    // The time is fetched before the speed changes and written after it, because its line count
    // depends on the new lineLength_.
    const uint32_t t = StillExpoTime();
    SetSpeed(0);
    PauseMs(5);
    SetExpoTime(t);
  } else {
    Pl().SetSpeed(SpeedLevel(), true);
  }
  SensorList(std::span<const uint16_t>(kClosing).subspan(2));
}

// ---- S15 ----

UsbModelS15::UsbModelS15(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyBridgeModel(path, config, model, 1008) {}

// The shutter line goes to the sensor, the frame length to the bridge as two 16-bit halves. The
// full-mode frame is the window height plus 80: 2048 rows give 2128, so 2000 lines start at 128. A
// crop to 1024 rows gives 1104, so the exposure has to be computed again after a window change.
HRESULT UsbModelS15::SetExpoTime(unsigned us) {
  uint32_t frame = Resolution() == 1 ? 2200 : Resolution() > 1 ? 2145 : fullHeight_ + 80u;
  const uint32_t lines = ExposureLines(us, 30.857, lineLength_);
  uint32_t shs;
  if (lines < frame - 7) {
    shs = frame - lines;
  } else {
    shs = 8;
    frame = lines >= 0xFFFFFFF7u ? 0xFFFFFFFFu : lines + 8;
  }
  const uint16_t list[] = {0x3007, 1, 0x3034, uint16_t(shs & 0xFF), 0x3035, uint16_t((shs >> 8) & 0xFF),
                           0x3036, uint16_t((shs >> 16) & 1), 0x3007, 0};
  SensorList(list);
  BridgeWrite(0x4000, uint16_t(frame >> 16));
  return BridgeWrite(0x5000, uint16_t(frame & 0xFFFF));
}

HRESULT UsbModelS15::SetExpoGain(unsigned short gain) {
  const int code = GainCode3072(gain);
  const uint16_t list[] = {0x3007, 1, 0x301F, uint16_t(code & 0xFF), 0x3020, uint16_t((code >> 8) & 1), 0x3007, 0};
  return SensorList(list);
}

HRESULT UsbModelS15::SetSpeed(unsigned short level) {
  const bool full = Resolution() == 0, p16 = Is16BitPipeline();
  uint32_t v = 2000;
  if (level <= 2) {
    static constexpr LinePair kFull3[] = {{960, 1200}, {720, 900}, {480, 600}};
    static constexpr uint32_t kHalf3[] = {720, 480, 360};
    static constexpr uint32_t kFull2[] = {5760, 3880, 2880};
    static constexpr uint32_t kHalf2[] = {1440, 1000, 720};
    if (Usb3Record())
      v = full ? (p16 ? kFull3[level].wide : kFull3[level].narrow) : kHalf3[level];
    else
      v = (full ? kFull2 : kHalf2)[level];
  }
  if (!Usb3Record() && WideSamples()) v *= 2;
  lineLength_ = v;
  return BridgeWrite(0x8000, uint16_t(v));
}

RealRoi UsbModelS15::AdjustRoi(const RealRoi& requested) {
  if (Resolution() != 0) return AdjustedRegion(requested, {.xStep = 8, .yStep = 2});
  return AdjustedRegion(requested, {8, 2, 3072, 2048, 360, 320});
}

HRESULT UsbModelS15::WriteRoiRegs(const RealRoi& region) {
  RealRoi r = region;
  if (r == RealRoi{0, 0, 0, 0}) {
    const ResolutionSize& row = ResolutionRow(Resolution());
    r = RealRoi{0, 0, row.width, row.height};
  }
  return ProgramRoi(uint16_t(r.x1 - r.x0), uint16_t(r.y1 - r.y0), r.x0, r.y0);
}

// The sensor counts its rows bottom up, except on early firmware for a full-height window.
HRESULT UsbModelS15::ProgramRoi(uint16_t w, uint16_t h, uint32_t x, uint32_t y) {
  if (Resolution() == 0) {
    const uint32_t v = DeviceLevel() <= 0x31 && h == 2048 ? y + 8 : 4088 - y;
    const uint32_t wide = w + 16u, high = h + 16u;
    const uint16_t writes[] = {0x31A5, 1, 0x31A4, 1, 0x319C, uint16_t(x & 0xFF), 0x319D, uint16_t(x >> 8),
                               0x31A0, uint16_t(v & 0xFF), 0x31A1, uint16_t(v >> 8), 0x319E, uint16_t(wide & 0xFF),
                               0x319F, uint16_t(wide >> 8), 0x31A2, uint16_t(high & 0xFF), 0x31A3, uint16_t(high >> 8)};
    for (size_t i = 0; i < std::size(writes); i += 2) SensorWrite(writes[i], writes[i + 1]);
    BridgeWrite(0xA200, uint16_t(w / 8));
    BridgeWrite(0xA400, h);
    BridgeWrite(0xA600, 2);
    BridgeWrite(0xA800, 24);
    fullWidth_ = w;
    fullHeight_ = h;
  } else {
    BridgeWrite(0xA200, uint16_t(w / 8));
    BridgeWrite(0xA400, h);
    BridgeWrite(0xA600, uint16_t((x + 8) / 8));
    BridgeWrite(0xA800, uint16_t(y + 20));
    halfWidth_ = w;
    halfHeight_ = h;
  }
  return Pl().SetSpeed(SpeedLevel(), true);
}

// Resets the window to the whole mode, so a crop has to be written again afterwards. Bridge
// versions 0x0501 to 0x0FFF get the mode index last, after the window; others get it first.
void UsbModelS15::ApplyReadoutMode() {
  const uint8_t index = Resolution();
  if (index > 1) return;
  const bool late = VersionIn(0x0501, 0x0FFF);
  if (!late) BridgeWrite(0x2000, index);
  if (index == 1)
    SensorList(kS15ModeHalf);
  else
    SensorList(kS15ModeFull);
  const ResolutionSize& row = ResolutionRow(index);
  ProgramRoi(uint16_t(row.width), uint16_t(row.height), 0, 0);
  if (late) BridgeWrite(0x2000, index);
}

void UsbModelS15::SetIspOrder() {
  const bool half = Resolution() == 1;
  IspSetBayer(half ? 2 : 4);
  IspSetDebayer(half ? 4 : 2);
  if (VersionIn(0x0200, 0x0FFF)) {
    IspSetBayer(4);
    IspSetDebayer(2);
  }
}

HRESULT UsbModelS15::InitSensor() {
  PauseMs(30);
  SensorWrite(0x3009, 1);
  PauseMs(20);
  HRESULT hr = SensorList(kMainS15);
  if (FAILED(hr)) return hr;
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  if (FAILED(hr = SensorList(kS15Setup))) return hr;
  // These versions hold mode value 2 while the sensor goes through kS15Standby, until
  // ApplyReadoutMode writes the real index.
  if (VersionIn(0x0501, 0x0FFF)) BridgeWrite(0x2000, 2);
  if (FAILED(hr = SensorList(kS15Standby))) return hr;
  ApplyReadoutMode();
  WriteRunWord(0xFFFF);
  const bool half = Resolution() == 1;
  IspEnableAll(half ? 2 : 4, half ? 4 : 2);
  if (VersionIn(0x0200, 0x0FFF)) {
    IspSetBayer(4);
    IspSetDebayer(2);
    BridgeWrite(0xEE00, 1);
  }
  if (VersionIn(0x0600, 0x0FFF)) BridgeWrite(0xBE00, 14);
  return S_OK;
}

void UsbModelS15::StopSensor() {
  WriteRunWord(0);
  SensorWrite(0x3009, 1);
  PauseMs(20);
}

// The still switch reloads the whole main table, so gain and black level are restored.
void UsbModelS15::SetStillMode(uint8_t resolution, bool, bool) {
  Pl().resolution = resolution;
  SetIspOrder();
  SensorWrite(0x3009, 1);
  PauseMs(20);
  SensorList(kMainS15);
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  SensorList(kS15Setup);
  // Unlike in InitSensor, the mode list goes out before kS15Standby, while the 0x3007 = 1 from
  // kS15Setup still stands.
  ApplyReadoutMode();
  Pl().CallExpoGain();
  Pl().ApplyBlackLevel();
  SensorList(kS15Standby);
  WriteRunWord(0xFFFF);
}

// Levels for narrow samples are shifted up by 4 to fill the 12-bit value: level 31 becomes 496 =
// 0x1F0, sent as 0xF0 and 0x01. Levels for wide samples go in unscaled.
HRESULT UsbModelS15::SetBlackLevel(int level) {
  const uint32_t v = WideSamples() ? uint32_t(level) : uint32_t(level) << 4;
  SensorWrite(0x3015, uint16_t(v & 0xFF));
  return SensorWrite(0x3016, uint16_t((v >> 8) & 0x0F));
}

// Only the low 16 bits count, and the division drops the remainder, so 300 and 302 both write 100.
HRESULT UsbModelS15::SetSharpen(uint32_t word) {
  const uint16_t third = uint16_t((word & 0xFFFF) / 3);
  BridgeWrite(0xBC00, third);
  return BridgeWrite(0xBD00, third);
}

uint64_t UsbModelS15::GetFeatures() {
  const uint64_t f = SonyBridgeModel::GetFeatures();
  return bridgeVersion_ >= 0x0600 ? f | 0x8 : f;
}

HRESULT UsbModelS15::NewOpen() {
  return OpenWithIdentity({.reg = 0xFFFF, .id = 0x230B}, true, true);
}

int UsbModelS15::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  const bool current = VersionIn(0x0200, 0x0FFF);
  return ReadStamped(frame, width, height, stop, current ? 60 : 52, current ? 91.638 : 0);
}
