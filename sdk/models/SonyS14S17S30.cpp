/*
 * Runs three camera models on one sensor, whose registers travel in bridge lists as register << 8
 * | value. A start goes through StartTables, which sends a start table, the sample width, the
 * virtual ModeBody and a tail table, and RunWord(0xFFFF) follows. ModeBody writes the geometry of
 * the resolution index and renews the line length that the exposure code divides by. S14 and S17
 * take line lengths from speed tables and a fixed frame length per index; S30 derives them from
 * bandwidth and frame rate.
 */
#include "sdk/models/SonyS14S17S30.h"

#include <algorithm>

#include "sdk/include/PixelFormat.h"

namespace {

constexpr uint16_t kBridgeIdS14S17S30 = 0x183A;

// Each set is port, register, value. PortList makes a pair of it: port 0, register 0x45, value 1
// becomes 0x1000, 0x4501, the form that kTailS17 searches for.
constexpr PortSet kStartSets[] = {
    {0, 0x58, 0x37}, {0, 0x5A, 0x2B}, {3, 0x12, 0x11}, {3, 0x55, 0x00}, {3, 0x81, 0x00}, {5, 0x2E, 0x02},
    {5, 0x30, 0x0B}, {5, 0x31, 0x0B}, {5, 0x32, 0x0B}, {5, 0x33, 0x0B}, {5, 0x34, 0x0B}, {5, 0x35, 0x0B},
    {5, 0x3F, 0x1D}, {5, 0x41, 0x1D}, {5, 0x45, 0x00}, {5, 0x49, 0x02}, {5, 0x4B, 0x00}, {5, 0x55, 0x02},
    {5, 0x63, 0x05}, {5, 0xA4, 0x00}, {5, 0xA5, 0x07}, {5, 0xAA, 0x00}, {5, 0xD1, 0x16}, {5, 0xD2, 0x15},
    {5, 0xD3, 0x14}, {6, 0x5C, 0x01}, {6, 0x5E, 0x01}};
constexpr auto kStartS14 = PortList(kStartSets);
static_assert(kStartS14.size() == 27 * 2);
// S17 and S30 begin with a 30 ms pause.
constexpr auto kStartS17 = [] {
  std::array<uint16_t, kStartS14.size() + 2> t{kRegPause, 30};
  std::copy(kStartS14.begin(), kStartS14.end(), t.begin() + 2);
  return t;
}();

constexpr PortSet kTailSets[] = {
    {0, 0x08, 0}, {0, 0x0D, 0}, {0, 0x0E, 0}, {0, 0x0F, 0}, {0, 0x10, 0}, {0, 0x11, 0},
    {0, 0x1A, 0}, {0, 0x45, 1}, {0, 0x6F, 0}, {0, 0x70, 0}, {0, 0x71, 0}, {0, 0x72, 0},
    {0, 0x00, 2}, kPortPause(10), {0, 0x00, 0}, kPortPause(30), {0, 0x01, 0x11}};
constexpr auto kTailS14 = PortList(kTailSets);
static_assert(kTailS14.size() == 17 * 2);
// S17 keeps the black level register for SetBlackLevel: the tail without 0.45.
constexpr auto kTailS17 = [] {
  // One pair shorter than kTailS14, so exactly one pair has to match below. If the value of 0.45
  // changes in kTailSets, nothing matches and the write past the end of t stops the build.
  std::array<uint16_t, kTailS14.size() - 2> t{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < kTailS14.size(); i += 2) {
    if (kTailS14[i] == 0x1000 && kTailS14[i + 1] == 0x4501) continue;
    t[at++] = kTailS14[i];
    t[at++] = kTailS14[i + 1];
  }
  return t;
}();

// The same five steps that end kTailSets, so a still switch restarts the sensor as a start does.
constexpr PortSet kRestartSetsS14S17S30[] = {{0, 0x00, 2}, kPortPause(10), {0, 0x00, 0}, kPortPause(30),
                                             {0, 0x01, 0x11}};
constexpr auto kRestartS14S17S30 = PortList(kRestartSetsS14S17S30);

// Sensor 0.03 to 0.07 per index.
constexpr uint8_t kModeSensorS14S17S30[3][5] = {
    {0x00, 0x00, 0x03, 0x10, 0x00}, {0x22, 0x19, 0x11, 0x50, 0x00}, {0x33, 0x2E, 0x18, 0x10, 0x00}};
// Bridge 0xA200, 0xA400, 0xA600, 0xA800, 0x2000 per index.
constexpr uint16_t kModeBridgeS14[3][5] = {
    {0x0220, 0x0E40, 0x000F, 0x0029, 0}, {0x01C8, 0x0720, 0x000B, 0x000F, 1}, {0x01C8, 0x04C0, 0x000B, 0x000F, 2}};
constexpr uint16_t kModeBridgeS30[3][5] = {
    {0x0550, 0x0E40, 0x0017, 0x0029, 0}, {0x02AC, 0x0720, 0x000C, 0x000F, 1}, {0x01C8, 0x04C0, 0x0008, 0x000F, 2}};
constexpr uint16_t kModeBridgeRegs[5] = {0xA200, 0xA400, 0xA600, 0xA800, 0x2000};

// Clocks taken off the exposure before it is divided into lines; at 48 per microsecond, 209 is
// about 4.4 us.
constexpr uint32_t kOffset[3] = {209, 157, 135};
constexpr uint32_t kFrameLength[3] = {3728, 3713, 3744};
constexpr uint32_t kSizes[3][2] = {{5440, 3648}, {2736, 1824}, {1824, 1216}};

// Line lengths [level][index].
constexpr uint32_t kLineS14[3][3] = {{4800, 1536, 856}, {3200, 1008, 576}, {2320, 792, 428}};
constexpr uint32_t kLineS17Wide[3][3] = {{2960, 860, 400}, {2000, 580, 300}, {1700, 500, 260}};
constexpr uint32_t kLineS17Narrow[3][3] = {{1480, 520, 400}, {1000, 340, 300}, {850, 254, 210}};
constexpr uint32_t kLineUsb2S14S17S30[3][3] = {{14716, 3696, 1632}, {9934, 2494, 1100}, {7358, 1848, 816}};

// The pixel clock of the exposure and frame-rate formulas: 48 per microsecond, so 48e6 per
// second and 480e6 per ten seconds (rates count tenths of a frame per second).
constexpr uint64_t kTenthsClock = 480000000;

}  // namespace

