/*
 * Links a Sony-family sensor object to its image settings and supplies the register access,
 * identity polls and frame reads that models build on. AttachSettings has to come before
 * StartSensor, which otherwise fails with E_UNEXPECTED. Most helpers fall back to defaults while
 * no settings are attached. Frame reads all pass through ReadFrame, which checks the size before
 * the USB transfer.
 */
#include "sdk/models/SonyModel.h"

#include <cmath>

#include "sdk/include/PixelFormat.h"
#include "sdk/usb/UsbGrab.h"
#include "sdk/usb/UsbLog.h"

SonyModel::SonyModel(const char16_t* path, CameraConfig* config, const DeviceModel* model, uint32_t lineLength)
    : CSonyCmos(nullptr, 1, model, config, path, 4, false), lineLength_(lineLength) {}

void SonyModel::AttachSettings(PlBase* settings) {
  settings_ = settings;
  // This points into the settings object, so it has to be cleared together with settings_ when the
  // settings are detached.
  resolutionIndex_ = settings ? &settings->resolution : nullptr;
}

HRESULT SonyModel::StartSensor(uint8_t resolution) {
  if (!settings_) return E_UNEXPECTED;
  settings_->InitPipeLineStep1(resolution);
  return InitSensor();
}

void SonyModel::SetStillMode(uint8_t, bool, bool) {}

int SonyModel::GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  // A nonzero fixedTrailer_ wins; otherwise version 0x0512 gives 12 bytes and 0x0412 gives 4.
  return ReadImage(frame, width, height, stop, fixedTrailer_ ? fixedTrailer_ : NewerBridge() ? 12 : 4);
}

HRESULT SonyModel::NewOpen() {
  HRESULT hr = bNewOpen(true, false);
  if (FAILED(hr)) return hr;
  return BridgeRead(0xFEFF, &bridgeVersion_);
}

HRESULT SonyModel::GetFpgaVersion(uint16_t* out) {
  if (!out) return E_POINTER;
  // A fresh read can fail and leaves bridgeVersion_ as it was; the kept word is always returned
  // with S_OK.
  if (freshVersion_) return BridgeRead(0xFEFF, out);
  *out = bridgeVersion_;
  return S_OK;
}

void SonyModel::SetBitDepth(int wide) {
  BridgeWrite(0x0200, wide ? 1 : 0);
  ReapplySpeed();
}

bool SonyModel::WideSamples() const {
  const uint8_t f = settings_ ? settings_->pixelFormat : 0;
  // Both conditions count: an 8-bit format on a 12-bit model is not wide, nor is any format on an
  // 8-bit model.
  return Model() && Model()->maxbitdepth > 8 && PixelFormatBits(f) > 8;
}

void SonyModel::ReapplySpeed() {
  if (settings_) settings_->SetSpeed(SpeedLevel(), true);
}

uint32_t SonyModel::CurrentExpoTime() const {
  if (!settings_) return 0;
  if (const PipelineCore* pl = settings_->Core()) return pl->expoTime;
  return settings_->expoMin;
}

const ResolutionSize& SonyModel::ResolutionRow(uint8_t resolution) const {
  // The modulo wraps an index past the last row back into range; a model record must be present.
  return Model()->res[resolution % kMaxResolutions];
}

bool SonyModel::Usb3Record() const { return !Model() || (Model()->flag & FLAGS_USB3) != 0; }

HRESULT SonyModel::SensorWrite(uint16_t reg, uint16_t value) {
  const uint16_t key = RequestKey();
  // One key scrambles both words, and only the low byte of the value survives: with key 0x1234,
  // register 0x3000 and value 0x0105 go out as 0x2234 and 0x1231.
  return UsbVenWrite(this, 0x26, uint16_t(key ^ reg), uint16_t(key ^ (value & 0xFF)));
}

HRESULT SonyModel::SensorRead(uint16_t reg, uint16_t* value) {
  uint8_t answer[2] = {0, 0};
  HRESULT hr = VenReq({kUsbIn, 0x27, 0, reg}, answer, 2, nullptr, true);
  if (FAILED(hr)) return hr;
  if (answer[1] != 8) USB_LOG(LogClassError, "%s: err, 0x%02hhx", "bReadSonyI2C", answer[1]);
  if (value) *value = answer[0];
  return S_OK;
}

HRESULT SonyModel::SensorList(std::span<const uint16_t> words) {
  return WalkRegTable(words.data(), uint32_t(words.size()),
                      [this](uint16_t reg, uint16_t value) { return SensorWrite(reg, value); });
}

HRESULT SonyModel::WriteRunWord(uint16_t value) {
  // The value follows at once, without the settling pause that RunWord makes in the bridge-timed
  // classes.
  BridgeWrite(0x0A00, 0);
  return BridgeWrite(0x0A00, value);
}

HRESULT SonyModel::PollBridgeId(uint16_t id) {
  uint16_t got = 0;
  return PollIdentity(
      true, [&] { return SUCCEEDED(BridgeRead(0xFFFF, &got)) && got == id; },
      [&] { USB_LOG(LogClassDebug, "%s: chipid mismatch, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", got, id); },
      [&] { USB_LOG(LogClassError, "%s: chipid timeout, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", got, id); });
}

HRESULT SonyModel::PollSensorId(uint16_t reg, uint16_t id) {
  uint16_t got = 0;
  return PollIdentity(
      false,
      [&] {
        if (SUCCEEDED(SensorRead(reg, &got))) return got == id;
        // Cleared so that the time-out line does not report a value from an earlier read.
        got = 0;
        return false;
      },
      [] {}, [&] { USB_LOG(LogClassError, "%s: chipid timeout, chipid = 0x%04hx", "InitSensor", got); });
}

uint32_t SonyModel::GrabTimeoutMs() const {
  // A trigger may come at any time, so the wait has no useful upper bound.
  if (triggerMode_) return 0xFFFFFFFFu;
  // expoMax is in microseconds: 5000000 gives 5000 + 3000 = 8000 ms.
  return (settings_ ? settings_->expoMax : 0) / 1000 + 3000;
}

int SonyModel::ReadFrame(BackBuffer& frame, uint64_t count, win::Event* stop) {
  // Without separate transfer memory the frame is read straight into its image buffer, and the
  // record keeps that pointer for later trailer decoding.
  if (!frame.transfer) frame.transfer = frame.data;
  uint8_t* to = frame.transfer;
  // The 32-bit check matters because the length is narrowed to uint32_t for the grab call.
  if (!to || count > frame.capacity || count > 0xFFFFFFFFu) {
    USB_LOG(LogClassError, "%s: refused, %llu > %llu", "GrabRaw", (unsigned long long)count,
            (unsigned long long)frame.capacity);
    return -1;
  }
  return UsbGrabFrame(this, to, stop, uint32_t(count), GrabTimeoutMs());
}

uint32_t ExposureLines(uint32_t us, double clock, double lineLength) {
  // The added 0.5 rounds to the nearest line: 10000 us at clock 72 and line length 1000 give
  // 720.5, so 720 lines.
  const double v = lineLength > 0 ? double(us) * clock / lineLength + 0.5 : 0;
  // The range is tested before the cast, since converting a double too large for uint32_t is
  // undefined.
  const uint32_t lines = v >= 4294967296.0 ? 0 : uint32_t(v);
  return lines ? lines : 1;
}

// With scale 200, a gain of 200 % gives 60.2 and so code 60; 50 % gives -60, as the cast truncates
// towards zero.
int GainCode(uint16_t gainPercent, double scale) { return int(scale * std::log10(gainPercent * 0.01)); }
