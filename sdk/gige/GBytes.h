// Little-endian field access for the GigE packet layouts. Callers check bounds first.
#pragma once

#include <cstdint>
#include <cstring>

namespace gige {

inline uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Rd32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Rd64(const uint8_t* p) { return uint64_t(Rd32(p)) | (uint64_t(Rd32(p + 4)) << 32); }
inline void Wr16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Wr64(uint8_t* p, uint64_t v) {
  Wr32(p, uint32_t(v));
  Wr32(p + 4, uint32_t(v >> 32));
}

// The common header of every GigE datagram: "XW", connection id, kind letter.
constexpr uint8_t kMagic0 = 'X';
constexpr uint8_t kMagic1 = 'W';
inline bool HasMagic(const uint8_t* p, size_t len) { return len >= 2 && p[0] == kMagic0 && p[1] == kMagic1; }
inline void WrHeader(uint8_t* p, uint8_t cid, char kind) {
  p[0] = kMagic0;
  p[1] = kMagic1;
  p[2] = cid;
  p[3] = uint8_t(kind);
}

}  // namespace gige
