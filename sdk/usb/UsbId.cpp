#include "sdk/usb/UsbId.h"

#include <cctype>

#include "platform/win/Utf.h"

namespace {

bool Hex4(const std::string& s, size_t at, uint16_t* out) {
  if (at + 4 > s.size()) return false;
  unsigned v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    int c = std::tolower(static_cast<unsigned char>(s[i]));
    if (c >= '0' && c <= '9') v = v * 16 + unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + unsigned(c - 'a' + 10);
    else return false;
  }
  *out = uint16_t(v);
  return true;
}

}  // namespace

bool DllParseToPidVid(const std::string& s, uint16_t* vendorId, uint16_t* productId) {
  // "\\?\usb#vid_%04hx&pid_%04hx" or the upper-case form.
  const bool lower = s.compare(0, 12, "\\\\?\\usb#vid_") == 0;
  const bool upper = s.compare(0, 12, "\\\\?\\USB#VID_") == 0;
  if (!lower && !upper) return false;
  uint16_t vid = 0, pid = 0;
  if (!Hex4(s, 12, &vid)) return false;
  if (s.compare(16, 5, lower ? "&pid_" : "&PID_") != 0) return false;
  if (!Hex4(s, 21, &pid)) return false;
  if (vid == 0 || pid == 0) return false;
  *vendorId = vid;
  *productId = pid;
  return true;
}

bool DllParseToPidVid(const char16_t* path, uint16_t* vendorId, uint16_t* productId) {
  if (!path) return false;
  return DllParseToPidVid(win::Utf16ToUtf8(path), vendorId, productId);
}

bool ParseDriverId(const char16_t* id, unsigned* instance, uint16_t* productId) {
  if (!id) return false;
  const std::string s = win::Utf16ToUtf8(id);
  size_t i = 0;
  unsigned long n = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && n <= 0xFFFFFFFFul) n = n * 10 + unsigned(s[i++] - '0');
  if (i == 0 || n > 0xFFFFFFFFul || i >= s.size() || s[i] != '-') return false;
  ++i;
  unsigned v = 0;
  size_t digits = 0;
  while (i < s.size() && digits < 4 && std::isxdigit(static_cast<unsigned char>(s[i]))) {
    int c = std::tolower(static_cast<unsigned char>(s[i++]));
    v = v * 16 + unsigned(c <= '9' ? c - '0' : c - 'a' + 10);
    ++digits;
  }
  if (digits == 0 || i != s.size()) return false;
  *instance = unsigned(n);
  *productId = uint16_t(v);
  return true;
}
