// Layer menu, zoom steps, wheel, middle button and touch gestures of the view, its scroll steps,
// the frame's ruler origin, the modified mark's neighbours and the custom measurement entries.
#include <QLineF>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include "app/camera/FileDialogFilter.h"
#include "app/core/CommandIds.h"
#include "app/core/LayerSet.h"
#include "app/core/ThumbnailStrip.h"
#include "app/core/ViewExtension.h"
#include "app/core/ModuleRegistry.h"
#include "app/measure/settings/Definitions.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/CommandRows.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewLayers.h"
#include "app/view/ViewModules.h"
#include "app/engine/Trelvo.h"
#include "app/widgets/FileDialogs.h"

namespace {

// Runs the layer, zoom and custom measurement commands of the view and turns wheel, middle button
// and touch input into zooming and panning. The command rows at the end send ids to
// OnLayerZoomCommand and UpdateLayerZoomCommand, which share the same lookup and enabling rules,
// so a command shown as disabled also does nothing when run. ViewInput filters the viewport's
// events and calls the gesture functions, which choose between live and still zoom.
// InvalidateImageCaches passes an image change on to the document, the thumbnail strip and the
// registered keepers of image copies.
struct LayerRow {
  uint32_t id;
  LayerAction action;
};
// Ties command ids to layer actions. A new action also needs a case in LayerActionEnabled and a
// row in kLayerZoomCommands to be reachable.
constexpr LayerRow kLayerRows[] = {
    {cmd::kLayerRemove, LayerAction::kRemove},       {cmd::kLayerShowHide, LayerAction::kShowHide},
    {cmd::kLayerCurrent, LayerAction::kCurrent},     {cmd::kLayerNew, LayerAction::kNew},
    {cmd::kLayerRename, LayerAction::kRename},       {cmd::kLayerCombine, LayerAction::kCombine},
    {cmd::kLayerUncombine, LayerAction::kUncombine}, {cmd::kLayerExport, LayerAction::kExport},
    {cmd::kLayerImport, LayerAction::kImport},
};

// Null means the id is no layer command, and callers then go on to their other id ranges.
const LayerRow* LayerRowOf(uint32_t id) {
  for (const LayerRow& r : kLayerRows)
    if (r.id == id) return &r;
  return nullptr;
}

// A view without a layer set counts as having no objects, which disables the export.
int ObjectCount(const CScopeView* v) {
  const core::LayerSet* layers = modules::Layers(v);
  return layers ? layers->ObjectCount() : 0;
}
LayerSelection SelectionOf(const CScopeView* v) {
  const core::LayerSet* layers = modules::Layers(v);
  return layers ? layers->Selection() : LayerSelection{};
}

bool LayerActionEnabled(const CScopeView* v, LayerAction a) {
  // There is no default case, so compilers can warn about an action added without a rule; the
  // false below only catches values outside the enumeration.
  switch (a) {
    case LayerAction::kRemove:
    case LayerAction::kShowHide:
    case LayerAction::kCurrent: return modules::LayerCount(v) > 0;
    case LayerAction::kRename: return modules::LayerCount(v) > 0 && SelectionOf(v).hasCurrentLayer;
    case LayerAction::kCombine: return CanCombineSelection(SelectionOf(v));
    case LayerAction::kUncombine: return CanUncombineSelection(SelectionOf(v));
    case LayerAction::kExport: return ObjectCount(v) > 0;
    case LayerAction::kNew:
    case LayerAction::kImport: return modules::Layers(v) != nullptr;  // the measurement layers are built in
  }
  return false;
}

// Covers a list not yet set as well as an index past its end. The pointer leads into the list
// itself, so it should not be kept beyond the current use.
const MeasureTypeDefinition* CustomEntry(size_t i) {
  return measureTypeList && i < measureTypeList->size() ? &(*measureTypeList)[i] : nullptr;
}

struct KeeperEntry {
  // Becomes null by itself when the window is destroyed, which is how InvalidateImageCaches
  // recognises entries to discard.
  QPointer<QObject> window;
  std::function<void(CScopeView*)> drop;
};
std::vector<KeeperEntry>& Keepers() {
  // Created on first use, so registration does not depend on the order in which static objects are
  // initialised.
  static std::vector<KeeperEntry> list;
  return list;
}

}  // namespace

