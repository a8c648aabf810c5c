// Layer menu, zoom steps, wheel, middle button and touch gestures of the view, its scroll steps,
// the frame's ruler origin, the modified mark's neighbours and the custom measurement entries.
#include <QGestureEvent>
#include <QLineF>
#include <QPinchGesture>
#include <QPanGesture>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/measure/settings/Definitions.h"
#include "app/shell/Profile.h"
#include "app/view/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewLayers.h"
#include "platform/trelvo/Trelvo.h"

namespace {

constexpr uint32_t kZoomIn = 30981, kZoomOut = 30982, kCustomTool = 31620;

struct LayerRow {
  uint32_t id;
  LayerAction action;
};
constexpr LayerRow kLayerRows[] = {
    {31105, LayerAction::kRemove},  {31104, LayerAction::kShowHide}, {31106, LayerAction::kCurrent},
    {30505, LayerAction::kNew},     {30503, LayerAction::kRename},   {31579, LayerAction::kCombine},
    {31580, LayerAction::kUncombine}, {31588, LayerAction::kExport}, {31587, LayerAction::kImport},
};

const LayerRow* LayerRowOf(uint32_t id) {
  for (const LayerRow& r : kLayerRows)
    if (r.id == id) return &r;
  return nullptr;
}

int LayerCount(const CScopeView* v) { return TheLayerSetLink().layerCount ? TheLayerSetLink().layerCount(v) : 0; }
int ObjectCount(const CScopeView* v) { return TheLayerSetLink().objectCount ? TheLayerSetLink().objectCount(v) : 0; }
LayerSelection SelectionOf(const CScopeView* v) {
  return TheLayerSetLink().selection ? TheLayerSetLink().selection(v) : LayerSelection{};
}

bool LayerActionEnabled(const CScopeView* v, LayerAction a) {
  switch (a) {
    case LayerAction::kRemove:
    case LayerAction::kShowHide:
    case LayerAction::kCurrent: return LayerCount(v) > 0;
    case LayerAction::kRename: return LayerCount(v) > 0 && SelectionOf(v).hasCurrentLayer;
    case LayerAction::kCombine: return CanCombineSelection(SelectionOf(v));
    case LayerAction::kUncombine: return CanUncombineSelection(SelectionOf(v));
    case LayerAction::kExport: return ObjectCount(v) > 0;
    case LayerAction::kNew:
    case LayerAction::kImport: return true;
  }
  return false;
}

const MeasureTypeDefinition* CustomEntry(size_t i) {
  return measureTypeList && i < measureTypeList->size() ? &(*measureTypeList)[i] : nullptr;
}

struct KeeperEntry {
  QPointer<QObject> window;
  std::function<void(CScopeView*)> drop;
};
std::vector<KeeperEntry>& Keepers() {
  static std::vector<KeeperEntry> list;
  return list;
}

}  // namespace

LayerSetLink& TheLayerSetLink() {
  static LayerSetLink link;
  return link;
}

CustomMeasureTool& TheCustomMeasureTool() {
  static CustomMeasureTool tool;
  return tool;
}

ImageCopyLink& TheImageCopyLink() {
  static ImageCopyLink link;
  return link;
}

void RegisterImageCopyKeeper(QObject* window, std::function<void(CScopeView*)> drop) {
  if (window && drop) Keepers().push_back({window, std::move(drop)});
}

bool CanCombineSelection(const LayerSelection& s) {
  if (!s.hasCurrentLayer || s.selected.size() < 2) return false;
  return std::none_of(s.selected.begin(), s.selected.end(), [](const LayerObjectRef& o) { return o.group >= 0; });
}

bool CanUncombineSelection(const LayerSelection& s) {
  if (s.selected.empty()) return false;
  const int g = s.selected.front().group;
  if (g < 0 || size_t(g) >= s.groups.size() || !s.groups[size_t(g)].leadingLinkNull) return false;
  std::vector<uint32_t> members = s.groups[size_t(g)].members, selected;
  for (const LayerObjectRef& o : s.selected) selected.push_back(o.id);
  std::sort(members.begin(), members.end());
  std::sort(selected.begin(), selected.end());
  return members == selected;
}

int PinchZoomStep(int distanceChange, int screenHeight) {
  if (screenHeight <= 0) return 0;
  return int(int64_t(distanceChange) * 200 / screenHeight / 10) * 10;
}

int ZoomPercentOf(int32_t num, int32_t den) { return den == 0 ? 100 : int(double(num) / den * 100); }

// ---- commands ------------------------------------------------------------------------------

bool CScopeView::OnLayerZoomCommand(uint32_t id) {
  if (id == kZoomIn || id == kZoomOut) {
    StepZoom(id == kZoomIn);
    return true;
  }
  if (const LayerRow* r = LayerRowOf(id)) {
    if (!LayerActionEnabled(this, r->action) || !TheLayerSetLink().run) return true;
    // Combine and Uncombine act on more than one selected object only.
    const bool grouping = r->action == LayerAction::kCombine || r->action == LayerAction::kUncombine;
    if (grouping && SelectionOf(this).selected.size() < 2) return true;
    TheLayerSetLink().run(this, r->action);
    return true;
  }
  if (id >= kFirstCustomMeasureCommand && id <= kLastCustomMeasureCommand) {
    const MeasureTypeDefinition* entry = CustomEntry(id - kFirstCustomMeasureCommand);
    if (!entry) return true;
    CustomMeasureTool& tool = TheCustomMeasureTool();
    if (g_currentToolKind != 0 && g_currentToolKind != 1) tool.previousType = g_currentToolKind;
    g_currentToolKind = kCustomMeasureType;
    tool.x = tool.y = int32_t(0x80000000);
    tool.index = int(id - kFirstCustomMeasureCommand);
    tool.name = entry->name;
    tool.key = entry->guid;
    SetToolMode(2);
    viewport()->update();
    return true;
  }
  return false;
}

