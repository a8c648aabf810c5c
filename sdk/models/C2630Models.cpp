/*
 * Brings up the USB chip and the image sensor behind it, then sets window, line length, exposure
 * and gain through register writes. The base class prepares the chip and frames a region change;
 * the derived classes supply the id probe, the sensor tables and the arithmetic. Window code
 * stores what SetSpeed needs, SetSpeed leaves lineLength_, and SetExpoTime divides by it, so the
 * order is window, speed, exposure. A still mode change reruns InitSensor, while a region change
 * goes through WriteRoiRegs and ProgramRegion.
 */
#include "sdk/models/C2630Models.h"

#include <algorithm>

#include "sdk/usb/UsbLog.h"

// ---- shared ----------------------------------------------------------------------------------

HRESULT C2630Model::PrepareChip(uint16_t width, uint16_t height, bool inRegion) {
  // With inRegion set, failures of the format, init and table steps are passed over and the id
  // check alone decides the result. Otherwise the first failure ends the sequence.
  HRESULT hr = Set2630Format(width, height);
  if (!inRegion && FAILED(hr)) return hr;
  hr = bLegacyInit(2);
  if (!inRegion && FAILED(hr)) return hr;
  const C2630Interface& table = InterfaceTable();
  hr = WalkRegTable(table.data(), uint32_t(table.size()), [this](uint16_t reg, uint16_t value) {
    return VenReq({kUsbOut, 0x51, value, reg}, nullptr, 0, nullptr, true);
  });
  if (!inRegion && FAILED(hr)) return hr;
  return IdentifyChip(inRegion);
}

// The sensor is set up again from the start because tables and window depend on the resolution, so
// SelectResolution must come first. Results are dropped; the caller learns nothing of a failed
// write.
void C2630Model::SetStillMode(uint8_t resolution, bool, bool) {
  SelectResolution(resolution);
  bLegacyInit(4);
  InitSensor();
  if (stillGain_ && Settings()) Settings()->CallExpoGain();
  bLegacyInit(3);
}

HRESULT C2630Model::ChipTable(std::span<const uint16_t> pairs) {
  return WalkRegTable(pairs.data(), uint32_t(pairs.size()), [this](uint16_t reg, uint16_t value) {
    return VenReq({kUsbOut, 0x51, value, reg}, nullptr, 0, nullptr, true);
  });
}

HRESULT C2630Model::ChipCrop(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  // Each 16-bit quantity is split over two chip registers, low byte first: a width of 3664
  // (0x0E50) puts 0x50 in 0x2724 and 0x0E in 0x2725.
  const uint16_t chip[] = {0x2710, 0x0073,          0x2720, uint16_t(x & 0xFF), 0x2721, uint16_t(x >> 8),
                           0x2722, uint16_t(y & 0xFF), 0x2723, uint16_t(y >> 8),   0x2724, uint16_t(w & 0xFF),
                           0x2725, uint16_t(w >> 8),  0x2726, uint16_t(h & 0xFF), 0x2727, uint16_t(h >> 8)};
  return ChipTable(chip);
}

HRESULT C2630Model::PollIdBytes(uint16_t highReg, uint16_t lowReg, uint16_t id, bool inRegion) {
  // These live outside the probe, so if it runs again a failed read keeps the byte got earlier.
  // The register byte arrives in the upper half of each word: 0x05 and 0x77 combine to 0x0577.
  uint8_t high = 0, low = 0;
  return TimedChipId({.id = id, .mismatchLog = !inRegion, .namesId = true, .anyWithOption = !inRegion},
                     [&](uint16_t& got) {
                       uint16_t v = 0;
                       if (SUCCEEDED(SensorRead(highReg, &v))) high = uint8_t(v >> 8);
                       if (SUCCEEDED(SensorRead(lowReg, &v))) low = uint8_t(v >> 8);
                       got = uint16_t(high << 8 | low);
                       return got == id;
                     });
}

RealRoi C2630Model::AdjustRoi(const RealRoi& in) {
  return AdjustedRegion(in, {8, 2, ResolutionRow().width, ResolutionRow().height, 320, 32});
}