// ---- S14 ----

UsbModelS14::UsbModelS14(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyBridgeModel(path, config, model, 2320) {
  freshVersion_ = true;
  fixedTrailer_ = 4;
}

HRESULT UsbModelS14::NewOpen() {
  return OpenWithIdentity({.reg = 0xFFFF, .id = kBridgeIdS14S17S30, .before = 0, .after = 30}, false, false);
}

// The test for level > 2 keeps the table index in range and selects the caller's own value. Wide
// samples on USB 2 double whichever value was chosen: level 0 at full size goes from 14716 to
// 29432, which still fits the 16-bit register.
uint32_t UsbModelS14::SpeedLine(unsigned short level, const uint32_t (*usb3)[3], uint32_t other) const {
  const uint8_t r = TableIndex(Resolution());
  uint32_t v = level > 2 ? other : Usb3Record() ? usb3[level][r] : kLineUsb2S14S17S30[level][r];
  if (!Usb3Record() && WideSamples()) v *= 2;
  return v;
}

HRESULT UsbModelS14::SetSpeed(unsigned short level) {
  lineLength_ = SpeedLine(level, kLineS14, 736);
  return BridgeWrite(0x8000, uint16_t(lineLength_));
}

uint32_t UsbModelS14::ExposureLinesAt(uint32_t us) const {
  // Signed 64-bit arithmetic lets a time shorter than the offset go negative instead of wrapping.
  // 10000 us at full size and line length 2320 gives 479791 / 2320 = 206 lines; a line length of 0
  // ends at the minimum of 4.
  const int64_t clocks = int64_t(us) * 48 - kOffset[TableIndex(Resolution())];
  const uint64_t lines = lineLength_ && clocks > 0 ? uint64_t(clocks) / lineLength_ : 0;
  return uint32_t(std::clamp<uint64_t>(lines, 4, 0xFFFFFFFFu));
}

// The shutter is the part of the frame before the exposure, never less than 15 lines. With frame
// length 3728, 206 lines give shutter 3522, while 5000 lines stretch the frame to 5015. The frame
// length passed in must be at least 15, or the unsigned subtraction wraps, and the shutter must
// fit the two bytes written.
HRESULT UsbModelS14::WriteShutter(uint32_t lines, uint32_t frameLength) {
  uint32_t shutter;
  if (lines < frameLength - 15) {
    shutter = frameLength - lines;
  } else {
    frameLength = lines > 0xFFFFFFFFu - 15 ? 0xFFFFFFFFu : lines + 15;
    shutter = 15;
  }
  const uint16_t list[] = {0x1000, uint16_t(0x0B00 | (shutter & 0xFF)), 0x1000, uint16_t(0x0C00 | ((shutter >> 8) & 0xFF)),
                           0x4000, uint16_t(frameLength >> 16),          0x5000, uint16_t(frameLength & 0xFFFF)};
  return BridgeList(list);
}

HRESULT UsbModelS14::SetExpoTime(unsigned us) {
  const uint8_t r = TableIndex(Resolution());
  const uint32_t lines = ExposureLinesAt(us);
  // At 3x3 binning the least exposure is 8 lines, not 4: shutter 3744 - 8 = 3736.
  if (r == 2 && lines < 8) {
    const uint16_t list[] = {0x1000, 0x0B00 | (3736 & 0xFF), 0x1000, 0x0C00 | (3736 >> 8), 0x4000, 0, 0x5000, 3744};
    return BridgeList(list);
  }
  return WriteShutter(lines, kFrameLength[r]);
}

HRESULT UsbModelS14::SetExpoGain(unsigned short gain) {
  const uint16_t code = PagedGainCode(gain);
  // The gain code has 11 bits, the low eight in 0.09 and the top three in 0.0A.
  ChipWrite(0x0009, uint8_t(code & 0xFF));
  return ChipWrite(0x000A, uint8_t((code >> 8) & 7));
}

// One table carries both halves of a mode: entries 0 to 9 are the five sensor registers, 10 to 19
// the five bridge registers. At index 1 the second sensor entry is 0x0419, register 0x04 with
// value 0x19.
void UsbModelS14::WriteModeRows(const uint16_t (*bridge)[5]) {
  const uint8_t r = TableIndex(Resolution());
  uint16_t list[20];
  for (int i = 0; i < 5; ++i) {
    list[2 * i] = 0x1000;
    list[2 * i + 1] = uint16_t((0x03 + i) << 8 | kModeSensorS14S17S30[r][i]);
    list[10 + 2 * i] = kModeBridgeRegs[i];
    list[11 + 2 * i] = bridge[r][i];
  }
  BridgeList(list);
}

void UsbModelS14::ModeBody() {
  WriteModeRows(kModeBridgeS14);
  ReapplySpeed();
}

// Only the start and tail tables decide the result; writes in between are unchecked. The mode goes
// before the tail because the tail ends with the sensor's restart sequence.
HRESULT UsbModelS14::StartTables(std::span<const uint16_t> start, std::span<const uint16_t> tail, bool wide) {
  HRESULT hr = BridgeList(start);
  if (FAILED(hr)) return hr;
  BridgeWrite(0x0200, wide ? 1 : 0);
  ChipWrite(0x0002, 0);
  ModeBody();
  return BridgeList(tail);
}

HRESULT UsbModelS14::InitSensor() {
  HRESULT hr = StartTables(kStartS14, kTailS14, WideSamples());
  if (FAILED(hr)) return hr;
  return RunWord(0xFFFF);
}

void UsbModelS14::SetStillMode(uint8_t resolution, bool, bool) {
  // The index has to change first, since ModeBody picks its rows by it. The run word stays 0 until
  // the restart table is through.
  Pl().resolution = resolution;
  RunWord(0);
  ChipWrite(0x0000, 0x03);
  ModeBody();
  Pl().CallExpoGain();
  BridgeList(kRestartS14S17S30);
  RunWord(0xFFFF);
}

void UsbModelS14::StopSensor() { RunWord(0); }

// ---- S17 ----

UsbModelS17::UsbModelS17(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : UsbModelS14(path, config, model) {
  // The S14 constructor has already set both fields for its own model, so they are set back here.
  freshVersion_ = false;
  fixedTrailer_ = 0;
}

HRESULT UsbModelS17::NewOpen() { return OpenWithIdentity({.reg = 0xFFFF, .id = kBridgeIdS14S17S30}, true, true); }

HRESULT UsbModelS17::SetSpeed(unsigned short level) {
  lineLength_ = SpeedLine(level, Is16BitPipeline() ? kLineS17Wide : kLineS17Narrow, 740);
  return BridgeWrite(0x8000, uint16_t(lineLength_));
}

void UsbModelS17::ModeBody() {
  const uint8_t r = TableIndex(Resolution());
  // 3x3 binning does not depend on the bridge version and uses the S14 rows. The qualified call
  // keeps the virtual function from calling itself.
  if (r == 2) return UsbModelS14::ModeBody();
  uint16_t rows[10];
  for (int i = 0; i < 5; ++i) {
    rows[2 * i] = 0x1000;
    rows[2 * i + 1] = uint16_t((0x03 + i) << 8 | kModeSensorS14S17S30[r][i]);
  }
  BridgeList(rows);
  // Bridge versions 0x0204 to 0x0FFF take different values in 0xA200 and 0xA600, and at index 1 in
  // 0xA800 too; the sensor's own registers are the same for both.
  const bool newer = bridgeVersion_ >= 0x0204 && bridgeVersion_ <= 0x0FFF;
  if (r == 0) {
    BridgeWrite(0xA200, newer ? 0x0550 : 0x0220);
    BridgeWrite(0xA600, newer ? 0x0025 : 0x000F);
    BridgeWrite(0xA400, 0x0E40);
    BridgeWrite(0xA800, 0x0029);
    BridgeWrite(0x2000, 0);
  } else {
    BridgeWrite(0xA200, newer ? 0x02AC : 0x01C8);
    BridgeWrite(0xA600, newer ? 0x0010 : 0x000B);
    BridgeWrite(0xA800, newer ? 0x000F : 0x0010);
    BridgeWrite(0xA400, 0x0720);
    BridgeWrite(0x2000, 1);
  }
  ReapplySpeed();
}

HRESULT UsbModelS17::InitSensor() {
  // kTailS17 leaves 0.45 alone, so a start does not overwrite the black level. The two
  // version-dependent writes at the end cannot fail the start.
  HRESULT hr = StartTables(kStartS17, kTailS17, WideSamples());
  if (FAILED(hr) || FAILED(hr = RunWord(0xFFFF)) || FAILED(hr = IspEnableAll(8, 2))) return hr;
  if (VersionIn(0x0201, 0x0FFF)) BridgeWrite(0xEE00, 1);
  if (VersionIn(0x0600, 0x0FFF)) BridgeWrite(0xBE00, 0x0E);
  return S_OK;
}

uint64_t UsbModelS17::GetFeatures() {
  return CUsb::GetFeatures() | (bridgeVersion_ >= 0x0600 ? 0x8 : 0);
}

HRESULT UsbModelS17::SetBlackLevel(int level) { return ChipBlackLevel(level); }

HRESULT UsbModelS17::SetSharpen(uint32_t word) {
  // The low 16 bits hold the strength, and both registers get a third of it: 300 is written as
  // 100.
  const uint16_t v = uint16_t((word & 0xFFFF) / 3);
  BridgeWrite(0xBC00, v);
  return BridgeWrite(0xBD00, v);
}

int UsbModelS17::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  // The version range is the one in which InitSensor writes 0xEE00.
  const bool stamped = VersionIn(0x0201, 0x0FFF);
  return ReadStamped(frame, width, height, stop, stamped ? 60 : 52,
                     stamped ? (bridgeVersion_ < 0x0500 ? 85.092 : 98.18) : 0, 4);
}

// ---- S30 ----

UsbModelS30::UsbModelS30(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : UsbModelS14(path, config, model) {
  freshVersion_ = false;
  fixedTrailer_ = 0;
}

HRESULT UsbModelS30::NewOpen() { return OpenWithIdentity({.reg = 0xFFFF, .id = kBridgeIdS14S17S30}, true, true); }

bool UsbModelS30::Wide30() const { return WideSamples() || Pl().pixelFormat == kFmtRaw12; }
bool UsbModelS30::Rgb888() const { return Pl().pixelFormat == kFmtRgb888; }

// Rates count tenths of a frame per second: 480000000 / (3728 x 640) = 201, or 20.1 frames per
// second. Rounding down keeps the frame length that SetExpoTime computes from this rate at or
// above the base length.
int UsbModelS30::GetMaxFrameRate() {
  const uint64_t d = uint64_t(baseFrameLength_) * lineLength_;
  return d ? int(kTenthsClock / d) : 0;
}

// Rounded up so that the frame stays within 65520 lines and the shutter within its two bytes. A
// base line of 640 gives 11 + 1 = 12, and that rate needs 62500 lines.
int UsbModelS30::GetMinFrameRate() {
  const uint64_t d = uint64_t(baseLineLength_) * 65520;
  return d ? int(kTenthsClock / d + 1) : 1;
}

// The frame length follows the precise frame rate, at most the maximum rate. A rate of 0 (held
// after a change of resolution until a speed or rate is applied) also takes the maximum.
HRESULT UsbModelS30::SetExpoTime(unsigned us) {
  const uint32_t maxRate = uint32_t(std::max(GetMaxFrameRate(), 0));
  uint32_t target = Pl().precise;
  if (target == 0 || target > maxRate) target = maxRate;
  const uint64_t d = uint64_t(target) * lineLength_;
  // A precise rate of 100 (10 frames per second) with line length 640 gives 480000000 / 64000 =
  // 7500 lines. If the exposure needs more, WriteShutter stretches the frame and the rate drops.
  const uint32_t frameLength = d ? uint32_t(std::min<uint64_t>(kTenthsClock / d, 0xFFFFFFFFu)) : baseFrameLength_;
  uint32_t lines = ExposureLinesAt(us);
  if (TableIndex(Resolution()) == 2) lines = std::max<uint32_t>(lines, 8);
  return WriteShutter(lines, frameLength);
}

// Less bandwidth means longer lines: a base of 640 at 50 percent becomes 1280. baseLineLength_
// keeps the value for 100 percent, on which the minimum rate is based, and lineLength_ the one in
// use.
HRESULT UsbModelS30::SetBandwidth(unsigned percent, int reapply) {
  percent = std::clamp(percent, 1u, 100u);
  const uint8_t r = TableIndex(Resolution());
  baseFrameLength_ = kFrameLength[r];
  WriteFrameGeometry(outWidth_, outHeight_);
  const bool wide = Wide30();
  uint32_t base;
  if (Usb3Record()) {
    static constexpr uint32_t kWide[] = {1280, 500, 260}, kNarrow[] = {640, 254, 210};
    base = wide ? kWide[r] : kNarrow[r];
  } else {
    base = kLineUsb2S14S17S30[2][r] * (wide ? 2 : 1);
  }
  if (Rgb888()) base *= 3;
  baseLineLength_ = base;
  uint32_t v = base * 100 / percent;
  // The line length has to be even and fit 16 bits. Capping at 0xFFFE first matters, because
  // 0xFFFF rounded up would be written as 0; 75 percent of 640 gives 853, then 854.
  if (v >= 0xFFFF) v = 0xFFFE;
  if (v == 0) v = 2;
  v += v & 1;
  lineLength_ = v;
  BridgeWrite(0x8000, uint16_t(v));
  BridgeWrite(0xEC28, Usb3Record() ? 3000 : 30000);
  // Exposure and frame length depend on the new line length. ModeBody passes 0 because it sets the
  // exposure itself right after.
  if (reapply) Pl().SetPrecise(Pl().precise);
  return S_OK;
}

void UsbModelS30::WriteFrameGeometry(uint32_t w, uint32_t h) {
  const bool wide = Wide30();
  // Below version 0x0700 a row is whole blocks of 1024 pixels (512 when wide) plus a rest in 1/64
  // blocks. Width 5440 in 8-bit is 5 blocks and 20/64, so 0x1405, and 3648 rows of 6 started
  // blocks give 21888.
  if (bridgeVersion_ < 0x0700) {
    if (wide) {
      BridgeWrite(0x5C00, uint16_t(((w >> 3) & 0x3F) << 8 | (w >> 9)));
      BridgeWrite(0x5E00, uint16_t(h * (w / 512 + ((w & 0x1F8) ? 1 : 0))));
    } else {
      BridgeWrite(0x5C00, uint16_t(((w >> 4) & 0x3F) << 8 | (w >> 10)));
      BridgeWrite(0x5E00, uint16_t(h * (w / 1024 + ((w & 0x3F0) ? 1 : 0))));
    }
    return;
  }
  const uint64_t pixels = uint64_t(h) * w;
  const uint64_t b = pixels * (Rgb888() ? 3 : wide ? 2 : 1) + 4096;
  // One less than the number of frames that fit in 512000000 bytes. A full 8-bit frame is 19845120
  // + 4096 bytes, so 25 fit and n is 24. Real-time mode sets it to 0, which makes the total 0 too.
  const uint16_t n = Pl().realTime ? 0 : uint16_t(512000000 / b - 1);
  const uint64_t all = uint64_t(n) * b;
  const uint16_t slots[] = {0x1FB6, n,
                            0x1FB8, uint16_t(b & 0xFFF8),
                            0x1FBA, uint16_t(b >> 16),
                            0x1FBC, uint16_t(all & 0xFFFF),
                            0x1FBE, uint16_t(all >> 16)};
  BridgeBulk(slots);
  // The pixels in groups of 16 (8 when wide) plus 4, split by 64: a full 8-bit frame gives
  // 1240324, so remainder 4 and quotient 19380.
  const uint64_t k = pixels / (wide ? 8 : 16) + 4;
  BridgeWrite(0x1F5A, uint16_t((k % 64) << 8));
  BridgeWrite(0x1F5C, uint16_t((k / 64) & 0xFFFF));
  BridgeWrite(0x1F5E, uint16_t((k / 64) >> 16));
}

void UsbModelS30::ModeBody() {
  const uint8_t r = TableIndex(Resolution());
  WriteModeRows(kModeBridgeS30);
  // SetBandwidth passes these sizes to WriteFrameGeometry, so they are stored first. The exposure
  // follows because it needs the new line and base frame lengths.
  outWidth_ = uint16_t(kSizes[r][0]);
  outHeight_ = uint16_t(kSizes[r][1]);
  SetBandwidth(Pl().bandwidth, 0);
  Pl().CallExpoTime();
  Pl().CallExpoGain();
}

// The sample width changes the frame geometry and the line length, so the bandwidth is applied
// again, this time with the frame rate.
void UsbModelS30::SetBitDepth(int wide) {
  BridgeWrite(0x0200, uint16_t(wide & 0xFF));
  SetBandwidth(Pl().bandwidth, 1);
}

void UsbModelS30::SetPixelFormat(unsigned) {
  BridgeWrite(0x0200, Pl().pixelFormat == kFmtRaw12 ? 1 : 0);
  BridgeWrite(0x1F01, Rgb888() ? 1 : 0);
  SetBandwidth(Pl().bandwidth, 1);
}

HRESULT UsbModelS30::InitSensor() {
  // Uses the S14 tail, which sets 0.45 to 1; S30 has no SetBlackLevel of its own whose value this
  // would replace.
  HRESULT hr = StartTables(kStartS17, kTailS14, Wide30());
  if (FAILED(hr)) return hr;
  BridgeWrite(0x1F01, Rgb888() ? 1 : 0);
  if (FAILED(hr = RunWord(0xFFFF)) || FAILED(hr = IspEnableAll(4, 4)) || FAILED(hr = BridgeWrite(0xBE00, 0x0E)))
    return hr;
  return BridgeWrite(0xEE00, 1);
}

uint64_t UsbModelS30::GetFeatures() {
  // Version 0x0606 is above the threshold but is left out.
  const bool hw = bridgeVersion_ >= 0x0600 && bridgeVersion_ != 0x0606;
  return CUsb::GetFeatures() | (hw ? 0x28 : 0);
}

HRESULT UsbModelS30::SetSharpen(uint32_t word) {
  const uint16_t s = uint16_t(word & 0xFFFF);
  const uint16_t v = bridgeVersion_ < 0x0700 ? uint16_t(s / 3) : s;
  BridgeWrite(0xBC00, v);
  return BridgeWrite(0xBD00, v);
}

// The bridge takes 28 chosen coefficients and then the level itself. Signed coefficients go out as
// their 16-bit two's complement pattern, so -1 is written as 0xFFFF.
HRESULT UsbModelS30::SetDenoise(int level) {
  int16_t k[64] = {}, w[25] = {};
  CalcDenoiseKernel(uint8_t(level), k, w);
  auto u = [](int16_t v) { return uint16_t(v); };
  const uint16_t list[] = {
      0x3000, u(k[0]),  0x9100, u(k[1]),  0x9200, u(k[2]),  0x9300, u(k[3]),  0x9400, u(k[4]),  0x9500, u(k[5]),
      0x9600, u(k[6]),  0x9700, u(k[7]),  0x9800, u(k[8]),  0x9900, u(k[9]),  0x9A00, u(k[10]), 0x9B00, u(k[13]),
      0x9C00, u(k[16]), 0x9D00, u(k[19]), 0x9E00, u(k[22]), 0x9F00, u(k[25]), 0xC300, u(k[28]), 0xC100, u(k[31]),
      0xC200, u(k[36]), 0xB300, u(k[41]), 0xC400, u(k[46]), 0xB500, u(k[51]), 0xC600, u(w[0]),  0xB700, u(w[1]),
      0xB800, u(w[6]),  0xB900, u(w[10]), 0xBA00, u(w[11]), 0xBB00, u(w[12]), 0xC500, uint16_t(level)};
  static_assert(std::size(list) == 29 * 2);
  return BridgeBulk(list);
}

int UsbModelS30::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  return ReadStamped(frame, width, height, stop, 68, 107.0, 20);
}
