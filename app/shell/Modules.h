// The start-up list: every receiver's command table and every module registers with the
// registry here, in one explicit order. The program calls it once; test programs call it too.
#pragma once

namespace core {
class ModuleRegistry;
}

void RegisterModules(core::ModuleRegistry& registry);
