// The view's guide-port test command: opens the modeless test dialog of a live camera that has
// a guide port, or closes it again.
#pragma once

#include <cstdint>

#include "app/core/CommandIds.h"

class CScopeView;
namespace core {
class ModuleRegistry;
}

constexpr uint32_t kSt4TestCommand = cmd::kSt4Test;
// False for other commands.
bool OnSt4Command(CScopeView* view, uint32_t id);
bool UpdateSt4Command(const CScopeView* view, uint32_t id, bool& enabled);
// Its command row, for the start-up list.
void RegisterSt4Commands(core::ModuleRegistry& registry);
