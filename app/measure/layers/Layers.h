// The measurement layers of one image: the set (ordered named layers, image rectangle,
// calibration, view state), its layers (owned objects in drawing order and groups of combined
// objects) and the view state (zoom, scroll, selection). Every change ends in one change
// notification. User-interface thread only.
#pragma once

#include "app/measure/objects/Mobj.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class CLayerSet;
struct MeasureTypeDefinition;
struct PackedDib;
class QPainter;
class QWidget;

// Change codes of the notification hub.
enum MeasureChange : int {
  kChangeSetCleared = 0,
  kChangeSetCreated = 1,
  kChangeBlockLoaded = 2,
  kChangeResolution = 3,
  kChangeImageRect = 4,
  kChangeLayerAdded = 5,
  kChangeLayerRemoved = 6,
  kChangeLayerVisibility = 7,
  kChangeCurrentLayer = 8,
  kChangeZOrder = 9,
  kChangeObjectAdded = 10,
  kChangeObjectRemoved = 11,
  kChangeGeometry = 12,
  kChangeProperty = 13,
  kChangeSelection = 14,
  kChangeSelectionNotEmpty = 15,
  kChangeImageAttached = 22,
  kChangeLayerRenamed = 23,
  kChangeObjectFinished = 25,
  kChangeGroupCompleted = 27,
  kChangeLayersCleared = 30,
};

// What an object change carries: the keep flag, the layer's index and the object's (-1: none).
struct MeasureChangeRecord {
  bool keep = true;
  int layer = -1;
  int object = -1;
};

// What change 11 of a deletion carries: how many objects went, the layer's index and their former
// positions in its list (-1: not in it), in selection order.
struct DeletedObjectsRecord {
  int count = 0;
  int layer = -1;
  std::vector<int> positions;
};

// A group of combined objects of one layer; members are not owned.
struct CMobjGroup {
  const std::string* combinationKey = nullptr;
  uint8_t showLabel = 0;
  uint8_t showMemberLabels = 1;
  std::u16string name;
  QRect labelRect;
  QPoint labelOffset;
  COLORREF labelColor;
  std::vector<Mobj*> members;
  std::vector<std::string> labelKeys;
  std::map<std::string, ScriptValue> scriptValueCache;

  CMobjGroup();
  bool Contains(const Mobj* object) const;
};

class CLayerViewState {
 public:
  explicit CLayerViewState(CLayerSet* set) : set_(set) {}
  int zoomNum = 1, zoomDen = 1;
  QPoint scroll;
  std::vector<Mobj*> selection;
  int descriptorIndex = -1;
  int selectedPart = -1;

  bool IsSelected(const Mobj* object) const;
  bool ContainsGroup(const CMobjGroup& group) const;
  // Replaces (or with `add` extends) the selection; whole groups when asked.
  void SetSelection(Mobj* object, bool notify, bool add, bool wholeGroup);
  void SelectObject(Mobj* object, bool notify, bool add, bool wholeGroup);
  void SelectGroup(const CMobjGroup& group);
  void Deselect(Mobj* object);
  void ClearSelection();
  // Selects the objects of the current layer that lie wholly inside the image rectangle.
  void SelectInRect(const MRect& imageRect, bool add);
  // Re-evaluates selected objects after an outside change (null: all of them).
  void RefreshObject(Mobj* object);

 private:
  void NotifyIfChanged(std::vector<Mobj*> before, bool notify);
  CLayerSet* set_;
};

class CLayer {
 public:
  explicit CLayer(CLayerSet* set);
  ~CLayer();
  CLayer(const CLayer&) = delete;
  CLayer& operator=(const CLayer&) = delete;

  CLayerSet* Set() const { return set_; }
  const std::vector<std::unique_ptr<Mobj>>& Objects() const { return objects_; }
  std::vector<CMobjGroup>& Groups() { return groups_; }
  const std::vector<CMobjGroup>& Groups() const { return groups_; }
  const std::u16string& Name() const { return name_; }
  // Cut to 63 units.
  void SetName(const std::u16string& name);
  bool visible = true;

