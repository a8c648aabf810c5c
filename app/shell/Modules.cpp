#include "app/shell/Modules.h"

#include "app/core/ModuleRegistry.h"

void RegisterModules(core::ModuleRegistry& registry) {
  (void)registry;
}
