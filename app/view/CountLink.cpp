/*
 * Holds the one process-wide link, built on first use, and a count id counter that starts at 1.
 */
#include "app/view/CountLink.h"

CountLink& TheCountLink() {
  static CountLink link;
  return link;
}

namespace {
int g_countId = 0;
}  // namespace

int NextCountId() { return ++g_countId; }
