// The engine's own video device nodes: the kernel's. Kept alone in its object file so that a
// test program that defines the pair itself does not pull this one in.
#include "app/engine/V4l2Device.h"

namespace trelvo {
std::vector<std::string> V4l2Nodes() { return KernelV4l2Nodes(); }
int OpenV4l2(const std::string& node, std::shared_ptr<V4l2Device>* out) { return OpenKernelV4l2(node, out); }
}  // namespace trelvo
