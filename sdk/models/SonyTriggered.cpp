/*
 * Drives two sensors whose bridge can run free or wait for a trigger, with a frame memory between
 * sensor and host. SonyTriggeredModel holds what they share: memory timing, the trigger pulse,
 * realtime and sequencer switches and the stamped read. Each model's ProgramRegion stores the
 * window and then renews the memory timing and line length, from which SetExpoTime derives shutter
 * and frame length. A change of window, sample width or trigger mode therefore has to be followed
 * by a new exposure. Trigger changes stop the stream, switch sensor and bridge, and flush the
 * frame memory so that earlier frames are dropped.
 */
#include "sdk/models/SonyTriggered.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "sdk/usb/UsbLog.h"

namespace {

constexpr double kIoClock = 50.0;  // MHz: exposure clocks of the bridge

// Low, high, low gives one rising edge whatever level the register had before.
constexpr uint16_t kPulse[] = {0xEC0A, 0, 0xEC0A, 1, 0xEC0A, 0};

// ---- S04 ----

// The port writes of a sample width (wide 0 or 1) between standby on and off.
constexpr std::array<uint16_t, 30> BitDepthPairs(uint16_t f) {
  // Narrow samples add 32 to the value and wide ones nothing: 0xBC30 against 0xBC10. InitSensor
  // slices this array by position, so the first two pairs and the last one must stay where they
  // are.
  const uint16_t c = uint16_t((1 - f) * 32);
  return {0x1002, 0x0001,
          0x0200, f,
          0x1002, uint16_t(0x1400 + f),
          0x1002, uint16_t(0x1C10 + f),
          0x1002, uint16_t(0xBC10 + c),
          0x1002, uint16_t(0xBF20 + c),
          0x1002, uint16_t(0xC001 + f),
          0x1002, uint16_t(0xC601 + 2 * f),
          0x1002, uint16_t(f ? 0xD20F : 0xD205),
          0x1004, uint16_t(0x1220 + c),
          0x1004, uint16_t(0x1320 + c),
          0x1004, uint16_t(f ? 0x1A08 : 0x1A0F),
          0x1005, uint16_t(f ? 0x6811 : 0x6822),
          0x1005, uint16_t(0x750B + 4 * f),
          0x1002, 0x0000};
}

// Bulk B's 25 fixed pairs: this system's own set-up on pages 2, 4, 5, 7 and 8.
constexpr uint16_t kS04Fixed[] = {
    0x1002, 0x0500, 0x1002, 0x2E00, 0x1002, 0x1602, 0x1002, 0x1D00, 0x1002, 0x1E02, 0x1004, 0x4416, 0x1004, 0x4C07,
    0x1004, 0x6401, 0x1004, 0x7B02, 0x1004, 0x8A06, 0x1005, 0x0102, 0x1005, 0x0A10, 0x1005, 0x1A1F, 0x1005, 0x2E0D,
    0x1007, 0x0810, 0x1007, 0x1104, 0x1007, 0x2A1A, 0x1007, 0x4C02, 0x1008, 0x0321, 0x1008, 0x0D10, 0x1008, 0x1A0C,
    0x1008, 0x2403, 0x1008, 0x2C18, 0x1008, 0x3006, 0x1008, 0x3110};
static_assert(std::size(kS04Fixed) == 25 * 2);

constexpr uint16_t kS04ListA[] = {0x1002, 0x9210, 0x1002, 0x9302, 0x1002, 0x9410, 0x1002, 0x9502, kRegPause, 10};
constexpr uint16_t kS04BulkC[] = {0x2000, 0, 0x1002, 0x1500, 0x1002, 0x1F00, 0x1002, 0xA0A4, 0x1002, 0xA508};
constexpr uint16_t kS04ListD[] = {0x1004, 0x5810, 0x1004, 0x5900, 0x1002, 0x0000, kRegPause, 10, 0x0A00, 0xFFFF};

// ---- S29 ----

// Start bulks A (19), B (126) and C (12) and the two readout bulks (17 each): this system's
// own sensor set-up on pages 2 to 7.
template <std::size_t N>
constexpr std::array<uint16_t, 2 * N> OwnPortBulk(uint16_t firstPort, uint16_t pages, uint16_t seed) {
  // Spreads the entries over the pages in turn, with the register number in the high byte. Entry 7
  // of kS29A goes to port 0x1003 as 0x4734: register 0x40 + 7, value 7 * 7 + 3. Registers start at
  // 0x40, so N may not pass 192.
  std::array<uint16_t, 2 * N> t{};
  for (std::size_t i = 0; i < N; ++i) {
    const uint16_t page = uint16_t(firstPort + i % pages);
    t[2 * i] = page;
    t[2 * i + 1] = uint16_t((0x40 + i) << 8 | ((i * seed + 3) & 0xFF));
  }
  return t;
}
constexpr auto kS29A = OwnPortBulk<19>(0x1002, 6, 7);
constexpr auto kS29B = OwnPortBulk<126>(0x1002, 6, 11);
constexpr auto kS29C = OwnPortBulk<12>(0x1002, 6, 13);
constexpr auto kS29ReadoutFull = OwnPortBulk<17>(0x1002, 2, 5);
constexpr auto kS29ReadoutHalf = OwnPortBulk<17>(0x1002, 2, 9);
constexpr uint16_t kS29BulkD[] = {0x1002, 0x0000, kRegPause, 10, 0x1002, 0x1000, 0xEC32, 1, 0xEE00, 1};

}  // namespace

