#include "sdk/api/Startup.h"

void LibraryStartup() {}

void LibraryShutdown() {}
