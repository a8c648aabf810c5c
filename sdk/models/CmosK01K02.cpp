/*
 * Drives two sensors with 8-bit registers together with the bridge that receives their picture.
 * Each start loads the register tables, programs the window on sensor and bridge, and sets the
 * bridge's run word last. Programming a window also records its size, which later decides the
 * frame length of an exposure and, on K01, the line length. The window code therefore stores these
 * values before it reapplies the speed.
 */
#include "sdk/models/CmosK01K02.h"

namespace {

// K01 table A: 41 pairs; the 30 between the given head and tail are this system's own set-up.
constexpr auto kK01TableA =
    OwnSetupList<41 * 2>({0x305C, 0x2C, 0x305D, 0x00, 0x305E, 0x2C, 0x305F, 0x00, kRegPause, 10, 0x300F, 0x00, 0x3012,
                          0x2C, 0x3013, 0x01, 0x3016, 0x09, 0x301D, 0xC2},
                         0x3100, 4, 30, 37, {0x329C, 0x0C});
// Sent after the window is programmed; its closing pause separates the 0x3000 write from the
// bridge's run word.
constexpr uint16_t kK01TableB[] = {0x3009, 0x11, 0x3044, 0x01, 0x3054, 0x67, 0x300A, 0x00,
                                   0x300B, 0x00, 0x3000, 0x00, kRegPause, 30};

constexpr uint16_t kK02Table1[] = {0x305C, 0x18, 0x305D, 0x00, 0x305E, 0x20, 0x305F, 0x01,
                                   0x315E, 0x1A, 0x3164, 0x1A, 0x3480, 0x49, kRegPause, 10};
// K02 table 2: 41 pairs; the 32 between the given head and tail are this system's own set-up.
constexpr auto kK02Table2 = OwnSetupList<41 * 2>(
    {0x300F, 0x00, 0x3010, 0x21, 0x3012, 0x64, 0x3016, 0x09, 0x3070, 0x02, 0x3071, 0x11}, 0x3200, 4, 32, 43,
    {0x33B0, 0x50, 0x33B2, 0x1A, 0x33B3, 0x04});
constexpr uint16_t kK02Table3[] = {0x3005, 0x01, 0x3046, 0x01, 0x3007, 0x40, 0x3009, 0x12, 0x3012, 0x64, 0x3013,
                                   0x00, 0x300A, 0x00, 0x300B, 0x00, 0x3129, 0x00, 0x317C, 0x00, 0x31EC, 0x0E};

// The full-size clock; SetExpoTime halves it for skipping and quarters it for binning.
constexpr double kK01Clock = 56.95;

}  // namespace

// ---- K01 -----------------------------------------------------------------------------------

HRESULT UsbModelK01::InitSensor() {
  // The order matters: the reset precedes the tables, the readout mode and window go in between
  // tables A and B, and the run word comes last. A failed table ends the start before the bridge
  // is set running.
  RetryChipId(0x3382, 0x5700, 5, 20);
  SoftReset(0x3003, 1, 10);
  HRESULT hr = SensorTable(kK01TableA);
  if (FAILED(hr)) return hr;
  BridgeWrite(0x0200, 0);
  BinSkipRegisters();
  ProgramRoi(uint16_t(ResolutionRow().width), uint16_t(ResolutionRow().height), 0, 0);
  if (FAILED(hr = SensorTable(kK01TableB))) return hr;
  return WriteRunWord(0xFFFF);
}

void UsbModelK01::StopSensor() {
  StopAndReset(0x3003, 10);
}

// Half size either skips or bins, and 0x3006 tells them apart: 0x33 for skipping, 0x22 for
// binning. The result is that of the last write alone.
HRESULT UsbModelK01::SkipModeRegisters() {
  const bool skip = SkipFlag();
  SensorWrite(0x3005, skip ? 1 : 0);
  SensorWrite(0x3006, skip ? 0x33 : 0x22);
  return SensorWrite(0x3007, 0);
}

