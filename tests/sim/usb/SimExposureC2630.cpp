// The sensors behind the C2630 transport chip integrate whole lines of the line length their
// registers hold, at a pixel clock that neither the resolution nor the speed level changes (the
// speed lengthens the line instead):
// - the 2592-wide sensor of K08, K19, Q08, Q15 and Q16: 0x3012 lines of 0x300C clocks, 191.325
//   clocks a microsecond; a long exposure doubles 0x300C rather than overflow the line count;
// - the 8-bit-register sensor of K10, K12, K21, K25, K27, Q10, Q12 and Q20: 0x0202/0x0203 lines
//   of 0x0342/0x0343 clocks, each line 2^n lines long where a long exposure put its shift n in
//   0x3100; 420 clocks a microsecond on the USB 3 cameras of K10, K12, K25 and K27, 168 on their
//   USB 2 cameras and on K21, Q10, Q12 and Q20;
// - Q05's 1920-wide sensor: half lines in 0x3E00 (bits 12 and up), 0x3E01 (bits 4 to 11) and
//   the top nibble of 0x3E02 (bits 0 to 3), of 0x320C/0x320D clocks, 37.125 clocks a microsecond.
#include "tests/sim/usb/SimExposure.h"

#include <algorithm>

namespace sim {

// Named, not anonymous: the decoders of all families build as one unit.
namespace c2630 {

enum class Sensor { Wide, Bytes, HalfLines };

struct Product {
  uint16_t pid;
  Sensor sensor;
  double clocksPerUs;
};

constexpr double kWideClock = 191.325, kFastClock = 420, kSlowClock = 168, kQ05Clock = 37.125;

constexpr Product kProducts[] = {
    // K08, its USB 2 row and K19; Q08, Q15, Q16 and the USB 2 rows of Q15 and Q16.
    {0xC630, Sensor::Wide, kWideClock},
    {0xD630, Sensor::Wide, kWideClock},
    {0xF630, Sensor::Wide, kWideClock},
    {0x6108, Sensor::Wide, kWideClock},
    {0x6115, Sensor::Wide, kWideClock},
    {0x6215, Sensor::Wide, kWideClock},
    {0x6116, Sensor::Wide, kWideClock},
    {0x6216, Sensor::Wide, kWideClock},
    // K12, K27, K10 and K25, each a USB 3 row and a USB 2 row; K21, Q10, Q12 and Q20.
    {0xC612, Sensor::Bytes, kFastClock},
    {0xD612, Sensor::Bytes, kSlowClock},
    {0x3612, Sensor::Bytes, kFastClock},
    {0x4612, Sensor::Bytes, kSlowClock},
    {0xC610, Sensor::Bytes, kFastClock},
    {0xD610, Sensor::Bytes, kSlowClock},
    {0x3610, Sensor::Bytes, kFastClock},
    {0x4610, Sensor::Bytes, kSlowClock},
    {0xF621, Sensor::Bytes, kSlowClock},
    {0x6110, Sensor::Bytes, kSlowClock},
    {0x6112, Sensor::Bytes, kSlowClock},
    {0x6120, Sensor::Bytes, kSlowClock},
    // Q05.
    {0x6105, Sensor::HalfLines, kQ05Clock},
};

// A 16-bit quantity in two 8-bit registers, high byte first.
uint32_t Pair(const SimUsbSensor& s, uint32_t high) {
  return (s.Sensor(high) & 0xFFu) << 8 | (s.Sensor(high + 1) & 0xFFu);
}

}  // namespace c2630

bool C2630ExposureUs(uint16_t pid, const SimUsbSensor& s, uint64_t& us) {
  using namespace c2630;
  const Product* p = nullptr;
  for (const Product& q : kProducts)
    if (q.pid == pid) p = &q;
  if (!p) return false;
  double clocks = 0;  // of the exposure
  switch (p->sensor) {
    case Sensor::Wide: clocks = double(s.Sensor(0x3012)) * s.Sensor(0x300C); break;
    case Sensor::Bytes: {
      // More halvings than a 16-bit count can take would be no time the model programs; held
      // there so that a stray value cannot overflow the frame pace.
      const unsigned shift = std::min<unsigned>(s.Sensor(0x3100), 16);
      clocks = double(uint64_t(Pair(s, 0x0202)) << shift) * Pair(s, 0x0342);
      break;
    }
    case Sensor::HalfLines: {
      const uint32_t halves =
          uint32_t(s.Sensor(0x3E00) & 0xFFu) << 12 | (s.Sensor(0x3E01) & 0xFFu) << 4 | (s.Sensor(0x3E02) & 0xFFu) >> 4;
      clocks = double(halves) * Pair(s, 0x320C) / 2;
      break;
    }
  }
  us = uint64_t(clocks / p->clocksPerUs + 0.5);
  return true;
}

}  // namespace sim
