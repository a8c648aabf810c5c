/*
 * Streams frames into a temporary SER file that replaces the target only once it is complete. Open
 * reserves the header's space, and Write appends rows and remembers one time stamp per frame.
 * Close appends those stamps, then goes back to fill in the header, whose values come from the
 * first accepted frame and the final count. A writer destroyed without Close leaves no temporary
 * file behind.
 */
#include "app/engine/SerWriter.h"
#include "app/engine/SerFormat.h"

#include "sdk/include/BayerLayout.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace trelvo {

namespace {
constexpr size_t kHeader = kSerHeaderBytes;
constexpr int kRgb = kSerRgb, kBgr = kSerBgr;

void PutI64(uint8_t* p, uint64_t v) {
  // Lowest byte first whatever the host's order: 0x0102 is stored as 02 01 followed by six zeros.
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

std::unique_ptr<SerWriter> SerWriter::Open(const std::string& path, Options options) {
  if (path.empty()) return nullptr;
  std::unique_ptr<SerWriter> w(new SerWriter);
  w->path_ = path;
  w->temp_ = path + ".part";
  w->options_ = options;
  w->file_ = std::fopen(w->temp_.c_str(), "wb");
  if (!w->file_) return nullptr;
  // The header is completed on close; its place is kept now.
  const uint8_t zero[kHeader] = {};
  // On a short write the returning unique_ptr destroys the writer, which closes and removes the
  // temporary file.
  if (std::fwrite(zero, 1, kHeader, w->file_) != kHeader) return nullptr;
  w->bytes_ = kHeader;
  return w;
}

SerWriter::~SerWriter() {
  if (file_) {
    std::fclose(file_);
    std::remove(temp_.c_str());
  }
}

bool SerWriter::Write(const Frame& f, uint64_t utcTicks) {
  if (!file_ || failed_ || f.width <= 0 || f.height <= 0) return false;
  // A raw buffer too small for its size and depth is passed over, and the BGR picture is stored
  // instead.
  const bool raw = f.rawFourcc != 0 && f.rawBits > 0 &&
                   f.raw.size() >= size_t(f.width) * size_t(f.height) * (f.rawBits > 8 ? 2 : 1);
  // Raw samples are stored as the picture shows them, in the mosaic of the first stored sample.
  const bool turnRows = raw && f.rawRowsTurned, turnColumns = raw && f.rawColumnsTurned;
  uint32_t fourcc = f.rawFourcc;
  // Mirroring moves the mosaic's phase only when the last index is odd: width 1920 starts at
  // column 1919 and shifts by one, width 1921 starts at 1920 and keeps its pattern.
  if (const int p = BayerPatternOfFourCC(fourcc); p >= 0)
    fourcc = BayerFourCC(BayerShift(unsigned(p), turnColumns ? unsigned(f.width - 1) & 1 : 0,
                                    turnRows ? unsigned(f.height - 1) & 1 : 0));
  const int colourId = raw ? SerColourIdOfTopDown(fourcc) : kBgr;
  const int depth = raw ? f.rawBits : f.bitsPerSample;
  if (colourId < 0) return false;
  if (!frames_) {
    width_ = f.width, height_ = f.height, colourId_ = colourId, depth_ = depth;
    // A refused frame leaves the file usable, as nothing has been written for it yet.
    sampleBytes_ = depth > 8 ? 2 : 1;
  } else if (f.width != width_ || f.height != height_ || colourId != colourId_ || depth != depth_) {
    return false;
  }
  const int planes = colourId_ >= kRgb ? 3 : 1;
  const size_t rowBytes = size_t(width_) * size_t(planes) * size_t(sampleBytes_);
  row_.resize(rowBytes);
  // With stretch, 12-bit samples move up by 4, so 0x0FFF becomes 0xFFF0; Header then has to report
  // 16 bits.
  const int shift = options_.stretch && sampleBytes_ == 2 ? 16 - depth_ : 0;
  for (int y = 0; y < height_; ++y) {
    // Raw samples are top-down (unless turned); the shown frame's rows are bottom-up.
    const uint8_t* src = raw ? f.raw.data() + rowBytes * size_t(turnRows ? height_ - 1 - y : y)
                             : f.bits.data() + f.Stride() * size_t(height_ - 1 - y);
    if (sampleBytes_ == 1) {
      if (turnColumns) std::reverse_copy(src, src + rowBytes, row_.data());
      else std::memcpy(row_.data(), src, rowBytes);
    } else {
      for (size_t i = 0; i < rowBytes; i += 2) {
        // Steps back by whole samples, so the two bytes of each keep their order: in an 8-byte
        // row, i = 0 reads from 6.
        const size_t from = turnColumns ? rowBytes - 2 - i : i;
        const uint16_t v = uint16_t((src[from] | src[from + 1] << 8) << shift);
        row_[i] = uint8_t(options_.bigEndian ? v >> 8 : v);
        row_[i + 1] = uint8_t(options_.bigEndian ? v : v >> 8);
      }
    }
    // Part of a frame may now be in the file, so failed_ blocks further writes and makes Close
    // discard it.
    if (std::fwrite(row_.data(), 1, rowBytes, file_) != rowBytes) return failed_ = true, false;
  }
  bytes_ += rowBytes * size_t(height_);
  stamps_.push_back(utcTicks);
  ++frames_;
  return true;
}

bool SerWriter::Header() {
  SerHeader hd;
  hd.colourId = colourId_;
  // Non-zero: 16-bit samples are stored high byte first.
  hd.littleEndian = options_.bigEndian ? 1 : 0;
  hd.width = width_;
  hd.height = height_;
  // Samples shifted up fill 16 bits.
  hd.depth = options_.stretch && sampleBytes_ == 2 ? 16 : depth_;
  hd.frameCount = int32_t(frames_);
  if (!stamps_.empty()) {
    // Local and UTC start times: this platform keeps the recording's times in UTC only.
    hd.startLocal = hd.startUtc = stamps_.front();
  }
  uint8_t h[kHeader];
  EncodeSerHeader(hd, h);
  // Moves the file position back to the start, so Close calls this after the trailer is appended.
  return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, kHeader, file_) == kHeader;
}

bool SerWriter::Close() {
  if (!file_) return false;
  bool ok = !failed_ && frames_ > 0;
  if (ok) {
    // The trailer: one time stamp per frame.
    for (uint64_t t : stamps_) {
      uint8_t b[8];
      PutI64(b, t);
      ok = ok && std::fwrite(b, 1, 8, file_) == 8;
    }
    ok = ok && Header();
  }
  // The call stands before "&& ok" so that flush, sync and close each run even after an earlier
  // failure.
  ok = std::fflush(file_) == 0 && ok;
  ok = fsync(fileno(file_)) == 0 && ok;
  ok = std::fclose(file_) == 0 && ok;
  // Keeps the destructor from closing the file again and makes a second Close return false.
  file_ = nullptr;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp_, path_, ec);
  if (!ok || ec) {
    std::remove(temp_.c_str());
    return false;
  }
  bytes_ = std::filesystem::file_size(path_, ec);
  return true;
}

}  // namespace trelvo
