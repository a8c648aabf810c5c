/*
 * Runs a sensor whose exposure depends on its window. The region write programs window, clock and
 * blanking together, stores the width and blanking, and then has the exposure redone from them. A
 * still uses the fixed readout of its resolution with the slowest clock instead, and leaving it
 * hands the set-up back to the next region write. The two models differ in their timing tables,
 * half-size line width and strictness.
 */
#include "sdk/models/CmosK17.h"

#include <algorithm>

namespace {

constexpr auto kStartK17 = WideSensorStart(10);

// Readout of each resolution: rows and columns, address mode, and the blanking it starts with.
struct Readout {
  // rows and columns hold the size less one, as the sensor takes them.
  uint16_t rowStart, columnStart, rows, columns, mode, blanking, vertical, lineWidth;
};
constexpr Readout kReadouts[] = {
    {20, 32, 1535, 2047, 0x00, 899, 100, 2048},
    {20, 32, 1535, 2047, 0x11, 349, 150, 1536},
    {22, 36, 1529, 2039, 0x22, 349, 150, 680},
};

using Timing = UsbModelK17::Timing;
// The clock words of level 0, levels 1 and 2, and levels 3 to 5 go with the factors 4, 2 and 1 in
// ExposeAt; a change here needs the same change there.
constexpr UsbModelK17::Timings kTimings = {
    {{0x8002, 153, 100}, {0x8001, 353, 150}, {0x8001, 153, 100}, {0x8000, 553, 200}, {0x8000, 353, 150}, {0x8000, 153, 100}},
    {{0x8002, 281, 100}, {0x8001, 181, 100}, {0x8001, 81, 50}, {0x8000, 281, 150}, {0x8000, 181, 100}, {0x8000, 81, 50}},
    {{0x8002, 257, 60}, {0x8001, 357, 50}, {0x8001, 257, 40}, {0x8000, 457, 60}, {0x8000, 357, 50}, {0x8000, 257, 40}},
};

// Level 0 has the same clock and blanking as the still readout in kReadouts.
constexpr UsbModelK17::Timings kQ06Timings = {
    {{0x8002, 899, 100}, {0x8001, 1299, 150}, {0x8001, 899, 100}, {0x8000, 1299, 200}, {0x8000, 1099, 150}, {0x8000, 899, 100}},
    {{0x8002, 349, 150}, {0x8001, 449, 200}, {0x8001, 349, 150}, {0x8000, 549, 250}, {0x8000, 449, 200}, {0x8000, 349, 150}},
    {{0x8002, 349, 150}, {0x8001, 449, 200}, {0x8001, 349, 150}, {0x8000, 549, 250}, {0x8000, 449, 200}, {0x8000, 349, 150}},
};

}  // namespace

