// libFuzzer target of the FITS reader: whatever bytes come in, the reader gives an image or
// null without reading or allocating past what the header and the bytes allow.
#include <cstddef>
#include <cstdint>

#include "app/browse/FitsFile.h"
#include "platform/florix/DibBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  florix::SetMaxDibBytes(uint64_t(64) << 20);
  PackedDib::Free(ReadFitsImage(data, size));
  return 0;
}
