// Stand-in for the second camera library, which does not exist on this platform: it has the
// prefix protocol and the entry points the application binds, and it has no devices. Opening
// gives nothing; every device call on a handle fails with not-implemented.
#include "app/camera/CameraControlState.h"
#include "platform/win/WinTypes.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_privateFlags{0};
}

NEMBRA_EXPORT const char* DllPrefix() { return "Harvex"; }

// No devices: nothing to open.
NEMBRA_EXPORT void* Harvex_Open(const char16_t*) { return nullptr; }

NEMBRA_EXPORT HRESULT Harvex_PriFlag(uint32_t value, uint32_t mask) {
  uint32_t old = g_privateFlags.load();
  while (!g_privateFlags.compare_exchange_weak(old, (old & ~mask) | (value & mask))) {
  }
  return S_OK;
}

// The device entries, each with its own signature (a call through a typed pointer into a
// variadic definition would be undefined). With no devices every call on a handle fails.
//
// The device record: the camera pane reads the flags at byte 644 and the parameter
// descriptors {readOnly, min, max, def} at 648 + 16 n (n = 0..63); bytes 0..643 (the name and
// identity texts) are not read by the pane. The exposure and UVC-style sections read their
// ranges from these descriptors: parameter 1 exposure time (microseconds), 2 gain, 3 automatic
// exposure, 4/5 white balance, 6..10 colour adjustment, 11 exposure target, 17 exposure
// priority, 28 focus zone, 36/37 flips, 38 monochrome, 40 light source.
namespace {
constexpr HRESULT Fail(void* handle) { return handle ? E_NOTIMPL : E_INVALIDARG; }
}  // namespace

NEMBRA_EXPORT HarvexDeviceRecord Harvex_get_Device(void*) { return HarvexDeviceRecord{}; }
NEMBRA_EXPORT int32_t Harvex_get_Para(void* h, int32_t, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_Para(void* h, int32_t, int32_t) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_get_Chrome(void* h, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_Chrome(void* h, int32_t) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_get_HFlip(void* h, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_HFlip(void* h, int32_t) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_get_VFlip(void* h, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_VFlip(void* h, int32_t) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_get_Negative(void* h, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_Negative(void* h, int32_t) { return Fail(h); }
// Capture and correction entries as the live windows call them.
typedef void (*HarvexStillCallback)(const void* bytes, uint32_t size, const void* header, intptr_t context);
NEMBRA_EXPORT HRESULT Harvex_Capture(void* h, int, HarvexStillCallback, intptr_t) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_Dfc(void* h, void*, int, int) { return Fail(h); }
// Streaming and playback entries: handle only, plus an output where the name says get.
NEMBRA_EXPORT HRESULT Harvex_StartPushMode(void* h) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_Stop(void* h) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_Step(void* h) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_get_Duration(void* h, int64_t*) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_get_Pos(void* h, int64_t*) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_get_Codec(void* h, int32_t*) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_get_Size(void* h, int32_t*, int32_t*) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_get_CapSize(void* h, int32_t*, int32_t*) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_get_Size_ById(const void* device, int32_t, int32_t*, int32_t*) {
  return device ? E_NOTIMPL : E_INVALIDARG;
}
