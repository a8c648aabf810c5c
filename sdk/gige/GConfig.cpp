#include "sdk/gige/GConfig.h"

#include <cstdarg>
#include <cstdio>

namespace gige {

Knobs& GKnobs() {
  static Knobs k;
  return k;
}

void NormalizeKnobs(Knobs& k) {
  if (k.emptyBasketTimeout != 0 && k.emptyBasketTimeout < 100) k.emptyBasketTimeout = 100;
  if (k.emptyBasketTimeout > 10000) k.emptyBasketTimeout = 10000;
  if (k.gvcpTimeout != 0 && k.gvcpTimeout < 3) k.gvcpTimeout = 3;
  if (k.gvcpTimeout > 75) k.gvcpTimeout = 75;
  if (k.gvcpRetry > 8) k.gvcpRetry = 8;
  if (k.gvcpResendTrigger > 10) k.gvcpResendTrigger = 10;
  if (k.gvspWaitPercent > 100) k.gvspWaitPercent = 100;
  if (k.gvcpLost > 10000) k.gvcpLost = 10000;
  if (k.gvspLost > 10000) k.gvspLost = 10000;
  if (k.gvspForwardLost < 10) k.gvspForwardLost = 10;
  if (k.gvspForwardLost > 50) k.gvspForwardLost = 50;
}

namespace {
std::atomic<uint32_t> g_option{0};
}

uint32_t OptionWord() { return g_option.load(std::memory_order_relaxed); }
void SetOptionWord(uint32_t value, uint32_t mask) {
  uint32_t cur = g_option.load();
  while (!g_option.compare_exchange_weak(cur, (cur & ~mask) | (value & mask))) {
  }
}

void GLog(uint32_t cls, const char* fmt, ...) {
  if ((OptionWord() & cls) == 0) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "%s\n", line);
}

}  // namespace gige