void RegisterImageCopyKeeper(QObject* window, std::function<void(CScopeView*)> drop) {
  // Calls without a window or a function are ignored. Nothing checks for duplicates: a window
  // registered twice has its function called twice.
  if (window && drop) Keepers().push_back({window, std::move(drop)});
}

bool CanCombineSelection(const LayerSelection& s) {
  // Grouping needs at least two objects, all of them outside any group; a group index of 0 or more
  // marks an object as already grouped.
  if (!s.hasCurrentLayer || s.selected.size() < 2) return false;
  return std::none_of(s.selected.begin(), s.selected.end(), [](const LayerObjectRef& o) { return o.group >= 0; });
}

bool CanUncombineSelection(const LayerSelection& s) {
  if (s.selected.empty()) return false;
  // The first object names the group, and the comparison below proves that the rest belong to it.
  // The index is checked against the group list before use.
  const int g = s.selected.front().group;
  if (g < 0 || size_t(g) >= s.groups.size() || !s.groups[size_t(g)].leadingLinkNull) return false;
  std::vector<uint32_t> members = s.groups[size_t(g)].members, selected;
  for (const LayerObjectRef& o : s.selected) selected.push_back(o.id);
  // Sorting makes the order of selection irrelevant. Members 4, 7, 9 match a selection of 9, 4, 7,
  // but not 4, 7 alone: the group has to be selected completely.
  std::sort(members.begin(), members.end());
  std::sort(selected.begin(), selected.end());
  return members == selected;
}

int PinchZoomStep(int distanceChange, int screenHeight) {
  if (screenHeight <= 0) return 0;
  // Whole tens of percent, cut towards zero in both directions. On a screen 1000 pixels high a
  // change of 60 gives 12 and thus 10, while 49 gives 9 and thus 0. The 64-bit product cannot
  // overflow.
  return int(int64_t(distanceChange) * 200 / screenHeight / 10) * 10;
}

// Cuts the fraction off, so 2/3 reads as 66. A zero denominator counts as 100 percent.
int ZoomPercentOf(int32_t num, int32_t den) { return den == 0 ? 100 : int(double(num) / den * 100); }

// ---- commands ------------------------------------------------------------------------------

bool OnLayerZoomCommand(CScopeView* view, uint32_t id) {
  if (id == cmd::kZoomIn || id == cmd::kZoomOut) {
    id == cmd::kZoomIn ? view->ZoomIn() : view->ZoomOut();
    return true;
  }
  if (const LayerRow* r = LayerRowOf(id)) {
    core::LayerSet* layers = modules::Layers(view);
    // True here means the id was recognised. A disabled action is consumed without effect instead
    // of being offered to another handler.
    if (!LayerActionEnabled(view, r->action) || !layers) return true;
    // Combine and Uncombine act on more than one selected object only.
    const bool grouping = r->action == LayerAction::kCombine || r->action == LayerAction::kUncombine;
    if (grouping && SelectionOf(view).selected.size() < 2) return true;
    if (r->action == LayerAction::kExport || r->action == LayerAction::kImport) {
      // The view asks for the measurement file; the set writes or reads it and says what failed.
      const bool save = r->action == LayerAction::kExport;
      const QString path = AskFilePath(
          view, save, BuildFileDialogFilter(save ? filetypes::kMeasurementExport : filetypes::kMeasurementImport), ".msm");
      // An empty path, as after a cancelled dialog, ends the command quietly.
      if (path.isEmpty()) return true;
      if (save) layers->ExportToFile(path);
      else layers->ImportFromFile(path);
      return true;
    }
    layers->Run(r->action);
    return true;
  }
  if (id >= cmd::kCustomMeasureFirst && id <= cmd::kCustomMeasureLast) {
    // The ids of this range run parallel to the list of measurement types, so the distance from
    // the first id is the list index. An id without an entry is consumed without effect.
    const MeasureTypeDefinition* entry = CustomEntry(id - cmd::kCustomMeasureFirst);
    if (!entry) return true;
    CustomMeasureTool& tool = TheCustomMeasureTool();
    // Remembers the tool that was active before. Kinds 0 and 1 are not stored, so an earlier
    // previousType survives them.
    if (g_currentToolKind != 0 && g_currentToolKind != 1) tool.previousType = g_currentToolKind;
    g_currentToolKind = kCustomMeasureType;
    // Resets both coordinates to the smallest 32-bit value, so that no position from an earlier
    // use remains.
    tool.x = tool.y = int32_t(0x80000000);
    tool.index = int(id - cmd::kCustomMeasureFirst);
    tool.shape = 0;
    tool.name = entry->name;
    // UpdateLayerZoomCommand compares this key, not the index, to find the entry to check.
    tool.key = entry->guid;
    // Tool mode 2 and kCustomMeasureType together are what make the chosen entry appear checked.
    view->SetToolMode(2);
    view->viewport()->update();
    return true;
  }
  return false;
}