HRESULT C2630Model::WriteRoiRegs(const RealRoi& in) {
  const RealRoi r = IsWhole(in) ? Whole() : in;
  bLegacyInit(4);
  // In region mode PrepareChip can fail only through IdentifyChip, which is why one fixed error
  // code is enough. ProgramRegion reports nothing, so S_OK means that the chip answered, not that
  // each register write succeeded.
  if (FAILED(PrepareChip(uint16_t(r.x1 - r.x0), uint16_t(r.y1 - r.y0), true))) return kChipIdTimeout;
  ProgramRegion(r);
  bLegacyInit(3);
  return S_OK;
}

// ---- K08 and K19 -----------------------------------------------------------------------------

HRESULT UsbModelK08::IdentifyChip(bool inRegion) {
  return TimedChipId({.id = 0x0457, .anyWithOption = !inRegion}, [this](uint16_t& got) {
    // A failed read leaves 0, which cannot match the id.
    if (FAILED(SensorRead(0x0000, &got))) got = 0;
    return got == 0x0457;
  });
}

HRESULT UsbModelK08::InitSensor() {
  HRESULT hr = PrepareChip(uint16_t(ResolutionRow().width), uint16_t(ResolutionRow().height), false);
  if (FAILED(hr) || FAILED(hr = SensorWrite(0x0103, 1))) return hr;
  PauseMs(100);
  if (FAILED(hr = SensorTable(kWideSensorPll)) || FAILED(hr = SensorTable(kWideSensorInit))) return hr;
  ProgramRoi(uint16_t(ResolutionRow().width), uint16_t(ResolutionRow().height), 0, 0);
  return SensorWrite(0x301A, 0x021C);
}

// The horizontal offset counts from the right edge of the image.
void UsbModelK08::ProgramRegion(const RealRoi& r) {
  // Repeats the sensor part of InitSensor, but carries on past failed writes.
  SoftReset(0x0103, 1, 100);
  SensorTable(kWideSensorPll);
  SensorTable(kWideSensorInit);
  // On a row 2000 wide, a region from x 100 to 400 is sent with offset 1600.
  ProgramRoi(uint16_t(r.x1 - r.x0), uint16_t(r.y1 - r.y0), uint16_t(ResolutionRow().width - r.x1), uint16_t(r.y0));
  SensorWrite(0x301A, 0x021C);
  // Exposure is counted in lines, and the new window can change the line length, so exposure and
  // gain are sent again after ProgramRoi.
  if (Settings()) Settings()->CallExpoGain();
}

// Takes the window in output pixels and scales it to sensor columns and rows for the resolution
// index. The sensor delivers a margin that the chip then crops: at full resolution w 100 and x 10
// read columns 14 to 121, 108 in all, and the crop drops 4 on each side. The reduced modes add 4
// pixels in total and crop 2.
HRESULT UsbModelK08::ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
  const uint8_t m = Resolution();
  const bool bin = !SkipFlag();
  struct Window {
    uint16_t firstColumn, lastColumn, firstRow, lastRow, width, height, mode, frame, base, pixel;
  };
  Window v;
  if (m == 1)
    v = {uint16_t(2 * x + 4), uint16_t(2 * w + 2 * x + 9), uint16_t(2 * y + 4), uint16_t(2 * h + 2 * y + 9),
         uint16_t(w + 4), uint16_t(h + 4), uint16_t(0x40C3 | (bin ? 0x0800 : 0)), uint16_t(h + 74),
         uint16_t(Usb2() ? 3000 : 3700), 2};
  else if (m == 2)
    v = {uint16_t(4 * x + 4), uint16_t(4 * w + 4 * x + 13), uint16_t(4 * y + 4), uint16_t(4 * h + 4 * y + 13),
         uint16_t(w + 4), uint16_t(h + 4), uint16_t(0x41C7 | (bin ? 0x0800 : 0)), uint16_t(h + 44),
         uint16_t(Usb2() ? 1636 : 3700), 2};
  else
    v = {uint16_t(x + 4), uint16_t(w + x + 11), uint16_t(y + 4), uint16_t(h + y + 11), uint16_t(w + 8),
         uint16_t(h + 8), 0x4041, uint16_t(h + 148), uint16_t(w + 3288), 4};
  // Must be set before ReapplySpeed below, since SetSpeed derives the line length from it.
  baseLine_ = v.base;
  const uint16_t sensor[] = {0x0104, 0x0100, 0x0344, v.firstColumn, 0x0348, v.lastColumn, 0x0346, v.firstRow,
                             0x034A, v.lastRow, 0x034C, v.width, 0x034E, v.height, 0x3040, v.mode,
                             0x300A, v.frame, 0x0104, 0x0000};
  SensorTable(sensor);
  ChipCrop(v.pixel, v.pixel, w, h);
  return ReapplySpeed();
}

