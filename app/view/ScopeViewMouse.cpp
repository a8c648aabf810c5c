// Mouse tools of the image view: what a click means by tool mode and by what lies under the
// mouse, the drags of the selection and of the live regions, and the hand-over of a dragged live
// region to the camera.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "app/camera/SectionIds.h"
#include "app/frame/Globals.h"
#include "app/core/MulDiv.h"
#include "app/widgets/Cursors.h"
#include "app/core/Dpi.h"
#include "app/shell/FileKinds.h"
#include "app/core/CaptureSizes.h"
#include "app/core/ViewExtension.h"
#include "app/view/CountHooks.h"
#include "app/widgets/DragImage.h"
#include "app/view/ViewModules.h"
#include "app/view/LiveOverlays.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewLayers.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "sdk/include/ICam.h"

namespace {

// Turns mouse events into drags: a press finds its target in a fixed order of priority, stores
// which handle was hit and sets capture_, moves shift that target by the distance from the last
// point, and the release finishes it and clears the handle. Points arrive in viewport coordinates;
// adding the scroll position gives document coordinates, and taking off the image's corner and
// undoing the zoom gives image pixels. The view extension can claim an event before most of the
// view's own tools see it. Moves flagged as not real only refresh the cursor, while measurement
// tools get viewport points after their layer mapping has been synchronised.
constexpr uint32_t kMsgRulerPreview = 1225;

// A null camera or a failed query counts as not mono, so the white balance region stays available
// and the pipette keeps its RGB line.
bool IsMonoCamera(ICam* cam) {
  unsigned long long f = 0;
  return cam && SUCCEEDED(cam->get_ModelFlags(&f)) && (f & kModelMono);
}

// std::lround takes halves away from zero, so 10.5 becomes 11 and -0.5 becomes -1. Each edge is
// rounded by itself, which lets the width differ slightly from the unrounded one.
RECT Rounded(const LiveRect& r) {
  return {LONG(std::lround(r.left)), LONG(std::lround(r.top)), LONG(std::lround(r.right)),
          LONG(std::lround(r.bottom))};
}

// The cursor of each use: the system's shapes, or the program's own cursors.
QCursor HandleCursor(int handle) {
  // Handle 0 moves the whole rectangle; 1 to 8 resize it. Handles four apart lie opposite each
  // other and share a shape, for example 1 and 5. A miss (-1) falls to the arrow.
  switch (handle) {
    case 0: return Qt::SizeAllCursor;
    case 1: case 5: return Qt::SizeFDiagCursor;
    case 2: case 6: return Qt::SizeVerCursor;
    case 3: case 7: return Qt::SizeBDiagCursor;
    case 4: case 8: return Qt::SizeHorCursor;
    default: return Qt::ArrowCursor;
  }
}
// The parts are those of HitTestCalibrationLine: 0 and 1 are the two ends, 2 is the line between
// them.
QCursor LineCursor(int part) { return part == 2 ? AppCursor(kCursorLineBody) : QCursor(Qt::SizeFDiagCursor); }
QCursor TrackCursor() { return AppCursor(kCursorTrack); }
QCursor TrackScrollCursor() { return AppCursor(kCursorTrackScroll); }
QCursor PipetteCursor() { return AppCursor(kCursorPipette); }
QCursor PlacementCursor() { return Qt::CrossCursor; }  // Image Select and the reticle

// The astronomy edition's reticle tools place the reticle with the mouse.
bool IsReticlePlacement(const CScopeView* v) { return Env().astronomy && v->ToolMode() >= 3 && v->ToolMode() <= 5; }

// A view point in live image pixels (the live zoom undone).
QPoint LiveImagePoint(const CScopeView* v, QPoint doc) {
  const QRect ir = v->GetImageRect();
  // The lower bound of 1 keeps an unset zoom from dividing by zero. At zoom 1/2 with the image
  // starting at x = 10, a document x of 110 gives 100 * 2 / 1 = 200.
  const int num = std::max(1, g_captureSizes.zoomNumerator), den = std::max(1, g_captureSizes.zoomDenominator);
  return {MulDiv(doc.x() - ir.left(), den, num), MulDiv(doc.y() - ir.top(), den, num)};
}

}  // namespace

// ---- geometry helpers -------------------------------------------------------------------------

bool CScopeView::NearImage(QPoint doc) const {
  // The image is widened by half a handle, because a handle centred on the image border sticks out
  // by that much and must still be grabbable there.
  const int h = HandleHalf();
  return GetImageRect().adjusted(-h, -h, h, h).contains(doc);
}

QRect CScopeView::SelectionDocRect() const {
  // Callers test the result with isNull(), so the null rectangle stands for no selection. The
  // corners in sel_ keep their old numbers after the flag is cleared, which makes the flag the
  // only valid test.
  if (!(flags_ & kHasSelection)) return QRect();
  const QRect ir = GetImageRect();
  // The cast drops the fraction before zooming: an edge at 10.7 is drawn at zoom 2/1 from 10, thus
  // 20 pixels from the image's left edge. The stored selection keeps its fraction.
  const int l = ir.left() + MulDiv(int64_t(sel_[0]), zoomNum_, zoomDen_);
  const int t = ir.top() + MulDiv(int64_t(sel_[1]), zoomNum_, zoomDen_);
  const int r = ir.left() + MulDiv(int64_t(sel_[2]), zoomNum_, zoomDen_);
  const int b = ir.top() + MulDiv(int64_t(sel_[3]), zoomNum_, zoomDen_);
  return QRect(l, t, r - l, b - t);
}

QRect CScopeView::LiveRegionDocRect(int type) const {
  QRect r;
  if (!GetLiveToolScreenRect(type, r)) return QRect();
  return QRect(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top()).translated(GetImageRect().topLeft());
}

