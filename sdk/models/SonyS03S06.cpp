/*
 * Runs two camera models on a sensor whose registers are written through bridge ports, so sensor
 * and bridge settings can travel in one list. SonyPortModel turns exposure and gain into such
 * lists, and each model adds its own opening, start sequence, line lengths and stop. SetSpeed
 * stores lineLength_, which ProgramExposure reads, so speed has to be settled before exposure. S03
 * also crops, which changes its frame length and, over USB 2, its line length. S06 keeps a fixed
 * frame base but picks clock, line length and one start list by the bridge version read at
 * opening.
 */
#include "sdk/models/SonyS03S06.h"

#include <algorithm>
#include <cstring>

#include "sdk/usb/UsbLog.h"

namespace {

constexpr uint16_t kBridgeIdS03S06 = 0x230B;
// The low byte is the value for register 0x0C on page 2: 1 turns the hold on and 0 releases it.
constexpr uint16_t kHoldOnS03S06[] = {0x1002, 0x0C01};
constexpr uint16_t kHoldOffS03S06[] = {0x1002, 0x0C00};

// ---- S03 start ----
constexpr uint16_t kS03ListA[] = {0x1002, 0x9220, 0x1002, 0x9300, 0x1002, 0x9420, 0x1002, 0x9500, kRegPause, 5};
// List B: 31 port writes on pages 2, 4, 5, 7 and 8. The values are this system's own
// sensor set-up; first and last pair as the sensor's start needs them.
constexpr uint16_t kS03ListB[] = {
    0x1002, 0x2E00, 0x1002, 0x1401, 0x1002, 0x1602, 0x1002, 0x1D00, 0x1002, 0x1E02, 0x1002, 0x2830,
    0x1002, 0x0510, 0x1002, 0x1C31, 0x1002, 0xA918, 0x1004, 0x4416, 0x1004, 0x4C07, 0x1004, 0x6401,
    0x1004, 0x7B02, 0x1004, 0x8A06, 0x1005, 0x0102, 0x1005, 0x0A10, 0x1005, 0x1A1F, 0x1005, 0x2E0D,
    0x1005, 0x3B05, 0x1007, 0x0810, 0x1007, 0x1104, 0x1007, 0x2A1A, 0x1007, 0x4C02, 0x1007, 0x6E08,
    0x1008, 0x0321, 0x1008, 0x0D10, 0x1008, 0x1A0C, 0x1008, 0x2403, 0x1008, 0x2C18, 0x1008, 0x3006,
    0x1008, 0x3110};
static_assert(std::size(kS03ListB) == 31 * 2);
// The frame length of 2278 is only a starting value; SetExpoTime replaces it near the end of
// InitSensor.
constexpr uint16_t kS03ListC[] = {0x4000, 0, 0x5000, 2278, 0x1002, 0x1500, 0x1002, 0x1F00, 0x1002, 0xA0A4, 0x1002, 0xA508};
// Clears register 0x00 on page 2, which InitSensor set to 1 before the lists, then allows 25 ms.
constexpr uint16_t kS03ListD[] = {0x1004, 0x5810, 0x1004, 0x5900, 0x1002, 0x0000, kRegPause, 25};

// ---- S06 start ----
constexpr uint16_t kS06ListA[] = {0x1002, 0x9210, 0x1002, 0x9302, 0x1002, 0x9410, 0x1002, 0x9502};
constexpr uint16_t kS06ListB[] = {0x1002, 0x2E00, 0x1002, 0x1401, 0x1002, 0x1602,
                                  0x1002, 0x1D00, 0x1002, 0x1E02, 0x1002, 0x2830};
// C1 is for the fast bridge and C2 for the others. Both set registers 0x05, 0x1C and 0xA9 of page
// 2, and C2 uses the same three values as S03's list B.
constexpr uint16_t kS06ListC1[] = {0x1002, 0x0520, 0x1002, 0x1C41, 0x1002, 0xA930};
constexpr uint16_t kS06ListC2[] = {0x1002, 0x0510, 0x1002, 0x1C31, 0x1002, 0xA918, 0x1002, 0x2101};
// List D: 23 pairs on pages 2, 4, 5, 7 and 8, ending with bridge register 0x0000 = 0. The
// values are this system's own sensor set-up.
constexpr uint16_t kS06ListD[] = {
    0x1002, 0xBC10, 0x1002, 0xBE03, 0x1004, 0x4416, 0x1004, 0x4C07, 0x1004, 0x6401, 0x1004, 0x7B02,
    0x1004, 0x8A06, 0x1005, 0x0102, 0x1005, 0x0A10, 0x1005, 0x1A1F, 0x1005, 0x2E0D, 0x1007, 0x0810,
    0x1007, 0x1104, 0x1007, 0x2A1A, 0x1007, 0x4C02, 0x1008, 0x0321, 0x1008, 0x0D10, 0x1008, 0x1A0C,
    0x1008, 0x2403, 0x1008, 0x2C18, 0x1008, 0x3006, 0x1008, 0x3110, 0x0000, 0x0000};
static_assert(std::size(kS06ListD) == 23 * 2);
constexpr uint16_t kS06ListE[] = {0x2000, 0,      0x4000, 0,      0x5000, 1254,   0x1002,
                                  0x1500, 0x1002, 0x1F00, 0x1002, 0xA0A4, 0x1002, 0xA508};
// Register 0x00 is cleared and given 20 ms before 0x0A00 is set to 1; StopSensor undoes the two in
// reverse order.
constexpr uint16_t kS06ListF[] = {0x1004, 0x5800, 0x1004, 0x5900, 0x1002, 0x0000, kRegPause, 20, 0x0A00, 0x0001};

}  // namespace

