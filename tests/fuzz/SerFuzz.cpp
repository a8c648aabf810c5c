// The SER header check shared by the engine's file source, its recorder and the application's
// reader: any bytes and any claimed file size, under every rule set the readers use.
#include "app/engine/SerFormat.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  uint64_t fileSize;
  std::memcpy(&fileSize, data, 8);
  const uint8_t flags = data[8];
  data += 9, size -= 9;
  trelvo::SerRules rules;
  rules.moreMosaics = flags & 1;
  rules.threePlanes = flags & 2;
  rules.allFrames = flags & 4;
  if (flags & 8) rules.minSide = 8, rules.maxSide = 8192;
  trelvo::SerHeader h;
  if (trelvo::ParseSerHeader(data, size, fileSize, rules, &h) == trelvo::kSerOk) {
    // What a reader relies on after the check.
    if (h.frameCount <= 0 || h.FrameBytes() == 0) __builtin_trap();
    if ((fileSize - trelvo::kSerHeaderBytes) / h.FrameBytes() < uint64_t(h.frameCount)) __builtin_trap();
    uint8_t again[trelvo::kSerHeaderBytes];
    trelvo::EncodeSerHeader(h, again);
    trelvo::SerHeader back;
    if (trelvo::ParseSerHeader(again, sizeof again, fileSize, rules, &back) != trelvo::kSerOk ||
        back.frameCount != h.frameCount || back.width != h.width)
      __builtin_trap();
  }
  return 0;
}
