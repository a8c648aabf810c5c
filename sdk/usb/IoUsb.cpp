/*
 * Turns numbered I/O requests into writes and reads of 16-bit camera registers over USB. IoControl
 * is the general entry; its sets go through the setters or straight to Write, and its gets read a
 * register or a remembered member. Times arrive in microseconds, become timer ticks through clock_
 * and are split over two registers, high half first. Most sequences of several writes hold the
 * device lock so that they stay together. The trigger source is kept in the USB backend, and
 * together with the counter and PWM sources it decides which delay a request reaches.
 */
#include "sdk/usb/IoUsb.h"

#include <cmath>

#include "platform/win/Clock.h"
#include "sdk/usb/UsbLog.h"

// Only the low 16 bits reach the register: 0x12345 is written as 0x2345.
HRESULT CIoUsb::Write(uint16_t reg, unsigned value) { return usb_->WriteRegister(reg, uint16_t(value)); }

uint16_t CIoUsb::Read(uint16_t reg, HRESULT* hr) {
  uint16_t v = 0;
  HRESULT r = UsbVenRead(usb_, reg, &v);
  if (hr) *hr = r;
  return FAILED(r) ? 0 : v;
}

// Saturates instead of overflowing. At 50 ticks per microsecond, 1000 us give 50000 ticks, while
// 100 seconds would need 5,000,000,000 and are held at 0xFFFFFFFF.
uint32_t CIoUsb::Ticks(unsigned us) const {
  const double t = double(us) * clock_;
  return t >= 4294967295.0 ? 0xFFFFFFFFu : t <= 0 ? 0 : uint32_t(t);
}

// The reverse of Ticks, rounded to the nearest microsecond: high 1 and low 34464 are 100000 ticks,
// or 2000 us at 50 per microsecond. A clock of zero or less gives 0 rather than a division by
// zero.
unsigned CIoUsb::Micro(uint16_t high, uint16_t low) const {
  if (clock_ <= 0) return 0;
  return unsigned(std::lround((double(high) * 65536.0 + low) / clock_));
}

// The low half goes to the register after highReg. With ignoreFirst, a failed high half does not
// stop the low one, and only the low one's result is returned.
HRESULT CIoUsb::WriteTicks(uint16_t highReg, unsigned us, bool ignoreFirst) {
  std::lock_guard lk(usb_->DeviceLock());
  const uint32_t t = Ticks(us);
  HRESULT hr = Write(highReg, t >> 16);
  if (FAILED(hr) && !ignoreFirst) return hr;
  return Write(uint16_t(highReg + 1), t & 0xFFFF);
}

// Records the source without touching the camera; DelayGroup follows it from then on.
void CIoUsb::SetTriggerSourceQuiet(uint8_t source) { usb_->triggerSource_ = source; }

// Success returns the number of bytes, not S_OK, so test with FAILED. On an error the bytes before
// it have already been sent.
HRESULT CIoUsb::WriteUart(const uint8_t* data, unsigned length) {
  if (length && !data) return E_POINTER;
  for (unsigned i = 0; i < length; ++i) {
    HRESULT hr = Write(0xEC58, data[i]);
    if (FAILED(hr)) return hr;
    win::DefaultClock().SleepMs(0);
  }
  return HRESULT(length);
}

// The buffer needs room for two bytes. One register read delivers both, low byte first, and the
// return value 2 is their count.
HRESULT CIoUsb::ReadUart(uint8_t* buffer) {
  if (!buffer) return E_POINTER;
  HRESULT hr = S_OK;
  const uint16_t v = Read(0xEA60, &hr);
  if (FAILED(hr)) return hr;
  buffer[0] = uint8_t(v);
  buffer[1] = uint8_t(v >> 8);
  return 2;
}

HRESULT CIoUsb::SetBurstCounter(unsigned n) {
  if (n == 0) return E_INVALIDARG;
  HRESULT hr = Write(0xEC03, n);
  if (SUCCEEDED(hr)) burstCounter_ = uint16_t(n);
  return hr;
}

HRESULT CIoUsb::SetTriggerSource(uint8_t source) {
  usb_->triggerSource_ = source;
  return WriteTriggerSource(source);
}

