// SonyBridgeModel: what the later Sony-family models share beyond the family frame: sensor
// writes through the bridge's sensor ports or the bulk triple path, a run word that pauses
// between its two writes, a bridge identity poll at open with the status byte and version
// word after it, and frames whose trailer carries a tick count and a sequence number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

class SonyBridgeModel : public SonyModel {
 public:
  using SonyModel::SonyModel;

 protected:
  struct IdentityPoll {
    uint16_t reg;
    uint16_t id;
    uint16_t alternative = 0;  // a second accepted id (0: none); the log lines then name both
    bool pauseFirst = true;    // 100 ms before every read; else 30 ms after each miss
  };
  // bNewOpen, then the identity poll; then, as asked, the status byte (request 0x10) and the
  // bridge version word from versionReg, whose read's result is returned.
  HRESULT OpenWithIdentity(const IdentityPoll& poll, bool status, bool version, uint16_t versionReg = 0xFEFF);
  HRESULT PollBridgeIdentity(const IdentityPoll& poll);

  HRESULT PortWrite(uint8_t page, uint8_t reg, uint8_t value) {
    return BridgeWrite(uint16_t(0x1000 + page), uint16_t(reg << 8 | value));
  }
  // Run word as 0, a 10 ms pause, then the value; the second write's result.
  HRESULT RunWordPaused(uint16_t value);
  HRESULT SendTriples(const TripleList& list) { return bWriteHwBulk(list.Data(), list.Count()); }
  // (register, value) pairs in one bulk request (0xDA for the bridge, 0xDB for the sensor).
  HRESULT BridgeBulk(std::span<const uint16_t> words) {
    return bWriteRegBulk(words.data(), uint32_t(words.size() / 2));
  }
  HRESULT SensorBulk(std::span<const uint16_t> words) {
    return bWriteSonyI2CBulk(words.data(), uint32_t(words.size() / 2));
  }

  // Reads one frame plus `trailer` bytes. With a divisor, a complete frame gets its time stamp
  // (the 64-bit tick count 12 bytes before the end, divided) and its sequence number (the
  // 32-bit value seqBack bytes before the end), both marked valid.
  int GrabStamped(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop, uint32_t trailer,
                  double divisor, uint32_t seqBack);
};