HRESULT UsbModelK08::SetSpeed(unsigned short level) {
  // The factor is in tenths, and levels above 2 act as 2. A base of 3700 without Usb2 gives 7400
  // at level 0 and 3700 at level 2.
  const uint32_t factor = Usb2() ? (level == 0 ? 44 : level == 1 ? 28 : 22) : (level == 0 ? 20 : level == 1 ? 13 : 10);
  lineLength_ = uint16_t(uint32_t(baseLine_) * factor / 10);
  return SensorWrite(0x300C, uint16_t(lineLength_));
}

// Above 65535 lines the count halves and the line doubles; the longer line stays until the
// next speed write.
HRESULT UsbModelK08::SetExpoTime(unsigned us) {
  // 10000 us at a line length of 7400 gives 258 lines, the fraction being dropped. A zero line
  // length gives 0 lines instead of a division by zero.
  uint64_t lines = lineLength_ ? uint64_t(double(us) * 191.325 / double(lineLength_)) : 0;
  if (lines > 65535) {
    uint64_t line = lineLength_;
    // Halving one and doubling the other keeps the exposure nearly the same: 100000 lines of 7400
    // become 50000 of 14800. Storing the new length keeps later exposure sums in step with the
    // sensor.
    while (lines > 65535) {
      lines >>= 1;
      line <<= 1;
    }
    lineLength_ = uint16_t(line);
    SensorWrite(0x300C, uint16_t(line));
  }
  return SensorWrite(0x3012, uint16_t(lines));
}

HRESULT UsbModelK08::SetExpoGain(unsigned short gain) {
  // Gain is in hundredths. Below 200 only the fine part moves: 150 gives fine 8 and register value
  // 8200. At 200 both defaults stand, and above it only the coarse part grows: 300 gives coarse 96
  // and 12304.
  const float x = float(gain) * 0.01f;
  uint32_t coarse = 64, fine = 16;
  if (gain < 200)
    fine = uint32_t((x - 1.0f) * 16.666666f);
  else if (gain > 200)
    coarse = uint32_t(x * 32.0f);
  return SensorWrite(0x305E, uint16_t(coarse * 128 + fine));
}

// ---- K12, K27, K21, K10, K25 -----------------------------------------------------------------

ByteSensorModel::ByteSensorModel(const char16_t* path, CameraConfig* config, const DeviceModel* model, Kind kind)
    : C2630Model(path, config, model), kind_(kind) {
  // Starting sizes for SetSpeed and SetExpoTime, which read them; ProgramRoi replaces them with
  // the actual window.
  switch (kind) {
    case Kind::K12: windowWidth_ = 3664, windowHeight_ = 2748; break;
    case Kind::K10: windowWidth_ = 3328, windowHeight_ = 2548; break;
    case Kind::Q10: windowWidth_ = 3264, windowHeight_ = 2448; break;
    case Kind::Q12: windowWidth_ = 3488, windowHeight_ = 2616; break;
    default: windowWidth_ = 3584, windowHeight_ = 2748; break;
  }
}

const C2630Interface& ByteSensorModel::InterfaceTable() const {
  return Ccs() || !Usb3Row() ? kC2630InterfaceB : kC2630InterfaceBFast;
}

// The model id is the first bytes of 0x0016 and 0x0017.
HRESULT ByteSensorModel::IdentifyChip(bool inRegion) { return PollIdBytes(0x0016, 0x0017, 0x0577, inRegion); }

HRESULT ByteSensorModel::WriteModeTable() {
  const uint8_t m = Resolution();
  // K10 uses just the first two mode tables; for the other kinds, an index other than 1 or 2 falls
  // back to table 0.
  const size_t mode = kind_ == Kind::K10 ? (m == 1 ? 1 : 0) : (m == 1 || m == 2 ? m : 0);
  return SensorTable(kByteSensorModes[mode]);
}

