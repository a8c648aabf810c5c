#include "tests/app/BeepCounter.h"

#include <QApplication>

namespace {
int g_testBeepCount = 0;
}  // namespace

// Defined in the test binary itself, this takes the place of the toolkit's beep for every caller
// linked into it.
void QApplication::beep() { ++g_testBeepCount; }

int TestBeepCount() { return g_testBeepCount; }
