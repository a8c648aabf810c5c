// The measurement tools: what a view's mouse and key input does in measurement mode. One tool
// object per class (the tool of the current measurement type gets the input); creation tools
// build one object click by click, the select tool selects, moves and reshapes. The process-wide
// state is the current type (g_currentToolKind), the previous creation type of the right-button
// toggle and the view in creation (g_placementWindow). User-interface thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>

#include "app/measure/tools/ToolSlots.h"

#include <cstdint>
#include <memory>

class CLayer;
class CLayerSet;
class Mobj;
class QPainter;
class QRubberBand;

// Mouse key flags the tools take: the left and right buttons, Shift, Ctrl; and the cancel bit of
// a button release that ends a creation.
constexpr uint32_t kMkLButton = 1, kMkRButton = 2, kMkShift = 4, kMkControl = 8, kMkCancel = 0x4000;
// Virtual key codes of the keys the tools handle.
constexpr int kVkDelete = 46, kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40, kVkA = 'A';

class CTool {
 public:
  CTool() { RegisterToolSlot(&object, true); }
  virtual ~CTool() { UnregisterToolSlot(&object); }
  CTool(const CTool&) = delete;
  CTool& operator=(const CTool&) = delete;
  // `view` is the set's view; points are client points of its viewport.
  virtual void OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) { (void)set, (void)flags, (void)p; }
  virtual void OnLButtonUp(CLayerSet& set, uint32_t flags, QPoint p) { (void)set, (void)flags, (void)p; }
  virtual void OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) { (void)set, (void)flags, (void)p; }
  // Removes an object under construction, else toggles between Object Select and the last
  // creation tool.
  virtual void OnRButtonDown(CLayerSet& set, uint32_t flags, QPoint p);
  virtual void OnRButtonUp(CLayerSet& set, uint32_t flags, QPoint p) { (void)set, (void)flags, (void)p; }
  // Delete, Ctrl+A and the arrows (the key's repeat count as the step); true when handled.
  virtual bool OnKeyDown(CLayerSet& set, int key, int step, uint32_t flags);
  // Drawn after the layers (a live view's rubber band).
  virtual void DrawOverlay(QPainter& painter) { (void)painter; }

  // The object under construction (already in its layer and selected), and its set.
  Mobj* object = nullptr;
  CLayerSet* objectSet = nullptr;

  // The object is ended: the view in creation goes, the object gets its finished notice.
  void Finish();
  // The object under construction is removed from its layer.
  void RemoveObject();

 protected:
  // A creation click's common rules: false outside the client area (ignored) or outside the
  // image (a warning beep); else the image point.
  static bool CreationPoint(CLayerSet& set, QPoint p, QPoint& image);
  // Adds a new object to the current layer, selects it alone and makes it the tool's object.
  bool Start(CLayerSet& set, std::unique_ptr<Mobj> made);
  // The measurement cursor inside the client area and the image.
  static void ShowMeasureCursor(CLayerSet& set, QPoint p, bool testClient = true);
  // The object being made follows the mouse inside the image.
  void TrackCreationMove(CLayerSet& set, uint32_t flags, QPoint p);
};

// Angles, two-line constructions, circles and the three-point lines: one click per point.
class CClickTool : public CTool {
 public:
  void OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) override { TrackCreationMove(set, flags, p); }
};

// Rectangles, two-point ellipses, lines and arrows: the second click finishes.
class CRectTool : public CTool {
 public:
  void OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) override { TrackCreationMove(set, flags, p); }
};

class CPointTool : public CTool {
 public:
  void OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) override;
};

// Texts: two corners, then the text dialog; a text left empty is removed.
class CTextTool : public CRectTool {
 public:
  void OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
};

// Two-line constructions: a right click ends the open-ended lists.
class CLine2Tool : public CClickTool {
 public:
  void OnRButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
};

class CPolyTool : public CTool {
 public:
  void OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnLButtonUp(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnRButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
  bool OnKeyDown(CLayerSet& set, int key, int step, uint32_t flags) override;

  bool buttonDown = false;
  QPoint lastPoint{INT32_MIN, INT32_MIN};
  int dragVertex = 0;
};

class CSelectTool : public CTool {
 public:
  CSelectTool() { RegisterToolSlot(&target, false); }
  ~CSelectTool() override { UnregisterToolSlot(&target); }
  enum Mode { kIdle = 0, kRubberBand = 1, kMoveSelection = 2, kDragHandle = 3, kMovePart = 4, kMoveLabel = 5,
              kMoveGroupLabel = 6 };
  void OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnLButtonUp(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) override;
  void DrawOverlay(QPainter& painter) override;
  // The drag ends as a release would end it.
  void EndDrag(CLayerSet& set);

  Mobj* target = nullptr;
  bool buttonDown = false;
  bool bandVisible = false;
  int number = -1;
  uint32_t pressFlags = 0;
  int mode = kIdle;
  QPoint start, current, lastImage;
  CLayerSet* dragSet = nullptr;
  QPointer<QRubberBand> band;

 private:
  QRect BandRect() const { return QRect(start, current).normalized(); }
};

// The user-defined types (type 44): each input goes to the tool of the armed type's current
// shape; each finished shape joins the layer's open group, the last one completes it. The state
// is the shared TheCustomMeasureTool().
class CMeaobjTool : public CTool {
 public:
  void OnLButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnLButtonUp(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnMouseMove(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnRButtonDown(CLayerSet& set, uint32_t flags, QPoint p) override;
  void OnRButtonUp(CLayerSet& set, uint32_t flags, QPoint p) override;
  bool OnKeyDown(CLayerSet& set, int key, int step, uint32_t flags) override;
  // The object the shape tool held before the event (null when the event finished nothing).
  void OnShapeFinished(Mobj* shape, CTool* shapeTool, CLayerSet& set);
  // The open group goes; restarts the type when a shape had been drawn, else disarms.
  void Cancel(CLayerSet& set);
  // No type armed any more; the group being drawn goes.
  void Disarm();
  // The set the open group is drawn in.
  CLayerSet* drawingSet = nullptr;
};

// The tool of the current measurement type.
CTool* GetCurrentMeasureTool();
// The tool of a measurement type (the base tool, which creates nothing, for types without one).
CTool* MeasureToolOf(int type);
// A view's tool command chose a type: the last creation type is kept for the right-button
// toggle; an unfinished object of any tool is given up.
void SetCurrentMeasureTool(int type);
// The previous type of the right-button toggle.
int PreviousMeasureType();
// The measurement panes were reset: the current tool is left for Object Select (no tool stays
// none), its unfinished object given up.
void LeaveCurrentMeasureTool();
// Every tool's object under construction in the set's current layer is removed, a select drag
// ends.
void CancelMeasureCreation(CLayerSet& set);
// Objects under construction in other sets than this one are removed.
void CancelMeasureCreationsOutside(CLayerSet& set);
// Whether the active view repaints continuously (a live view): the rubber band is then drawn
// by the overlay step of its painting.
void SetLiveViewActive(bool live);
// Tool state as at start-up (tests).
void ResetMeasureToolsForTest();

// Qt keyboard modifiers as the tools' key flags.
uint32_t ToolFlagsOfModifiers(int modifiers);