HRESULT ByteSensorModel::InitSensor() {
  HRESULT hr = PrepareChip(uint16_t(ResolutionRow().width), uint16_t(ResolutionRow().height), false);
  if (FAILED(hr) || FAILED(hr = SensorTable(kByteSensorPll)) || FAILED(hr = SensorTable(kByteSensorInit)) ||
      FAILED(hr = SensorTable(kByteSensorFormat)))
    return hr;
  // The results of the mode table and window are not checked; the return value comes from the last
  // write, made once the window is in place.
  WriteModeTable();
  ProgramRoi(uint16_t(ResolutionRow().width), uint16_t(ResolutionRow().height), 0, 0);
  return SensorWrite(0x0100, 1);
}

// Offsets straight from the region.
void ByteSensorModel::ProgramRegion(const RealRoi& r) {
  SensorTable(kByteSensorPll);
  SensorTable(kByteSensorInit);
  SensorTable(kByteSensorFormat);
  WriteModeTable();
  ProgramRoi(uint16_t(r.x1 - r.x0), uint16_t(r.y1 - r.y0), uint16_t(r.x0), uint16_t(r.y0));
  // Comes after ProgramRoi, because exposure depends on the window height and line length, and
  // before the closing 0x0100 write.
  if (Settings()) Settings()->CallExpoGain();
  SensorWrite(0x0100, 1);
}

HRESULT ByteSensorModel::ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
  // Stored before ReapplySpeed at the end, as SetSpeed computes the line from the new width.
  windowWidth_ = w;
  windowHeight_ = h;
  const uint8_t m = Resolution();
  uint16_t columns = 192, rows = 144;
  switch (kind_) {
    case Kind::K10: columns = 360, rows = 244; break;
    case Kind::K21: columns = 232; break;
    case Kind::Q10: columns = m == 0 ? 392 : 424, rows = m == 0 ? 294 : 318; break;
    case Kind::Q12: columns = 280, rows = 210; break;
    default: break;
  }
  // Sensor columns or rows per output pixel. With factor 2, column origin 192, w 1000 and x 100,
  // columns 392 to 2407 are read: 2016 columns for an output width of 1008, of which the chip crop
  // keeps 1000.
  const uint16_t f = kind_ == Kind::K10 ? (m == 1 ? 2 : 1) : (m == 1 ? 2 : m == 2 ? 4 : 1);
  const uint16_t firstColumn = uint16_t(f * x + columns), firstRow = uint16_t(f * y + rows);
  const uint16_t lastColumn = uint16_t(firstColumn + f * w + 8 * f - 1);
  const uint16_t lastRow = uint16_t(firstRow + f * h + 8 * f - 1);
  const uint16_t ow = uint16_t(w + 8), oh = uint16_t(h + 8);
  auto hi = [](uint16_t v) { return uint16_t(v >> 8); };
  auto lo = [](uint16_t v) { return uint16_t(v & 0xFF); };
  const uint16_t sensor[] = {0x0344, hi(firstColumn), 0x0345, lo(firstColumn), 0x0346, hi(firstRow), 0x0347,
                             lo(firstRow), 0x0348, hi(lastColumn), 0x0349, lo(lastColumn), 0x034A, hi(lastRow),
                             0x034B, lo(lastRow), 0x034C, hi(ow), 0x034D, lo(ow), 0x034E, hi(oh), 0x034F, lo(oh),
                             0x0401, 0, 0x0404, 0, 0x0405, 0x10, 0x0408, 0, 0x0409, 0, 0x040A, 0, 0x040B, 0,
                             0x040C, hi(ow), 0x040D, lo(ow), 0x040E, hi(oh), 0x040F, lo(oh)};
  SensorTable(sensor);
  static constexpr uint16_t kOutput[] = {0x27E5, 0x00E9, 0x27E6, 0x000B};
  if (SUCCEEDED(ChipTable(kOutput))) ChipCrop(4, 4, w, h);
  return ReapplySpeed();
}

// The words are register and value in turn, so their count must be even. The span borrows the
// list's storage, which ends with the calling statement.
HRESULT ByteSensorModel::WritePairs(std::initializer_list<uint16_t> words) {
  return SensorTable(std::span<const uint16_t>(words.begin(), words.size()));
}

