// The toolbar buttons of a docked pane are registered command rows run against the pane: one
// run, and one update of every button (which a run is followed by).
#pragma once

#include <QAction>
#include <QToolBar>

#include <cstdint>

#include "app/core/ModuleRegistry.h"
#include "app/view/ViewEnv.h"

template <class Pane>
bool RunPaneCommand(Pane& pane, uint32_t id) {
  const core::ModuleRegistry* registry = EnvRegistry();
  return registry && registry->Run(pane, id);
}

template <class Pane>
void UpdatePaneToolBar(Pane& pane, QToolBar* toolbar) {
  const core::ModuleRegistry* registry = EnvRegistry();
  for (QAction* a : toolbar->actions()) {
    const uint32_t id = a->data().toUInt();
    if (id == 0) continue;
    core::CommandState s;
    a->setEnabled(registry && registry->Update(pane, id, s) && s.enabled);
    if (a->isCheckable()) a->setChecked(s.checked);
  }
}