// The base keeps a reference to the timings, so the table must outlive the camera, as these static
// ones do.
UsbModelK17::UsbModelK17(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : UsbModelK17(path, config, model, kTimings, kReadouts[1].lineWidth, false) {}

UsbModelQ06::UsbModelQ06(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : UsbModelK17(path, config, model, kQ06Timings, 1024, true) {
  exposureTimeout_ = true;
}

HRESULT UsbModelK17::ExposeAt(unsigned us, unsigned level) {
  const uint8_t res = Resolution();
  const uint32_t add = res == 0 ? 369 : res == 1 ? 695 : 1013;
  const uint32_t least = res == 0 ? 647 : res == 1 ? 1305 : 1947;
  // The row period is blanking, a fixed part and the width, but not below a minimum. A full 2048
  // window at level 5 gives 153 + 369 + 2048 = 2570; a width of 100 would give 622 and is raised
  // to 647. At level 0 the full window's 2570 becomes 10280.
  uint64_t period = std::max<uint32_t>(blanking_ + add + lineWidth_, least);
  period *= level == 0 ? 4 : level <= 2 ? 2 : 1;
  // The row count has 16 bits: the short lines of a narrow window expose at most that many (a
  // wrapped count would expose a fraction of the time asked).
  return SensorWrite(0x09, uint16_t(std::min<uint64_t>(RoundedLines(us, 48, period), 0xFFFF)));
}

HRESULT UsbModelK17::SetExpoGain(unsigned short gain) {
  const uint16_t v = WideSensorGain(gain);
  const uint16_t table[] = {0x2B, v, 0x2C, v, 0x2D, v, 0x2E, v};
  return SensorTable(table);
}

HRESULT UsbModelK17::ApplyReadoutMode() {
  const uint8_t res = Resolution();
  if (res >= 3) {
    // An unknown resolution clears the stored values too, so ExposeAt falls back to its minimum
    // period.
    blanking_ = lineWidth_ = 0;
    SensorWrite(0x05, 0);
    return SensorWrite(0x06, 0);
  }
  const Readout& r = kReadouts[res];
  // The clock is fixed at 0x8002, which is why stills expose with level 0.
  const uint16_t table[] = {0x01, r.rowStart, 0x02, r.columnStart, 0x03, r.rows, 0x04,
                            r.columns, 0x22, r.mode, 0x23, r.mode, 0x0A, 0x8002};
  SensorTable(table);
  SensorWrite(0x05, r.blanking);
  blanking_ = r.blanking;
  lineWidth_ = res == 1 ? halfWidth_ : r.lineWidth;
  return SensorWrite(0x06, r.vertical);
}

HRESULT UsbModelK17::WriteRoiRegs(const RealRoi& in) {
  // Non-strict models clamp instead, resolution to 2 and speed to 5.
  if (strict_ && (Resolution() > 2 || SpeedLevel() > 5)) return E_INVALIDARG;
  const uint8_t res = std::min<uint8_t>(Resolution(), 2);
  const RealRoi r = IsWhole(in) ? RealRoi{0, 0, ResolutionRow().width, ResolutionRow().height} : in;
  // Region coordinates are in output pixels, so k scales them to sensor pixels. At half size, x
  // 100 to 612 and y 50 to 434 give row start 120, column start 232, and sizes 767 and 1023.
  const uint32_t k = res + 1u, w = r.x1 - r.x0, h = r.y1 - r.y0;
  const Readout& mode = kReadouts[res];
  const uint16_t table[] = {0x01, uint16_t(k * r.y0 + mode.rowStart),
                            0x02, uint16_t(k * r.x0 + mode.columnStart),
                            0x03, uint16_t(k * h - 1),
                            0x04, uint16_t(k * w - 1),
                            0x22, mode.mode,
                            0x23, mode.mode};
  SensorTable(table);
  const Timing& t = timings_[res][std::min<uint16_t>(SpeedLevel(), 5)];
  SensorWrite(0x0A, t.clock);
  SensorWrite(0x05, t.blanking);
  SensorWrite(0x06, t.vertical);
  // Stored before ReapplyExposure, because the row period is worked out from them.
  lineWidth_ = uint16_t(w);
  blanking_ = t.blanking;
  ReapplyExposure();
  return S_OK;
}

RealRoi UsbModelK17::AdjustRoi(const RealRoi& in) {
  const uint8_t res = Resolution();
  return AdjustedRegion(in, {.xStep = res == 1 ? 2 : res == 2 ? 6 : 1, .yStep = 2});
}

HRESULT UsbModelK17::InitSensor() {
  // The start list sets no window size or blanking; these are left to the region set-up.
  HRESULT hr = SensorTable(kStartK17);
  if (FAILED(hr)) return hr;
  RefreshRoi(ResolutionRow().width, ResolutionRow().height);
  return S_OK;
}

// Writes the reset value that the start list later releases with 0.
void UsbModelK17::StopSensor() { SensorWrite(0x0D, 1); }

void UsbModelK17::SetStillMode(uint8_t resolution, bool entering, bool) {
  SelectResolution(resolution);
  PauseMs(10);
  if (entering) {
    // Must precede the exposures, which use the width and blanking it stores.
    ApplyReadoutMode();
    PauseMs(5);
    ForPipelineExposures([this](uint32_t t) { ExposeAt(t, 0); });
    SensorWrite(0x0B, 1);
  } else {
    DeferToRegionWrite();
  }
  PauseMs(20);
}
