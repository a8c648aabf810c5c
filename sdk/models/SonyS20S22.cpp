/*
 * Sets up and runs three related sensors behind a USB bridge, told apart by gen_. Sensor registers
 * take single bytes, sent as address and value pairs; exposure, gain and line length go inside a
 * hold so that their bytes take effect together. InitSensor loads the start lists, ModeBody picks
 * the readout for the resolution, and WriteWindow sets the crop and ends by reapplying the speed.
 * SetSpeed stores lineLength_ and WriteWindow stores windowHeight_, and both must be current
 * before SetExpoTime turns microseconds into lines. UsbModelS22 lets the bridge time the frame, so
 * it has its own speed, exposure, trigger and still switching.
 */
#include "sdk/models/SonyS20S22.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint16_t kHoldOnS20S22[] = {0x302B, 1}, kHoldOffS20S22[] = {0x302B, 0};
constexpr uint16_t kIdentityS20S22 = 0x294A;

// A sensor-pair list between hold and release.
class HeldPairs {
 public:
  HeldPairs() { words_.insert(words_.end(), std::begin(kHoldOnS20S22), std::end(kHoldOnS20S22)); }
  HeldPairs& Set(uint16_t reg, uint32_t value) {
    // Only the low byte is kept, so callers fill a register pair by passing a value and then the
    // same value shifted right by 8.
    words_.insert(words_.end(), {reg, uint16_t(value & 0xFF)});
    return *this;
  }
  // Closes the list, so call it once, after the last Set. The span points into words_ and is valid
  // only while this object lives.
  std::span<const uint16_t> Release() {
    words_.insert(words_.end(), std::begin(kHoldOffS20S22), std::end(kHoldOffS20S22));
    return words_;
  }

 private:
  std::vector<uint16_t> words_;
};

constexpr uint16_t kStart7[] = {0x3000, 0x13, 0x3008, 0, 0x3019, 0, 0x3042, 0, 0x3092, 0, 0x3033, 0x30, 0x303C, 1};
constexpr uint16_t kStart11[] = {0x31E8, 0x20, 0x31E9, 0x01, 0x3122, 0x02, 0x3129, 0x90, 0x312A, 0x02, 0x311F, 0,
                                 0x3123, 0,    0x3124, 0,    0x3125, 0x01, 0x3127, 0x02, 0x312D, 0x02};

// The 145-pair start list: its head (0x3047, 0x304E, 0x304F) and tail (0x3142, 0x3143) are the
// sensor's; the registers and values between are this system's own set-up, in blocks of the
// 0x30xx to 0x3Cxx ranges.
constexpr std::size_t kStartPairs = 145;
constexpr auto kStart145 = [] {
  std::array<uint16_t, kStartPairs * 2> t{};
  std::size_t at = 0;
  auto add = [&](uint16_t reg, uint16_t value) {
    t[at++] = reg;
    t[at++] = value;
  };
  add(0x3047, 0x01);
  add(0x304E, 0x0B);
  add(0x304F, 0x24);
  constexpr struct {
    uint16_t first, count;
  } kBlocks[] = {{0x30F0, 8},  {0x3150, 15}, {0x3200, 38}, {0x3300, 12}, {0x3400, 9},
                 {0x35A0, 16}, {0x3610, 39}, {0x3800, 1},  {0x3C00, 2}};
  // Values climb by 29 from seven times the block's first address, low byte only: block 0x30F0
  // begins 0x90, 0xAD.
  for (const auto& b : kBlocks)
    for (uint16_t i = 0; i < b.count; ++i) add(uint16_t(b.first + i), uint16_t((b.first * 7 + i * 29) & 0xFF));
  add(0x3142, 0x5F);
  add(0x3143, 0x00);
  // A throw reached during constant evaluation does not compile, so a block count that breaks the
  // 145-pair total stops the build.
  if (at != t.size()) throw "start list length";
  return t;
}();