// The line length is a multiple of the window width plus a constant, both chosen by link, level
// and resolution. Width 3584 at full resolution, level 2, with Usb3Row and no Ccs, gives 4 * 3584
// + 2640 = 16976.
HRESULT ByteSensorModel::SetSpeed(unsigned short level) {
  const uint32_t W = windowWidth_;
  const uint8_t m = Resolution();
  const bool usb2 = !Usb3Row();
  const unsigned l = std::min<unsigned>(level, 2);
  uint32_t line;
  if (Ccs()) {
    static constexpr uint32_t kMul[3][3] = {{9, 9, 10}, {6, 6, 6}, {4, 4, 2}};
    static constexpr uint32_t kAdd[3][3] = {{1440, 2500, 680}, {3600, 2500, 680}, {3600, 2500, 2500}};
    const unsigned c = m == 0 ? 0 : m == 1 ? 1 : 2;
    line = kMul[l][c] * W + kAdd[l][c];
  } else {
    // The 2 x 2 column; K10 and K25 use it at every reduced index.
    const unsigned c = m == 0 ? 0 : (m == 1 || kind_ == Kind::K10) ? 1 : 2;
    static constexpr uint32_t kMul3[3][3] = {{9, 6, 6}, {6, 4, 4}, {4, 2, 2}};
    static constexpr uint32_t kAdd3[3][3] = {{1440, 680, 680}, {960, 520, 520}, {2640, 2280, 2280}};
    static constexpr uint32_t kMul2[3][3] = {{9, 2, 10}, {6, 2, 6}, {4, 4, 2}};
    static constexpr uint32_t kAdd2[3][3] = {{1440, 2280, 680}, {3600, 2280, 680}, {3600, 2500, 2500}};
    line = usb2 ? kMul2[l][c] * W + kAdd2[l][c] : kMul3[l][c] * W + kAdd3[l][c];
  }
  // The cut to 16 bits comes before the minimum, so the stored length is never below it. With the
  // same factors, a width of 320 gives 3920, which is raised to 4600.
  line = uint16_t(line);
  const uint32_t least = m == 0 ? 4600 : 3000;
  lineLength_ = std::max(line, least);
  return WritePairs({0x0104, 1, 0x0342, uint16_t(lineLength_ >> 8), 0x0343, uint16_t(lineLength_ & 0xFF), 0x0104, 0});
}

// The frame stretches past the exposure; beyond 65000 lines the count halves, and the sensor
// takes the number of halvings.
HRESULT ByteSensorModel::SetExpoTime(unsigned us) {
  uint64_t lines;
  if (Ccs()) {
    // Adding half the divisor rounds to the nearest line, whereas the other branch drops the
    // fraction.
    const uint64_t q = lineLength_ ? (uint64_t(us) * 168 + lineLength_ / 2) / lineLength_ : 0;
    lines = lineLength_ == 0 || q > 0xFFFFFFFFull ? 8 : q;
  } else {
    const double clock = Usb3Row() ? 420.0 : 168.0;
    lines = lineLength_ ? uint64_t(double(us) * clock / double(lineLength_)) : 8;
  }
  lines = std::max<uint64_t>(lines, 8);
  // The two cases meet without a jump: for height 2748, 2785 lines still give frame 2808, and 2786
  // give 2786 + 22 = 2808.
  uint64_t frame = lines < uint64_t(windowHeight_) + 38 ? windowHeight_ + 60u : lines + 22;
  uint16_t shift = 0;
  // Both counts halve together so that the exposure stays inside the frame: 100000 lines with
  // frame 100022 become 50000 and 50011, with shift 1.
  while (frame > 65000) {
    frame >>= 1;
    lines >>= 1;
    ++shift;
  }
  return WritePairs({0x0104, 1, 0x0202, uint16_t(lines >> 8), 0x0203, uint16_t(lines & 0xFF), 0x0340,
                    uint16_t(frame >> 8), 0x0341, uint16_t(frame & 0xFF), 0x3100, shift, 0x3210, shift, 0x0104, 0});
}

HRESULT ByteSensorModel::SetExpoGain(unsigned short gain) {
  // Gain is in hundredths: 100 gives 0, 200 gives 512 and 400 gives 768. The code approaches 1024
  // without reaching it, so two high bits and one low byte hold it. Zero is tested first to avoid
  // the division.
  const uint32_t code = gain ? uint32_t((1.0 - 100.0 / gain) * 1024.0) : 0;
  return WritePairs({0x0104, 1, 0x0204, uint16_t((code >> 8) & 3), 0x0205, uint16_t(code & 0xFF), 0x0104, 0});
}
