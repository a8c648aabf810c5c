// Builds firmware packages for tests: header text, payload area, scrambling and digest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct FwPackageBuilder {
  std::string header;            // the header text, at most 1023 bytes
  std::vector<uint8_t> payload;  // the payload area after the header region

  // Appends bytes to the payload area and returns their offset.
  uint32_t Add(const std::vector<uint8_t>& bytes);
  // The unscrambled body.
  std::vector<uint8_t> Body() const;
  // The whole file: digest and scrambled body.
  std::vector<uint8_t> File() const;
  // Writes File() to path; returns false on failure.
  bool Write(const std::string& path) const;
};

// Bytes of a recognisable pattern for payloads.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed);

}  // namespace sim