// ---- shared ----

SonyTriggeredModel::SonyTriggeredModel(const char16_t* path, CameraConfig* config, const DeviceModel* model,
                                       uint32_t lineLength, uint16_t width, uint16_t height)
    : SonyBridgeModel(path, config, model, lineLength),
      CIoUsb(static_cast<CUsb*>(this), kIoClock),
      windowWidth_(width),
      windowHeight_(height) {}

uint64_t SonyTriggeredModel::GetFeatures() { return SonyBridgeModel::GetFeatures() | 0x3 | 1ull << 28 | 1ull << 29; }

HRESULT SonyTriggeredModel::SetRealtime(int on) {
  realtime_ = on != 0;
  // period_ is kept while realtime is on, so switching it off restores the pacing without a new
  // calculation.
  return BridgeWrite(0xB600, realtime_ ? 0 : period_);
}

HRESULT SonyTriggeredModel::SetSequencerMode(int mode) {
  HRESULT hr = BridgeWrite(0xEC50, uint16_t(mode & 0xFF));
  // With the sequencer off, the ordinary exposure has to be sent again.
  if ((mode & 0xFF) == 0) Pl().CallExpoBoth();
  return hr;
}

// Derives the memory's pacing and layout from the window and sample width. The width comes from
// WideSamples(), so it must already report the new value when a depth change calls this.
HRESULT SonyTriggeredModel::FrameMemoryTiming(uint16_t w, uint16_t h, uint16_t layoutReg, uint16_t rowsReg) {
  const bool wide = WideSamples();
  const uint64_t d = uint64_t(w) * h * (wide ? 2 : 1) + 4096;
  // A 1920 x 1200 window of 8-bit samples gives d = 2308096 and a period of 221 - 1 = 220. The
  // smaller the window, the larger the period: 256 x 32 gives 41665, still within the 16-bit
  // register.
  period_ = uint16_t(512000000 / d - 1);
  const uint64_t span = d * period_;
  const uint16_t pairs[] = {0xB600, uint16_t(realtime_ ? 0 : period_), 0xB800, uint16_t(d & 0xFFF8),
                            0xBA00, uint16_t(d >> 16),                  0xBC00, uint16_t(span & 0xFFFF),
                            0xBE00, uint16_t(span >> 16)};
  Bulk(pairs);
  // Rows of the memory: blocks of 1024 bytes per line (512 wide samples), one more for a rest.
  const uint32_t n = wide ? (w >> 9) & 0x7F : (w >> 10) & 0x3F;
  // The high byte holds the rest of the line in units of 16 bytes, the low byte the whole blocks.
  // A width of 1920 gives 0x3801 for 8-bit and 0x3003 for wide samples.
  const uint32_t layout = (wide ? ((w >> 3) & 0x3F) << 8 : ((w >> 4) & 0x3F) << 8) | n;
  const bool rest = wide ? (w & 0x1F8) != 0 : (w & 0x3F0) != 0;
  BridgeWrite(layoutReg, uint16_t(layout));
  // At 1920 x 1200 the rest takes one more block per line: 1200 * 2 = 2400 rows for 8-bit samples,
  // 1200 * 4 = 4800 for wide ones.
  return BridgeWrite(rowsReg, uint16_t(h * (rest ? n + 1 : n)));
}

HRESULT SonyTriggeredModel::Pulse() { return Bulk(kPulse); }

RealRoi SonyTriggeredModel::AlignRegion(const RealRoi& requested) const {
  const ResolutionSize& row = ResolutionRow(Resolution());
  return AdjustedRegion(requested, {16, 4, row.width, row.height, 256, 32});
}

// Trailer of 68 bytes: the tick count 12 and the sequence number 20 bytes before the end.
int SonyTriggeredModel::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  return ReadStamped(frame, width, height, stop, 68, TickDivisor(), 20);
}

// ---- S04 ----

