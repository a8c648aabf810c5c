#include "app/shell/BuildStamp.h"

// A unit of its own, outside the batches: its text changes with every compile, and a batch that
// held it could never come from the compiler cache.
const char* BuildDateText() { return __DATE__; }
const char* BuildTimeText() { return __TIME__; }
