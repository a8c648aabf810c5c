// SEAM: the part of the backend interface Cam that the USB backend uses, until the camera
// object's Cam is merged; then UsbCamBase becomes Cam and this header goes away.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win/WinTypes.h"

class UsbCamBase {
 public:
  virtual ~UsbCamBase() = default;

  // Cooler on/off and fan speed (models override).
  virtual HRESULT SetTec(int on) { (void)on; return E_NOTIMPL; }
  virtual HRESULT SetFan(int speed) { (void)speed; return E_NOTIMPL; }
  // Level range switch and write (the USB bodies are built with the EEPROM records).
  virtual HRESULT bEnableLevelRange(bool on) { (void)on; return E_NOTIMPL; }
  virtual HRESULT bWriteLevelRange(uint16_t mode, const RECT* region, const uint16_t* low, const uint16_t* high) {
    (void)mode, (void)region, (void)low, (void)high;
    return E_NOTIMPL;
  }
  void bEvtCallback(unsigned event, const void* data, unsigned length) {
    if (eventCallback) eventCallback(event, data, length);
  }

  HRESULT state = E_UNEXPECTED;   // backend state; E_UNEXPECTED: closed
  int triggerMode = 0;            // 0 video, else trigger
  uint32_t noPacketTimeout = 0;   // ms, 0 = none
  RECT roi{};                     // requested region; all zero = full frame
  bool roiChanged = false;
  uint64_t counters[2] = {};      // zeroed when the connection closes
  uint8_t* resolutionIndex = nullptr;
  std::function<void(unsigned, const void*, unsigned)> eventCallback;
};

class CameraConfig;
// SEAM: the "usbblocksize" percentage of a camera's configuration (100 until the
// configuration store is merged).
inline uint32_t ConfigUsbBlockSize(const CameraConfig* config) {
  (void)config;
  return 100;
}