  Mobj* AddObject(std::unique_ptr<Mobj> object);
  // Appends without notification (block readers and paste).
  Mobj* AppendObject(std::unique_ptr<Mobj> object);
  // Dissolves every group holding the object, then destroys it.
  void DeleteObject(Mobj* object);
  // Deselects, deletes, invalidates and tells change 11.
  void RemoveObject(Mobj* object);
  // The one way the selection is deleted (Delete key, Edit > Delete, Edit > Cut): asks unless the
  // deletions are logged, it is a cut, Shift is held or `ask` is false; copies on a cut, logs
  // otherwise while logging is on, then deletes and tells change 11 once. False when nothing went.
  bool DeleteSelectedObjects(bool cut, bool ask, bool shift);
  int IndexOfObject(const Mobj* object) const;
  // The number of the object's automatic name: 1 + the objects before it in the layer whose name
  // prefix has the same text. Kept for the whole layer until its objects change, so naming every
  // object in turn stays linear.
  int AutoNameNumber(const Mobj* object) const;
  Mobj* HitTestObject(QPoint imagePoint) const;
  Mobj* HitTestObjectLabel(QPoint viewPoint, int* part) const;
  CMobjGroup* FindGroupOf(const Mobj* object);
  const CMobjGroup* FindGroupOf(const Mobj* object) const;
  // Calls the set's change callback and repaints the object's view; the callback's answer.
  int OnObjectChanged(Mobj* object);
  // Z order of the selected objects: 0 top, 1 bottom, 2 up, 3 down.
  void OrderSelected(int order);
  // Group of the selected objects (at least two, none in a group yet); true when made.
  bool CombineSelected();
  // Dissolves the groups of the selected objects; true when any went.
  bool UncombineSelected();
  // A user-defined object's shapes: the open group (the last one, still without its label) takes
  // the object, a new one of the type's key opened first when there is none.
  void AddToOpenGroup(Mobj* object, const MeasureTypeDefinition& type);
  CMobjGroup* OpenGroup();
  // The open group is complete: it shows its label from now on.
  void CloseOpenGroup();
  // The open group's members go with it (change 11); nothing without an open group.
  void DiscardOpenGroup();
  QString BuildGroupLabelText(const CMobjGroup& group) const;
  QPoint GetGroupLabelAnchor(const CMobjGroup& group) const;
  // Lays out the label rectangles of the objects and groups.
  void UpdateLabelRects();
  // The laid-out label rectangles follow a scroll of the view by `delta`.
  void ScrollLabelRects(QPoint delta);
  void Paint(QPainter& painter, bool output, bool handles);

 private:
  CLayerSet* set_;
  std::vector<std::unique_ptr<Mobj>> objects_;
  std::vector<CMobjGroup> groups_;
  std::u16string name_;
  // The first member of the group a user-defined object is being drawn into (null: none open).
  const Mobj* openFirst_ = nullptr;
  // AutoNameNumber's numbers by object position (empty: to be counted again) and where the next
  // lookup is expected.
  mutable std::vector<int> nameNumbers_;
  mutable size_t nextNameLookup_ = 0;
  mutable uint32_t namePrefixGeneration_ = 0;
};

// Whoever holds a set (the image document's side) is told when its measurements change, to mark
// them modified.
class LayerSetOwner {
 public:
  virtual ~LayerSetOwner() = default;
  virtual void MeasurementsChanged() = 0;
};

class CLayerSet {
 public:
  // `view` null: the set never notifies (a set without a window). `owner` may be null.
  CLayerSet(QWidget* view, LayerSetOwner* owner);
  ~CLayerSet();
  CLayerSet(const CLayerSet&) = delete;
  CLayerSet& operator=(const CLayerSet&) = delete;

  QWidget* View() const { return view_; }
  void SetView(QWidget* view) { view_ = view; }
  CLayerViewState& ViewState() { return viewState_; }
  const CLayerViewState& ViewState() const { return viewState_; }
  void SetOwner(LayerSetOwner* owner) { owner_ = owner; }
  // Tells the owner (which marks the document's measurements modified).
  void CallChangeCallback() const;

