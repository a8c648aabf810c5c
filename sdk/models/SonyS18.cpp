/*
 * Groups sensor writes into lists that the sensor holds until a release, so that values spread
 * over several registers change together. InitSensor runs the start groups, then ModeBody, which
 * writes the rows of the resolution index and hands the full size to WriteWindow. Region changes
 * enter at WriteWindow too. It records windowHeight_, from which SetExpoTime computes the frame
 * length, and applies the speed again, which sets lineLength_.
 */
#include "sdk/models/SonyS18.h"

#include <algorithm>

namespace {

constexpr uint16_t kDev8S18 = 0x0134;
constexpr uint16_t kHoldS18 = 0x303F;

// A parameter group between the sensor's hold register and its release.
class HeldListS18 : public TripleList {
 public:
  // The hold is the first entry of the list, and Release has to follow the last sensor register,
  // or the group ends with the sensor still held.
  HeldListS18() { Add(kDev8S18, kHoldS18, 1); }
  HeldListS18& Set(uint16_t reg, uint32_t value) {
    // Cut to one byte here, so callers can pass value >> 8 without a mask; registers with fewer
    // bits still need one.
    return static_cast<HeldListS18&>(Add(kDev8S18, reg, uint16_t(value & 0xFF)));
  }
  HeldListS18& Release() { return static_cast<HeldListS18&>(Add(kDev8S18, kHoldS18, 0)); }
};

// Start groups (not held).
TripleList GroupS18(std::initializer_list<std::pair<uint16_t, uint8_t>> sets) {
  TripleList t;
  for (const auto& [reg, value] : sets) t.Add(kDev8S18, reg, value);
  return t;
}

// 0x3004, 0x3005, 0x3006, 0x302F, 0x3030, 0x3031, 0x3032, 0x3033 per index.
constexpr uint8_t kMode[3][8] = {{0x04, 0x03, 0x10, 0x6E, 0x0E, 0x7E, 0x0E, 0x10},
                                 {0x0D, 0x11, 0x50, 0x32, 0x07, 0x36, 0x07, 0x04},
                                 {0x1E, 0x18, 0x10, 0xD2, 0x04, 0xD6, 0x04, 0x04}};

// Line lengths [level][index][16-bit, 8-bit] on USB 3 and [level][index] on USB 2.
constexpr uint32_t kLineUsb3[3][3][2] = {{{4800, 2400}, {1040, 724}, {568, 568}},
                                         {{3120, 1560}, {692, 482}, {378, 378}},
                                         {{2400, 1200}, {520, 362}, {284, 284}}};
constexpr uint32_t kLineUsb2S18[3][3] = {{20000, 7240, 5680}, {13300, 4820, 3780}, {10000, 3620, 2840}};

constexpr uint16_t kIdentityS18 = 0x283D;

}  // namespace

