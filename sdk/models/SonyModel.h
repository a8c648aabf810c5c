// SonyModel: what every USB camera model with a Sony-family sensor shares. A model class
// derives from it (it is the model's CSonyCmos part) and is joined with the camera object
// and its image settings by ImplUsb<Model> and PlUsb<Model>. The model overrides the backend
// operations it programs (exposure, gain, speed, bit depth, region) and brings its sensor
// start; the register paths, identity polls, frame reads and the settings link live here.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <span>

#include "platform/win/Clock.h"
#include "sdk/api/ImplUsb.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/PlBase.h"
#include "sdk/usb/SonyCmos.h"
#include "sdk/usb/UsbFactory.h"

// Register lists are flat (register, value) word pairs; register 0xFFFF pauses value ms.
constexpr uint16_t kRegPause = 0xFFFF;
// The result of an identity poll that never saw its id.
constexpr HRESULT kChipIdTimeout = HRESULT(0x8007001F);

class SonyModel : public CSonyCmos {
 public:
  // The family's construction: bulk-in endpoint 1, four transfer buffers, no C2630 mode.
  SonyModel(const char16_t* path, CameraConfig* config, const DeviceModel* model, uint32_t lineLength);

  // ---- hooks of the camera object (reached through ImplUsb and PlUsb) ----
  void AttachSettings(PlBase* settings);
  // The first pipeline step for the resolution, then the model's sensor start.
  HRESULT StartSensor(uint8_t resolution);
  virtual void StopSensor() = 0;
  // Nothing for models without a still readout of their own.
  virtual void SetStillMode(uint8_t resolution, bool entering, bool raw);
  // One raw frame plus the trailer: fixedTrailer_, or by the bridge version (12 bytes behind
  // bridges 0x0500 to 0x0FFF, else 4).
  virtual int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop);

  // ---- backend operations every model shares ----
  HRESULT NewOpen() override;  // open with the legacy start, then the bridge version word
  // The version word kept at open, or read afresh from bridge 0xFEFF (freshVersion_).
  HRESULT GetFpgaVersion(uint16_t* out) override;
  int GetLineLength() override { return int(lineLength_); }
  // Bridge 0x0200 = wide samples, then the speed again (line lengths depend on the width).
  void SetBitDepth(int wide) override;
  uint16_t BridgeVersion() const { return bridgeVersion_; }

 protected:
  virtual HRESULT InitSensor() = 0;

  // ---- the settings part of the same object ----
  PlBase& Pl() const { return *settings_; }
  uint8_t Resolution() const { return settings_ ? settings_->resolution : 0; }
  bool SkipFlag() const { return settings_ && settings_->skip != 0; }
  uint16_t SpeedLevel() const { return settings_ ? settings_->frameRate : 0; }
  // The record allows more than 8 bits and the current pixel format has more than 8.
  bool WideSamples() const;
  bool Is16BitPipeline() const { return settings_ && settings_->Is16BitPipeline(); }
  // Re-programs the current speed level (and so the exposure) after a window or mode change.
  void ReapplySpeed();
  // The exposure time for a still: the pipeline's automatic-exposure time, else the smallest
  // permitted one.
  uint32_t CurrentExpoTime() const;
  const ResolutionSize& ResolutionRow(uint8_t resolution) const;

  // ---- the record ----
  // A USB 3 record: none, or one with a fast-link flag (6, 58 or 59).
  bool Usb3Record() const;
  bool NewerBridge() const { return bridgeVersion_ >= 0x0500 && bridgeVersion_ <= 0x0FFF; }

  // ---- register paths ----
  HRESULT BridgeWrite(uint16_t reg, uint16_t value) { return WriteRegister(reg, value); }
  HRESULT BridgeRead(uint16_t reg, uint16_t* value) { return UsbVenRead(this, reg, value); }
  // Request 0x26: the sensor register and its byte, scrambled like every register request.
  HRESULT SensorWrite(uint16_t reg, uint16_t value);
  // Request 0x27, plain: value and bus status (8 = acknowledged); a bad status is logged and
  // the value used all the same.
  HRESULT SensorRead(uint16_t reg, uint16_t* value);
  // Lists of sensor writes (0x26) and bridge writes (0x0B); the first failure ends a list.
  HRESULT SensorList(std::span<const uint16_t> words);
  HRESULT BridgeList(std::span<const uint16_t> words) {
    return CUsb::WriteRegTable(words.data(), uint32_t(words.size()));
  }
  // Run word: bridge 0x0A00 = 0, then the value (0xFFFF runs the sensor timing, 0 stops it).
  HRESULT WriteRunWord(uint16_t value);

  // Polls an identity 30 ms apart until check() answers true (or bit 0x80000 of the private
  // option word takes any answer). mismatch() runs after each other answer; after the time
  // limit timeout() runs and the poll fails with kChipIdTimeout. A limit reached "at" 2000 ms
  // gives up at a difference of 2000, else only past it.
  template <class Check, class Mismatch, class Timeout>
  HRESULT PollIdentity(bool atLimit, Check&& check, Mismatch&& mismatch, Timeout&& timeout);
  // The bridge id poll of an open: bridge register 0xFFFF until it reads id, one "OpenUSB"
  // mismatch line per other answer.
  HRESULT PollBridgeId(uint16_t id);
  // The chip-id poll of a sensor start: a sensor register until it reads id; the time-out
  // line names the last value (0 after a failed read).
  HRESULT PollSensorId(uint16_t reg, uint16_t id);

  // ---- frame reads ----
  // Time-out of one frame: none in trigger mode, else the largest exposure in ms plus 3000.
  uint32_t GrabTimeoutMs() const;
  // Reads count bytes into the transfer memory. A count larger than the buffer is refused and
  // logged, never read.
  int ReadFrame(BackBuffer& frame, uint64_t count, win::Event* stop);
  // One raw frame of the current format and size plus `extra` trailing bytes.
  int ReadImage(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop, uint32_t extra) {
    return ReadFrame(frame, BackBuffer::Bytes(frame, width, height) + extra, stop);
  }

  uint32_t lineLength_;
  uint16_t bridgeVersion_ = 0;
  bool freshVersion_ = false;
  uint8_t fixedTrailer_ = 0;

 private:
  PlBase* settings_ = nullptr;
};

