// What the image view's Layer menu, zoom gestures and custom measurement entries need: the
// enable rules of Combine and Uncombine on the document's layer set (none until a module
// provides it: no layers, nothing runs), the custom measurement tool's state and the pinch
// arithmetic.
#pragma once

#include <QPoint>
#include <Qt>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/LayerSet.h"
#include "app/core/MeasureToolState.h"

class CScopeView;
namespace core {
class ModuleRegistry;
}

// The view's commands: layer menu (forwarded to the layer set), zoom in and out, the custom
// measurement entries and the custom tool (state only). False when the id is not one of them.
bool OnLayerZoomCommand(CScopeView* view, uint32_t id);
bool UpdateLayerZoomCommand(const CScopeView* view, uint32_t id, bool& enabled, bool& checked);
// Their command rows, for the start-up list.
void RegisterLayerZoomCommands(core::ModuleRegistry& registry);
// Wheel (Settings\CtrlZoom), middle button and touch gestures of the view's client area.
void InstallViewInput(CScopeView* view);
void OnMiddleButtonDown(CScopeView* view, Qt::KeyboardModifiers mods);
// Distance change of a pinch in pixels, and a pan; false when not handled.
bool OnGestureZoom(CScopeView* view, int distanceChange, bool begin);
bool OnGesturePan(CScopeView* view, QPoint from, QPoint to);
// Page and line steps of the shown scroll bars in proportion to the window.
void UpdateScrollSteps(CScopeView* view);
// Tells the frame (message 1224) where the image origin lies in its client area.
void NotifyFrameClientOffset(CScopeView* view, int x, int y);
// The display copy goes, the document tells its image changed, and the copies other windows
// keep of a still image go.
void InvalidateImageCaches(CScopeView* view);

// The layer set maps the view's client points as the view shows the image now (before the
// measurement tools get input).
void SyncLayerToolMapping(const CScopeView* view, core::LayerSet* layers);

// The layer set's view of its selection (app/core/LayerSet.h).
using core::LayerAction;
using core::LayerGroupRef;
using core::LayerObjectRef;
using core::LayerSelection;
// A current layer, two or more selected objects, none of them in a group yet.
bool CanCombineSelection(const LayerSelection& s);
// The first selected object's group is still unlinked and holds exactly the selected objects.
bool CanUncombineSelection(const LayerSelection& s);


// The user-defined types' menu (the Measurements submenu, the toolbar's drop-down), rebuilt:
// one entry per type from command 32000, enabled when the view's set has a current layer, the
// armed type checked when `markArmed` and the view measures; "None" disabled without types.
class QMenu;
void UpdateCustomMeasureMenu(QMenu* menu, const CScopeView* view, bool markArmed);

// Percent step of a pinch whose finger distance changed by d pixels on a screen of the height.
int PinchZoomStep(int distanceChange, int screenHeight);
// The zoom percentage of a ratio (100 when the denominator is 0).
int ZoomPercentOf(int32_t num, int32_t den);

// Windows that keep copies of views' images: each drops its copy of a view (and repaints) when
// the view's image changes.
class QObject;
// The keeper goes with its window.
void RegisterImageCopyKeeper(QObject* window, std::function<void(CScopeView*)> drop);
