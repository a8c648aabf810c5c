/*
 * Registers the segmentation engine, the count windows and the view counting as services, and adds
 * a factory for the result pane. The windows object and the view counting object each serve twice,
 * as a service and as a view extension, through one shared instance. RegisterCount has to run
 * before InitCountModule, which finds the windows through their service and hands them the
 * profile.
 */
#include "app/count/CountModule.h"

#include <memory>

#include "app/core/AppContext.h"
#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/count/CountResultPane.h"
#include "app/count/CountViewExtension.h"
#include "app/count/CountWindowsImpl.h"
#include "app/count/SegmentationEngine.h"

void RegisterCount(core::AppContext& context) {
  core::ModuleRegistry& registry = context.registry;
  registry.Provide<core::CountEngine>(std::make_shared<count::SegmentationEngine>());
  auto windows = std::make_shared<count::CountWindowsImpl>(registry);
  registry.Provide<core::CountWindows>(windows);
  registry.AddViewExtension(windows);
  auto views = std::make_shared<count::CountViewExtension>(context);
  registry.Provide<core::ViewCounting>(views);
  registry.AddViewExtension(views);
  registry.AddPane({cmd::kCountResultPane, "ids_objcount", [](core::AppContext& app, QWidget* parent) -> QWidget* {
                      // The cast gives null when the service is absent or of another class; no
                      // pane is made then.
                      auto* windows = dynamic_cast<count::CountWindowsImpl*>(app.registry.Service<core::CountWindows>());
                      if (!windows) return nullptr;
                      auto* pane = new count::CCountResultPane(*windows, parent);
                      windows->SetResultPane(pane);
                      return pane;
                    }});
}

void InitCountModule(core::ModuleRegistry& registry, Profile* profile) {
  if (auto* windows = dynamic_cast<count::CountWindowsImpl*>(registry.Service<core::CountWindows>()))
    windows->SetProfile(profile);
}
