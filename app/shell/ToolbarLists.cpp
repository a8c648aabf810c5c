/*
 * Answers the toolbar boxes' questions about magnifications and objectives from one shared set of
 * lists. The magnifications are held here, while the objective calls go straight to the nosepiece
 * description, so there is no second copy to keep in step.
 */
#include "app/shell/ToolbarLists.h"

#include <algorithm>

#include "app/camera/NosepieceInfo.h"

ToolbarLists& TheToolbarLists() {
  static ToolbarLists lists;
  return lists;
}

int ToolbarLists::MagnificationCount() const {
  int n = 0;
  // The room caps the count even if no empty name follows; names "4X", "10X", "" count as 2.
  const int room = std::min<int>(int(magnifications.size()), kMagnificationRoom);
  while (n < room && !magnifications[size_t(n)].name.isEmpty()) ++n;
  return n;
}

bool ToolbarLists::Nosepiece() const { return IsNosepieceConfigured(); }

std::vector<ToolbarLists::Magnification> ToolbarLists::Objectives() const {
  std::vector<Magnification> list;
  for (const auto& o : TheNosepieceInfo().objectives) list.push_back({o.name, o.unit});
  return list;
}

int ToolbarLists::CurrentObjective() const { return CurrentObjectiveIndex(); }

void ToolbarLists::SetCurrentObjective(int index) { CurrentObjectiveIndex() = index; }

// Needs a configured nosepiece as well as an index inside its list.
bool ToolbarLists::ObjectiveSelected() const {
  const int current = CurrentObjective();
  return Nosepiece() && current >= 0 && current < int(TheNosepieceInfo().objectives.size());
}

// Either source is enough: a selected objective, or an index among the counted magnifications.
bool ToolbarLists::HasValidMagnification() const {
  return ObjectiveSelected() || (currentMagnification >= 0 && currentMagnification < MagnificationCount());
}
