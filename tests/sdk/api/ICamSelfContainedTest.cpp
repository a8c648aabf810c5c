// The interface header must compile on its own: the application includes it without the
// library's other headers.
#include "sdk/include/ICam.h"

static_assert(sizeof(FrameInfo) == 112 && sizeof(FrameInfoV2) == 24);
static_assert(sizeof(IID_ICam) == 16);
