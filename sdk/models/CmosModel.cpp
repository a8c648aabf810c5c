/*
 * Provides what the sensor models share: attaching settings, starting, reading frames, and
 * register access to sensor and bridge. StartSensor prepares the settings and then calls the
 * model's InitSensor, which builds on the table writer and chip id polls here. Frame reads take
 * their time limit from the same settings.
 */
#include "sdk/models/CmosModel.h"

#include "platform/win/Clock.h"
#include "sdk/pipeline/LinearTables.h"
#include "sdk/usb/UsbGrab.h"
#include "sdk/usb/UsbLog.h"

CmosModel::CmosModel(const char16_t* path, CameraConfig* config, const DeviceModel* model, uint8_t endpoint,
                     uint32_t lineLength, bool openLegacy, bool openInterface, uint32_t slots, bool c2630)
    : CCmos(nullptr, endpoint, model, config, path, slots, c2630),
      lineLength_(lineLength),
      openLegacy_(openLegacy),
      openInterface_(openInterface) {}

void CmosModel::AttachSettings(PlBase* settings) {
  settings_ = settings;
  // Points into the settings object, so settings must stay alive until others or null are
  // attached.
  resolutionIndex_ = settings ? &settings->resolution : nullptr;
  if (settings && builtinLinear_) PutLinearTables(*settings, builtinLinear_->data(), nullptr);
}

HRESULT CmosModel::StartSensor(uint8_t resolution) {
  if (!settings_) return E_UNEXPECTED;
  // Runs before InitSensor, which in the models depends on the chosen resolution.
  settings_->InitPipeLineStep1(resolution);
  return InitSensor();
}

void CmosModel::SetStillMode(uint8_t, bool, bool) {}

HRESULT CmosModel::OpenAndResetPort() {
  // The qualified call matters: models override NewOpen to call this method, and a virtual call
  // would recurse without end.
  HRESULT hr = CmosModel::NewOpen();
  if (FAILED(hr)) return hr;
  ResetPort();
  PauseMs(50);
  return S_OK;
}

void CmosModel::ReadDeviceVersion() {
  bLegacyInit(3);
  PauseMs(30);
  uint8_t answer[2] = {0, 0};
  VenReq({kUsbIn, 0x0C, 0, 0xFEFF}, answer, 2, nullptr, true);
  PauseMs(1);
  // The first answer is discarded and the buffer cleared, so a failed second read leaves version
  // 0. The high byte comes first: 5 and 0 give 0x0500.
  answer[0] = answer[1] = 0;
  VenReq({kUsbIn, 0x0C, 0, 0xFEFF}, answer, 2, nullptr, true);
  deviceVersion_ = uint16_t(answer[0] << 8 | answer[1]);
}

int CmosModel::ReadImage(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop, uint32_t extra) {
  if (!frame.transfer) frame.transfer = frame.data;
  // extra counts bytes the device sends behind the image; they need room in the buffer as well.
  const uint64_t count = BackBuffer::Bytes(frame, width, height) + extra;
  if (!frame.transfer || count > frame.capacity || count > 0xFFFFFFFFu) {
    USB_LOG(LogClassError, "%s: refused, %llu > %llu", "GrabRaw", (unsigned long long)count,
            (unsigned long long)frame.capacity);
    return -1;
  }
  // The limit is the exposure in milliseconds plus 3 s, from the current exposure or the longest
  // allowed one: 2000000 us gives 5000 ms. In trigger mode the frame may come at any time, so the
  // maximum value is used.
  const uint32_t us = !settings_ ? 0 : exposureTimeout_ ? settings_->deviceExpoTime.load() : settings_->expoMax;
  const uint32_t timeout = triggerMode_ ? 0xFFFFFFFFu : us / 1000 + 3000;
  return UsbGrabFrame(this, frame.transfer, stop, uint32_t(count), timeout);
}

HRESULT CmosModel::WriteRoiRegs(const RealRoi& r) {
  const RealRoi w = IsWhole(r) ? RealRoi{0, 0, ResolutionRow().width, ResolutionRow().height} : r;
  ProgramRoi(uint16_t(w.x1 - w.x0), uint16_t(w.y1 - w.y0), uint16_t(w.x0), uint16_t(w.y0));
  return S_OK;
}

uint32_t CmosModel::StillExpoTime() const {
  if (!settings_) return 0;
  // Without a pipeline the shortest exposure stands in.
  return settings_->HasPipeline() ? settings_->QuantizedExpoTime() : settings_->expoMin;
}

