// Broadcasting: the shown frames of a source sent as an MPEG transport stream to a UDP address
// the user gives (one computer, a multicast group or a whole subnet), where any player or a
// second program opens them.
#pragma once

#include "app/engine/Producer.h"

#include <QDialog>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QLineEdit;
class QWidget;

namespace trelvo {

class VideoWriter;

// Whether an address is one a broadcast may go to: "udp://host:port" with a port above 0 and
// no options (nothing else FFmpeg could open, such as files or pipes, is taken).
bool IsBroadcastAddress(const std::string& address);
// The address of the last broadcast sent (or, receive, received; engine key), or the default on
// this computer.
std::string LoadBroadcastAddress(bool receive = false);

class Broadcaster {
 public:
  // Null when the address is refused or the stream cannot be opened.
  static std::unique_ptr<Broadcaster> Start(const std::string& address, int width, int height, int framesPerSecond);
  ~Broadcaster();
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // Frame thread: hands over the newest frame; one the sender has not taken yet is replaced, so
  // a slow network never holds the camera up.
  void Feed(const std::shared_ptr<const Frame>& f, uint64_t nowMs);
  // False once a send has failed (the broadcast has ended by itself).
  bool Running() const;
  // Ends the stream and waits for the sender.
  void Stop();

 private:
  Broadcaster() = default;
  void Send();
  std::unique_ptr<VideoWriter> writer_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<const Frame> next_;
  uint64_t nextMs_ = 0, firstMs_ = 0;
  bool haveFirst_ = false, stopping_ = false, failed_ = false;
  std::thread thread_;
};

// "Broadcast": the address the stream goes to, or (receive) the address to receive one at.
class CBroadcastDlg : public QDialog {
 public:
  CBroadcastDlg(QWidget* parent, bool receive);
  void accept() override;
  QLineEdit* address;

 private:
  bool receive_;
};

}  // namespace trelvo
