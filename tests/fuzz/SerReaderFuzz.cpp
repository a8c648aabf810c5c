// libFuzzer target of the application's SER reader: a file of any bytes is opened, played by a
// sequence of requests and has frames deleted, as the image view's playback and Edit > Delete
// do. The input is the number of steps (one byte), the steps (one byte each), then the file.
// Whatever the bytes, the reader gives frames of the header's size or none, and a delete either
// leaves the file as it was or takes exactly one frame out of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/browse/SerReader.h"
#include "platform/florix/DibBlock.h"

namespace {

// Stands in for the camera library's demosaic: writes every pixel of the output rows, so that
// a destination smaller than the reader claims shows.
HRESULT FillPixels(uint32_t, int width, int height, const void* in, void* out, uint8_t, uint8_t outBits) {
  const size_t stride = (size_t(width) * outBits + 31) / 32 * 4;
  const auto* src = static_cast<const uint8_t*>(in);
  auto* dst = static_cast<uint8_t*>(out);
  const size_t inBytes = outBits == 48 ? 2 : 1;
  for (size_t y = 0; y < size_t(height); ++y)
    for (size_t x = 0; x < size_t(width) * outBits / 8; ++x)
      dst[y * stride + x] = src[(y * size_t(width) + x / (outBits / 8)) * inBytes];
  return 0;
}

std::filesystem::path FilePath() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/serfuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir / "video.ser";
}

bool WriteFile(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0 && ok) {
    const ssize_t n = write(fd, data, size);
    ok = n > 0;
    if (ok) data += n, size -= size_t(n);
  }
  return close(fd) == 0 && ok;
}

uint64_t SizeOf(const std::filesystem::path& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t steps = std::min<size_t>(data[0], 16);
  if (size < 1 + steps) return 0;
  const uint8_t* step = data + 1;
  const uint8_t* file = step + steps;
  const size_t fileBytes = size - 1 - steps;
  // Frames of up to 4 MB: the fuzzer's inputs hold far less, and a forged size must be refused.
  florix::SetMaxDibBytes(uint64_t(64) << 20);
  SetSerDemosaic(FillPixels);
  const std::filesystem::path path = FilePath();
  if (!WriteFile(path, file, fileBytes)) std::abort();
  SerReader reader;
  if (reader.Open(path) != 0) {
    if (reader.IsOpen()) __builtin_trap();
    return 0;
  }
  for (size_t i = 0; i < steps; ++i) {
    const uint8_t s = step[i];
    const trelvo::SerHeader before = reader.Header();
    if ((s & 3) == 3) {
      const uint64_t sizeBefore = SizeOf(path);
      std::string why;
      const bool deleted = reader.DeleteCurrentFrame(&why);
      const uint64_t sizeAfter = SizeOf(path);
      if (deleted) {
        if (reader.Header().frameCount != before.frameCount - 1) __builtin_trap();
        // One frame, and its time stamp when the file has a trailer of them.
        const uint64_t gone = sizeBefore - sizeAfter;
        if (gone != before.FrameBytes() && gone != before.FrameBytes() + 8) __builtin_trap();
      } else if (sizeAfter != sizeBefore || why.empty()) {
        __builtin_trap();
      }
      continue;
    }
    const int32_t request = (s & 3) == 0   ? SerReader::kFirst
                            : (s & 3) == 1 ? SerReader::kNext
                            : (s & 0x80)  ? SerReader::kPrevious
                                          : ~int32_t(s >> 2);
    PackedDib* frame = reader.ReadFrame(request);
    if (frame) {
      if (frame->biWidth != before.width || frame->biHeight != before.height) __builtin_trap();
      if (reader.Index() < 0 || reader.Index() >= before.frameCount) __builtin_trap();
      // Every byte of the frame is there to be read.
      volatile uint8_t sum = 0;
      for (size_t k = 0; k < frame->PixelBytes(); ++k) sum = uint8_t(sum + frame->Bits()[k]);
      (void)sum;
    }
    if (step[i] & 0x40) reader.Recycle(frame);
    else PackedDib::Free(frame);
  }
  return 0;
}