// Mode lists in register order; binned lists add the window block.
constexpr uint16_t kModeRegs[] = {0x3004, 0x3005, 0x3006, 0x3007, 0x3030, 0x3034, 0x3035, 0x3036,
                                  0x3037, 0x3038, 0x3039, 0x30E2, 0x312F, 0x3130, 0x3131, 0x3132,
                                  0x3133, 0x3068, 0x3069, 0x3080, 0x3081, 0x30A8, 0x357F, 0x3580,
                                  0x3581, 0x3583, 0x3600, 0x3601, 0x3846, 0x3847, 0x384A, 0x384B};
// Marks a register that a mode list leaves out. The two unbinned lists skip 0x3034 to 0x3039,
// 0x30E2 and 0x312F to 0x3133, which WriteWindow fills instead.
constexpr int kNone = -1;
// [full frame, 4096 wide, 2x2, 3x3]
constexpr int kModeValues[4][32] = {
    {0x00, 0x06, 0x02, 0xA0, 0x77, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
     kNone, 0x1A, 0x00, 0x01, 0x01, 0x02, 0x0C, 0x0A, 0x08, 0x72, 0x7D, 0x00, 0, 0, 0, 0},
    {0x01, 0x06, 0x00, 0xA0, 0x77, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
     kNone, 0x1A, 0x00, 0x01, 0x01, 0x02, 0x0C, 0x0A, 0x08, 0x72, 0x7D, 0x00, 0, 0, 0, 0},
    {0x0A, 0x26, 0x00, 0xA1, 0x33, 0x00, 0x01, 0x30, 0x00, 0x80, 0x10, 0x03, 0x04, 0x4C, 0x04, 0x48,
     0x04, 0x1A, 0x00, 0x00, 0x00, 0x02, 0x0C, 0x0A, 0x08, 0x72, 0x90, 0x00, 0, 0, 0, 0},
    {0x4F, 0x35, 0x00, 0xA0, 0x77, 0x00, 0x01, 0x30, 0x00, 0x80, 0x10, 0x05, 0x04, 0xE4, 0x02, 0xE0,
     0x02, 0x44, 0x00, 0x00, 0x01, 0x02, 0x0C, 0x0A, 0x0A, 0x75, 0x90, 0x00, 0, 0, 0, 0}};

// Line lengths [USB 3, USB 2][level][group A, B, C, D][wide, narrow].
constexpr uint32_t kLineS20S22[2][3][4][2] = {
    {{{7800, 3900}, {4960, 2480}, {2400, 2400}, {1620, 1620}},
     {{3900, 1950}, {3300, 1650}, {1200, 1200}, {810, 810}},
     {{2400, 1200}, {2640, 1320}, {720, 720}, {520, 520}}},
    {{{63000, 39600}, {42000, 25500}, {18000, 12000}, {6400, 3200}},
     {{39600, 19800}, {33600, 16800}, {12000, 6000}, {3840, 1920}},
     {{24000, 12000}, {25800, 12900}, {6600, 3300}, {3000, 1500}}}};

// Index groups: A = 0, 2, 5; B = 1; C = 3; D = 4.
int GroupS20S22(uint8_t r) { return r == 1 ? 1 : r == 3 ? 2 : r == 4 ? 3 : 0; }

}  // namespace

