/*
 * Drops a log line before any formatting unless the flag word selects its class.
 */
#include "sdk/gige/GConfig.h"

#include <cstdarg>

namespace gige {

void GLog(uint32_t cls, const char* fmt, ...) {
  if ((PrivateFlags() & cls) == 0) return;
  va_list ap;
  va_start(ap, fmt);
  LogFormatV(fmt, ap);
  va_end(ap);
}

}  // namespace gige
