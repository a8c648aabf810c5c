/*
 * Drives two related sensors and their bridge, sharing the gain, exposure and window writes in a
 * common base. A start or a still selects the clock for the resolution, loads the readout mode and
 * programs the whole frame before setting the run word. The window code stores the size first,
 * because exposure derives its frame length from it and K04's speed change derives the frame
 * memory's size. K04 also picks tables, offsets and line lengths by bridge generation and flushes
 * its frame memory after each window change.
 */
#include "sdk/models/CmosK03K04.h"

namespace {

// K03's start table: 70 pairs; the 63 between the given head and tail are this system's own.
constexpr auto kK03Init = OwnSetupList<70 * 2>({0x3012, 0x0E, 0x3013, 0x01, 0x309D, 0x82, 0x309F, 0x01, 0x30B3, 0x91},
                                               0x3200, 4, 63, 29, {0x333C, 0x01, 0x333D, 0x03});
// Raises 0x3000 to 1, which kK03End returns to 0, so the readout mode and window are written in
// between.
constexpr uint16_t kK03Mode[] = {0x3000, 1, 0x3005, 2, 0x3007, 0, 0x3009, 2, 0x300A, 0, 0x300B, 0, 0x3010, 1};
constexpr uint16_t kK03End[] = {0x3000, 0, kRegPause, 25, 0x3044, 0xE5, kRegPause, 20, 0x3044, 0xA5, kRegPause, 30};

// K04's start table: 82 pairs; the 77 behind the given head are this system's own.
constexpr auto kK04Init =
    OwnSetupList<82 * 2>({0x3012, 0x0E, 0x3013, 0x01, 0x3016, 0x09, 0x3017, 0x00, 0x301D, 0x00}, 0x3400, 2, 77, 41, {});
constexpr uint16_t kK04Mode[] = {0x3000, 1, 0x3005, 2,    0x3006, 0, 0x3007, 0x40, 0x3008,
                                 1,      0x3009, 2, 0x300A, 0, 0x300B, 0, 0x3010, 1};
// The new bridge's ending needs the paced 0x3044 steps of K03, while the older one gets plain
// writes that release 0x3000 last.
constexpr uint16_t kK04EndNew[] = {0x3000, 0, kRegPause, 25, 0x3044, 0xE5, kRegPause, 20, 0x3044, 0xA5};
constexpr uint16_t kK04EndOld[] = {0x3044, 0x02, 0x3504, 0x0C, 0x3505, 0x0C, 0x350B, 0x01, 0x3000, 0x00};
// K04's readout table: 26 pairs; the 19 between the given head and tail are this system's own.
constexpr auto kK04Readout =
    OwnSetupList<26 * 2>({0x3130, 0x4D, 0x31EB, 0x44, 0x351C, 0x10, 0x351D, 0x06, 0x3540, 0x03}, 0x3542, 2, 19, 23,
                         {0x3586, 0x37, 0x3587, 0x00});

// Line lengths by level (0, 1, 2 and above) and resolution; the fifth place serves any other
// resolution.
constexpr uint16_t kK03Lines[3][5] = {
    {9720, 8280, 7920, 7920, 7920}, {6480, 5520, 5280, 5280, 5280}, {3480, 2760, 2640, 2640, 2640}};
constexpr uint16_t kK04LinesOld[3][5] = {
    {5220, 5440, 4960, 2200, 3480}, {2760, 2720, 2480, 1100, 3480}, {1380, 1360, 1240, 550, 3480}};
constexpr uint16_t kK04LinesNew[3][5] = {
    {5220, 4800, 4400, 2136, 3480}, {2672, 2400, 2200, 1068, 3480}, {1336, 1200, 1100, 544, 3480}};

// Clamps both indexes, so no level or resolution reads outside the table. On K03 level 5 at
// resolution 1 uses the level 2 row and gives 2760; a resolution at or above known uses the fifth
// column.
uint16_t LineFor(const uint16_t (&t)[3][5], unsigned level, uint8_t res, unsigned known) {
  return t[level > 2 ? 2 : level][res < known ? res : 4];
}

}  // namespace