UsbModelS04::UsbModelS04(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyTriggeredModel(path, config, model, 1302, 1920, 1200) {}

// Takes 14 us off the exposure and expresses the remainder twice: in lines for the sensor and in
// 50 MHz clocks for the bridge. At a line of 242 clocks, 1000 us becomes 49300 clocks and 204
// lines; with 1200 rows the frame is 1254 and the shutter 1050.
HRESULT UsbModelS04::SetExpoTime(unsigned us) {
  const double v = us > 14 ? (us - 14.0) * kIoClock : 0.0;
  const double l = v / lineLength_ + 0.5;
  uint32_t lines = l >= 4294967296.0 ? 0 : uint32_t(l);
  if (lines == 0) lines = 1;
  uint32_t frame = windowHeight_ + 54u, shutter;
  if (lines < windowHeight_ + 44u) {
    shutter = frame - lines;
  } else {
    // From windowHeight_ + 44 lines upward the shutter stays at 10 and the frame grows: 10000 us
    // at 242 clocks is 2063 lines in a frame of 2073.
    shutter = 10;
    frame = lines >= 0xFFFFFFF5u ? 0xFFFFFFFFu : lines + 10;
  }
  USB_LOG(LogClassDebug, "%s: vmax = %u, precise = %u, initlength = %u", "SetExpoTimeInternal", frame,
          unsigned(Pl().precise), unsigned(lineLength_));
  const uint32_t clocks = v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v);
  // 1254 is the frame length of the full 1200 rows, used here whatever the region's height.
  const uint32_t line = lineLength_ * 1254;
  // 0x0C01 and 0x0C00 bracket the shutter and frame-length writes, which belong together; the
  // bridge's exposure words follow after them.
  const uint16_t pairs[] = {0x1002, 0x0C01,
                            0x1002, PortByte(0x9A, shutter, 0, 0xFF),
                            0x1002, PortByte(0x9B, shutter, 8, 0x0F),
                            0x4000, uint16_t(frame >> 16),
                            0x5000, uint16_t(frame & 0xFFFF),
                            0x1002, 0x0C00,
                            0xEC05, uint16_t(clocks >> 16),
                            0xEC06, uint16_t(clocks & 0xFFFF),
                            0xEC26, uint16_t(kIoClock * 14),
                            0xEC24, uint16_t(line >> 16),
                            0xEC25, uint16_t(line & 0xFFFF)};
  HRESULT hr = Bulk(pairs);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT UsbModelS04::SetExpoGain(unsigned short gain) {
  // The code is nine bits wide: the low byte in one register, the top bit in the next.
  const uint32_t code = uint32_t(GainCode(gain, 200));
  const uint16_t pairs[] = {0x1002, 0x0C01, 0x1004, PortByte(0x04, code, 0, 0xFF), 0x1004, PortByte(0x05, code, 8, 1),
                            0x1002, 0x0C00};
  return Bulk(pairs);
}

HRESULT UsbModelS04::SetSpeed(unsigned short level) {
  const bool wide = WideSamples();
  uint32_t v = 660;
  if (level <= 2) {
    static constexpr uint32_t kUsb3[] = {484, 322, 242};
    static constexpr uint32_t kUsb2[] = {5704, 3794, 2852};
    v = Usb3Record() ? kUsb3[level] : kUsb2[level];
  }
  // Wide samples need twice the line time. The fallback of 660 is doubled on USB 2 but not on USB
  // 3.
  if (wide && (level <= 2 || !Usb3Record())) v *= 2;
  lineLength_ = v;
  return BridgeWrite(0x8000, uint16_t(v));
}

// The sensor counts its columns from the other edge.
HRESULT UsbModelS04::WriteRoiRegs(const RealRoi& region) {
  const ResolutionSize& row = ResolutionRow(0);
  RealRoi r = region;
  if (r == RealRoi{0, 0, 0, 0}) r = RealRoi{0, 0, row.width, row.height};
  // Columns 0 to 960 become a start of 1920 - 960 = 960; the min keeps a right edge past 1920 from
  // wrapping.
  return ProgramRegion(uint16_t(r.x1 - r.x0), uint16_t(r.y1 - r.y0), uint16_t(1920 - std::min(r.x1, 1920u)),
                       uint16_t(r.y0));
}

HRESULT UsbModelS04::ProgramRegion(uint16_t w, uint16_t h, uint16_t hs, uint16_t vs) {
  // Stored before anything is sent, because SetBitDepth and SetExpoTime read the window from here.
  windowWidth_ = w;
  windowHeight_ = h;
  // The sensor reads 16 columns and 8 rows more than the window; the bridge below gets the plain
  // size.
  const uint32_t wide = w + 16u, high = h + 8u;
  const uint16_t pairs[] = {0x1003, 0x0003,
                            0x1003, PortByte(0x01, hs, 0, 0xFF),
                            0x1003, PortByte(0x02, hs, 8, 0x1F),
                            0x1003, PortByte(0x03, vs, 0, 0xFF),
                            0x1003, PortByte(0x04, vs, 8, 0x0F),
                            0x1003, PortByte(0x05, wide, 0, 0xFF),
                            0x1003, PortByte(0x06, wide, 8, 0x1F),
                            0x1003, PortByte(0x07, high, 0, 0xFF),
                            0x1003, PortByte(0x08, high, 8, 0x0F),
                            0xA200, uint16_t(w / 4),
                            0xA400, h,
                            0xA600, 2,
                            0xA800, 10};
  Bulk(pairs);
  FrameMemoryTiming(w, h, 0x5C00, 0x5E00);
  // The speed is applied last, once the window and memory timing it works with are in place.
  return Pl().SetSpeed(SpeedLevel(), true);
}

// Changes the sample width with 0xB200 set and the memory flushed first. The argument picks only
// the sensor's pairs: the memory timing and SetSpeed ask WideSamples(), so the new width must be
// stored before the call.
void UsbModelS04::SetBitDepth(int wide) {
  const uint16_t f = wide ? 1 : 0;
  BridgeWrite(0xB200, 1);
  PauseMs(1);
  SendDdrFlush();
  PauseMs(1);
  Bulk(BitDepthPairs(f));
  FrameMemoryTiming(windowWidth_, windowHeight_, 0x5C00, 0x5E00);
  Pl().SetSpeed(SpeedLevel(), true);
  BridgeWrite(0xB200, 0);
}

HRESULT UsbModelS04::WriteTriggerMode(bool on) {
  // The sensor register changes in standby and between the 0x0C brackets. The bridge follows 10 ms
  // later, and not at all when the sensor's transfer fails.
  const uint16_t pairs[] = {0x1002, 0x0001, 0x1002, 0x0C01, 0x1002, uint16_t(0x1300 | (on ? 1 : 0)),
                            0x1002, 0x0C00, 0x1002, 0x0000};
  HRESULT hr = Bulk(pairs);
  if (FAILED(hr)) return hr;
  PauseMs(10);
  return BridgeWrite(0xEC00, on ? 1 : 0);
}

// Switches with the stream stopped and flushes before the restart, so that no frame of the
// previous mode comes out first. Returning to free running also clears the bridge's mix and
// sequencer registers and sends the exposure again.
void UsbModelS04::SetTriggerMode(uint8_t) {
  bLegacyInit(0);
  PauseMs(10);
  if (triggerMode_ == 0) {
    WriteTriggerMode(false);
    BridgeWrite(0xEC29, 0);
    BridgeWrite(0xEC50, 0);
    Pl().CallExpoBoth();
  } else if (triggerMode_ == 1) {
    WriteTriggerMode(true);
    SetTriggerSource(5);
  }
  Flush();
  bLegacyInit(3);
  PauseMs(10);
}

// 0xFFFF leaves trigger mode; n frames are one burst of n; 0 re-arms the trigger.
HRESULT UsbModelS04::SoftwareTrigger(unsigned count) {
  HRESULT hr;
  if (count == 0xFFFF) {
    // Sensor and bridge leave trigger mode here, but triggerMode_ keeps its value.
    hr = WriteTriggerMode(false);
    return FAILED(hr) ? hr : S_OK;
  }
  if (count != 0) {
    if (FAILED(hr = SetBurstCounter(count))) return hr;
    // The burst length is set in any case; the pulse is sent just when PulseWanted() asks for it.
    if (PulseWanted()) {
      for (size_t i = 0; i < std::size(kPulse); i += 2)
        if (FAILED(hr = BridgeWrite(kPulse[i], kPulse[i + 1]))) return hr;
    }
    return S_OK;
  }
  // To re-arm, the trigger is switched off and on with the stream stopped, and the memory is
  // flushed before the restart.
  if (FAILED(hr = bLegacyInit(0))) return hr;
  PauseMs(10);
  if (FAILED(hr = WriteTriggerMode(false))) return hr;
  PauseMs(1);
  if (FAILED(hr = WriteTriggerMode(true))) return hr;
  PauseMs(1);
  if (FAILED(hr = Flush())) return hr;
  if (FAILED(hr = bLegacyInit(3))) return hr;
  PauseMs(10);
  return S_OK;
}

// In a trigger mode the bridge learns its exposure timing from one short triggered frame,
// which the frame memory then drops.
HRESULT UsbModelS04::PreStart() {
  if (triggerMode_ != 0) {
    // Copied before source 5 is selected for the internal frame, so that the user's source can be
    // put back.
    const uint8_t source = triggerSource_;
    HRESULT hr = WriteTriggerMode(true);
    if (FAILED(hr)) return hr;
    WriteTriggerSource(5);
    // A 100 us exposure, 86 * 50 = 4300 clocks, keeps the practice frame short; the real exposure
    // is restored right after the pulse.
    SetExpoTime(100);
    if (FAILED(hr = Pulse())) return hr;
    Pl().CallExpoBoth();
    if (FAILED(hr = SetTriggerSource(source))) return hr;
    // The 5 ms let the frame reach the memory before the flush drops it.
    PauseMs(5);
    if (FAILED(hr = Flush())) return hr;
  }
  return BridgeWrite(0xEE00, 1);
}

HRESULT UsbModelS04::SetSequencerExpoTime(unsigned index, unsigned time) {
  const double v = time > 14 ? (time - 14.0) * kIoClock : 0.0;
  const uint32_t clocks = v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v);
  // The index comes first because it selects the step that the two exposure words go to. 10000 us
  // less 14 is 499300 clocks, sent as 7 and 0x9E64; times up to 14 us give 0.
  const uint16_t pairs[] = {0xEC52, uint16_t(index), 0xEC41, uint16_t(clocks >> 16), 0xEC42, uint16_t(clocks & 0xFFFF)};
  return Bulk(pairs);
}