void CScopeView::SetHandleCursor(int handle) { viewport()->setCursor(HandleCursor(handle)); }

void CScopeView::SetAppCursor(int cursorId) { viewport()->setCursor(AppCursor(cursorId)); }

// ---- tool mode --------------------------------------------------------------------------------

void CScopeView::SetToolMode(int mode) {
  // Setting the current mode again does nothing, so it also leaves the split mode and the
  // remembered mouse point alone.
  if (mode < 0 || mode > 6 || mode == toolMode_) return;
  toolMode_ = mode;
  g_currentToolMode = mode;
  SetObjectSplitMode(false);
  mousePoint_ = QPoint(-1, -1);
  // The mouse need not move when the tool changes, so the cursor is worked out anew for where it
  // rests now. Passing false keeps this from counting as a move for a drag or a measurement tool.
  HandleMouseMove(false, {}, viewport()->mapFromGlobal(QCursor::pos()));
  viewport()->update();
}

void CScopeView::RemoveSelection() {
  if (!(flags_ & kHasSelection)) return;
  // The flag goes first, so that ReapplyCountRoi runs on a view that no longer has a selection.
  flags_ &= ~kHasSelection;
  ReapplyCountRoi();
  viewport()->update();
}

void SyncLayerToolMapping(const CScopeView* view, core::LayerSet* layers) {
  // The scroll position is taken off because ToolMouse receives viewport points, not document
  // points: with the image at document x = 0 and the view scrolled by 300, the origin is -300.
  // Call this before ToolMouse, since zoom and scrolling may have changed since the last event.
  if (view && layers) layers->SetViewMapping(view->ZoomNum(), view->ZoomDen(), view->GetImageRect().topLeft() - view->ScrollPosition());
}

// ---- Qt events --------------------------------------------------------------------------------

void CScopeView::ViewMousePress(const QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    // The left button goes on without asking the extension here, because OnLButtonDown asks it
    // after its own checks; asking in both places would deliver the press twice.
    OnLButtonDown(e->modifiers(), p);
  } else if (e->button() == Qt::RightButton) {
    if (!ExtensionMouse(core::MouseAction::Press, p, Qt::RightButton, e->buttons(), e->modifiers()))
      OnRButtonDown(p, e->modifiers());
  }
}

void CScopeView::mousePressEvent(QMouseEvent* e) { ViewMousePress(e); }

// Declined, a double click is the view's second press.
void CScopeView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!ExtensionMouse(core::MouseAction::DoubleClick, e->position().toPoint(), e->button(), e->buttons(),
                      e->modifiers()))
    ViewMousePress(e);
}

void CScopeView::mouseMoveEvent(QMouseEvent* e) { HandleMouseMove(true, e->modifiers(), e->position().toPoint()); }

void CScopeView::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (e->button() == Qt::LeftButton) EndMouseDrag(true, p, e->modifiers());
  else if (e->button() == Qt::RightButton &&
           !ExtensionMouse(core::MouseAction::Release, p, Qt::RightButton, e->buttons(), e->modifiers()))
    OnRButtonUp(p, e->modifiers());
}

// ---- button down ------------------------------------------------------------------------------

