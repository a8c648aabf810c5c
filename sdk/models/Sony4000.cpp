/*
 * Drives a 4000 x 3000 sensor whose line and frame timing sits in the bridge, for two models that
 * share exposure, gain, speed and table code but differ in their start, stop and still sequences.
 * ChipWrite and ChipList carry the sensor's registers, BridgeWrite and BridgeList the bridge's.
 * SetSpeed leaves the line length in lineLength_ for SetExpoTime to divide by, so speed goes
 * first. The order of several writes depends on bridgeVersion_.
 */
#include "sdk/models/Sony4000.h"

#include <algorithm>
#include <array>

namespace {

// Tables A and B: the named first rows, this system's own set-up, one 5 ms pause each.
constexpr auto kTableA = OwnSetupList<33 * 2>({0x004D, 0x10, 0x0054, 0x04, 0x0057, 0x24, 0x0210, 0x0A}, 0x0220, 1, 28, 7,
                                              {kRegPause, 5});
constexpr auto kTableB = OwnSetupList<48 * 2>({0x0006, 0x00, 0x0007, 0x00, 0x001A, 0x00, 0x0026, 0x74}, 0x0130, 1, 43, 13,
                                              {kRegPause, 5});

constexpr uint16_t kModeFull4000[] = {0x0003, 0x00, 0x0004, 0x00, 0x0005, 0x07, 0x00B6, 0x47};
constexpr uint16_t kModeSecond[] = {0x0003, 0x33, 0x0004, 0x89, 0x0005, 0x4D, 0x00B6, 0x67};
constexpr uint16_t kFixedS13[] = {0x0012, 0x00, 0x0045, 0x00, 0x0352, 0x3C, 0x0353, 0x00, 0x0356, 0x3B, 0x0357, 0x00};
constexpr uint16_t kFixedS16[] = {0x0012, 0x00, 0x0352, 0x3C, 0x0353, 0x00, 0x0356, 0x3B, 0x0357, 0x00};

// 0xA400 carries the mode height, 3000 or 1080. The mode word 0x2000 comes after the window values
// and is followed by a 10 ms wait.
constexpr uint16_t kWindowFull[] = {0xA200, 400, 0xA400, 3000, 0xA600, 13, 0xA800, 22, 0x2000, 0, kRegPause, 10};
constexpr uint16_t kWindowSecond[] = {0xA200, 512, 0xA400, 1080, 0xA600, 15, 0xA800, 10, 0x2000, 1, kRegPause, 10};

constexpr uint16_t kClosingS13[] = {0x0000, 0x06, kRegPause, 3, 0x0000, 0x04, kRegPause, 20, 0x0001, 0x11};
constexpr uint16_t kClosingS16[] = {0x001A, 0x01, 0x0000, 0x06, kRegPause, 10, 0x0000, 0x04, kRegPause, 30, 0x0001, 0x11};

}  // namespace

Sensor4000Model::Sensor4000Model(const char16_t* path, CameraConfig* config, const DeviceModel* model, bool s16)
    : SonyBridgeModel(path, config, model, s16 ? 530 : 3360), s16_(s16) {}

HRESULT Sensor4000Model::SetExpoTime(unsigned us) {
  const uint64_t ll = lineLength_, t = us;
  const uint32_t least = s16_ ? 2 : 1;
  uint64_t q = 0;
  if (ll) q = s16_ ? (42 * t + ll / 2) / ll : (72 * t + 3 * ll / 2) / (3 * ll);
  const uint32_t lines = q > 0xFFFFFFFFu || q < least ? least : uint32_t(q);
  const uint32_t base = Second() ? 2275 : 3120;
  uint32_t shs = base - lines, frame = base;
  if (lines >= base - 10) {
    shs = 10;
    // Both caps are the point where adding 10 just fits: 32 bits for S16, 17 bits for S13, as
    // 0x1FFF5 + 10 = 0x1FFFF.
    if (s16_)
      frame = lines >= 0xFFFFFFF5u ? 0xFFFFFFFFu : lines + 10;
    else
      frame = lines >= 0x1FFF5 ? 0x1FFFF : lines + 10;
  }
  ChipWrite(0x000B, uint16_t(shs & 0xFF));
  ChipWrite(0x000C, uint16_t((shs >> 8) & 0xFF));
  BridgeWrite(0x4000, uint16_t(frame >> 16));
  return BridgeWrite(0x5000, uint16_t(frame & 0xFFFF));
}