// ---- shared ----------------------------------------------------------------------------------

HRESULT CmosK03K04Base::SetExpoGain(unsigned short gain) {
  const int r = GainCode(gain, 200);
  // The code is split over two registers, so the hold keeps the sensor from running on a new low
  // byte with an old high one.
  const uint16_t table[] = {0x3001, 1, 0x3014, uint16_t(r & 0xFF), 0x3015, uint16_t(r >> 8), 0x3001, 0};
  return SensorTable(table);
}

void CmosK03K04Base::StopSensor() { StopAndReset(0x3003, 10); }

// The frame length goes to the bridge and the shutter to the sensor, so the sensor is held until
// both are written. A frame of 70000 lines reaches the bridge as 1 and 4464; a shutter of 70000
// (0x11170) reaches the sensor as 0x70, 0x11 and 1. The result covers the sensor table only.
HRESULT CmosK03K04Base::WriteExposure(unsigned us, double clock, uint32_t frameLength) {
  const FrameShutter e = BackCountedShutter(ExposureLines(us, clock, lineLength_), frameLength, 10, 10, 10);
  SensorWrite(0x3001, 1);
  BridgeWrite(0x4000, uint16_t(e.frameLength >> 16));
  BridgeWrite(0x5000, uint16_t(e.frameLength & 0xFFFF));
  const uint16_t table[] = {0x301E, uint16_t(e.shutter & 0xFF), 0x301F, uint16_t((e.shutter >> 8) & 0xFF),
                            0x3020, uint16_t((e.shutter >> 16) & 1), 0x3001, 0};
  return SensorTable(table);
}

// Sets the hold at 0x3001 and leaves it on. The caller must write 0x3001 = 0 once the bridge has
// the matching size, or the sensor stays held. Rows have 11 bits and columns 12.
void CmosK03K04Base::WindowTable(uint16_t mode, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  const uint16_t table[] = {0x3001, 1,
                            0x3036, mode,
                            0x3038, uint16_t(y & 0xFF),
                            0x3039, uint16_t((y >> 8) & 7),
                            0x303A, uint16_t(h & 0xFF),
                            0x303B, uint16_t((h >> 8) & 7),
                            0x303C, uint16_t(x & 0xFF),
                            0x303D, uint16_t((x >> 8) & 0xF),
                            0x303E, uint16_t(w & 0xFF),
                            0x303F, uint16_t((w >> 8) & 0xF)};
  SensorTable(table);  // a failure ends the window only
}

// ---- K03 -------------------------------------------------------------------------------------

HRESULT UsbModelK03::SetClockMode() {
  // Odd resolutions run on a slower clock. SetExpoTime has to agree with this choice: it counts
  // with 48 at resolution 1 and with 64 otherwise.
  const bool odd = Resolution() & 1;
  const uint16_t table[] = {0x3061, uint16_t(odd ? 0x81 : 0xA1), 0x3062, 0,    0x306C, 0x20, 0x306D,
                            0x0A,   0x3170, 0x62, 0x3171, uint16_t(odd ? 0x18 : 0x20), kRegPause, 10};
  return SensorTable(table);
}

// The clock goes first and the mode table last, with the strobe between the two tables. Both
// InitSensor and SetStillMode must follow this with the readout mode and kK03End.
HRESULT UsbModelK03::ModeTables() {
  HRESULT hr = SetClockMode();
  if (FAILED(hr) || FAILED(hr = SensorTable(kK03Init))) return hr;
  VendorStrobe();
  return SensorTable(kK03Mode);
}

