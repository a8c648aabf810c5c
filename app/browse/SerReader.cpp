#include "app/browse/SerReader.h"

#include "app/core/HugePages.h"
#include "app/core/ImagingScratch.h"
#include "app/core/ImagingThreads.h"
#include "platform/florix/DibBlock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

DemosaicFunction g_serDeBayer = nullptr;

// Reads exactly n bytes at offset; false on a short read or an error.
bool ReadAt(int fd, void* buffer, uint64_t n, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t got = pread(fd, p, size_t(std::min<uint64_t>(n, 1u << 30)), off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got, n -= uint64_t(got), offset += uint64_t(got);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, uint64_t n) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t put = write(fd, p, size_t(std::min<uint64_t>(n, 1u << 30)));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put, n -= uint64_t(put);
  }
  return true;
}

// Appends n bytes of in from offset to out; every piece is checked.
bool CopyRange(int in, uint64_t offset, int out, uint64_t n) {
  // The kernel's copy first (no trip through user memory), a plain copy where it cannot.
  while (n > 0) {
    loff_t from = loff_t(offset);
    const ssize_t got = copy_file_range(in, &from, out, nullptr, size_t(std::min<uint64_t>(n, 1u << 30)), 0);
    if (got > 0) {
      offset += uint64_t(got), n -= uint64_t(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) return false;
    break;
  }
  std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(n, 8u << 20)));
  while (n > 0) {
    const uint64_t piece = std::min<uint64_t>(n, buffer.size());
    if (!ReadAt(in, buffer.data(), piece, offset) || !WriteAll(out, buffer.data(), piece)) return false;
    offset += piece, n -= piece;
  }
  return true;
}

void SwapSampleBytes(uint8_t* p, uint64_t bytes) {
  for (uint64_t i = 0; i + 1 < bytes; i += 2) {
    uint16_t v;
    std::memcpy(&v, p + i, 2);
    v = __builtin_bswap16(v);
    std::memcpy(p + i, &v, 2);
  }
}

// Samples of depths that no image bit count describes are scaled to the next full width.
void ScaleSamples(uint8_t* p, uint64_t samples, int depth) {
  if (depth < 8) {
    for (uint64_t i = 0; i < samples; ++i) p[i] = uint8_t(p[i] << (8 - depth));
  } else if (depth > 8 && SerImageBitCount(depth) == 48 && depth < 16) {
    auto* s = reinterpret_cast<uint16_t*>(p);
    for (uint64_t i = 0; i < samples; ++i) s[i] = uint16_t(s[i] << (16 - depth));
  }
}

// Reads the file's rows [y0, y1) of a frame of h rows into their places in raw. The file's rows
// run top-down and the image's bottom-up, so each row goes straight to its reversed place.
bool ReadRowsReversed(int fd, uint8_t* raw, size_t rowBytes, size_t h, uint64_t frameOffset, size_t y0, size_t y1) {
  constexpr size_t kVectors = 256;
  iovec vec[kVectors];
  for (size_t y = y0; y < y1;) {
    const size_t n = std::min(kVectors, y1 - y);
    for (size_t i = 0; i < n; ++i) vec[i] = {raw + (h - 1 - (y + i)) * rowBytes, rowBytes};
    const uint64_t at = frameOffset + uint64_t(y) * rowBytes;
    ssize_t got;
    do got = preadv(fd, vec, int(n), off_t(at));
    while (got < 0 && errno == EINTR);
    if (got != ssize_t(n * rowBytes)) {
      // A short transfer: again row by row, each checked.
      for (size_t i = 0; i < n; ++i)
        if (!ReadAt(fd, vec[i].iov_base, rowBytes, at + i * rowBytes)) return false;
    }
    y += n;
  }
  return true;
}

