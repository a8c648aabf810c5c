#include "sdk/usb/Cmos.h"

HRESULT CCmos::WriteReg(uint16_t reg, uint16_t value) {
  const uint16_t key = RequestKey();
  return UsbVenWrite(this, SensorFamilyB(), uint16_t(key ^ reg), uint16_t(key ^ value));
}