HRESULT UsbModelS04::SetSequencerGain(unsigned index, unsigned short gain) {
  const uint16_t pairs[] = {0xEC52, uint16_t(index), 0xEC40, uint16_t(GainCode(gain, 200) + 1)};
  return Bulk(pairs);
}

HRESULT UsbModelS04::InitSensor() {
  HRESULT hr = BridgeWrite(0x1002, 0x0001);
  if (FAILED(hr) || FAILED(hr = BridgeList(kS04ListA))) return hr;
  const uint16_t f = WideSamples() ? 1 : 0;
  if (FAILED(hr = BridgeWrite(0x0200, f))) return hr;
  // Bulk B: the width's twelve sensor pairs, then the fixed set-up.
  const auto depth = BitDepthPairs(f);
  // The slice leaves out standby on, the 0x0200 width that has just been written, and standby off.
  // This keeps the sensor in standby: 12 + 25 = 37 pairs.
  std::array<uint16_t, 37 * 2> b{};
  std::copy(depth.begin() + 4, depth.end() - 2, b.begin());
  std::copy(std::begin(kS04Fixed), std::end(kS04Fixed), b.begin() + 24);
  if (FAILED(hr = Bulk(b))) return hr;
  Bulk(kS04BulkC);
  const ResolutionSize& row = ResolutionRow(0);
  ProgramRegion(uint16_t(row.width), uint16_t(row.height), 0, 0);
  // List D ends standby, waits and sets the run word, so it has to follow all the set-up.
  if (FAILED(hr = BridgeList(kS04ListD))) return hr;
  return S_OK;
}

