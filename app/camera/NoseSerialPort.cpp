/*
 * Builds and parses the frames of two serial protocols and runs the port on a thread of its own.
 * Open() sets the device up and starts Loop(), which sleeps in poll() on the device and on an
 * eventfd. Senders only fill pending_ and wake the thread, which does the writing; bytes read are
 * appended to received_ and announced to the owner by a posted message. lock_ guards both buffers,
 * and it is not held during device reads or writes.
 */
#include "app/camera/NoseSerialPort.h"

#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace nose {

namespace {

const unsigned char kQuenmarisReply[6] = {0x5A, 0xA5, 0x03, 0x82, 0x4F, 0x4B};

// The last byte is the sum of bytes 2 to 8, cut to 8 bits. For command 0x83 and position 2: 06 +
// 83 + 10 + 03 + 01 + 00 + 02 = 9F (hex).
std::string QuenmarisFrame(unsigned char command, unsigned char position) {
  unsigned char f[10] = {0x5A, 0xA5, 0x06, command, 0x10, 0x03, 0x01, 0x00, position, 0};
  unsigned sum = 0;
  for (int i = 2; i <= 8; ++i) sum += f[i];
  f[9] = static_cast<unsigned char>(sum);
  return std::string(reinterpret_cast<const char*>(f), 10);
}

// Compares only the first n header bytes, so a partial header can be tested too. The caller must
// keep p + n within b and n at 6 or less.
bool HeaderAt(const std::string& b, size_t p, size_t n) {
  return std::memcmp(b.data() + p, kQuenmarisReply, n) == 0;
}

// Takes complete 7-byte replies (six header bytes, then the position) and leaves an unfinished one
// in b for the next call. A position byte of 3 is reported as index 2.
void ParseQuenmaris(std::string& b, Replies& out) {
  for (;;) {
    size_t p = 0;
    bool complete = false;
    for (; p + 6 <= b.size(); ++p)
      if (HeaderAt(b, p, 6)) {
        complete = p + 7 <= b.size();
        break;
      }
    if (complete) {
      out.positions.push_back(static_cast<unsigned char>(b[p + 6]) - 1);
      b.erase(0, p + 7);
      continue;
    }
    if (p + 6 <= b.size()) {  // a reply whose last byte is still to come
      b.erase(0, p);
      return;
    }
    // Noise: keep only a tail that may still begin a reply.
    size_t keep = std::min<size_t>(b.size(), 5);
    while (keep > 0 && !HeaderAt(b, b.size() - keep, keep)) --keep;
    // A buffer ending in 5A A5 keeps those two bytes, so a header split between two reads is still
    // recognised.
    b.erase(0, b.size() - keep);
    return;
  }
}

// A reply ends at a carriage return and only its first character counts: "3" gives index 2, "R"
// asks for a query, anything else is dropped. Text without its carriage return stays in b.
void ParseDalvek(std::string& b, Replies& out) {
  size_t cr;
  while (b.size() > 1 && (cr = b.find('\r')) != std::string::npos) {
    const char c = b[0];
    if (c >= '1' && c <= '9') out.positions.push_back(c - '1');
    else if (c == 'R') out.queryWanted = true;
    b.erase(0, cr + 1);
  }
}

// O_NONBLOCK keeps open() from waiting for a carrier signal, and O_NOCTTY keeps the device from
// becoming the controlling terminal.
int OpenDevice(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

}  // namespace

// An unknown protocol gives an empty string. The "dalvek" form has room for one digit, so position
// must be 1 to 9: 3 gives "WJTN 3" and a carriage return.
std::string MoveCommand(const std::string& protocol, int position) {
  if (protocol == "quenmaris") return QuenmarisFrame(0x83, static_cast<unsigned char>(position));
  if (protocol == "dalvek") return std::string("WJTN ") + char('0' + position) + "\r";
  return {};
}

std::string PositionQuery(const std::string& protocol) {
  if (protocol == "quenmaris") return QuenmarisFrame(0x84, 0);
  if (protocol == "dalvek") return "WJTN\r";
  return {};
}

Replies ParseReplies(const std::string& protocol, std::string& received) {
  Replies r;
  if (protocol == "quenmaris") ParseQuenmaris(received, r);
  else if (protocol == "dalvek") ParseDalvek(received, r);
  return r;
}

bool SerialPort::Open(const QString& name, bool clearBreak, HWND owner) {
  Close();
  const std::string path = name.toStdString();
  int fd = path.empty() ? -1 : OpenDevice(path);
  if (fd < 0 && !path.empty() && path.find('/') == std::string::npos) {
    // If the /dev/ attempt fails too, the caller sees the error for the name as it was given.
    const int first = errno;
    fd = OpenDevice("/dev/" + path);
    if (fd < 0) errno = first;
  }
  if (fd < 0) return false;
  // ENOTTY is tolerated, so a device without terminal controls can still be opened.
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  // Reads wait in poll(); writes may block the thread, never the user interface.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  termios was{};
  if (::tcgetattr(fd, &was) == 0) {
    termios t = was;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSTOPB | PARENB | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN 1 and VTIME 0 a read returns as soon as one byte is there.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    if (std::memcmp(&t, &was, sizeof t) != 0) ::tcsetattr(fd, TCSANOW, &t);
  }
  if (clearBreak) ::ioctl(fd, TIOCCBRK);  // a pseudo-terminal refuses it: ignored
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  // Loop() reads these members without the lock, so they must be set before the thread starts.
  fd_ = fd;
  owner_ = owner;
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

// The flag is cleared before the wake-up so that the thread sees it, and the join comes before the
// descriptors are closed because the thread still uses them. It is also needed after the thread
// has ended on an error, since fd_ stays open until then.
void SerialPort::Close() {
  if (thread_.joinable()) {
    running_ = false;
    Wake();
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_), wakeFd_ = -1;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    std::lock_guard<std::mutex> g(lock_);
    received_.clear();
    pending_.clear();
  }
}

void SerialPort::Wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void SerialPort::SendReplacing(const std::string& bytes) {
  {
    std::lock_guard<std::mutex> g(lock_);
    pending_ = bytes;
  }
  Wake();
}

// Bytes already taken by WritePending() no longer count as pending, so a query can be queued while
// a move is still being written.
bool SerialPort::SendIfIdle(const std::string& bytes) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!pending_.empty()) return false;
    pending_ = bytes;
  }
  Wake();
  return true;
}