// ---- shared ----

SonyPortModel::SonyPortModel(const char16_t* path, CameraConfig* config, const DeviceModel* model,
                             uint32_t lineLength)
    : SonyModel(path, config, model, lineLength) {
  freshVersion_ = true;
}

// Each port value carries the register in its high byte, so shutter 0x123 is sent as 0x9A23 and
// 0x9B01. Bits above the twelfth are dropped, so the caller must keep the shutter below 4096. The
// frame length sits inside the same hold so that the two change together.
HRESULT SonyPortModel::WriteShutter(uint32_t shutter, uint32_t frameLength) {
  const uint16_t list[] = {kHoldOnS03S06[0],
                           kHoldOnS03S06[1],
                           0x1002,
                           uint16_t(0x9A00 | (shutter & 0xFF)),
                           0x1002,
                           uint16_t(0x9B00 | ((shutter >> 8) & 0x0F)),
                           0x4000,
                           uint16_t(frameLength >> 16),
                           0x5000,
                           uint16_t(frameLength & 0xFFFF),
                           kHoldOffS03S06[0],
                           kHoldOffS03S06[1]};
  return BridgeList(list);
}

// The base is the normal frame length in lines; StretchFrame gets the full 32-bit range as its
// upper limit.
HRESULT SonyPortModel::ProgramExposure(uint32_t us, double clock, uint32_t base) {
  const ShutterFrame e = StretchFrame(ExposureLines(us, clock, lineLength_), base, 0xFFFFFFFFu);
  return WriteShutter(e.shutter, e.frameLength);
}

// Sends nine bits of the gain code on page 4: 0x12C becomes 0x042C and 0x0501.
HRESULT SonyPortModel::SetExpoGain(unsigned short gain) {
  const int code = GainCode(gain, 200);
  const uint16_t list[] = {kHoldOnS03S06[0], kHoldOnS03S06[1], 0x1004, uint16_t(0x0400 | (code & 0xFF)),
                           0x1004,     uint16_t(0x0500 | ((code >> 8) & 1)), kHoldOffS03S06[0], kHoldOffS03S06[1]};
  return BridgeList(list);
}

// ---- S03 ----

