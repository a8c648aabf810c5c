// Writes frames into a video file through the FFmpeg libraries: MPEG-4, H.264, Motion JPEG or
// uncompressed (lossless) video in the container the file name's extension picks (.avi, .mkv,
// anything else .mp4).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace trelvo {

class VideoWriter {
 public:
  enum class Codec { kMpeg4, kMjpeg, kUncompressed, kH264 };
  // Whether this build of FFmpeg has the codec's encoder.
  static bool HasEncoder(Codec codec);
  // quality 1 (smallest) .. 100 (best), out of range: 75 (uncompressed video has none).
  // framesPerSecond <= 0: 25. A stamped file takes each frame's time from Write instead of the
  // fixed rate: an AVI file (fixed-rate ticks) places it on the nearest tick of framesPerSecond
  // and repeats the frame before over a gap, other containers keep it as it is.
  // container: an FFmpeg format name in place of the extension's choice; a "udp://" path is sent
  // there (nothing but files and UDP is ever opened).
  static std::unique_ptr<VideoWriter> Open(const std::string& path, int width, int height, int framesPerSecond,
                                           int quality, bool mono, bool stamped = false, Codec codec = Codec::kMpeg4,
                                           const char* container = nullptr);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // One frame of bottom-up rows padded to 4 bytes, 3 samples a pixel (BGR), 8 or 16 bits a
  // sample. A frame of another size is refused. ms: the frame's time from the first frame
  // (stamped files only).
  bool Write(const uint8_t* bits, int width, int height, int bitsPerSample, int64_t ms = 0);
  // Flushes and closes the file; false when any write failed.
  bool Close();
  uint64_t Frames() const { return frames_; }
  int64_t Bytes() const;
  const std::string& Path() const { return path_; }

 private:
  VideoWriter() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string path_;
  uint64_t frames_ = 0;
  int64_t lastPts_ = -1;
  bool failed_ = false;
};

}  // namespace trelvo
