/*
 * Drives a sensor with 16-bit register addresses by collecting triples of device, register and
 * value and sending each list in one transfer. HeldListS28 puts a list between the parameter hold
 * and its release, so that its registers take effect together. InitSensor sets the clocks, sends
 * the main table, applies the mode and window through ModeBody and WriteWindow, and then starts
 * the stream; a resolution change runs all of it again. WriteWindow stores outHeight_ and SetSpeed
 * stores the two line lengths, and SetExpoTime builds the frame length and line count from these.
 */
#include "sdk/models/SonyS28.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint16_t kDev16 = 0x026C, kDev8S28 = 0x016C;
constexpr uint16_t kHoldS28 = 0x0104;

// A parameter group: hold, the triples, release.
class HeldListS28 : public TripleList {
 public:
  // The hold opens with the list, so each list needs Release after its last Set; what is added
  // after Release lies outside the group.
  HeldListS28() { Add(kDev16, kHoldS28, 0x0100); }
  HeldListS28& Set(uint16_t reg, uint16_t value) { return static_cast<HeldListS28&>(Add(kDev16, reg, value)); }
  HeldListS28& Set8(uint16_t reg, uint8_t value) { return static_cast<HeldListS28&>(Add(kDev8S28, reg, value)); }
  const TripleList& Release() { return Add(kDev16, kHoldS28, 0); }
};

// The main set-up table, 672 triples in one transfer: 623 registers of the 0x4000 block, 48
// of the 0x5400 block and 0x3060. The first three values are the sensor's sequencer head;
// the values after them are this system's own set-up.
constexpr std::size_t kMainTriples = 672;
constexpr auto kMain = [] {
  std::array<uint16_t, kMainTriples * 3> t{};
  std::size_t at = 0;
  auto add = [&](uint16_t reg, uint16_t value) {
    t[at++] = kDev16;
    t[at++] = reg;
    t[at++] = value;
  };
  constexpr uint16_t kHead[] = {0x0114, 0x1A25, 0x3DFF};
  // Index 3, register 0x4006, gets 3 * 0x1F3 + 0x0A11 = 0x0FEA.
  for (uint16_t i = 0; i < 623; ++i)
    add(uint16_t(0x4000 + 2 * i), i < 3 ? kHead[i] : uint16_t((i * 0x1F3 + 0x0A11) & 0xFFFF));
  for (uint16_t i = 0; i < 48; ++i) add(uint16_t(0x5400 + 2 * i), uint16_t((i * 0x65 + 0x0200) & 0x0FFF));
  add(0x3060, 0xFF01);
  if (at != t.size()) throw "main table length";
  return t;
}();
static_assert(kMain.size() * 2 == 4032);

// Eleven 8-bit timing registers of the clock tree.
constexpr uint16_t kTimingRegs[] = {0x0800, 0x0801, 0x0802, 0x0803, 0x0804, 0x0805, 0x0806, 0x0807,
                                    0x082A, 0x082B, 0x082C};
// Paired by position with kTimingRegs, so both arrays must keep the same length and order.
constexpr uint8_t kTimingValues[] = {0x10, 0x09, 0x11, 0x0C, 0x0F, 0x0A, 0x34, 0x0A, 0x15, 0x11, 0x13};

// Line lengths [USB 2, USB 3 new, USB 3 older][level][index 0, binned][16-bit, 8-bit].
constexpr uint16_t kLineS28[3][3][2][2] = {
    {{{64000, 50000}, {55000, 45000}}, {{63000, 45000}, {48000, 38000}}, {{62000, 40000}, {40000, 30000}}},
    {{{50000, 33800}, {40000, 24000}}, {{44400, 25300}, {32000, 18000}}, {{34900, 16900}, {16500, 9900}}},
    {{{50000, 42000}, {40000, 24000}}, {{44400, 30000}, {32000, 18000}}, {{38600, 21000}, {18000, 12000}}}};

constexpr uint16_t kIdentityS28 = 0x676C;

// Rounded lines of an exposure at a line length: 0 for a zero divisor or past 32 bits.
uint64_t RoundedLinesS28(uint64_t clocks, uint32_t lineLength) {
  if (!lineLength) return 0;
  const uint64_t q = (clocks + lineLength / 2) / lineLength;
  return q > 0xFFFFFFFFu ? 0 : q;
}

}  // namespace

