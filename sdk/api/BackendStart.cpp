/*
 * Forwards the exported enable calls to the GigE, GenTL and PCIe backends and shuts those backends
 * down again. Each entry point packs the host's callback and context into one callable and passes
 * it to its backend's start function. The weak definitions satisfy the linker until a backend
 * supplies an ordinary definition, which then takes precedence. Only the PCIe start is counted
 * here, in g_pciCalls.
 */
#include "sdk/api/BackendStart.h"

#include <atomic>

#include "sdk/base/Log.h"

namespace {
std::atomic<uint32_t> g_pciCalls{0};
}

HotplugCallable WrapHotplug(PHOTPLUG callback, void* ctx) {
  // A null callback gives an empty std::function, which must be tested before it is called.
  if (!callback) return {};
  return [callback, ctx] { callback(ctx); };
}

// Stand-ins until the backends are built in: nothing is started, nothing is found.
__attribute__((weak)) HRESULT gige_init(const char*, HotplugCallable) { return S_OK; }
__attribute__((weak)) bool gige_destroy() { return false; }
__attribute__((weak)) HRESULT cticam_init(const char16_t* const*, HotplugCallable) { return S_OK; }
__attribute__((weak)) bool cticam_destroy() { return false; }
__attribute__((weak)) void pcicam_create(HotplugCallable) {}
__attribute__((weak)) bool pcicam_destroy() { return false; }
__attribute__((weak)) ICam* new_gcam(const char16_t*, const char16_t*) { return nullptr; }
__attribute__((weak)) ICam* new_cticam(const char16_t*, const char16_t*) { return nullptr; }
__attribute__((weak)) ICam* new_pcicam(const char16_t*, const char16_t*) { return nullptr; }
__attribute__((weak)) HRESULT GigeWriteId(const char*, const char*, unsigned, const void*) { return E_UNEXPECTED; }
__attribute__((weak)) HRESULT GigeReadId(const char*, const char*, unsigned, void*) { return E_UNEXPECTED; }

void BackendsShutdown() {
  // Each destroy reports whether its manager existed; only then is the line written.
  if (gige_destroy() && LogDebugOn()) LogPrint("%s", "gige_fini");
  // The destroy call stands first in the condition so that it runs whether or not debug logging is
  // on.
  if (pcicam_destroy() && LogDebugOn()) LogPrint("%s", "pcicam_fini");
  if (cticam_destroy() && LogDebugOn()) LogPrint("%s", "cticam_fini");
}

// Nothing else sets the count back, so after BackendsShutdown a further DllInitPci still returns
// S_FALSE.
void BackendStartResetForTest() { g_pciCalls.store(0); }

NEMBRA_EXPORT HRESULT DllGigeEnable(PHOTPLUG callback, void* ctx) {
  return gige_init(nullptr, WrapHotplug(callback, ctx));
}

NEMBRA_EXPORT HRESULT Nembra_GigeEnable(PHOTPLUG callback, void* ctx) {
  return gige_init(nullptr, WrapHotplug(callback, ctx));
}

NEMBRA_EXPORT HRESULT Nembra_GigeEnableV2(PHOTPLUG callback, void* ctx, const char* options) {
  return gige_init(options, WrapHotplug(callback, ctx));
}

NEMBRA_EXPORT HRESULT DllInitCti(const char16_t* const* producers, PHOTPLUG callback, void* ctx) {
  return cticam_init(producers, WrapHotplug(callback, ctx));
}

NEMBRA_EXPORT HRESULT Nembra_CtiEnable(PHOTPLUG callback, void* ctx, const char16_t* const* producers) {
  return DllInitCti(producers, callback, ctx);
}

NEMBRA_EXPORT HRESULT DllInitPci(PHOTPLUG callback, void* ctx) {
  // The atomic increment lets exactly one of several simultaneous first calls through. Later calls
  // get S_FALSE and their callback is dropped.
  if (g_pciCalls.fetch_add(1) != 0) return S_FALSE;
  if (LogDebugOn()) LogPrint("%s", "pcicam_init");
  pcicam_create(WrapHotplug(callback, ctx));
  return S_OK;
}

NEMBRA_EXPORT HRESULT Nembra_PciEnable(PHOTPLUG callback, void* ctx) { return DllInitPci(callback, ctx); }