UsbModelS20::UsbModelS20(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : UsbModelS20(path, config, model, Gen::S20) {}

// windowHeight_ starts at the same row count WriteWindow uses for this generation, so
// BaseFrameLength has a height to work from before the first window is written.
UsbModelS20::UsbModelS20(const char16_t* path, CameraConfig* config, const DeviceModel* model, Gen gen)
    : SonyBridgeModel(path, config, model, 2320), gen_(gen), windowHeight_(gen == Gen::S20 ? 2778 : 2808) {}

HRESULT UsbModelS20::NewOpen() { return OpenWithIdentity({.reg = 0xFFFF, .id = kIdentityS20S22}, true, true); }

uint32_t UsbModelS20::SpeedValue(unsigned short level, bool usb3) const {
  if (level > 2) return 736;
  return kLineS20S22[usb3 ? 0 : 1][level][GroupS20S22(Resolution())][WideSamples() ? 0 : 1];
}

HRESULT UsbModelS20::WriteSensorLine(uint32_t v) {
  HeldPairs list;
  // One line length goes to three register pairs under the same hold; 2640, or 0x0A50, is sent as
  // 0x50 then 0x0A each time.
  list.Set(0x3084, v).Set(0x3085, v >> 8).Set(0x3086, v).Set(0x3087, v >> 8).Set(0x30AC, v).Set(0x30AD, v >> 8);
  return SensorBulk(list.Release());
}

HRESULT UsbModelS20::SetSpeed(unsigned short level) {
  lineLength_ = SpeedValue(level, Usb3Record()) & 0xFFFF;
  return WriteSensorLine(lineLength_);
}

// The bridge times the frame on the level's line; the sensor keeps its fastest line.
HRESULT UsbModelS22::SetSpeed(unsigned short level) {
  WriteFrameGeometry(windowWidth_, windowHeight_);
  lineLength_ = SpeedValue(level, Usb3Record()) & 0xFFFF;
  BridgeWrite(0x8000, uint16_t(lineLength_));
  // The level changes only the bridge's line: at level 0 on USB 2, resolution 0 with narrow
  // samples gives the bridge 39600 while the sensor still gets 1200.
  return WriteSensorLine(SpeedValue(2, true));
}

// Counts the frame in blocks of 1024 narrow or 512 wide samples. The low byte of 0x5A00 holds a
// row's whole blocks, the high byte its remainder in units of 16 or 8 samples. A narrow 1920 x
// 1080 frame has one whole block and 896 samples over, giving 0x3801. The part block counts as a
// second, so the total is 2160; a remainder under 8 narrow or 4 wide samples adds none.
void UsbModelS20::WriteFrameGeometry(uint32_t w, uint32_t h) {
  uint32_t d, blocks;
  if (!WideSamples()) {
    d = (w >> 10) & 0x3F;
    BridgeWrite(0x5A00, uint16_t((((w >> 4) << 8) & 0x3FFF) | d));
    blocks = (w & 0x3FF) < 8 ? d : d + 1;
  } else {
    d = (w >> 9) & 0x7F;
    BridgeWrite(0x5A00, uint16_t((((w >> 3) << 8) & 0x3FFF) | d));
    blocks = (w & 0x1FF) < 4 ? d : d + 1;
  }
  const uint32_t n = h * blocks;
  BridgeWrite(0x5C00, uint16_t(n & 0xFFFF));
  BridgeWrite(0x5E00, uint16_t(n >> 16));
}

uint32_t UsbModelS20::BaseFrameLength() const {
  const uint8_t r = Resolution();
  // Half the window height plus 100, so 2778 rows give 1489 lines. Resolution 5 takes the full
  // height because WriteWindow doubles its rows on the sensor.
  if (r <= 2) return windowHeight_ / 2u + 100;
  if (r == 5) return windowHeight_ + 100u;
  return 1200;
}

static uint32_t RoundedLinesS20S22(unsigned us, uint32_t lineLength) {
  if (!lineLength) return 0;
  // Adding half a line rounds to the nearest: 10000 us at line length 2640 is 204.5 lines and
  // gives 205. The product is 64-bit so that long exposures do not overflow, and callers raise a
  // result of 0 to one line.
  const uint64_t q = (uint64_t(us) * 54 + lineLength / 2) / lineLength;
  return q > 0xFFFFFFFFu ? 0 : uint32_t(q);
}

// Past 65535 lines the sensor counts exposures in thousands of lines (the long-exposure word).
HRESULT UsbModelS20::SetExpoTime(unsigned us) {
  uint32_t lines = std::max<uint32_t>(RoundedLinesS20S22(us, lineLength_), 1);
  uint32_t frameLength = BaseFrameLength(), shutter = 8, longWord = 0;
  if (lines <= 65535) {
    // A short exposure keeps the frame length and moves the shutter: 205 lines in a 1489-line
    // frame give shutter 1284. A longer one pins the shutter at 8 and stretches the frame, so 2000
    // lines need 2008, up to the 16-bit limit.
    if (lines < frameLength - 8)
      shutter = frameLength - lines;
    else
      frameLength = lines >= 0xFFF7 ? 0xFFFF : lines + 8;
  } else {
    // 100000 lines become a frame length of 100 with the long word at 999; the remainder below a
    // thousand lines is dropped.
    frameLength = lines / 1000;
    longWord = 0x03E7;
  }
  HeldPairs list;
  list.Set(0x302C, shutter).Set(0x302D, shutter >> 8).Set(0x300E, longWord).Set(0x300F, longWord >> 8);
  list.Set(0x30A9, frameLength).Set(0x30AA, frameLength >> 8).Set(0x30AB, (frameLength >> 16) & 0x0F);
  return SensorBulk(list.Release());
}

HRESULT UsbModelS22::SetExpoTime(unsigned us) {
  const uint32_t lines = std::max<uint32_t>(RoundedLinesS20S22(us, lineLength_), 1);
  uint32_t frameLength = BaseFrameLength(), shutter = 8;
  if (lines < frameLength - 8)
    shutter = frameLength - lines;
  else
    frameLength = lines > 0xFFFFFFFFu - 8 ? 0xFFFFFFFFu : lines + 8;
  // The bridge holds 32 bits of frame length, so long exposures need no counting in thousands and
  // the sensor's long word stays 0.
  BridgeWrite(0x4000, uint16_t(frameLength >> 16));
  BridgeWrite(0x5000, uint16_t(frameLength & 0xFFFF));
  HeldPairs list;
  list.Set(0x302C, shutter).Set(0x302D, shutter >> 8).Set(0x300E, 0).Set(0x300F, 0);
  return SensorBulk(list.Release());
}

// Analog gain up to x20, then digital steps of x2, x4 and x8.
HRESULT UsbModelS20::SetExpoGain(unsigned short gain) {
  const double g = std::min(gain / 100.0, 160.0);
  const int step = g < 20 ? 0 : g < 40 ? 1 : g < 80 ? 2 : 3;
  // Gain 3000 is x30: step 1 leaves x15 for the analog stage, whose code is 2048 - 2048 / 15, cut
  // to 1911. A gain of 0 takes code 0 to avoid dividing by zero.
  const double analog = g / (1 << step);
  const uint32_t code = analog > 0 ? uint32_t(int(2048.0 - 2048.0 / analog)) & 0x7FF : 0;
  HeldPairs list;
  list.Set(0x300A, code).Set(0x300B, (code >> 8) & 7).Set(0x3012, uint32_t(step));
  return SensorBulk(list.Release());
}

void UsbModelS20::SetBitDepth(int) {
  BridgeWrite(0x0200, WideSamples() ? 1 : 0);
  // The line length tables differ by sample width, so a new width needs the speed written again.
  ReapplySpeed();
}

HRESULT UsbModelS20::GetTemperature(short* out) {
  if (!out) return E_POINTER;
  const float t = ReadSensorTemperature() * 10.0f;
  // The result is in tenths of a degree, so 25.3 becomes 253; a reading at or below absolute zero
  // counts as a failed read.
  if (t <= -2730.0f) return E_FAIL;
  *out = short(t);
  return S_OK;
}

void UsbModelS20::WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  // Stored before the speed is reapplied below, since the frame length and, on S22, the bridge's
  // frame geometry are worked out from these fields.
  windowHeight_ = uint16_t(h);
  if (gen_ == Gen::S22) windowWidth_ = uint16_t(w);
  const uint8_t r = Resolution();
  const bool s22 = gen_ == Gen::S22;
  const int64_t rows = gen_ == Gen::S20 ? 2778 : 2808;
  std::vector<uint16_t> list;
  list.reserve(34);
  auto set = [&](uint16_t reg, int64_t v) {
    list.push_back(reg);
    list.push_back(uint16_t(v & 0xFF));
  };
  auto window = [&](int64_t xs, int64_t xe, int64_t ys, int64_t rest, uint8_t r12f, int64_t a, int64_t b) {
    set(0x3034, 0);
    set(0x3035, 1);
    set(0x3036, xs);
    set(0x3037, (xs >> 8) & 0x3F);
    set(0x3038, xe);
    set(0x3039, (xe >> 8) & 0x3F);
    set(0x30DD, 1);
    set(0x30E0, ys);
    set(0x30E1, (ys >> 8) & 0x3F);
    set(0x30DE, rest);
    set(0x30DF, (rest >> 8) & 0x3F);
    set(0x30E2, 0);
    set(0x312F, r12f);
    set(0x3130, a);
    set(0x3131, (a >> 8) & 0x1F);
    set(0x3132, b);
    set(0x3133, (b >> 8) & 0x1F);
  };
  const int64_t X = x, Y = y, W = w, H = h;
  if (r == 1) {
    window(X + 48, X + W + 128, Y / 4, (2160 - H) / 4, 8, H + 24, H + 16);
  } else if (r == 0 || r == 2) {
    const int64_t xs = X + 48 + (r == 2 ? 480 : 0);
    window(xs, xs + W + 88, (r == 2 ? Y + 352 : Y) / 4, (rows - H) / 4, 0x10, H + 62, H + 46);
  } else if (r == 5 && gen_ != Gen::S20) {
    // Coordinates double because the sensor reads twice the output size here; the column span
    // comes to 2 * W + 88, matching the W + 88 of resolution 0.
    window(2 * X + 48, 2 * (X + W + 68), Y / 2, (2808 - 2 * H) / 4, 0x10, 2 * H + 62, 2 * H + 46);
  } else if ((r == 3 || r == 4) && s22) {
    set(0x3035, 0);
    set(0x30DD, 0);
    set(0x312F, 4);
    set(0x30E0, 0);
    set(0x30E1, 0);
  } else if (r != 3 && r != 4) {
    ReapplySpeed();
    return;
  }
  if (!list.empty()) SensorBulk(list);
  uint32_t a600, a800;
  const bool newer = bridgeVersion_ >= 0x0500 && bridgeVersion_ <= 0x0FFF;
  // In resolutions 3 and 4 the bridge does the cropping, so its offsets follow x and y: on S22, x
  // = 16 gives 8. Elsewhere the sensor has already cropped and the offsets are constants.
  if (r == 3 || r == 4) {
    a600 = s22 ? x / 4 + 4 : gen_ == Gen::S20 && newer ? x / 4 + 3 : x / 4 + 6;
    a800 = s22 ? y + 12 : y + 9;
  } else if (r == 5) {
    a600 = s22 ? 4 : 3;
    a800 = s22 ? 6 : 3;
  } else {
    a600 = 6;
    a800 = s22 ? 0x0E : gen_ == Gen::S20 && r != 1 && newer ? 0x0F : 9;
  }
  BridgeWrite(0xA200, uint16_t(w / 4));
  BridgeWrite(0xA400, uint16_t(h));
  BridgeWrite(0xA600, uint16_t(a600));
  BridgeWrite(0xA800, uint16_t(a800));
  ReapplySpeed();
}

