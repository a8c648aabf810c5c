/*
 * Drives a sensor with word registers behind a USB bridge; the frame length lives in the bridge,
 * the shutter and gain in the sensor. Opening reads the bridge version, and newer and older
 * bridges then differ in start sequence, exposure clock and trailer size. Start-up and still
 * switches share one path: the sensor's readout lists, the bridge's matching mode, then the line
 * length. Exposure is counted in lines, so SetSpeed must have stored lineLength_ before
 * SetExpoTime uses it. Both paths set bridge register 0x0A00 to run only after the readout is in
 * place.
 */
#include "sdk/models/SonyS19.h"

#include <algorithm>
#include <cmath>

#include "sdk/usb/UsbLog.h"

namespace {

constexpr uint16_t kReadoutA[] = {8, 0x4299, 15, 0x7FFF, 1, 0x0030, 2, 0x0003, 3, 0x07E9, 0, 0x0003};
constexpr uint16_t kReadoutFullS19[] = {4, 0x0087, 6, 0x1104};
constexpr uint16_t kReadoutReduced[] = {4, 0x0083, 6, 0x11DC};
// Goes last: register 0, left at 0x0003 by kReadoutA, gets 0x0053 here only after the mode words
// are in and a pause has passed.
constexpr uint16_t kReadoutB[] = {9,  0x02C0, 5,  0x0001, 7,  0x7FFF, 10, 0x0000, 11,        0x0100,
                                  12, 0x0000, 13, 0x2090, 14, 0x0103, 16, 0x0000, 17,        0x0000,
                                  kRegPause, 5, 0, 0x0053, 8, 0x0298, kRegPause, 5};
constexpr uint16_t kOlderBridgeStart[] = {0x1200, 1, kRegPause, 20, 0x2000, 0, 0x1200, 2, kRegPause, 20};
constexpr uint16_t kOlderBridgeRun[] = {0x0A00, 1, kRegPause, 20, 0x0A00, 0, kRegPause, 20};
constexpr uint16_t kBridgeIdS19 = 0x1200;

// Exposure scales between readouts: full 1, 2x2 2, 3x3 9.
uint32_t StillFactor(uint8_t resolution) { return resolution == 0 ? 1 : resolution == 1 ? 2 : 9; }

}  // namespace

