/*
 * Polls the bridge id during an open, restarts the run word and turns frame trailers into time
 * stamps and sequence numbers. ReadStamped sizes the transfer, reads it through ReadFrame and
 * hands complete frames to StampTrailer. StillExpoTime picks the exposure from the pipeline, the
 * device or the settings, in that order.
 */
#include "sdk/models/SonyBridgeTimed.h"

#include <string>

#include "sdk/usb/UsbLog.h"

HRESULT SonyTimedBridgeModel::RunWord(uint16_t value) {
  // The result of this write is dropped; the caller sees only that of the second one.
  BridgeWrite(0x0A00, 0);
  PauseMs(10);
  return BridgeWrite(0x0A00, value);
}

HRESULT SonyTimedBridgeModel::PollBridgeIds(uint16_t reg, std::initializer_list<uint16_t> ids, uint32_t before,
                                       uint32_t after) {
  constexpr uint64_t kLimitMs = 2000;
  win::Clock& clock = win::DefaultClock();
  // Read unconditionally, so ids must hold at least one entry.
  const uint16_t first = *ids.begin();
  const bool two = ids.size() > 1;
  const uint16_t second = two ? *(ids.begin() + 1) : 0;
  auto say = [&](int cls, const char* what, uint16_t got) {
    if (two)
      USB_LOG(cls, "%s: chipid %s, chipid = 0x%04hx, id = 0x%04hx, 0x%04x", "OpenUSB", what, got, first,
              unsigned(second));
    else
      USB_LOG(cls, "%s: chipid %s, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", what, got, first);
  };
  uint64_t start = 0;
  bool started = false;
  for (;;) {
    if (before) PauseMs(before);
    if (!started) {
      // The limit runs from the end of the first pause; later pauses do count, so a long `before`
      // leaves fewer reads.
      start = clock.NowMs();
      started = true;
    }
    uint16_t got = 0;
    const bool read = SUCCEEDED(BridgeRead(reg, &got));
    // Tested ahead of the id, so in this mode even a failed read ends the poll with success, after
    // one read.
    if (PrivateFlagSet(ServiceMode)) return S_OK;
    if (read)
      for (uint16_t id : ids)
        if (got == id) return S_OK;
    if (clock.NowMs() - start >= kLimitMs) {
      say(LogClassError, "timeout", got);
      return kChipIdTimeout;
    }
    say(LogClassDebug, "mismatch", got);
    if (after) PauseMs(after);
  }
}

uint32_t SonyTimedBridgeModel::StillExpoTime() {
  PlBase& pl = Pl();
  if (pl.HasPipeline()) return pl.QuantizedExpoTime();
  const uint32_t held = pl.deviceExpoTime.load();
  return held ? held : CurrentExpoTime();
}

void SonyTimedBridgeModel::StampTrailer(BackBuffer& frame, uint64_t count, double divisor, uint32_t seqBack) {
  // A field must not start before the buffer or lie past its capacity; such a frame keeps its
  // information untouched.
  if (!frame.transfer || count < 12 || count < seqBack || count > frame.capacity) return;
  const uint8_t* end = frame.transfer + count;
  uint64_t ticks = 0;
  uint32_t seq = 0;
  for (int i = 0; i < 8; ++i) ticks |= uint64_t(end[-12 + i]) << (8 * i);
  // The cast makes the offset negative; negating the unsigned seqBack would give a huge positive
  // index instead.
  for (int i = 0; i < 4; ++i) seq |= uint32_t(end[-int(seqBack) + i]) << (8 * i);
  frame.info.flag |= 0x3;
  frame.info.seq = seq;
  frame.info.timestamp = uint64_t(double(ticks) / divisor);
}

int SonyTimedBridgeModel::ReadStamped(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop,
                                 uint32_t trailer, double divisor, uint32_t seqBack) {
  frame.trailer = trailer;
  const uint64_t count = BackBuffer::Bytes(frame, width, height);
  const int r = ReadFrame(frame, count, stop);
  if (r == 1 && divisor > 0) StampTrailer(frame, count, divisor, seqBack);
  return r;
}
