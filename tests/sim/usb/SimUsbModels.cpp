#include "tests/sim/usb/SimUsbModels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/win/Utf.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sim/usb/SimExposure.h"

namespace sim {

namespace {

using Bus = SimUsbSensor::Bus;
using Run = SimUsbSensor::Run;
using Window = SimUsbSensor::Window;

struct Identity {
  uint16_t reg, value;
};

// What a simulated camera of a model is: its bus, the answers its chips give, where its frames
// come out and what its sensor checks.
struct Profile {
  std::vector<uint16_t> products;
  Bus bus;
  uint16_t bridgeVersion;
  uint16_t revision;
  std::vector<Identity> sensorIds;  // sensor registers that read a fixed value
  uint8_t endpoint;
  SimUsbSensor::FrameRule frame;
  bool blockPlan;  // frames in the C2630 chip's block plan
  Run run;
  SimUsbSensor::Checks checks;
  uint8_t cmosRead = 10, cmosWrite = 11;
  std::vector<Identity> bridgeIds = {};  // bridge registers that read a fixed value
  bool trigger = false;                  // frames in trigger mode wait for the trigger
  std::vector<Identity> stops = {};      // further sensor writes that stop the sensor
  uint16_t temperatureWord = 0;          // what the sensor temperature request (0x28) answers
};

using Rule = SimUsbSensor::FrameRule;
using Size = SimUsbSensor::Size;

// Sensors whose readout mode sets the frame size: the mode register in the bridge (its value
// the mode's index) or in the sensor (modeValues name the modes).
Rule BridgeMode(std::vector<Size> modes, uint32_t trailer, uint32_t seqBack = 4) {
  Rule r{.window = Window::Mode, .wideByBridge = true, .trailer = trailer, .seqBack = seqBack};
  r.modeReg = 0x2000;
  r.modes = std::move(modes);
  return r;
}
Rule SensorMode(uint32_t reg, std::vector<uint16_t> values, std::vector<Size> modes, uint32_t trailer) {
  Rule r{.window = Window::Mode, .wideByBridge = true, .trailer = trailer};
  r.modeInSensor = true;
  r.modeReg = reg;
  r.modeValues = std::move(values);
  r.modes = std::move(modes);
  return r;
}
// A window of two registers, the width in units of `unit` pixels.
Rule Registers(Window where, uint32_t widthReg, uint32_t heightReg, uint32_t unit, uint32_t trailer,
               uint32_t seqBack = 4, bool wide = true) {
  return Rule{.window = where, .wideByBridge = wide, .trailer = trailer, .widthUnit = unit, .seqBack = seqBack,
              .widthReg = widthReg, .heightReg = heightReg};
}

// The standard output-size registers, in pixels, no trailer.
Rule StandardSize() { return Registers(Window::SensorRegs, 0x034C, 0x034E, 1, 0, 4, false); }

// The 5 MP sensor's window: last column 0x04, last row 0x03, skip in 0x22.
Rule FiveMpWindow(uint32_t trailer) {
  Rule r = Registers(Window::SensorRegs, 0x04, 0x03, 1, trailer, 4, false);
  r.lastIndex = true;
  r.skipReg = 0x22;
  return r;
}

// K15's read modes of its 1280 x 1024 window.
Rule K15Modes() {
  Rule r = SensorMode(0x20, {0, 12, 48}, {{1280, 1024}, {640, 512}, {320, 256}}, 0);
  r.wideByBridge = false;
  return r;
}

// Sensor temperatures of about 25 degrees: the 2448-wide sensor's two bytes of its I2C
// reading (older and newer bridge addresses), and the word of the temperature request.
std::vector<Identity> Temperature2448(std::vector<Identity> ids) {
  for (uint16_t reg : {0x121E, 0x321E}) ids.push_back({reg, 0xD8});
  for (uint16_t reg : {0x121F, 0x321F}) ids.push_back({reg, 0x02});
  return ids;
}
constexpr uint16_t kTemperatureWord = 200 << 5;  // 200 eighths of a degree

// Sensor address maps: the 0x3000 page of the bridge-ported and older CMOS sensors, and the
// two pages of the sensors with the standard register set.
const std::vector<SimUsbSensor::Range> kPage3000 = {{0x3000, 0x33FF}};
// The whole 0x3000 page of K02, K03 and K04.
const std::vector<SimUsbSensor::Range> kSensorPage3000 = {{0x3000, 0x3FFF}};
// The pages of the sensors behind the bridge's ports.
const std::vector<SimUsbSensor::Range> kPortPages = {{0x0200, 0x05FF}, {0x0700, 0x08FF}};
const std::vector<SimUsbSensor::Range> kStandardPages = {{0x0000, 0x0FFF}, {0x3000, 0x3FFF}};
// The 8-bit-register sensor's pages, and Q05's reset, stream and timing registers.
const std::vector<SimUsbSensor::Range> kBytePages = {{0x0000, 0x0FFF}, {0x3000, 0x3FFF}, {0x5000, 0x5FFF}, {0xE000, 0xE0FF}};
// The hold words of the S-family sensors: the 2448-wide one behind the ports (chip 02 register
// 08 around shutter and gain), the 3072-wide one (0x3007 around gain, frame and line length
// and shutter) and S29's (page 2 register 0x34 around shutter, frame and line length, which
// its start lists also set while the sensor stands by).
const SimUsbSensor::Hold kHold2448 = {0x0208, 1, 0, {{0x028D, 0x028F}, {0x0404, 0x0405}}};
const SimUsbSensor::Hold kHold3072 = {0x3007, 1, 0, {{0x301F, 0x3020}, {0x302C, 0x3036}}};
const SimUsbSensor::Hold kHoldS29 = {0x0234, 1, 0, {{0x0440, 0x0442}, {0x02D4, 0x02D9}}, true};
// The sensors written in bulk lists: S18's hold (bus 0x34, 0x303F) around line length, frame
// length, shutter and gain; S28's (bus 0x6C, 0x0104) around its standard timing, window and
// gain registers; the 3704-wide sensor's (0x302B) around line length, shutter, long exposure
// and frame length. Their start lists set the same registers unframed while the sensor stands by.
const SimUsbSensor::Hold kHoldS18 = {0x34303F, 1, 0, {{0x343036, 0x34303C}, {0x343042, 0x343044}}, true};
const SimUsbSensor::Hold kHoldS28 = {
    0x6C0104, 0x0100, 0, {{0x6C0202, 0x6C0203}, {0x6C0340, 0x6C034F}, {0x6C0380, 0x6C0387}, {0x6C3062, 0x6C3062}}, true};
const SimUsbSensor::Hold kHoldS20 = {
    0x302B, 1, 0, {{0x300E, 0x300F}, {0x302C, 0x302D}, {0x3084, 0x3087}, {0x30A9, 0x30AD}}, true};
// K01's register layout on K02 (its gain goes in unheld) and on K03 and K04 (shutter in
// 0x301E to 0x3020).
const SimUsbSensor::Hold kHoldK02 = {0x3001, 1, 0, {{0x3020, 0x3022}}};
const SimUsbSensor::Hold kHoldK03 = {0x3001, 1, 0, {{0x3014, 0x3015}, {0x301E, 0x3020}}};
// The 10 MP sensors' grouped-parameter hold around window, readout mode and gains.
const SimUsbSensor::Hold kTenMpHold = {0x0104, 0x0100, 0, {{0x0344, 0x034F}, {0x3040, 0x3040}, {0x3056, 0x305C}}};
// Sensors with 8-bit register addresses.
const std::vector<SimUsbSensor::Range> kBytePage = {{0x0000, 0x00FF}};
const std::vector<SimUsbSensor::Range> kQ05Pages = {{0x0100, 0x0103}, {0x3000, 0x5FFF}};

const std::vector<Profile>& Profiles() {
  static const std::vector<Profile> profiles = {
      // S01 and S02 with their USB 2 twins: the shutter and gain bytes go in under 0x3001.
      {{0x110D, 0x110E, 0x11F8, 0x11F9}, Bus::Direct, 0x0400, 0x0100, {{0x3054, 0x67}}, 0x81,
       {Window::BridgeQuads, true, 4}, false, Run::BridgeWord,
       {kPage3000, {{0x3001, 1, 0, {{0x3014, 0x3015}, {0x3020, 0x3022}}}}}},
      // S03 with its USB 2 twin: sensor registers behind the bridge's ports (page << 8 |
      // register); shutter and gain go in under the hold of 0x020C; 0x0200 stands the sensor by
      // or runs it; the bridge's window in plain pixels.
      {{0x1144, 0x1145}, Bus::Ports, 0x0400, 0x0100, {}, 0x81,
       {.window = Window::BridgeQuads, .wideByBridge = true, .trailer = 4, .widthUnit = 1}, false, Run::PortStandby,
       {kPortPages, {{0x020C, 1, 0, {{0x029A, 0x029B}, {0x0404, 0x0405}}}}}, 10, 11, {{0xFFFF, 0x230B}}},
      // S06 and its twin: the same sensor, which the model never windows: it reads out whole.
      {{0x4006, 0x4007}, Bus::Ports, 0x0400, 0x0100, {}, 0x81,
       [] {
         Rule r{.window = Window::Mode, .wideByBridge = true, .trailer = 4};
         r.modes = {{1920, 1200}};
         return r;
       }(),
       false, Run::PortStandby, {kPortPages, {{0x020C, 1, 0, {{0x029A, 0x029B}, {0x0404, 0x0405}}}}}, 10, 11,
       {{0xFFFF, 0x230B}}},
      // K01: the same hold, the window cropped by the bridge in plain pixels.
      {{0x110F}, Bus::Cmos, 0x0100, 0x0100, {{0x3382, 0x5700}}, 0x82, {Window::BridgeCrop, true, 0}, false,
       Run::BridgeWord, {kPage3000, {{0x3001, 1, 0, {{0x3014, 0x3015}, {0x3020, 0x3022}}}}}},
      // K05: the shutter and gain bytes under the hold of 0x3007, the window cropped by the bridge
      // in groups of four pixels.
      {{0x1108}, Bus::Cmos, 0x0100, 0x0100, {{0x3011, 0x1000}}, 0x82,
       {.window = Window::BridgeCrop, .wideByBridge = false, .trailer = 0, .widthUnit = 4}, false, Run::BridgeWord,
       {kPage3000, {{0x3007, 1, 0, {{0x301F, 0x3020}, {0x3034, 0x3036}}}}}},
      // Q01 on the older FPGA: the grouped-parameter hold around clocks, window, line and gain;
      // the temperature register reads about 25 degrees.
      {{0x6101, 0x6201}, Bus::Cmos, 0x0500, 0x0002, {{0x0000, 0x0050}, {0x30B2, 363}}, 0x81,
       {Window::BridgeLegacy, false, 4}, false, Run::StreamBit,
       {kStandardPages, {{0x0104, 0x0100, 0, {{0x0300, 0x030B}, {0x0342, 0x034F}, {0x305E, 0x305E}}}}}},
      // K08 and K19 on the C2630 chip: the window under the grouped-parameter hold.
      {{0xC630, 0xD630, 0xF630}, Bus::Cmos, 0x0100, 0x0002, {{0x0000, 0x0457}}, 0x81,
       {Window::ChipFormat, false, 0}, true, Run::StreamCommand,
       {kStandardPages, {{0x0104, 0x0100, 0, {{0x0344, 0x034F}}}}}},
      // Q08, Q15 and Q16: K08's sensor.
      {{0x6108, 0x6115, 0x6215, 0x6116, 0x6216}, Bus::Cmos, 0x0100, 0x0002, {{0x0000, 0x0457}}, 0x81,
       {Window::ChipFormat, false, 0}, true, Run::StreamCommand,
       {kStandardPages, {{0x0104, 0x0100, 0, {{0x0344, 0x034F}}}}}},
      // The 8-bit-register sensor on the C2630 chip (K12, K27, K21, K10, K25, Q10, Q12, Q20):
      // exposure, frame length, line length and gain under its grouped-parameter hold.
      {{0xC612, 0xD612, 0x3612, 0x4612, 0xF621, 0xC610, 0xD610, 0x3610, 0x4610, 0x6110, 0x6112, 0x6120}, Bus::Cmos,
       0x0100, 0x0002, {{0x0016, 0x0500}, {0x0017, 0x7700}}, 0x81, {Window::ChipFormat, false, 0}, true,
       Run::StreamCommand,
       {kBytePages, {{0x0104, 1, 0, {{0x0202, 0x0205}, {0x0340, 0x0343}, {0x3100, 0x3100}, {0x3210, 0x3210}}}}}},
      // S05 and S07: the bridge's readout register chooses full or reduced readout.
      {{0x3723, 0x4723}, Bus::Direct, 0x0400, 0x0100, {{0x3010, 0x39}}, 0x81, BridgeMode({{1920, 1200}, {960, 600}}, 4),
       false, Run::Standby, {}},
      {{0x4008, 0x4009}, Bus::Direct, 0x0400, 0x0100, {{0x3484, 0x23}, {0x3485, 0x01}}, 0x81,
       BridgeMode({{2048, 1536}, {1920, 1080}}, 4), false, Run::Standby, {}},
      // The 2448-wide sensor behind the bridge's ports: register 0x0D of page 2 chooses the
      // binned readout. S09 and S24 sit on the second board; S23 bins to 1216 columns.
      {{0x10A9, 0x10AB, 0x10A8, 0x10AA}, Bus::Ports, 0x0400, 0x0100, {}, 0x81,
       SensorMode(0x020D, {}, {{2448, 2048}, {1224, 1024}}, 4), false, Run::BridgeWord, {{}, {kHold2448}}, 10, 11,
       Temperature2448({{0xFFFF, 0x250A}})},
      {{0x1172, 0x1173}, Bus::Ports, 0x0400, 0x0100, {}, 0x81, SensorMode(0x020D, {}, {{2448, 2048}, {1224, 1024}}, 4),
       false, Run::BridgeWord, {{}, {kHold2448}}, 10, 11, Temperature2448({{0xFFFF, 0x264B}})},
      {{0x114C, 0x114D}, Bus::Ports, 0x0400, 0x0100, {}, 0x81, SensorMode(0x020D, {}, {{2448, 2048}, {1224, 1024}}, 60),
       false, Run::BridgeWord, {{}, {kHold2448}}, 10, 11, Temperature2448({{0xFFFF, 0x264B}})},
      {{0x111C, 0x111D}, Bus::Ports, 0x0400, 0x0100, {}, 0x81, SensorMode(0x020D, {}, {{2448, 2048}, {1216, 1024}}, 52),
       false, Run::BridgeWord, {{}, {kHold2448}}, 10, 11, Temperature2448({{0xFFFF, 0x250A}})},
      // The 3072-wide sensor: 0x300D = 5 bins. S11 and S12 answer their chip id, S15's bridge
      // its own.
      {{0x10F8, 0x10F9, 0x4000, 0x4001}, Bus::Direct, 0x0400, 0x0100, {{0x3037, 7}}, 0x81,
       SensorMode(0x300D, {0, 5}, {{3072, 2048}, {1536, 1024}}, 4), false, Run::Standby, {kPage3000, {kHold3072}}, 10, 11,
       {}, false, {{0x3009, 1}}},
      {{0x111A, 0x111B}, Bus::Direct, 0x0400, 0x0100, {}, 0x81,
       SensorMode(0x300D, {0, 5}, {{3072, 2048}, {1536, 1024}}, 60), false, Run::BridgeWord, {kPage3000, {kHold3072}}, 10,
       11,
       {{0xFFFF, 0x230B}}},
      // The 4000-wide sensor behind the ports: register 3 of page 0 = 0x33 reads the second mode.
      {{0x4002, 0x4003}, Bus::Ports, 0x0400, 0x0100, {}, 0x81,
       SensorMode(0x0003, {0, 0x33}, {{4000, 3000}, {2048, 1080}}, 4), false, Run::BridgeWord, {}, 10, 11,
       {{0xFFFF, 0x1200}}},
      {{0x1134, 0x1135}, Bus::Ports, 0x0400, 0x0100, {}, 0x81,
       SensorMode(0x0003, {0, 0x33}, {{4000, 3000}, {2048, 1080}}, 60), false, Run::BridgeWord, {}, 10, 11,
       {{0xFFFF, 0x226A}}},
      // S25: the bridge crops, the width in groups of four.
      {{0x1256, 0x1257}, Bus::Ports, 0x0400, 0x0100, {}, 0x81, Registers(Window::BridgeRegs, 0xA200, 0xA400, 4, 60),
       false, Run::BridgeWord, {}, 10, 11, {{0xFFFF, 0x1254}}},
      // S14, S17 and S30: the bridge's readout register picks one of three sizes.
      {{0x1110, 0x1111}, Bus::Ports, 0x0600, 0x0100, {}, 0x81,
       BridgeMode({{5440, 3648}, {2736, 1824}, {1824, 1216}}, 4), false, Run::BridgeWord, {}, 10, 11,
       {{0xFFFF, 0x183A}}},
      {{0x1122, 0x1123}, Bus::Ports, 0x0600, 0x0100, {}, 0x81,
       BridgeMode({{5440, 3648}, {2736, 1824}, {1824, 1216}}, 60), false, Run::BridgeWord, {}, 10, 11,
       {{0xFFFF, 0x183A}}},
      {{0x1328, 0x1329, 0x15D7, 0x15D8}, Bus::Ports, 0x0600, 0x0100, {}, 0x81,
       BridgeMode({{5440, 3648}, {2736, 1824}, {1824, 1216}}, 68, 20), false, Run::BridgeWord, {}, 10,
       11, {{0xFFFF, 0x183A}}},
      // S18 and S28: everything goes in bulk triples; the bridge block (bus 0xBA) windows the
      // frame, its width in groups of four.
      {{0x1556, 0x1557}, Bus::Direct, 0x0600, 0x0100, {}, 0x81,
       Registers(Window::SensorRegs, 0xBA0800, 0xBA0900, 4, 60), false, Run::BridgeWord, {{}, {kHoldS18}}, 10, 11,
       {{0xFF00, 0x283D}, {0xFE00, 0x0600}}, false, {{0x3000, 1}}},
      {{0x1601, 0x1602}, Bus::Direct, 0x0502, 0x0100, {}, 0x81,
       Registers(Window::SensorRegs, 0xBA0800, 0xBA0900, 4, 60, 20), false, Run::BridgeWord, {{}, {kHoldS28}}, 10, 11,
       {{0xFF00, 0x676C}, {0xFE00, 0x0502}}, false, {{0x3000, 1}}},
      // S19: 16-bit sensor words through the bridge; its readout register picks the size.
      {{0x3016, 0x4016}, Bus::Words, 0x0400, 0x0100, {}, 0x81,
       BridgeMode({{4632, 3488}, {2320, 1740}, {1536, 1160}}, 4), false, Run::BridgeWord, {}, 10, 11,
       {{0xFFFF, 0x1200}}},
      // S20, S21 and S22: the bridge crops, the width in groups of four.
      {{0x11E4, 0x11E5, 0x1330, 0x1331}, Bus::Direct, 0x0400, 0x0100, {}, 0x81,
       Registers(Window::BridgeRegs, 0xA200, 0xA400, 4, 60), false, Run::Standby, {{}, {kHoldS20}}, 10, 11, {{0xFFFF, 0x294A}}, false,
       {{0x3033, 0x30}}, kTemperatureWord},
      {{0x13C1, 0x13C2}, Bus::Direct, 0x0400, 0x0100, {}, 0x81,
       Registers(Window::BridgeRegs, 0xA200, 0xA400, 4, 68, 20), false, Run::Standby, {{}, {kHoldS20}}, 10, 11,
       {{0xFFFF, 0x294A}}, false, {{0x3033, 0x30}}, kTemperatureWord},
      // S26 and S27 behind the ports: the bridge's readout register picks the size.
      {{0x1233, 0x1234}, Bus::Ports, 0x0400, 0x0100, {}, 0x81,
       BridgeMode({{5200, 3888}, {2592, 1944}, {1728, 1296}}, 4), false, Run::BridgeWord, {}, 10, 11,
       {{0xFFFF, 0x1252}}},
      {{0x1252, 0x1253}, Bus::Ports, 0x0400, 0x0100, {}, 0x81,
       BridgeMode({{4880, 3720}, {2448, 1836}, {1632, 1224}}, 60), false, Run::BridgeWord, {}, 10, 11,
       {{0xFFFF, 0x1252}}},
      // The triggered models: S04 reads one size; S29's bridge windows the frame (0x0800 in
      // groups of four, 0x0900 lines). In trigger mode frames wait for a pulse.
      {{0x14D2, 0x14D3}, Bus::Ports, 0x0400, 0x0100, {}, 0x81,
       [] {
         Rule r{.window = Window::Mode, .wideByBridge = true, .trailer = 68, .seqBack = 20};
         r.modes = {{1920, 1200}};
         return r;
       }(),
       false, Run::BridgeWord, {}, 10, 11, {{0xFFFF, 0x174A}}, true, {{0x0200, 1}}},
      {{0x14B0, 0x14B1}, Bus::Ports, 0x0400, 0x0100, {}, 0x81, Registers(Window::BridgeRegs, 0x0800, 0x0900, 4, 68, 20),
       false, Run::BridgeWord, {{}, {kHoldS29}}, 10, 11, {{0xFF00, 0x541A}, {0xFE00, 0x0100}, {0x1294, 85}}, true, {{0x0200, 1}}},
      // K02, K03 and K04: the bridge crops (K02 in pixels, K03 and K04 in groups of four).
      {{0x1106}, Bus::Cmos, 0x0100, 0x0100, {{0x301E, 0xB200}}, 0x82, Registers(Window::BridgeRegs, 0x8200, 0x8400, 1, 0),
       false, Run::BridgeWord, {kSensorPage3000, {kHoldK02}}},
      {{0x1107}, Bus::Cmos, 0x0100, 0x0100, {{0x3016, 0x0900}}, 0x82, Registers(Window::BridgeRegs, 0x8200, 0x8400, 4, 0),
       false, Run::BridgeWord, {kSensorPage3000, {kHoldK03}}},
      {{0x1381}, Bus::Cmos, 0x0100, 0x0100, {{0x3016, 0x0900}}, 0x82, Registers(Window::BridgeRegs, 0xA200, 0xA400, 4, 0),
       false, Run::BridgeWord, {kSensorPage3000, {kHoldK03}}},
      // The sensors with the standard output-size registers (0x034C, 0x034E), streaming by mode
      // select: K09, K24, K11, K26 (one byte behind each image), K20, K13 and Q17.
      {{0xC850, 0xD850, 0x3850, 0x4850, 0xC010, 0xD010, 0x3010, 0x4010}, Bus::Cmos, 0x0100, 0x0100, {}, 0x81,
       Registers(Window::SensorRegs, 0x034C, 0x034E, 1, 1, 4, false), false, Run::ModeSelect,
       {kStandardPages, {kTenMpHold}}},
      {{0xC014, 0xD014}, Bus::Cmos, 0x0100, 0x0100, {{0x0000, 0x2E00}}, 0x81, StandardSize(), false, Run::ModeSelect,
       {kStandardPages, {kTenMpHold}}},
      {{0x6117, 0x6217}, Bus::Cmos, 0x0100, 0x0002, {{0x0000, 0x2E00}}, 0x81, StandardSize(), false,
       Run::ModeSelect, {kStandardPages, {kTenMpHold}}},
      // Q17's second product and its twin: K13's second product, the four extra columns cropped
      // away by the bridge's register 0.
      {{0x6317, 0x6417}, Bus::Cmos, 0x0100, 0x0002, {{0x0000, 0x2E00}}, 0x81,
       [] {
         Rule r = StandardSize();
         r.bridgeCropsWidth = true;
         return r;
       }(),
       false, Run::ModeSelect, {kStandardPages, {kTenMpHold}}},
      // K06 and K23: 16-bit registers; the odd increment (0x30A2) skips to half size; bit 2 of
      // 0x301A streams; frames carry one byte more on devices above revision 2.
      {{0xC310, 0xD310, 0x3310, 0x4310}, Bus::Cmos, 0x0100, 0x0100, {}, 0x81,
       SensorMode(0x30A2, {1, 3}, {{2048, 1534}, {1024, 770}}, 1), false, Run::StreamBit, {kPage3000, {}}},
      // K20: the standard output size under the grouped-parameter hold, streaming by 0x301A;
      // a soft reset stops it.
      {{0xF010}, Bus::Cmos, 0x0100, 0x0100, {{0x0000, 0x2C00}}, 0x82, StandardSize(), false, Run::StreamBit,
       {kStandardPages, {kTenMpHold}}, 10, 11, {}, false, {{0x0103, 0x0100}}},
      // Q09, Q11 and Q19: the windowed 10 MP sensor, the same way.
      {{0x6109, 0x6111, 0x6119}, Bus::Cmos, 0x0100, 0x0002, {{0x0000, 0x2C00}}, 0x82, StandardSize(), false,
       Run::StreamBit, {kStandardPages, {kTenMpHold}}, 10, 11, {}, false, {{0x0103, 0x0100}}},
      // K13's second product and its twin: the sensor reads four columns more, which the
      // bridge's register 0 crops away.
      {{0xCB14, 0xDB14}, Bus::Cmos, 0x0100, 0x0100, {{0x0000, 0x2E00}}, 0x81,
       [] {
         Rule r = StandardSize();
         r.bridgeCropsWidth = true;
         return r;
       }(),
       false, Run::ModeSelect, {kStandardPages, {kTenMpHold}}},
      // K22 and Q13: K13's sensor on another board; the device reads its status bit set (the
      // second variant) and cuts the four extra columns itself.
      {{0xF014, 0x6113}, Bus::Cmos, 0x0100, 0x0002, {{0x0000, 0x2E00}}, 0x82,
       [] {
         Rule r = StandardSize();
         r.cutColumns = 4;
         return r;
       }(),
       false, Run::ModeSelect, {kStandardPages, {kTenMpHold}}},
      // The 5 MP sensor of K07, Q14, K18 and Q07: 8-bit addresses; the last column and row of
      // the window in 0x04 and 0x03, reduced by the skip of the address mode (0x22); it has no
      // run word of its own, so frames follow the camera's stream commands. K07 and Q14 read a
      // byte more on devices above revision 2.
      {{0xC510, 0xD510, 0x6114, 0x3511, 0x6214, 0x4511}, Bus::Cmos, 0x0100, 0x0100, {}, 0x81, FiveMpWindow(1), false,
       Run::StreamCommand, {kBytePage, {}}},
      {{0xF510, 0x6107, 0x6307}, Bus::Cmos, 0x0100, 0x0100, {}, 0x82, FiveMpWindow(0), false, Run::StreamCommand,
       {kBytePage, {}}},
      // K14: 16-bit registers; 0x3032 bins to half size; bit 2 of 0x301A or the mode select
      // streams.
      {{0xF132}, Bus::Cmos, 0x0100, 0x0100, {{0x3000, 0x2402}}, 0x82,
       SensorMode(0x3032, {0, 2}, {{1280, 960}, {640, 480}}, 0), false, Run::StreamBit,
       {{{0x0100, 0x0100}, {0x3000, 0x3FFF}}, {}}},
      // K15 and Q03, read and written by request 18 and 19: 8-bit addresses, the read mode
      // (0x20) halves or quarters the 1280 x 1024 window; no run word of its own.
      {{0xF130, 0x6103}, Bus::Cmos, 0x0100, 0x0100, {}, 0x82, K15Modes(), false, Run::StreamCommand,
       {kBytePage, {}}, 18, 19},
      // K16 and Q04: 8-bit values at 16-bit addresses, the output size in byte pairs from
      // 0x3208 (width) and 0x320A (height); the mode select streams, a soft reset stops.
      {{0x1207, 0x6104}, Bus::Cmos, 0x0100, 0x0100, {}, 0x82,
       [] {
         Rule r = Registers(Window::SensorRegs, 0x3208, 0x320A, 1, 0, 4, false);
         r.bytePairs = true;
         return r;
       }(),
       false, Run::ModeSelect, {{{0x0000, 0x0FFF}, {0x3000, 0x5FFF}}, {}}},
      // K17, Q06 and Q18: the 3 MP and 2 MP sensors of the same register set as the 5 MP one
      // (address mode 0x22 skips by its low bits plus one).
      {{0xF310, 0x6106, 0x6118}, Bus::Cmos, 0x0100, 0x0100, {}, 0x82, FiveMpWindow(0), false, Run::StreamCommand,
       {kBytePage, {}}},
      // Q02: 8-bit addresses, its chip id in 0x0000; the read mode (0x20) halves the picture.
      {{0x6102, 0x6302}, Bus::Cmos, 0x0100, 0x0100, {{0x0000, 0x8243}}, 0x82,
       [] {
         Rule r = SensorMode(0x20, {0x1000, 0x1018}, {{1280, 1024}, {640, 512}}, 0);
         r.wideByBridge = false;
         return r;
       }(),
       false, Run::StreamCommand, {kBytePage, {}}},
      // Q05 on the C2630 chip: a sensor without a hold, its picture cut by the chip.
      {{0x6105}, Bus::Cmos, 0x0100, 0x0002, {{0x3107, 0xCB00}, {0x3108, 0x1700}}, 0x81,
       {Window::ChipFormat, false, 0}, true, Run::StreamCommand, {kQ05Pages, {}}},
  };
  return profiles;
}

const Profile* ProfileOf(uint16_t pid) {
  for (const Profile& p : Profiles())
    for (uint16_t q : p.products)
      if (q == pid) return &p;
  return nullptr;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

SimModelCamera::~SimModelCamera() {
  frames.reset();
  sensor.reset();
}

namespace {
// A sensor reads a resolution out at the row's rate for it: a frame at the rate of the
// resolution nearest its size (sensors that read a few rows or columns more than the picture,
// and regions, take the rate of the readout they are nearest to).
uint64_t ReadoutUs(const DeviceModel& row, const SimFrameSource::Geometry& g) {
  uint32_t rate = 0;
  double nearest = 0;
  const double area = std::max(1.0, double(g.width) * g.height);
  for (uint32_t i = 0; row.restable && i < row.preview && i < kMaxResolutions; ++i) {
    const ResolutionEntry& r = row.restable[i];
    const double apart = std::abs(std::log(std::max(1.0, double(r.width) * r.height) / area));
    if (r.rate && (!rate || apart < nearest)) {
      rate = r.rate;
      nearest = apart;
    }
  }
  return rate ? 1000000u / rate : 0;
}
}  // namespace

std::unique_ptr<SimModelCamera> MakeModelCamera(uint16_t pid, bool paced) {
  const Profile* p = ProfileOf(pid);
  const DeviceModel* row = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, pid);
  if (!p || !row) return nullptr;
  auto c = std::make_unique<SimModelCamera>();
  c->dev = std::make_shared<SimUsbCamera>(kMakerUsbVendorId, pid, p->revision);
  c->dev->SetReg(0xFEFF, p->bridgeVersion);
  c->sensor = std::make_unique<SimUsbSensor>(*c->dev, p->bus);
  c->sensor->SetBridgeIdentity(0xFEFF, p->bridgeVersion);
  c->sensor->SetCmosCodes(p->cmosRead, p->cmosWrite);
  for (const Identity& id : p->sensorIds) c->sensor->SetSensorIdentity(id.reg, id.value);
  for (const Identity& id : p->bridgeIds) c->sensor->SetBridgeIdentity(id.reg, id.value);
  c->sensor->SetChecks(p->checks);
  c->sensor->SetFrameRule(p->frame);
  SimUsbSensor* sensor = c->sensor.get();
  c->frames = std::make_unique<SimFrameSource>(*c->dev, [sensor] { return sensor->FrameGeometry(); }, p->endpoint);
  if (p->blockPlan) c->frames->UseBlockPlan(uint32_t(row->usbblocksize));
  c->sensor->GateOnRun(p->run, p->endpoint);
  if (p->trigger) c->sensor->TriggerFrames(*c->frames);
  for (const Identity& stop : p->stops) c->sensor->StopsOn(stop.reg, stop.value);
  if (p->temperatureWord) c->dev->SetSensorTemperatureRaw(p->temperatureWord);
  // A frame takes its readout's time or its exposure, whichever is longer.
  if (paced)
    c->frames->Pace([row, sensor, pid](const SimFrameSource::Geometry& g) {
      uint64_t exposure = 0;
      ExposureUs(pid, *sensor, exposure);
      return std::max(ReadoutUs(*row, g), exposure);
    });
  return c;
}

std::vector<uint16_t> SimulatedModelProducts() {
  std::vector<uint16_t> out;
  for (const Profile& p : Profiles()) out.insert(out.end(), p.products.begin(), p.products.end());
  return out;
}

std::vector<uint16_t> ModelProductsNamed(const std::string& list, std::vector<std::string>* unknown) {
  std::vector<uint16_t> out;
  const ModelTable& table = ModelTable::Instance();
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string item = Trim(list.substr(at, end - at));
    at = end + 1;
    if (item.empty()) continue;
    uint16_t pid = 0;
    for (size_t i = 0; i < table.RegisteredCount() && !pid; ++i) {
      const DeviceModel* m = table.Pointers()[i];
      if (m && m->name && win::Utf16ToUtf8(m->name) == item) pid = m->pid[0];
    }
    if (!pid) {
      char* stop = nullptr;
      const unsigned long v = std::strtoul(item.c_str(), &stop, 16);
      if (stop && *stop == 0 && v > 0 && v <= 0xFFFF && table.FindByUsbId(kMakerUsbVendorId, uint16_t(v)))
        pid = uint16_t(v);
    }
    if (pid)
      out.push_back(pid);
    else if (unknown)
      unknown->push_back(item);
  }
  return out;
}

}  // namespace sim