HRESULT UsbModelK03::InitSensor() {
  RetryChipId(0x3016, 0x0900, 30, 30);
  ResetSoft();
  HRESULT hr = ModeTables();
  if (FAILED(hr)) return hr;
  ApplyReadoutMode();
  if (FAILED(hr = SensorTable(kK03End))) return hr;
  return WriteRunWord(0xFFFF);
}

HRESULT UsbModelK03::ApplyReadoutMode() {
  // Besides the three mode registers this programs the whole frame, so an earlier region is lost.
  const bool r1 = Resolution() == 1;
  SensorWrite(0x3007, r1 ? 0x10 : 0x40);
  SensorWrite(0x3130, r1 ? 0x4D : 0x89);
  SensorWrite(0x31EB, r1 ? 0x44 : 0x80);
  return ProgramRoi(uint16_t(ResolutionRow().width), uint16_t(ResolutionRow().height), 0, 0);
}

HRESULT UsbModelK03::ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
  windowHeight_ = h;
  const uint8_t res = Resolution();
  // At odd resolutions the sensor window is not written and the bridge does the cutting. It counts
  // columns in fours: x = 16 gives (16 + 8) / 4 = 6. AdjustRoi keeps x on multiples of 8, so
  // nothing is lost in the division.
  if (res & 1) {
    BridgeWrite(0x8200, uint16_t(w / 4));
    BridgeWrite(0x8400, h);
    BridgeWrite(0x8600, uint16_t((x + 8) / 4));
    BridgeWrite(0x8800, uint16_t(y + 21));
  } else {
    // Resolution 2 starts 224 columns and 168 rows further into the sensor than resolution 0.
    const uint16_t dx = res == 2 ? 232 : 8, dy = res == 2 ? 176 : 8;
    WindowTable(0x0C, uint16_t(x + dx), uint16_t(y + dy), w, h);
    BridgeWrite(0x8200, uint16_t(w / 4));
    BridgeWrite(0x8400, h);
    BridgeWrite(0x8600, 0);
    BridgeWrite(0x8800, 0x0D);
    // Ends the hold WindowTable began, now that the bridge expects the new size.
    SensorWrite(0x3001, 0);
  }
  return ReapplySpeed();
}

HRESULT UsbModelK03::SetExpoTime(unsigned us) {
  const bool r1 = Resolution() == 1;
  // The frame follows the window except at resolution 1, where the sensor is not windowed and 1125
  // lines are fixed.
  return WriteExposure(us, r1 ? 48 : 64, r1 ? 1125 : windowHeight_ + 145u);
}

HRESULT UsbModelK03::SetSpeed(unsigned short level) {
  lineLength_ = LineFor(kK03Lines, level, Resolution(), 3);
  return BridgeWrite(0x8000, uint16_t(lineLength_));
}

RealRoi UsbModelK03::AdjustRoi(const RealRoi& in) {
  const uint8_t res = Resolution();
  const ResolutionSize& size = ResolutionRow();
  // Resolutions 0 and 2 are cut by the sensor and are bounded by the frame size and the minimum
  // region; the others pass the steps alone.
  if (res != 0 && res != 2) return AdjustedRegion(in, {.xStep = 8, .yStep = 2});
  return AdjustedRegion(in, {8, 2, size.width, size.height, kMinRegionWidth, kMinRegionHeight});
}

void UsbModelK03::SetStillMode(uint8_t resolution, bool entering, bool) {
  // The resolution comes first because every later step reads it. The soft reset then makes it
  // necessary to load the clock, tables and readout mode again.
  SelectResolution(resolution);
  ResetSoft();
  ModeTables();
  ApplyReadoutMode();
  if (entering) {
    // A still uses the level 0 line, the longest, whatever speed is set. This must follow
    // ApplyReadoutMode, which reapplies the normal speed, and precede SetExpoTime, which counts in
    // these lines.
    lineLength_ = LineFor(kK03Lines, 0, resolution, 3);
    BridgeWrite(0x8000, uint16_t(lineLength_));
    PauseMs(5);
    SetExpoTime(StillExpoTime());
  } else {
    ReapplySpeed();
  }
  // Both directions end as InitSensor does, and the 200 ms wait lets the restarted stream settle
  // before the caller goes on.
  SensorTable(kK03End);
  WriteRunWord(0xFFFF);
  PauseMs(200);
}

