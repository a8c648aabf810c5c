/*
 * Settles which rows a layer shows and in what order. One walker, WalkListRows, produces the
 * order, and the functions that collect the items, count them or translate between rows and
 * objects all go through it. Row numbers start at 0 and agree between these functions as long as
 * the layer and ShowSubobj do not change between the calls.
 */
#include "app/measure/list/MeasureRows.h"

#include "app/measure/layers/Layers.h"
#include "app/measure/settings/MeasureDefaults.h"

namespace {

bool InTypedGroup(const CLayer& layer, const Mobj* o) {
  for (const CMobjGroup& g : layer.Groups())
    if (g.combinationKey && !g.combinationKey->empty() && g.Contains(o)) return true;
  return false;
}

// Rows in order, as a visitor: false from the visitor stops the walk.
template <class F>
void WalkListRows(const CLayer& layer, F&& visit) {
  // A group's row follows its last member. With objects A, B, C and a listed group of A and B, the
  // rows are A, B, group, C when ShowSubobj is set, and group, C when it is not.
  const bool sub = measureDefaults.ShowSubobj;
  for (const auto& up : layer.Objects()) {
    Mobj* o = up.get();
    if (HasNoListRow(*o)) continue;
    if (sub || !InTypedGroup(layer, o))
      if (!visit(o, static_cast<const CMobjGroup*>(nullptr))) return;
    for (const CMobjGroup& g : layer.Groups())
      if (IsListedGroup(g) && g.members.back() == o)
        if (!visit(static_cast<Mobj*>(nullptr), &g)) return;
  }
}

}  // namespace

bool HasNoListRow(const Mobj& object) {
  const int kind = object.GetShapeKind();
  return kind == 7 || kind == 15 || kind == 18;
}

bool IsListedGroup(const CMobjGroup& group) {
  return group.combinationKey && !group.combinationKey->empty() && group.showLabel && !group.members.empty();
}

std::vector<ListItem> CollectListItems(CLayer& layer) {
  std::vector<ListItem> items;
  items.reserve(layer.Objects().size());
  WalkListRows(layer, [&](Mobj* o, const CMobjGroup* g) {
    items.push_back({o, const_cast<CMobjGroup*>(g)});
    return true;
  });
  return items;
}

int GetListRowCount(CLayer& layer) {
  int n = 0;
  WalkListRows(layer, [&](Mobj*, const CMobjGroup*) { return ++n, true; });
  return n;
}

Mobj* GetObjectByRow(CLayer& layer, int row, CMobjGroup** group) {
  if (group) *group = nullptr;
  Mobj* found = nullptr;
  int n = 0;
  WalkListRows(layer, [&](Mobj* o, const CMobjGroup* g) {
    // A negative row, or one past the end, matches nothing and leaves both results null.
    if (n++ != row) return true;
    found = o;
    if (group) *group = const_cast<CMobjGroup*>(g);
    return false;
  });
  return found;
}

int RowOfObject(const CLayer& layer, const Mobj& object) {
  int n = 0, at = -1;
  WalkListRows(layer, [&](Mobj* o, const CMobjGroup*) {
    // Group rows arrive with a null object, so they are counted but cannot match.
    if (o == &object) return at = n, false;
    return ++n, true;
  });
  return at;
}

int GroupRowOfObject(const CLayer& layer, const Mobj& object) {
  const CMobjGroup* target = nullptr;
  for (const CMobjGroup& g : layer.Groups())
    if (IsListedGroup(g) && g.Contains(&object)) {
      target = &g;
      break;
    }
  if (!target) return -1;
  int n = 0, at = -1;
  WalkListRows(layer, [&](Mobj*, const CMobjGroup* g) {
    if (g == target) return at = n, false;
    return ++n, true;
  });
  return at;
}
