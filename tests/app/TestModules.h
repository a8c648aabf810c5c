// The program's start-up list on a registry of the test program's own, in force for the
// views and frames the tests make (a CApp a test starts puts its own in force meanwhile).
#pragma once

#include "app/core/AppContext.h"
#include "app/core/ModuleRegistry.h"
#include "app/shell/Modules.h"
#include "app/view/ViewEnv.h"

struct TestModules {
  TestModules() {
    RegisterModules(app);
    Env().app = &app;
  }
  ~TestModules() {
    if (Env().app == &app) Env().app = nullptr;
  }
  TestModules(const TestModules&) = delete;
  TestModules& operator=(const TestModules&) = delete;

  core::ModuleRegistry registry;
  core::AppContext app{registry};
};
