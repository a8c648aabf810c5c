/*
 * Drives one 2448 x 2048 image sensor behind a USB bridge for five model kinds, with kind_
 * choosing the tables, offsets and clocks. InitSensor sends the register lists, then
 * ApplyReadoutMode selects full or half size and programs the whole frame through ProgramRoi. The
 * steps share three values: the pipeline's resolution, lineLength_ from SetSpeed and windowHeight_
 * from ProgramRoi. ProgramExposure computes from all three, so size, window and speed have to be
 * in place before the exposure is written.
 */
#include "sdk/models/Sony2448.h"

#include <algorithm>
#include <array>

namespace {

using Kind = Sensor2448Model::Kind;

// Register lists are flat runs of address and value pairs, so an entry must be added or removed as
// two words.
constexpr uint16_t kLeadIn[] = {0x0289, 0x16, 0x028A, 0x00, 0x028B, 0x16, 0x028C, 0x00};
// The same lead-in with a pause entry of 30 in front. S09 and S23 get their wait from PauseMs in
// InitSensor instead.
constexpr uint16_t kLeadInS24[] = {kRegPause, 30, 0x0289, 0x16, 0x028A, 0x00, 0x028B, 0x16, 0x028C, 0x00};

// The main sensor tables: the named first rows, then this system's own set-up of chip 0F,
// then one row on each further chip.
constexpr std::initializer_list<uint16_t> kTail = {0x0310, 0x01, 0x0420, 0x0A, 0x0708, 0x02, 0x0904, 0x11,
                                                  0x0A04, 0x11, 0x0B04, 0x11, 0x1001, 0x00, 0x1101, 0x00,
                                                  0x1201, 0x00};
// The pair count has to add up: 3 head pairs, 174 generated ones and the 9 of kTail make 186. The
// longer list below is 3 + 186 + 9 = 198.
constexpr auto kMain186 = OwnSetupList<186 * 2>({0x0201, 0xC0, 0x0F02, 0x6E, 0x0F04, 0xE3}, 0x0F10, 1, 174, 23, kTail);
constexpr auto kMain198 = OwnSetupList<198 * 2>({0x0201, 0xD0, 0x0202, 0xAA, 0x0210, 0x28}, 0x0F10, 1, 186, 29, kTail);
// The last address must be the last one of kTail. A wrong count would move it away from index 2 *
// 185 = 370 or 2 * 197 = 394 and stop the build.
static_assert(kMain186[2 * 185] == 0x1201 && kMain198[2 * 197] == 0x1201);

// Has no entry for 0x021B, unlike the S10 and S23 lists, because on S08 that register changes with
// binning and is written by ApplyReadoutMode and SetBinSkip.
constexpr uint16_t kCloseS08[] = {0x0205, 0x10, 0x020C, 0x01, 0x0216, 0x01, 0x0219, 0x00, 0x021C, 0x10, 0x029E, 0x0A,
                                  0x02A0, 0x08, 0x0454, 0x00, 0x0455, 0x00, 0x0412, 0x09, 0x0236, 0xF0, 0x02AF, 0x0E};
constexpr uint16_t kCloseS10[] = {0x0205, 0x10, 0x020C, 0x01, 0x0216, 0x01, 0x0219, 0x00, 0x021B, 0x01,
                                  0x021C, 0x10, 0x029E, 0x0A, 0x02A0, 0x08, 0x0454, 0x00, 0x0455, 0x00,
                                  0x0412, 0x09, 0x0236, 0xF0, 0x02AF, 0x0E};
constexpr uint16_t kCloseS23[] = {0x0205, 0x10, 0x020C, 0x01, 0x020E, 0x01, 0x0216, 0x01, 0x0219, 0x00,
                                  0x021B, 0x01, 0x021C, 0x10, 0x029E, 0x0A, 0x02A0, 0x08, 0x0454, 0x00,
                                  0x0455, 0x00, 0x0412, 0x09, 0x0236, 0xF0, 0x02AF, 0x0E};
// Serves S24 as well as S09, through the default case in InitSensor.
constexpr uint16_t kCloseS09[] = {0x020E, 0x01, 0x0219, 0x00, 0x029E, 0x08, 0x02A0, 0x04, 0x0454, 0x00,
                                  0x0455, 0x00, 0x0412, 0x09, 0x0236, 0xF0, 0x02AF, 0x0E};
// The sizes count words, not pairs: 24 words are 12 register writes.
static_assert(std::size(kCloseS08) == 24 && std::size(kCloseS10) == 26 && std::size(kCloseS23) == 28 &&
              std::size(kCloseS09) == 18);

// Bridge word width and window offsets.
struct Crop {
  // q is the number of pixels in a bridge word. At full size x0 and y0 are written as they stand,
  // with x0 already in words. At half size dx and dy are added to the window position in pixels,
  // and the column sum is then divided by q.
  uint16_t q, x0, y0, dx, dy;
};
constexpr Crop CropOf(Kind k) {
  switch (k) {
    case Kind::S09:
    case Kind::S24:
      return {4, 2, 12, 4, 12};
    case Kind::S23:
      return {8, 2, 16, 16, 14};
    default:
      return {8, 1, 16, 8, 14};
  }
}

}  // namespace

