// Load and unload of libnembra.so: process-wide start-up runs once, when the library is
// loaded, on the loading thread.
#include "sdk/api/Startup.h"

__attribute__((constructor)) static void NembraLoad() { LibraryStartup(); }
__attribute__((destructor)) static void NembraUnload() { LibraryShutdown(); }
