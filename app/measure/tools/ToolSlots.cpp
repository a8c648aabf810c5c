/*
 * Keeps one process-wide list of the addresses of tool pointers, so that an object going away can
 * have each registered pointer to it set to null. Registration fills the list; the object side
 * only scans it.
 */
#include "app/measure/tools/ToolSlots.h"

#include <QWidget>

#include "app/core/MeasureToolState.h"

#include <algorithm>
#include <vector>

namespace {

struct ToolSlot {
  Mobj** slot;
  bool creating;
};
// Never destroyed: objects may go after the tools at the end of the process.
std::vector<ToolSlot>& ToolSlotList() {
  static auto* toolSlots = new std::vector<ToolSlot>();
  return *toolSlots;
}

}  // namespace

// The list later reads and writes through this address, so the pointer must stay alive until
// UnregisterToolSlot takes it out.
void RegisterToolSlot(Mobj** slot, bool creating) { ToolSlotList().push_back({slot, creating}); }

void UnregisterToolSlot(Mobj** slot) {
  auto& s = ToolSlotList();
  s.erase(std::remove_if(s.begin(), s.end(), [&](const ToolSlot& t) { return t.slot == slot; }), s.end());
}

void DetachFromTools(const Mobj* object) {
  if (!object) return;
  for (const ToolSlot& t : ToolSlotList())
    if (*t.slot == object) {
      *t.slot = nullptr;
      if (t.creating) g_placementWindow = nullptr;
    }
}

bool IsUnderConstruction(const Mobj* object) {
  if (!object) return false;
  for (const ToolSlot& t : ToolSlotList())
    if (t.creating && *t.slot == object) return true;
  return false;
}