Sensor2448Model::Sensor2448Model(const char16_t* path, CameraConfig* config, const DeviceModel* model, Kind kind)
    : SonyBridgeModel(path, config, model, 736), kind_(kind) {
  // Set in the body because SecondBoard reads kind_, which is initialised only after the base
  // class.
  freshVersion_ = !SecondBoard();
}

// ---- exposure, gain, speed ----

HRESULT Sensor2448Model::ProgramExposure(uint32_t us) {
  // The second-board kinds, and S08 when it bins at half size, count exposure with exactly twice
  // the usual clock, 2 * 24.539 = 49.078. S08 with skipping stays on the lower one, so a change of
  // the skip flag also changes the line count for the same time.
  double clock = 24.539;
  if (SecondBoard() || (kind_ == Kind::S08 && Resolution() == 1 && !SkipFlag())) clock = 49.078;
  // The shortest frame is the window height plus 46 lines. Half size uses the constant 1070 = 1024
  // + 46 whatever the region, while full size follows windowHeight_, for example 2048 + 46 = 2094.
  const uint32_t base = Resolution() == 1 ? 1070 : windowHeight_ + 46u;
  const ShutterFrame e = StretchFrame(ExposureLines(us, clock, lineLength_), base, 0xFFFFFFFFu);
  // The shutter goes out as 20 bits in three bytes, lowest first: 0x12345 is sent as 0x45, 0x23
  // and 0x01. The frame length goes to the bridge as two 16-bit halves. All of it stays between
  // the 0x0801 and 0x0800 writes, as in SetExpoGain.
  const uint16_t list[] = {0x1002, 0x0801,
                           0x1002, PortByte(0x8D, e.shutter, 0, 0xFF),
                           0x1002, PortByte(0x8E, e.shutter, 8, 0xFF),
                           0x1002, PortByte(0x8F, e.shutter, 16, 0x0F),
                           0x4000, uint16_t(e.frameLength >> 16),
                           0x5000, uint16_t(e.frameLength & 0xFFFF),
                           0x1002, 0x0800};
  return BridgeList(list);
}

HRESULT Sensor2448Model::SetExpoTime(unsigned us) { return ProgramExposure(us); }

HRESULT Sensor2448Model::SetExpoGain(unsigned short gain) {
  // The gain code is sent as 9 bits, the low byte and then one more bit, so the largest code that
  // fits is 511.
  const int code = GainCode(gain, 200);
  const uint16_t list[] = {0x1002, 0x0801, 0x1004, PortByte(0x04, uint32_t(code), 0, 0xFF),
                           0x1004, PortByte(0x05, uint32_t(code), 8, 1), 0x1002, 0x0800};
  return BridgeList(list);
}

