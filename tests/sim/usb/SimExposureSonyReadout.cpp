// The S-family sensors of S01, S02, S03, S05, S06, S07 and of the 2448, 3072 and 4000-wide
// boards integrate for a count of lines: from the shutter line (the sensor's SHS) to the end of
// the frame (its frame length), each line as long as its line length in periods of the clock of
// the readout.
//
// - S01, S02: shutter 0x3020-0x3022 (the line before the frame's end is not integrated), frame
//   length in bridge 0x4000/0x5000, line length in bridge 0x8000; the clock halves on S02's
//   reduced readout (0x3006 = 0x33) and drops to a quarter on S01's binned one (0x3006 = 0x22).
// - S03, S06: shutter in page 2 registers 0x9A/0x9B behind the bridge's ports, frame and line
//   length in the bridge; S06's clock doubles on the fast bridges (version 0x0200-0x03FF).
// - S05: frame length 0x3018-0x301A, line length 0x301B/0x301C and shutter 0x3020-0x3022 in the
//   sensor (the last line again not integrated), plus the sensor's fixed 3.85 us.
// - S07: frame length 0x3018-0x301A, shutter 0x301E-0x3020 and line length 0x301B/0x301C (its
//   unit 1/2.46 of a clock period) in the sensor; the 1920 x 1080 window (bridge 0x2000 = 1)
//   runs on a faster clock.
// - The 2448-wide sensor: shutter in chip 02 registers 0x8D-0x8F, frame and line length in the
//   bridge; S09 and S24 run on twice the clock, and so does S08 while it bins (chip 02, 0D = 0x12).
// - The 3072-wide sensor: S11 and S12 time themselves (VMAX 0x302C-0x302E, HMAX 0x302F/0x3030),
//   S15 is timed by the bridge; the shutter is SHS 0x3034-0x3036 on all three.
// - The 4000-wide sensor: SHS in chip 00 registers 0x0B/0x0C, frame and line length in the bridge.
#include <cmath>

#include "tests/sim/usb/SimExposure.h"

namespace sim {

// Named, not anonymous: the decoders of all families build as one unit.
namespace sony_readout {

using Kind = SimUsbSensor::Kind;

enum class Timing { S01, S02, S03, S06, S05, S07, Slow2448, Fast2448, S08, SelfTimed3072, S15, S13, S16 };

struct Product {
  uint16_t pid;
  Timing timing;
};

constexpr Product kProducts[] = {
    {0x110D, Timing::S01},           {0x110E, Timing::S01},           {0x11F8, Timing::S02},
    {0x11F9, Timing::S02},           {0x1144, Timing::S03},           {0x1145, Timing::S03},
    {0x4006, Timing::S06},           {0x4007, Timing::S06},           {0x3723, Timing::S05},
    {0x4723, Timing::S05},           {0x4008, Timing::S07},           {0x4009, Timing::S07},
    {0x10A9, Timing::S08},           {0x10AB, Timing::S08},           {0x10A8, Timing::Slow2448},
    {0x10AA, Timing::Slow2448},      {0x111C, Timing::Slow2448},      {0x111D, Timing::Slow2448},
    {0x1172, Timing::Fast2448},      {0x1173, Timing::Fast2448},      {0x114C, Timing::Fast2448},
    {0x114D, Timing::Fast2448},      {0x10F8, Timing::SelfTimed3072}, {0x10F9, Timing::SelfTimed3072},
    {0x4000, Timing::SelfTimed3072}, {0x4001, Timing::SelfTimed3072}, {0x111A, Timing::S15},
    {0x111B, Timing::S15},           {0x4002, Timing::S13},           {0x4003, Timing::S13},
    {0x1134, Timing::S16},           {0x1135, Timing::S16},
};


uint32_t BridgeFrameLength(const SimUsbSensor& s) { return uint32_t(s.Bridge(0x4000)) << 16 | s.Bridge(0x5000); }

// What the registers program: lines of lineClocks periods of a clock of clockMhz.
struct Integration {
  bool shutterSet = false;  // the shutter was written at all
  uint32_t frameLength = 0, shutter = 0;
  uint32_t untaken = 0;  // lines before the frame's end that are not integrated
  double lineClocks = 0, clockMhz = 1, offsetUs = 0;

