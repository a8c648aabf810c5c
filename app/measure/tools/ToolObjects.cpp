/*
 * Makes the object that belongs to a measurement type and carries out the drags of selections,
 * parts and labels. The functions keep no state of their own: they work on the set's view state,
 * chiefly the selection and the selected part, and on its current layer. A part drag needs
 * SelectPart first, which stores the part number that later moves use. Offsets come in as image
 * pixels, whereas group label rectangles are view pixels, so a group label move converts between
 * the two. For both label moves a zero offset means the drag has ended and only asks for a
 * repaint.
 */
#include "app/measure/tools/ToolObjects.h"

#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/Line2Object.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/TextObject.h"

#include <algorithm>

std::unique_ptr<Mobj> CreateObjectForType(int type, QPoint at) {
  switch (type) {
    case MT_ANGLE3: return std::make_unique<Angle>(at, Angle::kThreePoint);
    case MT_ANGLE4: return std::make_unique<Angle>(at, Angle::kFourPoint);
    case MT_LINE: case MT_RECT2: case MT_ELLIPSE2P: case MT_VLINE: case MT_HLINE: case MT_ARROW:
    case MT_LINE3P: case MT_VLINE3P: case MT_HLINE3P:
      // Related types share one class, and the subtype derived from the type tells them apart.
      return std::make_unique<Rect>(Rect::SubtypeForMeasureType(type), at);
    case MT_TEXT: return std::make_unique<Text>(at);
    case MT_ARC: case MT_CIRCLE1: case MT_CIRCLE2: case MT_CIRCLE3: case MT_ANNULUS: case MT_ANNULUS3:
    case MT_TWOCIRCLE3: case MT_TWOCIRCLE1: case MT_CIRCLEHOLLOWNESS:
      return std::make_unique<Circle>(at, Circle::SubtypeForMeasureType(type));
    case MT_PARALLEL2: case MT_VERTICAL4: case MT_VERTICAL3: case MT_PARALLEL4: case MT_PROFILEDEGREE:
    case MT_FLATNESSRATIO: case MT_PARALLELANY: case MT_PARALLEL3: case MT_VERTICALANY:
      return std::make_unique<Line2>(Line2::SubtypeForMeasureType(type), at);
    default: return nullptr;
  }
}

bool EndOpenList(Mobj* object) {
  // An object of another class gives false, the same answer as a list that is too short.
  auto* lines = dynamic_cast<Line2*>(object);
  return lines && lines->EndList();
}

void MoveSelectionBy(CLayerSet& set, QPoint delta, uint32_t flags) {
  if (delta.isNull()) return;
  // The loop walks a copy, so a change to the selection while an object moves cannot invalidate
  // the iteration.
  const std::vector<Mobj*> selected = set.ViewState().selection;
  for (Mobj* o : selected) o->MoveBy(delta.x(), delta.y(), flags);
}

int SelectPart(CLayerSet& set, Mobj* object, QPoint image) {
  CLayerViewState& vs = set.ViewState();
  const int part = object ? object->HitTestSegment(image) : -1;
  if (part < 0) return -1;
  // A part drag acts on the first selected object, so this object has to be the only one selected
  // before its part number is stored. SetSelection is the second attempt if SelectObject leaves
  // others selected.
  if (!vs.IsSelected(object) || vs.selection.size() != 1) {
    vs.SelectObject(object, true, false, false);
    if (vs.selection.size() != 1) vs.SetSelection(object, true, false, false);
  }
  vs.selectedPart = part;
  return part;
}

CMobjGroup* HitTestGroupLabel(CLayer& layer, QPoint viewPoint) {
  if (!layer.visible) return nullptr;
  // Taken by reference because the result points into the layer's own list; it holds only as long
  // as that list is not changed. Where labels overlap, the first group wins.
  for (auto& g : layer.Groups())
    if (g.showLabel && !g.labelRect.isEmpty() && g.labelRect.contains(viewPoint)) return &g;
  return nullptr;
}

void MoveObjectLabel(CLayerSet& set, QPoint delta, int part, Mobj* object) {
  if (!object) return;
  if (delta.isNull()) {
    // The drag ended: the label is placed anew.
    set.Invalidate();
    return;
  }
  object->MoveLabel(delta.x(), delta.y(), uint32_t(part));
}

void MoveGroupLabel(CLayerSet& set, QPoint delta, int index) {
  CLayerViewState& vs = set.ViewState();
  CLayer* layer = set.CurrentLayer();
  // The index was taken at the press, so it is checked again against the selection as it is now.
  if (!layer || index < 0 || size_t(index) >= vs.selection.size()) return;
  CMobjGroup* g = layer->FindGroupOf(vs.selection[size_t(index)]);
  if (!g) return;
  if (delta.isNull()) {
    set.Invalidate();
    return;
  }
  const int num = std::max(1, vs.zoomNum), den = std::max(1, vs.zoomDen);
  QPoint view(MulDiv(delta.x(), num, den), MulDiv(delta.y(), num, den));
  if (!g->labelRect.isEmpty()) {
    const QRect b = set.ImageToScreenRect(set.imageRect);
    // MRect gets exclusive right and bottom edges. QRect's right() is the last pixel inside, so
    // left 10 with width 5 must give 15, not 14.
    const MRect bounds{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    const QRect& l = g->labelRect;
    const MRect label{l.left(), l.top(), l.left() + l.width(), l.top() + l.height()};
    // Limits the view offset so that the label stays within the image; when no move is left the
    // label stays put.
    if (!ClampMoveDelta(view, label, bounds)) return;
    // The limited offset is brought back to whole image pixels and then to view pixels again, so
    // labelOffset and labelRect move by the same amount. At zoom 3:1, a limited 7 view pixels
    // become 2 image pixels and then 6 view pixels.
    delta = QPoint(MulDiv(view.x(), den, num), MulDiv(view.y(), den, num));
    if (delta.isNull()) return;
    view = QPoint(MulDiv(delta.x(), num, den), MulDiv(delta.y(), num, den));
  }
  g->labelOffset += delta;
  // The rectangle moves at once, so the next hit test or limit sees the new place without waiting
  // for a repaint.
  g->labelRect.translate(view);
  set.Invalidate();
  set.CallChangeCallback();
}

QCursor ToolHandleCursor(const Mobj& object, int handle) {
  const Qt::CursorShape shape = object.GetHandleCursor(handle);
  // A handle that moves the whole shape shows the move cursor.
  if (shape == Qt::DragMoveCursor) return MoveCursor();
  return QCursor(shape);
}
