#include "app/view/TftFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "app/core/ByteSources.h"
#include "app/view/DibFunctions.h"
#include "app/core/LittleEndian.h"
#include "platform/florix/DibBlock.h"

namespace {

constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();
// Bytes of a stream of unknown length are taken this many at a time, so that a size field
// never allocates more than the stream really holds.
constexpr size_t kChunk = size_t(1) << 20;

uint64_t BytesLeft(FILE* f) {
  struct stat st{};
  const long pos = std::ftell(f);
  if (pos < 0 || fstat(fileno(f), &st) != 0 || st.st_size < pos) return 0;
  return uint64_t(st.st_size) - uint64_t(pos);
}

// The header checks of the plain and the compressed layout; `d` = colour table + rows.
bool CheckInfoHeader(const BITMAPINFOHEADER& h, uint32_t sizeField, uint64_t& d, QString& message) {
  // Sizes must be positive: rows are bottom-up and a negative height would size nothing.
  if (h.biSize != 40 || h.biPlanes != 1 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight <= 0) {
    message = "Bad BITMAPINFOHEADER";
    return false;
  }
  uint64_t table;
  switch (h.biBitCount) {
    case 1: table = 8; break;
    case 4: table = 64; break;
    case 8: table = 1024; break;
    case 24: table = 0; break;
    default: message = "BitCount not supported"; return false;
  }
  d = table + florix::RowStride(uint64_t(h.biWidth), h.biBitCount) * uint64_t(h.biHeight);
  if (54 + d != sizeField) {
    message = "Invalid file size";
    return false;
  }
  return true;
}

// Reads `count` bytes; a stream of unknown length (`left` kUnknown) is read in chunks that grow
// only with the bytes that came.
bool ReadBytes(ByteSource& in, uint64_t count, uint64_t left, std::vector<uint8_t>& out, QString& message) {
  out.clear();
  if (count > left) {
    message = "Failed to read file";
    return false;
  }
  while (out.size() < count) {
    const size_t at = out.size();
    const size_t n = size_t(std::min<uint64_t>(left == kUnknown ? kChunk : count, count - at));
    try {
      out.resize(at + n);
    } catch (const std::bad_alloc&) {
      message = "Low memory";
      return false;
    }
    if (!in.Read(out.data() + at, n)) {
      message = "Failed to read file";
      return false;
    }
  }
  return true;
}

// Header, then table and rows read behind it into one new block.
PackedDib* ReadImageBlock(ByteSource& in, const BITMAPINFOHEADER& h, uint64_t d, uint64_t left, QString& message) {
  if (d > florix::MaxDibBytes()) {
    message = "Low memory";
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  if (!ReadBytes(in, d, left, bytes, message)) return nullptr;
  PackedDib* dib = PackedDib::Allocate(sizeof(BITMAPINFOHEADER) + size_t(d));
  if (!dib) {
    message = "Low memory";
    return nullptr;
  }
  *static_cast<BITMAPINFOHEADER*>(dib) = h;
  std::memcpy(reinterpret_cast<uint8_t*>(dib) + sizeof(BITMAPINFOHEADER), bytes.data(), size_t(d));
  return dib;
}

}  // namespace

int TftLayoutOf(const uint8_t head[14]) {
  if (ReadLe16(head) == 0x4D42 && ReadLe16(head + 6) == 0 && ReadLe16(head + 8) == 0) return kTftPlain;
  if (ReadLe16(head) == 0x6A70 && ReadLe32(head + 2) == 0x6A706A70 && ReadLe16(head + 6) == 0x6A70 &&
      ReadLe16(head + 8) == 0x6A70)
    return kTftMarked;
  return kTftCompressed;
}

PackedDib* ReadPlainTftImage(FILE* file, const uint8_t head[14], QString& message) {
  BITMAPINFOHEADER h;
  if (std::fread(&h, 1, sizeof h, file) != sizeof h) {
    message = "Failed to read file";
    return nullptr;
  }
  uint64_t d = 0;
  if (!CheckInfoHeader(h, ReadLe32(head + 2), d, message)) return nullptr;
  FileSource in(file);
  return ReadImageBlock(in, h, d, BytesLeft(file), message);
}

PackedDib* ReadCompressedTftImage(FILE* file, std::vector<uint8_t>* block, QString& message) {
  if (block) block->clear();
  Bzip2Source in(file);
  if (!in.Opened()) return nullptr;
  uint8_t head[14];
  if (!in.Read(head, sizeof head)) {
    message = "Failed to read file";
    return nullptr;
  }
  if (ReadLe16(head) != 0x4D42 || ReadLe16(head + 6) != 0 || ReadLe16(head + 8) != 0) {
    message = "Bad syntax";
    return nullptr;
  }
  BITMAPINFOHEADER h;
  if (!in.Read(&h, sizeof h)) {
    message = "Failed to read file";
    return nullptr;
  }
  uint64_t d = 0;
  if (!CheckInfoHeader(h, ReadLe32(head + 2), d, message)) return nullptr;
  PackedDib* dib = ReadImageBlock(in, h, d, kUnknown, message);
  if (!dib || !block) return dib;
  // The measurement part is optional: any shortfall leaves the image as it is.
  uint8_t lb[4];
  if (!in.Read(lb, sizeof lb)) return dib;
  const uint32_t length = ReadLe32(lb);
  QString ignored;
  if (length != 0 && length <= kMaxTftMeasurementBytes && !ReadBytes(in, length, kUnknown, *block, ignored))
    block->clear();
  return dib;
}

PackedDib* ReadMarkedTftImage(FILE* file) {
  uint8_t head[14];
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return nullptr;
  const uint32_t length = ReadLe32(head + 10);
  // The JPEG must lie within the file.
  if (length == 0 || length > BytesLeft(file)) return nullptr;
  return LoadEmbeddedJpeg(file, length, false);
}
