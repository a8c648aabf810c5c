/*
 * Programs a paged 8-bit sensor and the bridge in front of it for start, mode change, exposure,
 * gain, line length and stop. InitSensor sends two set-up lists, ModeBody, the sample width and
 * the restart list, and sets the run word 0x0A00 last. ModeBody picks the geometry by resolution
 * index, Cropped() and bridge version, then has the line length chosen again. SetSpeed keeps that
 * length in lineLength_ and SetExpoTime divides by it, so an exposure holds only for the speed and
 * resolution it was computed with.
 */
#include "sdk/models/SonyS26S27.h"

#include <algorithm>

namespace {

// Start table: ten set-up registers, 48 registers of pages 0 and 1 cleared, a 5 ms pause.
constexpr auto kStartS26S27 = [] {
  constexpr PortSet kHead[] = {{0, 0x26, 0x53}, {0, 0x27, 0x53}, {0, 0x28, 0x53}, {0, 0x2B, 0x21}, {3, 0xA1, 0x01},
                               {5, 0x23, 0x00}, {5, 0x3A, 0x44}, {6, 0x50, 0x00}, {6, 0x5E, 0x1F}, {7, 0x1B, 0x00}};
  constexpr struct {
    uint8_t page, first, last;
  } kCleared[] = {{0, 0x6F, 0x72}, {0, 0x80, 0x87}, {0, 0x95, 0x9C}, {0, 0xBC, 0xCC},
                  {0, 0xD0, 0xD2}, {1, 0x02, 0x08}, {1, 0x0A, 0x0A}};
  PortSet sets[59]{};
  std::size_t at = 0;
  for (const PortSet& p : kHead) sets[at++] = p;
  for (const auto& c : kCleared)
    for (unsigned r = c.first; r <= c.last; ++r) sets[at++] = {c.page, uint8_t(r), 0};
  sets[at++] = kPortPause(5);
  // A throw reached during constant evaluation does not compile, so a wrong count stops the build:
  // 10 head entries, 4 + 8 + 8 + 17 + 3 + 7 + 1 = 48 cleared registers and the pause make 59.
  if (at != 59) throw "start table length";
  return PortList(sets);
}();

constexpr PortSet kSecondSets[] = {{0, 0x1A, 0x00}, {0, 0x45, 0x00}, {0, 0x53, 0x1E}, {0, 0x57, 0x3F}, {0, 0x7E, 0x00},
                                   {0, 0x7F, 0x00}, {4, 0x77, 0x00}, {4, 0x78, 0x00}, {5, 0x37, 0x11}, {0, 0x08, 0x00}};
constexpr auto kSecond = PortList(kSecondSets);
constexpr PortSet kRestartSetsS26S27[] = {{0, 0x00, 2}, kPortPause(3), {0, 0x00, 0}, kPortPause(10), {0, 0x01, 0x11}};
constexpr auto kRestartS26S27 = PortList(kRestartSetsS26S27);

constexpr uint8_t kModeSensorS26S27[3][5] = {
    {0x00, 0x00, 0x03, 0x10, 0x00}, {0x22, 0x09, 0x11, 0x50, 0x00}, {0x33, 0x1A, 0x19, 0x10, 0x00}};
// Readout geometry: width divisor, 0xA600, 0xA800 by [model S27][newer bridge][index].
struct GeometryS26S27 {
  uint16_t divisor, a600, a800;
};
constexpr GeometryS26S27 kGeometry[2][2][3] = {
    {{{10, 0x0C, 0x28}, {6, 0x0B, 0x0E}, {4, 0x0B, 0x0E}}, {{4, 0x22, 0x28}, {4, 0x10, 0x0E}, {4, 0x0B, 0x0E}}},
    {{{10, 0x1C, 0x7C}, {6, 0x15, 0x4B}, {4, 0x15, 0x3C}}, {{4, 0x46, 0x7C}, {4, 0x1F, 0x4C}, {4, 0x15, 0x3C}}}};

// Line lengths [level][index].
constexpr uint32_t kLineS26[3][3] = {{7000, 2400, 1200}, {5000, 1800, 900}, {3500, 1200, 600}};
constexpr uint32_t kLineS27Narrow[3][3] = {{4268, 1816, 1448}, {2134, 908, 724}, {1067, 454, 362}};
constexpr uint32_t kLineS27Wide[3][3] = {{8536, 2120, 1448}, {4268, 1060, 724}, {2134, 530, 362}};
constexpr uint32_t kLineUsb2S26S27[3][3] = {{24000, 6000, 2400}, {18000, 4500, 1800}, {12000, 3000, 1200}};

constexpr uint16_t kBridgeIdS26S27 = 0x1252, kOlderBridgeId = 0x1200;

}  // namespace

