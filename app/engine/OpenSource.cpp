// The engine's own source opener: the real readers. Kept alone in its object file so that a
// test program that defines the pair itself does not pull this one in.
#include "app/engine/Producer.h"

namespace trelvo {
std::unique_ptr<Producer> OpenDeviceSource(const TrelvoSourceRecord& record, const void** model) {
  return OpenRealDevice(record, model);
}
std::unique_ptr<Producer> OpenFileSource(const std::u16string& path) { return OpenRealFile(path); }
}  // namespace trelvo
