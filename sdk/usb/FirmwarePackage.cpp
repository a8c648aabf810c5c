/*
 * Reads a firmware package from disk and turns its text header into the versions, switches,
 * offsets and sizes the updater acts on. Load reads the whole file, compares the leading digest
 * with one taken over the still scrambled body, unscrambles the body in place and hands it to
 * Parse. Parse cuts the header into lines and tokens and fills the same package that owns the
 * body. Payload offsets are kept relative to the end of the header region. After a failure the
 * package may be partly filled.
 */
#include "sdk/usb/FirmwarePackage.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "platform/win/Utf.h"
#include "sdk/usb/Md5.h"

namespace {

// Fixed for every package ever made: changing it breaks all of them.
constexpr uint8_t kScrambleTable[65] = {
    0x3B, 0xA7, 0x5E, 0x12, 0xC9, 0x84, 0x6F, 0xD0, 0x27, 0x9A, 0x41, 0xEC, 0x08, 0x73, 0xB6, 0x5D,
    0xF1, 0x2C, 0x97, 0x4A, 0xDE, 0x65, 0x18, 0xAB, 0x36, 0xC2, 0x7D, 0x09, 0xE4, 0x51, 0x8F, 0x23,
    0xBA, 0x6E, 0x14, 0xF7, 0x48, 0x93, 0x2F, 0xC5, 0x7A, 0x01, 0xDB, 0x66, 0xA9, 0x3E, 0x85, 0x1C,
    0xE0, 0x57, 0xB2, 0x4D, 0x98, 0x2A, 0xF5, 0x61, 0x0C, 0xCF, 0x73, 0xB8, 0x45, 0x9E, 0x17, 0xD4,
    0x00,  // serves position 0 as the mirrored entry
};

// The key depends on the position alone: entry i and its mirror 64 - i are mixed bit by bit, then
// XORed with bits of the position. Position 70 uses entries 6 and 58. As i is at most 63, the
// mirror index stays within 1 to 64.
uint8_t KeyByte(uint64_t pos) {
  const unsigned i = static_cast<unsigned>(pos % 64);
  const uint8_t a = kScrambleTable[i];
  const uint8_t b = kScrambleTable[64 - i];
  const uint8_t p = static_cast<uint8_t>(pos);
  const uint8_t q = static_cast<uint8_t>(pos >> 6);
  return static_cast<uint8_t>(((a & 0xA5) | (b & 0x5A)) ^ (p & 0x3C) ^ ((q | 0x81) & 0xC3));
}

// Cuts a line at every run of ':', ' ' and '\t'; a leading or trailing run gives an empty token.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  auto isSep = [](char c) { return c == ':' || c == ' ' || c == '\t'; };
  std::string cur;
  size_t i = 0;
  while (i <= line.size()) {
    if (i == line.size()) {
      out.push_back(cur);
      break;
    }
    if (isSep(line[i])) {
      out.push_back(cur);
      cur.clear();
      while (i < line.size() && isSep(line[i])) ++i;
      // A separator run that reaches the end of the line adds its empty token here, so "MODEL:"
      // yields two tokens.
      if (i == line.size()) {
        out.emplace_back();
        break;
      }
      continue;
    }
    cur += line[i++];
  }
  return out;
}

// A decimal number that makes up the whole token and fits 32 bits.
bool WholeNumber(const std::string& t, uint32_t& out) {
  // Ten digits keep the sum far inside 64 bits; 4294967296 also has ten and is refused by the
  // range check below.
  if (t.empty() || t.size() > 10) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool Flag(const std::string& v) { return v == "1"; }

// Offset and size of a payload, checked against the payload area in 64-bit arithmetic.
bool PayloadRange(const std::string& o, const std::string& s, size_t length, uint32_t& off, uint32_t& size) {
  uint32_t a = 0, b = 0;
  if (!WholeNumber(o, a) || !WholeNumber(s, b)) return false;
  // An end equal to length still fits: in a body of 5120 bytes, offset 1024 with size 3072 passes
  // and size 3073 does not.
  if (uint64_t{FwPackage::kHeaderRegion} + a + b > static_cast<uint64_t>(length)) return false;
  off = a;
  size = b;
  return true;
}

}  // namespace

void FwPackage::Descramble(uint8_t* body, size_t length) {
  // The key follows the index, so body has to start at the first byte after the digest.
  for (size_t i = 0; i < length; ++i) body[i] ^= KeyByte(i);
}

