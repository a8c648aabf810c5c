// A network stream sender for tests: MPEG-TS bytes made at test time, served to one client over
// loopback TCP.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace trelvo::sim {

// MPEG-TS bytes of n 64 x 48 MPEG-4 frames: one grey level, or with gradient a picture whose
// brightness rises from left to right and from top to bottom around that level.
std::vector<uint8_t> TransportStream(int n, uint8_t level, bool gradient = false);

// A loopback UDP port nothing listens on now: the system's choice for a socket bound just before.
int FreeUdpPort();

// Sends the bytes to the first client, then closes the connection or (closeAfter false) stays
// silent until destroyed.
class StreamServer {
 public:
  StreamServer(std::vector<uint8_t> bytes, bool closeAfter);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;
  std::string Url(const char* scheme = "tcp") const;

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace trelvo::sim