HRESULT CmosModel::SensorRead(uint16_t reg, uint16_t* value) {
  // Of the three bytes the first two are the value, high byte first. On failure value is left
  // untouched, so callers preset it.
  uint8_t answer[3] = {0, 0, 0};
  HRESULT hr = VenReq({kUsbIn, SensorFamilyA(), 0, reg}, answer, 3, nullptr, true);
  if (FAILED(hr)) return hr;
  if (value) *value = uint16_t(answer[0] << 8 | answer[1]);
  return S_OK;
}

HRESULT CmosModel::BridgeWrite(uint16_t reg, uint16_t value) {
  const uint16_t key = RequestKey();
  // The key is XORed into both register and value; a key of 0 sends them unchanged.
  return UsbVenWrite(this, 13, uint16_t(key ^ reg), uint16_t(key ^ value));
}

HRESULT CmosModel::SensorTable(std::span<const uint16_t> words) {
  return WalkRegTable(words.data(), uint32_t(words.size()),
                      [this](uint16_t reg, uint16_t value) { return SensorWrite(reg, value); });
}

HRESULT CmosModel::WriteRunWord(uint16_t value) {
  // The register passes through 0 before it takes the new value.
  BridgeWrite(0x0A00, 0);
  return BridgeWrite(0x0A00, value);
}

HRESULT CmosModel::WriteHeldExposure(uint16_t hold, uint16_t shutterReg, uint32_t shutter, uint32_t frameLength) {
  // The hold stays set until all parts are written, so the sensor does not act on a half-written
  // shutter. The shutter has 17 bits, low byte first: 0x12345 goes out as 0x45, 0x23 and 1.
  SensorWrite(hold, 1);
  SensorWrite(shutterReg, shutter & 0xFF);
  SensorWrite(uint16_t(shutterReg + 1), (shutter >> 8) & 0xFF);
  SensorWrite(uint16_t(shutterReg + 2), (shutter >> 16) & 1);
  BridgeWrite(0x4000, uint16_t(frameLength >> 16));
  BridgeWrite(0x5000, uint16_t(frameLength & 0xFFFF));
  return SensorWrite(hold, 0);
}

// Returns nothing, so a mismatch is just logged. id is compared with the masked value and must
// have no bits outside the mask. There is no pause after the last try.
void CmosModel::RetryChipId(uint16_t reg, uint16_t id, int tries, uint32_t pauseMs, uint16_t mask) {
  for (int i = 0; i < tries; ++i) {
    uint16_t got = 0;
    if (SUCCEEDED(SensorRead(reg, &got)) && (got & mask) == id) return;
    if (i + 1 < tries) PauseMs(pauseMs);
  }
  USB_LOG(LogClassError, "%s: chipid, 0x%04hx", "InitSensor", id);
}

HRESULT CmosModel::TimedChipId(const ChipIdPoll& poll, const std::function<bool(uint16_t&)>& read) {
  win::Clock& clock = win::DefaultClock();
  const uint64_t start = clock.NowMs();
  uint16_t got = 0;
  for (;;) {
    if (!poll.readFirst) PauseMs(poll.pauseMs);
    if (read(got)) return S_OK;
    if (poll.anyWithOption && PrivateFlagSet(ServiceMode)) return S_OK;
    // Checked after a read, so at least one read takes place and the total can exceed the limit by
    // a pause and a read.
    if (clock.NowMs() - start >= poll.timeoutMs) {
      if (poll.namesId)
        USB_LOG(LogClassError, "%s: chipid timeout, chipid = 0x%04hx, id = 0x%04hx", "InitSensor", got, poll.id);
      else
        USB_LOG(LogClassError, "%s: chipid timeout, chipid = 0x%04hx", "InitSensor", got);
      return kChipIdTimeout;
    }
    if (poll.mismatchLog)
      USB_LOG(LogClassDebug, "%s: chipid mismatch, chipid = 0x%04hx, id = 0x%04hx", "InitSensor", got, poll.id);
    if (poll.readFirst) PauseMs(poll.pauseMs);
  }
}

HRESULT CmosModel::TimedChipId(uint16_t reg, uint16_t id) {
  return TimedChipId({.id = id}, [&](uint16_t& got) {
    // A failed read clears the value, so the log does not show an id from an earlier round.
    if (FAILED(SensorRead(reg, &got))) got = 0;
    return got == id;
  });
}
