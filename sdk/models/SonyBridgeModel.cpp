#include "sdk/models/SonyBridgeModel.h"

#include <cstring>

#include "sdk/usb/UsbLog.h"

HRESULT SonyBridgeModel::OpenWithIdentity(const IdentityPoll& poll, bool status, bool version, uint16_t versionReg) {
  HRESULT hr = bNewOpen(true, false);
  if (FAILED(hr) || FAILED(hr = PollBridgeIdentity(poll))) return hr;
  if (status && FAILED(ReadDeviceLevel())) deviceLevel_ = 0;
  return version ? BridgeRead(versionReg, &bridgeVersion_) : S_OK;
}

HRESULT SonyBridgeModel::PollBridgeIdentity(const IdentityPoll& poll) {
  win::Clock& clock = win::DefaultClock();
  uint16_t got = 0;
  uint64_t start = 0;
  for (bool first = true;; first = false) {
    if (poll.pauseFirst) PauseMs(100);
    if (first) start = clock.NowMs();
    const bool ok = SUCCEEDED(BridgeRead(poll.reg, &got)) &&
                    (got == poll.id || (poll.alternative && got == poll.alternative));
    if (ok || PrivateFlagSet(ServiceMode)) return S_OK;
    const bool late = clock.NowMs() - start > 1999;
    const char* what = late ? "chipid timeout" : "chipid mismatch";
    const uint32_t cls = late ? LogClassError : LogClassDebug;
    if (poll.alternative)
      USB_LOG(cls, "%s: %s, chipid = 0x%04hx, id = 0x%04hx, 0x%04x", "OpenUSB", what, got, poll.id,
              unsigned(poll.alternative));
    else
      USB_LOG(cls, "%s: %s, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", what, got, poll.id);
    if (late) return kChipIdTimeout;
    if (!poll.pauseFirst) PauseMs(30);
  }
}

HRESULT SonyBridgeModel::RunWordPaused(uint16_t value) {
  BridgeWrite(0x0A00, 0);
  PauseMs(10);
  return BridgeWrite(0x0A00, value);
}

int SonyBridgeModel::GrabStamped(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop,
                                 uint32_t trailer, double divisor, uint32_t seqBack) {
  const uint64_t count = BackBuffer::Bytes(frame, width, height) + trailer;
  const int r = ReadFrame(frame, count, stop);
  if (r != 1 || divisor <= 0 || count < 12 || count < seqBack || !frame.transfer) return r;
  const uint8_t* end = frame.transfer + count;
  uint64_t ticks = 0;
  uint32_t seq = 0;
  std::memcpy(&ticks, end - 12, sizeof ticks);
  std::memcpy(&seq, end - seqBack, sizeof seq);
  frame.info.timestamp = uint64_t(double(ticks) / divisor);
  frame.info.seq = seq;
  frame.info.flag |= 3;
  return r;
}