// Looks up the line length for a speed level without writing anything. A higher level gives a
// shorter line. Levels past the end of a table get a fixed value instead of an index out of range.
uint32_t Sensor2448Model::SpeedValue(uint16_t level) const {
  const bool full = Resolution() == 0, usb3 = Usb3Record(), p16 = Is16BitPipeline();
  auto pick = [&](const LinePair& p) { return p16 ? p.wide : p.narrow; };
  switch (kind_) {
    // Skip lines over USB 3 are half as long as binned ones: level 2 gives 980 when binning and
    // 490 when skipping, against 736 at full size. Over USB 2, binning shares the full-size table.
    case Kind::S08: {
      if (level > 4) return 736;
      static constexpr uint32_t kFull3[] = {1472, 1020, 736, 560, 450};
      static constexpr uint32_t kBin3[] = {1472, 1200, 980, 840, 736};
      static constexpr uint32_t kSkip3[] = {736, 600, 490, 420, 368};
      static constexpr LinePair kFull2[] = {{3850, 7700}, {3120, 6240}, {2560, 5120}, {2200, 4400}, {1890, 3850}};
      static constexpr LinePair kSkip2[] = {{1925, 3850}, {1560, 3120}, {1280, 2560}, {1100, 2200}, {945, 1890}};
      const bool skip = !full && SkipFlag();
      if (usb3) return full ? kFull3[level] : skip ? kSkip3[level] : kBin3[level];
      return pick(skip ? kSkip2[level] : kFull2[level]);
    }
    // Only three levels here, so the guard is 2 rather than 4. At half size over USB 3 the sample
    // width makes no difference; in the other tables pick chooses by it, though S10's USB 3 pairs
    // hold equal values.
    case Kind::S10:
    case Kind::S23: {
      if (level > 2) return 736;
      static constexpr LinePair kFullS10[] = {{1472, 1472}, {1020, 1020}, {736, 736}};
      static constexpr uint32_t kHalfS10[] = {774, 516, 387};
      static constexpr LinePair kFullS23[] = {{656, 912}, {456, 616}, {328, 456}};
      static constexpr uint32_t kHalfS23[] = {720, 480, 360};
      static constexpr LinePair kFull2[] = {{3850, 7700}, {2560, 5120}, {1890, 3850}};
      static constexpr LinePair kHalf2[] = {{1925, 3850}, {1280, 2560}, {945, 1890}};
      const bool s10 = kind_ == Kind::S10;
      if (usb3) return full ? pick((s10 ? kFullS10 : kFullS23)[level]) : (s10 ? kHalfS10 : kHalfS23)[level];
      return pick((full ? kFull2 : kHalf2)[level]);
    }
    // S09 and S24. Over USB 2 the tables hold the narrow value and wide samples double it, so
    // level 2 at full size is 3840 or 7680. Over USB 3 only the full-size table has separate wide
    // values.
    default: {
      static constexpr LinePair kFull3[] = {{1320, 1840}, {920, 1200}, {660, 920}};
      static constexpr uint32_t kHalf3[] = {1800, 1220, 900};
      static constexpr uint32_t kFull2[] = {7680, 5200, 3840};
      static constexpr uint32_t kHalf2[] = {3600, 2400, 1800};
      if (usb3) return level > 2 ? 660 : full ? pick(kFull3[level]) : kHalf3[level];
      const uint32_t v = level > 2 ? 660 : (full ? kFull2 : kHalf2)[level];
      return WideSamples() ? 2 * v : v;
    }
  }
}

HRESULT Sensor2448Model::SetSpeed(unsigned short level) {
  // Stored before the write because ProgramExposure converts time to lines with it. An exposure
  // programmed earlier was computed for the old line length. The largest value, 2 * 7680 = 15360,
  // fits the 16-bit register.
  lineLength_ = SpeedValue(level);
  return BridgeWrite(0x8000, uint16_t(lineLength_));
}

// ---- region ----

RealRoi Sensor2448Model::AdjustRoi(const RealRoi& requested) {
  // Half size gives only the alignment steps; full size also passes the frame size and two further
  // limits.
  if (Resolution() != 0) return AdjustedRegion(requested, {.xStep = 8, .yStep = 4});
  return AdjustedRegion(requested, {8, 4, 2448, 2048, 272, 64});
}

HRESULT Sensor2448Model::WriteRoiRegs(const RealRoi& region) {
  RealRoi r = region;
  // An all-zero region stands for the whole frame of the current resolution.
  if (r == RealRoi{0, 0, 0, 0}) {
    const ResolutionSize& row = ResolutionRow(Resolution());
    r = RealRoi{0, 0, row.width, row.height};
  }
  // The second-board sensors and S23 read the full frame bottom up.
  const bool bottomUp = kind_ == Kind::S09 || kind_ == Kind::S23 || kind_ == Kind::S24;
  // Turns the top-down region into a start row counted from the bottom: rows 0 to 1024 of 2048
  // start at 1024, and the whole frame starts at 0. This relies on y1 being at most 2048. Half
  // size is not flipped.
  const uint32_t y = bottomUp && Resolution() == 0 ? 2048 - r.y1 : r.y0;
  return ProgramRoi(uint16_t(r.x1 - r.x0), uint16_t(r.y1 - r.y0), r.x0, y);
}

