// Load and unload of libnembra.so: process-wide start-up runs once, when the library is
// loaded, on the loading thread.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "sdk/api/Startup.h"

namespace {

// The library stays mapped until the process ends, so threads it started never outlive it.
void PinModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PinModule), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::atomic<bool> g_shutDown{false};

void ShutDownOnce() {
  if (!g_shutDown.exchange(true)) LibraryShutdown();
}

// A process that ends while cameras stream must stop them while everything their threads use
// still exists: the static objects of the library, of the host and of the GenTL producers go in
// the exit handlers, and the library's own destructor runs only after them. The main thread's
// thread-local objects go first of all, before any exit handler, so a guard there shuts down.
struct ExitGuard {
  ~ExitGuard() { ShutDownOnce(); }
};

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

void ArmExitGuard() {
  static thread_local ExitGuard guard;
  (void)&guard;
}

}  // namespace

__attribute__((constructor)) static void NembraLoad() {
  PinModule();
  LibraryStartup();
  // Loaded on another thread the guard would fire when that thread ends; the exit handler
  // then stands in (it runs before the static objects made before the load go).
  if (OnMainThread())
    ArmExitGuard();
  else
    std::atexit(ShutDownOnce);
}
__attribute__((destructor)) static void NembraUnload() { ShutDownOnce(); }
