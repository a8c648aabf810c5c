/*
 * The simulated EEPROM's read and write, both on one byte array. Each records its call through Hit
 * first and ignores the answer set there, so refused calls are recorded too.
 */
#include "tests/sim/ProbeCam.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Byte counts on success, like the camera's EEPROM operations; reads past the end are cut.
HRESULT ProbeCam::read_EEPROM(unsigned address, unsigned char* buffer, unsigned length) {
  Hit(Iface::ICam, 119);
  if (!buffer) return E_POINTER;
  if (uint64_t(address) >= eeprom.size()) return E_INVALIDARG;
  uint64_t n = std::min<uint64_t>(length, eeprom.size() - address);
  if (eepromReadLimit >= 0) n = std::min<uint64_t>(n, uint64_t(eepromReadLimit));
  std::memcpy(buffer, eeprom.data() + address, n);
  return static_cast<HRESULT>(n);
}

HRESULT ProbeCam::write_EEPROM(unsigned address, const unsigned char* data, unsigned length) {
  Hit(Iface::ICam, 120);
  if (!data) return E_POINTER;
  if (eepromWriteResult != S_OK) return eepromWriteResult;
  // The 64-bit sum cannot wrap. A write over the end is refused whole, where a read is cut.
  if (uint64_t(address) + length > eeprom.size()) return E_INVALIDARG;
  std::memcpy(eeprom.data() + address, data, length);
  return static_cast<HRESULT>(length);
}

}  // namespace sim