void CScopeView::OnLButtonDown(Qt::KeyboardModifiers mods, QPoint p) {
  if (!HasSource() || toolMode_ == 6) return;
  const QPoint doc = p + ScrollPosition();
  const bool live = IsLiveKind(kind_);
  // The modules' tools (counting's windows) come first.
  if (ExtensionMouse(core::MouseAction::Press, p, Qt::LeftButton, QGuiApplication::mouseButtons() | Qt::LeftButton, mods))
    return;
  // A focus cell pick uses up the press, so it comes before drag and drop and before the overlays.
  // Measurement mode is left out here and below, so its tools receive these clicks together with
  // their modifiers.
  if (toolMode_ != 2 && PickFocusCell(doc)) return;
  if (toolMode_ != 2 && (mods & (Qt::ControlModifier | Qt::ShiftModifier))) {
    // Drag and drop of the image, or of a grabbed frame or still of a live source.
    bool armed = false;
    if (!live) {
      armed = document_.Image() != nullptr;
    } else if (frame_ && frame_->EngineSource() && !frame_->StillPending() && !frame_->TimeLapseRunning()) {
      // Shift decides when both keys are held: a still, kind 1. Ctrl alone means a frame, kind 0.
      // MakeDragData later writes the kind into the drag data.
      const bool still = mods & Qt::ShiftModifier;
      grabKind_ = still ? 1 : 0;
      armed = still ? trelvo_can_grab_still(frame_->EngineSource(), 0) > 0
                    : trelvo_can_grab(frame_->EngineSource(), 0) > 0;
    }
    // The press only arms the drag; HandleMouseMove starts it once the mouse has gone far enough.
    // When nothing can be dragged, the press falls through and acts as an ordinary click of the
    // tool.
    if (armed) {
      dndArmed_ = true;
      dndStart_ = p;
      capture_ = true;
      return;
    }
  }
  if (IsReticlePlacement(this)) {
    reticleCentre_ = LiveImagePoint(this, doc);
    capture_ = true;
    viewport()->update();
    return;
  }
  // HandleMouseMove looks at liveDragType_ before the selection and the scrolling, so a leftover
  // value would take over the drag that this press is about to start.
  if (NearImage(doc)) liveDragType_ = -1, liveHandle_ = -1;
  // While a measurement tool places an object, the overlays leave its clicks alone.
  if (NearImage(doc) && !g_placementWindow) {
    if (modules::CalibrationDialogOpen(this)) {
      if (const int h = HitTestCalibrationLine(doc); h >= 0) {
        lineHandle_ = h;
        // Drags work by differences: each step measures from dragPrev_ and then advances it, so
        // the press point must be stored before the first move.
        dragPrev_ = doc;
        viewport()->setCursor(LineCursor(h));
        capture_ = true;
        return;
      }
    }
    if (greyCalibration_) {
      const QRect r = LiveRegionDocRect(kGreyRegion);
      if (const int h = r.isNull() ? -1 : HitTestRectHandles(doc, r, GetImageRect(), kGreyRegion); h >= 0) {
        greyHandle_ = h;
        dragPrev_ = doc;
        SetHandleCursor(h);
        capture_ = true;
        return;
      }
    }
    if (live) {
      ICam* cam = frame_ ? frame_->LiveCamera() : nullptr;
      std::vector<int> order;
      if (!IsMonoCamera(cam)) order.push_back(kWhiteBalanceRegion);
      order.insert(order.end(), {kBlackBalanceRegion, kExposureRegion, kFocusRegion, kRoiRegion});
      // The first region that is hit wins, so where regions overlap, the earlier type in this list
      // gets the drag. A null rectangle means the region has no place on screen and is passed
      // over.
      for (int type : order) {
        const QRect r = LiveRegionDocRect(type);
        if (r.isNull()) continue;
        const int h = HitTestRectHandles(doc, r, GetImageRect(), type);
        if (h < 0) continue;
        liveDragType_ = type, liveHandle_ = h;
        dragPrev_ = doc;
        SetHandleCursor(h);
        capture_ = true;
        return;
      }
    }
  }
  switch (toolMode_) {
    case 1: {
      // The existing selection is tested first; only a miss starts a new band. The old selection
      // survives the press itself and is dropped by the first real move, so a click without a move
      // leaves it as it was.
      const QRect sel = SelectionDocRect();
      if (!sel.isNull()) {
        const int h = HitTestRectHandles(doc, sel, GetImageRect(), -1);
        if (h >= 0) {
          selHandle_ = h;
          dragPrev_ = doc;
          SetHandleCursor(h);
          capture_ = true;
          return;
        }
      }
      if (GetImageRect().contains(doc)) {
        flags_ |= kRubberBand;
        bandStart_ = bandNow_ = doc;
        viewport()->setCursor(PlacementCursor());
        capture_ = true;
      }
      return;
    }
    case 2: {
      core::LayerSet* layers = document_.Layers();
      if (Env().astronomy || !layers) return;
      if (g_currentToolKind == 1) layers->RefreshLabels();
      if (!layers->HasCurrentLayer()) {
        // Tool kinds outside 2 to 44 never cause a layer to be made or chosen. Object Select, kind
        // 1, therefore ends here when no layer is current.
        if (g_currentToolKind < 2 || g_currentToolKind > 44) return;
        // The tool draws into a layer: the first one, made when there is none.
        if (layers->LayerCount() < 1) layers->AddLayer();
        else layers->SetCurrentLayer(0);
      }
      SyncLayerToolMapping(this, layers);
      // The first argument tells the event: 0 left press, 1 move, 2 left release, 3 right press, 4
      // right release. The press leaves capture_ unset, so the tool's moves arrive through the
      // hover branch of HandleMouseMove.
      layers->ToolMouse(0, p, int(mods));
      return;
    }
    case 0:
      // Scrolling starts only if at least one scroll bar has some range; an image that fits the
      // window stays put.
      if (GetImageRect().contains(doc) &&
          (horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0)) {
        trackScrolling_ = true;
        // This is the viewport point, not the document point: scrolling shifts the document under
        // a resting mouse, and a document difference would count that shift as mouse movement.
        trackLast_ = p;
        viewport()->setCursor(TrackScrollCursor());
        capture_ = true;
      }
      return;
    default:
      return;
  }
}

bool CScopeView::PickFocusCell(QPoint doc) {
  // Returning false lets OnLButtonDown go on with the same press; true means the press was used
  // up. Every condition here must hold before the click is taken for a focus cell.
  if (kind_ != kLive || !frame_ || !frame_->EngineSource()) return false;
  const bool his = frame_->LiveSourceKind() == 3 && frame_->LiveSourceSubKind() == 2;
  const bool region = frame_->HasExtraLiveRegion();
  if (!his || !(frame_->DeviceGeneration() >= 40 || region)) return false;
  TrelvoSource* s = frame_->EngineSource();
  int32_t mode = 0;
  // The || binds tighter than ?:, so option 54 is read when either condition holds and 34 when
  // neither does. A negative result is a failure and leaves the press to the other tools.
  if (trelvo_get_his(s, frame_->UsesEngineOverlay() || region ? 54 : 34, &mode) < 0) return false;
  const bool zone = region ? (mode == 2 || mode == 3) : mode == 1;
  const QRect ir = GetImageRect();
  if (!zone || !ir.contains(doc)) return false;
  const int num = g_captureSizes.zoomNumerator, den = g_captureSizes.zoomDenominator;
  if (num <= 0 || den <= 0) return false;
  // Widened to 64 bits, so the product cannot overflow, then cut down by integer division: 150
  // pixels from the left edge at zoom 3/2 give 150 * 2 / 3 = 100.
  const int x = int(int64_t(doc.x() - ir.left()) * den / num), y = int(int64_t(doc.y() - ir.top()) * den / num);
  const int index = FocusCellFromPoint(x, y, GetLiveImageWidth(), GetLiveImageHeight(), frame_->ZoneColumns(),
                                       frame_->ZoneRows());
  MarkFocusCell(index);
  trelvo_put_his(s, 35, index);
  return true;
}