bool UpdateLayerZoomCommand(const CScopeView* view, uint32_t id, bool& enabled, bool& checked) {
  // Cleared for every id, whereas enabled is written only for ids handled here; when the result is
  // false the caller's value of enabled is untouched.
  checked = false;
  if (const LayerRow* r = LayerRowOf(id)) {
    enabled = LayerActionEnabled(view, r->action);
    return true;
  }
  if (id == cmd::kCustomMeasureTool) {
    enabled = view->HasSource();
    checked = enabled && g_currentToolKind == kCustomMeasureType;
    return true;
  }
  if (id >= cmd::kCustomMeasureFirst && id <= cmd::kCustomMeasureLast) {
    const MeasureTypeDefinition* entry = CustomEntry(id - cmd::kCustomMeasureFirst);
    // Besides an existing entry, a current layer is required. OnLayerZoomCommand itself checks
    // only for the entry.
    enabled = entry && SelectionOf(view).hasCurrentLayer;
    checked = enabled && view->ToolMode() == 2 && g_currentToolKind == kCustomMeasureType &&
              TheCustomMeasureTool().key == entry->guid;
    return true;
  }
  return false;
}

// ---- wheel, middle button and gestures ------------------------------------------------------

void OnMiddleButtonDown(CScopeView* view, Qt::KeyboardModifiers mods) {
  // With Shift or Ctrl the view goes to 100 percent, provided there is a live size or an image;
  // without either key it fits the image.
  if (mods & (Qt::ShiftModifier | Qt::ControlModifier)) {
    if (IsLiveKind(view->Kind())) {
      if (GetLiveImageWidth() > 0 && GetLiveImageHeight() > 0) view->SetLiveZoom(100, 100, false);
    } else if (view->Image()) {
      view->SetZoomRatio(100, 100);
    }
    return;
  }
  view->ZoomToFit(-3);
}

bool OnGestureZoom(CScopeView* view, int distanceChange, bool begin) {
  // The start of a pinch only sets the caller's reference distance, so there is nothing to zoom
  // yet.
  if (begin) return false;
  const QScreen* s = view->screen();
  const int step = PinchZoomStep(distanceChange, s ? s->geometry().height() : 0);
  if (step == 0) return false;
  const int p = ZoomPercentOf(view->ZoomNum(), view->ZoomDen());
  // A step that would reach zero or less is not applied: 10 percent with a step of -20 stays at
  // 10. The result is still true, so the caller moves its reference distance on.
  if (step + p > 0) {
    if (IsLiveKind(view->Kind())) view->SetLiveZoom(100, step + p, false);
    else view->ApplyZoomPercent(step + p);
  }
  return true;
}

bool OnGesturePan(CScopeView* view, QPoint from, QPoint to) {
  // False tells the caller that nothing moved, and a useless scroll is avoided.
  if (from == to) return false;
  view->ScrollBy(to.x() - from.x(), to.y() - from.y());
  return true;
}

