/*
 * Reads the vendor id, product id and optional location from the front of a USB interface path.
 * Each helper removes what it matched from the view, so the next one continues right behind it,
 * and the wide overload narrows its text and uses the same parser.
 */
#include "platform/usb/UsbPath.h"

#include "platform/win/Hex.h"

namespace usb {

namespace {

bool Literal(std::string_view& s, std::string_view lit) {
  if (s.substr(0, lit.size()) != lit) return false;
  s.remove_prefix(lit.size());
  return true;
}

// Stops at the first non-digit: "12#" gives 0x12 and leaves "#". A fifth digit is left over and
// makes a following tag fail.
bool Hex16(std::string_view& s, uint16_t& out) {
  unsigned v = 0;
  size_t n = 0;
  for (; n < 4 && n < s.size(); ++n) {
    const int d = HexDigit(char32_t(uint8_t(s[n])));
    if (d < 0) break;
    v = v * 16 + unsigned(d);
  }
  if (n == 0) return false;
  s.remove_prefix(n);
  out = uint16_t(v);
  return true;
}

bool ParseForm(std::string_view s, std::string_view vidTag, std::string_view pidTag, UsbPathParts& out) {
  // Filled locally so that out stays unchanged when the form does not match.
  UsbPathParts p;
  if (!Literal(s, vidTag) || !Hex16(s, p.vendor) || !Literal(s, pidTag) || !Hex16(s, p.product)) return false;
  if (!s.empty() && s.front() == '#') {
    s.remove_prefix(1);
    p.hasLocation = true;
    p.location = std::string(s.substr(0, s.find('#')));
  }
  out = std::move(p);
  return true;
}

}  // namespace

bool ParseUsbInterfacePath(std::string_view path, UsbPathParts& out) {
  return ParseForm(path, "\\\\?\\usb#vid_", "&pid_", out) || ParseForm(path, "\\\\?\\USB#VID_", "&PID_", out);
}

bool ParseUsbInterfacePath(std::u16string_view path, UsbPathParts& out) {
  std::string narrow;
  narrow.reserve(path.size());
  for (char16_t c : path) {
    if (c >= 0x80) break;
    narrow.push_back(char(c));
  }
  return ParseUsbInterfacePath(std::string_view(narrow), out);
}

}  // namespace usb
