// The view's guide-port test command: opens the modeless test dialog of a live camera that has
// a guide port, or closes it again.
#pragma once

#include <cstdint>

class CScopeView;

constexpr uint32_t kSt4TestCommand = 31402;
// False for other commands.
bool OnSt4Command(CScopeView* view, uint32_t id);
bool UpdateSt4Command(const CScopeView* view, uint32_t id, bool& enabled);
