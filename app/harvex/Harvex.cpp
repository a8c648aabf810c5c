// Stand-in for the second camera library, which does not exist on this platform: it has the
// prefix protocol and the entry points the application binds, and it has no devices. Opening
// gives nothing; every device call on a handle fails with not-implemented.
#include "platform/win/WinTypes.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_privateFlags{0};
}

#define HARVEX_DEVICE_CALL(name) \
  NEMBRA_EXPORT HRESULT Harvex_##name(void* handle, ...) { return handle ? E_NOTIMPL : E_INVALIDARG; }

NEMBRA_EXPORT const char* DllPrefix() { return "Harvex"; }

// No devices: nothing to open.
NEMBRA_EXPORT void* Harvex_Open(const char16_t*) { return nullptr; }

NEMBRA_EXPORT HRESULT Harvex_PriFlag(uint32_t value, uint32_t mask) {
  uint32_t old = g_privateFlags.load();
  while (!g_privateFlags.compare_exchange_weak(old, (old & ~mask) | (value & mask))) {
  }
  return S_OK;
}

HARVEX_DEVICE_CALL(StartPushMode)
HARVEX_DEVICE_CALL(Stop)
HARVEX_DEVICE_CALL(get_Chrome)
HARVEX_DEVICE_CALL(get_Duration)
HARVEX_DEVICE_CALL(get_HFlip)
HARVEX_DEVICE_CALL(get_Device)
HARVEX_DEVICE_CALL(get_Negative)
HARVEX_DEVICE_CALL(get_Para)
HARVEX_DEVICE_CALL(get_Size)
HARVEX_DEVICE_CALL(get_CapSize)
HARVEX_DEVICE_CALL(get_VFlip)
HARVEX_DEVICE_CALL(put_Chrome)
HARVEX_DEVICE_CALL(put_VFlip)
HARVEX_DEVICE_CALL(put_HFlip)
HARVEX_DEVICE_CALL(put_Negative)
HARVEX_DEVICE_CALL(put_Para)
HARVEX_DEVICE_CALL(get_Pos)
HARVEX_DEVICE_CALL(Capture)
HARVEX_DEVICE_CALL(get_Codec)
HARVEX_DEVICE_CALL(Dfc)
HARVEX_DEVICE_CALL(Step)
HARVEX_DEVICE_CALL(get_Size_ById)