void UsbModelS04::StopSensor() {
  BridgeWrite(0x1002, 0x0001);
  PauseMs(10);
}

HRESULT UsbModelS04::NewOpen() {
  HRESULT hr = bNewOpen(true, false);
  if (FAILED(hr) || FAILED(hr = PollBridgeIds({.reg = 0xFFFF, .id = 0x174A, .after = 30}))) return hr;
  // The result is not checked: a camera whose version cannot be read still opens.
  BridgeRead(0xFEFF, &bridgeVersion_);
  return S_OK;
}

// ---- S29 ----

UsbModelS29::UsbModelS29(const char16_t* path, CameraConfig* config, const DeviceModel* model)
    : SonyTriggeredModel(path, config, model, 534, 2448, 2048) {}

// Turns register pairs into triples for one transfer. A pause entry gets 0xFFFF as its device
// word, so the wait keeps its place between the writes. A last word without a partner is dropped.
HRESULT UsbModelS29::Bulk(std::span<const uint16_t> pairs) {
  std::vector<uint16_t> triples;
  triples.reserve(pairs.size() / 2 * 3);
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const bool pause = pairs[i] == kRegPause;
    triples.insert(triples.end(), {uint16_t(pause ? 0xFFFF : 0x02BA), pairs[i], pairs[i + 1]});
  }
  return bWriteHwBulk(triples.data(), uint32_t(triples.size() / 3));
}

// The part of an exposure that is not programmed, in us. Free running it is 3; in trigger mode it
// is 2.53 us plus 4 line times at 74.25 MHz, or 8 at half resolution, since 4 / 74.25 = 0.05387. A
// line of 532 gives 31.
uint32_t UsbModelS29::ExposureOffset(uint32_t us) const {
  uint32_t o = 3;
  if (triggerMode_)
    o = uint32_t(lineLength_ * (Resolution() == 1 ? 0.10774410774410774 : 0.05387205387205387) + 2.53);
  // Leaves at least 1 us to expose. us must not be 0, or us - 1 would wrap; the callers test for
  // that.
  return o < us ? o : us - 1;
}