// ---- mouse move -------------------------------------------------------------------------------

void CScopeView::HandleMouseMove(bool real, Qt::KeyboardModifiers mods, QPoint p) {
  const QPoint doc = p + ScrollPosition();
  if (dndArmed_ && real && capture_) {
    // The distance must be exceeded on one axis: with a start distance of 10, a move by 10 waits
    // and one by 11 starts the drag. Until then the return below keeps other tools from reacting.
    if (std::abs(p.x() - dndStart_.x()) > QApplication::startDragDistance() ||
        std::abs(p.y() - dndStart_.y()) > QApplication::startDragDistance()) {
      // Cleared before the drag runs, because QDrag::exec returns only when the drop is over. By
      // then the button is up, and a capture still set would make later moves look like a drag.
      capture_ = false;
      dndArmed_ = false;
      if (QMimeData* data = MakeDragData()) DragRunner()(this, data);
    }
    return;
  }
  const bool onImage = NearImage(doc) && GetImageRect().contains(doc);
  if (onImage) {
    // The pipette returns before the extension is asked. It stores the point and repaints on real
    // moves, while a cursor refresh leaves the last point in place.
    if (toolMode_ == 6) {
      viewport()->setCursor(PipetteCursor());
      if (real) {
        mousePoint_ = p;
        viewport()->update();
      }
      return;
    }
    if (frame_) {
      const QPoint screen = viewport()->mapToGlobal(p);
      ui::Send(frame_, kMsgRulerPreview, WPARAM(screen.x()), LPARAM(screen.y()));
    }
    if (ExtensionMouse(core::MouseAction::Move, p, Qt::NoButton, QGuiApplication::mouseButtons(), mods, real)) return;
  } else {
    if (frame_) ui::Send(frame_, kMsgRulerPreview, WPARAM(-1), LPARAM(-1));
    if (ExtensionMouse(core::MouseAction::Move, p, Qt::NoButton, QGuiApplication::mouseButtons(), mods, real)) return;
  }
  if (onImage && IsReticlePlacement(this)) {
    viewport()->setCursor(PlacementCursor());
    // The centre follows only on the image. Dragged off it, the reticle keeps its last place,
    // because this branch is not entered there.
    if (real && capture_) {
      reticleCentre_ = LiveImagePoint(this, doc);
      viewport()->update();
    }
    return;
  }
  if (capture_) {
    // A refresh during a drag leaves the cursor alone, so the shape set at the press or by a
    // resize step stays.
    if (!real) return;
    if (lineHandle_ >= 0) {
      DragCalibrationLine(doc);
    } else if (greyHandle_ >= 0) {
      DragGreyRegion(doc);
    } else if (liveDragType_ >= 0) {
      DragLiveRegion(doc, false);
    } else if (selHandle_ >= 0) {
      DragSelectionHandle(doc);
    } else if (flags_ & kRubberBand) {
      bandNow_ = doc;
      // The old selection goes once, at the first move of the band. The flag test keeps later
      // moves from applying the count region again each time.
      if (flags_ & kHasSelection) {
        flags_ &= ~kHasSelection;
        ReapplyCountRoi();
      }
      viewport()->update();
    } else if (trackScrolling_) {
      const QPoint d = p - trackLast_;
      trackLast_ = p;
      if (!d.isNull()) ScrollBy(d.x(), d.y());
    }
    return;
  }
  const bool overlays = NearImage(doc) && !g_placementWindow;
  if (overlays && modules::CalibrationDialogOpen(this)) {
    if (const int h = HitTestCalibrationLine(doc); h >= 0) {
      viewport()->setCursor(LineCursor(h));
      return;
    }
  }
  if (overlays && greyCalibration_) {
    const QRect r = LiveRegionDocRect(kGreyRegion);
    if (const int h = r.isNull() ? -1 : HitTestRectHandles(doc, r, GetImageRect(), kGreyRegion); h >= 0) {
      SetHandleCursor(h);
      return;
    }
  }
  if (overlays && IsLiveKind(kind_)) {
    for (int type : {kWhiteBalanceRegion, kExposureRegion, kFocusRegion, kBlackBalanceRegion, kRoiRegion}) {
      const QRect r = LiveRegionDocRect(type);
      if (r.isNull()) continue;
      const int h = HitTestRectHandles(doc, r, GetImageRect(), type);
      if (h >= 0) {
        SetHandleCursor(h);
        return;
      }
    }
  }
  // Counting's split tool takes its drags itself; over the view it shows its cursor.
  if (ObjectSplitMode()) {
    SetAppCursor(kCursorObjectSplit);
    return;
  }
  switch (toolMode_) {
    case 0:
      viewport()->setCursor(TrackCursor());
      break;
    case 1: {
      const QRect sel = SelectionDocRect();
      const int h = sel.isNull() ? -1 : HitTestRectHandles(doc, sel, GetImageRect(), -1);
      if (h >= 0) SetHandleCursor(h);
      else viewport()->setCursor(PlacementCursor());
      break;
    }
    case 2: {
      viewport()->setCursor(Qt::ArrowCursor);
      // A cursor refresh (not real) is no move for the tool.
      if (!real) break;
      if (core::LayerSet* layers = document_.Layers(); layers && !Env().astronomy) {
        if (g_currentToolKind == 1) layers->RefreshLabels();
        SyncLayerToolMapping(this, layers);
        layers->ToolMouse(1, p, int(mods));
      }
      // The mouse-position marker follows by repainting.
      if (Env().mouseMarker >= 0) {
        mousePoint_ = p;
        viewport()->update();
      }
      break;
    }
    case 3: case 4: case 5:
      viewport()->setCursor(PlacementCursor());
      break;
    default:
      viewport()->setCursor(Qt::ArrowCursor);
      break;
  }
}

