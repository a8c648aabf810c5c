// The polygon tool: polygons, curves, multi-lines, fitted ellipses, three-point rectangles and
// the two-polygon kinds, drawn by clicks or by dragging, with vertex insertion and removal on the
// selected polygon.
#include "app/core/MeasureToolState.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/tools/MeasureTools.h"
#include "app/measure/tools/ToolObjects.h"

#include <QAbstractScrollArea>
#include <QApplication>

namespace {

// For these kinds a move with the button held adds points. For the others a move only shifts the
// rubber vertex, and the clicks add the points.
bool IsPolyDragKind(uint32_t tag) { return tag == kPolyCurve1 || tag == kPolyFreehand || tag == kPolyNcr2; }

QWidget* PolyToolClient(const CLayerSet& set) {
  QWidget* v = set.View();
  if (auto* area = qobject_cast<QAbstractScrollArea*>(v)) return area->viewport();
  return v;
}

// With no view widget each point counts as inside, so the test filters only when there is a
// viewport to measure against.
bool InPolyClient(const CLayerSet& set, QPoint p) {
  QWidget* c = PolyToolClient(set);
  return !c || c->rect().contains(p);
}

// The one selected object when it is a polygon of the given kinds (none: any editable one).
Poly* SingleSelectedPoly(CLayerSet& set, std::initializer_list<uint32_t> kinds) {
  const auto& sel = set.ViewState().selection;
  // Vertex edits need one clear target, so an empty or multiple selection gives null, as does a
  // single object that is not a Poly.
  if (sel.size() != 1) return nullptr;
  auto* poly = dynamic_cast<Poly*>(sel.front());
  if (!poly) return nullptr;
  if (kinds.size() == 0) return poly->CanEditVertices() ? poly : nullptr;
  for (uint32_t k : kinds)
    if (poly->shapeTag == k) return poly;
  return nullptr;
}

// The change is reported through the owning layer; a null object or one without an owner is
// skipped.
void RefreshPoly(Mobj* o) {
  if (o && o->owner) o->owner->OnObjectChanged(o);
}

}  // namespace

void CPolyTool::OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  QPoint image;
  if (!CreationPoint(set, p, image)) return;
  // Set only after CreationPoint has accepted the click, so a press outside the client area or the
  // image starts no drag.
  buttonDown = true;
  // Ctrl edits the selected polygon instead of drawing. The branch returns even when no handle is
  // hit, so a Ctrl+click never starts a new object.
  if (!object && (flags & kMkControl)) {
    if (Poly* poly = SingleSelectedPoly(set, {})) {
      // Handle numbers start at 1, and 0 or less means no hit. After the insertion the drag goes
      // on with the next handle: a press on handle 3 leaves dragVertex at 4, which OnMouseMove
      // then moves until the release.
      if (const int h = poly->HitHandle(QPointF(image)); h > 0) {
        poly->InsertVertex(image, h);
        dragVertex = h + 1;
      }
    }
    return;
  }
  if (!object) {
    const int type = g_currentToolKind;
    lastPoint = p;
    if (!Start(set, std::make_unique<Poly>(Poly::KindForMeasureType(type), image, type == MT_ELLIPSE3P))) return;
    object->AddCreationPoint(image, flags);
    // Click kinds get a second point at the same place: it is the rubber vertex that later moves
    // drag along. Drag kinds skip it, as their points come from the moves.
    if (!IsPolyDragKind(object->shapeTag)) object->AddCreationPoint(image, flags);
    RefreshPoly(object);
    return;
  }
  // lastPoint is the client point of the last accepted input. A second press there, as in a double
  // click, would put two vertices on one spot.
  if (p == lastPoint) return;
  auto* poly = static_cast<Poly*>(object);
  if (IsPolyDragKind(poly->shapeTag)) {
    if (poly->AddCreationPoint(image, flags | kEditForced)) lastPoint = p;
    RefreshPoly(poly);
    return;
  }
  // The rubber vertex is set to the click before anything is counted, so the result does not
  // depend on a move having reached this exact point first.
  poly->TrackCreation(image, flags);
  // The rubber vertex just placed already serves as the final point. Kinds with a fixed count
  // therefore finish here, at 3 or 5 handles, without adding another one.
  const int handles = poly->GetHandleCount();
  const bool threePointEllipse = poly->shapeTag == kPolyEllipseFit && (poly->polyFlags & kPolyThreePointEllipse);
  if ((threePointEllipse && handles == 3) || (poly->shapeTag == kPolyEllipseFit && !threePointEllipse && handles == 5) ||
      (poly->shapeTag == kPolyRect3 && handles == 3)) {
    Finish();
    return;
  }
  // The rubber vertex stays where the click fixed it, and this new point becomes the next one to
  // follow the mouse.
  poly->AddCreationPoint(image, flags);
  lastPoint = p;
  // An inner polygon just started gets its rubber vertex.
  if ((poly->shapeTag == kPolyHollowness || poly->shapeTag == kPolyNcr1) && poly->innerActive &&
      poly->innerPoints.size() == 1)
    poly->AddCreationPoint(image, flags);
  RefreshPoly(poly);
}