namespace {

// Sits in front of the scroll area's own handling of the client area.
class ViewInput : public QObject {
 public:
  // The view is also the QObject parent and deletes the filter with itself, so view_ needs no
  // check for null.
  explicit ViewInput(CScopeView* view) : QObject(view), view_(view) {}

  // Returning true stops Qt from handing the event to the viewport. Everything not wanted here
  // must return false, or normal scrolling and mouse handling would cease.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Wheel: return Wheel(static_cast<QWheelEvent*>(e));
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::MiddleButton) return false;
        OnMiddleButtonDown(view_, m->modifiers());
        return true;
      }
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel: return Touch(static_cast<QTouchEvent*>(e));
      default: return false;
    }
  }

 private:
  bool Wheel(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    const int ctrlZoom = Env().profile ? Env().profile->GetInt("Settings", "CtrlZoom", 1) : 1;
    // With CtrlZoom at its default of 1 the wheel zooms only while Ctrl is held; at 0 it zooms
    // without it. A purely horizontal turn has a vertical delta of 0 and passes through.
    if (delta == 0 || (ctrlZoom != 0 && !(e->modifiers() & Qt::ControlModifier))) return false;  // scrolls
    // Only the sign of the delta counts, so one event makes one zoom step however far the wheel
    // turned.
    delta > 0 ? view_->ZoomIn() : view_->ZoomOut();
    e->accept();
    return true;
  }

  // Touch: two fingers pinch, one finger pans. The pinch counts from the finger distance at
  // its last step that zoomed (at first from where the fingers came down), so that a slow
  // pinch adds up to a step; the pan from the finger's last position.
  bool Touch(QTouchEvent* e) {
    // The fingers still down (an update also lists the one that just left).
    QList<QPointF> points;
    for (const QEventPoint& p : e->points())
      if (p.state() != QEventPoint::Released) points.append(p.position());
    const bool down = e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate;
    if (down && points.size() >= 2) {
      // Ends a pan when the second finger comes down. If a finger later lifts, the pan restarts
      // from the remaining finger's place, so the image does not jump.
      panning_ = false;
      const double distance = QLineF(points[0], points[1]).length();
      if (!pinching_) {
        pinching_ = true;
        pinchDistance_ = distance;
        OnGestureZoom(view_, 0, true);
      } else if (OnGestureZoom(view_, int(std::lround(distance - pinchDistance_)), false)) {
        // Moved only after a step. On a screen 1000 pixels high, a pinch starting at 300 does
        // nothing at 340, since 40 gives 8 percent; at 352 it zooms by 10 and counts on from 352.
        pinchDistance_ = distance;
      }
    } else if (down && points.size() == 1) {
      pinching_ = false;
      const QPoint at = points[0].toPoint();
      // The first event with one finger only notes the position; panning starts with the next.
      if (panning_) OnGesturePan(view_, panFrom_, at);
      panning_ = true;
      panFrom_ = at;
    } else {
      // Reached when the touch ends, is cancelled or has no finger left down, so the next touch
      // begins without an old reference.
      pinching_ = panning_ = false;
    }
    // Taken, so that the rest of the touch comes here too.
    e->accept();
    return true;
  }

  CScopeView* view_;
  // At most one of the two is set at a time: each branch of Touch clears the other.
  bool pinching_ = false, panning_ = false;
  double pinchDistance_ = 0;
  QPoint panFrom_;
};

}  // namespace

void InstallViewInput(CScopeView* view) {
  // Without this attribute Qt does not deliver touch events to the viewport, and the filter would
  // see none.
  view->viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
  view->viewport()->installEventFilter(new ViewInput(view));
}

// ---- scroll steps, frame offset, caches ------------------------------------------------------

void UpdateScrollSteps(CScopeView* view) {
  const QSize client = view->viewport()->size();
  const struct {
    QScrollBar* bar;
    int page;
  } bars[] = {{view->horizontalScrollBar(), client.width()}, {view->verticalScrollBar(), client.height()}};
  for (const auto& b : bars) {
    // Only bars the window shows; a page under 20 pixels keeps the old steps.
    if (b.bar->maximum() <= b.bar->minimum() || b.page < 20) continue;
    // Half the visible size per page and a twentieth per line: 600 pixels give 300 and 30. The
    // lower limit of 20 above keeps the single step from becoming 0.
    b.bar->setPageStep(b.page / 2);
    b.bar->setSingleStep(b.page / 20);
  }
}

