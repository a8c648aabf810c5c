/*
 * Sends a register write as a vendor request, masking address and value with the same key.
 */
#include "sdk/usb/Cmos.h"

HRESULT CCmos::WriteReg(unsigned address, unsigned short value) {
  if (address > 0xFFFF) return E_INVALIDARG;
  const uint16_t key = RequestKey();
  return UsbVenWrite(this, SensorFamilyB(), uint16_t(key ^ address), uint16_t(key ^ value));
}
