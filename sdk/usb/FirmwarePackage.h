// Firmware packages: a 16-byte MD5 digest of the rest of the file, then a scrambled body whose
// first 1024 bytes hold a text header and whose remainder holds the payloads.
//
// The digest is unkeyed: it detects damaged files, not files from someone else. The cameras
// fix the format, so that is all a package can prove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FwPackage {
  static constexpr size_t kHeaderRegion = 1024;
  static constexpr size_t kDigestSize = 16;
  // Largest file taken as a package: far above any camera's flash, far below what the host
  // could fail to allocate.
  static constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;

  std::vector<uint8_t> body;  // unscrambled; payloads live at kHeaderRegion + offset
  std::vector<std::string> models;
  uint32_t hwMinMajor = 0, hwMinMinor = 0;
  uint32_t hwMaxMajor = 0, hwMaxMinor = 0;
  uint32_t firmwareVersion[4] = {0, 0, 0, 0};
  uint32_t firmwareOffset = 0, firmwareSize = 0;
  uint32_t fpgaVersionMajor = 0, fpgaVersionMinor = 0;
  uint32_t fpgaOffset = 0, fpgaSize = 0;
  bool mpfSpi = false, gige = false, iic = false, spi = false;
  uint32_t sensorOffset = 0, sensorSize = 0;

  // Resets the package, then reads, checks, unscrambles and parses the file. On false the
  // package must not be used.
  static bool Load(const char16_t* path, FwPackage& pkg);
  // Parses the header of an unscrambled body into pkg. Any malformed line fails the parse.
  static bool Parse(const uint8_t* body, size_t length, FwPackage& pkg);
  // Unscrambles in place. Scrambling is the same operation, so package writers use it too.
  static void Descramble(uint8_t* body, size_t length);

  // Start of a payload inside body (bounds were checked by Parse).
  const uint8_t* Payload(uint32_t offset) const { return body.data() + kHeaderRegion + offset; }
};
