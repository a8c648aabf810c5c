#include "app/view/ViewEnv.h"

#include "app/core/Profile.h"

ViewEnv& Env() {
  static ViewEnv env;
  return env;
}

int EnvProfileInt(const char* section, const char* entry, int def) {
  return Env().profile ? Env().profile->GetInt(section, entry, def) : def;
}
