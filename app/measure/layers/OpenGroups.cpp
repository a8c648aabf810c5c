// The group of a user-defined object while its shapes are drawn: open (no label yet) until the
// last shape joins it.
#include "app/measure/layers/Layers.h"
#include "app/measure/settings/Definitions.h"

#include <algorithm>

CMobjGroup* CLayer::OpenGroup() {
  if (!openFirst_ || groups_.empty()) return nullptr;
  CMobjGroup& last = groups_.back();
  // Only the group opened here counts: a stored group with its label hidden is complete, and a
  // deleted member takes its group along.
  if (last.showLabel || !last.combinationKey || last.members.empty() || last.members.front() != openFirst_) {
    openFirst_ = nullptr;
    return nullptr;
  }
  return &last;
}

void CLayer::CloseOpenGroup() {
  if (CMobjGroup* open = OpenGroup()) open->showLabel = 1;
  openFirst_ = nullptr;
}

void CLayer::AddToOpenGroup(Mobj* object, const MeasureTypeDefinition& type) {
  if (!object || IndexOfObject(object) < 0) return;
  CMobjGroup* open = OpenGroup();
  if (!open) {
    CMobjGroup g;
    g.combinationKey = &type.guid;
    g.showLabel = 0;
    g.showMemberLabels = type.showSubLabel ? 1 : 0;
    for (const LabelItemSetting& item : type.labelItems)
      if (item.enable) g.labelKeys.push_back(item.guid);
    groups_.push_back(std::move(g));
    open = &groups_.back();
    openFirst_ = object;
  }
  open->members.push_back(object);
}

void CLayer::DiscardOpenGroup() {
  CMobjGroup* open = OpenGroup();
  if (!open) return;
  const std::vector<Mobj*> members = open->members;
  groups_.pop_back();
  openFirst_ = nullptr;
  for (Mobj* m : members) {
    if (set_) set_->ViewState().Deselect(m);
    DeleteObject(m);
  }
  if (set_) {
    set_->Invalidate();
    set_->dirty = true;
    set_->CallChangeCallback();
  }
  NotifyMeasureChanged(kChangeObjectRemoved, set_, nullptr);
}
