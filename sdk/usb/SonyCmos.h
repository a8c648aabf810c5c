// Sensor-family base for sensors with 8-bit registers at 16-bit addresses.
#pragma once

#include "sdk/usb/Usb.h"

class CSonyCmos : public CUsb {
 public:
  using CUsb::CUsb;
  // Register tables of (16-bit address, 8-bit value) pairs; register 0xFFFF pauses.
  HRESULT WriteRegTable(const uint16_t* table, uint32_t words);
  HRESULT SetFan(int speed) override;
  // The TEC voltage register (0x4600 on newer links, else 0x7200), latched by two zero
  // writes; -1 (all ones) when a request fails.
  HRESULT GetTecVoltage() override;
  // ISP on (from the camera's "IspEnable" and raw option), tone table on, Bayer order and
  // demosaic mode; the first failure ends it.
  HRESULT IspEnableAll(uint16_t bayerOrder, uint16_t demosaicMode);
  // Degrees Celsius; -2732.0 when the request fails.
  float ReadSensorTemperature();
  // registers: {first register, first value, second register, second value, low register,
  // high register}; out in tenths of a degree Celsius.
  HRESULT ReadSensorTemperatureI2C(int16_t* out, const uint16_t registers[6]);
};