// Leaves the recorded source alone, so DelayGroup keeps following the old one.
HRESULT CIoUsb::WriteTriggerSource(uint8_t source) { return Write(0xEC01, source); }

HRESULT CIoUsb::SetInputActivation(unsigned v) { return Write(0xEC02, v); }

// Sources 0 to 2 have a group each and source 5 uses group 3. Sources 3 and 4 borrow the group of
// the counter or PWM source: source 3 with counterSource_ 2 gives group 2.
int CIoUsb::DelayGroup() const {
  const unsigned src = usb_->triggerSource_;
  if (src <= 2) return int(src);
  if (src == 3) return counterSource_ <= 2 ? counterSource_ : -1;
  if (src == 4) return pwmSource_ <= 2 ? pwmSource_ : -1;
  if (src == 5) return 3;
  return -1;
}

// Changes the delay of the current group only, but writes all four from memory. Without a group
// the remembered delays are simply written again. Group 3 lands in 0xEC17 and 0xEC18.
HRESULT CIoUsb::SetTriggerDelay(unsigned us) {
  const int g = DelayGroup();
  if (g >= 0) triggerDelayTicks_[g] = Ticks(us);
  std::lock_guard lk(usb_->DeviceLock());
  for (unsigned i = 0; i < 4; ++i) {
    HRESULT hr = Write(uint16_t(0xEC11 + 2 * i), triggerDelayTicks_[i] >> 16);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = Write(uint16_t(0xEC12 + 2 * i), triggerDelayTicks_[i] & 0xFFFF))) return hr;
  }
  return S_OK;
}

HRESULT CIoUsb::SetGpioDirection(unsigned line, bool output) {
  if (line != 2 && line != 3) return S_FALSE;
  std::lock_guard lk(usb_->DeviceLock());
  const uint16_t current = Read(0xEA04);
  if (line == 2) return Write(0xEC04, unsigned(output) + (current & 2));
  return Write(0xEC04, 2 * unsigned(output) + (current & 1));
}

HRESULT CIoUsb::SetCounterSource(unsigned v) {
  // Remembered because DelayGroup needs it when the trigger source is 3.
  counterSource_ = uint16_t(v);
  return Write(0xEC07, v);
}

HRESULT CIoUsb::SetCounterValue(unsigned v) {
  if (v == 0) return E_INVALIDARG;
  return Write(0xEC08, v);
}

HRESULT CIoUsb::SetPwmSource(unsigned v) {
  pwmSource_ = uint16_t(v);
  return Write(0xEC09, v);
}

HRESULT CIoUsb::SetDebouncerTime(unsigned line, unsigned v) {
  if (line == 0) debounce_[0] = uint16_t(v);
  if (line == 2) debounce_[1] = uint16_t(v);
  if (line == 3) debounce_[2] = uint16_t(v);
  std::lock_guard lk(usb_->DeviceLock());
  static const uint16_t kRegs[3] = {0xEC0B, 0xEC0D, 0xEC0F};
  HRESULT hr = S_OK;
  for (unsigned i = 0; i < 3; ++i)
    if (FAILED(hr = Write(kRegs[i], debounce_[i]))) return hr;
  return hr;
}

HRESULT CIoUsb::SetOutputMode(unsigned line, unsigned v) {
  if (line < 1 || line > 3) return E_INVALIDARG;
  outputMode_[line - 1] = uint16_t(v);
  return Write(uint16_t(0xEC19 + line - 1), v);
}

HRESULT CIoUsb::WriteStrobeDelay0(unsigned us) { return WriteTicks(0xEC1C, us, true); }
HRESULT CIoUsb::WriteStrobeDelay1(unsigned us) { return WriteTicks(0xEC20, us, false); }
HRESULT CIoUsb::SetStrobeDuration(unsigned us) { return WriteTicks(0xEC1E, us, false); }

HRESULT CIoUsb::SetStrobeDelayTime(unsigned us) {
  // WriteTicks takes the same lock again below, so it has to be one that its owner may lock twice.
  std::lock_guard lk(usb_->DeviceLock());
  // The mode picks which of the two delays carries the time, and the other is set to 0. Only the
  // result of the second write is returned.
  if (strobeDelayMode_) {
    WriteStrobeDelay1(us);
    return WriteStrobeDelay0(0);
  }
  WriteStrobeDelay1(0);
  return WriteStrobeDelay0(us);
}

