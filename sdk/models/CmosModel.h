// CmosModel: what every USB camera model on the CMOS base shares. A model class derives from
// it and is joined with the camera object and its image settings by ImplUsb<Model> and
// PlUsb<Model>. Sensor writes and reads use the family's request codes (SensorFamilyB and
// SensorFamilyA), bridge writes request 13; the register-table writer, the run word, both
// chip-identification forms, the deferred setters and the built-in linear table live here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "sdk/api/ImplUsb.h"
#include "sdk/models/BuiltinCurves.h"
#include "sdk/models/SonyModel.h"
#include "sdk/pipeline/PlBase.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/usb/Cmos.h"
#include "sdk/usb/UsbFactory.h"

class CmosModel : public CCmos {
 public:
  // Four transfer buffers, no operating-system version at open; frames from the endpoint.
  // openLegacy and openInterface are the two flags of the model's open; the models on the
  // C2630 chip take 14 buffers and its transfer mode.
  CmosModel(const char16_t* path, CameraConfig* config, const DeviceModel* model, uint8_t endpoint,
            uint32_t lineLength, bool openLegacy = false, bool openInterface = false, uint32_t slots = 4,
            bool c2630 = false);

  // ---- hooks of the camera object (reached through ImplUsb and PlUsb) ----
  // Links the settings part and installs the model's built-in linear table there.
  void AttachSettings(PlBase* settings);
  // The first pipeline step for the resolution, then the model's sensor start.
  HRESULT StartSensor(uint8_t resolution);
  virtual void StopSensor() = 0;
  virtual void SetStillMode(uint8_t resolution, bool entering, bool raw);
  // One raw frame of the caller's format and size.
  virtual int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
    return ReadImage(frame, width, height, stop, 0);
  }

  HRESULT NewOpen() override { return bNewOpen(openLegacy_, openInterface_); }
  // The open of the USB 3 cameras: on success a port reset and 50 ms for the device to settle.
  HRESULT OpenAndResetPort();
  // After that open: the legacy command 3, 30 ms, and the device version word read twice
  // (request 0x0C at 0xFEFF, 1 ms apart); the second answer is kept.
  void ReadDeviceVersion();
  // The region's window (four zeros: the whole resolution) through ProgramRoi.
  HRESULT WriteRoiRegs(const RealRoi& roi) override;
  // Models that keep no line length answer as the base does.
  int GetLineLength() override { return lineLength_ ? int(lineLength_) : CCmos::GetLineLength(); }

 protected:
  virtual HRESULT InitSensor() { return S_OK; }
  // Sensor and bridge window of a region; nothing on models whose sensor reads whole frames.
  virtual HRESULT ProgramRoi(uint16_t, uint16_t, uint16_t, uint16_t) { return S_OK; }

  // ---- the settings part of the same object ----
  PlBase* Settings() const { return settings_; }
  uint8_t Resolution() const { return settings_ ? settings_->resolution : 0; }
  bool SkipFlag() const { return settings_ && settings_->skip != 0; }
  uint16_t SpeedLevel() const { return settings_ ? settings_->frameRate : 0; }
  const ResolutionSize& ResolutionRow() const { return Model()->res[Resolution() % kMaxResolutions]; }
  // A row with one of the fast-link flags (or no row at all); clocks and line lengths follow it.
  bool Usb3Row() const { return !Model() || (Model()->flag & FLAGS_USB3) != 0; }
  // The still resolution becomes the current one.
  void SelectResolution(uint8_t resolution) {
    if (settings_) settings_->resolution = resolution;
  }
  // The settings layer's speed step with the current level and force: the model's speed
  // write and the exposure again.
  HRESULT ReapplySpeed() { return settings_ ? settings_->SetSpeed(SpeedLevel(), true) : E_UNEXPECTED; }
  HRESULT ReapplyExposure() { return settings_ ? settings_->CallExpoTime() : E_UNEXPECTED; }
  // The exposure a still is taken with: the pipeline's, quantised; without a pipeline the
  // smallest permitted one.
  uint32_t StillExpoTime() const;
  // Each pipeline's exposure time for a still at speed level 0: the 8-bit pipeline's when it
  // exists, and the 16-bit one's when the row has more than 8 bits.
  template <class F>
  void ForPipelineExposures(F&& f) const;
  // The speed around a still: entering, level 0 and every pipeline's exposure again through
  // exposeAtZero; leaving, the current level again.
  template <class F>
  void StillSpeed(bool entering, F&& exposeAtZero) {
    if (entering) {
      SetSpeed(0);
      ForPipelineExposures(exposeAtZero);
    } else {
      ReapplySpeed();
    }
  }
  // Deferred setters: the region write before the next frame programs what changed.
  HRESULT DeferToRegionWrite() {
    roiChanged_ = 1;
    return S_OK;
  }

  // One raw frame plus `extra` bytes, with the family's time-out (none in trigger mode, else
  // the largest exposure in ms plus 3000). A count beyond the buffer is refused, never read.
  int ReadImage(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop, uint32_t extra);
  // The same, and for a still (when asked) a second read into the same buffer after a first
  // that delivered: the second frame is the one taken.
  int ReadImageTwiceForStill(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop, uint32_t extra,
                             bool twice = true) {
    int r = ReadImage(frame, width, height, stop, extra);
    if (twice && frame.still && r > 0) r = ReadImage(frame, width, height, stop, extra);
    return r;
  }

  // ---- register paths ----
  HRESULT SensorWrite(uint16_t reg, uint16_t value) { return WriteReg(reg, value); }
  // Three bytes come back; the first two are the value, high byte first.
  HRESULT SensorRead(uint16_t reg, uint16_t* value);
  HRESULT BridgeWrite(uint16_t reg, uint16_t value);
  // (register, value) pairs; register 0xFFFF pauses. The first failed write ends the table.
  HRESULT SensorTable(std::span<const uint16_t> words);
  // Vendor request 0x22 with value 1 (its result is not looked at).
  void VendorStrobe() { VenReq({kUsbOut, 0x22, 1, 0}, nullptr, 0, nullptr, true); }
  // Bridge 0x0A00 = 0, then the value (0xFFFF runs the sensor timing, 0 stops it).
  HRESULT WriteRunWord(uint16_t value);
  // The exposure under the sensor's register hold: shutter in three registers from shutterReg
  // (the last one bit), frame length to bridge 0x4000 (high) and 0x5000 (low); the release's
  // result.
  HRESULT WriteHeldExposure(uint16_t hold, uint16_t shutterReg, uint32_t shutter, uint32_t frameLength);
  // Run word 0, then the sensor's reset register and its pause.
  void StopAndReset(uint16_t reg, uint32_t pauseMs) {
    WriteRunWord(0);
    SoftReset(reg, 1, pauseMs);
  }
  // A sensor register write followed by a pause.
  void SoftReset(uint16_t reg, uint16_t value, uint32_t pauseMs) {
    SensorWrite(reg, value);
    PauseMs(pauseMs);
  }
  // Retry form: up to `tries` reads, `pauseMs` apart, until the register's bits of `mask`
  // read id; the start goes on either way.
  void RetryChipId(uint16_t reg, uint16_t id, int tries, uint32_t pauseMs, uint16_t mask = 0xFFFF);
  // Timed form: polls until `matches` answers true for the value read; once the time is up the
  // time-out is logged and the check fails with kChipIdTimeout.
  struct ChipIdPoll {
    uint16_t id;                 // the expected answer, for the log lines
    uint32_t pauseMs = 100;      // between reads
    uint32_t timeoutMs = 2000;   // from the first pause (or read)
    bool readFirst = false;      // read, then pause (else pause, then read)
    bool mismatchLog = false;    // log each wrong answer
    bool namesId = false;        // the time-out line names the expected id
    bool anyWithOption = false;  // the private option bit 0x80000 takes any answer
  };
  // read(value) reads the identity into value (leaving it as it was on failure) and answers
  // whether it matches.
  HRESULT TimedChipId(const ChipIdPoll& poll, const std::function<bool(uint16_t&)>& read);
  // The 16-bit value of one register (0 after a failed read) against id, 100 ms apart, 2000 ms.
  HRESULT TimedChipId(uint16_t reg, uint16_t id);

  uint32_t lineLength_;
  // The frame time-out counts from the exposure the device holds (else the largest permitted).
  bool exposureTimeout_ = false;
  // Installed as the 8-bit linear table when the settings are linked; null: none.
  const LinearCurve* builtinLinear_ = nullptr;

 private:
  PlBase* settings_ = nullptr;
  bool openLegacy_, openInterface_;
};

