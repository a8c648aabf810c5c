#include "app/core/ModuleRegistry.h"

#include "app/core/ViewExtension.h"

namespace core {

bool ModuleRegistry::AddPane(const PaneRow& row) {
  if (FindPane(row.id)) return false;
  panes_.push_back(row);
  return true;
}

const PaneRow* ModuleRegistry::FindPane(uint32_t id) const {
  for (const PaneRow& p : panes_)
    if (p.id == id) return &p;
  return nullptr;
}

void ModuleRegistry::AddViewExtension(std::shared_ptr<ViewExtension> extension) {
  if (extension) extensions_.push_back(std::move(extension));
}

}  // namespace core
