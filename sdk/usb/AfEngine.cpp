#include "sdk/usb/AfEngine.h"

#include "sdk/api/Log.h"

void AF_Set_Mode(AfEngine& engine, unsigned mode, bool fixedWorkingDistance, unsigned nearDistance,
                 unsigned farDistance) {
  if (LogDebugOn())
    LogPrint("%s: mode = %u, fixwd = %d, near = %u, far = %u", "AF_Set_Mode", mode, fixedWorkingDistance ? 1 : 0,
             nearDistance, farDistance);
  engine.fixedWorkingDistance = fixedWorkingDistance ? 1 : 0;
  engine.nearDistance = nearDistance;
  engine.farDistance = farDistance;
  engine.nextMode = mode;
  engine.mode = mode;
}
