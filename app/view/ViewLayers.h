// What the image view's Layer menu, zoom gestures and custom measurement entries need: the
// view's measurement layer set as the measurement layers reach it (each slot unset until they
// are part of the program: no layers, nothing runs), the enable rules of Combine and Uncombine,
// the custom measurement tool's state and the pinch arithmetic.
#pragma once

#include <QPoint>
#include <Qt>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
// The display copy, the thumbnail strip's item and the copies other windows keep of the image.
void InvalidateImageCaches(CScopeView* view);

// The selected objects of the current layer in selection order, and the layer's groups.
struct LayerObjectRef {
  uint32_t id;
  int group;  // index into groups, -1 when the object belongs to no group
};
struct LayerGroupRef {
  bool leadingLinkNull;  // the group's leading link field is still null
  std::vector<uint32_t> members;
};
struct LayerSelection {
  bool hasCurrentLayer = false;
  std::vector<LayerObjectRef> selected;
  std::vector<LayerGroupRef> groups;
};
// A current layer, two or more selected objects, none of them in a group yet.
bool CanCombineSelection(const LayerSelection& s);
// The first selected object's group is still unlinked and holds exactly the selected objects.
bool CanUncombineSelection(const LayerSelection& s);

enum class LayerAction { kRemove, kShowHide, kCurrent, kNew, kRename, kCombine, kUncombine, kExport, kImport };
struct LayerSetLink {
  std::function<int(const CScopeView*)> layerCount;
  std::function<int(const CScopeView*)> objectCount;  // objects of all layers
  std::function<LayerSelection(const CScopeView*)> selection;
  // The layer set's dialog or operation for the command (the owner of the dialogs is the main frame).
  std::function<void(CScopeView*, LayerAction)> run;
};
LayerSetLink& TheLayerSetLink();

// The tool state of the custom measurement tool (measurement type 44).
constexpr int kCustomMeasureType = 44;
struct CustomMeasureTool {
  int32_t x = int32_t(0x80000000), y = int32_t(0x80000000);  // no value
  int index = -1;                                             // entry of the user-defined types
  std::u16string name;
  std::string key;
  int previousType = 0;
};
CustomMeasureTool& TheCustomMeasureTool();

// Percent step of a pinch whose finger distance changed by d pixels on a screen of the height.
int PinchZoomStep(int distanceChange, int screenHeight);
// The zoom percentage of a ratio (100 when the denominator is 0).
int ZoomPercentOf(int32_t num, int32_t den);

// Holders of image copies made from views: the thumbnail strip's item of a still image, and
// windows that keep copies of views' images; each drops its copy of a view (and repaints).
class QObject;
struct ImageCopyLink {
  std::function<void(CScopeView*)> refreshThumbnail;
};
ImageCopyLink& TheImageCopyLink();
// The keeper goes with its window.
void RegisterImageCopyKeeper(QObject* window, std::function<void(CScopeView*)> drop);
