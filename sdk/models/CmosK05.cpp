/*
 * Programs the sensor's registers and the bridge that crops its picture, and turns exposure, gain
 * and speed into register values. Start-up and the still switch both go through ApplyReadoutMode,
 * which loads a mode table and calls ProgramRoi; that records the columns cropped away and
 * reapplies the speed. SetSpeed derives lineLength_ from that record and SetExpoTime counts in
 * lineLength_, so the order is window, line length, exposure.
 */
#include "sdk/models/CmosK05.h"

#include <cmath>

namespace {

// Start tables of 40 and 48 pairs; the pairs between the given heads and tails are this
// system's own set-up.
constexpr auto kInit40 = OwnSetupList<40 * 2>(
    {0x3011, 0x00, 0x301B, 0x1E, 0x3037, 0x08, 0x3038, 0x00, 0x3039, 0x00, 0x30AD, 0x49}, 0x3100, 4, 32, 19,
    {0x33B9, 0x00, kRegPause, 5});
constexpr auto kInit48 = OwnSetupList<48 * 2>(
    {0x310C, 0x00, 0x33BE, 0x0C, 0x33BF, 0x0C, 0x33C0, 0x10, 0x33C1, 0x10, 0x33C2, 0x0C}, 0x3200, 4, 40, 31,
    {0x33DA, 0x08, kRegPause, 10});
// The first pair takes the register hold, so what follows this table stays under it until 0x3007
// returns to 0: through kEnd at start, through a single write in SetStillMode.
constexpr uint16_t kSix[] = {0x3007, 1, 0x3004, 3, 0x3059, 0x31, 0x301B, 0x1E, 0x3015, 0, 0x3016, 0};
constexpr uint16_t kEnd[] = {0x3007, 0, 0x305E, 0, 0x3000, 6, kRegPause, 3, 0x3000, 0, kRegPause, 25};
constexpr uint16_t kRestartK05[] = {0x3000, 6, kRegPause, 3, 0x3000, 0, kRegPause, 25};
constexpr uint16_t kModeFullK05[] = {0x300E, 0x00, 0x300F, 0x32, 0x3010, 0x00,
                                     0x3066, 0x06, 0x300D, 0x05, 0x3101, 0x30};
constexpr uint16_t kModeHalf[] = {0x300E, 0x24, 0x300F, 0x02, 0x3010, 0x01, 0x3066, 0x04, 0x300D, 0x00, 0x3101, 0x30};

}  // namespace

HRESULT UsbModelK05::InitSensor() {
  RetryChipId(0x3011, 0x1000, 30, 30);
  SoftReset(0x3009, 1, 20);
  HRESULT hr = SensorTable(kInit40);
  if (FAILED(hr) || FAILED(hr = SensorTable(kInit48))) return hr;
  VendorStrobe();
  if (FAILED(hr = SensorTable(kSix))) return hr;
  ApplyReadoutMode();
  if (FAILED(hr = SensorTable(kEnd))) return hr;
  return WriteRunWord(0xFFFF);
}

void UsbModelK05::StopSensor() {
  StopAndReset(0x3009, 20);
}

HRESULT UsbModelK05::ApplyReadoutMode() {
  if (Resolution() == 0)
    SensorTable(kModeFullK05);
  else
    SensorTable(kModeHalf);
  return ProgramRoi(uint16_t(ResolutionRow().width), uint16_t(ResolutionRow().height), 0, 0);
}

HRESULT UsbModelK05::ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
  const bool full = Resolution() == 0;
  // Stored before ReapplySpeed, because SetSpeed subtracts it at full size: a window 2048 wide
  // gives 1024.
  columnsRemoved_ = (full ? 3072 : 1280) - int32_t(w);
  BridgeWrite(0x8200, uint16_t(w / 4));
  BridgeWrite(0x8400, h);
  // Columns go out in units of four, one unit up: x = 0 gives 1, x = 8 gives 3.
  BridgeWrite(0x8600, uint16_t((x + 4) / 4));
  BridgeWrite(0x8800, uint16_t(y + (full ? 19 : 15)));
  PauseMs(10);
  return ReapplySpeed();
}

HRESULT UsbModelK05::SetExpoTime(unsigned us) {
  const uint32_t q = RoundedLines(us, 128, lineLength_);
  // A very short time can round to zero lines; one is the least passed on.
  const uint32_t lines = q ? q : 1;
  const FrameShutter e = BackCountedShutter(lines, Resolution() == 1 ? 1650 : 1768, 7, 8, 8);
  return WriteHeldExposure(0x3007, 0x3034, e.shutter, e.frameLength);
}

// The code counts tenths of a decibel, split over two registers under the hold so that both bytes
// change together. Gain is in percent: 200 gives 6.07 dB and code 60; 2000 gives 260, written as 4
// and 1.
HRESULT UsbModelK05::SetExpoGain(unsigned short gain) {
  const int r = int((20 * std::log10(gain * 0.0142) - 3) * 10);
  const uint16_t table[] = {0x3007, 1, 0x301F, uint16_t(r & 0xFF), 0x3020, uint16_t(r >> 8), 0x3007, 0};
  return SensorTable(table);
}

HRESULT UsbModelK05::SetSpeed(unsigned short level) {
  static constexpr int32_t kFull[] = {30000, 17280, 12600}, kOther[] = {7560, 3800, 2160};
  const unsigned l = level < 3 ? level : 0;
  // Three clocks go with each column removed: 2048 wide at level 0 gives 30000 - 3 x 1024 = 26928.
  // Levels above 2 run as level 0.
  lineLength_ = uint32_t(Resolution() == 0 ? kFull[l] - 3 * columnsRemoved_ : kOther[l]);
  return BridgeWrite(0x8000, uint16_t(lineLength_));
}

RealRoi UsbModelK05::AdjustRoi(const RealRoi& in) {
  if (Resolution() != 0) return AdjustedRegion(in, {.xStep = 8, .yStep = 2});
  return AdjustedRegion(in, {8, 2, 3072, 1728, kMinRegionWidth, kMinRegionHeight});
}

void UsbModelK05::SetStillMode(uint8_t resolution, bool entering, bool) {
  SelectResolution(resolution);
  WriteRunWord(0);
  VendorStrobe();
  SensorTable(kSix);
  ApplyReadoutMode();
  SensorWrite(0x3007, 0);
  SensorWrite(0x305E, 0);
  if (entering) {
    // A still uses level 0's line length whatever the speed level, and SetExpoTime below needs it
    // in place.
    lineLength_ = resolution != 0 ? 7560 : uint32_t(30000 - 3 * columnsRemoved_);
    BridgeWrite(0x8000, uint16_t(lineLength_));
    PauseMs(5);
    SetExpoTime(StillExpoTime());
  } else {
    ReapplySpeed();
  }
  SensorTable(kRestartK05);
  WriteRunWord(0xFFFF);
  PauseMs(200);
}
