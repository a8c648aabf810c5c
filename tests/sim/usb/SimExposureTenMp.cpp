// The 10 MP and 14 MP sensors of the standard register set (K09, K24, K11, K26, K20, K13, K22,
// Q01, Q09, Q11, Q13, Q17, Q19) integrate for the row count in 0x3012 times the line length in
// 0x300C (Q01's line length also goes to 0x0342, the same register by its other address), at
// the pixel clock that the clock multiplier 0x0306 (with Q01's divider 0x0302 and revision bit
// of 0x3064) sets on each board. A long exposure doubles the line length itself, so the line
// register already holds it. The K09 and K11 sensors expose 1010 clocks beyond their rows, the
// K13 and Q17 sensors 1340; K20, Q09, Q11 and Q19 take two line times a row while they bin
// (0x3040 bit 10). The row count is 16 bits wide.
#include <cmath>
#include <initializer_list>

#include "tests/sim/usb/SimExposure.h"

namespace sim {

// Named, not anonymous: the decoders of all families build as one unit.
namespace ten_mp {

using Kind = SimUsbSensor::Kind;

enum class Board { K09, K20, K13, K22, Q13, Q09, Q01, None };

Board BoardOf(uint16_t pid) {
  switch (pid) {
    case 0xC850: case 0xD850: case 0x3850: case 0x4850:  // K09, K24
    case 0xC010: case 0xD010: case 0x3010: case 0x4010:  // K11, K26
      return Board::K09;
    case 0xF010:
      return Board::K20;
    case 0xC014: case 0xD014: case 0xCB14: case 0xDB14:  // K13 and its second product
    case 0x6117: case 0x6217: case 0x6317: case 0x6417:  // Q17 and its second product
      return Board::K13;
    case 0xF014:
      return Board::K22;
    case 0x6113:
      return Board::Q13;
    case 0x6109: case 0x6111: case 0x6119:
      return Board::Q09;
    case 0x6101: case 0x6201:
      return Board::Q01;
    default:
      return Board::None;
  }
}

struct Rate {
  uint16_t multiplier;
  double perUs;
};

// The pixel clock (per microsecond) a board's multiplier gives; 0 for a value its clock lists
// never set, which leaves the frames at their readout pace rather than guess.
double ClockOf(std::initializer_list<Rate> board, uint16_t multiplier) {
  for (const Rate& c : board)
    if (c.multiplier == multiplier) return c.perUs;
  return 0;
}

double PixelClock(Board board, const SimUsbSensor& s) {
  const uint16_t m = s.Sensor(0x0306);
  switch (board) {
    case Board::K09:  // one multiplier per speed level
      return ClockOf({{40, 50}, {48, 60}, {56, 70}, {64, 80}}, m);
    case Board::K20:
      return ClockOf({{24, 96}}, m);
    case Board::K13:  // the second products' boards run faster
      return ClockOf({{115, 95.83}, {128, 95.83}, {66, 99.0}}, m);
    case Board::K22:
      return ClockOf({{80, 60}, {112, 84}, {128, 96}, {48, 36}}, m);
    case Board::Q13:
      return ClockOf({{128, 48}, {48, 36}}, m);
    case Board::Q09:  // the quarter-size readout runs faster
      return ClockOf({{0x20, 48}, {0x28, 60}}, m);
    case Board::Q01: {
      // The sensor revision with bit 13 of 0x3064 clear doubles the clock: always on the newer
      // board (multiplier 100), on the older one (0x46) when the system divider 0x0302 is 1.
      const bool newer = m == 100;
      if (!newer && m != 0x46) return 0;
      const double base = newer ? 267 : 210;
      const bool doubled = !((s.SensorAnswer(0x3064) >> 13) & 1) && (newer || s.Sensor(0x0302) == 1);
      return doubled ? 2 * base : base;
    }
    case Board::None:
      break;
  }
  return 0;
}

// Clocks a row count exposes for beyond its lines.
double ExtraClocks(Board board) {
  switch (board) {
    case Board::K09:
      return 1010;
    case Board::K13:
      return 1340;
    default:
      return 0;
  }
}

// The line length in clocks: the line register (Q01's by either address, whichever was
// written last), two lines a row while the board bins.
double LineClocks(Board board, const SimUsbSensor& s) {
  double line = s.Sensor(0x300C);
  if (board == Board::Q01) {
    const auto last = s.LastWriteAmong(Kind::Sensor, {0x300C, 0x0342});
    line = last ? last->second : 0;
  }
  const bool bins = (s.Sensor(0x3040) & 0x0400) != 0;
  if ((board == Board::K20 || board == Board::Q09) && bins) line *= 2;
  return line;
}

}  // namespace ten_mp

bool TenMpExposureUs(uint16_t pid, const SimUsbSensor& sensor, uint64_t& us) {
  using namespace ten_mp;
  const Board board = BoardOf(pid);
  if (board == Board::None) return false;
  us = 0;
  const uint16_t rows = sensor.Sensor(0x3012);
  if (rows == 0 && !sensor.LastWrite(Kind::Sensor, 0x3012)) return true;
  const double clock = PixelClock(board, sensor);
  if (clock <= 0) return true;
  us = uint64_t(std::llround((double(rows) * LineClocks(board, sensor) + ExtraClocks(board)) / clock));
  return true;
}

}  // namespace sim