// Expects y already flipped for the bottom-up kinds. At full size the sensor's own window and the
// bridge's crop both move; at half size only the crop does.
HRESULT Sensor2448Model::ProgramRoi(uint16_t w, uint16_t h, uint32_t x, uint32_t y) {
  const Crop c = CropOf(kind_);
  if (Resolution() == 0) {
    windowHeight_ = h;
    // The sensor reads 16 columns and 8 rows more than requested, and the bridge cuts the frame
    // out of that. For S08, 2448 x 2048 is read as 2464 x 2056 and passed on as 2448 / 8 = 306
    // words per line.
    const uint32_t wide = w + 16u, high = h + 8u;
    const uint16_t list[] = {0x1005, PortByte(0x10, x, 0, 0xFF),    0x1005, PortByte(0x11, x, 8, 0x1F),
                             0x1005, PortByte(0x12, y, 0, 0xFF),    0x1005, PortByte(0x13, y, 8, 0x0F),
                             0x1005, PortByte(0x14, wide, 0, 0xFF), 0x1005, PortByte(0x15, wide, 8, 0x1F),
                             0x1005, PortByte(0x16, high, 0, 0xFF), 0x1005, PortByte(0x17, high, 8, 0x0F),
                             0xA200, uint16_t(w / c.q),             0xA400, h,
                             0xA600, c.x0,                          0xA800, c.y0};
    BridgeList(list);
  } else {
    // The crop carries the position here. On S08, x = 80 becomes (80 + 8) / 8 = 11 words; the
    // 8-pixel step of AdjustRoi keeps the division exact.
    const uint16_t list[] = {0xA200, uint16_t(w / c.q), 0xA400, h, 0xA600, uint16_t((x + c.dx) / c.q),
                             0xA800, uint16_t(y + c.dy)};
    BridgeList(list);
  }
  // The line length depends on the size and skip flag too, so the level is applied again even when
  // it has not changed.
  return Pl().SetSpeed(SpeedLevel(), true);
}

// ---- start, stop, stills ----

void Sensor2448Model::ApplyReadoutMode() {
  const bool full = Resolution() == 0;
  if (SecondBoard() && VersionIn(0x0500, 0x0FFF)) BridgeWrite(0x2000, full ? 0 : 1);
  uint16_t mode = full ? 0x00 : 0x11;
  // Half size normally uses mode 0x11; only S08 without the skip flag switches to 0x12, its
  // binning mode.
  if (kind_ == Kind::S08 && !full && !SkipFlag()) mode = 0x12;
  ChipWrite(0x020D, mode);
  ChipWrite(0x0500, full ? 0x03 : 0x00);
  if (kind_ == Kind::S08) ChipWrite(0x021B, full ? 1 : SkipFlag() ? 1 : 0);
  const ResolutionSize& row = ResolutionRow(Resolution());
  ProgramRoi(uint16_t(row.width), uint16_t(row.height), 0, 0);
}

// The order matters: lead-in, main table, the closing list of the kind, readout mode, and only
// then the release of the sensor and the run word. A failed list ends the start early, before the
// sensor is released.
HRESULT Sensor2448Model::InitSensor() {
  if (kind_ == Kind::S09 || kind_ == Kind::S23) PauseMs(30);
  HRESULT hr = kind_ == Kind::S24 ? ChipList(kLeadInS24) : ChipList(kLeadIn);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = SecondBoard() ? ChipList(kMain198) : ChipList(kMain186))) return hr;
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  switch (kind_) {
    case Kind::S08: hr = ChipList(kCloseS08); break;
    case Kind::S10: hr = ChipList(kCloseS10); break;
    case Kind::S23: hr = ChipList(kCloseS23); break;
    default: hr = ChipList(kCloseS09); break;
  }
  if (FAILED(hr)) return hr;
  ApplyReadoutMode();
  // Clears the register that StopSensor sets to 1, then waits 25 ms before the run word starts the
  // stream. Both still-mode methods restart the same way.
  ChipWrite(0x0200, 0);
  PauseMs(25);
  hr = RunWord(0xFFFF);
  if (FAILED(hr) || kind_ == Kind::S08 || kind_ == Kind::S09 || kind_ == Kind::S10) return hr;
  if (kind_ == Kind::S23) return IspEnableAll(4, 2);
  // GrabRaw tests the same version range to choose how S24 frames are read, so the two ranges must
  // change together.
  const bool current = VersionIn(0x0200, 0x0FFF);
  IspEnableAll(current ? 2 : 4, current ? 4 : 2);
  if (current) BridgeWrite(0xEE00, 1);
  return S_OK;
}