void UsbModelS20::ModeBody() {
  const uint8_t r = Resolution();
  if (gen_ == Gen::S22) {
    BridgeWrite(0xAA00, r == 5 ? 2 : 0);
    BridgeWrite(0xAC00, r == 5 ? 2 : 0);
    BridgeWrite(0x2000, r);
  }
  // Resolutions 0, 2 and 5 share the full-frame list and differ only in the window written
  // afterwards.
  const int mode = r == 1 ? 1 : r == 3 ? 2 : r == 4 ? 3 : 0;
  std::vector<uint16_t> list;
  for (std::size_t i = 0; i < std::size(kModeRegs); ++i)
    if (kModeValues[mode][i] != kNone) {
      list.push_back(kModeRegs[i]);
      list.push_back(uint16_t(kModeValues[mode][i]));
    }
  SensorBulk(list);
  // Entering a mode resets the crop to the full size of that resolution. Both branches end by
  // reapplying the speed, as the line length depends on the resolution.
  if (r < Model()->preview) {
    const ResolutionSize& row = ResolutionRow(r);
    WriteWindow(row.width, row.height, 0, 0);
  } else {
    ReapplySpeed();
  }
}

// USB 2 runs longer lines, so the wait grows with a slower level and deeper samples: resolution 0
// at level 0 waits 1800 ms deep and 1300 ms otherwise. The level check also keeps the index inside
// the three-entry tables.
uint32_t UsbModelS20::SettlePauseMs() const {
  if (Usb3Record()) return 300;
  const bool deep = Is16BitPipeline();
  const uint16_t level = SpeedLevel();
  switch (Resolution()) {
    case 0: {
      static constexpr uint32_t kDeep[] = {1800, 1300, 900}, kNarrow[] = {1300, 600, 500};
      return level <= 2 ? (deep ? kDeep : kNarrow)[level] : 300;
    }
    case 1: {
      static constexpr uint32_t kDeep[] = {1000, 900, 600}, kNarrow[] = {600, 600, 300};
      return level <= 2 ? (deep ? kDeep : kNarrow)[level] : 300;
    }
    case 3:
      return level == 0 && deep ? 700 : 300;
    default:
      return 300;
  }
}

