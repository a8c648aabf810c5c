// Video device nodes of the kernel (/dev/video*): opened non-blocking, with an event file
// descriptor beside the node so that a stop can wake a waiting reader at once.
#include "app/engine/V4l2Device.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace trelvo {

namespace {

class KernelDevice : public V4l2Device {
 public:
  KernelDevice(int fd, int wake) : fd_(fd), wake_(wake) {}
  ~KernelDevice() override {
    close(wake_);
    close(fd_);
  }
  int Ioctl(unsigned long request, void* arg) override {
    for (;;) {
      if (ioctl(fd_, request, arg) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }
  void* Map(size_t length, uint32_t offset) override {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, off_t(offset));
    return p == MAP_FAILED ? nullptr : p;
  }
  void Unmap(void* address, size_t length) override {
    if (address) munmap(address, length);
  }
  int Poll(int timeoutMs) override {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int r = poll(p, 2, timeoutMs);
    if (r < 0) return errno == EINTR ? 0 : -errno;
    if (p[1].revents) {
      uint64_t v = 0;
      if (read(wake_, &v, sizeof v) < 0) {}  // cleared; the caller checks why it was woken
      return 0;
    }
    // An error (the device is gone) is reported by the dequeue that follows.
    return p[0].revents ? 1 : 0;
  }
  void Wake() override {
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {}  // the counter is full: a wake is pending anyway
  }

 private:
  int fd_, wake_;
};

// Number of a "videoN" name, -1 for anything else.
int NodeNumber(const char* name) {
  if (std::strncmp(name, "video", 5) != 0 || !name[5]) return -1;
  for (const char* c = name + 5; *c; ++c)
    if (*c < '0' || *c > '9') return -1;
  return std::atoi(name + 5);
}

}  // namespace

std::vector<std::string> KernelV4l2Nodes() {
  std::vector<int> numbers;
  if (DIR* d = opendir("/dev")) {
    while (const dirent* e = readdir(d))
      if (const int n = NodeNumber(e->d_name); n >= 0) numbers.push_back(n);
    closedir(d);
  }
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> out;
  for (int n : numbers) out.push_back("/dev/video" + std::to_string(n));
  return out;
}

int OpenKernelV4l2(const std::string& node, std::shared_ptr<V4l2Device>* out) {
  const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    const int e = errno;
    close(fd);
    return e;
  }
  *out = std::make_shared<KernelDevice>(fd, wake);
  return 0;
}

}  // namespace trelvo
