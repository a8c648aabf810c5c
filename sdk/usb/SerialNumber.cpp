/*
 * Measures a serial number and accepts it in one of two forms, chosen by length. Texts of 9 to 30
 * characters need three numbers after the first two characters; a text of 31 needs two capitals, a
 * date and time, and a tail of digits and capitals.
 */
#include "sdk/usb/SerialNumber.h"

#include <cstdio>

#include "sdk/usb/UsbLog.h"

namespace {
bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int ValidateSN(const char* text) {
  if (!text) return 0;
  int len = 0;
  // Stops at 31 characters, so the text needs no terminator at that length.
  for (; len < 31 && text[len]; ++len) {
    const unsigned char c = static_cast<unsigned char>(text[len]);
    if (c <= 0x20 || c >= 0x7F) {
      USB_LOG(LogClassDebug, "%s: bad char, %hhu", "ValidateSN", c);
      return 0;
    }
  }
  // The fields are copied first: sscanf needs a terminated text.
  char s[32] = {};
  for (int i = 0; i < len; ++i) s[i] = text[i];
  if (len >= 9 && len <= 30) {
    unsigned a, b, c;
    // For digits 240315 this reads 24, 3 and 15; the values themselves are not range-checked.
    if (std::sscanf(s + 2, "%2u%02u%02u", &a, &b, &c) == 3) return len;
    USB_LOG(LogClassDebug, "%s: bad sscanf", "ValidateSN");
    return 0;
  }
  if (len == 31) {
    unsigned v[6] = {};
    char two[3] = {};
    bool ok = true;
    // Six two-digit pairs from positions 2 to 13: year, month, day, hour, minute, second.
    for (int i = 0; i < 6 && ok; ++i) {
      two[0] = s[2 + 2 * i];
      two[1] = s[3 + 2 * i];
      ok = Digit(two[0]) && Digit(two[1]);
      v[i] = unsigned((two[0] - '0') * 10 + (two[1] - '0'));
    }
    if (!ok || v[0] < 11 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59) {
      USB_LOG(LogClassDebug, "%s: bad date/time, %u, %u, %u, %u, %u, %u", "ValidateSN", v[0], v[1], v[2], v[3], v[4],
              v[5]);
      return 0;
    }
    for (int i = 14; i < 31; ++i) {
      if (!Digit(s[i]) && !Upper(s[i])) {
        USB_LOG(LogClassDebug, "%s: bad tail char", "ValidateSN");
        return 0;
      }
    }
    if (!Upper(s[0]) || !Upper(s[1])) {
      USB_LOG(LogClassDebug, "%s: bad first two char", "ValidateSN");
      return 0;
    }
    return 31;
  }
  USB_LOG(LogClassDebug, "%s: bad snlen = %d", "ValidateSN", len);
  return 0;
}
