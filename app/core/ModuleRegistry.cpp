/*
 * Gathers the rows that answer a command id and keeps the panes and view extensions. The header's
 * lookups walk the list Collect returns, so its order decides which row is asked first. A repeated
 * pane id or a null extension is turned away.
 */
#include "app/core/ModuleRegistry.h"

#include "app/core/ViewExtension.h"

#include <algorithm>

namespace core {

std::vector<const void*> ModuleRegistry::Collect(const RowIndex& index, uint32_t id) {
  std::vector<Entry> found;
  if (auto it = index.single.find(id); it != index.single.end()) found = it->second;
  bool ranged = false;
  for (const RangeEntry& r : index.ranges)
    if (id >= r.first && id <= r.last) {
      found.push_back(r.entry);
      ranged = true;
    }
  // Range rows were appended last, though one may be registered earlier; exact rows alone are
  // already in order.
  if (ranged) std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
  std::vector<const void*> rows;
  rows.reserve(found.size());
  for (const Entry& e : found) rows.push_back(e.row);
  return rows;
}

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
