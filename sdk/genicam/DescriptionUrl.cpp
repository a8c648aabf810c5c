/*
 * Takes description URLs apart by plain string work, without touching a file or a port: local URLs
 * are split into a name and two hexadecimal fields, and file URLs are reduced to a path.
 */
#include "sdk/genicam/DescriptionUrl.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace cti {

namespace {

// A hexadecimal field ("0x" allowed) of 1 to 16 digits.
bool ParseHex64(const std::string& s, uint64_t& out) {
  size_t i = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? 2 : 0;
  // Sixteen digits fill 64 bits, so this limit keeps v from overflowing. A bare "0x" has no digits
  // left and fails.
  if (i == s.size() || s.size() - i > 16) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!std::isxdigit(c)) return false;
    v = (v << 4) | uint64_t(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  out = v;
  return true;
}

int HexDigit(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (!std::isxdigit(u)) return -1;
  return std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10;
}

}  // namespace

bool IsLocalUrl(const std::string& url) {
  static constexpr char kLocal[] = "local:";
  if (url.size() < 6) return false;
  for (size_t i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kLocal[i]) return false;
  return true;
}

bool ParseLocalUrl(const std::string& url, LocalUrl& out) {
  if (!IsLocalUrl(url)) return false;
  // "local:a.xml;1000;200" splits into local, a.xml, 1000 and 200, giving address 0x1000 and
  // length 0x200. Further fields, such as a query, are ignored.
  std::vector<std::string> fields(1);
  for (char c : url) {
    // strchr also matches the terminator, so a NUL in the URL must be excluded separately.
    if (std::strchr(":;?=", c) && c != '\0')
      fields.emplace_back();
    else
      fields.back().push_back(c);
  }
  if (fields.size() < 4) return false;
  out.file = fields[1];
  return ParseHex64(fields[2], out.address) && ParseHex64(fields[3], out.length);
}

// The caller must have checked the "file:" prefix: substr(5) throws on a shorter string.
std::string FileUrlPath(const std::string& url) {
  // POSIX paths: "file:///dir/x" names "/dir/x", "file:x" names "x".
  std::string p = url.rfind("file://", 0) == 0 ? url.substr(7) : url.substr(5);
  const size_t q = p.find('?');
  if (q != std::string::npos) p.resize(q);
  for (size_t pos = p.find('%'); pos != std::string::npos; pos = p.find('%')) {
    int value = 0;
    size_t used = 0;
    for (; used < 2 && pos + 1 + used < p.size(); ++used) {
      const int d = HexDigit(p[pos + 1 + used]);
      if (d < 0) break;
      value = value * 16 + d;
    }
    // An escape worth 0 ends the decoding, which keeps NUL out of the path.
    if ((value & 0xFF) == 0) break;
    const size_t span = std::min<size_t>(3, p.size() - pos);
    p.replace(pos, span, 1, char(value & 0xFF));
  }
  return p;
}

}  // namespace cti