void CScopeView::DragSelectionHandle(QPoint doc) {
  if (!document_.Image()) return;
  // The zoom is undone in floating point, so fractions are kept: at zoom 1/4 a move of 3 pixels is
  // 12 image pixels, and at 4/1 it is 0.75.
  const double dx = double(doc.x() - dragPrev_.x()) * zoomDen_ / zoomNum_;
  const double dy = double(doc.y() - dragPrev_.y()) * zoomDen_ / zoomNum_;
  // dragPrev_ is not advanced for a skipped step, so tiny steps add up. At zoom 200/1 one pixel is
  // 0.005 and is skipped, while three pixels together give 0.015 and are applied.
  if (std::abs(dx) < 0.01 && std::abs(dy) < 0.01) return;
  dragPrev_ = doc;
  LiveRect r{sel_[0], sel_[1], sel_[2], sel_[3]};
  if (selHandle_ == 0) {
    MoveRectInImage(dx, dy, r, false);
  } else {
    const int old = selHandle_;
    // The handle is passed along and may come back changed, so the cursor must follow it. The next
    // move then goes on with the new handle.
    ResizeRectByHandle(dx, dy, selHandle_, r, false);
    if (old != selHandle_) SetHandleCursor(selHandle_);
  }
  sel_[0] = r.left, sel_[1] = r.top, sel_[2] = r.right, sel_[3] = r.bottom;
  viewport()->update();
}

std::pair<double, double> CScopeView::OverlayZoom() const {
  // A live picture is scaled by the capture zoom, a still image by the view's own zoom. Overlay
  // drags that serve both must take the pair from here, or their steps would have the wrong length
  // in one of the two.
  if (IsLiveKind(kind_)) return {double(g_captureSizes.zoomNumerator), double(g_captureSizes.zoomDenominator)};
  return {double(zoomNum_), double(zoomDen_)};
}

int CScopeView::HitTestCalibrationLine(QPoint doc) const {
  int pts[4];
  GetCalibrationLineScreenPoints(pts);
  const QPointF o = GetImageRect().topLeft();
  const QPointF a = o + QPointF(pts[0], pts[1]), b = o + QPointF(pts[2], pts[3]), p = doc;
  const double r = ScaleDpi(6);
  auto near = [&](QPointF e) { return std::abs(p.x() - e.x()) <= r && std::abs(p.y() - e.y()) <= r; };
  // The ends are tested before the body, as they also lie on the line; otherwise a grab at an end
  // would move the whole line. If both ends are in reach, the first one wins.
  if (near(a)) return 0;
  if (near(b)) return 1;
  const bool withinX = p.x() >= std::min(a.x(), b.x()) && p.x() <= std::max(a.x(), b.x());
  const bool withinY = p.y() >= std::min(a.y(), b.y()) && p.y() <= std::max(a.y(), b.y());
  if (a.x() == b.x()) return std::abs(p.x() - a.x()) <= 4 && withinY ? 2 : -1;
  if (a.y() == b.y()) return std::abs(p.y() - a.y()) <= 4 && withinX ? 2 : -1;
  // Squared distance from the segment.
  const QPointF d = b - a;
  // Vertical and horizontal lines have returned above, and with them a line of zero length, so the
  // divisor is never zero here. The clamp keeps the nearest point between the two ends.
  const double t = std::clamp(QPointF::dotProduct(p - a, d) / QPointF::dotProduct(d, d), 0.0, 1.0);
  const QPointF q = a + t * d - p;
  // 16 is the square of 4, the same reach as for straight lines above. For a line from (0,0) to
  // (30,40) and a mouse at (19,17), t is 0.5, the nearest point is (15,20) and the squared
  // distance is 25: a miss.
  return QPointF::dotProduct(q, q) <= 16 ? 2 : -1;
}

void CScopeView::DragCalibrationLine(QPoint doc) {
  const auto [num, den] = OverlayZoom();
  if (num <= 0 || den <= 0) return;
  const double dx = (doc.x() - dragPrev_.x()) * den / num, dy = (doc.y() - dragPrev_.y()) * den / num;
  if (std::abs(dx) < 0.01 && std::abs(dy) < 0.01) return;
  dragPrev_ = doc;
  MoveLinePoints(dx, dy, lineHandle_, calibLine_);
  // The dialog is told at every step, so its values keep up with the line while it is dragged.
  modules::SetCalibrationDialogLine(this, calibLine_);
  viewport()->update();
}

void CScopeView::DragGreyRegion(QPoint doc) {
  const auto [num, den] = OverlayZoom();
  if (num <= 0 || den <= 0) return;
  const double dx = (doc.x() - dragPrev_.x()) * den / num, dy = (doc.y() - dragPrev_.y()) * den / num;
  if (std::abs(dx) < 0.01 && std::abs(dy) < 0.01) return;
  dragPrev_ = doc;
  // QRectF's right() is left plus width, with no minus one as in QRect, so the edges pass into
  // LiveRect and back without shrinking the region.
  LiveRect r{float(greyRegion_.left()), float(greyRegion_.top()), float(greyRegion_.right()), float(greyRegion_.bottom())};
  if (greyHandle_ == 0) {
    MoveRectInImage(dx, dy, r, false);
  } else {
    const int old = greyHandle_;
    ResizeRectByHandle(dx, dy, greyHandle_, r, false);
    if (old != greyHandle_) SetHandleCursor(greyHandle_);
  }
  greyRegion_ = QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom));
  viewport()->update();
}