  // Objects and layers go; change 0.
  void Clear();
  // Every layer's objects go; the layers stay.
  void ClearObjects();
  // Every layer goes, none is current; no notification.
  void RemoveAllLayers();
  int LayerCount() const { return int(layers_.size()); }
  CLayer* GetLayer(int index) const;
  bool IsLayerVisible(int index) const;
  CLayer* CurrentLayer() const { return current_ >= 0 ? layers_[size_t(current_)].get() : nullptr; }
  int CurrentIndex() const { return current_; }
  int IndexOfLayer(const CLayer* layer) const;
  CLayer* AddLayer(const std::u16string* name);
  // A layer appended without notification or selection (block readers).
  CLayer* AppendLayer(std::unique_ptr<CLayer> layer);
  // Refused for the current layer and an index out of range; `interactive` says why and asks
  // first.
  bool RemoveLayer(int index, bool interactive = false);
  void SetCurrentLayer(int index);
  // The block reader's current layer: no notification, no selection change.
  void SetCurrentIndexSilently(int index) { current_ = index >= 0 && index < LayerCount() ? index : -1; }
  bool ToggleLayerVisibility(int index);
  void RenameLayer(int index, const std::u16string& name);
  // Index of the layer of that name; -1 for the background's reserved name, -2 when none.
  bool FindLayerByName(const std::u16string& name, int& index) const;
  int CountObjects() const;
  Mobj* AddObjectToCurrentLayer(std::unique_ptr<Mobj> object);
  void SelectAll();
  // The image the objects measure on changed: their cached values go; change 22.
  void AttachImage();
  // Moves every object by (-dx, -dy), without limits.
  void TranslateObjects(int dx, int dy);
  // The descriptor of the selected object at the view state's descriptor index, and that index;
  // -1 with the descriptor cleared without a current layer or when the index is not in the
  // selection.
  int GetSelectedDescriptor(core::MobjDescriptor& out) const;

  // Image rectangle (image pixels) and calibration (image pixels per metre).
  MRect imageRect;
  double resolution = 0;
  int32_t reserved = 0;
  std::u16string name;  // magnification entry, at most 31 units
  bool dirty = true;
  // Counts the layouts of the labels (each painting that found the set dirty): a label's cached
  // text and size hold while it is unchanged.
  uint32_t layoutGeneration = 1;
  // The labels are being placed, not drawn.
  bool measuringLabels = false;
  // The block reader is loading: notifications wait until it is done.
  bool loading = false;
  // Output painting uses its own label font while it runs.
  const QFont* outputFont = nullptr;
  // The document's image slot (null, or holding null: no image); intensities read it.
  PackedDib* const* imageSlot = nullptr;
  const PackedDib* Image() const { return imageSlot ? *imageSlot : nullptr; }

  // View mapping: view = image × num / den + scroll.
  QRect ImageToScreenRect(const MRect& r) const;
  QPoint ScreenToImagePoint(QPoint p) const;
  bool IsPointInImage(QPoint imagePoint) const;
  void Invalidate();
  // Visible layers, their label rectangles laid out first when dirty, with the handles of the
  // selected objects. On a clipped painter only what meets the clip is drawn.
  void Paint(QPainter& painter);
  // The view scrolled by `delta` at the same zoom: the labels move with it, no layout again.
  void ScrollLabelRects(QPoint delta);
  // Every visible-or-not layer for burn-in, without handles, labels at their own size.
  void PaintForOutput(QPainter& painter, int labelSize, int weight);

 private:
  QWidget* view_;
  LayerSetOwner* owner_;
  CLayerViewState viewState_{this};
  std::vector<std::unique_ptr<CLayer>> layers_;
  int current_ = -1;
};

// The localised name of the background row and reserved layer name.
QString BackgroundLayerName();

// Panes and lists that follow the measurement changes.
class MeasureChangeListener {
 public:
  virtual ~MeasureChangeListener() = default;
  virtual void OnMeasureChanged(CLayerSet* set, int code, void* extra) = 0;
  // Another set (or none) became current.
  virtual void OnActiveSetChanged() {}
};
void AddMeasureChangeListener(MeasureChangeListener* listener);
void RemoveMeasureChangeListener(MeasureChangeListener* listener);

// The change hub: the listeners, then the application's hook hear of a change; nothing for a
// set without a window or while its block loads. (The astronomy edition has neither panes nor
// hook.)
void NotifyMeasureChanged(int code, CLayerSet* set, void* extra);
// A change of the set reaches nobody now: it has no window, or its block is loading (callers
// skip building what the change would carry).
bool MeasureChangeSilenced(const CLayerSet* set);
// Sets made in this process, in construction order, and the current one.
const std::vector<CLayerSet*>& AllLayerSets();
CLayerSet* CurrentLayerSet();
void SetCurrentLayerSet(CLayerSet* set);
CLayerSet* FindLayerSetOfView(const QWidget* view);
// The set of the view (null: none) becomes current; nothing when it is already.
void OnActiveLayerSetChanged(const QWidget* view);
// The Layer pane's clear commands: after the user agreed, every layer goes, or with
// `objectsOnly` every object and group while the layers stay; change 30.
void ClearLayersCommand(CLayerSet* set, bool objectsOnly);