CScopeView::CommandState CScopeView::LayerZoomCommandState(uint32_t id) const {
  if (const LayerRow* r = LayerRowOf(id)) return {LayerActionEnabled(this, r->action), false};
  if (id == kCustomTool) {
    const bool enabled = HasSource();
    return {enabled, enabled && g_currentToolKind == kCustomMeasureType};
  }
  if (id >= kFirstCustomMeasureCommand && id <= kLastCustomMeasureCommand) {
    const MeasureTypeDefinition* entry = CustomEntry(id - kFirstCustomMeasureCommand);
    const bool enabled = entry && SelectionOf(this).hasCurrentLayer;
    const CustomMeasureTool& tool = TheCustomMeasureTool();
    return {enabled, enabled && toolMode_ == 2 && g_currentToolKind == kCustomMeasureType && tool.key == entry->guid};
  }
  return {false, false, false};
}

// ---- wheel, middle button and gestures ------------------------------------------------------

void CScopeView::wheelEvent(QWheelEvent* e) {
  const int delta = e->angleDelta().y();
  const int ctrlZoom = Env().profile ? Env().profile->GetInt("Settings", "CtrlZoom", 1) : 1;
  if (delta != 0 && (ctrlZoom == 0 || (e->modifiers() & Qt::ControlModifier))) {
    StepZoom(delta > 0);
    e->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(e);
}

void CScopeView::OnMiddleButtonDown(Qt::KeyboardModifiers mods) {
  if (mods & (Qt::ShiftModifier | Qt::ControlModifier)) {
    if (IsLiveKind(kind_)) {
      if (GetLiveImageWidth() > 0 && GetLiveImageHeight() > 0) SetLiveZoom(100, 100, false);
    } else if (image_) {
      SetZoomRatio(100, 100);
    }
    return;
  }
  ZoomToFit(-3);
}

bool CScopeView::OnGestureZoom(int distanceChange, bool begin) {
  if (begin) return false;
  const QScreen* s = screen();
  const int step = PinchZoomStep(distanceChange, s ? s->geometry().height() : 0);
  if (step == 0) return false;
  const int p = ZoomPercentOf(zoomNum_, zoomDen_);
  if (step + p > 0) {
    if (IsLiveKind(kind_)) SetLiveZoom(100, step + p, false);
    else ApplyZoomPercent(step + p);
  }
  return true;
}

bool CScopeView::OnGesturePan(QPoint from, QPoint to) {
  if (from == to) return false;
  ScrollBy(to.x() - from.x(), to.y() - from.y());
  return true;
}

bool CScopeView::HandleGesture(QGestureEvent* e) {
  bool handled = false;
  if (auto* pinch = static_cast<QPinchGesture*>(e->gesture(Qt::PinchGesture))) {
    // The change of the finger distance since the last pinch event.
    const bool begin = pinch->state() == Qt::GestureStarted;
    const int d = begin ? 0 : int(std::lround(touchDistance_ - pinchDistance_));
    pinchDistance_ = touchDistance_;
    if (OnGestureZoom(d, begin)) e->accept(pinch), handled = true;
  }
  if (auto* pan = static_cast<QPanGesture*>(e->gesture(Qt::PanGesture))) {
    if (OnGesturePan(pan->lastOffset().toPoint(), pan->offset().toPoint())) e->accept(pan), handled = true;
  }
  return handled;
}

bool CScopeView::viewportEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate: {
      const auto& points = static_cast<QTouchEvent*>(e)->points();
      if (points.size() >= 2) touchDistance_ = QLineF(points[0].position(), points[1].position()).length();
      break;
    }
    case QEvent::Gesture:
      if (HandleGesture(static_cast<QGestureEvent*>(e))) return true;
      break;
    default: break;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

// ---- scroll steps, frame offset, caches ------------------------------------------------------

void CScopeView::UpdateScrollSteps() {
  const QSize client = viewport()->size();
  const struct {
    QScrollBar* bar;
    int page;
  } bars[] = {{horizontalScrollBar(), client.width()}, {verticalScrollBar(), client.height()}};
  for (const auto& b : bars) {
    // Only bars the window shows; a page under 20 pixels keeps the old steps.
    if (b.bar->maximum() <= b.bar->minimum() || b.page < 20) continue;
    b.bar->setPageStep(b.page / 2);
    b.bar->setSingleStep(b.page / 20);
  }
}

void CScopeView::NotifyFrameClientOffset(int x, int y) {
  if (!frame_) return;
  const QPoint client = viewport()->geometry().topLeft();
  ui::Send(frame_, 1224, WPARAM(x + client.x()), LPARAM(y + client.y()));
}

void CScopeView::InvalidateImageCaches() {
  InvalidateCaches();
  if (kind_ != kStill) return;
  if (TheImageCopyLink().refreshThumbnail) TheImageCopyLink().refreshThumbnail(this);
  std::erase_if(Keepers(), [](const KeeperEntry& k) { return k.window.isNull(); });
  // A keeper may register or go while it drops its copy.
  const std::vector<KeeperEntry> keepers = Keepers();
  for (const KeeperEntry& k : keepers)
    if (k.window) k.drop(this);
}
