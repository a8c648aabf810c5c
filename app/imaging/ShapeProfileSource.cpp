/*
 * Finds the one shape whose profile is to be drawn and copies its kind and vertices. Registration
 * hands over the function itself, so view, layer and selection are looked up anew at each call.
 */
#include "app/imaging/ShapeProfileSource.h"

#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/view/ProfileSamples.h"
#include "app/view/ScopeView.h"

namespace {

bool SelectedProfileObject(const CScopeView* view, ProfileObject& out) {
  if (!view) return false;
  const auto* layers = dynamic_cast<const DocumentLayerSet*>(view->Document().Layers());
  if (!layers) return false;
  const CLayerSet& set = layers->Set();
  const CLayer* layer = set.CurrentLayer();
  const std::vector<Mobj*>& selection = set.ViewState().selection;
  // The selection belongs to the whole set, so its object may lie on another layer than the
  // current one; a negative index rejects that.
  if (!layer || selection.size() != 1 || layer->IndexOfObject(selection[0]) < 0) return false;
  const Mobj* object = selection[0];
  if (const auto* r = dynamic_cast<const Rect*>(object)) {
    if (!r->IsLineKind()) return false;
    out.kind = 2;
    out.vertices = {r->P1(), r->P2()};
    return true;
  }
  if (const auto* p = dynamic_cast<const Poly*>(object)) {
    const int kind = int(p->shapeTag);
    if (!IsProfileKind(kind)) return false;
    out.kind = kind;
    out.vertices = p->points;
    return true;
  }
  return false;
}

}  // namespace

void RegisterShapeProfileSource() { SetProfileObjectSource(&SelectedProfileObject); }
