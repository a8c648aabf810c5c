/*
 * Drives two camera models through sensor registers and a USB bridge. UsbModelS01 holds the
 * sequences, and UsbModelS02 swaps in its own clock, line lengths and register lists through
 * virtual calls. Start-up sends the lists and then the readout mode, whose last step, ProgramRoi,
 * sets the window and reapplies the speed. SetSpeed leaves its result in lineLength_, which
 * SetExpoTime needs, and at full resolution the window size can enter both. The working order is
 * therefore window, speed, exposure.
 */
#include "sdk/models/SonyS01S02.h"

#include <algorithm>
#include <array>

#include "sdk/usb/UsbLog.h"

namespace {

// Start list A of S01: 40 writes from 0x300F to 0x329C, then a 10 ms pause. The values are
// this system's own sensor set-up; the registers S02 sets apart are 0x305C and 0x305E.
constexpr uint16_t kStartS01[] = {
    0x300F, 0x00, 0x3010, 0x21, 0x3012, 0x64, 0x3016, 0x09, 0x3017, 0x00, 0x3046, 0x00, 0x3047, 0x00,
    0x3048, 0x00, 0x304B, 0x00, 0x305C, 0x2C, 0x305D, 0x00, 0x305E, 0x2C, 0x305F, 0x00, 0x3070, 0x02,
    0x3071, 0x01, 0x309E, 0x22, 0x30A5, 0xFB, 0x30A6, 0x02, 0x30B3, 0xFF, 0x30B4, 0x01, 0x30B5, 0x42,
    0x30B8, 0x10, 0x30C2, 0x01, 0x310F, 0x0F, 0x3110, 0x0E, 0x3111, 0xE7, 0x3112, 0x9C, 0x3113, 0x83,
    0x3114, 0x10, 0x3115, 0x42, 0x3128, 0x1E, 0x31ED, 0x38, 0x320C, 0xCF, 0x324C, 0x40, 0x324D, 0x03,
    0x3261, 0xE0, 0x3262, 0x02, 0x326E, 0x2F, 0x326F, 0x30, 0x329C, 0x01, kRegPause, 10};
// Forty writes and the pause make 41 pairs. A lost number would shift the pairs after it, sending
// values as register addresses, and this count stops that at compile time.
static_assert(std::size(kStartS01) == 41 * 2);

// S02's list is S01's with 0x305C and 0x305E at 0x20.
constexpr auto kStartS02 = [] {
  std::array<uint16_t, std::size(kStartS01)> t{};
  std::copy(std::begin(kStartS01), std::end(kStartS01), t.begin());
  // Steps by whole pairs so that only register slots are compared, not a value that happens to
  // equal 0x305C.
  for (size_t i = 0; i < t.size(); i += 2)
    if (t[i] == 0x305C || t[i] == 0x305E) t[i + 1] = 0x20;
  return t;
}();

constexpr uint16_t kListBS01[] = {0x3044, 0xE1, 0x3054, 0x67, 0x300A, 0x10, 0x300B, 0x00};
constexpr uint16_t kListBS02[] = {0x3044, 0xE0, 0x3054, 0x67, 0x300A, 0x10, 0x300B, 0x00};
constexpr uint16_t kReadoutFullS01[] = {0x3005, 1, 0x3006, 0, 0x3007, 0x40, 0x3009, 0x11};
constexpr uint16_t kReadoutFullS02[] = {0x3005, 0x00, 0x3006, 0x00, 0x3007, 0x40, 0x3009, 0x10};
constexpr uint16_t kReadoutHalfS02[] = {0x3005, 0x00, 0x3006, 0x33, 0x3007, 0x00, 0x3009, 0x10};
// 0x4000 and 0x5000 take the high and low halves of the frame length; 1000 is the full 960 rows
// plus the 40 lines SetExpoTime adds.
constexpr uint16_t kBridgeFrame[] = {0x4000, 0, 0x5000, 1000};
constexpr uint16_t kBridgeFullS02[] = {0x2000, 0, 0x4000, 0, 0x5000, 1000};

constexpr uint16_t kSensorId = 0x67;

}  // namespace

