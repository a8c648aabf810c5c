// Simulated UVC cameras behind the engine's video device nodes: while installed, the engine's
// node list and opens reach these devices instead of /dev/video*. Each camera has a capture
// node (and, like real UVC cameras, a metadata node beside it), YUYV and MJPEG formats with
// sizes and frame intervals, a control table with ranges and automatic switches, a busy state
// (another program streams) and removal in mid-stream.
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace trelvo::sim {

struct V4l2Size {
  int width = 0, height = 0;
  std::vector<v4l2_fract> intervals;  // fastest first
};
struct V4l2Format {
  uint32_t fourcc = 0;
  std::vector<V4l2Size> sizes;
};
struct V4l2Control {
  uint32_t id = 0;
  int32_t minimum = 0, maximum = 0, step = 1, def = 0, value = 0;
  uint32_t type = V4L2_CTRL_TYPE_INTEGER;
  uint32_t menuItems = 0;  // menus: bit i set when item i exists
};

class SimV4l2Camera {
 public:
  struct Config {
    std::string card = "Sim UVC Camera";
    std::string bus = "usb-0000:00:14.0-1";
    std::vector<V4l2Format> formats;
    std::vector<V4l2Control> controls;
    bool metadataNode = true;
    bool realTime = true;  // frames at the frame interval; false: as fast as they are taken
  };
  // YUYV 640x480 @30, 320x240 @30, 1280x720 @10; MJPEG 640x480 @30, 1280x720 @30; the
  // control table of DefaultControls.
  static Config DefaultConfig();
  static std::vector<V4l2Control> DefaultControls();
  explicit SimV4l2Camera(Config config = DefaultConfig());

  // The picture every frame shows: red rises to the right, green downwards, blue is a checker
  // of 16-pixel squares.
  static void Pattern(int x, int y, int w, int h, uint8_t rgb[3]);
  // The bytes of a YUYV frame and of an MJPEG frame of the pattern.
  static std::vector<uint8_t> YuyvFrame(int w, int h);
  static std::vector<uint8_t> JpegFrame(int w, int h);

  void Remove();
  void SetBusy(bool busy);
  // The device answered EBUSY so many times.
  int BusyAnswers() const;
  int FormatRequests() const;  // VIDIOC_S_FMT calls
  int StreamStarts() const;
  int FramesDelivered() const;
  uint32_t Fourcc() const;
  std::pair<int, int> Size() const;
  v4l2_fract Interval() const;
  int32_t Control(uint32_t id) const;
  const Config& Settings() const { return config_; }

  // For the simulated nodes.
  int Ioctl(bool captureNode, unsigned long request, void* arg);
  void* Map(size_t length, uint32_t offset);
  int Poll(int timeoutMs, bool* woken);
  void Wake(bool* woken);
  bool Removed() const;

 private:
  int CtrlIoctl(unsigned long request, void* arg);
  V4l2Control* FindControl(uint32_t id);
  const V4l2Size* FindSize(uint32_t fourcc, int w, int h) const;
  bool ProduceLocked();

  Config config_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool removed_ = false, busy_ = false, streaming_ = false;
  int busyAnswers_ = 0, formatRequests_ = 0, streamStarts_ = 0, frames_ = 0;
  uint32_t fourcc_ = 0;
  int width_ = 0, height_ = 0;
  v4l2_fract interval_{1, 30};
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<uint32_t> filled_;  // bytes of the picture a buffer holds, 0 before its first frame
  std::deque<uint32_t> queued_;
  struct Done {
    uint32_t index, bytes, sequence;
  };
  std::deque<Done> done_;
  std::chrono::steady_clock::time_point nextFrame_;
};

// Installs the simulated cameras: their nodes are the only ones (in order). UseKernelV4l2
// goes back to the kernel's devices.
void InstallV4l2(std::vector<std::shared_ptr<SimV4l2Camera>> cameras);
void UseKernelV4l2();

}  // namespace trelvo::sim