UsbModelS28::UsbModelS28(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyBridgeModel(path, config, model, 1000) {}

HRESULT UsbModelS28::NewOpen() { return OpenWithIdentity({.reg = 0xFF00, .id = kIdentityS28}, true, true, 0xFE00); }

HRESULT UsbModelS28::WriteLineLength(uint32_t value) {
  HeldListS28 list;
  list.Set(0x0342, uint16_t(value));
  return SendTriples(list.Release());
}

HRESULT UsbModelS28::SetSpeed(unsigned short level) {
  uint16_t v = 20000;
  // Levels above 2 keep the fallback of 20000. Full resolution with 8-bit samples at level 2 on a
  // USB 3 bridge from 0x0502 on gives 16900.
  if (level <= 2) {
    const int link = !Usb3Record() ? 0 : bridgeVersion_ >= 0x0502 ? 1 : 2;
    v = kLineS28[link][level][Resolution() == 0 ? 0 : 1][Is16BitPipeline() ? 0 : 1];
  }
  // The base length is what the speed level asks for; lineLength_ is what the sensor has now and
  // may be longer during a long exposure.
  baseLineLength_ = v;
  lineLength_ = v;
  return WriteLineLength(v);
}

// Exposures past 65535 lines at the base line length lengthen the line; a shorter one
// returns to the base length.
HRESULT UsbModelS28::SetExpoTime(unsigned us) {
  const uint64_t clocks = uint64_t(Usb3Record() ? 1232 : 268) * us;
  const uint64_t nBase = RoundedLinesS28(clocks, baseLineLength_), nCur = RoundedLinesS28(clocks, lineLength_);
  uint32_t lines, line = lineLength_;
  if (nBase <= 65535) {
    line = baseLineLength_;
    // At a base of 16900, 10000 us on USB 3 is 12320000 clocks, or 729 lines.
    lines = uint32_t(nBase);
  } else if (nCur <= 65535) {
    // The line is already long enough from an earlier exposure, so it stays as it is.
    lines = uint32_t(nCur);
  } else {
    // The line is stretched until 65530 lines cover the exposure: 3480000 us on USB 3 is
    // 4287360000 clocks, which gives a line of 65426, still within 16 bits.
    lines = 65530;
    line = uint32_t((clocks + 32765) / 65530);
  }
  if (line != lineLength_) {
    WriteLineLength(line);
    lineLength_ = line;
  }
  HeldListS28 list;
  // The frame length follows the window: 3720 rows give 3780 at full resolution, 1836 binned rows
  // give 1936.
  list.Set(0x0340, uint16_t(outHeight_ + 60 + (Resolution() == 0 ? 0 : 40))).Set(0x0202, uint16_t(lines));
  return SendTriples(list.Release());
}

HRESULT UsbModelS28::SetExpoGain(unsigned short gain) {
  // 160 / 3 steps per factor of ten, cut to a whole number: 200 % gives 16, 1000 % gives 53 and
  // 5000 % gives 90. A gain of 0 counts as 100 %.
  const int value = int(160.0 / 3 * std::log10((gain ? gain : 100) / 100.0));
  HeldListS28 list;
  list.Set(0x3062, uint16_t(value));
  return SendTriples(list.Release());
}

HRESULT UsbModelS28::SetBlackLevel(int level) {
  // Levels for 8-bit samples are scaled by 16, so 5 is written as 80.
  const int v = WideSamples() ? level : level * 16;
  TripleList list;
  list.Add(kDev16, 0x301A, 0).Add(kDev16, 0x36DE, uint16_t(v)).Add(kDev16, 0x301A, 8);
  return SendTriples(list);
}

void UsbModelS28::WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  outHeight_ = uint16_t(h);
  const uint8_t r = Resolution();
  uint32_t xs, ys, xe, ye;
  if (r == 0) {
    // Start and end are inclusive and span w + 4 by h + 8 pixels, the output size written below.
    // The full 4880 x 3720 window runs from 120 to 5003 and from 60 to 3787.
    xs = x + 120;
    ys = y + 60;
    xe = x + w + 123;
    ye = y + h + 67;
  } else if (r <= 2) {
    // Offsets are in binned pixels and doubled below. Index 2 is the centre of index 1: 56 + (2448
    // - 1632) / 2 = 464 and 42 + (1836 - 1224) / 2 = 348.
    x += r == 1 ? 56 : 464;
    y += r == 1 ? 42 : 348;
    xs = 2 * x;
    ys = 2 * y;
    xe = 2 * (w + 4) + 2 * x - 3;
    ye = 2 * (h + 8) + 2 * y - 3;
  } else {
    ReapplySpeed();
    return;
  }
  HeldListS28 list;
  list.Set(0x0344, uint16_t(xs)).Set(0x0348, uint16_t(xe)).Set(0x0346, uint16_t(ys)).Set(0x034A, uint16_t(ye));
  list.Set(0x034C, uint16_t(w + 4)).Set(0x034E, uint16_t(h + 8)).Release();
  // The bridge gets the size without the sensor's extra 4 columns and 8 rows, with the width in
  // units of four pixels: 4880 becomes 1220.
  list.Add(kDevBridgeBlock, 0x0800, uint16_t(w / 4))
      .Add(kDevBridgeBlock, 0x0900, uint16_t(h))
      .Add(kDevBridgeBlock, 0x0A00, 1)
      .Add(kDevBridgeBlock, 0x0B00, 1);
  SendTriples(list);
  ReapplySpeed();
}

