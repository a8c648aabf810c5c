// Which rows a layer shows in the measurement list and table: object rows, rows of listed
// groups (user-defined measurement objects) and, after them, the statistic rows.
#pragma once

#include <vector>

class CLayer;
class Mobj;
struct CMobjGroup;

// One object or group row.
struct ListItem {
  Mobj* object = nullptr;
  CMobjGroup* group = nullptr;
};

// Texts, scale bars and arrows never have rows.
bool HasNoListRow(const Mobj& object);
// A group with a type key, its label shown and at least one member.
bool IsListedGroup(const CMobjGroup& group);
// The object and group rows of the layer in list order, by the ShowSubobj switch.
std::vector<ListItem> CollectListItems(CLayer& layer);
int GetListRowCount(CLayer& layer);
// The object of row n, or null with `group` set to the group of that row (null past the rows).
Mobj* GetObjectByRow(CLayer& layer, int row, CMobjGroup** group);
// The row that shows the object itself; -1 when it has none.
int RowOfObject(const CLayer& layer, const Mobj& object);
// The row of the listed group holding the object; -1 when none.
int GroupRowOfObject(const CLayer& layer, const Mobj& object);
