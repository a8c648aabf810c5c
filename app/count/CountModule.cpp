#include "app/count/CountModule.h"

#include <memory>

#include "app/core/ModuleRegistry.h"
#include "app/count/CountWindowsImpl.h"
#include "app/count/SegmentationEngine.h"

void RegisterCount(core::ModuleRegistry& registry) {
  registry.Provide<core::CountEngine>(std::make_shared<count::SegmentationEngine>());
  auto windows = std::make_shared<count::CountWindowsImpl>(registry);
  registry.Provide<core::CountWindows>(windows);
  registry.AddViewExtension(windows);
}

void InitCountModule(core::ModuleRegistry& registry, Profile* profile) {
  if (auto* windows = dynamic_cast<count::CountWindowsImpl*>(registry.Service<core::CountWindows>()))
    windows->SetProfile(profile);
}
