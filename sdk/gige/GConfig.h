// The option-word classes the GigE backend logs under, its service-mode test and its log helper.
// Settings come from the library configuration (g_cfg); the flag word from the log.
#pragma once

#include <cstdint>

#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"

namespace gige {

constexpr uint32_t kOptLogFrame = LogClassVerbose;  // per-frame and per-broadcast lines
constexpr uint32_t kOptLogInfo = LogClassDebug;     // information lines
constexpr uint32_t kOptLogError = LogClassError;    // failure lines

// Service mode: lenient record checks, doubled retries and time-outs.
inline bool Lenient() { return PrivateFlagSet(ServiceMode); }

// Writes one log line when the flag word selects its class. The format begins with "%s: "
// and the first argument is the operation's name.
void GLog(uint32_t cls, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace gige