HRESULT UsbModelS20::InitSensor() {
  const uint16_t bridge[] = {kRegPause, 50, 0x2000, Resolution(), kRegPause, 10, 0x0200, uint16_t(WideSamples() ? 1 : 0),
                             kRegPause, 50};
  HRESULT hr;
  if (FAILED(hr = BridgeList(bridge)) || FAILED(hr = SensorBulk(kStart7)) || FAILED(hr = SensorBulk(kStart11)))
    return hr;
  PauseMs(10);
  SensorWrite(0x3000, 0x12);
  SensorWrite(0x3A43, 0x00);
  SensorWrite(0x310B, 0x00);
  if (FAILED(hr = SensorBulk(kStart145))) return hr;
  ModeBody();
  // Comes after ModeBody, which sets the window height the line count is based on. This short
  // exposure holds only during start-up; CallExpoTime sets the exposure again once the sensor is
  // awake.
  SetExpoTime(100);
  Pl().CallExpoGain();
  const bool s22 = gen_ == Gen::S22;
  // Register 0x3000 steps down from 0x13 through 0x12 and 0x02 to 0x00, with 0x35E5 written in
  // between, so the order matters. 0x3033 then leaves 0x30, the value StopSensor puts back.
  const uint16_t wake[] = {kRegPause, 20,     0x3000,    0x02, 0x35E5, 0x92,
                           0x35E5,    0x9A,   0x3000,    0x00, kRegPause, 10,
                           0x3033,    uint16_t(s22 ? 0x10 : 0x20), 0x3017, uint16_t(s22 ? 0xAB : 0xA8)};
  if (FAILED(hr = SensorList(wake)) || FAILED(hr = IspEnableAll(s22 ? 4 : 2, 4))) return hr;
  PauseMs(100);
  Pl().CallExpoTime();
  PauseMs(SettlePauseMs());
  if (s22) {
    // In trigger mode the bridge first runs freely for 200 ms, then TriggerSteps stops it to wait
    // for a trigger.
    if (triggerMode_) {
      if (FAILED(hr = bLegacyInit(0)) || FAILED(hr = BridgeWrite(0x0A00, 0xFFFF))) return hr;
      PauseMs(200);
      if (FAILED(hr = TriggerSteps()) || FAILED(hr = bLegacyInit(3))) return hr;
    } else if (FAILED(hr = BridgeWrite(0x0A00, 0xFFFF))) {
      return hr;
    }
  }
  if (Stamped()) BridgeWrite(0xEE00, 1);
  return S_OK;
}