template <class Check, class Mismatch, class Timeout>
HRESULT SonyModel::PollIdentity(bool atLimit, Check&& check, Mismatch&& mismatch, Timeout&& timeout) {
  constexpr uint64_t kLimitMs = 2000;
  win::Clock& clock = win::DefaultClock();
  const uint64_t start = clock.NowMs();
  for (;;) {
    if (check() || PrivateFlagSet(ServiceMode)) return S_OK;
    const uint64_t spent = clock.NowMs() - start;
    if (atLimit ? spent >= kLimitMs : spent > kLimitMs) {
      timeout();
      return kChipIdTimeout;
    }
    mismatch();
    PauseMs(30);
  }
}

// The value as a list of (register, value) words: low byte first, then higher bytes, each
// register one further.
inline void SplitBytes(uint16_t* out, uint16_t firstReg, uint32_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    out[2 * i] = uint16_t(firstReg + i);
    out[2 * i + 1] = uint16_t((value >> (8 * i)) & 0xFF);
  }
}

// Shutter and frame length of an exposure of `lines` in a frame of `base` lines: lines at or
// past base - 10 stretch the frame (shutter 10, frame length lines + 10, at most `most`).
struct ShutterFrame {
  uint32_t shutter, frameLength;
};
constexpr ShutterFrame StretchFrame(uint32_t lines, uint32_t base, uint32_t most) {
  if (lines < base - 10) return {base - lines, base};
  return {10, lines >= most - 10 ? most : lines + 10};
}

// Region alignment: an odd start one down, an odd end one up.
constexpr void EvenSpan(int64_t& lo, int64_t& hi) {
  lo -= lo & 1;
  hi += hi & 1;
}
// Region alignment: the start down to a multiple of step, an end that is not one up past it.
constexpr void AlignSpan(int64_t& lo, int64_t& hi, int64_t step) {
  lo -= lo % step;
  if (hi % step) hi = hi / step * step + step;
}
// A span shorter than minimum grows towards the side with room in total.
constexpr void WidenSpan(int64_t& lo, int64_t& hi, int64_t minimum, int64_t total) {
  if (hi - lo >= minimum) return;
  if (total - hi > lo)
    hi = lo + minimum;
  else
    lo = hi - minimum;
}

// How a model aligns a requested region: start and end to multiples of the steps (2: even);
// with a frame size, four zeros stand for the whole frame and a span shorter than its minimum
// grows inside the frame (a start that would fall before 0 stays at 0); without one the
// region is aligned only.
struct RegionRule {
  int64_t xStep = 1, yStep = 1;
  uint32_t width = 0, height = 0;
  int64_t minWidth = 0, minHeight = 0;
};
constexpr RealRoi AdjustedRegion(const RealRoi& in, const RegionRule& rule) {
  int64_t x0 = in.x0, y0 = in.y0, x1 = in.x1, y1 = in.y1;
  AlignSpan(x0, x1, rule.xStep);
  AlignSpan(y0, y1, rule.yStep);
  if (rule.width && rule.height) {
    if (x0 == 0 && y0 == 0 && x1 == 0 && y1 == 0) return RealRoi{0, 0, rule.width, rule.height};
    WidenSpan(x0, x1, rule.minWidth, rule.width);
    WidenSpan(y0, y1, rule.minHeight, rule.height);
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
  }
  return RealRoi{uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1)};
}

// A register list of this system's own sensor set-up values: the head pairs, then `count`
// writes on every `step`-th register from `firstReg`, then the tail pairs.
template <std::size_t Words>
constexpr std::array<uint16_t, Words> OwnSetupList(std::initializer_list<uint16_t> head, uint16_t firstReg,
                                                   uint16_t step, uint16_t count, uint16_t seed,
                                                   std::initializer_list<uint16_t> tail) {
  std::array<uint16_t, Words> t{};
  std::size_t at = 0;
  for (uint16_t w : head) t[at++] = w;
  for (uint16_t i = 0; i < count; ++i) {
    t[at++] = uint16_t(firstReg + step * i);
    t[at++] = uint16_t((i * seed + 7) & 0xFF);
  }
  for (uint16_t w : tail) t[at++] = w;
  return t;
}

// Lines of an exposure: t x clock / line length + 0.5, truncated; a value beyond 32 bits
// counts as 0 and 0 becomes 1.
uint32_t ExposureLines(uint32_t us, double clock, double lineLength);
// Gain codes in 0.1 dB (200 x log10(g / 100)) and other steps: trunc(scale x log10(g / 100)).
int GainCode(uint16_t gainPercent, double scale);