void CPolyTool::OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) {
  if (!InPolyClient(set, p)) return;
  const QPoint image = set.ScreenToImagePoint(p);
  if (!set.IsPointInImage(image)) return;
  ShowMeasureCursor(set, p);
  if (object) {
    if (p == lastPoint) return;
    auto* poly = static_cast<Poly*>(object);
    if (IsPolyDragKind(poly->shapeTag)) {
      if (buttonDown) {
        // A refused point leaves lastPoint and the picture as they are; only an accepted one moves
        // lastPoint on.
        if (!poly->AddCreationPoint(image, flags)) return;
        lastPoint = p;
      } else {
        poly->TrackCreation(image, flags);
      }
    } else {
      poly->TrackCreation(image, flags);
    }
    RefreshPoly(object);
    return;
  }
  // The polygon is looked up from the selection on each move instead of being kept as a pointer,
  // so if the selection changes during the drag, no vertex of a deselected object is moved.
  if (dragVertex > 0) {
    if (Poly* poly = SingleSelectedPoly(set, {kPolyPolygon, kPolyCurve2, kPolyHollowness, kPolyNcr1}))
      poly->MoveHandle(dragVertex, image.x(), image.y(), flags);
    return;
  }
  // With Shift or Ctrl held, the handle cursor marks the vertices a click can act on: Ctrl with
  // the left button inserts, either key with the right button removes.
  if (flags & (kMkShift | kMkControl)) {
    if (Poly* poly = SingleSelectedPoly(set, {}))
      if (const int h = poly->HitHandle(QPointF(image)); h > 0)
        if (QWidget* c = PolyToolClient(set)) c->setCursor(poly->GetHandleCursor(h));
  }
}

void CPolyTool::OnLButtonUp(CLayerSet& set, uint32_t flags, QPoint p) {
  // A cancelled release only drops the drag state. It must come before the code below, which could
  // still add a last point to a curve.
  if (flags & kMkCancel) {
    buttonDown = false;
    dragVertex = 0;
    return;
  }
  buttonDown = false;
  const QPoint image = set.ScreenToImagePoint(p);
  const bool inside = set.IsPointInImage(image);
  if (!inside) QApplication::beep();
  // Of the drag kinds only this one takes a forced last point at the release. The object stays
  // under construction; a right click ends it.
  if (object && object->shapeTag == kPolyCurve1 && inside && object->AddCreationPoint(image, flags | kEditForced))
    RefreshPoly(object);
  if (dragVertex > 0) {
    dragVertex = 0;
    if (!set.ViewState().selection.empty()) set.ViewState().RefreshObject(set.ViewState().selection.front());
  }
}

void CPolyTool::OnRButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  if (!InPolyClient(set, p)) return;
  const QPoint image = set.ScreenToImagePoint(p);
  if (object) {
    auto* poly = static_cast<Poly*>(object);
    // For these kinds a right click steps back one point. When none can be taken back the object
    // goes; otherwise the point that is now last is moved to the mouse.
    if (poly->shapeTag == kPolyRect3 || poly->shapeTag == kPolyEllipseFit) {
      if (!poly->RemoveLastPoint()) {
        RemoveObject();
        return;
      }
      poly->TrackCreation(image, flags);
      RefreshPoly(poly);
      return;
    }
    if (poly->IsTwoPolygonKind()) {
      if (poly->innerActive) {
        // The inner polygon's rubber vertex goes and the object is done; a too short inner
        // polygon starts again instead.
        if (poly->RemoveLastPoint()) Finish();
        else RefreshPoly(poly);
        return;
      }
      // While the outer polygon is drawn, a successful removal keeps the object in creation, so
      // Finish is reached only from the inner stage.
      if (!poly->RemoveLastPoint()) RemoveObject();
      else RefreshPoly(poly);
      return;
    }
    // The rubber vertex goes; fewer than three vertices left remove the object.
    if (poly->RemoveLastPoint()) Finish();
    else RemoveObject();
    return;
  }
  if (!(flags & (kMkShift | kMkControl))) {
    CTool::OnRButtonDown(set, flags, p);
    return;
  }
  if (Poly* poly = SingleSelectedPoly(set, {kPolyPolygon, kPolyHollowness, kPolyNcr1})) {
    const int h = poly->HitHandle(QPointF(image));
    if (h <= 0) return;
    // Handles number the outer vertices first and then the inner ones, from 1, while RemoveVertex
    // takes an index from 0 within one ring. With 5 outer vertices, handle 5 is outer index 4 and
    // handle 7 is inner index 1.
    const int outer = int(poly->points.size());
    if (h <= outer) poly->RemoveVertex(h - 1, false);
    else poly->RemoveVertex(h - 1 - outer, true);
  }
}

bool CPolyTool::OnKeyDown(CLayerSet& set, int key, int step, uint32_t flags) {
  if (key == kVkDelete) {
    // Delete gives up the polygon being drawn, never the selected objects.
    CancelMeasureCreation(set);
    return true;
  }
  return CTool::OnKeyDown(set, key, step, flags);
}
