/*
 * Turns mouse and key input into measurement objects through process-wide tool objects chosen by
 * g_currentToolKind. A creating click passes CreationPoint, which maps it to an image pixel, and
 * Start, which gives the new object to the layer and keeps a raw pointer in the tool; later input
 * shapes that object until Finish or RemoveObject lets go of it. Tools are shared between types
 * and layer sets, so objectSet records where the unfinished object belongs. Kind 0 is no tool and
 * kind 1 selecting; other kinds are remembered so that the right button can return to them.
 */
#include "app/measure/tools/MeasureTools.h"

#include "app/core/MeasureToolState.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Point.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/tools/ToolObjects.h"
#include "app/measure/shapes/TextObject.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QWidget>

#include <vector>

namespace {

// One object per tool class.
struct ToolSingletons {
  CTool none;
  CSelectTool select;
  CPointTool point;
  CClickTool angle;
  CRectTool rect;
  CTextTool text;
  CLine2Tool line2;
  CClickTool circle;
  CClickTool line3p;
  CPolyTool poly;
  CMeaobjTool meaobj;
  // The user-defined tool is left out: it forwards input to the tools listed here, and they hold
  // the object being drawn.
  std::vector<CTool*> All() { return {&none, &select, &point, &angle, &rect, &text, &line2, &circle, &line3p, &poly}; }
};
// Built on first use and kept for the process, so tool pointers stay valid and can be compared.
ToolSingletons& Tools() {
  static ToolSingletons tools;
  return tools;
}

// The last creation type (restored by the right-button toggle).
int g_previousMeasureType = 0;
bool g_liveViewActive = false;

QWidget* ToolClientOf(const CLayerSet& set) {
  QWidget* v = set.View();
  // A scroll area's points are tested against its viewport, which leaves out the scroll bars. A
  // null view comes back as null, and callers check for it.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(v)) return area->viewport();
  return v;
}

}  // namespace

uint32_t ToolFlagsOfModifiers(int modifiers) {
  uint32_t f = 0;
  if (modifiers & Qt::ShiftModifier) f |= kMkShift;
  if (modifiers & Qt::ControlModifier) f |= kMkControl;
  return f;
}

// Several types share one tool, so the tool alone does not tell the type; creation takes it from
// g_currentToolKind. The result is never null.
CTool* MeasureToolOf(int type) {
  ToolSingletons& t = Tools();
  switch (type) {
    case 1: return &t.select;
    case MT_POINT: return &t.point;
    case MT_ANGLE3: case MT_ANGLE4: return &t.angle;
    case MT_LINE: case MT_RECT2: case MT_ELLIPSE2P: case MT_VLINE: case MT_HLINE: case MT_ARROW: return &t.rect;
    case MT_TEXT: return &t.text;
    case MT_PARALLEL2: case MT_VERTICAL4: case MT_VERTICAL3: case MT_PARALLEL4: case MT_PROFILEDEGREE:
    case MT_FLATNESSRATIO: case MT_PARALLELANY: case MT_PARALLEL3: case MT_VERTICALANY:
      return &t.line2;
    case MT_ARC: case MT_CIRCLE1: case MT_CIRCLE2: case MT_CIRCLE3: case MT_ANNULUS: case MT_ANNULUS3:
    case MT_TWOCIRCLE3: case MT_TWOCIRCLE1: case MT_CIRCLEHOLLOWNESS:
      return &t.circle;
    case MT_LINE3P: case MT_VLINE3P: case MT_HLINE3P: return &t.line3p;
    case MT_MEAOBJ: return &t.meaobj;
    // Types from 1 to 44 without a case of their own are drawn by the polygon tool; 0 and numbers
    // outside the range get the tool that creates nothing.
    default: return type >= 1 && type <= 44 ? static_cast<CTool*>(&t.poly) : &t.none;
  }
}

CTool* GetCurrentMeasureTool() { return MeasureToolOf(g_currentToolKind); }

int PreviousMeasureType() { return g_previousMeasureType; }

void SetCurrentMeasureTool(int type) {
  // An unfinished object of any tool is given up first.
  for (CTool* t : Tools().All())
    if (t->object && t->objectSet) CancelMeasureCreation(*t->objectSet);
  // Kinds 0 and 1 are not recorded, so passing through selection keeps the last creation type for
  // the right button.
  if (g_currentToolKind != 0 && g_currentToolKind != 1) g_previousMeasureType = g_currentToolKind;
  g_currentToolKind = type;
  Tools().poly.lastPoint = QPoint(INT32_MIN, INT32_MIN);
  // Choosing the user-defined kind keeps its armed type; another choice clears it and discards a
  // group begun but not completed.
  if (type != kCustomMeasureType) Tools().meaobj.Disarm();
}

