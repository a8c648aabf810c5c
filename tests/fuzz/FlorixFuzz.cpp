// libFuzzer target of the image file readers (BMP, PNG, JPEG, TIFF, EXIF) and the clipboard
// and preview readers of the application's packed DIBs.
#include <cstddef>
#include <cstdint>

#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"

namespace {

// Opens one page; whatever opens must also encode.
void OpenAndEncode(const uint8_t* data, size_t size, FlorixOptions& o) {
  o.wantMeasurements = 1;
  if (BITMAPINFOHEADER* image = Florix_OpenMemory(data, size, &o)) {
    void* out = nullptr;
    size_t outSize = 0;
    FlorixOptions save{};
    save.format = FLORIX_PNG;
    if (SUCCEEDED(Florix_SaveMemory(image, &save, &out, &outSize))) Florix_Free(out);
    Florix_Free(image);
  }
  Florix_Free(o.measurement);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep single allocations small enough for the fuzzer's memory limit.
  florix::SetMaxDibBytes(uint64_t(64) << 20);
  // Page 0 always (the first bytes are the file's signature); a multi-page file also opens
  // the page its last byte names.
  FlorixOptions first{};
  OpenAndEncode(data, size, first);
  const uint32_t page = size ? data[size - 1] % 3 : 0;
  if (page && page < first.pageCount) {
    FlorixOptions other{};
    other.page = page;
    OpenAndEncode(data, size, other);
  }
  return 0;
}
