// The start-up list: every receiver's command table and every module registers with the
// registry here, in one explicit order. The program calls it once; test programs call it too.
#pragma once

namespace core {
struct AppContext;
}

// Modules that work on the application's windows keep the context they are handed.
void RegisterModules(core::AppContext& context);