// Programs exposure and frame rate together: the frame length follows the requested rate but is
// never shorter than the window needs, and a long exposure stretches it further.
HRESULT UsbModelS29::SetExpoTime(unsigned us) {
  const uint32_t l = lineLength_, precise = Pl().precise;
  const uint32_t e = us ? ExposureOffset(us) : 0;
  const uint32_t lines = ExposureLines(us - e, 74.25, l);
  // precise counts tenths of a frame per second: 300 is a period of 33333 us, or 1666650 clocks.
  // With 0 there is no period and the frame takes its minimum length.
  const uint32_t loop = precise ? uint32_t(double(10000000 / precise) * kIoClock) : 0;
  const uint32_t clocks = uint32_t(double(us - e) * kIoClock);
  const uint64_t pl = uint64_t(precise) * l;
  // 742500000 is ten times the 74.25 MHz clock, to match the tenths: 300 at a line of 532 gives
  // 4652 lines.
  uint32_t frame = pl ? uint32_t(std::min<uint64_t>(742500000 / pl, 0xFFFFFFFFu)) : 0;
  frame = std::max(frame, minFrameLength_);
  USB_LOG(LogClassDebug, "%s: vmax = %u, precise = %u, initlength = %u, loopperiod = %u", "SetExpoTimeInternal",
          frame, precise, l, loop);
  const uint32_t margin = Resolution() == 1 ? 48 : 28;
  if (lines < frame - margin) {
    shutter_ = frame - lines;
  } else {
    shutter_ = margin;
    // The exposure wins over the requested rate. The cap is the 24 bits that the three
    // frame-length registers hold.
    frame = uint32_t(std::min<uint64_t>(uint64_t(margin) + lines, 0xFFFFFF));
  }
  frameLength_ = frame;
  // The duration of lineOffset_ lines, converted from the 74.25 MHz line clock to the bridge's 50
  // MHz.
  const uint32_t d = uint32_t(l * kIoClock * lineOffset_ / 74.25);
  // The offset's clocks fill one 16-bit word: long lines in trigger mode would wrap it.
  const uint16_t offsetClocks = uint16_t(std::min(double(e) * kIoClock, 65535.0));
  const uint16_t pairs[] = {0x1002, 0x3401,
                            0x1004, PortByte(0x40, shutter_, 0, 0xFF),
                            0x1004, PortByte(0x41, shutter_, 8, 0xFF),
                            0x1004, PortByte(0x42, shutter_, 16, 0xFF),
                            0x1002, PortByte(0xD4, frame, 0, 0xFF),
                            0x1002, PortByte(0xD5, frame, 8, 0xFF),
                            0x1002, PortByte(0xD6, frame, 16, 0xFF),
                            0x1002, 0x3400,
                            0xEC05, uint16_t(clocks >> 16),
                            0xEC06, uint16_t(clocks & 0xFFFF),
                            0xEC26, offsetClocks,
                            0xEC24, uint16_t(d >> 16),
                            0xEC25, uint16_t(d & 0xFFFF),
                            0xEC35, uint16_t(loop >> 16),
                            0xEC36, uint16_t(loop & 0xFFFF),
                            0xEC30, uint16_t(shutter_ >> 16),
                            0xEC31, uint16_t(shutter_ & 0xFFFF)};
  return Bulk(pairs);
}

HRESULT UsbModelS29::SetExpoGain(unsigned short gain) {
  const uint32_t code = uint32_t(GainCode(gain, 200));
  const uint16_t pairs[] = {0x1002, 0x3401, 0x1007, PortByte(0x14, code, 0, 0xFF), 0x1007, PortByte(0x15, code, 8, 1),
                            0x1002, 0x3400};
  return Bulk(pairs);
}

// Chooses the line length for a share of the link: the base length divided by the percentage, so
// 50 % of 532 gives 1064. It renews the minimum frame length and memory timing first, as both
// depend on window and sample width. With apply set, the rate and exposure are worked out again.
HRESULT UsbModelS29::SetBandwidth(unsigned percent, int apply) {
  const bool half = Resolution() == 1, wide = WideSamples();
  minFrameLength_ = half ? 1140 : windowHeight_ + 160u;
  FrameMemoryTiming(windowWidth_, windowHeight_, 0x5A00, 0x5C00);
  if (Usb3Record())
    baseLineLength_ = half ? (wide ? 450 : 408) : (wide ? 934 : 532);
  else
    baseLineLength_ = (half ? 2533 : 5340) * (wide ? 2 : 1);
  uint32_t l = baseLineLength_ * 100 / std::max(percent, 1u);
  // The cap is even, so the rounding up to an even number below cannot leave 16 bits. 30 % of a
  // base of 532 gives 1773, which becomes 1774.
  if (l >= 0xFFFF) l = 0xFFFE;
  if (l == 0) l = 2;
  l += l & 1;
  lineLength_ = l;
  const uint16_t pairs[] = {0x1002, 0x3401, 0x1002, PortByte(0xD8, l, 0, 0xFF), 0x1002, PortByte(0xD9, l, 8, 0xFF),
                            0x1002, 0x3400};
  HRESULT hr = Bulk(pairs);
  if (FAILED(hr)) return hr;
  if (apply) Pl().SetPrecise(Pl().precise);
  return S_OK;
}

// In tenths of a frame per second. Free running at the full window, 2208 lines of 532 clocks give
// 632; in trigger mode the limit is the duration of lineOffset_ lines plus 1 us.
int UsbModelS29::GetMaxFrameRate() {
  if (triggerMode_) return int(10000000.0 / (lineOffset_ * double(lineLength_) / 74.25 + 1));
  const uint64_t d = uint64_t(minFrameLength_) * lineLength_;
  return d ? int(742500000 / d) : 0;
}

int UsbModelS29::GetMinFrameRate() {
  // 882.626 is 65535 / 74.25, so the period is 65535 line times plus 15 s, in us.
  if (triggerMode_) return int(10000000.0 / (lineLength_ * 882.6262626262626 + 15000000));
  // The longest frame at the base line length; the added 1 keeps the result above 0.
  return int(742500000 / (uint64_t(baseLineLength_) * 0xFFFFFE) + 1);
}

