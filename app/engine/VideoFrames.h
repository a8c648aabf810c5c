// A video file decoded frame after frame on the caller's thread: the engine's FFmpeg reader
// without a thread, pacing or restart at the end.
#pragma once

#include "app/engine/Producer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace trelvo {

class VideoFrames {
 public:
  virtual ~VideoFrames() = default;
  // Frames in the file (from the container; exact once the end was reached).
  virtual int64_t Count() = 0;
  // The next frame as 8-bit bottom-up BGR; false at the end or on a frame that cannot be decoded.
  virtual bool Next(Frame& frame) = 0;
};

// Null when the file cannot be opened or has no decodable video.
std::unique_ptr<VideoFrames> OpenVideoFrames(const std::string& path);

}  // namespace trelvo
