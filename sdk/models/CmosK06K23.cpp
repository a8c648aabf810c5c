/*
 * Drives a sensor whose exposure is a number of lines at a pixel clock set by the speed level.
 * SetLineLength picks the line by link and resolution, SetSpeed sets the PLL, and ExposeAt
 * combines both, lengthening the line when the count outgrows its register. The line in use is
 * shared through lineLength_ and writtenLineClocks_, so SetStillMode sets line and PLL before it
 * writes the still's exposures.
 */
#include "sdk/models/CmosK06K23.h"

namespace {

constexpr uint16_t kStartK06K23[] = {0x301A, 0x00D8, kRegPause, 100, 0x3021, 0x0100, kRegPause, 30, 0x301A, 0x10D8,
                                     0x30B0, 0x0000, 0x3064, 0x1902, 0x31AC, 0x0C0C, 0x3082, 0x0009, 0x30BA, 0x06EC,
                                     0x3064, 0x1802, 0x31AE, 0x0301, 0x301A, 0x10D0, kRegPause, 100, 0x301E, 0x0000,
                                     0x302A, 0x0006, 0x302E, 0x000A, 0x3030, 0x0093, 0x302C, 0x0001, kRegPause, 100};

// Gain thresholds (percent, below which the code applies); 30 above the last.
constexpr struct {
  uint16_t below, code;
} kGainSteps[] = {{104, 6},  {108, 7},  {113, 8},  {118, 9},  {123, 10}, {130, 11}, {137, 12}, {144, 13}, {153, 14},
                  {162, 15}, {173, 16}, {186, 18}, {200, 20}, {217, 22}, {236, 24}, {260, 26}, {289, 28}};

}  // namespace

// Lines are time x clock (MHz) / line clocks, rounded to nearest: 10000 us at level 0 with 2300
// clocks gives 348. A line length of zero, or a count past 32 bits, gives 0 lines.
HRESULT UsbModelK06::ExposeAt(unsigned us, unsigned level) {
  const uint64_t clock = level == 0 ? 80 : level == 1 ? 90 : 98;
  uint64_t line = lineLength_;
  uint64_t lines = line ? (uint64_t(us) * clock + line / 2) / line : 0;
  if (lines > 0xFFFFFFFFull) lines = 0;
  // The register holds 16 bits: longer exposures go in longer lines.
  while (lines > 0xFFFF) {
    // Halving the count while doubling the line keeps the time, less the bit shifted out: 2000000
    // us at 98 MHz is 85217 lines of 2300, written as 42608 lines of 4600.
    lines >>= 1;
    line <<= 1;
  }
  // 0x300C takes half the line clocks and is written only on a change. A lengthened line stays in
  // lineLength_ for later exposures until SetLineLength sets it anew.
  if (line != writtenLineClocks_) {
    lineLength_ = writtenLineClocks_ = uint32_t(line);
    SensorWrite(0x300C, uint16_t(line / 2));
  }
  return SensorWrite(0x3012, uint16_t(lines));
}

HRESULT UsbModelK06::SetExpoGain(unsigned short gain) {
  uint16_t code = 30;
  // The first threshold above the gain wins, so the table must stay ascending: 150 passes 144,
  // stops at 153 and gets 14; 289 and up keep 30.
  for (const auto& s : kGainSteps)
    if (gain < s.below) {
      code = s.code;
      break;
    }
  return SensorWrite(0x3060, code);
}

HRESULT UsbModelK06::SetSpeed(unsigned short level) {
  SensorWrite(0x301A, 0x10D8);
  PauseMs(100);
  // These values are 120, 135 and 147, each 1.5 times the clock ExposeAt uses for the same level;
  // change both together.
  SensorWrite(0x3030, level == 0 ? 0x78 : level == 1 ? 0x87 : 0x93);
  PauseMs(100);
  return SensorWrite(0x301A, 0x10DC);
}

HRESULT UsbModelK06::SetLineLength() {
  const uint8_t res = Resolution();
  const uint16_t a = !Model() || (Model()->flag & FLAGS_USB3) ? 1150 : res == 0 ? 3000 : res == 1 ? 1500 : 2500;
  lineLength_ = writtenLineClocks_ = 2u * a;
  return SensorWrite(0x300C, a);
}

void UsbModelK06::ApplyReadoutMode() {
  const uint8_t res = Resolution();
  const ResolutionSize& size = ResolutionRow();
  const bool known = res < 2;
  // First and last positions are inclusive: 134 to 2181 is 2048 columns, 6 to 1539 is 1534 rows.
  // At half size, two of every four from 134 to 2179 and from 6 to 1543 leave 1024 by 770.
  const uint16_t table[] = {0x30A2, uint16_t(res == 1 ? 3 : 1),
                            0x30A6, uint16_t(res == 1 ? 3 : 1),
                            0x3004, uint16_t(known ? 134 : 0),
                            0x3008, uint16_t(res == 0 ? 2181 : res == 1 ? 2179 : size.width),
                            0x3002, uint16_t(known ? 6 : 0),
                            0x3006, uint16_t(res == 0 ? 1539 : res == 1 ? 1543 : size.height),
                            0x300A, uint16_t(res == 0 ? 1560 : res == 1 ? 800 : size.height + 160),
                            0x3040, 0,
                            0x301A, 0x10DE,
                            kRegPause, 10};
  SensorTable(table);
}

HRESULT UsbModelK06::InitSensor() {
  HRESULT hr = SensorTable(kStartK06K23);
  if (FAILED(hr)) return hr;
  ApplyReadoutMode();
  SetLineLength();
  ReapplySpeed();
  longFrame_ = GetRevision() > 2;
  return S_OK;
}

void UsbModelK06::StopSensor() {
  bLegacyInit(0);
  PauseMs(10);
  SensorWrite(0x301A, 0x10C8);
  PauseMs(20);
}

void UsbModelK06::SetStillMode(uint8_t resolution, bool entering, bool) {
  SelectResolution(resolution);
  PauseMs(10);
  // Starts from the resolution's own line again, since a long exposure may have stretched it.
  SetLineLength();
  if (entering) {
    SetSpeed(0);  // the slowest PLL
    PauseMs(5);
    ForPipelineExposures([this](uint32_t t) { ExposeAt(t, 0); });
  } else {
    ReapplySpeed();
  }
  ApplyReadoutMode();
  PauseMs(20);
}

int UsbModelK06::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  return ReadImageTwiceForStill(frame, width, height, stop, longFrame_ ? 1 : 0);
}
