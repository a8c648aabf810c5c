/*
 * Sends each device or file open to the installed opener, or to the real readers when there is
 * none. The opener is global state guarded by g_mu.
 */
#include "tests/sim/trelvo/SourceOpener.h"

#include <mutex>

namespace {
std::mutex g_mu;
trelvo::sim::Opener g_opener;

// Returns a copy, so the opener runs without g_mu held.
trelvo::sim::Opener Installed() {
  std::lock_guard lock(g_mu);
  return g_opener;
}
}  // namespace

namespace trelvo {

namespace sim {
void InstallOpener(Opener opener) {
  std::lock_guard lock(g_mu);
  g_opener = std::move(opener);
}
}  // namespace sim

std::unique_ptr<Producer> OpenDeviceSource(const TrelvoSourceRecord& record, const void** model) {
  if (auto opener = Installed()) return opener(&record, u"");
  return OpenRealDevice(record, model);
}

std::unique_ptr<Producer> OpenFileSource(const std::u16string& path) {
  if (auto opener = Installed()) return opener(nullptr, path);
  return OpenRealFile(path);
}

}  // namespace trelvo
