#include "app/view/ViewEnv.h"

ViewEnv& Env() {
  static ViewEnv env;
  return env;
}
