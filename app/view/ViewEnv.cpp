/*
 * Holds the one ViewEnv the image views share and answers with fallbacks while no application or
 * profile is set.
 */
#include "app/view/ViewEnv.h"

#include "app/core/AppContext.h"
#include "app/core/Profile.h"

ViewEnv& Env() {
  static ViewEnv env;
  return env;
}

core::ModuleRegistry* EnvRegistry() { return Env().app ? &Env().app->registry : nullptr; }

int EnvProfileInt(const char* section, const char* entry, int def) {
  return Env().profile ? Env().profile->GetInt(section, entry, def) : def;
}