UsbModelS03::UsbModelS03(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyPortModel(path, config, model, 640) {
  deviceLevel_ = 1;
}

HRESULT UsbModelS03::NewOpen() {
  HRESULT hr = bNewOpen(true, false);
  if (FAILED(hr)) return hr;
  // An unreadable level does not fail the opening; it counts as 0, the level without a frame
  // marker.
  if (FAILED(ReadDeviceLevel())) deviceLevel_ = 0;
  return PollBridgeId(kBridgeIdS03S06);
}

// The frame follows the cropped height, so 1200 rows give a base of 1260 lines and a smaller
// region gives a shorter frame.
HRESULT UsbModelS03::SetExpoTime(unsigned us) { return ProgramExposure(us, 49.7, windowHeight_ + 60u); }

// Over USB 3 the line length ignores the window and doubles for wide samples. Levels from 3 up use
// 2400 whatever the connection, width or sample size.
HRESULT UsbModelS03::SetSpeed(unsigned short level) {
  const bool wide = WideSamples();
  const uint32_t w = windowWidth_;
  uint32_t v;
  if (level >= 3) {
    v = 2400;
  } else if (Usb3Record()) {
    static constexpr uint32_t kNarrow[] = {640, 480, 320};
    v = kNarrow[level] * (wide ? 2 : 1);
  } else {
    // 16/5, 24/10 and 8/5 of the width per line for 8-bit samples, twice that for wide ones.
    static constexpr struct {
      uint32_t num, den;
    } kRatio[] = {{16, 5}, {24, 10}, {8, 5}};
    const uint32_t num = kRatio[level].num * (wide ? 2 : 1);
    // Multiplies before dividing to lose less, then rounds down to a multiple of 8: width 208 at
    // level 1 with 8-bit samples gives 4992 / 10 = 499, then 496.
    v = (num * w / kRatio[level].den) & ~7u;
  }
  lineLength_ = v;
  return BridgeWrite(0x8000, uint16_t(v));
}

// A region given by its rows alone keeps its start column and is the minimum width wide.
RealRoi UsbModelS03::AdjustRoi(const RealRoi& requested) {
  // Columns move in steps of 8 and rows in steps of 2, within 1920 x 1200 and no smaller than 208
  // x 64.
  return AdjustedRegion(requested, {8, 2, 1920, 1200, 208, 64});
}

HRESULT UsbModelS03::WriteRoiRegs(const RealRoi& region) {
  if (region == RealRoi{0, 0, 0, 0})
    ProgramRegion(1920, 1200, 0, 0);
  else
    ProgramRegion(uint16_t(region.x1 - region.x0), uint16_t(region.y1 - region.y0), uint16_t(region.x0),
                  uint16_t(region.y0));
  return S_OK;
}

// The row offset goes to the sensor and the column offset to the bridge, whose own row offset
// stays at 19. The sensor reads 16 extra rows: 1200 becomes 1216, or 0x4C0, sent as 0x07C0 and
// 0x0804.
void UsbModelS03::ProgramRegion(uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
  const uint16_t size = uint16_t(h + 16);
  const uint16_t list[] = {0x1003, 0x0002,
                           0x1003, uint16_t(0x0300 | (y & 0xFF)),
                           0x1003, uint16_t(0x0400 | (y >> 8)),
                           0x1003, uint16_t(0x0700 | (size & 0xFF)),
                           0x1003, uint16_t(0x0800 | (size >> 8)),
                           0xA200, w,
                           0xA400, h,
                           0xA600, uint16_t(x + 8),
                           0xA800, 19};
  BridgeList(list);
  // Stored before the speed is reapplied, because SetSpeed reads the width over USB 2.
  windowWidth_ = w;
  windowHeight_ = h;
  ReapplySpeed();
}

// Register 0x00 on page 2 stays at 1 while the lists, window and speed are written, and list D
// clears it. The exposure comes after the speed because it is computed from lineLength_.
HRESULT UsbModelS03::InitSensor() {
  PauseMs(30);
  HRESULT hr = BridgeWrite(0x1002, 0x0001);
  if (FAILED(hr) || FAILED(hr = BridgeList(kS03ListA))) return hr;
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  if (FAILED(hr = BridgeList(kS03ListB))) return hr;
  BridgeList(kS03ListC);
  const ResolutionSize& row = ResolutionRow(Resolution());
  ProgramRegion(uint16_t(row.width), uint16_t(row.height), 0, 0);
  ReapplySpeed();
  if (FAILED(hr = BridgeList(kS03ListD))) return hr;
  SetExpoTime(10000);
  BridgeWrite(0x0A00, 0);
  BridgeWrite(0x0A00, 0xFFFF);
  // Switches the fan on if the settings ask for it; StopSensor always writes 0 here.
  return BridgeWrite(0x0C00, Pl().fanSpeed ? 1 : 0);
}

void UsbModelS03::StopSensor() {
  BridgeWrite(0x1002, 0x0001);
  BridgeWrite(0x0C00, 0);
}

// With firmware byte 1 or more the transfer leads with a 4-byte marker that its last 4 bytes
// repeat; a frame whose copy differs is dropped, else the image begins after the marker.
int UsbModelS03::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  const bool marked = DeviceLevel() >= 1;
  // For an image of N bytes the marked transfer is N + 8 long: marker at 0, image at 4, copy at N
  // + 4. Without a marker there are still 4 bytes beyond the image.
  const uint64_t count = BackBuffer::Bytes(frame, width, height) + (marked ? 8 : 4);
  const int r = ReadFrame(frame, count, stop);
  if (r != 1 || !marked) return r;
  // Returns 0 for a mismatch, and frame.data is moved past the marker only once the two copies
  // agree.
  if (std::memcmp(frame.transfer, frame.transfer + count - 4, 4) != 0) return 0;
  frame.data = frame.transfer + 4;
  return 1;
}

