// A test's fake of a module service: in force on the registry of the context in force while the
// helper lives, withdrawn when it goes. The fake stays the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/core/ModuleRegistry.h"
#include "app/view/ViewEnv.h"

template <class Interface>
class ScopedService {
 public:
  explicit ScopedService(Interface& fake) : registry_(EnvRegistry()) {
    EXPECT_NE(registry_, nullptr) << "no module registry in force";
    if (registry_) provided_ = registry_->Provide<Interface>(std::shared_ptr<Interface>(&fake, [](Interface*) {}));
    EXPECT_TRUE(provided_) << "the service has an implementer already";
  }
  ~ScopedService() {
    if (provided_) registry_->Withdraw<Interface>();
  }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

 private:
  core::ModuleRegistry* registry_;
  bool provided_ = false;
};