HRESULT Sensor4000Model::SetExpoGain(unsigned short gain) {
  // Gain 100 gives code 0, 200 gives 1024 and 5000 gives 2008. Raising smaller gains to 100 avoids
  // a zero divisor and keeps the subtraction from wrapping.
  const uint32_t code = 2048 - 204800u / std::max<unsigned>(gain, 100);
  ChipWrite(0x0009, uint16_t(code & 0xFF));
  return ChipWrite(0x000A, uint16_t(code >> 8));
}

// On USB 3 the 16-bit pipeline matters just for S16's full mode. On USB 2 wide samples double the
// line, so S13 at level 3 goes from 880 to 1760.
HRESULT Sensor4000Model::SetSpeed(unsigned short level) {
  const bool full = !Second(), usb3 = Usb3Record();
  uint32_t v = 880;
  if (level <= 3) {
    static constexpr uint32_t kS13Full3[] = {2160, 1400, 1080, 880};
    static constexpr uint32_t kS13Second3[] = {720, 460, 360, 880};
    static constexpr uint32_t kS13Full2[] = {5000, 3500, 2500, 880};
    static constexpr uint32_t kS13Second2[] = {1360, 960, 680, 880};
    static constexpr LinePair kS16Full3[] = {{1900, 2520}, {860, 1720}, {660, 1320}, {530, 1060}};
    static constexpr uint32_t kS16Second3[] = {720, 560, 460, 360};
    static constexpr uint32_t kS16Full2[] = {10800, 8800, 6600, 5400};
    static constexpr uint32_t kS16Second2[] = {2400, 2000, 1600, 1200};
    if (!s16_)
      v = usb3 ? (full ? kS13Full3 : kS13Second3)[level] : (full ? kS13Full2 : kS13Second2)[level];
    else if (usb3)
      v = full ? (Is16BitPipeline() ? kS16Full3[level].wide : kS16Full3[level].narrow) : kS16Second3[level];
    else
      v = (full ? kS16Full2 : kS16Second2)[level];
  }
  if (!usb3 && WideSamples()) v *= 2;
  lineLength_ = v;
  return BridgeWrite(0x8000, uint16_t(v));
}

HRESULT Sensor4000Model::WriteModeList() {
  HRESULT hr = Second() ? ChipList(kModeSecond) : ChipList(kModeFull4000);
  if (FAILED(hr)) return hr;
  return s16_ ? ChipList(kFixedS16) : ChipList(kFixedS13);
}

HRESULT Sensor4000Model::WriteTables() {
  HRESULT hr = ChipList(kTableA);
  return FAILED(hr) ? hr : ChipList(kTableB);
}

void Sensor4000Model::ApplyReadoutMode() {
  // S13 on a bridge below 0x0500 gets the mode word alone, without window values. S16 resends the
  // speed at the end of this method, while S13's callers do that themselves.
  if (!s16_ && bridgeVersion_ < 0x0500) {
    BridgeWrite(0x2000, Second() ? 1 : 0);
    return;
  }
  if (Second())
    BridgeList(kWindowSecond);
  else
    BridgeList(kWindowFull);
  if (s16_) Pl().SetSpeed(SpeedLevel(), true);
}

// ---- S13 ----

HRESULT UsbModelS13::InitSensor() {
  const bool late = bridgeVersion_ >= 0x0500;
  if (late) BridgeWrite(0x2000, 2);
  HRESULT hr = WriteModeList();
  if (FAILED(hr) || FAILED(hr = WriteTables())) return hr;
  ApplyReadoutMode();
  Pl().SetSpeed(SpeedLevel(), true);
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  // Older bridges get their run word before the sensor's closing list, newer ones after it.
  if (!late) BridgeWrite(0x0A00, 1);
  if (FAILED(hr = ChipList(kClosingS13))) return hr;
  if (late) BridgeWrite(0x0A00, 0xFFFF);
  return S_OK;
}