// The camera library's conversion in row bands over the imaging pool. The interpolation reaches
// one row out and the frame's first and last two rows are its edge, so a band converted with two
// mosaic rows around it gives its own rows exactly as one call for the whole frame does; the
// band goes through a scratch buffer because the call writes the rows around it too.
bool Demosaic(uint32_t fourcc, int w, int h, const uint8_t* raw, size_t rowBytes, PackedDib* image, uint8_t inBits,
              uint8_t outBits, bool grey) {
  constexpr size_t kBand = 32;  // even: every band starts in the same phase of the mosaic
  const size_t stride = image->Stride(), rows = size_t(h);
  uint8_t* out = image->Bits();
  if (grey) {
    imaging::ForEachRowBand(rows, kBand, [&](size_t y0, size_t y1) {
      g_serDeBayer(fourcc, w, int(y1 - y0), raw + y0 * rowBytes, out + y0 * stride, inBits, outBits);
    });
    return true;
  }
  if (rows < 4 * kBand) {
    g_serDeBayer(fourcc, w, h, raw, out, inBits, outBits);
    return true;
  }
  std::atomic<bool> failed{false};
  imaging::ForEachRowBand(rows, kBand, [&](size_t y0, size_t y1) {
    const size_t in1 = std::min(rows, y1 + 2);
    size_t in0 = y0 >= 2 ? y0 - 2 : 0;
    if (in1 - in0 < 8) in0 = (in1 - 8) & ~size_t(1);  // a short last band: enough rows for the call
    thread_local std::unique_ptr<uint8_t[]> scratch;
    thread_local size_t scratchBytes = 0;
    const size_t need = (in1 - in0) * stride;
    if (scratchBytes < need) {
      scratch.reset(new (std::nothrow) uint8_t[need]);
      scratchBytes = scratch ? need : 0;
      if (!scratch) {
        failed = true;
        return;
      }
    }
    g_serDeBayer(fourcc, w, int(in1 - in0), raw + in0 * rowBytes, scratch.get(), inBits, outBits);
    // The pixels only: the scratch rows' padding holds what earlier frames left there.
    const size_t pixels = size_t(w) * (outBits / 8);
    for (size_t y = y0; y < y1; ++y) std::memcpy(out + y * stride, scratch.get() + (y - in0) * stride, pixels);
  });
  return !failed;
}

}  // namespace

void SetSerDemosaic(DemosaicFunction deBayer) { g_serDeBayer = deBayer; }

int SerImageBitCount(int depth) {
  if (depth <= 8) return 24;
  return florix::IsDeepColourBits(unsigned(3 * depth)) ? 3 * depth : 48;
}

int SerReader::Open(const std::filesystem::path& path) {
  Close();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  uint8_t bytes[trelvo::kSerHeaderBytes];
  int result = trelvo::kSerBadHeader;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, bytes, sizeof bytes, 0)) {
    trelvo::SerRules rules;
    rules.minSide = 8;
    rules.maxSide = 8192;
    // RGB and BGR files as the engine plays them; a file shorter than its frames is refused.
    rules.threePlanes = true;
    rules.allFrames = true;
    result = trelvo::ParseSerHeader(bytes, sizeof bytes, uint64_t(st.st_size), rules, &header_);
  }
  if (result != trelvo::kSerOk) {
    close(fd);
    header_ = {};
    return result;
  }
  fd_ = fd;
  path_ = path;
  index_ = 0;
  return 0;
}

void SerReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
  header_ = {};
  index_ = 0;
  raw_.reset();
  PackedDib::Free(std::exchange(spare_, nullptr));
  made_ = {};
  madeBytes_ = 0;
}

