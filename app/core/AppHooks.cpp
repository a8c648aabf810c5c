/*
 * Passes resets and closing requests on to services looked up in the registry; a service that
 * isn't registered is skipped.
 */
#include "app/core/AppHooks.h"

#include "app/core/CountWindows.h"
#include "app/core/MeasurementServices.h"
#include "app/core/ModuleRegistry.h"
#include "platform/ui/Message.h"

namespace {

// What the measurement tool window takes to drop its tool's state.
constexpr uint32_t kMeasureToolResetMessage = 4105;

}  // namespace

void ResetActiveMeasurementPanes(const core::ModuleRegistry& registry, bool astronomy) {
  core::MeasurementPanes* panes = registry.Service<core::MeasurementPanes>();
  if (QObject* tool = panes ? panes->ToolWindow() : nullptr) ui::Send(tool, kMeasureToolResetMessage);
  const bool hadObject = panes && panes->ForgetActiveObject();
  if (astronomy) return;
  // True only if panes exists, so the pointer needs no further test here. Without a forgotten
  // object the lists are left as they are, but the count pane is still detached.
  if (hadObject) {
    panes->RefillLayerList();
    panes->ReloadMeasurementList();
    panes->RefreshPropertyList();
  }
  if (core::CountWindows* count = registry.Service<core::CountWindows>()) count->DetachResultPaneFromAny();
}

void CloseOtherAutoCountDialogs(const core::ModuleRegistry& registry) {
  if (core::CountWindows* count = registry.Service<core::CountWindows>()) count->CloseOtherAutoDialogs();
}