  uint64_t Us() const {
    if (!shutterSet || lineClocks <= 0 || frameLength < shutter + untaken) return 0;
    const double lines = double(frameLength - shutter - untaken);
    return uint64_t(std::llround(lines * lineClocks / clockMhz + offsetUs));
  }
};

Integration Decode(Timing timing, const SimUsbSensor& s) {
  Integration e;
  auto written = [&s](uint32_t reg) { return s.LastWrite(Kind::Sensor, reg).has_value(); };
  switch (timing) {
    case Timing::S01:
    case Timing::S02: {
      e.shutterSet = written(0x3020);
      e.shutter = SensorBytes(s, 0x3020, 3, 1);
      e.frameLength = BridgeFrameLength(s);
      e.untaken = 1;
      e.lineClocks = s.Bridge(0x8000);
      const uint16_t readout = s.Sensor(0x3006);
      if (timing == Timing::S01)
        e.clockMhz = readout == 0x22 ? 6.1525 : 24.61;
      else
        e.clockMhz = readout == 0x33 ? 29.525 : 59.05;
      break;
    }
    case Timing::S03:
    case Timing::S06: {
      e.shutterSet = written(0x029A);
      e.shutter = SensorBytes(s, 0x029A, 2, 4);
      e.frameLength = BridgeFrameLength(s);
      e.lineClocks = s.Bridge(0x8000);
      const uint16_t version = s.Bridge(0xFEFF);
      if (timing == Timing::S03)
        e.clockMhz = 49.7;
      else
        e.clockMhz = version >= 0x0200 && version <= 0x03FF ? 49.33 : 23.65;
      break;
    }
    case Timing::S05:
      e.shutterSet = written(0x3020);
      e.shutter = SensorBytes(s, 0x3020, 3, 1);
      e.frameLength = SensorBytes(s, 0x3018, 3, 1);
      e.untaken = 1;
      e.lineClocks = SensorBytes(s, 0x301B, 2);
      e.clockMhz = 150.5;
      e.offsetUs = 3.85;
      break;
    case Timing::S07:
      e.shutterSet = written(0x301E);
      e.shutter = SensorBytes(s, 0x301E, 3, 1);
      e.frameLength = SensorBytes(s, 0x3018, 3, 1);
      e.lineClocks = SensorBytes(s, 0x301B, 2) / 2.46;
      e.clockMhz = s.Bridge(0x2000) != 0 ? 30.5 : 22.18;
      break;
    case Timing::Slow2448:
    case Timing::Fast2448:
    case Timing::S08:
      e.shutterSet = written(0x028D);
      e.shutter = SensorBytes(s, 0x028D, 3, 4);
      e.frameLength = BridgeFrameLength(s);
      e.lineClocks = s.Bridge(0x8000);
      e.clockMhz = timing == Timing::Fast2448 || (timing == Timing::S08 && s.Sensor(0x020D) == 0x12) ? 49.078 : 24.539;
      break;
    case Timing::SelfTimed3072:
      e.shutterSet = written(0x3034);
      e.shutter = SensorBytes(s, 0x3034, 3, 1);
      e.frameLength = SensorBytes(s, 0x302C, 3, 1);
      e.lineClocks = SensorBytes(s, 0x302F, 2);
      e.clockMhz = 54.6;
      break;
    case Timing::S15:
      e.shutterSet = written(0x3034);
      e.shutter = SensorBytes(s, 0x3034, 3, 1);
      e.frameLength = BridgeFrameLength(s);
      e.lineClocks = s.Bridge(0x8000);
      e.clockMhz = 30.857;
      break;
    case Timing::S13:
    case Timing::S16:
      e.shutterSet = written(0x000B);
      e.shutter = SensorBytes(s, 0x000B, 2);
      e.frameLength = BridgeFrameLength(s);
      e.lineClocks = s.Bridge(0x8000);
      e.clockMhz = timing == Timing::S13 ? 24 : 42;
      break;
  }
  return e;
}

}  // namespace sony_readout

bool SonyReadoutExposureUs(uint16_t pid, const SimUsbSensor& sensor, uint64_t& us) {
  using namespace sony_readout;
  for (const Product& p : kProducts)
    if (p.pid == pid) {
      us = Decode(p.timing, sensor).Us();
      return true;
    }
  return false;
}

}  // namespace sim
