// CIoUsb: the trigger and I/O lines (and the UART) of the USB cameras that have them, as
// writes and reads of the camera's I/O registers.
#pragma once

#include <cstdint>

#include "sdk/api/Io.h"
#include "sdk/usb/Usb.h"

class CIoUsb : public CIo {
 public:
  // usb: the model's backend, not owned; clock: timer ticks per microsecond.
  explicit CIoUsb(CUsb* usb, double clock = 50.0, bool gpioCapable = true) : usb_(usb), clock_(clock), gpio_(gpioCapable) {}

  HRESULT IoControl(unsigned line, unsigned type, int value, int* out) override;
  void SetTriggerSourceQuiet(uint8_t source) override;
  HRESULT WriteUart(const uint8_t* data, unsigned length) override;
  HRESULT ReadUart(uint8_t* buffer) override;

  HRESULT SetBurstCounter(unsigned n);
  HRESULT SetTriggerSource(uint8_t source);
  HRESULT WriteTriggerSource(uint8_t source);
  HRESULT SetInputActivation(unsigned v);
  HRESULT SetTriggerDelay(unsigned microseconds);
  HRESULT SetGpioDirection(unsigned line, bool output);
  HRESULT SetCounterSource(unsigned v);
  HRESULT SetCounterValue(unsigned v);
  HRESULT SetPwmSource(unsigned v);
  HRESULT SetDebouncerTime(unsigned line, unsigned v);
  HRESULT SetOutputMode(unsigned line, unsigned v);
  HRESULT WriteStrobeDelay0(unsigned microseconds);
  HRESULT SetStrobeDelayTime(unsigned microseconds);
  HRESULT WriteStrobeDelay1(unsigned microseconds);
  HRESULT SetStrobeDuration(unsigned microseconds);
  HRESULT SetOutputInverter(unsigned line, bool on);
  HRESULT SetUserValue(unsigned v);
  HRESULT ResetCounter();
  HRESULT SetOutputPause(bool on);
  HRESULT SetUserPulseHigh(unsigned line, unsigned v);
  HRESULT SetUserPulseLow(unsigned line, unsigned v);
  HRESULT SetUserPulseNumber(unsigned line, unsigned v);

  uint32_t TriggerDelayTicks(unsigned group) const { return group < 4 ? triggerDelayTicks_[group] : 0; }
  bool StrobeDelayMode() const { return strobeDelayMode_; }

 private:
  HRESULT Write(uint16_t reg, unsigned value);
  // The register's value; 0 when the read fails (hr receives the failure).
  uint16_t Read(uint16_t reg, HRESULT* hr = nullptr);
  uint32_t Ticks(unsigned microseconds) const;
  unsigned Micro(uint16_t high, uint16_t low) const;
  HRESULT WriteTicks(uint16_t highReg, unsigned microseconds, bool ignoreFirst);
  // The delay group the recorded trigger source reaches; -1: none.
  int DelayGroup() const;

  CUsb* usb_;
  double clock_;
  bool gpio_;
  bool strobeDelayMode_ = false;
  uint16_t counterSource_ = 0;
  uint16_t pwmSource_ = 0;
  uint16_t debounce_[3] = {0, 0, 0};
  uint32_t triggerDelayTicks_[4] = {0, 0, 0, 0};
  uint16_t outputMode_[3] = {0, 0, 0};
  uint16_t inverterBits_[3] = {1, 1, 1};
  uint16_t burstCounter_ = 0;
  uint32_t userPulseHigh_[4] = {}, userPulseLow_[4] = {}, userPulseNumber_[4] = {};
};