UsbModelS18::UsbModelS18(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyBridgeModel(path, config, model, 2320) {}

HRESULT UsbModelS18::NewOpen() { return OpenWithIdentity({.reg = 0xFF00, .id = kIdentityS18}, true, true, 0xFE00); }

HRESULT UsbModelS18::SetSpeed(unsigned short level) {
  const uint8_t r = TableIndex(Resolution());
  uint32_t v = level > 2 ? 740 : Usb3Record() ? kLineUsb3[level][r][Is16BitPipeline() ? 0 : 1] : kLineUsb2S18[level][r];
  // The largest doubled value is 40000, which still fits the two line length registers.
  if (!Usb3Record() && WideSamples()) v *= 2;
  lineLength_ = v;
  HeldListS18 list;
  list.Set(0x3036, v).Set(0x3037, v >> 8).Release();
  return SendTriples(list);
}

// Line counts from 0xFFFEF on are halved while the written line length doubles (the stored one
// stays). A frame stretched past the exposure keeps shutter = frame length - lines, so the
// exposure is the one asked for.
HRESULT UsbModelS18::SetExpoTime(unsigned us) {
  const uint8_t r = TableIndex(Resolution());
  // 72 clocks per microsecond: 10000 us at line length 2400 gives 300 lines. The product is 64-bit
  // because long exposures exceed 32 bits.
  uint64_t lines = lineLength_ ? uint64_t(us) * 72 / lineLength_ : 0;
  lines = std::max<uint64_t>(lines, 4);
  uint32_t frameLength = r == 0 ? windowHeight_ + 145u : r == 1 ? 2u * windowHeight_ + 192 : 3u * windowHeight_ + 552;
  uint64_t line = lineLength_;
  // 1500000 lines become 750000 at twice the line length. The limit keeps lines + 4 within the 20
  // bits of the frame length registers.
  while (lines >= 0xFFFEF) {
    lines /= 2;
    line *= 2;
  }
  // Leaves at least 4 lines of shutter. A 1000-row window at index 0 has a frame of 1145 lines:
  // 300 lines give shutter 845, and from 1141 lines on the frame is stretched.
  if (lines >= frameLength - 4) frameLength = uint32_t(lines + 4);
  const uint32_t shutter = frameLength - uint32_t(lines);
  HeldListS18 list;
  list.Set(0x3008, 0).Set(0x3009, 0).Set(0x300A, 0);
  list.Set(0x303B, shutter).Set(0x303C, shutter >> 8);
  list.Set(0x3038, frameLength).Set(0x3039, frameLength >> 8).Set(0x303A, (frameLength >> 16) & 0x0F);
  list.Set(0x3036, uint32_t(line)).Set(0x3037, uint32_t(line >> 8)).Release();
  return SendTriples(list);
}

HRESULT UsbModelS18::SetExpoGain(unsigned short gain) {
  const uint16_t code = PagedGainCode(gain);
  HeldListS18 list;
  list.Set(0x3042, code).Set(0x3043, (code >> 8) & 7).Set(0x3044, 0).Release();
  return SendTriples(list);
}

void UsbModelS18::WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  // Stored before anything else, since SetExpoTime builds the frame length from it.
  windowHeight_ = uint16_t(h);
  const uint8_t r = TableIndex(Resolution());
  static constexpr uint32_t kRowEnd[3] = {3694, 1824, 1234};
  static constexpr uint32_t kP[3] = {16, 16, 32}, kQ[3] = {32, 20, 36};
  static constexpr uint8_t k3006[3] = {0x30, 0x70, 0x30}, k3033[3] = {0x10, 0x04, 0x04};
  static constexpr uint16_t kBlock[3][2] = {{4, 0x10}, {2, 8}, {1, 4}};
  // x counts output pixels, so binning scales it back to sensor columns: x = 100 at index 1 gives
  // 2 x 100 + 120 = 320.
  const uint32_t c = (r + 1) * x + 120;
  const uint32_t o = h <= kRowEnd[r] ? kRowEnd[r] - h : kRowEnd[r] + 7 - h;
  const uint32_t p = h + kP[r], q = h + kQ[r];
  HeldListS18 list;
  list.Set(0x3006, k3006[r]).Set(0x3007, 0x50).Set(0x300B, 0x10);
  list.Set(0x3058, c).Set(0x3059, (c >> 8) & 0x1F).Set(0x305A, 0xF1).Set(0x305B, 0x15);
  list.Set(0x300F, y / 2).Set(0x3010, ((y / 2) >> 8) & 0x0F);
  list.Set(0x3011, o / 8).Set(0x3012, ((o / 8) >> 8) & 7);
  list.Set(0x302F, p).Set(0x3030, (p >> 8) & 0x1F).Set(0x3031, q).Set(0x3032, (q >> 8) & 0x1F);
  list.Set(0x3033, k3033[r]).Release();
  // The bridge's block entries come after Release, outside the sensor's hold, but travel in the
  // same list. Width is counted in units of four pixels.
  list.Add(kDevBridgeBlock, 0x0800, uint16_t(w / 4))
      .Add(kDevBridgeBlock, 0x0900, uint16_t(h))
      .Add(kDevBridgeBlock, 0x0A00, kBlock[r][0])
      .Add(kDevBridgeBlock, 0x0B00, kBlock[r][1]);
  SendTriples(list);
  ReapplySpeed();
}

