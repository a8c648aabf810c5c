// Sensor-family base whose register writes use the family's own request code.
#pragma once

#include "sdk/usb/Usb.h"

class CCmos : public CUsb {
 public:
  using CUsb::CUsb;
  // Request codes of the family's register read and register write.
  virtual uint8_t SensorFamilyA() { return 10; }
  virtual uint8_t SensorFamilyB() { return 11; }
  // A register write with the family's request code.
  HRESULT WriteReg(unsigned address, unsigned short value) override;
};