void NotifyFrameClientOffset(CScopeView* view, int x, int y) {
  if (!view->Frame()) return;
  // Adds the viewport's place inside the view, because rulers or margins may keep its corner away
  // from the view's own.
  const QPoint client = view->viewport()->geometry().topLeft();
  ui::Send(view->Frame(), 1224, WPARAM(x + client.x()), LPARAM(y + client.y()));
}

void InvalidateImageCaches(CScopeView* view) {
  // Comes first, so that those told below do not meet the old caches when they fetch the image
  // again.
  view->InvalidateCaches();
  // Whoever follows the document (the thumbnail strip's item of the image) hears of the change.
  if (!IsLiveKind(view->Kind())) {
    view->Document().Changed(core::kImageChanged);
    if (core::ThumbnailStrip* strip = EnvService<core::ThumbnailStrip>()) strip->RefreshItem(view);
  }
  // Keepers are told only for views of kind kStill; other kinds stop here.
  if (view->Kind() != kStill) return;
  // Removes entries of destroyed windows, so the list does not grow as windows come and go.
  std::erase_if(Keepers(), [](const KeeperEntry& k) { return k.window.isNull(); });
  // A keeper may register or go while it drops its copy.
  const std::vector<KeeperEntry> keepers = Keepers();
  // The window is tested again for each entry because an earlier drop may have destroyed it since
  // the list was copied.
  for (const KeeperEntry& k : keepers)
    if (k.window) k.drop(view);
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

// Adapts the row's signature to UpdateLayerZoomCommand, which fills the two fields of the state in
// place.
bool UpdateLayerZoomRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  return UpdateLayerZoomCommand(&view, id, state.enabled, state.checked);
}

bool RunLayerZoomRow(CScopeView& view, uint32_t id) { return OnLayerZoomCommand(&view, id); }

// Zoom in and out leave their state to the main frame; the custom tool is a state only.
constexpr core::CommandRow<CScopeView> kLayerZoomCommands[] = {
    {cmd::kZoomIn, nullptr, LeavesCommandState<CScopeView>, RunLayerZoomRow},
    {cmd::kZoomOut, nullptr, LeavesCommandState<CScopeView>, RunLayerZoomRow},
    {cmd::kLayerRemove, nullptr, UpdateLayerZoomRow, RunLayerZoomRow},
    {cmd::kLayerShowHide, nullptr, UpdateLayerZoomRow, RunLayerZoomRow},
    {cmd::kLayerCurrent, nullptr, UpdateLayerZoomRow, RunLayerZoomRow},
    {cmd::kLayerNew, nullptr, UpdateLayerZoomRow, RunLayerZoomRow},
    {cmd::kLayerRename, nullptr, UpdateLayerZoomRow, RunLayerZoomRow},
    {cmd::kLayerCombine, nullptr, UpdateLayerZoomRow, RunLayerZoomRow},
    {cmd::kLayerUncombine, nullptr, UpdateLayerZoomRow, RunLayerZoomRow},
    {cmd::kLayerExport, nullptr, UpdateLayerZoomRow, RunLayerZoomRow},
    {cmd::kLayerImport, nullptr, UpdateLayerZoomRow, RunLayerZoomRow},
    {cmd::kCustomMeasureFirst, nullptr, UpdateLayerZoomRow, RunLayerZoomRow, cmd::kCustomMeasureLast},
    {cmd::kCustomMeasureTool, nullptr, UpdateLayerZoomRow, nullptr},
};

}  // namespace

// The rows are constants with static storage and last for the whole run, so the registry may refer
// to them without copying.
void RegisterLayerZoomCommands(core::ModuleRegistry& registry) { registry.AddCommands(kLayerZoomCommands); }