HRESULT UsbModelK01::BinSkipRegisters() {
  // Full size needs values of its own, because a previous half-size mode would otherwise stay in
  // the same three registers.
  const uint8_t res = Resolution();
  if (res == 1) return SkipModeRegisters();
  if (res == 0) {
    SensorWrite(0x3005, 0x01);
    SensorWrite(0x3006, 0x00);
    return SensorWrite(0x3007, 0x40);
  }
  return S_OK;
}

HRESULT UsbModelK01::SetBinSkip() {
  SkipModeRegisters();
  // The pixel clock changed with the mode.
  return ReapplyExposure();
}

HRESULT UsbModelK01::ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
  if (Resolution() == 0) {
    // The picture starts 8 rows and 12 columns into the sensor's array, so a region at 0, 0 is
    // written as 12, 8.
    const uint16_t y8 = uint16_t(y + 8), x12 = uint16_t(x + 12);
    const uint16_t window[] = {0x3036, 0x10,
                               0x3038, uint16_t(y8 & 0xFF),
                               0x3039, uint16_t((y8 >> 8) & 3),
                               0x303A, uint16_t(h & 0xFF),
                               0x303B, uint16_t((h >> 8) & 3),
                               0x303C, uint16_t(x12 & 0xFF),
                               0x303D, uint16_t((x12 >> 8) & 7),
                               0x303E, uint16_t(w & 0xFF),
                               0x303F, uint16_t((w >> 8) & 7)};
    SensorTable(window);  // a failure ends the window only: the bridge still follows
    BridgeWrite(0x8200, w);
    BridgeWrite(0x8400, h);
    BridgeWrite(0x8600, 4);
    BridgeWrite(0x8800, 0x11);
    // What the region saves against the full frame. A 640 x 480 region gives 640 and 480: SetSpeed
    // then shortens the level 2 line from 1900 to 1260, and SetExpoTime the frame from 1100 to 620
    // lines.
    columnsRemoved_ = int16_t(1280 - w);
    rowsRemoved_ = 960 - int32_t(h);
  } else {
    // Here the sensor keeps its window and the bridge cuts the region, so line and frame get no
    // shorter and both differences return to zero.
    BridgeWrite(0x8200, w);
    BridgeWrite(0x8400, h);
    BridgeWrite(0x8600, uint16_t(x + 8));
    BridgeWrite(0x8800, uint16_t(y + 13));
    columnsRemoved_ = 0;
    rowsRemoved_ = 0;
  }
  return ReapplySpeed();
}

HRESULT UsbModelK01::SetExpoTime(unsigned us) {
  const uint8_t res = Resolution();
  const double clock = res == 0 ? kK01Clock : SkipFlag() ? kK01Clock / 2 : kK01Clock / 4;
  const uint32_t lines = ExposureLines(us, clock, lineLength_);
  // Half size has a fixed frame of 550 lines, half of the initial 1100.
  const uint32_t frame = res == 1 ? 550 : uint32_t(int64_t(frameLength_) - rowsRemoved_);
  const FrameShutter e = BackCountedShutter(lines, frame, 7, 8, 8);
  return WriteHeldExposure(0x3001, 0x3020, e.shutter, e.frameLength);
}

HRESULT UsbModelK01::SetExpoGain(unsigned short gain) {
  // The factor is three times K02's, so the steps are finer and the code takes 10 bits in two
  // registers. The hold at 0x3001 makes the sensor take both halves together.
  const int r = GainCode(gain, 200);
  const uint16_t table[] = {0x3001, 1, 0x3014, uint16_t(r & 0xFF), 0x3015, uint16_t((r >> 8) & 3), 0x3001, 0};
  return SensorTable(table);
}