// ---- K04 -------------------------------------------------------------------------------------

HRESULT UsbModelK04::NewOpen() {
  HRESULT hr = CmosModel::NewOpen();
  if (FAILED(hr)) return hr;
  // Read once, after the base open has succeeded, and kept for GetFpgaVersion; a failed read fails
  // the open.
  return bReadFPGA(0xFEFF, &bridgeVersion_);
}

HRESULT UsbModelK04::GetFpgaVersion(uint16_t* out) {
  if (!out) return E_POINTER;
  *out = bridgeVersion_;
  return S_OK;
}

HRESULT UsbModelK04::SetClockMode() {
  const bool fresh = NewBridge();
  // On the new bridge this value depends on the resolution, so SetStillMode has to call this again
  // after changing it.
  const uint16_t r71 = !fresh ? 0x1A : Resolution() == 1 ? 0x16 : 0x18;
  const uint16_t table[] = {0x3061, uint16_t(fresh ? 0xB1 : 0x31), 0x3062, 0, 0x316C, 0x2C, 0x316D, 0x09, 0x3170,
                            0x60,   0x3171, r71, 0x3516, 0, 0x3517, 0x1B, kRegPause, 10};
  return SensorTable(table);
}

HRESULT UsbModelK04::InitSensor() {
  RetryChipId(0x3016, 0x0900, 30, 30);
  ResetSoft();
  HRESULT hr = SetClockMode();
  if (FAILED(hr) || FAILED(hr = SensorTable(kK04Init))) return hr;
  VendorStrobe();
  if (FAILED(hr = SensorTable(kK04Mode))) return hr;
  // Flushes once before the readout mode; ProgramRoi flushes again when the window is in place.
  Flush();
  ApplyReadoutMode();
  if (NewBridge() ? FAILED(hr = SensorTable(kK04EndNew)) : FAILED(hr = SensorTable(kK04EndOld))) return hr;
  return WriteRunWord(0xFFFF);
}

HRESULT UsbModelK04::ApplyReadoutMode() {
  SensorTable(kK04Readout);
  SensorWrite(0x3007, Resolution() == 1 ? 0x10 : 0x40);
  ProgramRoi(uint16_t(ResolutionRow().width), uint16_t(ResolutionRow().height), 0, 0);
  // Resolution 3 is the one for which ProgramRoi doubles the sensor window, so the bridge gets a
  // different mode there.
  return BridgeWrite(0x2000, Resolution() == 3 ? 2 : 0);
}

HRESULT UsbModelK04::ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
  // Stored before ReapplySpeed, because SetSpeed computes the frame memory's size from both.
  windowWidth_ = w;
  windowHeight_ = h;
  const uint8_t res = Resolution();
  const bool fresh = NewBridge();
  if (res == 1) {
    BridgeWrite(0xA200, uint16_t(w / 4));
    BridgeWrite(0xA400, h);
    BridgeWrite(0xA600, uint16_t(x / 4));
    BridgeWrite(0xA800, uint16_t(y + (fresh ? 21 : 14)));
  } else {
    // With the new bridge the sensor delivers 10 rows more than the bridge is told to pass on.
    const uint16_t extra = fresh ? 10 : 0;
    if (res == 3) {
      // The region is given in output pixels, two sensor pixels each way. On the new bridge x =
      // 16, w = 640, h = 480 becomes a start column of 40 and a window of 1280 x 970, while the
      // bridge is still given 160 groups of four columns and 480 rows.
      WindowTable(fresh ? 26 : 24, uint16_t(2 * x + 8), uint16_t(2 * y + 8), uint16_t(2 * w), uint16_t(2 * h + extra));
    } else {
      const uint16_t dx = res == 2 ? 232 : 8, dy = res == 2 ? 176 : 8;
      WindowTable(fresh ? 26 : 24, uint16_t(x + dx), uint16_t(y + dy), w, uint16_t(h + extra));
    }
    BridgeWrite(0xA200, uint16_t(w / 4));
    BridgeWrite(0xA400, h);
    BridgeWrite(0xA600, 0);
    BridgeWrite(0xA800, res == 3 ? (fresh ? 15 : 6) : (fresh ? 27 : 12));
    SensorWrite(0x3001, 0);
  }
  ReapplySpeed();
  // Comes last, so the frame memory is flushed after it has learned the new size.
  return Flush();
}

