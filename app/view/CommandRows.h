// Pieces shared by the command rows of the image window's view and frame.
#pragma once

#include <cstdint>

#include "app/core/ModuleRegistry.h"

// The update of a row whose receiver runs the command but leaves its state to the receivers
// asked after it (a null update would answer "enabled" instead).
template <class Target>
bool LeavesCommandState(Target&, uint32_t, core::CommandState&) {
  return false;
}