void CScopeView::DragLiveRegion(QPoint doc, bool release) {
  const int type = liveDragType_;
  LiveRect* region = LiveRegionOf(type);
  if (!region || !frame_) return;
  const double num = g_captureSizes.zoomNumerator, den = g_captureSizes.zoomDenominator;
  // Regions are held in units finer than live image pixels by the binning factor. At zoom 1/2 and
  // binning 2, a move of 10 pixels changes the region by 10 * 2 / 1 * 2 = 40.
  const double bin = std::max(1, g_captureSizes.binning);
  if (num <= 0) return;
  const double dx = (doc.x() - dragPrev_.x()) * den / num * bin;
  const double dy = (doc.y() - dragPrev_.y()) * den / num * bin;
  ICam* cam = frame_->LiveCamera();
  const bool sdk = cam != nullptr;
  const bool sam = frame_->IsSamFamily(), fbs = frame_->IsFbsFamily();
  const bool generation = frame_->DeviceGeneration() != 0;
  if (std::abs(dx) < 0.01 && std::abs(dy) < 0.01) {
    // A release where the last move ended hands over what waits for the release.
    if (release) {
      if (type == kWhiteBalanceRegion && generation) PushLiveRegion(type, true);
      else if (type == kExposureRegion && sam) PushLiveRegion(type, true);
      else if (type == kFocusRegion && frame_->HasExtraLiveRegion()) PushLiveRegion(type, true);
    }
    return;
  }
  dragPrev_ = doc;
  const LiveRect before = *region;
  if (liveHandle_ == 0) {
    MoveRectInImage(dx, dy, *region, false);
  } else if (type == kFocusRegion && !sdk) {
    return;  // other sources only move their focus region
  } else if (sdk || type == kRoiRegion) {
    const int old = liveHandle_;
    ResizeRectByHandle(dx, dy, liveHandle_, *region, false);
    if (old != liveHandle_) SetHandleCursor(liveHandle_);
  } else {
    // PushLiveRegion holds back an fbs white balance region narrower than 48, so resizing stops at
    // that width instead of reaching a size that would not be sent.
    const double minWidth = fbs && (type == kWhiteBalanceRegion || type == kExposureRegion) ? 48 : 32;
    ResizeRectByHandleMinSize(dx, dy, liveHandle_, *region, minWidth);
  }
  viewport()->update();
  if (*region == before) return;
  switch (type) {
    case kWhiteBalanceRegion:
    case kBlackBalanceRegion:
      // Sources with a nonzero device generation get these two regions at the release only; others
      // follow each change during the drag. Exposure does the same by the sam family, and focus is
      // sent only at the release.
      if (!generation || release) PushLiveRegion(type, release);
      break;
    case kExposureRegion:
      if (!sam || release) PushLiveRegion(type, release);
      break;
    case kFocusRegion:
      if (release && frame_->HasExtraLiveRegion()) PushLiveRegion(type, release);
      break;
    default:
      break;
  }
}

void CScopeView::PushLiveRegion(int type, bool) {
  LiveRect* region = LiveRegionOf(type);
  if (!region || !frame_) return;
  // An active capture region is a cut-out, so its corner is added to get back to full coordinates:
  // a left edge of 50 with regionX at 200 becomes 250.
  const float ox = g_captureSizes.regionActive ? float(g_captureSizes.regionX) : 0.f;
  const float oy = g_captureSizes.regionActive ? float(g_captureSizes.regionY) : 0.f;
  LiveRect s = TransformRegion(*region, true);
  s = {s.left + ox, s.top + oy, s.right + ox, s.bottom + oy};
  const RECT r = Rounded(s);
  // Width and height come from the rounded edges, so that they agree with the edges sent: 10.4 to
  // 20.6 becomes 10 to 21, a width of 11, though the unrounded width is 10.2.
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  if (ICam* cam = frame_->LiveCamera()) {
    switch (type) {
      case kWhiteBalanceRegion: cam->put_AWBAuxRect(&r); break;
      case kBlackBalanceRegion: cam->put_ABBAuxRect(&r); break;
      case kExposureRegion:
        if (w > 0 && h > 0) cam->put_AEAuxRect(&r);
        break;
      case kFocusRegion:
        // This call takes unsigned numbers. Without the lower bound, a left edge of -3 would turn
        // into a huge positive one.
        if (w > 0 && h > 0) cam->put_AFRoi(unsigned(std::max<LONG>(0, r.left)), unsigned(std::max<LONG>(0, r.top)),
                                           unsigned(w), unsigned(h));
        break;
      default: break;
    }
    return;
  }
  TrelvoSource* src = frame_->LiveSource();
  const LONG fw = GetSourceFrameWidth(), fh = GetSourceFrameHeight();
  // Right and bottom are exclusive edges, so they may equal the frame's width and height.
  const bool inside = r.left >= 0 && r.top >= 0 && r.right <= fw && r.bottom <= fh;
  if (type == kWhiteBalanceRegion) {
    if (frame_->IsFbsFamily()) {
      if (inside && w >= 48 && h >= 32) {
        trelvo_put_fbs(src, 113, r.left), trelvo_put_fbs(src, 114, r.right);
        trelvo_put_fbs(src, 115, r.top), trelvo_put_fbs(src, 116, r.bottom);
      }
    } else if (frame_->IsSamFamily()) {
      if (w >= 32 && h >= 32) {
        // Mind the option order: here the numbers run left, top, right, bottom, whereas the fbs
        // options run left, right, top, bottom. The third group takes width and height instead of
        // the far edges.
        trelvo_put_sam(src, 14, r.left), trelvo_put_sam(src, 16, r.right);
        trelvo_put_sam(src, 15, r.top), trelvo_put_sam(src, 17, r.bottom);
      }
    } else if (frame_->LiveSourceKind() == 3 && frame_->LiveSourceSubKind() == 2) {
      if (w >= 48 && h >= 32) {
        trelvo_put_his(src, 6, r.left), trelvo_put_his(src, 7, w);
        trelvo_put_his(src, 8, r.top), trelvo_put_his(src, 10, h);
      }
    }
  } else if (type == kExposureRegion && frame_->IsSamFamily() && inside && w >= 32 && h >= 32) {
    trelvo_put_sam(src, 9, r.left), trelvo_put_sam(src, 11, r.right);
    trelvo_put_sam(src, 10, r.top), trelvo_put_sam(src, 12, r.bottom);
  }
}