// No tool stays no tool; everything else falls back to selecting.
void LeaveCurrentMeasureTool() { SetCurrentMeasureTool(g_currentToolKind == 0 ? 0 : 1); }

void SetLiveViewActive(bool live) { g_liveViewActive = live; }

bool LiveViewActive() { return g_liveViewActive; }

void CancelMeasureCreation(CLayerSet& set) {
  ToolSingletons& t = Tools();
  // A drag in another set goes on undisturbed.
  if (t.select.dragSet == &set) t.select.EndDrag(set);
  // Forgotten before the loop, so that the loop cannot remove a point: points are complete with
  // their click.
  t.point.object = nullptr;
  for (CTool* tool : t.All()) {
    if (!tool->object || tool->objectSet != &set) continue;
    if (tool->object->owner && tool->object->owner == set.CurrentLayer()) tool->RemoveObject();
  }
  t.poly.dragVertex = 0;
}

void CancelMeasureCreationsOutside(CLayerSet& set) {
  // The tool's fields are read afresh on each pass, since one cancel can clear several tools that
  // were drawing in the same set.
  for (CTool* tool : Tools().All())
    if (tool->object && tool->objectSet && tool->objectSet != &set) CancelMeasureCreation(*tool->objectSet);
}

void ResetMeasureToolsForTest() {
  // Pointers are dropped without touching what they point to, so this also works after the layers
  // are gone. g_currentToolKind keeps its value.
  for (CTool* tool : Tools().All()) tool->object = nullptr, tool->objectSet = nullptr;
  ToolSingletons& t = Tools();
  t.select.target = nullptr, t.select.mode = CSelectTool::kIdle, t.select.dragSet = nullptr;
  t.select.buttonDown = t.select.bandVisible = false;
  t.poly.dragVertex = 0, t.poly.buttonDown = false;
  g_previousMeasureType = 0;
  g_placementWindow = nullptr;
  g_liveViewActive = false;
  t.meaobj.drawingSet = nullptr;
  TheCustomMeasureTool() = CustomMeasureTool();
}

// ---- base tool ----------------------------------------------------------------------------------

void CTool::Finish() {
  g_placementWindow = nullptr;
  // The tool lets go before FinishCreation runs, so a call that leads back here finds it idle and
  // does not finish the object twice.
  Mobj* o = object;
  object = nullptr;
  objectSet = nullptr;
  if (o) o->FinishCreation(true);
}

void CTool::RemoveObject() {
  // Cleared first, so the tool holds no pointer to an object its layer has given up.
  Mobj* o = object;
  object = nullptr;
  objectSet = nullptr;
  g_placementWindow = nullptr;
  if (o && o->owner) o->owner->RemoveObject(o);
}

bool CTool::CreationPoint(CLayerSet& set, QPoint p, QPoint& image) {
  QWidget* client = ToolClientOf(set);
  // A point outside the client area is refused silently; one inside it but off the image gets a
  // beep.
  if (client && !client->rect().contains(p)) return false;
  image = set.ScreenToImagePoint(p);
  if (!set.IsPointInImage(image)) {
    QApplication::beep();
    return false;
  }
  return true;
}

bool CTool::Start(CLayerSet& set, std::unique_ptr<Mobj> made) {
  // Failing here or in the insertion below leaves the tool idle, and the next click starts afresh.
  if (!made || !set.CurrentLayer()) return false;
  Mobj* o = set.AddObjectToCurrentLayer(std::move(made));
  if (!o) return false;
  set.ViewState().SelectObject(o, true, false, false);
  // The layer owns the object; this pointer is valid just as long as the object stays there.
  object = o;
  objectSet = &set;
  g_placementWindow = set.View();
  return true;
}

void CTool::ShowMeasureCursor(CLayerSet& set, QPoint p, bool testClient) {
  QWidget* client = ToolClientOf(set);
  if (!client || (testClient && !client->rect().contains(p))) return;
  if (set.IsPointInImage(set.ScreenToImagePoint(p))) SetMeasureCursor(client);
}

void CTool::OnRButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  // With an unfinished object the click gives up that object and keeps the tool; the next click
  // switches tools.
  if (object) {
    RemoveObject();
    set.Invalidate();
    return;
  }
  // Toggles between the creation type and selecting: with a line type active, one click gives kind
  // 1 and remembers the line, the next brings the line back. The kind is set directly, not through
  // SetCurrentMeasureTool, so an armed user-defined type is not disarmed.
  if (g_currentToolKind != 0 && g_currentToolKind != 1) {
    g_previousMeasureType = g_currentToolKind;
    g_currentToolKind = 1;
  } else if (g_previousMeasureType != 0 && g_previousMeasureType != 1) {
    g_currentToolKind = g_previousMeasureType;
    g_previousMeasureType = 1;
    // The restored tool gets the pointer position at once instead of waiting for the mouse to
    // move.
    GetCurrentMeasureTool()->OnMouseMove(set, flags, p);
  }
}