UsbModelS19::UsbModelS19(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyModel(path, config, model, 7440) {}

HRESULT UsbModelS19::NewOpen() {
  HRESULT hr = bNewOpen(true, false);
  if (FAILED(hr) || FAILED(hr = PollBridgeId(kBridgeIdS19))) return hr;
  return BridgeRead(0xFEFF, &bridgeVersion_);
}

HRESULT UsbModelS19::SetExpoTime(unsigned us) {
  const uint32_t lines = ExposureLines(us, NewerBridge() ? 54 : 53.539, lineLength_);
  const uint8_t r = Resolution();
  const ShutterFrame e = StretchFrame(lines, r >= 2 ? 1226 : r == 1 ? 2275 : 3620, 0x1FFFF);
  UsbWriteSensorReg(this, 99, 0);
  UsbWriteSensorReg(this, 100, uint16_t(e.shutter & 0x1FFF));
  // The limit of 0x1FFFF lines needs 17 bits, so the bridge takes the frame length in two halves.
  BridgeWrite(0x4000, uint16_t(e.frameLength >> 16));
  return BridgeWrite(0x5000, uint16_t(e.frameLength & 0xFFFF));
}

HRESULT UsbModelS19::SetExpoGain(unsigned short gain) {
  // Logarithmic: each doubling of the gain adds about 64 codes. Gain 100 gives log10(1.15) *
  // 213.33 + 256, cut to 268, so the register gets 0x610C; from a gain of about 1364 the code
  // stays at 511.
  const int code = std::clamp(int(std::log10(gain * 0.0115) * 213.33333333333334 + 256), 128, 511);
  return UsbWriteSensorReg(this, 97, uint16_t(0x6000 | (code & 0x3FF)));
}

HRESULT UsbModelS19::SetSpeed(unsigned short level) {
  // [USB 3, USB 2][level 0 to 2][resolution 0 to 2]; level 3 and above 7440.
  static constexpr uint32_t kLine[2][3][3] = {
      {{7440, 2376, 2936}, {3720, 1900, 2200}, {2480, 1548, 1638}},
      {{24860, 5900, 4400}, {12430, 3950, 3600}, {7440, 2970, 2930}},
  };
  const bool usb2 = !Usb3Record();
  uint32_t v = level >= 3 ? 7440 : kLine[usb2 ? 1 : 0][level][std::min<uint8_t>(Resolution(), 2)];
  // Only USB 2 doubles the line for wide samples; the largest table value, 24860, becomes 49720
  // and still fits the 16-bit register.
  if (usb2 && WideSamples()) v *= 2;
  lineLength_ = v;
  return BridgeWrite(0x8000, uint16_t(v));
}

HRESULT UsbModelS19::ApplyReadoutMode() {
  HRESULT hr = SensorWordList(kReadoutA);
  if (FAILED(hr)) return hr;
  const uint8_t r = Resolution();
  if (r == 0)
    SensorWordList(kReadoutFullS19);
  else if (r <= 2)
    SensorWordList(kReadoutReduced);
  return SensorWordList(kReadoutB);
}

void UsbModelS19::ApplyBridgeReadout() {
  const uint8_t r = Resolution();
  if (r <= 2) {
    BridgeWrite(0x2000, r);
    BridgeWrite(0x1200, uint16_t(r + 2));
    if (NewerBridge()) {
      static constexpr uint16_t kX[] = {16, 8, 6}, kY[] = {86, 50, 36};
      PauseMs(10);
      const ResolutionSize& row = ResolutionRow(r);
      // The crop width goes in units of four samples, so 4632 is sent as 1158, while the height
      // stays in rows.
      BridgeWrite(0xA200, uint16_t(row.width / 4));
      BridgeWrite(0xA400, uint16_t(row.height));
      BridgeWrite(0xA600, kX[r]);
      BridgeWrite(0xA800, kY[r]);
      ReapplySpeed();
    }
  }
  PauseMs(10);
}

HRESULT UsbModelS19::InitSensor() {
  HRESULT hr;
  if (!NewerBridge()) {
    // An older bridge starts on the full readout, and ApplyReadoutMode then moves the sensor to
    // the selected one. ApplyBridgeReadout reapplies the speed only for newer bridges, so this
    // branch does it itself.
    if (FAILED(hr = SensorWordList(kReadoutA)) || FAILED(hr = SensorWordList(kReadoutFullS19)) ||
        FAILED(hr = SensorWordList(kReadoutB)) || FAILED(hr = BridgeList(kOlderBridgeStart)) ||
        FAILED(hr = BridgeWrite(0x0200, WideSamples() ? 1 : 0)) || FAILED(hr = BridgeList(kOlderBridgeRun)) ||
        FAILED(hr = ApplyReadoutMode()))
      return hr;
    UsbWriteSensorReg(this, 59, 0);
    ApplyBridgeReadout();
    ReapplySpeed();
    return BridgeWrite(0x0A00, 1);
  }
  PauseMs(100);
  if (FAILED(hr = ApplyReadoutMode())) return hr;
  BridgeWrite(0x1200, 1);
  PauseMs(20);
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  UsbWriteSensorReg(this, 59, 0);
  ApplyBridgeReadout();
  return BridgeWrite(0x0A00, 0xFFFF);
}

void UsbModelS19::SetStillMode(uint8_t resolution, bool entering, bool) {
  const uint64_t t = CurrentExpoTime();
  const uint8_t r0 = Resolution();
  Pl().resolution = resolution;
  BridgeWrite(0x0A00, 0);
  ApplyReadoutMode();
  ApplyBridgeReadout();
  if (entering) {
    SetSpeed(SpeedLevel());
    PauseMs(5);
    // Follows SetSpeed because the line count depends on the new line length. Going from full to
    // 3x3 turns 90000 us into 10000; the 64-bit t keeps the product from overflowing.
    SetExpoTime(unsigned(t * StillFactor(r0) / StillFactor(resolution)));
  } else {
    ReapplySpeed();
  }
  BridgeWrite(0x0A00, NewerBridge() ? 0xFFFF : 1);
  PauseMs(100);
}

void UsbModelS19::StopSensor() {
  BridgeWrite(0x0A00, 0);
  UsbWriteSensorReg(this, 0, 0);
}

// A still reads twice (the first frame may predate the readout switch). Each read asks for one
// frame: BackBuffer::Bytes already counts two bytes per wide sample.
int UsbModelS19::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  const uint32_t trailer = NewerBridge() ? 52 : 4;
  int r = ReadImage(frame, width, height, stop, trailer);
  if (r > 0 && frame.still) r = ReadImage(frame, width, height, stop, trailer);
  return r;
}