template <class F>
void CmosModel::ForPipelineExposures(F&& f) const {
  if (!settings_) return;
  auto take = [&](PipelineCore* pl) {
    uint32_t t;
    {
      std::lock_guard<std::mutex> lock(pl->settingsMutex);
      t = pl->expoTime;
    }
    f(t);
  };
  if (settings_->pipeline8) take(settings_->pipeline8);
  if (Model()->maxbitdepth > 8 && settings_->pipeline16) take(settings_->pipeline16);
}

// A region of four zeros: the whole frame of the resolution.
constexpr bool IsWhole(const RealRoi& r) { return r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0; }

// The family's minimum region, unless a model gives its own.
inline constexpr int64_t kMinRegionWidth = 368, kMinRegionHeight = 304;

// A register value of t x clock / line in integers, rounded: (t x clock + line / 2) / line;
// 0 when the line is 0 or the quotient needs more than 32 bits.
constexpr uint32_t RoundedLines(uint64_t timeUs, uint64_t clock, uint64_t line) {
  if (line == 0) return 0;
  const uint64_t q = (timeUs * clock + line / 2) / line;
  return q > 0xFFFFFFFFull ? 0 : uint32_t(q);
}
// Shutter counted back from the frame length: an exposure of frameLength - cond lines or more
// stretches the frame to lines + add (all ones when that wraps) with shutter `minShutter`.
struct FrameShutter {
  uint32_t frameLength, shutter;
};
constexpr FrameShutter BackCountedShutter(uint32_t lines, uint32_t frameLength, uint32_t cond, uint32_t add,
                                          uint32_t minShutter, uint32_t backOffset = 0) {
  if (lines < frameLength - cond) return {frameLength, frameLength - lines - backOffset};
  return {lines >= 0xFFFFFFFFu - add ? 0xFFFFFFFFu : lines + add, minShutter};
}

