// Starting the network, frame-grabber and GenTL backends on demand, and their entry points.
//
// Each backend defines its own entry points below. Until a backend is built into the library,
// the defaults in BackendStart.cpp (weak definitions) stand in: its start succeeds, creates
// nothing and its enumeration finds no devices.
#pragma once

#include <functional>

#include "platform/win/WinTypes.h"

// The host's hot-plug notification: called with its context when devices come or go.
typedef void (*PHOTPLUG)(void* ctx);
using HotplugCallable = std::function<void()>;

// One callable of a callback and its context; empty when the callback is null.
HotplugCallable WrapHotplug(PHOTPLUG callback, void* ctx);

// GigE backend: network binding, adapter loop and manager with the hot-plug callable.
HRESULT gige_init(const char* options, HotplugCallable hotplug);
// Destroys the GigE manager at unload; false when none exists.
bool gige_destroy();
// GenTL: loads the null-terminated producer list (null: discover them) and creates the
// module when any producer was found; on the first call of the process only (later: 1).
HRESULT cticam_init(const char16_t* const* producers, HotplugCallable hotplug);
bool cticam_destroy();
// PCIe: creates the manager (scans the devices, starts its thread).
void pcicam_create(HotplugCallable hotplug);
// Stops the manager's thread and destroys it; false when none exists.
bool pcicam_destroy();

struct ICam;
// GigE camera opening and address records; the GigE backend gives the real ones.
// Opens the camera an id names ("~", "ip:", "mac:", "sn:", "name:"); null when none.
ICam* new_gcam(const char16_t* id, const char16_t* options);
// GenTL camera opening: a "^" id, or "sn:"/"name:" matched against the listed GenTL cameras.
ICam* new_cticam(const char16_t* id, const char16_t* options);
// PCIe camera opening: a "|" id, or "sn:"/"name:" matched against the attached PCIe cameras.
ICam* new_pcicam(const char16_t* id, const char16_t* options);
// "mac" (6 bytes) or "ip" (49 bytes) of the camera an id names.
HRESULT GigeWriteId(const char* id, const char* key, unsigned length, const void* data);
HRESULT GigeReadId(const char* id, const char* key, unsigned length, void* out);

// Unload: destroys the managers that were started.
void BackendsShutdown();
// Test hook: forgets that the PCIe backend was started.
void BackendStartResetForTest();

NEMBRA_EXPORT HRESULT DllGigeEnable(PHOTPLUG callback, void* ctx);
NEMBRA_EXPORT HRESULT Nembra_GigeEnable(PHOTPLUG callback, void* ctx);
NEMBRA_EXPORT HRESULT Nembra_GigeEnableV2(PHOTPLUG callback, void* ctx, const char* options);
NEMBRA_EXPORT HRESULT DllInitCti(const char16_t* const* producers, PHOTPLUG callback, void* ctx);
NEMBRA_EXPORT HRESULT Nembra_CtiEnable(PHOTPLUG callback, void* ctx, const char16_t* const* producers);
NEMBRA_EXPORT HRESULT DllInitPci(PHOTPLUG callback, void* ctx);
NEMBRA_EXPORT HRESULT Nembra_PciEnable(PHOTPLUG callback, void* ctx);