// ---- S01 ----

UsbModelS01::UsbModelS01(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyModel(path, config, model, 1008) {}

// Binning at the reduced size uses a quarter of 24.61, while skipping keeps the whole figure.
double UsbModelS01::ExposureClock() const { return Resolution() == 1 && !SkipFlag() ? 6.1525 : 24.61; }

// A longer exposure means a smaller shutter value: at 960 rows the frame is 1000 lines, so 300
// lines give 1000 - 300 - 1 = 699. Above 993 lines the frame grows instead: 2000 lines give
// shutter 8 and frame length 2008.
HRESULT UsbModelS01::SetExpoTime(unsigned us) {
  const uint32_t lines = ExposureLines(us, ExposureClock(), lineLength_);
  uint32_t frameLength = Resolution() == 1 ? 550 : windowHeight_ + 40u;
  uint32_t shutter;
  if (lines > frameLength - 7) {
    shutter = 8;
    // Stops at the 32-bit limit, since a wrapped sum would give the longest exposures a tiny
    // frame.
    frameLength = lines > 0xFFFFFFFFu - 8 ? 0xFFFFFFFFu : lines + 8;
  } else {
    shutter = frameLength - lines - 1;
  }
  uint16_t list[10] = {0x3001, 1};
  SplitBytes(list + 2, 0x3020, shutter, 3);
  // Entry 7 is the value of the third register pair, of which only the lowest bit is sent.
  list[7] &= 1;
  list[8] = 0x3001;
  list[9] = 0;
  HRESULT hr = SensorList(list);
  if (FAILED(hr)) return hr;
  BridgeWrite(0x4000, uint16_t(frameLength >> 16));
  return BridgeWrite(0x5000, uint16_t(frameLength & 0xFFFF));
}

// Ten bits of the gain code are sent, split over two registers: 0x1A5 becomes 0xA5 in 0x3014 and 1
// in 0x3015.
HRESULT UsbModelS01::SetExpoGain(unsigned short gain) {
  const int code = GainCode(gain, 200);
  const uint16_t list[] = {0x3001, 1, 0x3014, uint16_t(code & 0xFF), 0x3015, uint16_t((code >> 8) & 3), 0x3001, 0};
  return SensorList(list);
}

// Over USB 3 at full size the line length follows the window: 1280 / 4 + 496 = 816 at level 0 and
// 408 at level 2. Levels from 3 up return before the three-entry tables are indexed.
uint32_t UsbModelS01::SpeedValue(uint16_t level) const {
  if (level >= 3) return 408;
  const bool full = Resolution() == 0;
  const bool skip = SkipFlag();
  if (Usb3Record()) {
    static constexpr uint32_t kFullAdd[] = {496, 220, 88};
    static constexpr uint32_t kBin[] = {360, 270, 180};
    static constexpr uint32_t kSkip[] = {720, 540, 360};
    if (full) return windowWidth_ / 4u + kFullAdd[level];
    return skip ? kSkip[level] : kBin[level];
  }
  const uint32_t m = Is16BitPipeline() ? 2 : 1;
  static constexpr double kFullScale[] = {1.21, 0.69, 0.46};
  static constexpr uint32_t kBin[] = {432, 270, 216};
  static constexpr uint32_t kSkip[] = {864, 540, 432};
  if (full) return uint32_t(windowWidth_ * kFullScale[level] + 372) * m;
  return skip ? kSkip[level] * m : kBin[level];
}

HRESULT UsbModelS01::SetSpeed(unsigned short level) {
  uint32_t v = SpeedValue(level);
  // Narrow windows fall below the minimum: width 320 at level 2 over USB 3 gives 80 + 88 = 168,
  // which becomes 360.
  if (Resolution() == 0 && v < 360) v = 360;
  // Rounds down to a multiple of 4, so 407 becomes 404. The rounded value is kept, so that
  // exposure is computed from the line length the bridge receives.
  lineLength_ = v & ~3u;
  return BridgeWrite(0x8000, uint16_t(lineLength_));
}

RealRoi UsbModelS01::AdjustRoi(const RealRoi& requested) {
  if (Resolution() != 0) return AdjustedRegion(requested, {.xStep = 4, .yStep = 2});
  const ResolutionSize& row = ResolutionRow(0);
  return AdjustedRegion(requested, {4, 2, row.width, row.height, 320, 120});
}

// An all-zero region stands for the whole frame of the current resolution. Otherwise x1 and y1 are
// exclusive, so plain differences give the size.
HRESULT UsbModelS01::WriteRoiRegs(const RealRoi& region) {
  if (region == RealRoi{0, 0, 0, 0}) {
    const ResolutionSize& row = ResolutionRow(Resolution());
    ProgramRoi(uint16_t(row.width), uint16_t(row.height), 0, 0);
  } else {
    ProgramRoi(uint16_t(region.x1 - region.x0), uint16_t(region.y1 - region.y0), region.x0, region.y0);
  }
  return S_OK;
}

// At full resolution the sensor cuts the window, 16 larger each way, and the bridge trims it at a
// fixed offset: 1280 x 960 is sent as 1296 x 976. At the reduced size the sensor window stays
// untouched and the bridge crop carries the position. The stored window size is then left alone
// too, as the reduced speeds and frame length don't use it.
void UsbModelS01::ProgramRoi(uint16_t w, uint16_t h, uint32_t x, uint32_t y) {
  if (Resolution() == 0) {
    const uint32_t height = h + 16u, width = w + 16u;
    const uint16_t list[] = {0x3038, uint16_t(y & 0xFF),      0x3039, uint16_t((y >> 8) & 3),
                             0x303A, uint16_t(height & 0xFF), 0x303B, uint16_t((height >> 8) & 3),
                             0x303C, uint16_t(x & 0xFF),      0x303D, uint16_t((x >> 8) & 7),
                             0x303E, uint16_t(width & 0xFF),  0x303F, uint16_t((width >> 8) & 7)};
    SensorList(list);
    const uint16_t crop[] = {0xA200, uint16_t(w / 4), 0xA400, h, 0xA600, 2, 0xA800, 22};
    for (size_t i = 0; i < std::size(crop); i += 2) BridgeWrite(crop[i], crop[i + 1]);
    windowWidth_ = w;
    windowHeight_ = h;
  } else {
    const uint16_t crop[] = {0xA200, uint16_t(w / 4), 0xA400, h, 0xA600, uint16_t(x / 4 + 2), 0xA800, uint16_t(y + 12)};
    for (size_t i = 0; i < std::size(crop); i += 2) BridgeWrite(crop[i], crop[i + 1]);
  }
  // Comes last because the full-resolution line length may depend on the width just stored.
  ReapplySpeed();
}

void UsbModelS01::ApplyReadoutMode() {
  const bool newer = bridgeVersion_ >= 0x0500;
  if (Resolution() != 0) {
    const bool skip = SkipFlag();
    SensorWrite(0x3005, skip ? 1 : 0);
    SensorWrite(0x3006, skip ? 0x33 : 0x22);
    SensorWrite(0x3007, 0);
    SensorWrite(0x3009, skip ? 0x10 : 0x11);
    BridgeWrite(0x2000, newer ? 1 : 0);
    BridgeList(kBridgeFrame);
    if (newer) BridgeWrite(0x5200, skip ? 1 : 0);
  } else {
    SensorList(kReadoutFullS01);
    BridgeWrite(0x2000, 0);
    BridgeList(kBridgeFrame);
  }
  // Goes back to the full frame of the new mode, so a region set earlier has to be written again.
  const ResolutionSize& row = ResolutionRow(Resolution());
  ProgramRoi(uint16_t(row.width), uint16_t(row.height), 0, 0);
}

// Switches the readout with the run word at 0 and sets it back to 0xFFFF afterwards. 0x3007 is not
// rewritten, because ApplyReadoutMode gives it 0 for both bin and skip.
HRESULT UsbModelS01::SetBinSkip() {
  bLegacyInit(0);
  WriteRunWord(0);
  if (Resolution() == 1) {
    const bool skip = SkipFlag();
    SensorWrite(0x3005, skip ? 1 : 0);
    SensorWrite(0x3006, skip ? 0x33 : 0x22);
    SensorWrite(0x3009, skip ? 0x10 : 0x11);
    // Bin and skip have different line lengths at the same level, for example 360 and 720 at level
    // 0 over USB 3.
    ReapplySpeed();
  }
  if (bridgeVersion_ >= 0x0500) BridgeWrite(0x5200, SkipFlag() ? 1 : 0);
  WriteRunWord(0xFFFF);
  return bLegacyInit(3);
}

std::span<const uint16_t> UsbModelS01::StartListA() const { return kStartS01; }
std::span<const uint16_t> UsbModelS01::ListB() const { return kListBS01; }

// A failed identity poll ends the start before anything is written. The lists come from virtual
// calls, so S02 runs this same sequence with its own values.
HRESULT UsbModelS01::InitSensor() {
  HRESULT hr = PollSensorId(0x3054, kSensorId);
  if (FAILED(hr)) return hr;
  SensorWrite(0x3003, 1);
  PauseMs(20);
  if (FAILED(hr = SensorList(StartListA()))) return hr;
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  if (FAILED(hr = SensorList(ListB()))) return hr;
  ApplyReadoutMode();
  PauseMs(30);
  SensorWrite(0x3000, 0);
  PauseMs(30);
  // Has to follow ApplyReadoutMode, which settles the window and speed that the exposure is
  // computed from.
  SetExpoTime(200);
  WriteRunWord(0xFFFF);
  PauseMs(300);
  WriteRunWord(0);
  PauseMs(30);
  return WriteRunWord(0xFFFF);
}

void UsbModelS01::StopSensor() {
  WriteRunWord(0);
  SensorWrite(0x3003, 1);
  PauseMs(20);
}

// ---- S02 ----

double UsbModelS02::ExposureClock() const { return Resolution() == 1 ? 29.525 : 59.05; }

// Here only the USB 3 full-size values follow the width, such as 1280 / 4 + 174 = 494 at level 2,
// which SetSpeed rounds to 492.
uint32_t UsbModelS02::SpeedValue(uint16_t level) const {
  uint32_t v;
  if (level >= 3) {
    v = 408;
  } else {
    const bool full = Resolution() == 0;
    static constexpr uint32_t kUsb3FullAdd[] = {656, 332, 174};
    static constexpr uint32_t kUsb3Half[] = {448, 296, 224};
    static constexpr uint32_t kUsb2Full[] = {4200, 3152, 2100};
    static constexpr uint32_t kUsb2Half[] = {1920, 1440, 960};
    if (Usb3Record())
      v = full ? windowWidth_ / 4u + kUsb3FullAdd[level] : kUsb3Half[level];
    else
      v = full ? kUsb2Full[level] : kUsb2Half[level];
  }
  // Also covers levels from 3 up, so wide samples over USB 2 turn 408 into 816.
  if (!Usb3Record() && WideSamples()) v *= 2;
  return v;
}

// S02 has no skip choice, so neither the skip flag nor bridge register 0x5200 plays a part.
void UsbModelS02::ApplyReadoutMode() {
  if (Resolution() == 0) {
    SensorList(kReadoutFullS02);
    BridgeList(kBridgeFullS02);
  } else if (Resolution() == 1) {
    SensorList(kReadoutHalfS02);
    BridgeWrite(0x2000, bridgeVersion_ >= 0x0500 ? 1 : 0);
    BridgeList(kBridgeFrame);
  }
  const ResolutionSize& row = ResolutionRow(Resolution());
  ProgramRoi(uint16_t(row.width), uint16_t(row.height), 0, 0);
}

std::span<const uint16_t> UsbModelS02::StartListA() const { return kStartS02; }
std::span<const uint16_t> UsbModelS02::ListB() const { return kListBS02; }
