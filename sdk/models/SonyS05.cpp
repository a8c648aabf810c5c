/*
 * Drives the sensor through lists of register and value pairs, with bridge writes for readout size
 * and sample width. InitSensor checks the sensor's id, then loads the start lists, the readout
 * size, the speed and a last list; SetStillMode repeats most of that path after storing the new
 * resolution. SetSpeed leaves the line length in lineLength_ and SetExpoTime divides by it, so the
 * speed has to be set before the exposure.
 */
#include "sdk/models/SonyS05.h"

#include <array>
#include <cstring>

#include "sdk/usb/UsbLog.h"

namespace {

// Start list A: 104 pairs, (0x3001, 1) first, then 101 writes of this system's own sensor
// set-up on 0x3100 to 0x322C, (0x3001, 0) and a 20 ms pause.
constexpr auto kStartA = OwnSetupList<104 * 2>({0x3001, 0x01}, 0x3100, 3, 101, 37, {0x3001, 0x00, kRegPause, 20});
constexpr uint16_t kListBS05[] = {0x3044, 0x61, 0x3007, 0x00, 0x3047, 0x08, 0x3046, 0x00};
constexpr uint16_t kListCS05[] = {0x3049, 0x0A, 0x300A, 0x00, 0x300B, 0x00, 0x300E, 0x00,
                                  0x3001, 0x00, 0x3002, 0x00, 0x3000, 0x00, kRegPause, 25};
// List C without its last three entries, and those three, around a still switch.
constexpr uint16_t kListCHead[] = {0x3049, 0x0A, 0x300A, 0x00, 0x300B, 0x00, 0x3001, 0x00};
constexpr uint16_t kListCTail[] = {0x3002, 0x00, 0x3000, 0x00, kRegPause, 25};
constexpr uint16_t kReadoutFullS05[] = {0x3005, 0x11, 0x3006, 0x00, 0x3018, 0x28, 0x3019, 0x05, 0x301A, 0x00};
constexpr uint16_t kReadoutHalfS05[] = {0x3005, 0x10, 0x3006, 0x22, 0x3018, 0x94, 0x3019, 0x02, 0x301A, 0x00};

}  // namespace

UsbModelS05::UsbModelS05(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyModel(path, config, model, 3750) {
  freshVersion_ = true;
  fixedTrailer_ = 4;
}

HRESULT UsbModelS05::NewOpen() {
  HRESULT hr = bNewOpen(false, false);
  if (FAILED(hr)) return hr;
  return bLegacyInit(0);
}

// At line length 3750, 10000 us gives 401 lines; at full size that is frame length 1320 and
// shutter 1320 - 401 - 1 = 918. Once the lines reach the base length, the frame grows to lines + 1
// and the shutter stays 0.
HRESULT UsbModelS05::SetExpoTime(unsigned us) {
  const double v = (double(us) - 3.85) * 150.5 / lineLength_;
  uint32_t lines = v >= 4294967296.0 ? 0 : v > 0 ? uint32_t(v) : 0;
  // Times under 3.85 us come out negative and count as 0 above; one line is the least that is
  // written.
  if (!lines) lines = 1;
  const uint32_t base = Resolution() == 1 ? 660 : 1320;
  uint32_t shutter, frameLength;
  if (lines < base) {
    shutter = base - lines - 1;
    frameLength = base;
  } else {
    shutter = 0;
    frameLength = lines >= 0x1FFFF ? 0x1FFFF : lines + 1;
  }
  uint16_t list[16] = {0x3001, 1};
  SplitBytes(list + 2, 0x3018, frameLength, 3);
  SplitBytes(list + 8, 0x3020, shutter, 3);
  // Frame length and shutter are 17-bit values, so the third byte of each keeps bit 16 only.
  list[7] &= 1;
  list[13] &= 1;
  list[14] = 0x3001;
  list[15] = 0;
  return SensorList(list);
}

// 0.3 dB steps: 20 / 0.3 codes per decade.
HRESULT UsbModelS05::SetExpoGain(unsigned short gain) { return SensorWrite(0x3014, uint16_t(GainCode(gain, 200.0 / 3))); }

HRESULT UsbModelS05::SetSpeed(unsigned short level) {
  // Line lengths by level 0 to 2: [USB 3, USB 2][full, full with 16-bit samples, half, half
  // with 16-bit samples]; level 3 and above 3750.
  static constexpr uint32_t kLine[2][4][3] = {
      {{4500, 3750, 3120}, {5250, 4500, 3750}, {5400, 4500, 3600}, {5400, 4500, 3600}},
      {{9500, 8500, 7500}, {19000, 17000, 15000}, {7750, 5250, 3750}, {15000, 10500, 7500}},
  };
  const uint32_t v = level >= 3 ? 3750
                                : kLine[Usb3Record() ? 0 : 1][(Resolution() == 1 ? 2 : 0) + (Is16BitPipeline() ? 1 : 0)]
                                       [level];
  lineLength_ = v;
  const uint16_t list[] = {0x3001, 1, 0x301B, uint16_t(v & 0xFF), 0x301C, uint16_t((v >> 8) & 0xFF), 0x3001, 0};
  return SensorList(list);
}

void UsbModelS05::ApplyReadout() {
  const uint8_t r = Resolution();
  if (r > 1) return;
  // The bridge changes size first and gets 10 ms before the sensor's registers follow.
  BridgeWrite(0x2000, r);
  PauseMs(10);
  SensorList(r == 0 ? std::span<const uint16_t>(kReadoutFullS05) : std::span<const uint16_t>(kReadoutHalfS05));
}

// With stopAtFailure false, as in a still switch, a failed list does not end the sequence and the
// result is S_OK. The single register writes are unchecked in both cases.
HRESULT UsbModelS05::LoadSensor(bool stopAtFailure) {
  SensorWrite(0x3003, 1);
  PauseMs(20);
  HRESULT hr = SensorList(kStartA);
  if (FAILED(hr) && stopAtFailure) return hr;
  SensorWrite(0x3001, 1);
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  hr = SensorList(kListBS05);
  return stopAtFailure ? hr : S_OK;
}

HRESULT UsbModelS05::InitSensor() {
  HRESULT hr = PollSensorId(0x3010, 0x39);
  if (FAILED(hr) || FAILED(hr = LoadSensor(true))) return hr;
  ApplyReadout();
  ReapplySpeed();
  if (FAILED(hr = SensorList(kListCS05))) return hr;
  return S_OK;
}

void UsbModelS05::SetStillMode(uint8_t resolution, bool entering, bool) {
  // Read before the new index replaces it: the exposure is scaled by the ratio of pixel areas.
  // From half size to full, 10000 us becomes 10000 x 4 / 1 = 40000 us.
  const uint8_t r0 = Resolution();
  Pl().resolution = resolution;
  LoadSensor(false);
  ApplyReadout();
  if (entering) {
    const uint64_t t = CurrentExpoTime();
    SetSpeed(0);
    PauseMs(5);
    const uint64_t from = uint64_t(r0 + 1) * (r0 + 1), to = uint64_t(resolution + 1) * (resolution + 1);
    SetExpoTime(unsigned(t * from / to));
  } else {
    ReapplySpeed();
  }
  SensorList(kListCHead);
  // The gain is written again because LoadSensor has reset the sensor.
  Pl().CallExpoGain();
  SensorList(kListCTail);
}

void UsbModelS05::StopSensor() {
  SensorWrite(0x3003, 1);
  PauseMs(20);
}
