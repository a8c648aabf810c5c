// Object Select: handles, whole objects, parts, object labels and group labels are dragged; a
// rubber band selects what lies inside it.
#include "app/measure/layers/Layers.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/tools/MeasureTools.h"
#include "app/measure/tools/ToolObjects.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QRubberBand>

namespace {

QWidget* SelectClient(const CLayerSet& set) {
  QWidget* v = set.View();
  if (auto* area = qobject_cast<QAbstractScrollArea*>(v)) return area->viewport();
  return v;
}

void SetSelectCursor(const CLayerSet& set, const QCursor& c) {
  if (QWidget* w = SelectClient(set)) w->setCursor(c);
}

// The image point of a client point with its fraction (handles are hit at sub-pixel zoom).
QPointF SelectExactImagePoint(const CLayerSet& set, QPoint p) {
  const CLayerViewState& vs = set.ViewState();
  // Without a usable zoom ratio the client point is returned unscaled, which also keeps the
  // division below away from zero.
  if (vs.zoomNum <= 0 || vs.zoomDen <= 0) return QPointF(p);
  // Inverts the view mapping: the scroll origin is taken off, then the zoom is divided out. At
  // zoom 3:1 with the origin at x = 10, client x = 20 gives 3.33, where a whole pixel would lose
  // the fraction.
  return QPointF(double(p.x() - vs.scroll.x()) * vs.zoomDen / vs.zoomNum,
                 double(p.y() - vs.scroll.y()) * vs.zoomDen / vs.zoomNum);
}

}  // namespace

void CSelectTool::OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) {
  QWidget* client = SelectClient(set);
  if (client && !client->rect().contains(p)) return;
  const QPoint image = set.ScreenToImagePoint(p);
  const QPointF exact = SelectExactImagePoint(set, p);
  // The hit tests run in a fixed order and the first hit sets the mode: handles of selected
  // objects, an object or its part, an object label, a group label. If all miss, the press starts
  // a rubber band.
  mode = kIdle, target = nullptr, number = -1;
  CLayer* layer = set.CurrentLayer();
  CLayerViewState& vs = set.ViewState();
  if (layer && !vs.selection.empty()) {
    for (Mobj* o : vs.selection)
      if (const int h = o->HitHandle(exact); h > 0) {
        target = o, number = h, mode = kDragHandle;
        // The object is told once, before the first MoveHandle, which handle is dragged and with
        // which keys.
        o->BeginHandleDrag(h, flags);
        break;
      }
  }
  if (mode == kIdle && layer) {
    if (Mobj* o = layer->HitTestObject(image)) {
      target = o;
      // Ctrl drags a single part. If SelectPart finds none under the point, the press falls back
      // to moving the whole selection.
      if ((flags & kMkControl) && SelectPart(set, o, image) >= 0) {
        mode = kMovePart;
      } else {
        mode = kMoveSelection;
        // An object that is already selected leaves the selection alone, so pressing one of
        // several selected objects drags them all.
        if (!vs.IsSelected(o)) vs.SelectObject(o, true, (flags & kMkShift) != 0, true);
      }
    } else {
      int part = 0;
      if (Mobj* labelled = layer->HitTestObjectLabel(p, &part)) {
        target = labelled, number = part, mode = kMoveLabel;
        if (!vs.IsSelected(labelled)) vs.SelectObject(labelled, true, false, false);
      } else if (CMobjGroup* g = HitTestGroupLabel(*layer, p)) {
        vs.SelectGroup(*g);
        // MoveGroupLabel finds its group through an index into the selection, so the position of
        // the group's first member is kept in `number`.
        number = 0;
        for (size_t i = 0; i < vs.selection.size(); ++i)
          if (!g->members.empty() && vs.selection[i] == g->members.front()) number = int(i);
        mode = kMoveGroupLabel;
      }
    }
  }
  if (mode == kIdle) {
    // Shift keeps the present selection while a band is drawn; without it the selection is emptied
    // at the press and the change is announced.
    if (!(flags & kMkShift) && !vs.selection.empty()) {
      vs.ClearSelection();
      NotifyMeasureChanged(kChangeSelection, &set, set.View());
    }
    mode = kRubberBand;
  }
  // The keys held at the press govern the whole drag. Later moves and the release ignore their own
  // flags, so letting go of Ctrl midway changes nothing.
  pressFlags = flags;
  lastImage = image;
  start = current = p;
  buttonDown = true;
  dragSet = &set;
  // The grab keeps moves and the release coming when the pointer leaves the viewport. OnLButtonUp
  // gives it back.
  if (client) client->grabMouse();
}

