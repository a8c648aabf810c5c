// The one way the selection of a layer is deleted: the Delete key of the tools, Edit > Delete and
// Edit > Cut.
#include "app/measure/layers/Layers.h"

#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/list/MeasureLog.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QWidget>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

// False means that nothing was deleted: the layer belongs to no set, the selection is empty or the
// user declined. The question is left out for a cut, with shift, or while logging is on.
bool CLayer::DeleteSelectedObjects(bool cut, bool ask, bool shift) {
  if (!set_) return false;
  CLayerViewState& state = set_->ViewState();
  if (state.selection.empty()) return false;
  if (!MeasureLoggingOn() && !cut && !shift && ask) {
    QWidget* owner = set_->View() ? set_->View()->window() : nullptr;
    if (ui::MessageBox(LoText("ids_removeitem"), ui::Icon::Question, ui::Buttons::YesNo, owner) != ui::IDYES) return false;
  }
  set_->CallChangeCallback();
  const std::vector<Mobj*> selected = state.selection;
  if (cut) CopyObjectsToClipboard(*this, selected);
  set_->Invalidate();
  // Positions by one pass over the list, so that ten thousand objects go in linear time.
  std::unordered_map<const Mobj*, int> position;
  position.reserve(objects_.size());
  for (size_t i = 0; i < objects_.size(); ++i) position.emplace(objects_[i].get(), int(i));
  DeletedObjectsRecord record;
  record.layer = set_->IndexOfLayer(this);
  std::unordered_set<const Mobj*> going;
  for (Mobj* o : selected) {
    auto it = position.find(o);
    // Positions stay in step with the selection: objects at 4, on another layer and at 1 give 4,
    // -1, 1 and a count of 2.
    record.positions.push_back(it == position.end() ? -1 : it->second);
    if (it != position.end()) going.insert(o);
  }
  record.count = int(going.size());
  // The log reads the objects, so this must come before they are erased.
  if (!cut && MeasureLoggingOn()) AppendObjectsToMeasureLog(selected);
  // A group that loses even one member is dissolved whole; its other members stay on the layer.
  groups_.erase(std::remove_if(groups_.begin(), groups_.end(),
                               [&](const CMobjGroup& g) {
                                 return std::any_of(g.members.begin(), g.members.end(),
                                                    [&](const Mobj* m) { return going.count(m) != 0; });
                               }),
                groups_.end());
  // The selection holds raw pointers and is emptied before the objects go.
  state.selection.clear();
  objects_.erase(std::remove_if(objects_.begin(), objects_.end(), [&](const auto& p) { return going.count(p.get()) != 0; }),
                 objects_.end());
  // An empty list differs in size from the remaining objects, which makes AutoNameNumber count
  // again.
  nameNumbers_.clear();
  set_->Invalidate();
  set_->dirty = true;
  NotifyMeasureChanged(kChangeObjectRemoved, set_, &record);
  return true;
}

