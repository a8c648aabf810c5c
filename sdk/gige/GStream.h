// What the stream receiver needs of its camera: link parameters, the frame buffers it fills and
// where finished frames and stream events go.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gige {

// One frame buffer of the camera object as the receiver sees it.
struct GFrameBuf {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;  // bytes
  uint32_t fno = 0;       // frame number of the frame it holds
  uint32_t trailer = 0;   // bytes after the pixel data
  uint64_t slot = 0;      // the backend's own value (driver pointer)
};

// The camera backend's side of the stream.
class GStreamSink {
 public:
  virtual ~GStreamSink() = default;
  // A free buffer, or null when none is free. Never waits.
  virtual GFrameBuf* GetBuffer() = 0;
  // A filled buffer (len > 0) or one given back unfilled (len 0).
  virtual void FrameDone(GFrameBuf* buf, uint32_t len, bool fromDriver) = 0;
};

// Link values fixed when the stream starts.
struct GStreamLink {
  uint8_t cid = 0;
  uint32_t hsize = 16;
  uint32_t dsize = 1408;
  uint8_t hsizecode = 0;
  std::string sid;
  std::string cameraIp;
  uint16_t streamPort = 0;
  sockaddr_in adapter{};           // local address to bind (port 0)
  in_addr_t bcastTarget = 0;       // network order; 255.255.255.255 unless injected
  uint8_t adapterMac[6] = {};
  uint8_t cameraMac[6] = {};
  int32_t adapterSpeed = 0;        // Mbit/s
  uint64_t modelFlags = 0;
  uint32_t flags2 = 0;
  uint32_t extrabytes = 0;
  bool gigeBusy = false;
};

struct GRect {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct GStartArgs {
  uint8_t res = 0;
  uint32_t width = 0, height = 0;
  uint8_t format = 0;
  uint32_t waitpercent = 1;
  GRect roi;
  std::vector<GRect> roin;
  uint32_t fbnum = 0;
  int startmode = 0;
};

// Bit depth of a pixel format code (0..19).
uint32_t FormatBitDepth(uint8_t code);
// Pixel bytes of one full frame of that size and format (no trailer).
uint64_t PixelBytes(uint32_t width, uint32_t height, uint8_t format);
// Packet-size code of the start packet.
uint8_t PacketSizeCode(uint32_t dsize);

}  // namespace gige
