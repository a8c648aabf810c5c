// libFuzzer target of the image file readers (BMP, PNG, JPEG, TIFF, EXIF) and the clipboard
// and preview readers of the application's packed DIBs.
#include <cstddef>
#include <cstdint>

#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep single allocations small enough for the fuzzer's memory limit.
  florix::SetMaxDibBytes(uint64_t(64) << 20);
  FlorixOptions o{};
  o.wantMeasurements = 1;
  o.page = size ? data[0] % 3 : 0;
  if (BITMAPINFOHEADER* image = Florix_OpenMemory(data, size, &o)) {
    // Whatever opens must also encode.
    void* out = nullptr;
    size_t outSize = 0;
    FlorixOptions save{};
    save.format = FLORIX_PNG;
    if (SUCCEEDED(Florix_SaveMemory(image, &save, &out, &outSize))) Florix_Free(out);
    Florix_Free(image);
  }
  Florix_Free(o.measurement);
  return 0;
}
