// SonyBridgeModel: what the bridge-timed Sony-family models share beyond the family frame:
// sensor registers written through the bridge's chip ports or the bulk triple path, the run
// word with its settling pause, the bridge-id poll of their opens with the status byte and
// version word after it, the exposure a still switch carries over, and frames whose trailer
// stamps them with the camera's tick count and sequence number.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sdk/models/SonyModel.h"

// One paged sensor register as a bridge port pair: page p goes to bridge 0x1000 + p with the
// value (register << 8) | byte. Page 0xFF is a pause of `value` ms.
struct PortSet {
  uint8_t page, reg;
  uint16_t value;
};
constexpr PortSet kPortPause(uint16_t ms) { return {0xFF, 0xFF, ms}; }

template <std::size_t N>
constexpr std::array<uint16_t, 2 * N> PortList(const PortSet (&sets)[N]) {
  std::array<uint16_t, 2 * N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const PortSet& p = sets[i];
    out[2 * i] = p.page == 0xFF ? kRegPause : uint16_t(0x1000 + p.page);
    out[2 * i + 1] = p.page == 0xFF ? p.value : uint16_t(p.reg << 8 | (p.value & 0xFF));
  }
  return out;
}

// Two words of a value's bit field for a port write: (port, high byte | field).
constexpr uint16_t PortByte(uint16_t regHigh, uint32_t value, unsigned shift, uint32_t mask) {
  return uint16_t(regHigh << 8 | ((value >> shift) & mask));
}

// Device words of the bulk triple path (request 0x22): value width in the high byte, bus
// address in the low byte.
constexpr uint16_t kDevBridgeBlock = 0x02BA;

// A list of (device word, register, value) triples sent as one 0x22 request.
class TripleList {
 public:
  TripleList& Add(uint16_t device, uint16_t reg, uint16_t value) {
    words_.insert(words_.end(), {device, reg, value});
    return *this;
  }
  const uint16_t* Data() const { return words_.data(); }
  uint32_t Count() const { return uint32_t(words_.size() / 3); }

 private:
  std::vector<uint16_t> words_;
};

// The integer gain code of the paged-register sensors: (-(204800 / g)) modulo 2048, which is
// 2048 - 204800 / g for every gain of 100 % or more.
constexpr uint16_t PagedGainCode(uint16_t gain) {
  const uint32_t g = gain ? gain : 100;
  return uint16_t((0u - 204800u / g) & 0x7FF);
}

// Line lengths of one speed level: 8-bit and 16-bit pipeline.
struct LinePair {
  uint32_t narrow, wide;
};

// Row of the three-row tables for a resolution index: indexes above 2 share the last row.
inline uint8_t TableIndex(uint8_t r) { return std::min<uint8_t>(r, 2); }

class SonyBridgeModel : public SonyModel {
 public:
  using SonyModel::SonyModel;

 protected:
  // A bridge id register polled until it reads id (or the alternative, when nonzero): `before`
  // ms ahead of every read, `after` ms after each mismatch; every miss is logged with the ids
  // expected.
  struct IdentityPoll {
    uint16_t reg;
    uint16_t id;
    uint16_t alternative = 0;
    uint32_t before = 100;
    uint32_t after = 0;
  };
  // Gives up 2000 ms after the first read with kChipIdTimeout; bit 0x80000 of the private
  // option word takes any answer.
  HRESULT PollBridgeIds(const IdentityPoll& poll);
  // bNewOpen, then the identity poll; then, as asked, the status byte (request 0x10) and the
  // bridge version word from versionReg, whose read's result is returned.
  HRESULT OpenWithIdentity(const IdentityPoll& poll, bool status, bool version, uint16_t versionReg = 0xFEFF);

  // Chip-port writes: register R is chip R / 256, address R % 256 (bridge 0x1000 + chip,
  // value address << 8 | byte); register 0xFFFF pauses. The first failure ends a list.
  HRESULT ChipList(std::span<const uint16_t> words) {
    return CSonyCmos::WriteRegTable(words.data(), uint32_t(words.size()));
  }
  HRESULT ChipWrite(uint16_t reg, uint16_t value) {
    const uint16_t pair[] = {reg, value};
    return ChipList(pair);
  }
  // The black level in chip register 0x45, which takes 8-bit levels in steps of 4 below wide
  // samples.
  HRESULT ChipBlackLevel(int level) {
    const uint32_t b = uint32_t(level);
    return ChipWrite(0x0045, uint16_t(WideSamples() ? (b / 4) & 0xFF : (b % 64) * 4));
  }
  // Bridge 0x0A00 = 0, 10 ms, then the value; the second write's result.
  HRESULT RunWord(uint16_t value);
  bool VersionIn(uint16_t lo, uint16_t hi) const { return bridgeVersion_ >= lo && bridgeVersion_ <= hi; }

  HRESULT SendTriples(const TripleList& list) { return bWriteHwBulk(list.Data(), list.Count()); }
  // (register, value) pairs in one bulk request (0xDA for the bridge, 0xDB for the sensor).
  HRESULT BridgeBulk(std::span<const uint16_t> words) {
    return bWriteRegBulk(words.data(), uint32_t(words.size() / 2));
  }
  HRESULT SensorBulk(std::span<const uint16_t> words) {
    return bWriteSonyI2CBulk(words.data(), uint32_t(words.size() / 2));
  }

  // The exposure a readout switch carries over: the auto-exposure controller's quantised
  // time (8-bit pipeline first), else the time the device holds.
  uint32_t StillExpoTime();

  // Reads a frame with the trailer length set on the record (the transfer is image plus
  // trailer). With a divisor, a complete frame gets its time stamp (the 64-bit tick count 12
  // bytes before the end, divided) and its sequence number (the 32-bit value seqBack bytes
  // before the end), both marked valid.
  int ReadStamped(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop, uint32_t trailer,
                  double divisor, uint32_t seqBack = 4);
};