// 0xFFFF runs freely, 0 stops, and another value is a frame count written after a stop, so a count
// of 3 sends 0 and then 3 to 0x0A00.
HRESULT UsbModelS20::RunRoutine(uint16_t value) {
  HRESULT hr;
  if (value == 0xFFFF) return BridgeWrite(0x0A00, 0xFFFF);
  if (value == 0) {
    if (FAILED(hr = bLegacyInit(0))) return hr;
    PauseMs(10);
    if (FAILED(hr = BridgeWrite(0x0A00, 0)) || FAILED(hr = bLegacyInit(3))) return hr;
    PauseMs(10);
    return S_OK;
  }
  if (FAILED(hr = BridgeWrite(0x0A00, 0))) return hr;
  return BridgeWrite(0x0A00, value);
}

HRESULT UsbModelS20::TriggerSteps() {
  HRESULT hr = RunRoutine(triggerMode_ ? 0 : 0xFFFF);
  if (FAILED(hr)) return hr;
  PauseMs(20);
  // Flushing after the stop or start clears data buffered under the previous mode.
  if (FAILED(hr = SendDdrFlush()) || FAILED(hr = Flush())) return hr;
  PauseMs(30);
  return S_OK;
}

// Reads triggerMode_ and not the argument, so the field must already hold the new mode.
void UsbModelS22::SetTriggerMode(uint8_t) { TriggerSteps(); }