void UsbModelS28::ModeBody() {
  const uint8_t r = Resolution();
  BridgeWrite(0x0400, r);
  HeldListS28 list;
  if (r == 0)
    list.Set(0x0380, 1).Set(0x0382, 1).Set(0x0384, 1).Set(0x0386, 1);
  else
    list.Set8(0x0900, 1).Set8(0x0901, 0x22).Set(0x0380, 1).Set(0x0382, 3).Set(0x0384, 1).Set(0x0386, 3);
  SendTriples(list.Release());
  const ResolutionSize& row = ResolutionRow(r);
  WriteWindow(row.width, row.height, 0, 0);
}

HRESULT UsbModelS28::InitSensor() {
  PauseMs(10);
  SensorWrite(0x0100, 0);
  HeldListS28 clock;
  const bool usb2 = !Usb3Record();
  clock.Set(0x0306, usb2 ? 0x1C : 0x4D).Set(0x0300, usb2 ? 0x0A : 0x06);
  clock.Set(0x030E, usb2 ? 0x0192 : bridgeVersion_ < 0x0502 ? 0x0247 : 0x01DB);
  clock.Set(0x0304, 2).Set(0x0302, 1).Set(0x030C, 0x0E).Set(0x0308, 0x0A).Set(0x030A, 1);
  for (std::size_t i = 0; i < std::size(kTimingRegs); ++i) clock.Set8(kTimingRegs[i], kTimingValues[i]);
  HRESULT hr = SendTriples(clock.Release());
  if (FAILED(hr) || FAILED(hr = bWriteHwBulk(kMain.data(), uint32_t(kMainTriples)))) return hr;
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  ModeBody();
  HeldListS28 readout;
  // The main table has already written 0x44D6 as part of its 0x4000 block, so this value must come
  // after it.
  SendTriples(readout.Set(0x44D6, 0xF206).Release());
  SensorWrite(0x0100, 0);
  HeldListS28 link;
  link.Set(0x0112, 0x0A0A).Set8(0x0105, 1).Set8(0x0114, 3);
  // Pairs of register and value. 0x301A, 0x3060, 0x3980 and 0x36C0 appear twice with different or
  // repeated values, so the order must stay.
  constexpr uint16_t kLink[] = {0x3F06, 0x00C0, 0x3F0A, 0x8000, 0x3F0C, 0x000E, 0x3F20, 0x0808, 0x32A4, 0,
                                0x333C, 1,      0x301A, 0,      0x3600, 0x94DF, 0x3700, 1,      0x3980, 3,
                                0x36C0, 1,      0x301A, 8,      0x3060, 0,      0x3060, 0xFF01, 0x3980, 1,
                                0x3340, 0x1A10, 0x36C0, 1};
  for (std::size_t i = 0; i < std::size(kLink); i += 2) link.Set(kLink[i], kLink[i + 1]);
  link.Set8(0x0101, 1);  // horizontal mirror
  SendTriples(link.Release());
  SensorWrite(0x0100, 1);
  if (FAILED(hr = IspEnableAll(4, 1))) return hr;
  return BridgeWrite(0xEE00, 1);
}

void UsbModelS28::SetStillMode(uint8_t resolution, bool, bool) {
  Pl().resolution = resolution;
  InitSensor();
  Pl().CallExpoGain();
}

RealRoi UsbModelS28::AdjustRoi(const RealRoi& requested) {
  const ResolutionSize& row = ResolutionRow(Resolution());
  return AdjustedRegion(requested, {16, 4, row.width, row.height, 312, 372});
}

// Columns run from the right edge: the sensor reads mirrored.
HRESULT UsbModelS28::WriteRoiRegs(const RealRoi& region) {
  const ResolutionSize& row = ResolutionRow(Resolution());
  const RealRoi r = region == RealRoi{0, 0, 0, 0} ? RealRoi{0, 0, row.width, row.height} : region;
  // With a row of 4880, columns 1000 to 3000 start at 4880 - 3000 = 1880. A right edge at or past
  // the row's end starts at 0 instead of wrapping.
  WriteWindow(r.x1 - r.x0, r.y1 - r.y0, row.width > r.x1 ? row.width - r.x1 : 0, r.y0);
  return S_OK;
}

int UsbModelS28::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  return ReadStamped(frame, width, height, stop, 60, 100.0, 20);
}
