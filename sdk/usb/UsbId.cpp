/*
 * Parses the ids of USB cameras: one function hands an interface path to the path parser and turns
 * its bool into 1 or 0, the other scans a driver id digit by digit.
 */
#include "sdk/usb/UsbId.h"

#include "sdk/usb/ModelTable.h"

NEMBRA_EXPORT int DllParseToPidVid(const char16_t* path, uint16_t* vendorId, uint16_t* productId) {
  return ParseUsbPath(path, vendorId, productId) ? 1 : 0;
}

bool ParseDriverId(const char16_t* id, unsigned* instance, uint16_t* productId) {
  if (!id) return false;
  const char16_t* p = id;
  uint64_t n = 0;
  while (*p >= u'0' && *p <= u'9' && n <= 0xFFFFFFFFu) n = n * 10 + unsigned(*p++ - u'0');
  if (p == id || n > 0xFFFFFFFFu || *p != u'-') return false;
  ++p;
  unsigned v = 0, digits = 0;
  for (; digits < 4; ++digits, ++p) {
    const char16_t c = *p;
    if (c >= u'0' && c <= u'9') v = v * 16 + unsigned(c - u'0');
    else if (c >= u'a' && c <= u'f') v = v * 16 + unsigned(c - u'a' + 10);
    else if (c >= u'A' && c <= u'F') v = v * 16 + unsigned(c - u'A' + 10);
    else break;
  }
  // A fifth hex digit is still unread here and fails the end test; "12-a3f" gives 12 and 0x0A3F.
  if (digits == 0 || *p != 0) return false;
  *instance = unsigned(n);
  *productId = uint16_t(v);
  return true;
}