void CSelectTool::OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) {
  (void)flags;
  QWidget* client = SelectClient(set);
  if (client && !client->rect().contains(p) && !buttonDown) return;
  const QPoint image = set.ScreenToImagePoint(p);
  CLayerViewState& vs = set.ViewState();
  if (!buttonDown) {
    CLayer* layer = set.CurrentLayer();
    const QPointF exact = SelectExactImagePoint(set, p);
    // Hovering tests targets in the same order as a press does, so the cursor announces what a
    // click would take hold of.
    for (Mobj* o : vs.selection)
      if (const int h = o->HitHandle(exact); h > 0) {
        SetSelectCursor(set, ToolHandleCursor(*o, h));
        current = p;
        return;
      }
    int part = 0;
    if (layer && layer->HitTestObject(image)) SetSelectCursor(set, MoveCursor());
    else if (layer && (layer->HitTestObjectLabel(p, &part) || HitTestGroupLabel(*layer, p)))
      SetSelectCursor(set, LabelCursor());
    else SetSelectCursor(set, QCursor(Qt::ArrowCursor));
    current = p;
    return;
  }
  // Moves are measured in image pixels since the last handled move. When zoomed in, several client
  // pixels can share one image pixel; the offset is then null and nothing moves.
  const QPoint offset = image - lastImage;
  switch (mode) {
    case kRubberBand:
      current = p;
      if (BandRect().isEmpty()) break;
      // A live view repaints all the time, so DrawOverlay paints the band there. Elsewhere a
      // QRubberBand child of the viewport is made once and reused; the QPointer turns null if the
      // viewport deletes it.
      if (LiveViewActive()) {
        bandVisible = true;
        set.Invalidate();
      } else if (client) {
        if (!band) band = new QRubberBand(QRubberBand::Rectangle, client);
        band->setGeometry(BandRect());
        band->show();
      }
      break;
    case kMoveSelection:
      if (!offset.isNull()) MoveSelectionBy(set, offset, pressFlags & (kMkShift | kMkControl));
      SetSelectCursor(set, MoveCursor());
      break;
    case kDragHandle:
      // The handle moves only while its object is still selected, so a selection change during the
      // drag stops the reshaping.
      if (target && vs.IsSelected(target)) {
        target->MoveHandle(number, image.x(), image.y(), pressFlags & (kMkShift | kMkControl));
        SetSelectCursor(set, ToolHandleCursor(*target, number));
      }
      break;
    case kMovePart:
      if (vs.selectedPart >= 0 && !vs.selection.empty() && !offset.isNull())
        vs.selection.front()->MovePart(offset.x(), offset.y(), vs.selectedPart, pressFlags & (kMkShift | kMkControl));
      SetSelectCursor(set, MoveCursor());
      break;
    case kMoveLabel:
      if (!offset.isNull() && target) MoveObjectLabel(set, offset, number, target);
      SetSelectCursor(set, LabelCursor());
      break;
    case kMoveGroupLabel:
      if (!offset.isNull() && set.CurrentLayer()) MoveGroupLabel(set, offset, number);
      SetSelectCursor(set, LabelCursor());
      break;
    default:
      break;
  }
  // Relies on the order of Mode: the values from kMoveSelection up are the drags that work with
  // image offsets.
  if (mode >= kMoveSelection) lastImage = image;
  current = p;
}

void CSelectTool::OnLButtonUp(CLayerSet& set, uint32_t flags, QPoint p) {
  (void)flags;
  // A release without a press does nothing, so EndDrag may be called when no drag is running.
  if (!buttonDown && mode == kIdle) return;
  (void)p;
  CLayerViewState& vs = set.ViewState();
  if (mode == kRubberBand) {
    // The band ends at the last move's point, not at the release point. QRect includes both corner
    // pixels, so a press and release on one spot still give a one-pixel rectangle.
    const QRect r = BandRect();
    bandVisible = false;
    if (band) band->hide();
    set.Invalidate();
    if (CLayer* layer = set.CurrentLayer(); layer && !r.isEmpty()) {
      const QPoint a = set.ScreenToImagePoint(r.topLeft()), b = set.ScreenToImagePoint(r.bottomRight());
      vs.SelectInRect(MRect{a.x(), a.y(), b.x(), b.y()}, !(pressFlags & kMkControl));
    }
  } else {
    set.Invalidate();
    if (mode == kMoveSelection || mode == kMovePart) vs.RefreshObject(nullptr);
    else if (mode == kDragHandle && number > 0 && target) vs.RefreshObject(target);
    else if (mode == kMoveLabel && target) MoveObjectLabel(set, QPoint(), number, target);
    else if (mode == kMoveGroupLabel) MoveGroupLabel(set, QPoint(), number);
  }
  mode = kIdle, target = nullptr, number = -1;
  buttonDown = false;
  dragSet = nullptr;
  // Released only if this viewport holds the grab, so a grab of another widget is left alone.
  if (QWidget* client = SelectClient(set); client && QWidget::mouseGrabber() == client) client->releaseMouse();
}

// The last known point serves as the release point, since no mouse event supplies one.
void CSelectTool::EndDrag(CLayerSet& set) { OnLButtonUp(set, 0, current); }

void CSelectTool::DrawOverlay(QPainter& painter) {
  if (!LiveViewActive() || !bandVisible) return;
  const QRect r = BandRect();
  if (r.isEmpty()) return;
  painter.save();
  painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(r);
  painter.restore();
}
