// Identification of the build for camera host programs.
#include "platform/win/WinTypes.h"

NEMBRA_EXPORT const char* DllPrefix() { return "Nembra"; }

NEMBRA_EXPORT const char* DllVersion() { return "31.20417.20261130"; }