HRESULT UsbModelS22::SoftwareTrigger(unsigned count) { return RunRoutine(uint16_t(count)); }

void UsbModelS20::StopSensor() { SensorWrite(0x3033, 0x30); }

void UsbModelS20::SetStillMode(uint8_t resolution, bool, bool) {
  // Set before InitSensor, which chooses the mode lists, window and settle time from the stored
  // resolution.
  Pl().resolution = resolution;
  SensorWrite(0x3033, 0x30);
  InitSensor();
}

void UsbModelS22::SetStillMode(uint8_t resolution, bool, bool) {
  Pl().resolution = resolution;
  // Lighter than a full restart: the bridge is stopped and flushed, the mode lists go in while
  // 0x3000 is 1, and the bridge runs again 50 ms after it is cleared.
  BridgeWrite(0x0A00, 0);
  Flush();
  SensorWrite(0x3000, 1);
  ModeBody();
  Pl().CallExpoGain();
  SensorWrite(0x3000, 0);
  PauseMs(50);
  BridgeWrite(0x0A00, 0xFFFF);
}

uint32_t UsbModelS20::ColumnStep() const {
  if (gen_ == Gen::S22) return 16;
  const uint8_t r = Resolution();
  return r == 0 || r == 1 || (r == 5 && gen_ == Gen::S21) ? 24 : 8;
}

RealRoi UsbModelS20::AdjustRoi(const RealRoi& requested) {
  const uint8_t r = Resolution();
  // The column steps of 8, 16 and 24 and the row step of 4 suit WriteWindow, which divides columns
  // and rows by 4 and would lose a remainder.
  const int64_t step = ColumnStep();
  if (r == 3 || r == 4) return AdjustedRegion(requested, {.xStep = step, .yStep = 4});
  const ResolutionSize& row = ResolutionRow(r);
  return AdjustedRegion(requested, {step, 4, row.width, row.height, gen_ == Gen::S22 ? 128 : 120, r == 1 ? 1080 : 1392});
}

HRESULT UsbModelS20::WriteRoiRegs(const RealRoi& region) {
  const ResolutionSize& row = ResolutionRow(Resolution());
  // An all-zero region stands for the full frame. x1 and y1 are exclusive, so the size is a plain
  // difference.
  const RealRoi r = region == RealRoi{0, 0, 0, 0} ? RealRoi{0, 0, row.width, row.height} : region;
  WriteWindow(r.x1 - r.x0, r.y1 - r.y0, r.x0, r.y0);
  return S_OK;
}

int UsbModelS20::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  const bool s22 = gen_ == Gen::S22;
  // The byte count after the image depends on Stamped(), the same test that makes InitSensor write
  // 0xEE00, so the two must agree.
  if (!Stamped()) return ReadStamped(frame, width, height, stop, 52, 0, 4);
  return ReadStamped(frame, width, height, stop, s22 ? 68 : 60, s22 ? 100.0 : 96.002, s22 ? 20 : 4);
}
