/*
 * Carries each group's link to its type across a replacement of the type list. One walk copies the
 * key texts; after the replacement a second walk in the same set, layer and group order hands each
 * group its text back by position, so no group may be added, removed or reordered between the two
 * calls.
 */
#include "app/measure/layers/GroupTypeLinks.h"

#include "app/core/MeasureToolState.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/tools/MeasureTools.h"

std::vector<std::string> SnapshotGroupTypeKeys() {
  std::vector<std::string> keys;
  for (CLayerSet* set : AllLayerSets())
    for (int i = 0; i < set->LayerCount(); ++i)
      if (CLayer* layer = set->GetLayer(i))
        for (const CMobjGroup& g : layer->Groups()) keys.push_back(g.combinationKey ? *g.combinationKey : std::string());
  return keys;
}

void RelinkGroupTypeKeys(const std::vector<std::string>& keys) {
  // The tool first: giving up a user object discards its open group.
  CustomMeasureTool& tool = TheCustomMeasureTool();
  if (tool.index >= 0) {
    int position = -1;
    if (measureTypeList)
      for (size_t k = 0; k < measureTypeList->size(); ++k)
        if ((*measureTypeList)[k].guid == tool.key) position = int(k);
    if (position >= 0) tool.index = position;
    else if (g_currentToolKind == kCustomMeasureType) SetCurrentMeasureTool(1);
  }
  size_t at = 0;
  for (CLayerSet* set : AllLayerSets()) {
    bool dissolved = false;
    for (int i = 0; i < set->LayerCount(); ++i) {
      CLayer* layer = set->GetLayer(i);
      if (!layer) continue;
      std::vector<CMobjGroup>& groups = layer->Groups();
      // Counts the groups before any is dissolved, so `at` stays in step with the snapshot.
      const size_t first = at;
      at += groups.size();
      if (at > keys.size()) return;  // not the snapshot's groups
      // Goes backwards so that erasing a group leaves the indexes still to visit valid. With first
      // 4 and three groups, keys 6, 5 and 4 are read.
      for (size_t g = groups.size(); g-- > 0;) {
        const std::string& key = keys[first + g];
        if (key.empty()) continue;
        if (MeasureTypeDefinition* t = FindMeasureType(key)) {
          groups[g].combinationKey = &t->guid;
        } else {
          groups.erase(groups.begin() + std::ptrdiff_t(g));
          dissolved = true;
        }
      }
    }
    if (dissolved) {
      set->ViewState().selection.clear();
      NotifyMeasureChanged(kChangeSelection, set, nullptr);
      set->Invalidate();
    }
  }
}
