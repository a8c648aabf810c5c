// The S-family sensors written through the bridge's ports, 16-bit sensor words and bulk lists
// (S04, S14 to S30). Each integrates a count of lines of its line length at its pixel clock:
// - most count the lines back from the frame length: frame length minus the shutter register;
//   the frame length lives in the bridge (0x4000, 0x5000) or in the sensor, the line length in
//   bridge 0x8000 or in the sensor's own registers;
// - S14, S17 and S30 add a fixed offset of clocks that depends on the readout (bridge 0x2000);
//   S04 and S29 add the bridge's fixed exposure offset (0xEC26, 50 MHz clocks);
// - S20 and S21 stretch each frame line by the long-exposure word plus one (0x300E, 0x300F);
// - S28 takes its lines straight from the coarse integration time (0x0202) and its line length
//   from 0x0342, at the clock its PLL registers (0x0306, 0x0300) set.
// Nothing is exposed until the shutter (or line count) register was written.
#include <cmath>

#include "tests/sim/usb/SimExposure.h"

namespace sim {

// Named, not anonymous: the decoders of all families build as one unit.
namespace sony_bulk {

using Kind = SimUsbSensor::Kind;

enum class Family { S04, S14, S18, S19, S20, S22, S25, S26, S28, S29 };

struct Member {
  uint16_t pid;
  Family family;
};

constexpr Member kMembers[] = {
    {0x14D2, Family::S04}, {0x14D3, Family::S04},                                                    // S04
    {0x1110, Family::S14}, {0x1111, Family::S14}, {0x1122, Family::S14}, {0x1123, Family::S14},      // S14, S17
    {0x1328, Family::S14}, {0x1329, Family::S14}, {0x15D7, Family::S14}, {0x15D8, Family::S14},      // S30
    {0x1556, Family::S18}, {0x1557, Family::S18},                                                    // S18
    {0x3016, Family::S19}, {0x4016, Family::S19},                                                    // S19
    {0x11E4, Family::S20}, {0x11E5, Family::S20}, {0x1330, Family::S20}, {0x1331, Family::S20},      // S20, S21
    {0x13C1, Family::S22}, {0x13C2, Family::S22},                                                    // S22
    {0x1256, Family::S25}, {0x1257, Family::S25},                                                    // S25
    {0x1233, Family::S26}, {0x1234, Family::S26}, {0x1252, Family::S26}, {0x1253, Family::S26},      // S26, S27
    {0x1601, Family::S28}, {0x1602, Family::S28},                                                    // S28
    {0x14B0, Family::S29}, {0x14B1, Family::S29},                                                    // S29
};

// The bridge's clock of its exposure offset (and S04's sensor clock), per microsecond.
constexpr double kBridgeClock = 50.0;

uint32_t BridgeLong(const SimUsbSensor& s, uint16_t high, uint16_t low) {
  return uint32_t(s.Bridge(high)) << 16 | s.Bridge(low);
}


// The lines between the shutter and the end of the frame.
uint64_t CountedBack(uint64_t frame, uint64_t shutter) { return frame > shutter ? frame - shutter : 0; }

// Lines of lineClocks at clocksPerUs, plus clocks of a fixed offset, in whole microseconds.
uint64_t Micros(uint64_t lines, uint64_t lineClocks, double clocksPerUs, double offsetClocks = 0) {
  return uint64_t(std::llround((double(lines) * double(lineClocks) + offsetClocks) / clocksPerUs));
}

// S28's pixel clock (line-length counts per microsecond) by its PLL multiplier and divider; 0 for
// a clock tree the sensor is not run at.
double S28Clock(const SimUsbSensor& s) {
  const uint16_t multiplier = s.Sensor(0x6C0306), divider = s.Sensor(0x6C0300);
  if (multiplier == 0x4D && divider == 0x06) return 1232;
  if (multiplier == 0x1C && divider == 0x0A) return 268;
  return 0;
}

uint64_t Decode(Family family, const SimUsbSensor& s) {
  switch (family) {
    case Family::S04: {
      if (!s.LastWrite(Kind::Sensor, 0x029A)) return 0;
      const uint32_t shutter = SensorBytes(s, 0x029A, 2, 4);
      return Micros(CountedBack(BridgeLong(s, 0x4000, 0x5000), shutter), s.Bridge(0x8000), kBridgeClock,
                    s.Bridge(0xEC26));
    }
    case Family::S29: {
      if (!s.LastWrite(Kind::Sensor, 0x0440)) return 0;
      const uint32_t shutter = SensorBytes(s, 0x0440, 3), frame = SensorBytes(s, 0x02D4, 3), line = SensorBytes(s, 0x02D8, 2);
      // The sensor's lines run at 74.25 MHz; the bridge's offset counts its own clock.
      return Micros(CountedBack(frame, shutter), line, 74.25) +
             uint64_t(std::llround(s.Bridge(0xEC26) / kBridgeClock));
    }
    case Family::S14: {
      if (!s.LastWrite(Kind::Sensor, 0x000B)) return 0;
      // The readout's fixed clocks: full, 2 x 2 and 3 x 3 binned.
      constexpr double kOffset[] = {209, 157, 135};
      const uint16_t readout = s.Bridge(0x2000);
      return Micros(CountedBack(BridgeLong(s, 0x4000, 0x5000), SensorBytes(s, 0x000B, 2)), s.Bridge(0x8000), 48.0,
                    kOffset[readout < 3 ? readout : 0]);
    }
    case Family::S26:
      if (!s.LastWrite(Kind::Sensor, 0x000B)) return 0;
      return Micros(CountedBack(BridgeLong(s, 0x4000, 0x5000), SensorBytes(s, 0x000B, 2)), s.Bridge(0x8000), 72.0);
    case Family::S25:
      if (!s.LastWrite(Kind::Sensor, 0x0207)) return 0;
      return Micros(CountedBack(BridgeLong(s, 0x4000, 0x5000), SensorBytes(s, 0x0207, 2, 4)), s.Bridge(0x8000), 36.0);
    case Family::S19: {
      if (!s.LastWrite(Kind::Sensor, 100)) return 0;
      // The newer bridges (0x0500 to 0x0FFF) clock the sensor a little faster.
      const uint16_t version = s.Bridge(0xFEFF);
      const double clock = version >= 0x0500 && version <= 0x0FFF ? 54.0 : 53.539;
      return Micros(CountedBack(BridgeLong(s, 0x4000, 0x5000), s.Sensor(100) & 0x1FFF), s.Bridge(0x8000), clock);
    }
    case Family::S18: {
      if (!s.LastWrite(Kind::Hw, 0x34303B)) return 0;
      const uint32_t shutter = SensorBytes(s, 0x34303B, 2), frame = SensorBytes(s, 0x343038, 3, 4), line = SensorBytes(s, 0x343036, 2);
      return Micros(CountedBack(frame, shutter), line, 72.0);
    }
    case Family::S20: {
      if (!s.LastWrite(Kind::Sensor, 0x302C)) return 0;
      const uint32_t shutter = SensorBytes(s, 0x302C, 2), frame = SensorBytes(s, 0x30A9, 3, 4), line = SensorBytes(s, 0x3084, 2);
      // A long-exposure word n makes each line of the frame count n + 1.
      const uint64_t stretch = uint64_t(SensorBytes(s, 0x300E, 2)) + 1;
      return Micros(CountedBack(uint64_t(frame) * stretch, shutter), line, 54.0);
    }
    case Family::S22:
      // The bridge times the lines and the frame; the sensor only holds the shutter.
      if (!s.LastWrite(Kind::Sensor, 0x302C)) return 0;
      return Micros(CountedBack(BridgeLong(s, 0x4000, 0x5000), SensorBytes(s, 0x302C, 2)), s.Bridge(0x8000), 54.0);
    case Family::S28: {
      const double clock = S28Clock(s);
      if (!s.LastWrite(Kind::Hw, 0x6C0202) || clock == 0) return 0;
      return Micros(s.Sensor(0x6C0202), s.Sensor(0x6C0342), clock);
    }
  }
  return 0;
}

}  // namespace sony_bulk

bool SonyBulkExposureUs(uint16_t pid, const SimUsbSensor& sensor, uint64_t& us) {
  using namespace sony_bulk;
  for (const Member& m : kMembers)
    if (m.pid == pid) {
      us = Decode(m.family, sensor);
      return true;
    }
  return false;
}

}  // namespace sim