bool FwPackage::Parse(const uint8_t* body, size_t length, FwPackage& pkg) {
  if (!body) return false;
  // The header text ends at its zero byte and never runs past the header region.
  const size_t region = length < kHeaderRegion ? length : kHeaderRegion;
  const void* zero = std::memchr(body, 0, region);
  const size_t textLen = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - body) : region;
  const std::string text(reinterpret_cast<const char*>(body), textLen);

  std::vector<std::string> lines;
  size_t start = 0;
  // start moves one past each line end, so after the last line it is size + 1 and the loop stops.
  // Empty lines are dropped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 2) return false;

  int counted = 0;
  for (const std::string& line : lines) {
    const std::vector<std::string> tok = Tokens(line);
    const std::string& key = tok[0];
    const size_t values = tok.size() - 1;
    auto is = [&](const char* k) { return strcasecmp(key.c_str(), k) == 0; };
    if (is("MPFSPI") || is("SPI") || is("GIGE") || is("IIC")) {
      if (values < 1) return false;
      const bool on = Flag(tok[1]);
      if (is("MPFSPI")) pkg.mpfSpi = on;
      else if (is("SPI")) pkg.spi = on;
      else if (is("GIGE")) pkg.gige = on;
      else pkg.iic = on;
    } else if (is("HARDWARE")) {
      if (values < 2) return false;
      std::sscanf(tok[1].c_str(), "%u.%u", &pkg.hwMinMajor, &pkg.hwMinMinor);
      std::sscanf(tok[2].c_str(), "%u.%u", &pkg.hwMaxMajor, &pkg.hwMaxMinor);
    } else if (is("MODEL")) {
      if (values < 1) return false;
      pkg.models.insert(pkg.models.end(), tok.begin() + 1, tok.end());
      ++counted;
    } else if (is("FIRMWARE")) {
      // The size is cleared first and set again only after the range check, so a rejected line
      // can't leave an earlier line's size standing.
      pkg.firmwareSize = 0;
      if (values != 3) return false;
      uint32_t v[4] = {0, 0, 0, 0};
      const int n = std::sscanf(tok[1].c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
      if (n != 3 && n != 4) return false;
      if (n == 3) v[3] = 0;
      uint32_t off = 0, size = 0;
      if (!PayloadRange(tok[2], tok[3], length, off, size)) return false;
      std::memcpy(pkg.firmwareVersion, v, sizeof(v));
      pkg.firmwareOffset = off;
      pkg.firmwareSize = size;
      ++counted;
    } else if (is("FPGA")) {
      pkg.fpgaSize = 0;
      if (values != 3) return false;
      uint32_t major = 0, minor = 0;
      if (std::sscanf(tok[1].c_str(), "%u.%u", &major, &minor) != 2) return false;
      uint32_t off = 0, size = 0;
      if (!PayloadRange(tok[2], tok[3], length, off, size)) return false;
      pkg.fpgaVersionMajor = major;
      pkg.fpgaVersionMinor = minor;
      pkg.fpgaOffset = off;
      pkg.fpgaSize = size;
      ++counted;
    } else if (is("SENSOR")) {
      pkg.sensorSize = 0;
      if (values != 2) return false;
      uint32_t off = 0, size = 0;
      if (!PayloadRange(tok[1], tok[2], length, off, size)) return false;
      pkg.sensorOffset = off;
      pkg.sensorSize = size;
      ++counted;
    }
  }
  // Only MODEL, FIRMWARE, FPGA and SENSOR lines are counted; switches and HARDWARE alone don't
  // make a package.
  return counted >= 2;
}

bool FwPackage::Load(const char16_t* path, FwPackage& pkg) {
  pkg = FwPackage{};
  if (!path) return false;
  const std::string p = win::Utf16ToUtf8(path);
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  uint8_t digest[kDigestSize];
  do {
    if (std::fseek(f, 0, SEEK_END) != 0) break;
    const long end = std::ftell(f);
    // The body must be longer than its header region, so the smallest accepted file has 1041
    // bytes.
    if (end < 0 || static_cast<uint64_t>(end) <= uint64_t{kDigestSize} + kHeaderRegion) break;
    if (static_cast<uint64_t>(end) > kMaxFileBytes) break;
    if (std::fseek(f, 0, SEEK_SET) != 0) break;
    if (std::fread(digest, 1, kDigestSize, f) != kDigestSize) break;
    const uint64_t bodyLen = static_cast<uint64_t>(end) - kDigestSize;
    if (bodyLen > SIZE_MAX) break;
    try {
      pkg.body.resize(static_cast<size_t>(bodyLen));
    } catch (const std::bad_alloc&) {
      break;
    }
    if (std::fread(pkg.body.data(), 1, pkg.body.size(), f) != pkg.body.size()) break;
    ok = true;
  } while (false);
  std::fclose(f);
  if (!ok) {
    pkg = FwPackage{};
    return false;
  }
  uint8_t actual[kDigestSize];
  // The digest covers the scrambled bytes, so it has to be checked before Descramble changes them
  // in place.
  Md5::Digest(pkg.body.data(), pkg.body.size(), actual);
  if (std::memcmp(actual, digest, kDigestSize) != 0) return false;
  Descramble(pkg.body.data(), pkg.body.size());
  // Parse leaves pkg.body alone, so the pointer passed here stays valid while pkg is being filled.
  return Parse(pkg.body.data(), pkg.body.size(), pkg);
}