// ---- button up --------------------------------------------------------------------------------

void CScopeView::EndMouseDrag(bool real, QPoint p, Qt::KeyboardModifiers mods) {
  const QPoint doc = p + ScrollPosition();
  if (ExtensionMouse(core::MouseAction::Release, p, Qt::LeftButton, QGuiApplication::mouseButtons(), mods, real)) return;
  if (IsReticlePlacement(this)) {
    capture_ = false;
    return;
  }
  // A Ctrl or Shift press that never travelled far enough to become a drag ends here without any
  // effect.
  if ((!IsLiveKind(kind_) && !document_.Image()) || dndArmed_) {
    dndArmed_ = false;
    capture_ = false;
    return;
  }
  // The old value tells whether the view itself held the drag; only then does the release point
  // move a line or region. Clearing capture_ this early also lets the HandleMouseMove call below
  // refresh the cursor instead of returning at once.
  const bool had = capture_;
  capture_ = false;
  if (lineHandle_ >= 0) {
    if (real && had) DragCalibrationLine(doc);
    lineHandle_ = -1;
    modules::SetCalibrationDialogLine(this, calibLine_);
    return;
  }
  if (greyHandle_ >= 0) {
    if (real && had) DragGreyRegion(doc);
    greyHandle_ = -1;
    return;
  }
  if (liveDragType_ >= 0) {
    if (real && had) DragLiveRegion(doc, true);
    liveDragType_ = -1, liveHandle_ = -1;
    HandleMouseMove(false, {}, p);
    return;
  }
  if (trackScrolling_) {
    trackScrolling_ = false;
    viewport()->setCursor(TrackCursor());
    return;
  }
  if (toolMode_ == 2 && !Env().astronomy) {
    if (core::LayerSet* layers = document_.Layers(); layers && layers->HasCurrentLayer()) {
      if (g_currentToolKind == 1) layers->RefreshLabels();
      SyncLayerToolMapping(this, layers);
      if (real) layers->ToolMouse(2, p, int(mods));
      // Tools that make or move a profile line: the profile window follows the finished shape.
      static constexpr int kReshapingTools[] = {1, 5, 8, 19, 20, 24, 25, 27, 28, 29, 30, 34};
      if (std::find(std::begin(kReshapingTools), std::end(kReshapingTools), g_currentToolKind) !=
          std::end(kReshapingTools))
        RefreshProfileDialog(this);
    }
    return;
  }
  if (toolMode_ == 1 && had) {
    if (flags_ & kRubberBand) {
      // When the release is not real, its point is ignored and the band ends where the last move
      // left it.
      if (real) bandNow_ = doc;
      const QRect ir = GetImageRect();
      const QRect band = QRect(bandStart_, bandNow_).normalized();
      const int l = std::max(band.left(), ir.left()), t = std::max(band.top(), ir.top());
      // The band's far edge is the mouse position itself, and the image's is right() + 1, as
      // QRect's right() is the last pixel inside. For a band from 20 to 100 on an image covering 0
      // to 79, l is 20 and r is 80; at zoom 2/1 the selection runs from 10 to 40.
      const int r = std::min(bandStart_.x() > bandNow_.x() ? bandStart_.x() : bandNow_.x(), ir.right() + 1);
      const int b = std::min(bandStart_.y() > bandNow_.y() ? bandStart_.y() : bandNow_.y(), ir.bottom() + 1);
      flags_ &= ~kRubberBand;
      if (r > l && b > t && document_.Image()) {
        SetSelection(float(MulDiv(l - ir.left(), zoomDen_, zoomNum_)), float(MulDiv(t - ir.top(), zoomDen_, zoomNum_)),
                     float(MulDiv(r - ir.left(), zoomDen_, zoomNum_)), float(MulDiv(b - ir.top(), zoomDen_, zoomNum_)));
        ReapplyCountRoi();
      }
      viewport()->update();
    } else if (selHandle_ >= 0) {
      // Moving a handle only repaints, so the count region is applied once, at the end of the
      // drag.
      ReapplyCountRoi();
    }
    selHandle_ = -1;
  }
}

// ---- right button -----------------------------------------------------------------------------

void CScopeView::OnRButtonDown(QPoint p, Qt::KeyboardModifiers mods) {
  switch (toolMode_) {
    case 0:
      // Track switches to the measurement tool Object Select (nothing without a layer).
      if (!capture_) SelectTool(1);
      break;
    case 1:
      // Leaving this mode takes two clicks when there is a selection: the first removes it, the
      // second goes back to mode 0.
      if (flags_ & kHasSelection) RemoveSelection();
      else SetToolMode(0);
      break;
    case 2: {
      if (core::LayerSet* layers = document_.Layers(); !Env().astronomy && layers && layers->HasCurrentLayer()) {
        SyncLayerToolMapping(this, layers);
        layers->ToolMouse(3, p, int(mods));
        if (g_currentToolKind == 1) layers->ToolMouse(1, p, int(mods));
        RefreshProfileDialog(this);
      } else {
        SetToolMode(0);
      }
      break;
    }
    default:
      return;
  }
  // The mode, the selection or the object under the resting mouse may have changed, so the cursor
  // is chosen again.
  HandleMouseMove(false, {}, p);
}

