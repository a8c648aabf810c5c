// The serial link to a motorised nosepiece: the two protocols' frames and reply parsing, and
// the port with its reader thread. The thread never touches widgets: it posts 1525 (error,
// wParam = errno) and 1526 (bytes received) to the owner's handle.
#pragma once

#include "platform/ui/Message.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nose {

constexpr UINT kPortError = 1525;
constexpr UINT kPortData = 1526;

// Frames sent: position is 1-based.
std::string MoveCommand(const std::string& protocol, int position);
std::string PositionQuery(const std::string& protocol);

// What a parse of the received bytes found: reported positions (0-based, in order) and whether
// the nosepiece asked for a new position query. The parsed bytes are removed from `received`.
struct Replies {
  std::vector<int> positions;
  bool queryWanted = false;
};
Replies ParseReplies(const std::string& protocol, std::string& received);

class SerialPort {
 public:
  ~SerialPort() { Close(); }

  // Opens the named device ("ttyUSB0" is also tried as "/dev/ttyUSB0"), exclusive, raw 8N1
  // at 115200 baud without flow control, and starts the reader thread posting to `owner`.
  // False with errno set when it does not open.
  bool Open(const QString& name, bool clearBreak, HWND owner);
  // Stops and joins the thread, closes the device and empties both buffers.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // A move replaces whatever is pending; a query is queued only when nothing is.
  void SendReplacing(const std::string& bytes);
  bool SendIfIdle(const std::string& bytes);
  // Runs f on the received bytes under the buffer lock.
  template <class F>
  auto WithReceived(F f) {
    std::lock_guard<std::mutex> g(lock_);
    return f(received_);
  }
  std::string Pending() {
    std::lock_guard<std::mutex> g(lock_);
    return pending_;
  }

 private:
  void Loop();
  void Wake();
  bool WritePending();
  bool ReadAvailable();
  void PostError(int code);

  int fd_ = -1;
  int wakeFd_ = -1;
  HWND owner_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::string received_, pending_;
};

}  // namespace nose
