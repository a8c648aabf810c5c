// What the bridge-timed Sony-family models share (the 2448 x 2048, 3072 x 2048, 4000 x 3000
// and 5280 x 3954 sensors, and the triggered models): sensor registers written through the
// bridge's chip ports, the bridge-id polls of their opens, the run word with its settling
// pause, the exposure a still switch carries over, and the trailers that stamp a frame with
// the camera's tick count and sequence number.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "sdk/models/SonyModel.h"

class SonyTimedBridgeModel : public SonyModel {
 public:
  using SonyModel::SonyModel;

 protected:
  // Chip-port writes: register R is chip R / 256, address R % 256 (bridge 0x1000 + chip,
  // value address << 8 | byte); register 0xFFFF pauses. The first failure ends a list.
  HRESULT ChipList(std::span<const uint16_t> words) { return CSonyCmos::WriteRegTable(words.data(), uint32_t(words.size())); }
  HRESULT ChipWrite(uint16_t reg, uint16_t value) {
    const uint16_t pair[] = {reg, value};
    return ChipList(pair);
  }
  // Bridge 0x0A00 = 0, 10 ms, then the value.
  HRESULT RunWord(uint16_t value);
  bool VersionIn(uint16_t lo, uint16_t hi) const { return bridgeVersion_ >= lo && bridgeVersion_ <= hi; }

  // Polls a bridge id register until it reads one of ids: `before` ms ahead of each read,
  // `after` ms after each mismatch (logged with every expected id). Gives up 2000 ms after
  // the first read with kChipIdTimeout; bit 0x80000 of the private word takes any answer.
  HRESULT PollBridgeIds(uint16_t reg, std::initializer_list<uint16_t> ids, uint32_t before, uint32_t after);

  // The exposure a readout switch carries over: the auto-exposure controller's quantised
  // time (8-bit pipeline first), else the time the device holds.
  uint32_t StillExpoTime();

  // A trailer with the 64-bit tick count 12 bytes and the 32-bit sequence number seqBack
  // bytes before the end of `count` transfer bytes: both into the frame information.
  static void StampTrailer(BackBuffer& frame, uint64_t count, double divisor, uint32_t seqBack = 4);
  // Reads a frame with the trailer size set on the record (the transfer is image + trailer);
  // a whole frame is stamped when divisor is nonzero.
  int ReadStamped(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop, uint32_t trailer,
                  double divisor, uint32_t seqBack = 4);
};

// Two words of a value's bit field for a port write: (port, high byte | field).
constexpr uint16_t PortByte(uint16_t regHigh, uint32_t value, unsigned shift, uint32_t mask) {
  return uint16_t(regHigh << 8 | ((value >> shift) & mask));
}