void CScopeView::OnRButtonUp(QPoint p, Qt::KeyboardModifiers mods) {
  if (core::LayerSet* layers = document_.Layers();
      toolMode_ == 2 && !Env().astronomy && layers && layers->HasCurrentLayer()) {
    SyncLayerToolMapping(this, layers);
    layers->ToolMouse(4, p, int(mods));
    RefreshProfileDialog(this);
  }
}

// ---- pipette ------------------------------------------------------------------------------------

bool CScopeView::GetPipetteText(QPoint client, QString& text) const {
  text.clear();
  if (toolMode_ != 6) return false;
  const QString lum = LoText("ids_luminance");
  if (IsLiveKind(kind_)) {
    TrelvoSource* s = frame_ ? frame_->EngineSource() : nullptr;
    if (!s) return false;
    const QRect ir = GetImageRect();
    const QPoint doc = client + ScrollPosition();
    if (!ir.contains(doc)) return false;
    const int num = g_captureSizes.zoomNumerator, den = g_captureSizes.zoomDenominator;
    if (num <= 0) return false;
    const int x = int(int64_t(doc.x() - ir.left()) * den / num), y = int(int64_t(doc.y() - ir.top()) * den / num);
    uint16_t rgb[3] = {0, 0, 0};
    if (trelvo_get_pt(s, x, y, rgb) < 0) return false;
    // The single-value text needs both a mono camera and three equal channels; if the channels
    // differ, the full RGB text is shown even for a mono camera.
    const bool mono = IsMonoCamera(frame_->LiveCamera()) && rgb[0] == rgb[1] && rgb[1] == rgb[2];
    // The weights add up to 1, so equal channels give their own value back. RGB 100, 200, 50 gives
    // 29.9 + 117.4 + 5.7 = 153.
    const unsigned l = unsigned(std::lround(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]));
    text = mono ? QString::asprintf("XY: %d, %d\r\n%s: %hu", x, y, qUtf8Printable(lum), rgb[0])
                : QString::asprintf("XY: %d, %d\r\nRGB: %hu, %hu, %hu\r\n%s: %u", x, y, rgb[0], rgb[1], rgb[2],
                                    qUtf8Printable(lum), l);
    return true;
  }
  QPoint pt = client;
  if (!document_.Image() || !ClientToImage(pt)) return false;
  const int x = pt.x(), y = pt.y();
  const int bits = document_.Image()->biBitCount;
  const uint8_t* row = document_.Image()->Row(y);
  auto luminance = [](double r, double g, double b) { return unsigned(std::lround(0.299 * r + 0.587 * g + 0.114 * b)); };
  // Depths above 24 are read as three 16-bit values, 6 bytes a pixel; 9 to 16 bits as one 16-bit
  // grey value copied to all three channels.
  if (bits > 24 || (bits > 8 && bits <= 16)) {
    uint16_t v[3];
    if (bits > 24) {
      std::memcpy(v, row + 6 * x, 6);
      std::swap(v[0], v[2]);  // stored blue, green, red
    } else {
      std::memcpy(&v[0], row + 2 * x, 2);
      v[1] = v[2] = v[0];
    }
    text = QString::asprintf("XY: %d, %d\r\nRGB: %hu, %hu, %hu\r\n%s: %u", x, y, v[0], v[1], v[2],
                             qUtf8Printable(lum), luminance(v[0], v[1], v[2]));
    return true;
  }
  uint8_t r = 0, g = 0, b = 0;
  if (bits == 24) {
    b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
  } else if (bits == 8 || bits == 4 || bits == 1) {
    // Packed pixels start at the high bits. At 4 bits, x = 5 is the low half of byte 2; at 1 bit,
    // x = 10 is in byte 1, shifted down by 7 - 2 = 5. The index then picks the colour from the
    // image's table.
    const int index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF : (row[x / 8] >> (7 - x % 8)) & 1;
    const RGBQUAD& q = document_.Image()->Table()[index];
    r = q.rgbRed, g = q.rgbGreen, b = q.rgbBlue;
  } else {
    return true;  // other depths: no text
  }
  text = QString::asprintf("XY: %d, %d\r\nRGB: %u, %u, %u\r\n%s: %u", x, y, unsigned(r), unsigned(g), unsigned(b),
                           qUtf8Printable(lum), luminance(r, g, b));
  return true;
}

// ---- drag out -----

CScopeView::DragRun& CScopeView::DragRunner() {
  // The runner is kept once for the program and handed out by reference, so assigning to it
  // replaces how drags are run. Whatever runs takes over the data; here setMimeData passes it to
  // the QDrag, which Qt deletes itself.
  static DragRun run = [](QWidget* source, QMimeData* data) {
    auto* drag = new QDrag(source);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
  };
  return run;
}

QMimeData* CScopeView::MakeDragData() const {
  if (!IsLiveKind(kind_)) return MakeImageMimeData(document_.Image());
  if (!frame_) return nullptr;
  // A live drag carries no pixels, only which frame and what to grab: bytes 0 to 3 hold the low 32
  // bits of the frame's handle, bytes 4 to 7 the grab kind, both little endian. A still thus ends
  // in 01 00 00 00.
  QByteArray block(8, 0);
  const uint32_t handle = uint32_t(reinterpret_cast<uintptr_t>(ui::HandleOf(frame_)));
  qToLittleEndian<uint32_t>(handle, block.data());
  qToLittleEndian<uint32_t>(uint32_t(grabKind_), block.data() + 4);
  auto* data = new QMimeData;
  data->setData(kPrivateDragFormat, block);
  return data;
}
