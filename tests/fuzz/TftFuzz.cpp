// The three readers of .tft files (plain, bzip2 stream, embedded JPEG) over any bytes; each
// reader meets every input, so the others' layouts reach it too.
#include <sys/mman.h>
#include <unistd.h>

#include <QString>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/view/TftFile.h"
#include "platform/florix/DibBlock.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  florix::SetMaxDibBytes(uint64_t(64) << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("tft", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return 0;
  }
  QString message;
  uint8_t head[14];
  std::rewind(f);
  if (std::fread(head, 1, sizeof head, f) == sizeof head) {
    (void)TftLayoutOf(head);
    PackedDib* d = ReadPlainTftImage(f, head, message);
    if (d && PackedDib::BlockSize(d) < sizeof(BITMAPINFOHEADER) + d->PixelBytes()) __builtin_trap();
    PackedDib::Free(d);
  }
  std::rewind(f);
  std::vector<uint8_t> block;
  PackedDib::Free(ReadCompressedTftImage(f, &block, message));
  if (block.size() > kMaxTftMeasurementBytes) __builtin_trap();
  std::rewind(f);
  PackedDib::Free(ReadMarkedTftImage(f));
  std::fclose(f);
  return 0;
}