// ---- S06 ----

UsbModelS06::UsbModelS06(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyPortModel(path, config, model, 3750) {
  fixedTrailer_ = 4;
}

HRESULT UsbModelS06::NewOpen() {
  HRESULT hr = bNewOpen(true, false);
  if (FAILED(hr) || FAILED(hr = PollBridgeId(kBridgeIdS03S06))) return hr;
  uint16_t version = 0;
  // If the version can't be read, opening still succeeds and fastBridge_ keeps its value, false on
  // a new object. InitSensor, SetSpeed and SetExpoTime depend on it, so this must run before them.
  if (SUCCEEDED(BridgeRead(0xFEFF, &version))) fastBridge_ = version >= 0x0200 && version <= 0x03FF;
  return S_OK;
}

HRESULT UsbModelS06::SetExpoTime(unsigned us) {
  // This model has no region to follow, so the base is the constant 1254 that list E also writes
  // to 0x5000.
  return ProgramExposure(us, fastBridge_ ? 49.33 : 23.65, 1254);
}

HRESULT UsbModelS06::SetSpeed(unsigned short level) {
  static constexpr uint32_t kBase[] = {1000, 760, 620};
  // Levels above 2 use the last entry. The factors multiply: level 0 on a fast bridge over USB 2
  // with wide samples gives 1000 * 2 * 4 = 8000, the largest result, which still fits the 16-bit
  // register.
  uint32_t v = kBase[std::min<unsigned>(level, 2)];
  if (fastBridge_) v *= 2;
  if (!Usb3Record()) v *= WideSamples() ? 4 : 2;
  lineLength_ = v;
  return BridgeWrite(0x8000, uint16_t(v));
}

HRESULT UsbModelS06::InitSensor() {
  USB_LOG(LogClassDebug, "%s", "ResetHW");
  // The reset comes first and gets 20 ms, since settings written before it could be lost.
  HRESULT hr = VenReq({kUsbOut, 0x25, 0, 0}, nullptr, 0, nullptr, true);
  if (FAILED(hr)) return hr;
  PauseMs(20);
  if (FAILED(hr = BridgeWrite(0x1002, 0x0001)) || FAILED(hr = BridgeList(kS06ListA))) return hr;
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  if (FAILED(hr = BridgeList(kS06ListB))) return hr;
  if (FAILED(hr = fastBridge_ ? BridgeList(kS06ListC1) : BridgeList(kS06ListC2))) return hr;
  if (FAILED(hr = BridgeList(kS06ListD))) return hr;
  BridgeList(kS06ListE);
  // Placed before list F so that the line length is set by the time 0x0A00 goes to 1.
  ReapplySpeed();
  if (FAILED(hr = BridgeList(kS06ListF))) return hr;
  return S_OK;
}

void UsbModelS06::StopSensor() {
  BridgeWrite(0x0A00, 0);
  BridgeWrite(0x1002, 0x0001);
}
