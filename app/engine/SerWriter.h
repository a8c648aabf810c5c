// Writes SER videos: the 178-byte header, the frames as they come (raw mosaic or grey samples
// of the camera, else RGB), the frame count written at the end and a trailer of time stamps.
// The file is written under a temporary name beside the target and renamed over it on close.
#pragma once

#include "app/engine/Producer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace trelvo {

class SerWriter {
 public:
  struct Options {
    bool bigEndian = false;  // 16-bit samples high byte first
    bool stretch = false;    // samples below 16 bits shifted up to fill 16 bits
  };
  static std::unique_ptr<SerWriter> Open(const std::string& path, Options options);
  ~SerWriter();
  SerWriter(const SerWriter&) = delete;
  SerWriter& operator=(const SerWriter&) = delete;

  // One frame with its time (100 ns ticks since 0001-01-01, UTC). The first frame fixes the
  // size, colour id and depth; a frame that differs is refused.
  bool Write(const Frame& f, uint64_t utcTicks);
  // Completes the header and the trailer, then puts the file in place; false on any failure.
  bool Close();
  uint64_t Frames() const { return frames_; }
  int64_t Bytes() const { return int64_t(bytes_); }

 private:
  SerWriter() = default;
  bool Header();
  std::string path_, temp_;
  Options options_;
  FILE* file_ = nullptr;
  bool failed_ = false;
  int width_ = 0, height_ = 0, depth_ = 0, colourId_ = 0, sampleBytes_ = 1;
  uint64_t frames_ = 0, bytes_ = 0;
  std::vector<uint64_t> stamps_;
  std::vector<uint8_t> row_;
};

// 100 ns ticks since 0001-01-01 of a time in milliseconds since 1970-01-01.
constexpr uint64_t SerTicksOfUnixMs(uint64_t ms) { return 621355968000000000ull + ms * 10000ull; }

}  // namespace trelvo
