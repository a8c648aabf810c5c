// libFuzzer target: the frame-information trailer. The first byte gives the number of items,
// then four bytes per item (id, offset), eight bytes of clock rate; the rest is the frame.
#include <cstdint>
#include <cstring>

#include "sdk/gige/GBytes.h"
#include "sdk/gige/GDeviceInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  gige::GDeviceInfo r;
  size_t n = data[0] % 16, at = 1;
  for (size_t i = 0; i < n && at + 4 <= size; ++i, at += 4)
    r.frameinfo.push_back({gige::Rd16(data + at), int16_t(gige::Rd16(data + at + 2))});
  if (at + 8 > size) return 0;
  r.tsclock = int64_t(gige::Rd64(data + at));
  at += 8;
  // The frame lives in its own allocation so that any read outside it is caught.
  size_t len = size - at;
  uint8_t* frame = new uint8_t[len ? len : 1];
  if (len) std::memcpy(frame, data + at, len);
  gige::GFrameInfo fi;
  gige::ReadFrameInfo(r, frame, len, fi);
  delete[] frame;
  return 0;
}