void UsbModelS13::StopSensor() {
  BridgeWrite(0x0A00, 0);
  ChipWrite(0x0000, 0x03);
}

void UsbModelS13::SetStillMode(uint8_t resolution, bool reprogram, bool) {
  const bool late = bridgeVersion_ >= 0x0500;
  Pl().resolution = resolution;
  if (late) BridgeWrite(0x0A00, 0);
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  WriteModeList();
  WriteTables();
  ApplyReadoutMode();
  if (reprogram) {
    // Fetched before the speed changes and applied after it, because the line count depends on the
    // new line length.
    const uint32_t t = StillExpoTime();
    SetSpeed(SpeedLevel());
    PauseMs(5);
    SetExpoTime(t);
  } else {
    Pl().SetSpeed(SpeedLevel(), true);
  }
  BridgeWrite(0x0A00, late ? 0xFFFF : 1);
  ChipList(kClosingS13);
}

HRESULT UsbModelS13::NewOpen() {
  HRESULT hr = bNewOpen(true, false);
  if (FAILED(hr)) return hr;
  BridgeRead(0xFEFF, &bridgeVersion_);
  // The version read above has to come first, as NewerBridge() decides which id to wait for.
  const uint16_t id = NewerBridge() ? 0x226A : 0x1200;
  return PollBridgeIds({.reg = 0xFFFF, .id = id, .before = 0, .after = 30});
}

// A still (the record's repeat flag) reads a second frame into the same buffer: the first
// may predate the readout switch.
int UsbModelS13::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  const uint32_t trailer = NewerBridge() ? 60 : 4;
  int r = ReadImage(frame, width, height, stop, trailer);
  if (r > 0 && frame.still) r = ReadImage(frame, width, height, stop, trailer);
  return r;
}

// ---- S16 ----

HRESULT UsbModelS16::InitSensor() {
  const bool late = bridgeVersion_ >= 0x0500;
  PauseMs(50);
  if (late) BridgeWrite(0x2000, 2);
  PauseMs(10);
  HRESULT hr = BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  if (FAILED(hr) || FAILED(hr = WriteModeList()) || FAILED(hr = WriteTables()) ||
      FAILED(hr = ChipList(kClosingS16)))
    return hr;
  if (late) BridgeWrite(0x2000, 2);
  ApplyReadoutMode();
  RunWord(0xFFFF);
  if (FAILED(hr = IspEnableAll(4, 4))) return hr;
  if (VersionIn(0x0200, 0x0FFF)) BridgeWrite(0xEE00, 1);
  return S_OK;
}

void UsbModelS16::StopSensor() {
  RunWord(0);
  ChipWrite(0x0000, 0x03);
}

void UsbModelS16::SetStillMode(uint8_t resolution, bool, bool) {
  Pl().resolution = resolution;
  RunWord(0);
  ApplyReadoutMode();
  PauseMs(10);
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  const uint16_t* mode = Second() ? kModeSecond : kModeFull4000;
  // The loop bound comes from kModeFull4000 for both lists, so kModeSecond must keep the same
  // length. The fixed values and tables A and B are not sent again here.
  for (size_t i = 0; i < std::size(kModeFull4000); i += 2) ChipWrite(mode[i], mode[i + 1]);
  RunWord(0xFFFF);
  PauseMs(100);
}

HRESULT UsbModelS16::SetBlackLevel(int level) { return ChipBlackLevel(level); }

HRESULT UsbModelS16::NewOpen() {
  return OpenWithIdentity({.reg = 0xFFFF, .id = 0x226A}, true, true);
}

int UsbModelS16::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  const bool current = VersionIn(0x0200, 0x0FFF);
  // Versions 0x0200 to 0x04FF use 84.001, 0x0500 to 0x0FFF use 98.18, and the rest pass 0.
  const double divisor = !current ? 0 : bridgeVersion_ >= 0x0500 ? 98.18 : 84.001;
  return ReadStamped(frame, width, height, stop, current ? 60 : 52, divisor);
}