void UsbModelS18::ModeBody() {
  const uint8_t r = TableIndex(Resolution());
  BridgeWrite(0x0400, r);
  const uint8_t* m = kMode[r];
  HeldListS18 list;
  list.Set(0x3004, m[0]).Set(0x3005, m[1]).Set(0x3006, m[2]).Set(0x3007, 0).Set(0x3013, 0).Set(0x3014, 0);
  list.Set(0x302F, m[3]).Set(0x3030, m[4]).Set(0x3031, m[5]).Set(0x3032, m[6]).Set(0x3033, m[7]).Release();
  SendTriples(list);
  // WriteWindow then replaces the values just sent for 0x3006, 0x3007, 0x302F to 0x3033, so a
  // change to those in kMode does not last.
  const ResolutionSize& row = ResolutionRow(r);
  WriteWindow(row.width, row.height, 0, 0);
}

// The first two groups go out with 0x3000 at 0x0A; it is cleared 5 ms later, and the third group
// waits another 20 ms. Failures count for the first group and the last two steps only.
HRESULT UsbModelS18::InitSensor() {
  SensorWrite(0x3000, 0x0A);
  HRESULT hr = SendTriples(GroupS18({{0x36C1, 0x02}, {0x36C2, 0xF0}, {0x36C3, 0x00}, {0x36F7, 0x02}, {0x36F8, 0xC0}}));
  if (FAILED(hr)) return hr;
  SendTriples(GroupS18({{0x3003, 0x77}, {0x36AA, 0x00}, {0x320B, 0x00}}));
  PauseMs(5);
  SensorWrite(0x3000, 0x00);
  PauseMs(20);
  SendTriples(GroupS18({{0x3001, 0x10}, {0x3105, 0x00}, {0x3107, 0x02}, {0x3047, 0x04}}));
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  ModeBody();
  if (FAILED(hr = IspEnableAll(4, 1))) return hr;
  return BridgeWrite(0xEE00, 1);
}

void UsbModelS18::StopSensor() {
  // The wait is for the sensor to take the value, so a failed write skips it.
  if (SUCCEEDED(SensorWrite(0x3000, 1))) PauseMs(20);
}

void UsbModelS18::SetStillMode(uint8_t resolution, bool, bool) {
  // Set first, because ModeBody reads the index. The mode is written between 0x3000 = 1 and 0x3000
  // = 0, with 25 ms to settle before the sensor runs again.
  Pl().resolution = resolution;
  if (SUCCEEDED(SensorWrite(0x3000, 1))) PauseMs(20);
  ModeBody();
  PauseMs(25);
  if (SUCCEEDED(SensorWrite(0x3000, 0))) PauseMs(20);
}

RealRoi UsbModelS18::AdjustRoi(const RealRoi& requested) {
  // The limits are the full size at the current index, so a region has to be adjusted again after
  // a change of resolution.
  const ResolutionSize& row = ResolutionRow(Resolution());
  return AdjustedRegion(requested, {12, 4, row.width, row.height, 720, 372});
}

HRESULT UsbModelS18::WriteRoiRegs(const RealRoi& region) {
  const ResolutionSize& row = ResolutionRow(Resolution());
  // An all-zero region means the full size of the current index. The result is S_OK even if a
  // write in WriteWindow fails.
  const RealRoi r = region == RealRoi{0, 0, 0, 0} ? RealRoi{0, 0, row.width, row.height} : region;
  WriteWindow(r.x1 - r.x0, r.y1 - r.y0, r.x0, r.y0);
  return S_OK;
}

int UsbModelS18::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  return ReadStamped(frame, width, height, stop, 60, 102.86, 4);
}