HRESULT UsbModelS29::WriteRoiRegs(const RealRoi& region) {
  const ResolutionSize& row = ResolutionRow(Resolution());
  RealRoi r = region;
  if (r == RealRoi{0, 0, 0, 0}) r = RealRoi{0, 0, row.width, row.height};
  ProgramRegion(uint16_t(r.x1 - r.x0), uint16_t(r.y1 - r.y0), r.x0, r.y0);
  // ProgramRegion has already set the line length without applying it; this second call also
  // renews the rate and exposure for the new window.
  return SetBandwidth(Pl().bandwidth, 1);
}

HRESULT UsbModelS29::ProgramRegion(uint16_t w, uint16_t h, uint32_t x, uint32_t y) {
  windowWidth_ = w;
  windowHeight_ = h;
  // The bridge cuts the columns in units of four pixels, so x has to be a multiple of 4 or its
  // remainder is lost.
  const uint16_t hs = uint16_t(x / 4 + 2);
  const bool half = Resolution() == 1;
  lineOffset_ = half ? 1190 : w + 120u;
  // At half resolution the sensor's own window is off and the bridge also skips the rows above y.
  if (half) {
    const uint16_t pairs[] = {0x1003, 0x0400, 0x1003, 0x0500, 0x0800, uint16_t(w / 4), 0x0900, h,
                              0x0A00, hs,     0x0B00, uint16_t(y + 34)};
    Bulk(pairs);
  } else {
    // Here the sensor starts at row y by itself, so the bridge skips a fixed 67 rows. For 2048
    // rows the count is 2095, or 0x82F; its low byte is rounded down to a multiple of 8 and goes
    // out as 0x28, after which comes 0x08.
    const uint32_t rows = h + 47u;
    const uint16_t pairs[] = {0x1003, 0x0403,
                              0x1003, 0x2000,
                              0x1003, 0x2100,
                              0x1003, PortByte(0x22, y, 0, 0xFF),
                              0x1003, PortByte(0x23, y, 8, 0x1F),
                              0x1003, 0x24A0,
                              0x1003, 0x2509,
                              0x1003, PortByte(0x26, rows & 0xFFF8, 0, 0xFF),
                              0x1003, PortByte(0x27, rows, 8, 0x1F),
                              0x0800, uint16_t(w / 4),
                              0x0900, h,
                              0x0A00, hs,
                              0x0B00, 67};
    Bulk(pairs);
  }
  FrameMemoryTiming(w, h, 0x5A00, 0x5C00);
  SetBandwidth(Pl().bandwidth, 0);
  return Flush();
}

// Loads the sensor set-up of the current resolution and opens its whole window, so a region set
// earlier does not outlast a start or a resolution change.
void UsbModelS29::Readout() {
  if (Resolution() == 1)
    Bulk(kS29ReadoutHalf);
  else
    Bulk(kS29ReadoutFull);
  const ResolutionSize& row = ResolutionRow(Resolution());
  ProgramRegion(uint16_t(row.width), uint16_t(row.height), 0, 0);
}

void UsbModelS29::SetBitDepth(int wide) {
  BridgeWrite(0xB200, 1);
  PauseMs(1);
  SendDdrFlush();
  PauseMs(1);
  BridgeWrite(0x0200, wide ? 1 : 0);
  // Renews the memory timing and line length. Both ask WideSamples(), so the new width must be
  // stored before this method is called.
  SetBandwidth(Pl().bandwidth, 1);
  BridgeWrite(0xB200, 0);
}

HRESULT UsbModelS29::WriteTriggerMode(bool on) {
  // Sensor change, waits and bridge switch travel in one transfer, with the sensor in standby
  // while its trigger register changes.
  const uint16_t pairs[] = {0x1002, 0x0001, 0x1002, 0x1001, 0x1006, uint16_t(on ? 10 : 0), 0x1002, 0x0000,
                            kRegPause, 5, 0x1002, 0x1000, 0xEC00, uint16_t(on ? 1 : 0)};
  return Bulk(pairs);
}

// The stream is held (pause 1) while the mode changes and released at the end. An external
// trigger keeps the camera's own trigger source.
void UsbModelS29::SetTriggerMode(uint8_t) {
  Pause(1);
  PauseMs(10);
  if (triggerMode_ == 0) {
    Flush();
    // On the way back to free running the stream is released before the sensor leaves trigger
    // mode.
    Pause(0);
    BridgeWrite(0xEC29, 0);
    BridgeWrite(0xEC50, 0);
    Pl().CallExpoBoth();
    WriteTriggerMode(false);
    return;
  }
  WriteTriggerMode(true);
  if (triggerMode_ == 1)
    SetTriggerSource(5);
  else
    SetTriggerSource(triggerSource_);
  // Sent again because ExposureOffset differs between trigger mode and free running.
  Pl().CallExpoBoth();
  Flush();
  PauseMs(10);
  Pause(0);
}

