// The user-defined measurement types' tool: it hands each input to the tool of the shape being
// drawn and binds the finished shapes into one group of the layer.
#include <QWidget>

#include "app/core/MeasureToolState.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/tools/MeasureTools.h"

#include <algorithm>

namespace {

// The armed type: its entry when the key still matches, else the entry of its key (the list may
// have been reloaded).
const MeasureTypeDefinition* ArmedMeaobjType() {
  const CustomMeasureTool& st = TheCustomMeasureTool();
  if (st.index < 0 || !measureTypeList) return nullptr;
  const auto& list = *measureTypeList;
  if (size_t(st.index) < list.size() && list[size_t(st.index)].guid == st.key) return &list[size_t(st.index)];
  for (const MeasureTypeDefinition& t : list)
    if (t.guid == st.key) return &t;
  return nullptr;
}

// A shape type a user-defined type may hold: a creation type with its own tool.
bool MeaobjShapeDrawable(int type) { return type >= MT_POINT && type < MT_MEAOBJ; }

Mobj* MeaobjLastObjectOf(const CLayerSet& set) {
  const CLayer* layer = set.CurrentLayer();
  return layer && !layer->Objects().empty() ? layer->Objects().back().get() : nullptr;
}

}  // namespace

void CMeaobjTool::Disarm() {
  CustomMeasureTool& st = TheCustomMeasureTool();
  if (drawingSet && st.shape > 0) {
    const auto& sets = AllLayerSets();
    if (std::find(sets.begin(), sets.end(), drawingSet) != sets.end())
      if (CLayer* layer = drawingSet->CurrentLayer()) layer->DiscardOpenGroup();
  }
  drawingSet = nullptr;
  st.index = -1;
  st.shape = 0;
  st.key.clear();
  st.name.clear();
}

namespace {

// One input of the user-defined tool handed to the current shape's tool. `call` runs the shape
// tool's operation; the answer is the shape tool's (false when nothing was armed).
template <class Call>
bool ForwardMeaobjInput(CMeaobjTool& self, CLayerSet& set, Call call) {
  const MeasureTypeDefinition* type = ArmedMeaobjType();
  CustomMeasureTool& st = TheCustomMeasureTool();
  if (!type || type->parts.empty()) return false;
  if (st.shape < 0 || size_t(st.shape) >= type->parts.size()) st.shape = 0;
  const int shapeType = type->parts[size_t(st.shape)];
  if (!MeaobjShapeDrawable(shapeType)) return false;
  // A freshly armed type starts the polygon tool from no last point, and a group left open by
  // the type armed before goes.
  if (st.x == kCustomNoPoint && st.y == kCustomNoPoint) {
    if (auto* poly = dynamic_cast<CPolyTool*>(MeasureToolOf(MT_POLY))) poly->lastPoint = QPoint(INT32_MIN, INT32_MIN);
    st.x = st.y = 0;
    const auto& sets = AllLayerSets();
    if (self.drawingSet && std::find(sets.begin(), sets.end(), self.drawingSet) != sets.end())
      if (CLayer* layer = self.drawingSet->CurrentLayer()) layer->DiscardOpenGroup();
    self.drawingSet = nullptr;
    st.shape = 0;
  }
  g_currentToolKind = shapeType;
  CTool* tool = GetCurrentMeasureTool();
  // The point tool finishes its point within the click: the object it added is the shape.
  const bool point = shapeType == MT_POINT;
  Mobj* before = point ? MeaobjLastObjectOf(set) : tool->object;
  const bool answer = call(tool);
  Mobj* shape = before;
  if (point) {
    Mobj* after = MeaobjLastObjectOf(set);
    shape = after != before ? after : nullptr;
  }
  self.OnShapeFinished(shape, tool, set);
  return answer;
}

}  // namespace

void CMeaobjTool::OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  ForwardMeaobjInput(*this, set, [&](CTool* t) { return t->OnLButtonDown(set, flags, p), true; });
}

void CMeaobjTool::OnLButtonUp(CLayerSet& set, uint32_t flags, QPoint p) {
  ForwardMeaobjInput(*this, set, [&](CTool* t) { return t->OnLButtonUp(set, flags, p), true; });
}

void CMeaobjTool::OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) {
  ForwardMeaobjInput(*this, set, [&](CTool* t) { return t->OnMouseMove(set, flags, p), true; });
}

void CMeaobjTool::OnRButtonUp(CLayerSet& set, uint32_t flags, QPoint p) {
  ForwardMeaobjInput(*this, set, [&](CTool* t) { return t->OnRButtonUp(set, flags, p), true; });
}

void CMeaobjTool::OnRButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  ForwardMeaobjInput(*this, set, [&](CTool* t) {
    // Nothing under construction: the right button gives up the user-defined object.
    if (!t->object) Cancel(set);
    else t->OnRButtonDown(set, flags, p);
    return true;
  });
}

bool CMeaobjTool::OnKeyDown(CLayerSet& set, int key, int step, uint32_t flags) {
  bool handled = false;
  ForwardMeaobjInput(*this, set, [&](CTool* t) {
    if (key == kVkDelete && !t->object) {
      Cancel(set);
      return false;
    }
    handled = t->OnKeyDown(set, key, step, flags);
    return handled;
  });
  return handled;
}

void CMeaobjTool::OnShapeFinished(Mobj* shape, CTool* shapeTool, CLayerSet& set) {
  CustomMeasureTool& st = TheCustomMeasureTool();
  CLayer* layer = set.CurrentLayer();
  const MeasureTypeDefinition* type = ArmedMeaobjType();
  if (shape && shapeTool && !shapeTool->object && layer && type) {
    // The shape went (a right click removed it): the whole object is given up.
    if (layer->IndexOfObject(shape) < 0) {
      Cancel(set);
      return;
    }
    layer->AddToOpenGroup(shape, *type);
    drawingSet = &set;
    ++st.shape;
    if (size_t(st.shape) < type->parts.size()) {
      g_placementWindow = set.View();
    } else {
      CMobjGroup* open = layer->OpenGroup();
      Mobj* last = open && !open->members.empty() ? open->members.back() : nullptr;
      layer->CloseOpenGroup();
      if (last) set.ViewState().SetSelection(last, true, false, true);
      set.Invalidate();
      set.dirty = true;
      set.CallChangeCallback();
      NotifyMeasureChanged(kChangeGroupCompleted, &set, nullptr);
      st.shape = 0;
      st.key = type->guid;
      drawingSet = nullptr;
      g_placementWindow = nullptr;
    }
  }
  if (g_currentToolKind != 1 && st.index >= 0) g_currentToolKind = kCustomMeasureType;
}

void CMeaobjTool::Cancel(CLayerSet& set) {
  CustomMeasureTool& st = TheCustomMeasureTool();
  if (CLayer* layer = set.CurrentLayer()) layer->DiscardOpenGroup();
  CancelMeasureCreation(set);
  g_placementWindow = nullptr;
  drawingSet = nullptr;
  if (g_currentToolKind == 1) return;
  if (st.shape > 0) {
    st.shape = 0;
    g_currentToolKind = kCustomMeasureType;
    return;
  }
  st.index = -1;
  st.key.clear();
  st.name.clear();
  g_currentToolKind = 1;
}
