/*
 * Brings up the sensor in a fixed order and turns exposure, gain, speed and black level into
 * register lists. InitSensor waits for the two id bytes, selects the readout on the bridge, resets
 * the sensor and loads lists A to D, with the sample width and the speed set in between. SetSpeed
 * stores the line length that SetExpoTime needs.
 */
#include "sdk/models/SonyS07.h"

#include <array>

#include "sdk/usb/UsbLog.h"

namespace {

constexpr uint16_t kListA[] = {0x3061, 0xA1, 0x3062, 0x00, 0x316C, 0x20, 0x316D, 0x09,
                               0x3170, 0x61, 0x3171, 0x20, kRegPause, 10};
// List B: 70 pairs from (0x3012, 0x0E) to (0x333D, 0x03); the 68 between are this system's
// own sensor set-up on 0x3100 to 0x3318.
constexpr auto kListBS07 = OwnSetupList<70 * 2>({0x3012, 0x0E}, 0x3100, 8, 68, 53, {0x333D, 0x03});
constexpr uint16_t kListCS07[] = {0x3000, 0x01, 0x3005, 0x03, 0x3009, 0x01, 0x3007, 0x02,
                                  0x3130, 0x89, 0x31EB, 0x80, 0x3010, 0x01, 0x3049, 0x0A};
constexpr uint16_t kListD[] = {0x3000, 0x00, kRegPause, 25, 0x3044, 0xF6, kRegPause, 3,
                               0x3044, 0xB6, kRegPause, 3,  0x3002, 0x00};

}  // namespace

UsbModelS07::UsbModelS07(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyModel(path, config, model, 3360) {
  freshVersion_ = true;
  fixedTrailer_ = 4;
}

HRESULT UsbModelS07::SetExpoTime(unsigned us) {
  const bool window = Resolution() == 1;
  const uint32_t lines = ExposureLines(us, window ? 30.5 : 22.18, lineLength_ / 2.46);
  const ShutterFrame e = StretchFrame(lines, window ? 1780 : 1920, 0x1FFFF);
  uint16_t list[22] = {0x3001, 1};
  // The frame length goes out twice, less one at 0x3103 and whole at 0x3018, so both have to
  // change together. For 1920 the low two bytes are 0x7F, 0x07 and 0x80, 0x07.
  SplitBytes(list + 2, 0x3103, e.frameLength - 1, 3);
  SplitBytes(list + 8, 0x3018, e.frameLength, 3);
  SplitBytes(list + 14, 0x301E, e.shutter, 3);
  list[7] &= 1;
  list[13] &= 1;
  list[19] &= 1;
  list[20] = 0x3001;
  list[21] = 0;
  return SensorList(list);
}

HRESULT UsbModelS07::SetExpoGain(unsigned short gain) {
  const int code = GainCode(gain, 200);
  // Two decades of gain are 400 codes, 0x190, more than one register holds, so the code is split
  // and both halves change under one hold.
  const uint16_t list[] = {0x3001, 1, 0x3014, uint16_t(code & 0xFF), 0x3015, uint16_t(code >> 8), 0x3001, 0};
  return SensorList(list);
}

HRESULT UsbModelS07::SetSpeed(unsigned short level) {
  const bool usb2 = !Usb3Record();
  static constexpr uint32_t kBase[] = {3360, 2240, 1120};
  uint32_t v = level >= 3 ? 1400 : kBase[level];
  // Wide samples on USB 2 at level 2 use the level 1 base, so the line is 2240 x 4 = 8960, against
  // 4480 for 8-bit.
  if (level == 2 && usb2 && WideSamples()) v = 2240;
  if (usb2) v *= 4;
  lineLength_ = v;
  const uint16_t list[] = {0x3001, 1, 0x301B, uint16_t(v & 0xFF), 0x301C, uint16_t((v >> 8) & 0xFF), 0x3001, 0};
  return SensorList(list);
}

// The register takes 14-bit levels: 8-bit values are scaled up.
HRESULT UsbModelS07::SetBlackLevel(int level) {
  // An 8-bit level of 10 becomes 640 = 0x0280, written as 0x80 and 0x02. The high register keeps
  // four bits, so the scaled level has to stay below 4096.
  const uint16_t c = WideSamples() ? uint16_t(level) : uint16_t(level << 6);
  SensorWrite(0x300A, c & 0xFF);
  return SensorWrite(0x300B, (c >> 8) & 0x0F);
}

HRESULT UsbModelS07::InitSensor() {
  uint16_t id[2] = {0, 0};
  const uint16_t reg[2] = {0x3484, 0x3485}, want[2] = {0x23, 0x01};
  HRESULT hr = PollIdentity(
      false,
      [&] {
        bool ok = true;
        for (int i = 0; i < 2; ++i) {
          // A failed read counts as 0, which matches neither wanted byte. Both bytes are read on
          // each try, so the timeout message shows the pair.
          if (FAILED(SensorRead(reg[i], &id[i]))) id[i] = 0;
          ok = ok && id[i] == want[i];
        }
        return ok;
      },
      [] {},
      [&] { USB_LOG(LogClassError, "%s: chipid timeout, chipid = [0x%04hx, 0x%04x]", "InitSensor", id[0], id[1]); });
  if (FAILED(hr)) return hr;
  BridgeWrite(0x2000, Resolution() != 0 ? 1 : 0);
  PauseMs(10);
  SensorWrite(0x3003, 1);
  PauseMs(10);
  if (FAILED(hr = SensorList(kListA)) || FAILED(hr = SensorList(kListBS07))) return hr;
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  if (FAILED(hr = SensorList(kListCS07))) return hr;
  // The line length goes in while 0x3000 is still 1 from list C; list D clears it.
  ReapplySpeed();
  if (FAILED(hr = SensorList(kListD))) return hr;
  return S_OK;
}

void UsbModelS07::StopSensor() {
  SensorWrite(0x3003, 1);
  PauseMs(10);
}