// 0xFFFF frees the burst and stays in trigger mode; n frames are one burst of n; 0 re-arms.
HRESULT UsbModelS29::SoftwareTrigger(unsigned count) {
  HRESULT hr;
  if (count != 0) {
    hr = count == 0xFFFF ? BridgeWrite(0xEC03, 0xFFFF) : SetBurstCounter(count);
    if (FAILED(hr)) return hr;
    if (PulseWanted() && FAILED(hr = Pulse())) return hr;
    return S_OK;
  }
  if (FAILED(hr = Pause(1))) return hr;
  PauseMs(10);
  // The burst is put back to one frame, so a count left by an earlier burst, or the free run, ends
  // here.
  if (FAILED(hr = WriteTriggerMode(false)) || FAILED(hr = SetBurstCounter(1))) return hr;
  PauseMs(50);
  if (FAILED(hr = WriteTriggerMode(true)) || FAILED(hr = Flush()) || FAILED(hr = Pause(0))) return hr;
  PauseMs(10);
  return S_OK;
}

HRESULT UsbModelS29::SetSequencerExpoTime(unsigned index, unsigned time) {
  // Uses the same offset as SetExpoTime, so a step matches an ordinary exposure of that time. In
  // trigger mode at a line of 532, 1000 us gives 969 * 50 = 48450 clocks.
  const uint32_t e = time ? ExposureOffset(time) : 0;
  const uint32_t v = uint32_t(double(time - e) * kIoClock);
  const uint16_t pairs[] = {0xEC52, uint16_t(index), 0xEC44, uint16_t(v >> 16), 0xEC46, uint16_t(v & 0xFFFF)};
  return Bulk(pairs);
}

HRESULT UsbModelS29::SetSequencerGain(unsigned index, unsigned short gain) {
  const uint16_t pairs[] = {0xEC52, uint16_t(index), 0xEC43, uint16_t(GainCode(gain, 200) + 1)};
  return Bulk(pairs);
}

HRESULT UsbModelS29::GetTemperature(short* out) {
  // The register is set and cleared before the reading is fetched, so the two writes must come
  // first and in this order.
  HRESULT hr = BridgeWrite(0x1007, 0x9601);
  if (FAILED(hr) || FAILED(hr = BridgeWrite(0x1007, 0x9600))) return hr;
  uint16_t v = 0;
  if (FAILED(hr = BridgeRead(0x1294, &v))) return hr;
  // Linear conversion, cut toward zero: a reading of 85 gives 33.216 * 7.619 = 253. The clamp
  // keeps the cast to short in range.
  const double t = std::trunc((v - 51.784) * 7.619047619047619);
  if (out) *out = short(std::clamp(t, -32768.0, 32767.0));
  return S_OK;
}

IspInfo UsbModelS29::GetIspInfo() {
  IspInfo info{};
  info.values[0] = -1;
  info.count = 2;
  return info;
}

HRESULT UsbModelS29::InitSensor() {
  PauseMs(10);
  HRESULT hr = BridgeWrite(0x1002, 0x0001);
  if (FAILED(hr) || FAILED(hr = BridgeWrite(0x0200, WideSamples() ? 1 : 0))) return hr;
  if (FAILED(hr = Bulk(kS29A)) || FAILED(hr = Bulk(kS29B)) || FAILED(hr = Bulk(kS29C))) return hr;
  Readout();
  if (FAILED(hr = Bulk(kS29BulkD))) return hr;
  IspEnableAll(4, 1);
  // A start in trigger mode restores the switch, mix and source, after bulk D has brought the
  // sensor out of standby.
  if (triggerMode_) {
    PauseMs(20);
    if (FAILED(hr = WriteTriggerMode(true)) || FAILED(hr = BridgeWrite(0xEC29, triggerMix_ ? 1 : 0)) ||
        FAILED(hr = SetTriggerSource(triggerSource_)))
      return hr;
  }
  return Flush();
}

void UsbModelS29::StopSensor() {
  BridgeWrite(0x1002, 0x0001);
  PauseMs(10);
}

// A raw still is taken with the on-camera ISP off; the stream runs with it on.
void UsbModelS29::SetStillMode(uint8_t resolution, bool entering, bool raw) {
  Pl().resolution = resolution;
  BridgeWrite(0x1002, 0x0001);
  PauseMs(10);
  Readout();
  // The exposure is not applied here, as the next call sends it once for the final line length
  // while the sensor is still in standby.
  SetBandwidth(Pl().bandwidth, 0);
  Pl().CallExpoBoth();
  BridgeWrite(0x1002, 0);
  PauseMs(10);
  BridgeWrite(0x1002, 0x1000);
  IspEn(entering && raw ? 0 : 1);
  Flush();
}

HRESULT UsbModelS29::NewOpen() {
  return OpenWithIdentity({.reg = 0xFF00, .id = 0x541A, .after = 30}, false, true, 0xFE00);
}
