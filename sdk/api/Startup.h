// Process-wide start-up and shut-down of the library. Called by the load-time constructor of
// libnembra.so; tests call them in child processes.
#pragma once

void LibraryStartup();
void LibraryShutdown();