void SerialPort::PostError(int code) { ui::PostToHandle(owner_, kPortError, WPARAM(code), 0, nullptr); }

bool SerialPort::WritePending() {
  std::string out;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Swapping under the lock lets the write, which may block, run without holding up the senders.
    out.swap(pending_);
  }
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A port that cannot be written is closed with an error box, like one that cannot be read.
      PostError(n < 0 ? errno : EIO);
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool SerialPort::ReadAvailable() {
  char buf[256];
  ssize_t n;
  do n = ::read(fd_, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    PostError(n < 0 ? errno : EIO);
    return false;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    received_.append(buf, size_t(n));
  }
  ui::PostToHandle(owner_, kPortData, 0, 0, nullptr);
  return true;
}

void SerialPort::Loop() {
  while (running_) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      PostError(errno);
      return;
    }
    // Reading the eventfd resets its counter; otherwise poll() would return at once on each pass.
    // Several wake-ups may merge into one, which is enough because pending_ is taken whole.
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      (void)!::read(wakeFd_, &v, sizeof v);
      if (!running_) return;
      if (!WritePending()) return;
    }
    // Hang-up and error also go to the read, whose failure or end of file is what gets posted as
    // the error.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR) && !ReadAvailable()) return;
  }
}

}  // namespace nose
