// A document's layer set hands its view's measurement-mode input to the current tool.
#include "app/core/MeasureToolState.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/tools/MeasureTools.h"

#include <Qt>
#include <QWidget>

namespace {

// ToolMouse receives these numbers as a plain int, so they must keep matching what its callers
// pass.
enum ToolMouseEvent { kToolLDown = 0, kToolMove = 1, kToolLUp = 2, kToolRDown = 3, kToolRUp = 4 };

// Returns 0 for a key the tools do not take. ToolKey then reports it as unhandled.
int ToolVirtualKeyOf(int key) {
  switch (key) {
    case Qt::Key_Delete: return kVkDelete;
    case Qt::Key_Left: return kVkLeft;
    case Qt::Key_Up: return kVkUp;
    case Qt::Key_Right: return kVkRight;
    case Qt::Key_Down: return kVkDown;
    case Qt::Key_A: return kVkA;
    default: return 0;
  }
}

}  // namespace

void DocumentLayerSet::ToolMouse(int event, QPoint client, int modifiers) {
  if (!set_.CurrentLayer()) return;
  FollowDocument();
  // Modifiers carry no button bits, so the presses add their own below. Moves and releases arrive
  // without any, which is why the tools remember a held button themselves.
  uint32_t flags = ToolFlagsOfModifiers(modifiers);
  CTool* tool = GetCurrentMeasureTool();
  switch (event) {
    case kToolLDown: tool->OnLButtonDown(set_, flags | kMkLButton, client); break;
    case kToolMove: tool->OnMouseMove(set_, flags, client); break;
    case kToolLUp: tool->OnLButtonUp(set_, flags, client); break;
    case kToolRDown: tool->OnRButtonDown(set_, flags | kMkRButton, client); break;
    case kToolRUp: tool->OnRButtonUp(set_, flags, client); break;
    default: break;
  }
}

bool DocumentLayerSet::ToolKey(int key, int repeat, int modifiers) {
  const int vk = ToolVirtualKeyOf(key);
  if (vk == 0 || !set_.CurrentLayer()) return false;
  // A plain A is refused here, before the document is followed; only Ctrl+A reaches the tool.
  if (vk == kVkA && !(modifiers & Qt::ControlModifier)) return false;
  FollowDocument();
  // A repeat count below 1 is raised to 1, so an arrow key has a step of at least one.
  return GetCurrentMeasureTool()->OnKeyDown(set_, vk, repeat < 1 ? 1 : repeat, ToolFlagsOfModifiers(modifiers));
}

void DocumentLayerSet::SetViewMapping(int32_t num, int32_t den, QPoint imageOrigin) {
  // A ratio that is not positive is ignored and the previous mapping stays, because the zoom
  // values are used as divisors.
  if (num <= 0 || den <= 0) return;
  CLayerViewState& vs = set_.ViewState();
  // This compares with the stored mapping, so it must run before the new values are written. A
  // zoom change marks the set dirty; a mere scroll shifts the label rectangles by the difference,
  // for example by -20 when the origin goes from 100 to 80.
  if (vs.zoomNum != num || vs.zoomDen != den) set_.dirty = true;
  else if (!set_.dirty) set_.ScrollLabelRects(imageOrigin - vs.scroll);
  vs.zoomNum = num, vs.zoomDen = den, vs.scroll = imageOrigin;
}

void DocumentLayerSet::CancelCreation() { CancelMeasureCreation(set_); }

// The view is tested first so that a set without a view does not match an empty g_placementWindow.
bool DocumentLayerSet::PlacingObject() const { return set_.View() && g_placementWindow == set_.View(); }
