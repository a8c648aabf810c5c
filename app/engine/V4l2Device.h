// One opened video device node as the UVC reader uses it: ioctl, buffer mapping and a wait
// for a filled buffer. Implemented over /dev/video* (V4l2Kernel.cpp) and by the simulated
// devices of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trelvo {

class V4l2Device {
 public:
  virtual ~V4l2Device() = default;  // closes the node
  // 0 on success, else the errno value.
  virtual int Ioctl(unsigned long request, void* arg) = 0;
  // The buffer of the given length at the offset VIDIOC_QUERYBUF gave; null on failure.
  virtual void* Map(size_t length, uint32_t offset) = 0;
  virtual void Unmap(void* address, size_t length) = 0;
  // Waits for a filled buffer (or an error to fetch with VIDIOC_DQBUF): 1 ready, 0 time-out
  // or woken, negative errno on failure.
  virtual int Poll(int timeoutMs) = 0;
  // Any thread: a Poll in progress (or the next one) returns 0 at once.
  virtual void Wake() = 0;
};

// The device nodes and how one opens: defined once over the kernel (V4l2Nodes.cpp) and once
// by the tests' simulated devices, which link in its place.
std::vector<std::string> V4l2Nodes();
// 0 and the device, or the errno value of the failed open.
int OpenV4l2(const std::string& node, std::shared_ptr<V4l2Device>* out);
// The kernel's nodes behind that pair.
std::vector<std::string> KernelV4l2Nodes();
int OpenKernelV4l2(const std::string& node, std::shared_ptr<V4l2Device>* out);

}  // namespace trelvo