PackedDib* SerReader::ReadFrame(int32_t request) {
  if (fd_ < 0) return nullptr;
  int64_t index = index_;
  if (request == kFirst) index = 0;
  else if (request == kNext) index += 1;
  else if (request == kPrevious) index -= 1;
  else if (request < 0) index = ~int64_t(request);
  index = std::min<int64_t>(index, int64_t(header_.frameCount) - 1);
  index_ = int32_t(std::max<int64_t>(index, 0));
  if (header_.frameCount <= 0) return nullptr;

  const int w = header_.width, h = header_.height, depth = header_.depth;
  const int sampleBytes = header_.SampleBytes();
  const uint64_t frameBytes = header_.FrameBytes();
  const int planes = header_.Planes();
  const size_t rowBytes = size_t(w) * size_t(planes) * size_t(sampleBytes);
  // The raw bytes' buffer serves every frame: fresh memory costs more than reading a frame.
  if (!raw_) raw_ = std::make_unique<imaging::Scratch>();
  imaging::Scratch& raw = *raw_;
  if ((!raw || raw.size() != size_t(frameBytes)) && !raw.Reset(size_t(frameBytes))) return nullptr;
  PackedDib* image = NewImage(unsigned(SerImageBitCount(depth)));
  if (!image) return nullptr;
  if (!g_serDeBayer && planes == 1) {
    Recycle(image);
    return nullptr;
  }
  // Read, swap and scale in row bands; the rows land bottom-up as they are read.
  const uint64_t offset = header_.FrameOffset(uint64_t(index_));
  const bool swap = header_.littleEndian != 0 && sampleBytes == 2;
  std::atomic<bool> failed{false};
  imaging::ForEachRowBand(size_t(h), 64, [&](size_t y0, size_t y1) {
    if (!ReadRowsReversed(fd_, raw.get(), rowBytes, size_t(h), offset, y0, y1)) {
      failed = true;
      return;
    }
    uint8_t* band = raw.get() + (size_t(h) - y1) * rowBytes;
    const uint64_t bytes = uint64_t(y1 - y0) * rowBytes;
    if (swap) SwapSampleBytes(band, bytes);
    ScaleSamples(band, bytes / uint64_t(sampleBytes), depth);
  });
  if (planes == 3) {
    if (failed) {
      Recycle(image);
      return nullptr;
    }
    // The samples as they are, in the image's blue, green, red order.
    const bool rgb = header_.colourId == trelvo::kSerRgb;
    const size_t stride = image->Stride(), sample = size_t(sampleBytes);
    imaging::ForEachRowBand(size_t(h), 64, [&](size_t y0, size_t y1) {
      for (size_t y = y0; y < y1; ++y) {
        const uint8_t* src = raw.get() + y * rowBytes;
        uint8_t* dst = image->Bits() + y * stride;
        if (!rgb) {
          std::memcpy(dst, src, rowBytes);
          continue;
        }
        for (size_t x = 0; x < size_t(w); ++x)
          for (size_t c = 0; c < 3; ++c) std::memcpy(dst + (3 * x + c) * sample, src + (3 * x + 2 - c) * sample, sample);
      }
    });
    return image;
  }
  const uint32_t fourcc = trelvo::SerBottomUpFourCC(header_.colourId, h);
  uint8_t inBits = uint8_t(depth < 8 ? 8 : SerImageBitCount(depth) == 48 ? 16 : depth);
  // The library's grey expansion takes 9 to 15 bits and copies them unshifted into 48-bit
  // images; 16-bit grey goes the same way.
  const bool grey = fourcc == MAKEFOURCC('M', 'O', 'N', 'O') || fourcc == MAKEFOURCC('Y', 'Y', 'Y', 'Y');
  if (grey && inBits == 16) inBits = 15;
  if (failed || !Demosaic(fourcc, w, h, raw.get(), rowBytes, image, inBits, uint8_t(sampleBytes == 2 ? 48 : 24), grey)) {
    Recycle(image);
    return nullptr;
  }
  return image;
}

PackedDib* SerReader::NewImage(unsigned bits) {
  if (PackedDib* spare = std::exchange(spare_, nullptr)) {
    // Every pixel is written again; the header is put back as the reader makes it.
    if (PackedDib::BlockSize(spare) == madeBytes_) {
      *static_cast<BITMAPINFOHEADER*>(spare) = made_;
      return spare;
    }
    PackedDib::Free(spare);
  }
  PackedDib* image = PackedDib::Create(header_.width, header_.height, bits);
  if (!image) return nullptr;
  made_ = *image;
  madeBytes_ = PackedDib::BlockSize(image);
  imaging::AdviseHugePages(image->Bits(), image->PixelBytes());
  return image;
}

