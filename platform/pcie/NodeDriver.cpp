// The card driver's device nodes. No driver for these cards exists on Linux; a driver that
// wants this library to find its cards publishes, per PCI function, a directory named after
// the bus address with the nodes "user" (register file) and "c2h_0" (stream file).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/pcie/PcieDriver.h"

namespace pcie {

namespace {

namespace fs = std::filesystem;

// The sysfs id files hold text such as "0x1a2b"; strtoul with base 16 accepts the 0x prefix. A
// missing, empty or non-hex file gives 0.
unsigned long ReadHexFile(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  in >> s;
  return s.empty() ? 0 : std::strtoul(s.c_str(), nullptr, 16);
}

// The instance part of an interface path: the text between its second-to-last and last "#".
std::string InstanceOf(const std::string& path) {
  const size_t last = path.rfind('#');
  // With last at 0, last - 1 below would wrap round and search the whole path again.
  if (last == std::string::npos || last == 0) return {};
  const size_t prev = path.rfind('#', last - 1);
  if (prev == std::string::npos) return {};
  // For "\\?\pci#ven_...#0000:03:00.0#{class}" this takes "0000:03:00.0", the directory name that
  // Interfaces put there.
  std::string inst = path.substr(prev + 1, last - prev - 1);
  // A bus address never leads out of the node directory.
  if (inst.empty() || inst.find('/') != std::string::npos || inst == "." || inst == "..") return {};
  return inst;
}

// Owns the descriptor of a "user" node that OpenNode has opened and locked; closing it also gives
// up the lock.
class NodeRegisterFile : public RegisterFile {
 public:
  explicit NodeRegisterFile(int fd) : fd_(fd) {}
  ~NodeRegisterFile() override { ::close(fd_); }
  // pread carries its own offset, so transfers share no file position. A short transfer counts as
  // success, so the caller must compare *done with length.
  DWORD ReadAt(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) override {
    const ssize_t n = ::pread(fd_, buffer, length, off_t(offset));
    *done = n > 0 ? uint32_t(n) : 0;
    return n < 0 ? Win32FromErrno(errno) : 0;
  }
  DWORD WriteAt(uint64_t offset, const void* data, uint32_t length, uint32_t* done) override {
    const ssize_t n = ::pwrite(fd_, data, length, off_t(offset));
    *done = n > 0 ? uint32_t(n) : 0;
    return n < 0 ? Win32FromErrno(errno) : 0;
  }
  // The length is not handed to ioctl, so out must already be large enough for whatever the
  // request writes.
  DWORD Control(uint32_t code, void* out, uint32_t, uint32_t* returned) override {
    *returned = 0;
    return ::ioctl(fd_, code, out) < 0 ? Win32FromErrno(errno) : 0;
  }

 private:
  int fd_;
};

// Read waits on the card and on an eventfd together, so Cancel can end a wait that has no timeout.
// The destructor closes both descriptors, so no Read may still be running by then.
class NodeStreamFile : public StreamFile {
 public:
  NodeStreamFile(int fd, int wake) : fd_(fd), wake_(wake) {}
  ~NodeStreamFile() override {
    ::close(fd_);
    ::close(wake_);
  }
  DWORD Read(void* buffer, uint32_t length, uint32_t* done) override {
    *done = 0;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (cancelled_.load()) return kErrOperationAborted;
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Win32FromErrno(errno);
      }
      // The stop is checked before the frame, so it wins when both are ready. An error or hang-up
      // on the card also ends the poll and is left to the read below.
      if (cancelled_.load() || (p[1].revents & POLLIN)) return kErrOperationAborted;
      const ssize_t n = ::read(fd_, buffer, length);
      // Nothing was there after all, or a signal came in: wait again instead of reporting a
      // failure.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return Win32FromErrno(errno);
      *done = uint32_t(n);
      return 0;
    }
  }
  DWORD Control(uint32_t code) override { return ::ioctl(fd_, code, nullptr) < 0 ? Win32FromErrno(errno) : 0; }
  void Cancel() override {
    cancelled_.store(true);
    // Adding 1 makes the eventfd readable. Read never drains it, so later polls return at once
    // too.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

 private:
  int fd_, wake_;
  std::atomic<bool> cancelled_{false};
};

class NodeDriver : public PcieDriver {
 public:
  NodeDriver(std::string sys, std::string dev) : sys_(std::move(sys)), dev_(std::move(dev)) {}

  std::vector<std::string> Interfaces() override {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(dev_, ec)) return out;
    std::vector<std::string> addrs;
    for (const auto& e : fs::directory_iterator(dev_, ec)) {
      // An address counts as a card once its "user" node exists; "c2h_0" is not checked here.
      if (fs::exists(e.path() / "user", ec)) addrs.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting keeps the list stable between calls.
    std::sort(addrs.begin(), addrs.end());
    for (const std::string& a : addrs) {
      const fs::path f = fs::path(sys_) / a;
      char b[160];
      // The subsystem device comes before the subsystem vendor, as in Windows hardware ids.
      std::snprintf(b, sizeof b, "\\\\?\\pci#ven_%04lx&dev_%04lx&subsys_%04lx%04lx&rev_%02lx#", ReadHexFile(f / "vendor"),
                    ReadHexFile(f / "device"), ReadHexFile(f / "subsystem_device"),
                    ReadHexFile(f / "subsystem_vendor"), ReadHexFile(f / "revision"));
      out.push_back(std::string(b) + a + "#" + kInterfaceClass);
    }
    return out;
  }

  DWORD OpenRegister(const std::string& path, std::unique_ptr<RegisterFile>* out) override {
    int fd = -1;
    if (const DWORD e = OpenNode(path, "user", &fd)) return e;
    *out = std::make_unique<NodeRegisterFile>(fd);
    return 0;
  }

  DWORD OpenStream(const std::string& path, std::unique_ptr<StreamFile>* out) override {
    int fd = -1;
    if (const DWORD e = OpenNode(path, "c2h_0", &fd)) return e;
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
      // Keep errno before close can change it.
      const int e = errno;
      ::close(fd);
      return Win32FromErrno(e);
    }
    *out = std::make_unique<NodeStreamFile>(fd, wake);
    return 0;
  }

 private:
  // A card's node, for reading and writing and for this opener alone: another process that
  // holds the card keeps it to itself.
  DWORD OpenNode(const std::string& path, const char* node, int* fd) {
    const std::string inst = InstanceOf(path);
    // ENOENT maps to 2 as well, so a malformed path reads like a missing card.
    if (inst.empty()) return 2;
    *fd = ::open((fs::path(dev_) / inst / node).c_str(), O_RDWR | O_CLOEXEC);
    if (*fd < 0) return Win32FromErrno(errno);
    // The lock belongs to this one open, so a second open of the node in the same process is
    // refused too. LOCK_NB fails at once with EWOULDBLOCK, which becomes kErrSharingViolation.
    if (::flock(*fd, LOCK_EX | LOCK_NB) < 0) {
      const int e = errno;
      ::close(*fd);
      return Win32FromErrno(e);
    }
    return 0;
  }

  std::string sys_, dev_;
};

}  // namespace

std::unique_ptr<PcieDriver> MakeNodeDriver(const std::string& sysRoot, const std::string& devRoot) {
  return std::make_unique<NodeDriver>(sysRoot, devRoot);
}

}  // namespace pcie
