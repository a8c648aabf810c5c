// Load and unload of libnembra.so: process-wide start-up runs once, when the library is
// loaded, on the loading thread.
#include <dlfcn.h>

#include "sdk/api/Startup.h"

// The library stays mapped until the process ends, so threads it started never outlive it.
static void PinModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PinModule), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

__attribute__((constructor)) static void NembraLoad() {
  PinModule();
  LibraryStartup();
}
__attribute__((destructor)) static void NembraUnload() { LibraryShutdown(); }