void SerReader::Recycle(PackedDib* image) {
  if (!image || image == spare_) return;
  PackedDib::Free(std::exchange(spare_, nullptr));
  if (fd_ >= 0 && madeBytes_ != 0 && PackedDib::BlockSize(image) == madeBytes_) spare_ = image;
  else PackedDib::Free(image);
}

bool SerReader::DeleteCurrentFrame(std::string* why) {
  const auto fail = [why](int error) {
    if (why) *why = std::strerror(error);
    return false;
  };
  // After frame 0 was deleted the index is -1 until the next read names a frame.
  if (fd_ < 0 || index_ < 0 || index_ >= header_.frameCount) return fail(EINVAL);
  struct stat st{};
  if (fstat(fd_, &st) != 0) return fail(errno);
  // A read-only video stays as it is (also for a user whom the system would let write).
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail(EACCES);
  if (access(path_.c_str(), W_OK) != 0) return fail(errno);
  const uint64_t size = uint64_t(st.st_size);
  const uint64_t frame = header_.FrameBytes();
  const uint64_t start = header_.FrameOffset(uint64_t(index_));
  const uint64_t next = start + frame;
  const uint64_t framesEnd = header_.FrameOffset(uint64_t(header_.frameCount));
  if (next > size || framesEnd > size) return fail(EIO);
  // A time-stamp trailer (8 bytes a frame) loses the deleted frame's entry; bytes after the
  // frames that are no such trailer go along unchanged.
  const uint64_t stamps = uint64_t(header_.frameCount) * 8;
  const bool trailer = size - framesEnd >= stamps;
  const uint64_t stamp = framesEnd + uint64_t(index_) * 8;

  std::filesystem::path temp = path_;
  temp += ".XXXXXX";
  std::string name = temp.string();
  const int out = mkstemp(name.data());
  if (out < 0) return fail(errno);
  temp = name;
  trelvo::SerHeader shortened = header_;
  shortened.frameCount -= 1;
  uint8_t bytes[trelvo::kSerHeaderBytes];
  // The rest of the old header (observer, instrument, telescope) goes along unchanged.
  errno = 0;
  bool ok = ReadAt(fd_, bytes, sizeof bytes, 0);
  if (ok) {
    uint8_t encoded[trelvo::kSerHeaderBytes];
    trelvo::EncodeSerHeader(shortened, encoded);
    std::memcpy(bytes + 38, encoded + 38, 4);
  }
  ok = ok && WriteAll(out, bytes, sizeof bytes) &&
       CopyRange(fd_, trelvo::kSerHeaderBytes, out, start - trelvo::kSerHeaderBytes) &&
       (trailer ? CopyRange(fd_, next, out, stamp - next) && CopyRange(fd_, stamp + 8, out, size - stamp - 8)
                : CopyRange(fd_, next, out, size - next));
  ok = ok && fchmod(out, st.st_mode & 07777) == 0;
  int error = ok ? 0 : (errno ? errno : EIO);
  ok = fsync(out) == 0 && ok;
  ok = close(out) == 0 && ok;
  if (ok && rename(temp.c_str(), path_.c_str()) != 0) ok = false;
  if (!ok) {
    if (!error) error = errno ? errno : EIO;
    unlink(temp.c_str());
    return fail(error);
  }
  // The reader goes on with the shortened file.
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  close(fd_);
  fd_ = fd;
  if (fd_ < 0) {
    Close();
    return true;
  }
  header_ = shortened;
  if (next < framesEnd) index_ -= 1;
  return true;
}

PackedDib* LoadSerFirstFrame(const std::filesystem::path& path) {
  SerReader reader;
  if (reader.Open(path) != 0) return nullptr;
  return reader.ReadFrame(SerReader::kFirst);
}
