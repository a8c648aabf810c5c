/*
 * Takes a bridge-timed camera through its open and its stamped frame reads. The open starts the
 * transport, polls an id register, then optionally reads the status byte and the version word that
 * VersionIn later tests. For each frame, ReadStamped sets the trailer length first, because the
 * byte count depends on it, and decodes the trailer after the read.
 */
#include "sdk/models/SonyBridgeModel.h"

#include "sdk/usb/UsbLog.h"

HRESULT SonyBridgeModel::OpenWithIdentity(const IdentityPoll& poll, bool status, bool version, uint16_t versionReg) {
  HRESULT hr = bNewOpen(true, false);
  if (FAILED(hr) || FAILED(hr = PollBridgeIds(poll))) return hr;
  // A failed status read only sets the level to 0; a failed version read becomes the result of the
  // open.
  if (status && FAILED(ReadDeviceLevel())) deviceLevel_ = 0;
  return version ? BridgeRead(versionReg, &bridgeVersion_) : S_OK;
}

HRESULT SonyBridgeModel::PollBridgeIds(const IdentityPoll& poll) {
  constexpr uint64_t kLimitMs = 2000;
  win::Clock& clock = win::DefaultClock();
  auto say = [&](uint32_t cls, const char* what, uint16_t got) {
    if (poll.alternative)
      USB_LOG(cls, "%s: chipid %s, chipid = 0x%04hx, id = 0x%04hx, 0x%04x", "OpenUSB", what, got, poll.id,
              unsigned(poll.alternative));
    else
      USB_LOG(cls, "%s: chipid %s, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", what, got, poll.id);
  };
  uint64_t start = 0;
  for (bool first = true;; first = false) {
    if (poll.before) PauseMs(poll.before);
    // Started after the first pause, so that pause is not charged to the 2000 ms.
    if (first) start = clock.NowMs();
    uint16_t got = 0;
    const bool ok = SUCCEEDED(BridgeRead(poll.reg, &got)) &&
                    (got == poll.id || (poll.alternative && got == poll.alternative));
    if (ok || PrivateFlagSet(ServiceMode)) return S_OK;
    if (clock.NowMs() - start >= kLimitMs) {
      say(LogClassError, "timeout", got);
      return kChipIdTimeout;
    }
    say(LogClassDebug, "mismatch", got);
    if (poll.after) PauseMs(poll.after);
  }
}

HRESULT SonyBridgeModel::RunWord(uint16_t value) {
  BridgeWrite(0x0A00, 0);
  PauseMs(10);
  return BridgeWrite(0x0A00, value);
}

uint32_t SonyBridgeModel::StillExpoTime() {
  PlBase& pl = Pl();
  if (pl.HasPipeline()) return pl.QuantizedExpoTime();
  // A held time of 0 counts as none and falls through to CurrentExpoTime.
  const uint32_t held = pl.deviceExpoTime.load();
  return held ? held : CurrentExpoTime();
}

int SonyBridgeModel::ReadStamped(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop,
                                 uint32_t trailer, double divisor, uint32_t seqBack) {
  frame.trailer = trailer;
  const uint64_t count = BackBuffer::Bytes(frame, width, height);
  const int r = ReadFrame(frame, count, stop);
  // These bounds keep both fields inside the transfer; otherwise the frame is returned unstamped
  // with the read's own result.
  if (r != 1 || divisor <= 0 || !frame.transfer || count < 12 || seqBack < 4 || count < seqBack || count > frame.capacity) return r;
  const uint8_t* end = frame.transfer + count;
  uint64_t ticks = 0;
  uint32_t seq = 0;
  // Both fields are little-endian: bytes 10 27 followed by six zeros are 10000 ticks, which a
  // divisor of 10 turns into 1000.
  for (int i = 0; i < 8; ++i) ticks |= uint64_t(end[-12 + i]) << (8 * i);
  for (uint32_t i = 0; i < 4; ++i) seq |= uint32_t((end - seqBack)[i]) << (8 * i);
  frame.info.timestamp = uint64_t(double(ticks) / divisor);
  frame.info.seq = seq;
  frame.info.flag |= 3;
  return r;
}