HRESULT UsbModelK04::SetExpoTime(unsigned us) {
  const uint8_t res = Resolution();
  // Resolution 3 reads two sensor rows for each output row: 540 rows need 2 * 540 + 145 = 1225
  // lines.
  const uint32_t frame = res == 1 ? 1225 : res == 3 ? 2u * windowHeight_ + 145 : windowHeight_ + 145u;
  return WriteExposure(us, 27, frame);
}

// The frame memory learns the frame size at every speed change.
HRESULT UsbModelK04::SetSpeed(unsigned short level) {
  BridgeWrite(0xB600, realtime_ ? 0 : 1);
  // The size is counted in groups of eight pixels and split into 5, 16 and the remaining high
  // bits. 1920 x 1080 gives 240 * 1080 = 259200, written as 0, 8100 and 0.
  const uint32_t e = uint32_t(windowWidth_ / 8) * windowHeight_;
  BridgeWrite(0x5A00, uint16_t(e & 0x1F));
  BridgeWrite(0x5C00, uint16_t((e >> 5) & 0xFFFF));
  BridgeWrite(0x5E00, uint16_t(e >> 21));
  lineLength_ = LineFor(NewBridge() ? kK04LinesNew : kK04LinesOld, level, Resolution(), 4);
  return BridgeWrite(0x8000, uint16_t(lineLength_));
}

RealRoi UsbModelK04::AdjustRoi(const RealRoi& in) {
  const ResolutionSize& size = ResolutionRow();
  // Multiples of 16 keep the divisions of the width by 4 and by 8 exact.
  return AdjustedRegion(in, {16, 16, size.width, size.height, kMinRegionWidth, kMinRegionHeight});
}

HRESULT UsbModelK04::Flush() {
  // The lock covers the whole sequence, so another thread taking it cannot slip a transfer between
  // raising and clearing 0xB200.
  std::lock_guard lk(DeviceLock());
  HRESULT hr = BridgeWrite(0xB200, 1);
  if (FAILED(hr)) return hr;
  PauseMs(1);
  if (FAILED(hr = SendDdrFlush())) return hr;
  PauseMs(30);
  if (FAILED(hr = BridgeWrite(0xB200, 0))) return hr;
  PauseMs(1);
  return S_OK;
}

HRESULT UsbModelK04::SetRealtime(int on) {
  // Remembered because SetSpeed writes 0xB600 again at each speed change. The register is
  // inverted: 0 means realtime is on.
  realtime_ = on != 0;
  return BridgeWrite(0xB600, on ? 0 : 1);
}

void UsbModelK04::SetStillMode(uint8_t resolution, bool, bool) {
  SelectResolution(resolution);
  // Unlike K03 there is no sensor reset: the bridge is halted and flushed, then clock and window
  // are set for the new resolution before it runs again. Entering and leaving take the same path.
  WriteRunWord(0);
  Flush();
  PauseMs(10);
  SetClockMode();
  ApplyReadoutMode();
  WriteRunWord(0xFFFF);
  PauseMs(200);
}
