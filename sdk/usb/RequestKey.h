// The per-connection key of scrambled register requests. Each connection opening draws an
// open word and carries it to the device in the readiness handshake; both sides then derive
// the same key from it. The mixing constants are this system's own choice; the device
// firmware (and the simulated camera) must use this same definition.
#pragma once

#include <cstdint>

namespace usbkey {

constexpr uint16_t kMixFirst = 0x5A3C;
constexpr uint16_t kMixSecond = 0xC96E;
constexpr unsigned kMixRotate = 5;

constexpr uint16_t RequestKey(uint16_t openWord) {
  uint16_t k = uint16_t(openWord ^ kMixFirst);
  k = uint16_t((k << kMixRotate) | (k >> (16 - kMixRotate)));
  k = uint16_t(k ^ kMixSecond);
  return uint16_t((k << 8) | (k >> 8));
}

}  // namespace usbkey
