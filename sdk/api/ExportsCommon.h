// Helpers shared by the exported C functions: the call line, side-interface lookup and the
// conversions the call lines need.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "platform/win/Utf.h"
#include "platform/win/WinTypes.h"
#include "sdk/api/CamGate.h"
#include "sdk/base/Log.h"
#include "sdk/include/ICam.h"

// The call line of an export, written before any check (a null handle is logged too). The
// arguments are only evaluated when the debug or verbose level is on.
#define LOG_CALL(name, ...)                      \
  do {                                           \
    if (LogDebugOn()) LogApiCall(name, __VA_ARGS__); \
  } while (0)

// The one exception barrier of the C interface: nothing thrown inside the library reaches the
// host. A call that throws answers E_OUTOFMEMORY for a failed allocation, else E_FAIL (plain
// values answer zero, and void calls nothing).
void LogBarrier(const char* what);
template <typename F>
auto Guarded(F&& f) noexcept -> decltype(f()) {
  using R = decltype(f());
  try {
    return f();
  } catch (const std::bad_alloc& e) {
    LogBarrier(e.what());
    if constexpr (std::is_same_v<R, HRESULT>) return E_OUTOFMEMORY;
    else if constexpr (!std::is_void_v<R>) return R{};
  } catch (const std::exception& e) {
    LogBarrier(e.what());
    if constexpr (std::is_same_v<R, HRESULT>) return E_FAIL;
    else if constexpr (!std::is_void_v<R>) return R{};
  } catch (...) {
    LogBarrier("unknown exception");
    if constexpr (std::is_same_v<R, HRESULT>) return E_FAIL;
    else if constexpr (!std::is_void_v<R>) return R{};
  }
}

// A call on the camera of handle h, inside the exception barrier. A handle that is not open
// (never opened, or closed) is answered as a null one: E_INVALIDARG (null for a pointer, nothing
// for a void call). The object stays while the call runs; a call that changes the camera's
// state (CamChange) also holds the camera's lock, so it never runs beside another such call on
// the same camera.
template <typename F>
auto OnCamera(const ICam* h, CamCall::Kind kind, F&& f) noexcept -> decltype(f()) {
  using R = decltype(f());
  return Guarded([&]() -> R {
    CamCall call(h, kind);
    if (!call) {
      if constexpr (std::is_void_v<R>) return;
      else if constexpr (std::is_pointer_v<R>) return nullptr;
      else return R(call.answer());
    }
    return f();
  });
}
template <typename F>
auto CamRead(const ICam* h, F&& f) noexcept -> decltype(f()) {
  return OnCamera(h, CamCall::kRead, f);
}
template <typename F>
auto CamChange(const ICam* h, F&& f) noexcept -> decltype(f()) {
  return OnCamera(h, CamCall::kChange, f);
}

// A callback pointer as "%p" prints it.
template <typename F>
inline const void* Ptr(F* f) {
  return reinterpret_cast<const void*>(f);
}

// Wide texts appear in call lines as UTF-8; null as an empty text.
inline std::string Narrow(const char16_t* s) { return s ? win::Utf16ToUtf8(s) : std::string(); }

// The side interface of a handle, or null when the camera does not answer it. Nothing is
// released: camera objects are not reference counted.
template <typename T>
inline T* Side(ICam* h, const IID& iid) {
  void* out = nullptr;
  if (FAILED(h->QueryInterface(&iid, &out))) return nullptr;
  return static_cast<T*>(out);
}

// Frame-information parts handed back by the pull, wait and trigger exports.
constexpr size_t kFrameInfoV2Bytes = 24;
constexpr size_t kFrameInfoV3Bytes = 40;
constexpr size_t kFrameInfoV4Bytes = 104;
