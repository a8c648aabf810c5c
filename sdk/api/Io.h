// CIo: the I/O-line interface of a camera backend. The camera object checks line, type and
// range of a request and persists set values before it hands the request here.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

class CIo {
 public:
  virtual ~CIo() = default;
  // type: an even code sets, the odd code below it gets (the result goes to out).
  virtual HRESULT IoControl(unsigned line, unsigned type, int value, int* out) = 0;
  // Records the trigger source without touching the device.
  virtual void SetTriggerSourceQuiet(uint8_t source) = 0;
  // Bytes written, or a failure.
  virtual HRESULT WriteUart(const uint8_t* data, unsigned length) = 0;
  // Bytes read, or a failure.
  virtual HRESULT ReadUart(uint8_t* buffer) = 0;
};
