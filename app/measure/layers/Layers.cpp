/*
 * Keeps the measurement objects of the image views in layers and sets, and spreads the news of
 * their changes. A set owns its layers and a layer owns its objects, while groups and the
 * selection hold plain pointers, which must go before the objects do. A change is reported on two
 * paths: CallChangeCallback reaches the set's owner, NotifyMeasureChanged the registered listeners
 * and the hook. Invalidate marks a set dirty, and its next Paint lays out the labels again before
 * drawing. One registry, shared by all sets, holds the open sets, the current one and the
 * listeners.
 */
#include "app/measure/layers/Layers.h"
#include "app/core/Dpi.h"

#include "app/core/MulDiv.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/settings/MeasureModule.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

// Owns nothing: a set enters itself in its constructor and leaves in its destructor, and listeners
// must unregister before they go. `current` is null when no set is active.
struct LayerRegistry {
  std::vector<CLayerSet*> sets;
  CLayerSet* current = nullptr;
  std::vector<MeasureChangeListener*> listeners;
};

// Built on first use, so it is ready however early a set or listener registers.
LayerRegistry& Registry() {
  static LayerRegistry r;
  return r;
}

// Orders by address, which only serves to compare two selections regardless of their order.
std::vector<Mobj*> Sorted(std::vector<Mobj*> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// ---- hub ----

void AddMeasureChangeListener(MeasureChangeListener* listener) {
  auto& l = Registry().listeners;
  // A second registration is ignored, so a listener is told once per change and one removal is
  // enough.
  if (listener && std::find(l.begin(), l.end(), listener) == l.end()) l.push_back(listener);
}

void RemoveMeasureChangeListener(MeasureChangeListener* listener) {
  auto& l = Registry().listeners;
  l.erase(std::remove(l.begin(), l.end(), listener), l.end());
}

// A null set stands for a change that concerns all sets and is never silenced. A set that is
// loading or has no view is.
bool MeasureChangeSilenced(const CLayerSet* set) { return set && (set->loading || !set->View()); }

void NotifyMeasureChanged(int code, CLayerSet* set, void* extra) {
  if (MeasureChangeSilenced(set)) return;
  // A settings change (units, decimals, fonts) alters every set's labels.
  if (!set)
    for (CLayerSet* s : Registry().sets) s->dirty = true;
  // Set before the listeners run, so that CurrentLayerSet() already gives them the loaded set.
  if (code == kChangeBlockLoaded && set) Registry().current = set;
  // A listener may go away while it is told (a pane closing): walk a copy.
  const auto listeners = Registry().listeners;
  for (MeasureChangeListener* l : listeners) {
    const auto& now = Registry().listeners;
    // Checked against the live list for each listener: one removed earlier in this round is not
    // called through a dangling pointer, and one added during the round waits for the next change.
    if (std::find(now.begin(), now.end(), l) != now.end()) l->OnMeasureChanged(set, code, extra);
  }
  CallMeasureChangeHook(code, set ? set->View() : nullptr, extra);
}

// This is the live vector: making or destroying a set while walking it invalidates the walk.
const std::vector<CLayerSet*>& AllLayerSets() { return Registry().sets; }
CLayerSet* CurrentLayerSet() { return Registry().current; }
// Switches silently; OnActiveLayerSetChanged is the way that also tells the listeners.
void SetCurrentLayerSet(CLayerSet* set) { Registry().current = set; }

namespace {

void TellActiveSetChanged() {
  const auto listeners = Registry().listeners;
  for (MeasureChangeListener* l : listeners) {
    const auto& now = Registry().listeners;
    if (std::find(now.begin(), now.end(), l) != now.end()) l->OnActiveSetChanged();
  }
}

}  // namespace

void OnActiveLayerSetChanged(const QWidget* view) {
  // A view without a layer set, or a null view, gives null here, so the listeners learn that no
  // set is active.
  CLayerSet* set = FindLayerSetOfView(view);
  if (set == Registry().current) return;
  Registry().current = set;
  TellActiveSetChanged();
}

void ClearLayersCommand(CLayerSet* set, bool objectsOnly) {
  if (!set) return;
  if (ui::MessageBox(LoText(objectsOnly ? "ids_layerclearobj" : "ids_layerclear"), ui::Icon::Question,
                     ui::Buttons::YesNo, set->View()) != ui::IDYES)
    return;
  // Neither call notifies anybody, so the owner, the listeners and the view are told once below.
  if (objectsOnly) set->ClearObjects();
  else set->RemoveAllLayers();
  set->CallChangeCallback();
  NotifyMeasureChanged(kChangeLayersCleared, set, nullptr);
  set->Invalidate();
}

CLayerSet* FindLayerSetOfView(const QWidget* view) {
  // Without this test a null view would match the first set that has no view.
  if (!view) return nullptr;
  for (CLayerSet* s : Registry().sets)
    if (s->View() == view) return s;
  return nullptr;
}

QString BackgroundLayerName() { return LoText("ids_layerbackground"); }

// ---- groups ----

CMobjGroup::CMobjGroup() : labelColor(measureDefaults.Label_Color) {}

bool CMobjGroup::Contains(const Mobj* object) const {
  return std::find(members.begin(), members.end(), object) != members.end();
}

// ---- view state ----

bool CLayerViewState::IsSelected(const Mobj* object) const {
  return std::find(selection.begin(), selection.end(), object) != selection.end();
}

bool CLayerViewState::ContainsGroup(const CMobjGroup& group) const {
  // Without members the loop below would find nothing missing and report an empty group as
  // selected.
  if (group.members.empty()) return false;
  for (Mobj* m : group.members)
    if (!IsSelected(m)) return false;
  return true;
}

// Takes the selection as it was before the change and compares it without regard to order: going
// from {a, b} to {b, a} sends nothing. The second code follows only when something is selected.
void CLayerViewState::NotifyIfChanged(std::vector<Mobj*> before, bool notify) {
  if (!notify || Sorted(std::move(before)) == Sorted(selection)) return;
  NotifyMeasureChanged(kChangeSelection, set_, set_->View());
  if (!selection.empty()) NotifyMeasureChanged(kChangeSelectionNotEmpty, set_, nullptr);
}

// A null object with `add` false empties the selection. With `wholeGroup`, picking one member
// takes in all the members of its group.
void CLayerViewState::SetSelection(Mobj* object, bool notify, bool add, bool wholeGroup) {
  // Copied before ClearSelection, as NotifyIfChanged needs the old state.
  auto before = selection;
  if (!add) ClearSelection();
  if (object) {
    const CMobjGroup* g = wholeGroup && object->owner ? object->owner->FindGroupOf(object) : nullptr;
    if (g && !g->members.empty()) {
      for (Mobj* m : g->members)
        if (!IsSelected(m)) selection.push_back(m);
    } else if (!IsSelected(object)) {
      selection.push_back(object);
    }
    set_->Invalidate();
  }
  NotifyIfChanged(std::move(before), notify);
}

void CLayerViewState::SelectObject(Mobj* object, bool notify, bool add, bool wholeGroup) {
  // An object already selected leaves everything as it is, even with `add` false: with {a, b}
  // selected, choosing b keeps both. SetSelection would reduce the selection to b, or to b's
  // group.
  if (object ? IsSelected(object) : selection.empty()) return;
  SetSelection(object, notify, add, wholeGroup);
}

void CLayerViewState::SelectGroup(const CMobjGroup& group) {
  // Other objects selected along with the group stay selected in this case; otherwise the group
  // replaces the selection.
  if (ContainsGroup(group)) return;
  auto before = selection;
  selection.clear();
  for (Mobj* m : group.members)
    if (!IsSelected(m)) selection.push_back(m);
  set_->Invalidate();
  NotifyIfChanged(std::move(before), true);
}

// Takes out this object alone; other members of its group stay selected.
void CLayerViewState::Deselect(Mobj* object) {
  auto it = std::find(selection.begin(), selection.end(), object);
  if (it == selection.end()) return;
  auto before = selection;
  selection.erase(it);
  set_->Invalidate();
  NotifyIfChanged(std::move(before), true);
}

// Sends no notification: SetSelection compares the states afterwards, and other callers have to
// tell the listeners themselves.
void CLayerViewState::ClearSelection() {
  if (!selection.empty()) set_->Invalidate();
  selection.clear();
}

void CLayerViewState::SelectInRect(const MRect& imageRect, bool add) {
  CLayer* layer = set_->CurrentLayer();
  if (!layer) return;
  auto before = selection;
  // The selection only grows here. `add` is handed on as SetSelection's `wholeGroup`: when true,
  // one member inside the rectangle brings in its whole group. Notification is off for the single
  // steps, so listeners hear of the result once.
  for (const auto& o : layer->Objects())
    if (o->IsInsideRect(imageRect) && !IsSelected(o.get())) SetSelection(o.get(), false, true, add);
  NotifyIfChanged(std::move(before), true);
}

// Null means the whole selection; an object that is not selected is ignored.
void CLayerViewState::RefreshObject(Mobj* object) {
  if (selection.empty()) return;
  if (object) {
    if (!IsSelected(object)) return;
    if (object->owner) object->owner->OnObjectChanged(object);
    object->OnGeometryChanged(false, true);
    return;
  }
  // A copy, since the calls in the loop reach the owner and could change the selection being
  // walked.
  const auto selected = selection;
  const bool several = selected.size() >= 2;
  for (Mobj* o : selected) {
    if (o->owner) o->owner->OnObjectChanged(o);
    o->OnGeometryChanged(false, !several);
  }
  if (several) {
    // One message stands for all the changed objects, so its record names no single layer or
    // object and carries -1 for both.
    MeasureChangeRecord record{false, -1, -1};
    NotifyMeasureChanged(kChangeGeometry, set_, &record);
  }
}

// ---- layer ----

CLayer::CLayer(CLayerSet* set) : set_(set) {}

CLayer::~CLayer() {
  // Nothing may keep pointing at objects that go.
  if (set_)
    for (const auto& o : objects_) {
      // Reaches into the set's view state, which must therefore outlive the layers;
      // CLayerSet::Clear sees to that by removing them early.
      auto& sel = set_->ViewState().selection;
      sel.erase(std::remove(sel.begin(), sel.end(), o.get()), sel.end());
    }
}

// Cuts the name to at most 63 UTF-16 units.
void CLayer::SetName(const std::u16string& name) { name_ = name.substr(0, 63); }

// Takes ownership without telling the listeners, which is AddObject's part. The returned pointer
// stays valid while the list grows, as the vector moves only the owning pointers and not the
// objects.
Mobj* CLayer::AppendObject(std::unique_ptr<Mobj> object) {
  if (!object) return nullptr;
  object->owner = this;
  object->paintBoundsGeneration = 0;
  FilterLabelMask(object->labelMix, object->GetShapeKind());
  objects_.push_back(std::move(object));
  // Emptied whenever objects are added, deleted or reordered.
  nameNumbers_.clear();
  // Its label is placed at the next painting.
  if (set_) set_->dirty = true;
  return objects_.back().get();
}

Mobj* CLayer::AddObject(std::unique_ptr<Mobj> object) {
  Mobj* o = AppendObject(std::move(object));
  if (o) NotifyMeasureChanged(kChangeObjectAdded, set_, nullptr);
  return o;
}

// Deletes without notification or redraw; RemoveObject adds both. A group holding the object is
// dissolved as a whole, and its other members stay as single objects.
void CLayer::DeleteObject(Mobj* object) {
  // Every group holding it goes (a damaged paste must not leave one pointing at it).
  groups_.erase(std::remove_if(groups_.begin(), groups_.end(), [&](const CMobjGroup& g) { return g.Contains(object); }),
                groups_.end());
  if (set_) {
    auto& sel = set_->ViewState().selection;
    sel.erase(std::remove(sel.begin(), sel.end(), object), sel.end());
  }
  auto it = std::find_if(objects_.begin(), objects_.end(), [&](const auto& p) { return p.get() == object; });
  // This frees the object, so groups and selection had to let go of it above.
  if (it != objects_.end()) objects_.erase(it);
  nameNumbers_.clear();
}

void CLayer::RemoveObject(Mobj* object) {
  if (!object) return;
  // Comes before the deletion so that listeners told of the new selection run while the object
  // still exists.
  if (set_) set_->ViewState().Deselect(object);
  DeleteObject(object);
  if (set_) set_->Invalidate();
  NotifyMeasureChanged(kChangeObjectRemoved, set_, nullptr);
}

int CLayer::IndexOfObject(const Mobj* object) const {
  for (size_t i = 0; i < objects_.size(); ++i)
    if (objects_[i].get() == object) return int(i);
  return -1;
}

Mobj* CLayer::HitTestObject(QPoint imagePoint) const {
  // Later objects are drawn over earlier ones, so the search starts at the end and finds the
  // topmost first.
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
    if ((*it)->HitTest(imagePoint)) return it->get();
  return nullptr;
}

Mobj* CLayer::HitTestObjectLabel(QPoint viewPoint, int* part) const {
  // CLayerSet::Paint lays out visible layers only, so the label rectangles of a hidden one may be
  // out of date.
  if (!visible) return nullptr;
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
    if ((*it)->IsLabelShown() && (*it)->HitTestLabel(viewPoint, part)) return it->get();
  return nullptr;
}

// The result points into the group vector and is good only until a group is added or removed.
CMobjGroup* CLayer::FindGroupOf(const Mobj* object) {
  for (auto& g : groups_)
    if (g.Contains(object)) return &g;
  return nullptr;
}

const CMobjGroup* CLayer::FindGroupOf(const Mobj* object) const {
  for (const auto& g : groups_)
    if (g.Contains(object)) return &g;
  return nullptr;
}

// A change in a hidden layer is still reported to the owner but needs no redraw.
int CLayer::OnObjectChanged(Mobj* object) {
  if (visible && object && set_) set_->Invalidate();
  if (set_) set_->CallChangeCallback();
  return 0;
}

// Moves the selected object, or its whole group, within the drawing order. Order 0 puts it at the
// end of the list and so on top, 1 at the start, 2 one step up and 3 one step down. With a, b, c,
// d and b selected, order 2 gives a, c, b, d.
void CLayer::OrderSelected(int order) {
  if (!set_) return;
  const auto& sel = set_->ViewState().selection;
  if (sel.empty()) return;
  Mobj* moved = sel.front();
  std::vector<Mobj*> block{moved};
  // The first selected object decides: its group moves even if only part of it is selected.
  // Several objects without such a group are not moved.
  if (const CMobjGroup* g = FindGroupOf(moved); g && !g->members.empty()) block = g->members;
  else if (sel.size() != 1) return;
  const auto inBlock = [&](const Mobj* o) { return std::find(block.begin(), block.end(), o) != block.end(); };
  // Take the block out, in member order.
  std::vector<std::unique_ptr<Mobj>> taken, rest;
  int firstPos = -1, lastPos = -1;
  for (size_t i = 0; i < objects_.size(); ++i)
    if (inBlock(objects_[i].get())) {
      if (firstPos < 0) firstPos = int(i);
      lastPos = int(i);
    }
  if (firstPos < 0) return;
  // The neighbour for up/down, in the list without the block.
  Mobj* neighbour = nullptr;
  // Starts after the block's last object, so scattered members are passed too. If the neighbour is
  // grouped, its group's last member becomes the target and the block does not land inside that
  // group: with a, b, c, d and c, d grouped, b moves to the end.
  if (order == 2) {
    for (size_t i = size_t(lastPos) + 1; i < objects_.size() && !neighbour; ++i)
      if (!inBlock(objects_[i].get())) neighbour = objects_[i].get();
    if (neighbour)
      if (const CMobjGroup* g = FindGroupOf(neighbour); g && !g->members.empty()) neighbour = g->members.back();
  } else if (order == 3) {
    // The mirror case: the search runs down from the block's first object, and a grouped neighbour
    // is replaced by its group's first member.
    for (int i = firstPos - 1; i >= 0 && !neighbour; --i)
      if (!inBlock(objects_[size_t(i)].get())) neighbour = objects_[size_t(i)].get();
    if (neighbour)
      if (const CMobjGroup* g = FindGroupOf(neighbour); g && !g->members.empty()) neighbour = g->members.front();
  }
  // Up or down without a neighbour means the block is already at that end, and the list stays as
  // it is.
  const bool moves = order == 0 || order == 1 || neighbour;
  if (moves) {
    // Walking the members outside and the objects inside puts `taken` in member order. The
    // moved-out slots become null, which the next loop uses to gather the rest.
    for (Mobj* m : block)
      for (auto& p : objects_)
        if (p.get() == m) taken.push_back(std::move(p));
    for (auto& p : objects_)
      if (p) rest.push_back(std::move(p));
    objects_.clear();
    nameNumbers_.clear();
    if (order == 1) {
      for (auto& p : taken) objects_.push_back(std::move(p));
      for (auto& p : rest) objects_.push_back(std::move(p));
    } else if (order == 0) {
      for (auto& p : rest) objects_.push_back(std::move(p));
      for (auto& p : taken) objects_.push_back(std::move(p));
    } else {
      // The block goes in right before the neighbour for down and right after it for up.
      for (auto& p : rest) {
        const bool here = p.get() == neighbour;
        if (here && order == 3)
          for (auto& t : taken) objects_.push_back(std::move(t));
        objects_.push_back(std::move(p));
        if (here && order == 2)
          for (auto& t : taken) objects_.push_back(std::move(t));
      }
    }
  }
  int index = set_->IndexOfLayer(this);
  NotifyMeasureChanged(kChangeZOrder, set_, &index);
  set_->Invalidate();
  // Either branch reports to the owner once, since OnObjectChanged makes that call itself.
  if (order <= 1) OnObjectChanged(moved);
  else set_->CallChangeCallback();
}

// Needs at least two selected objects, all of this layer and none of them in a group, so combining
// never puts an object into two groups.
bool CLayer::CombineSelected() {
  if (!set_) return false;
  const auto& sel = set_->ViewState().selection;
  if (sel.size() < 2) return false;
  for (Mobj* m : sel)
    if (m->owner != this || FindGroupOf(m)) return false;
  CMobjGroup g;
  g.showLabel = 1;
  // Members keep the order in which they were selected; OrderSelected later stacks them in that
  // order.
  g.members = sel;
  groups_.push_back(std::move(g));
  // A new group is a change the user must be asked to keep.
  set_->CallChangeCallback();
  set_->Invalidate();
  MeasureChangeRecord record{true, set_->IndexOfLayer(this), IndexOfObject(sel.front())};
  NotifyMeasureChanged(kChangeProperty, set_, &record);
  return true;
}

bool CLayer::UncombineSelected() {
  if (!set_) return false;
  const auto& sel = set_->ViewState().selection;
  if (sel.empty()) return false;
  const size_t before = groups_.size();
  // A group is dissolved when its first member is selected; selecting only other members leaves
  // it. The objects and the selection stay.
  groups_.erase(std::remove_if(groups_.begin(), groups_.end(),
                               [&](const CMobjGroup& g) { return !g.members.empty() && set_->ViewState().IsSelected(g.members.front()); }),
                groups_.end());
  if (groups_.size() == before) return false;
  set_->CallChangeCallback();
  set_->Invalidate();
  MeasureChangeRecord record{true, set_->IndexOfLayer(this), IndexOfObject(sel.front())};
  NotifyMeasureChanged(kChangeProperty, set_, &record);
  return true;
}

// Gives text only when the label is switched on and "name" is among its keys. Paint skips a group
// whose text is empty.
QString CLayer::BuildGroupLabelText(const CMobjGroup& group) const {
  if (!group.showLabel) return QString();
  QString text;
  const bool named = std::find(group.labelKeys.begin(), group.labelKeys.end(), "name") != group.labelKeys.end();
  if (named) text = QString::fromStdU16String(group.name);
  return text;
}

// The mean of the members' label base points plus the group's offset, in image coordinates, then
// zoomed. For (10, 20) and (30, 40), offset (5, 0) and zoom 2:1 it is (25, 30), giving (50, 60).
// Scrolling is not included; Paint adds it for the stored rectangle.
QPoint CLayer::GetGroupLabelAnchor(const CMobjGroup& group) const {
  if (group.members.empty() || !set_) return {};
  int64_t x = 0, y = 0;
  for (const Mobj* m : group.members) {
    const QPoint p = m->GetLabelBasePoint();
    x += p.x(), y += p.y();
  }
  const int64_t n = int64_t(group.members.size());
  const auto& vs = set_->ViewState();
  return QPoint(MulDiv(x / n + group.labelOffset.x(), vs.zoomNum, vs.zoomDen),
                MulDiv(y / n + group.labelOffset.y(), vs.zoomNum, vs.zoomDen));
}

void CLayer::UpdateLabelRects() {
  // Labels are laid out as they are drawn, with the drawing of their texts left out.
  QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
  // The tiny image only gives DrawLabel a painter to work with.
  QPainter p(&scratch);
  const bool measuring = set_ && set_->measuringLabels;
  if (set_) set_->measuringLabels = true;
  for (const auto& o : objects_) o->DrawLabel(p, false);
  // Puts the earlier value back instead of false, so a call made while measuring does not end it.
  if (set_) set_->measuringLabels = measuring;
}

void CLayer::ScrollLabelRects(QPoint delta) {
  for (const auto& o : objects_) {
    // An empty rectangle marks a label without a place and must not be moved.
    if (!o->labelRect.isEmpty()) o->labelRect.translate(delta);
    if (!o->labelBounds.isEmpty()) o->labelBounds.translate(delta);
  }
  for (auto& g : groups_)
    if (!g.labelRect.isEmpty()) g.labelRect.translate(delta);
}

void CLayer::Paint(QPainter& painter, bool output, bool handles) {
  // On the screen only what meets the exposed area is drawn: a shape by its bounds, its labels
  // where they were laid out, its handles when selected.
  const bool cull = !output && painter.hasClipping();
  const QRect clip = cull ? painter.clipBoundingRect().toAlignedRect() : QRect();
  const bool anySelected = handles && set_ && !set_->ViewState().selection.empty();
  for (const auto& o : objects_) {
    const bool selected = anySelected && set_->ViewState().IsSelected(o.get());
    if (cull) {
      const QRect area = o->GetPaintArea(selected);
      // An empty area says nothing about where the object lies, so it is drawn to be on the safe
      // side.
      if (!area.isEmpty() && !area.intersects(clip)) continue;
    }
    o->Draw(painter, output);
    if (selected) o->DrawHandles(painter);
  }
  // Group labels follow after all objects of the layer and so lie above them.
  for (auto& g : groups_) {
    const QString text = BuildGroupLabelText(g);
    if (text.isEmpty()) continue;
    painter.save();
    const QFont& font = output && set_ && set_->outputFont ? *set_->outputFont : LabelFont();
    painter.setFont(font);
    painter.setPen(ColourOf(g.labelColor));
    // Drawn from the image's corner; kept in view coordinates for hit tests.
    const QRect r(GetGroupLabelAnchor(g), QFontMetrics(font).size(0, text));
    // Stored even if the text is then skipped as outside the clip, so hit tests have a current
    // rectangle.
    g.labelRect = set_ ? r.translated(set_->ViewState().scroll) : r;
    if (!cull || r.adjusted(-2, -2, 2, 2).intersects(clip)) painter.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
    painter.restore();
  }
}

// ---- set ----

CLayerSet::CLayerSet(QWidget* view, LayerSetOwner* owner) : view_(view), owner_(owner) {
  Registry().sets.push_back(this);
  // Silenced by NotifyMeasureChanged if the set was made without a view.
  NotifyMeasureChanged(kChangeSetCreated, this, this);
}

CLayerSet::~CLayerSet() {
  // Read first, because Clear already resets the current set.
  const bool wasCurrent = Registry().current == this;
  Clear();
  auto& sets = Registry().sets;
  // The set leaves the registry before the listeners are told, so they cannot find it there any
  // more.
  sets.erase(std::remove(sets.begin(), sets.end(), this), sets.end());
  if (Registry().current == this) Registry().current = nullptr;
  // The panes must not keep showing a set that is gone.
  if (wasCurrent) TellActiveSetChanged();
}

void CLayerSet::CallChangeCallback() const {
  if (owner_) owner_->MeasurementsChanged();
}

void CLayerSet::Clear() {
  if (Registry().current == this) Registry().current = nullptr;
  // Sent while the layers still exist, so listeners can let go of what they hold from them.
  NotifyMeasureChanged(kChangeSetCleared, this, this);
  current_ = -1;
  name.clear();
  // Emptied before the layers go, since it points at their objects. The layers' destructors still
  // use the view state, so they must run here, while it is alive.
  viewState_.selection.clear();
  while (!layers_.empty()) layers_.pop_back();
  viewState_.selectedPart = viewState_.descriptorIndex = -1;
}

void CLayerSet::ClearObjects() {
  viewState_.selection.clear();
  viewState_.selectedPart = viewState_.descriptorIndex = -1;
  for (auto& l : layers_) {
    // With the groups gone first, the deletions below have none to search; taking objects from the
    // back avoids shifting the list.
    l->Groups().clear();
    while (!l->Objects().empty()) l->DeleteObject(l->Objects().back().get());
  }
}

CLayer* CLayerSet::GetLayer(int index) const {
  // Any index out of range gives null, including the -1 that stands for no current layer.
  return index >= 0 && index < LayerCount() ? layers_[size_t(index)].get() : nullptr;
}

bool CLayerSet::IsLayerVisible(int index) const {
  const CLayer* l = GetLayer(index);
  return l && l->visible;
}

int CLayerSet::IndexOfLayer(const CLayer* layer) const {
  for (size_t i = 0; i < layers_.size(); ++i)
    if (layers_[i].get() == layer) return int(i);
  return -1;
}

// Adds the layer without notification and without making it current; AddLayer does both.
CLayer* CLayerSet::AppendLayer(std::unique_ptr<CLayer> layer) {
  layers_.push_back(std::move(layer));
  return layers_.back().get();
}

CLayer* CLayerSet::AddLayer(const std::u16string* layerName) {
  auto layer = std::make_unique<CLayer>(this);
  if (layerName) layer->SetName(*layerName);
  CLayer* l = AppendLayer(std::move(layer));
  int index = LayerCount() - 1;
  // Listeners hear of the new layer before it becomes current. The owner is told through
  // SetCurrentLayer, which never returns early here because the index is new.
  NotifyMeasureChanged(kChangeLayerAdded, this, &index);
  SetCurrentLayer(index);
  return l;
}

// Unlike Clear it keeps the set's name and its place as current set, and it sends nothing.
void CLayerSet::RemoveAllLayers() {
  viewState_.selection.clear();
  viewState_.selectedPart = viewState_.descriptorIndex = -1;
  current_ = -1;
  while (!layers_.empty()) layers_.pop_back();
}

bool CLayerSet::RemoveLayer(int index, bool interactive) {
  if (layers_.empty()) {
    if (interactive) ui::MessageBox(LoText("ids_only1layer"), ui::Icon::Error, ui::Buttons::Ok, view_);
    return false;
  }
  if (index < 0 || index >= LayerCount()) return false;
  // The current layer is refused, so current_ cannot be left pointing at a removed one.
  if (index == current_) {
    if (interactive) ui::MessageBox(LoText("ids_removecurrent"), ui::Icon::Error, ui::Buttons::Ok, view_);
    return false;
  }
  if (interactive &&
      ui::MessageBox(LoText("ids_removelayer"), ui::Icon::Question, ui::Buttons::YesNo, view_) != ui::IDYES)
    return false;
  // Has to come before the erase, after which the layer's visibility can no longer be read.
  if (layers_[size_t(index)]->visible) Invalidate();
  layers_.erase(layers_.begin() + index);
  // Keeps the same layer current: with layer 2 current, removing layer 0 makes it 1.
  if (index < current_) --current_;
  NotifyMeasureChanged(kChangeLayerRemoved, this, &index);
  CallChangeCallback();
  return true;
}

void CLayerSet::SetCurrentLayer(int index) {
  if (index == current_) return;
  // The selection belongs to the layer being left, so it is dropped and announced first.
  if (current_ >= 0 && !viewState_.selection.empty()) {
    viewState_.selection.clear();
    NotifyMeasureChanged(kChangeSelection, this, view_);
    Invalidate();
  }
  // Old and new index for the listeners. The second is set again below, as an index out of range
  // becomes -1: from layer 1 to index 9 of three layers sends {1, -1}.
  int pair[2] = {current_, index};
  if (index < 0 || index >= LayerCount()) {
    current_ = -1;
  } else {
    current_ = index;
    // The current layer is made visible here, and ToggleLayerVisibility refuses to hide it.
    if (!layers_[size_t(index)]->visible) {
      layers_[size_t(index)]->visible = true;
      Invalidate();
    }
  }
  pair[1] = current_;
  CallChangeCallback();
  NotifyMeasureChanged(kChangeCurrentLayer, this, pair);
}

bool CLayerSet::ToggleLayerVisibility(int index) {
  if (index == current_ || index < 0 || index >= LayerCount()) return false;
  layers_[size_t(index)]->visible = !layers_[size_t(index)]->visible;
  Invalidate();
  CallChangeCallback();
  NotifyMeasureChanged(kChangeLayerVisibility, this, &index);
  return true;
}

void CLayerSet::RenameLayer(int index, const std::u16string& layerName) {
  CLayer* l = GetLayer(index);
  if (!l) return;
  l->SetName(layerName);
  CallChangeCallback();
  // A rename redraws the list; it adds no row.
  NotifyMeasureChanged(kChangeLayerRenamed, this, &index);
}

// Of several layers with the same name the first is found. On false, `index` still tells two cases
// apart: -1 for the background's name, -2 for an unknown one.
bool CLayerSet::FindLayerByName(const std::u16string& layerName, int& index) const {
  for (size_t i = 0; i < layers_.size(); ++i)
    if (layers_[i]->Name() == layerName) {
      index = int(i);
      return true;
    }
  index = QString::fromStdU16String(layerName) == BackgroundLayerName() ? -1 : -2;
  return false;
}

int CLayerSet::CountObjects() const {
  int n = 0;
  for (const auto& l : layers_) n += int(l->Objects().size());
  return n;
}

Mobj* CLayerSet::AddObjectToCurrentLayer(std::unique_ptr<Mobj> object) {
  CLayer* l = CurrentLayer();
  // Without a current layer the object passed in is destroyed on return.
  if (!l) return nullptr;
  Mobj* o = l->AddObject(std::move(object));
  CallChangeCallback();
  return o;
}

void CLayerSet::SelectAll() {
  CLayer* l = CurrentLayer();
  if (!l) return;
  std::vector<Mobj*> all;
  for (const auto& o : l->Objects()) all.push_back(o.get());
  // This comparison heeds order: the same objects selected in another order are replaced by the
  // list in layer order.
  if (all == viewState_.selection) return;
  viewState_.selection = std::move(all);
  NotifyMeasureChanged(kChangeSelection, this, view_);
  if (!viewState_.selection.empty()) NotifyMeasureChanged(kChangeSelectionNotEmpty, this, nullptr);
  Invalidate();
}

void CLayerSet::AttachImage() {
  for (auto& l : layers_)
    for (const auto& o : l->Objects()) o->OnGeometryChanged(false, false);
  NotifyMeasureChanged(kChangeImageAttached, this, nullptr);
}

void CLayerSet::TranslateObjects(int dx, int dy) {
  if (layers_.empty() || (dx == 0 && dy == 0)) return;
  for (auto& l : layers_)
    for (const auto& o : l->Objects()) o->Translate(dx, dy);
  NotifyMeasureChanged(24, this, this);
}

int CLayerSet::GetSelectedDescriptor(core::MobjDescriptor& out) const {
  // Cleared first, so a caller that gets -1 is left with an empty descriptor. The index counts
  // within the selection, not within the layer.
  out.Clear();
  const int index = viewState_.descriptorIndex;
  const std::vector<Mobj*>& selection = viewState_.selection;
  if (!CurrentLayer() || index < 0 || size_t(index) >= selection.size()) return -1;
  selection[size_t(index)]->GetDescriptor(out);
  return index;
}

QRect CLayerSet::ImageToScreenRect(const MRect& r) const {
  const int n = viewState_.zoomNum, d = viewState_.zoomDen;
  const QPoint s = viewState_.scroll;
  const int l = MulDiv(r.left, n, d) + s.x(), t = MulDiv(r.top, n, d) + s.y();
  const int rr = MulDiv(r.right, n, d) + s.x(), b = MulDiv(r.bottom, n, d) + s.y();
  // QRect's corner constructor includes the bottom right point, hence the -1. Left 10 and right 20
  // at zoom 2:1 without scroll cover 20 to 39, a width of 20.
  return QRect(QPoint(l, t), QPoint(rr - 1, b - 1));
}

QPoint CLayerSet::ScreenToImagePoint(QPoint p) const {
  const int n = viewState_.zoomNum, d = viewState_.zoomDen;
  // Guards the division by the zoom; without a usable zoom the point comes back unchanged.
  if (n <= 0 || d <= 0) return p;
  // Takes the scroll off before undoing the zoom: x 50 with scroll 10 at 2:1 gives 20.
  return QPoint(MulDiv(p.x() - viewState_.scroll.x(), d, n), MulDiv(p.y() - viewState_.scroll.y(), d, n));
}

// All four edges count as inside, so with left 0 and right 100 both x 0 and x 100 pass.
bool CLayerSet::IsPointInImage(QPoint imagePoint) const {
  return imagePoint.x() >= imageRect.left && imagePoint.x() <= imageRect.right && imagePoint.y() >= imageRect.top &&
         imagePoint.y() <= imageRect.bottom;
}

void CLayerSet::Invalidate() {
  dirty = true;
  // A scroll area shows its contents in its viewport, so that is the widget to repaint.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(view_)) area->viewport()->update();
  else if (view_) view_->update();
}

// Moves the stored rectangles along with the view, which spares a new layout.
void CLayerSet::ScrollLabelRects(QPoint delta) {
  if (delta.isNull()) return;
  for (auto& l : layers_) l->ScrollLabelRects(delta);
}

void CLayerSet::Paint(QPainter& painter) {
  if (dirty) {
    ++layoutGeneration;
    // Every shown label is placed before the drawing skips what lies outside the clip.
    for (auto& l : layers_)
      if (l->visible) l->UpdateLabelRects();
    // Cleared only after the layout, so changes made dirty by it do not cause another one.
    dirty = false;
  }
  // The objects set their own pens and fonts: the caller's painter state comes back whole.
  painter.save();
  for (auto& l : layers_)
    if (l->visible) l->Paint(painter, false, true);
  painter.restore();
}

void CLayerSet::PaintForOutput(QPainter& painter, int labelSize, int weight) {
  QFont font = LabelFont();
  // Turns points into pixels: size 12 at 96 dpi gives 16. Qt needs a pixel size above zero, hence
  // the minimum of 1.
  font.setPixelSize(std::max(1, MulDiv(labelSize, ScreenDpiY(), 72)));
  font.setWeight(weight == 1 ? QFont::Bold : weight == 2 ? QFont::Black : QFont::Normal);
  // Points at a local font, so it must be reset before this method returns.
  outputFont = &font;
  painter.save();
  for (auto& l : layers_) l->Paint(painter, true, false);
  painter.restore();
  outputFont = nullptr;
  // The labels were placed for the output: the screen places them anew.
  dirty = true;
}
