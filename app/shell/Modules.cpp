#include "app/shell/Modules.h"

#include "app/camera/CameraSections.h"
#include "app/core/ModuleRegistry.h"

void RegisterModules(core::ModuleRegistry& registry) {
  RegisterCameraSections(registry);
}