UsbModelS26::UsbModelS26(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyBridgeModel(path, config, model, 1000) {}

HRESULT UsbModelS26::NewOpen() {
  return OpenWithIdentity(
      {.reg = 0xFFFF, .id = kBridgeIdS26S27, .alternative = kOlderBridgeId, .before = 0, .after = 30}, false, true);
}

// Levels above 2 use row 2. The USB 2 table is doubled for wide samples, S27 has one table per
// sample width, and S26 on USB 3 uses one table for both: level 2 at index 0 gives 3500.
HRESULT UsbModelS26::SetSpeed(unsigned short level) {
  const uint8_t r = TableIndex(Resolution());
  const unsigned l = std::min<unsigned>(level, 2);
  const bool wide = WideSamples();
  uint32_t v;
  if (!Usb3Record())
    v = kLineUsb2S26S27[l][r] * (wide ? 2 : 1);
  else if (Cropped())
    v = wide ? kLineS27Wide[l][r] : kLineS27Narrow[l][r];
  else
    v = kLineS26[l][r];
  lineLength_ = v;
  return BridgeWrite(0x8000, uint16_t(v));
}

// Rounds the exposure to whole lines of the 72 MHz clock, at least one. At 3500 clocks a line,
// 10000 us is 720000 / 3500 = 206 lines, and the shutter registers get 3968 - 206 = 3762, the part
// of the frame before the exposure.
HRESULT UsbModelS26::SetExpoTime(unsigned us) {
  uint64_t q = lineLength_ ? (uint64_t(us) * 72 + lineLength_ / 2) / lineLength_ : 0;
  const uint32_t lines = q == 0 || q > 0xFFFFFFFFu ? 1 : uint32_t(q);
  uint32_t frameLength = TableIndex(Resolution()) == 2 ? 3984 : 3968;
  uint32_t shutter;
  if (lines < frameLength - 10) {
    shutter = frameLength - lines;
  } else {
    // From frameLength - 10 lines upward the shutter stays at 10 and the frame grows instead. 15 s
    // at 3500 clocks is 308571 lines, so the frame length 308581 goes out as the words 4 and
    // 0xB565.
    shutter = 10;
    frameLength = lines > 0xFFFFFFFFu - 10 ? 0xFFFFFFFFu : lines + 10;
  }
  ChipWrite(0x000B, uint8_t(shutter & 0xFF));
  ChipWrite(0x000C, uint8_t((shutter >> 8) & 0xFF));
  BridgeWrite(0x4000, uint16_t(frameLength >> 16));
  return BridgeWrite(0x5000, uint16_t(frameLength & 0xFFFF));
}

// The code in floating point: 300 % gives 1365 here.
HRESULT UsbModelS26::SetExpoGain(unsigned short gain) {
  // A gain of 0 counts as 100 %, which is code 0; 1500 gives 1911, still inside the 11 bits the
  // two registers take.
  const double g = gain ? gain : 100;
  const uint16_t code = uint16_t(int(2048.0 - 204800.0 / g));
  ChipWrite(0x0009, uint8_t(code & 0xFF));
  return ChipWrite(0x000A, uint8_t((code >> 8) & 7));
}

void UsbModelS26::ModeBody() {
  const uint8_t r = TableIndex(Resolution());
  BridgeWrite(0x2000, r);
  uint16_t rows[10];
  for (int i = 0; i < 5; ++i) {
    rows[2 * i] = 0x1000;
    // The register number is the high byte and its value the low one: index 1 starts with 0x0322.
    rows[2 * i + 1] = uint16_t((0x03 + i) << 8 | kModeSensorS26S27[r][i]);
  }
  BridgeList(rows);
  const bool newer = bridgeVersion_ >= 0x0500 && bridgeVersion_ <= 0x0FFF;
  const GeometryS26S27& g = kGeometry[Cropped() ? 1 : 0][newer ? 1 : 0][r];
  const ResolutionSize& row = ResolutionRow(r);
  // The divisor depends on the bridge version: a 5200 wide row is written as 520 for the older
  // bridge and 1300 for the newer one.
  BridgeWrite(0xA200, uint16_t(row.width / g.divisor));
  BridgeWrite(0xA400, uint16_t(row.height));
  BridgeWrite(0xA600, g.a600);
  BridgeWrite(0xA800, g.a800);
  ReapplySpeed();
}

HRESULT UsbModelS26::InitSensor() {
  HRESULT hr;
  if (FAILED(hr = BridgeList(kStartS26S27)) || FAILED(hr = BridgeList(kSecond))) return hr;
  ModeBody();
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  if (FAILED(hr = BridgeList(kRestartS26S27))) return hr;
  return BridgeWrite(0x0A00, 1);
}

HRESULT UsbModelS27::InitSensor() {
  HRESULT hr = UsbModelS26::InitSensor();
  if (FAILED(hr) || FAILED(hr = IspEnableAll(4, 4))) return hr;
  return BridgeWrite(0xEE00, 1);
}

void UsbModelS26::SetStillMode(uint8_t resolution, bool, bool) {
  // Stored first, because ModeBody picks its tables by the current resolution.
  Pl().resolution = resolution;
  ChipWrite(0x0000, 0x03);
  PauseMs(10);
  BridgeWrite(0x0A00, 0);
  PauseMs(3);
  ModeBody();
  BridgeList(kRestartS26S27);
  BridgeWrite(0x0A00, 1);
}

void UsbModelS26::StopSensor() {
  BridgeWrite(0x0A00, 0);
  ChipWrite(0x0000, 0x03);
}

int UsbModelS26::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  return ReadImage(frame, width, height, stop, NewerBridge() ? 60 : 4);
}

HRESULT UsbModelS27::NewOpen() { return OpenWithIdentity({.reg = 0xFFFF, .id = kBridgeIdS26S27}, true, true); }

int UsbModelS27::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  return ReadStamped(frame, width, height, stop, 60, 98.183, 4);
}
