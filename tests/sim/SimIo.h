// A simulated I/O channel: keeps the value of every (line, set code) it is given, answers a read
// code with the value of its set partner, and records the requests in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdk/api/Io.h"

namespace sim {

class SimIo : public CIo {
 public:
  struct Call {
    unsigned line, type;
    int value;
    bool read;
  };

  HRESULT IoControl(unsigned line, unsigned type, int value, int* out) override {
    calls.push_back({line, type, value, out != nullptr});
    if (fail != S_OK) {
      HRESULT r = fail;
      fail = S_OK;
      return r;
    }
    if (type & 1) {
      if (out) *out = values[{line, type + 1}];
    } else {
      values[{line, type}] = value;
    }
    return S_OK;
  }
  void SetTriggerSourceQuiet(uint8_t source) override { quietSource = source; }
  HRESULT WriteUart(const uint8_t* data, unsigned length) override {
    uart.assign(data, data + length);
    return HRESULT(length);
  }
  // Like the USB channel: two bytes per read, whatever the caller has room for.
  HRESULT ReadUart(uint8_t* buffer) override {
    buffer[0] = uartIn[0];
    buffer[1] = uartIn[1];
    return 2;
  }

  std::vector<Call> calls;
  std::map<std::pair<unsigned, unsigned>, int> values;
  std::vector<uint8_t> uart;
  uint8_t uartIn[2] = {0x31, 0x32};  // what each serial read hands out
  int quietSource = -1;
  HRESULT fail = S_OK;  // the next request returns it once
};

}  // namespace sim