HRESULT CIoUsb::SetOutputInverter(unsigned line, bool on) {
  if (line >= 1 && line <= 3) inverterBits_[line - 1] = on ? 0 : 1;
  return Write(0xEC22, inverterBits_[0] + 2u * inverterBits_[1] + 4u * inverterBits_[2]);
}

HRESULT CIoUsb::SetUserValue(unsigned v) { return Write(0xEC23, v); }

HRESULT CIoUsb::ResetCounter() {
  std::lock_guard lk(usb_->DeviceLock());
  // The reset is a pulse, 0 then 1 then 0, and the lock keeps other locked sequences from cutting
  // into it.
  for (unsigned v : {0u, 1u, 0u}) {
    HRESULT hr = Write(0xEC27, v);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CIoUsb::SetOutputPause(bool on) { return Write(0xEC70, on ? 1 : 0); }

// User-pulse registers of lines 1 to 3 start at base and step by 3. The pulse count of line 1
// and the external-event mode share register 0xEC77, as the camera's register map has it.
HRESULT CIoUsb::SetUserPulseHigh(unsigned line, unsigned v) {
  if (line < 1 || line > 3) return E_INVALIDARG;
  return Write(uint16_t(0xEC75 + 3 * (line - 1)), v);
}
HRESULT CIoUsb::SetUserPulseLow(unsigned line, unsigned v) {
  if (line < 1 || line > 3) return E_INVALIDARG;
  return Write(uint16_t(0xEC76 + 3 * (line - 1)), v);
}
HRESULT CIoUsb::SetUserPulseNumber(unsigned line, unsigned v) {
  if (line < 1 || line > 3) return E_INVALIDARG;
  return Write(uint16_t(0xEC77 + 3 * (line - 1)), v);
}

// Odd types are gets, even types are sets. A set returns from its case and never touches out; a
// get leaves its value in result and reaches the checks at the end, so only gets need out.
HRESULT CIoUsb::IoControl(unsigned line, unsigned type, int value, int* out) {
  int result = 0;
  HRESULT hr = S_OK;
  // A get of one register: failures leave 0 unless the type returns them.
  auto read = [&](uint16_t reg, bool returnFailure) {
    HRESULT r = S_OK;
    result = Read(reg, &r);
    if (returnFailure && FAILED(r)) hr = r;
  };
  const unsigned u = unsigned(value);
  switch (type) {
    case 1:
      result = line == 0 ? 1 : line == 1 ? 2 : line == 2 ? (gpio_ ? 3 : 1) : line == 3 ? (gpio_ ? 3 : 2) : 1;
      break;
    case 3:
      if (line == 1) result = 1;
      else if (line == 2) result = gpio_ ? (Read(0xEA04) & 1) : 0;
      else if (line == 3) result = gpio_ ? (Read(0xEA04) >> 1 & 1) : 1;
      break;
    case 4: return SetGpioDirection(line, value != 0);
    case 5: result = line <= 1 ? 5 : line <= 3 ? 2 : 0; break;
    case 7:
      // Undoes the reversed bit that SetOutputInverter writes, so 1 means inverted.
      if (line >= 1 && line <= 3) result = ((Read(0xEA22) >> (line - 1)) & 1) ? 0 : 1;
      else Read(0xEA22);
      break;
    case 8: return SetOutputInverter(line, value != 0);
    case 9: read(0xEA02, false); break;
    case 10: return SetInputActivation(u);
    case 11:
      if (line == 0) read(0xEA0B, false);
      else if (line == 2) read(0xEA0D, false);
      else if (line == 3) read(0xEA0F, false);
      break;
    case 12: return SetDebouncerTime(line, u);
    case 13: read(0xEA01, true); break;
    case 14: return SetTriggerSource(uint8_t(value));
    case 15: {
      // Reads the ticks back from the camera rather than from triggerDelayTicks_; without a delay
      // group the answer is 0.
      const int g = DelayGroup();
      if (g >= 0) {
        const uint16_t high = Read(uint16_t(0xEA11 + 2 * g));
        result = int(Micro(high, Read(uint16_t(0xEA12 + 2 * g))));
      }
      break;
    }
    case 16: return SetTriggerDelay(u);
    case 17: read(0xEA03, false); break;
    case 18: return SetBurstCounter(u);
    case 19: read(0xEA07, false); break;
    case 20: return SetCounterSource(u);
    case 21: read(0xEA08, false); break;
    case 22: return SetCounterValue(u);
    case 24: return ResetCounter();
    case 29: read(0xEA09, false); break;
    case 30: return SetPwmSource(u);
    case 31:
      if (line >= 1 && line <= 3) read(uint16_t(0xEA19 + line - 1), false);
      break;
    case 32: return SetOutputMode(line, u);
    case 33: result = strobeDelayMode_ ? 1 : 0; break;
    case 34: strobeDelayMode_ = value != 0; return S_OK;
    case 35: {
      // Reads the delay that SetStrobeDelayTime fills in the current mode, not the one it zeroes.
      const uint16_t base = strobeDelayMode_ ? 0xEA20 : 0xEA1C;
      const uint16_t high = Read(base);
      result = int(Micro(high, Read(uint16_t(base + 1))));
      break;
    }
    case 36: return SetStrobeDelayTime(u);
    case 37: {
      const uint16_t high = Read(0xEA1E);
      result = int(Micro(high, Read(0xEA1F)));
      break;
    }
    case 38: return SetStrobeDuration(u);
    case 39: result = Read(0xEA23) & 7; break;
    case 40: return SetUserValue(u);
    case 41: read(0xEA56, true); break;
    case 42: {
      std::lock_guard lk(usb_->DeviceLock());
      // Clears both direction bits first; if that fails, 0xEC56 is left as it was.
      HRESULT r = Write(0xEC04, 0);
      if (FAILED(r)) return r;
      return Write(0xEC56, u);
    }
    case 43: read(0xEA55, true); break;
    case 44: return Write(0xEC55, u);
    case 45: read(0xEA57, true); break;
    case 46: {
      std::lock_guard lk(usb_->DeviceLock());
      // The two registers get opposite values: a nonzero request writes 1 here and 0 to 0xEC59.
      HRESULT r = Write(0xEC57, value != 0);
      if (FAILED(r)) return r;
      return Write(0xEC59, value == 0);
    }
    case 47: read(0xEA61, true); break;
    case 48: return Write(0xEC61, value != 0);
    case 49: read(0xEA67, true); break;
    case 50: return Write(0xEC67, u);
    case 51: read(0xEA68, true); break;
    case 52: return Write(0xEC68, u);
    case 53: read(0xEA77, true); break;
    case 54: return Write(0xEC77, value != 0);
    case 55: read(0xEA37, false); break;
    case 56: return Write(0xEC37, u);
    case 58: return SetOutputPause(value != 0);
    case 59: {
      if (line == 1 || line > 3) return E_INVALIDARG;
      read(0xEA4B, true);
      result = (result >> (line == 0 ? 0 : line - 1)) & 1;
      break;
    }
    case 61: result = line < 4 ? int(userPulseHigh_[line]) : 0; break;
    case 63: result = line < 4 ? int(userPulseLow_[line]) : 0; break;
    case 65: result = line < 4 ? int(userPulseNumber_[line]) : 0; break;
    case 62:
    case 64:
    case 66: {
      HRESULT r = type == 62 ? SetUserPulseHigh(line, u) : type == 64 ? SetUserPulseLow(line, u) : SetUserPulseNumber(line, u);
      // Remembered only after the camera took the value, so a failed write leaves the old answer
      // in place.
      if (SUCCEEDED(r) && line < 4) (type == 62 ? userPulseHigh_ : type == 64 ? userPulseLow_ : userPulseNumber_)[line] = u;
      return r;
    }
    case 67:
      if (line == 0) read(0xEA80, false);
      else if (line == 2) read(0xEA81, false);
      else if (line == 3) read(0xEA82, false);
      break;
    case 69:
      if (line == 0) read(0xEA83, false);
      else if (line == 2) read(0xEA84, false);
      else if (line == 3) read(0xEA85, false);
      break;
    case 71: read(0xEA86, false); break;
    default: return E_NOTIMPL;
  }
  // A read failure is reported ahead of a null out, and in both cases nothing is stored.
  if (FAILED(hr)) return hr;
  if (!out) return E_POINTER;
  *out = result;
  return S_OK;
}