HRESULT UsbModelK01::SetSpeed(unsigned short level) {
  static constexpr uint16_t kFull[] = {3600, 2500, 1900}, kHalf[] = {1900, 1250, 950};
  // A level above 2 counts as level 0, the longest line.
  const unsigned l = level < 3 ? level : 0;
  uint16_t v = Resolution() == 0 ? uint16_t(kFull[l] - columnsRemoved_) : kHalf[l];
  lineLength_ = v;
  return BridgeWrite(0x8000, v);
}

RealRoi UsbModelK01::AdjustRoi(const RealRoi& in) {
  // Only at full size does the sensor cut the region, so only there are the frame size and the
  // minimum region passed on.
  if (Resolution() != 0) return AdjustedRegion(in, {.xStep = 2, .yStep = 2});
  return AdjustedRegion(in, {2, 2, 1280, 960, kMinRegionWidth, kMinRegionHeight});
}

// ---- K02 -----------------------------------------------------------------------------------

HRESULT UsbModelK02::InitSensor() {
  RetryChipId(0x301E, 0xB200, 30, 30);
  SoftReset(0x3003, 1, 10);
  HRESULT hr = SensorTable(kK02Table1);
  // The first table that fails ends the start, before the window or the run word is written.
  if (FAILED(hr) || FAILED(hr = SensorTable(kK02Table2)) || FAILED(hr = SensorTable(kK02Table3))) return hr;
  BridgeWrite(0x0200, 0);
  ProgramRoi(1920, 1080, 0, 0);
  SensorWrite(0x3000, 0);
  PauseMs(30);
  return WriteRunWord(0xFFFF);
}

void UsbModelK02::StopSensor() {
  StopAndReset(0x3003, 10);
}

HRESULT UsbModelK02::ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
  // Kept for SetExpoTime, whose frame is this height plus 45 lines: 1125 for the full 1080 rows,
  // 585 for a region of 540.
  windowHeight_ = h;
  const uint16_t y8 = uint16_t(y + 8), x12 = uint16_t(x + 12);
  // Every value has 11 bits, low byte first: 1080 is 0x438 and goes out as 0x38 and 4.
  const uint16_t window[] = {0x303C, uint16_t(y8 & 0xFF),  0x303D, uint16_t((y8 >> 8) & 7),
                             0x303E, uint16_t(h & 0xFF),   0x303F, uint16_t((h >> 8) & 7),
                             0x3040, uint16_t(x12 & 0xFF), 0x3041, uint16_t((x12 >> 8) & 7),
                             0x3042, uint16_t(w & 0xFF),   0x3043, uint16_t((w >> 8) & 7)};
  SensorTable(window);
  BridgeWrite(0x8200, w);
  BridgeWrite(0x8400, h);
  BridgeWrite(0x8600, 0);
  BridgeWrite(0x8800, 0x0D);
  return ReapplySpeed();
}

HRESULT UsbModelK02::SetExpoTime(unsigned us) {
  const uint32_t lines = ExposureLines(us, 66.5, lineLength_);
  const FrameShutter e = BackCountedShutter(lines, windowHeight_ + 45u, 7, 8, 7, 1);
  return WriteHeldExposure(0x3001, 0x3020, e.shutter, e.frameLength);
}

// Steps of 0.3 dB, one write, no hold.
HRESULT UsbModelK02::SetExpoGain(unsigned short gain) { return SensorWrite(0x3014, uint16_t(GainCode(gain, 200.0 / 3))); }

HRESULT UsbModelK02::SetSpeed(unsigned short level) {
  // Levels 1 and 2 take three quarters and half of the 6800 line; any other level gets the full
  // length.
  lineLength_ = level == 1 ? 5100 : level == 2 ? 3400 : 6800;
  return BridgeWrite(0x8000, uint16_t(lineLength_));
}

// A region given by its rows alone keeps its start column and is the minimum width wide.
RealRoi UsbModelK02::AdjustRoi(const RealRoi& in) {
  return AdjustedRegion(in, {4, 4, 1920, 1080, kMinRegionWidth, kMinRegionHeight});
}