// A model-table row of the family: every resolution previews and takes stills, colour with an
// identity colour matrix, neutral white balance and the tone curve (monochrome rows have none).
constexpr ModelRow CmosRow(ModelFactory factory, const char16_t* name, const char* cls, uint64_t flag, uint16_t pid,
                           std::span<const ResolutionEntry> res, uint32_t maxspeed, float pixsz, uint16_t maxgain,
                           uint32_t minexpo, uint32_t maxexpo, uint32_t defexpo) {
  return ModelRow{.factory = factory, .name = name, .cls = cls, .flag = flag, .pid = {pid, 0, 0}, .variant = 1,
                  .maxspeed = maxspeed, .defspeed = uint8_t(maxspeed), .preview = uint32_t(res.size()),
                  .still = uint32_t(res.size()), .restable = res, .pixsz = pixsz, .defres = 0, .bayer = BAYER_RGGB,
                  .curve = uint8_t((flag & FLAG_MONO) ? 0 : 1), .defskip = 0, .defcg = 0, .lutcontrast = 0,
                  .maxgain = maxgain, .minexpotime = minexpo, .maxexpotime = maxexpo, .defexpotime = defexpo,
                  .colormatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1}, .wbgain = {256, 256, 256}};
}
// The same row with its white-balance gains on the scale of the family's first models, where
// green is 100 (the pipeline takes the gains relative to each other).
constexpr ModelRow GreenHundred(ModelRow r) {
  for (uint32_t& g : r.wbgain) g = g * 100 / 256;
  return r;
}
