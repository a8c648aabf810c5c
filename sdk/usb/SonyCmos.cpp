/*
 * Adds the register encoding, fan switch-off, TEC voltage and temperature readings of this sensor
 * family on top of CUsb. Sequences of several requests hold the device lock, so that other holders
 * of that lock cannot get between their steps.
 */
#include "sdk/usb/SonyCmos.h"

#include <algorithm>

#include "platform/win/Clock.h"

HRESULT CSonyCmos::WriteRegTable(const uint16_t* table, uint32_t words) {
  return WalkRegTable(table, words, [this](uint16_t reg, uint16_t value) {
    const uint16_t key = RequestKey();
    // The address is split over both fields: register 0x3012 with value 0x05 gives index 0x1030
    // and value 0x1205 before the key is applied. The value must fit 8 bits, or it would carry
    // into the address.
    return UsbVenWrite(this, 0x0B, uint16_t(key ^ (0x1000 | (reg >> 8))), uint16_t(key ^ uint16_t((reg << 8) + value)));
  });
}

HRESULT CSonyCmos::SetFan(int speed) {
  std::lock_guard lk(DeviceLock());
  PauseMs(20);
  if (speed != 0) return WriteRegister(0xB000, 0);
  PauseMs(20);
  sonyFlag_ = 0;
  HRESULT hr = WriteRegister(0x2700, 0);
  if (FAILED(hr)) return hr;
  PauseMs(100);
  static const uint16_t kFanOff[] = {0xFFFF, 20, 0xE000, 0, 0xFFFF, 20, 0xF000, 0};
  // The qualifier matters: this class's own WriteRegTable would encode the addresses differently.
  return CUsb::WriteRegTable(kFanOff, 8);
}

HRESULT CSonyCmos::GetTecVoltage() {
  const bool newerLink = Revision() >= 0x0100 || (Model() && (Model()->flag & FLAGS_NEW_USB_PROTOCOL));
  const uint16_t reg = newerLink ? 0x4600 : 0x7200;
  std::lock_guard lk(DeviceLock());
  for (int i = 0; i < 2; ++i) {
    if (FAILED(WriteRegister(reg, 0))) return HRESULT(-1);
    PauseMs(1);
  }
  uint16_t v = 0;
  if (FAILED(UsbVenRead(this, reg, &v))) return HRESULT(-1);
  return HRESULT(v);
}

float CSonyCmos::ReadSensorTemperature() {
  uint8_t a[2] = {};
  if (FAILED(VenReq({kUsbIn, 0x28, 0, 0}, a, 2, nullptr, true))) return -2732.0f;
  int v = (uint16_t(a[0] << 8 | a[1]) >> 5) & 0x7FF;
  // Sign-extends the 11-bit reading: bytes 0xE7 0x00 give 1848, then -200, which is -25.0 degrees.
  if (v >= 0x400) v -= 0x800;
  return float(v) * 0.125f;
}

HRESULT CSonyCmos::ReadSensorTemperatureI2C(int16_t* out, const uint16_t registers[6]) {
  if (!registers) return E_POINTER;
  std::lock_guard lk(DeviceLock());
  HRESULT hr = WriteRegister(registers[0], registers[1]);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = WriteRegister(registers[2], registers[3]))) return hr;
  uint16_t low = 0, high = 0;
  if (FAILED(hr = UsbVenRead(this, registers[4], &low))) return hr;
  if (FAILED(hr = UsbVenRead(this, registers[5], &high))) return hr;
  // A raw word of 700 gives 33.512 degrees, stored as 335.
  const int raw = (high & 0xFF) << 8 | (low & 0xFF);
  // Raw words far outside the sensor's range give readings beyond 16 bits: they saturate.
  if (out) *out = int16_t(std::clamp(10.0 * (246.312 - 0.304 * raw), -32768.0, 32767.0));
  return S_OK;
}