void Sensor2448Model::StopSensor() {
  BridgeWrite(0x0A00, 0);
  ChipWrite(0x0200, 1);
}

void Sensor2448Model::SetStillMode(uint8_t resolution, bool, bool) {
  // Stored before ApplyReadoutMode, which takes the size from here. Stream and sensor are halted
  // around the change, and both flags are ignored; S08 overrides this method to use the first.
  Pl().resolution = resolution;
  RunWord(0);
  ChipWrite(0x0200, 1);
  ApplyReadoutMode();
  ChipWrite(0x0200, 0);
  PauseMs(25);
  RunWord(0xFFFF);
}

// The exposure is carried over to the new size: doubled from half to full size and halved
// the other way while binning; a still at the stream's own size keeps it.
void UsbModelS08::SetStillMode(uint8_t resolution, bool reprogram, bool) {
  RunWord(0);
  ChipWrite(0x0200, 1);
  // Exposure and old size are both read before the resolution is overwritten, since the scaling
  // below compares old with new.
  uint32_t t = StillExpoTime();
  const uint8_t from = Resolution();
  // 10000 us at half size becomes 20000 at full size, and 5000 the other way. Doubling stops at
  // 0xFFFFFFFF instead of wrapping, and with the skip flag the time stays unchanged.
  if (!SkipFlag() && resolution != from) t = resolution == 0 ? (t > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * t) : t / 2;
  Pl().resolution = resolution;
  ApplyReadoutMode();
  if (reprogram) {
    // Speed comes before exposure because the exposure is counted in lines of the new length.
    SetSpeed(SpeedLevel());
    PauseMs(5);
    ProgramExposure(t);
  } else {
    Pl().SetSpeed(SpeedLevel(), true);
  }
  ChipWrite(0x0200, 0);
  PauseMs(25);
  RunWord(0xFFFF);
}

HRESULT UsbModelS08::SetBinSkip() {
  // The same values that ApplyReadoutMode chooses for half size on S08, so the two places must
  // agree.
  ChipWrite(0x020D, SkipFlag() ? 0x11 : 0x12);
  ChipWrite(0x021B, SkipFlag() ? 1 : 0);
  return Pl().SetSpeed(SpeedLevel(), true);
}

// ---- open, frames, temperature ----

HRESULT Sensor2448Model::NewOpen() {
  // The expected bridge id depends on the kind: 0x250A for S08, S10 and S23, while S09 and S24
  // accept either 0x264A or 0x264B.
  switch (kind_) {
    case Kind::S08:
    case Kind::S10:
      return OpenWithIdentity({.reg = 0xFFFF, .id = 0x250A, .before = 0, .after = 30}, false, false);
    case Kind::S23:
      return OpenWithIdentity({.reg = 0xFFFF, .id = 0x250A}, true, false);
    default:
      return OpenWithIdentity({.reg = 0xFFFF, .id = 0x264A, .alternative = 0x264B}, true, true);
  }
}

int Sensor2448Model::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  // S23 and S24 frames go through ReadStamped, the others through ReadImage. The number after stop
  // has to match the kind and, for S09 and S24, the bridge version.
  switch (kind_) {
    case Kind::S09:
      return ReadImage(frame, width, height, stop, NewerBridge() ? 60 : 4);
    case Kind::S23:
      return ReadStamped(frame, width, height, stop, 52, 0);
    case Kind::S24: {
      const bool current = VersionIn(0x0200, 0x0FFF);
      return ReadStamped(frame, width, height, stop, current ? 60 : 52, current ? 91.201 : 0);
    }
    default:
      return ReadImage(frame, width, height, stop, 4);
  }
}

HRESULT Sensor2448Model::GetTemperature(short* out) {
  // S09 decides by its bridge, as in GrabRaw; S08 and S10 always take the older pair of read
  // words.
  const bool newer = kind_ == Kind::S23 || kind_ == Kind::S24 || (kind_ == Kind::S09 && NewerBridge());
  const uint16_t recipe[6] = {0x1002, 0x1D01, 0x1002, 0x1D00, uint16_t(newer ? 0x121E : 0x321E),
                              uint16_t(newer ? 0x121F : 0x321F)};
  int16_t t = 0;
  HRESULT hr = ReadSensorTemperatureI2C(&t, recipe);
  // out is written only after a successful read and may be null, in which case the caller still
  // gets the result code.
  if (SUCCEEDED(hr) && out) *out = t;
  return hr;
}