// True means the key was used. Arrow keys with an empty selection return false.
bool CTool::OnKeyDown(CLayerSet& set, int key, int step, uint32_t flags) {
  CLayer* layer = set.CurrentLayer();
  if (!layer) return false;
  if (key == kVkDelete) {
    // No question while an object is being drawn: the key belongs to the drawing then.
    layer->DeleteSelectedObjects(false, object == nullptr, flags & kMkShift);
    return true;
  }
  if (key == kVkA && (flags & kMkControl)) {
    set.SelectAll();
    return true;
  }
  // Image rows grow downwards, so Up with step 5 moves by (0, -5).
  QPoint d;
  switch (key) {
    case kVkLeft: d = {-step, 0}; break;
    case kVkUp: d = {0, -step}; break;
    case kVkRight: d = {step, 0}; break;
    case kVkDown: d = {0, step}; break;
    default: return false;
  }
  if (set.ViewState().selection.empty()) return false;
  MoveSelectionBy(set, d, kEditArrowKeys);
  return true;
}

// ---- creation tools -----------------------------------------------------------------------------

void CClickTool::OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  QPoint image;
  if (!CreationPoint(set, p, image)) return;
  if (object) {
    // True asks for more points, false ends the shape. A shape of three clicks is created by the
    // first, answers true to the second and false to the third.
    if (object->AddCreationPoint(image, flags)) {
      if (object->owner) object->owner->OnObjectChanged(object);
    } else {
      Finish();
    }
    return;
  }
  Start(set, CreateObjectForType(g_currentToolKind, image));
}

void CTool::TrackCreationMove(CLayerSet& set, uint32_t flags, QPoint p) {
  ShowMeasureCursor(set, p);
  if (!object) return;
  const QPoint image = set.ScreenToImagePoint(p);
  // Outside the image the shape keeps its last position inside it.
  if (!set.IsPointInImage(image)) return;
  object->TrackCreation(image, flags);
  if (object->owner) object->owner->OnObjectChanged(object);
}

void CRectTool::OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  QPoint image;
  if (!CreationPoint(set, p, image)) return;
  if (object) {
    // The end point has to be set before Finish, which clears `object`.
    object->TrackCreation(image, flags);
    Finish();
    return;
  }
  Start(set, CreateObjectForType(g_currentToolKind, image));
}

void CPointTool::OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  (void)flags;
  QPoint image;
  if (!CreationPoint(set, p, image)) return;
  auto point = std::make_unique<Point>(image);
  // Applied while the point is still owned here; Start moves it into the layer.
  point->ApplyCustomTypeDefaults();
  // The new point becomes the layer's last object, which is how the user-defined tool recognises
  // it after the click.
  if (!Start(set, std::move(point))) return;
  // Finished at once; the tool keeps no object.
  Finish();
}

void CPointTool::OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) {
  (void)flags;
  // There is no object between clicks, so just the cursor needs updating.
  ShowMeasureCursor(set, p);
}

void CTextTool::OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  QPoint image;
  if (!CreationPoint(set, p, image)) return;
  if (!object) {
    Start(set, std::make_unique<Text>(image));
    return;
  }
  object->TrackCreation(image, flags);
  // Taken before Finish clears `object`. The cast holds because this tool starts nothing but Text
  // objects.
  auto* text = static_cast<Text*>(object);
  Finish();
  // The dialog may close the window: the text is looked up again afterwards.
  QPointer<QWidget> view = set.View();
  text->EditWithDialog(view ? view->window() : nullptr);
  // Cancelling the dialog leaves a new text empty, and its box is then taken out again, as after
  // OK with nothing typed.
  if (text->text.empty() && text->owner) text->owner->RemoveObject(text);
}

void CLine2Tool::OnRButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  if (!object) {
    CTool::OnRButtonDown(set, flags, p);
    return;
  }
  const int type = object->GetMeasureType();
  // Just these two types take an open number of lines, which the right button ends; for the others
  // the click is ignored and drawing goes on.
  if (type != MT_PARALLELANY && type != MT_VERTICALANY) return;
  Mobj* o = object;
  object = nullptr;
  objectSet = nullptr;
  g_placementWindow = nullptr;
  // When the list cannot be ended as a valid shape, the object is removed. Finish is not used
  // because FinishCreation gets false here.
  if (EndOpenList(o)) {
    if (o->owner) o->owner->OnObjectChanged(o);
    o->OnGeometryChanged(false, true);
    o->FinishCreation(false);
  } else if (o->owner) {
    o->owner->RemoveObject(o);
  }
}
