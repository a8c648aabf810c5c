/*
 * Builds a package in two layers: Body joins a zero-filled header region and the payload, and File
 * scrambles the result and puts its MD5 digest in front. The digest covers the scrambled bytes.
 */
#include "tests/sim/usb/SimFirmwarePackage.h"

#include <cstdio>
#include <cstring>

#include "sdk/usb/FirmwarePackage.h"
#include "sdk/usb/Md5.h"

namespace sim {

uint32_t FwPackageBuilder::Add(const std::vector<uint8_t>& bytes) {
  const auto at = static_cast<uint32_t>(payload.size());
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  return at;
}

std::vector<uint8_t> FwPackageBuilder::Body() const {
  std::vector<uint8_t> body(FwPackage::kHeaderRegion, 0);
  // A header that would fill the region is cut one byte short of it, so a zero still ends the
  // text.
  std::memcpy(body.data(), header.data(), header.size() < body.size() ? header.size() : body.size() - 1);
  body.insert(body.end(), payload.begin(), payload.end());
  return body;
}

std::vector<uint8_t> FwPackageBuilder::File() const {
  std::vector<uint8_t> body = Body();
  FwPackage::Descramble(body.data(), body.size());
  std::vector<uint8_t> file(FwPackage::kDigestSize);
  Md5::Digest(body.data(), body.size(), file.data());
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

bool FwPackageBuilder::Write(const std::string& path) const {
  const std::vector<uint8_t> f = File();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  return std::fclose(out) == 0 && ok;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // i * 7 alone repeats every 256 bytes; i >> 8 shifts each block, so with seed 0 byte 0 is 0 and
  // byte 256 is 1.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

}  // namespace sim
