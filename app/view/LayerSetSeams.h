// The view's measurement layer set and the other services the Edit commands, the .tft reader and
// the calibration commands call in subsystems that are not part of the program yet. Unset, each
// does nothing or answers "none".
#pragma once

#include <QPoint>
#include <QString>
#include <Qt>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

class CScopeView;
class CScopeFrame;
class QWidget;
class SerReader;

struct LayerSetSeams {
  // Current layer index (-1: none), whether the current layer exists, selected objects, layers.
  std::function<int(const CScopeView*)> currentLayerIndex;
  std::function<bool(const CScopeView*)> hasCurrentLayer;
  std::function<int(const CScopeView*)> selectedCount;
  std::function<int(const CScopeView*)> layerCount;
  // The current layer's selected objects go (to the clipboard first when `copy`; `ask` asks).
  std::function<void(CScopeView*, bool copy, bool ask)> deleteSelected;
  // The current layer's selected objects (all when none is selected) to the clipboard.
  std::function<void(CScopeView*, QWidget* window)> copyObjects;
  std::function<void(CScopeView*)> pasteFromClipboard;
  std::function<void(CScopeView*)> addLayer;
  // The measurement clipboard format is on the clipboard.
  std::function<bool()> clipboardHasObjects;
  // The measurement block from the open file's position, or from a buffer.
  std::function<void(CScopeView*, FILE*)> readFromFile;
  std::function<void(CScopeView*, const uint8_t*, size_t)> deserialize;
  // Calibration (pixels per metre) and name of the layer set.
  std::function<double(const CScopeView*)> resolution;
  std::function<void(CScopeView*, double)> setResolution;
  std::function<void(CScopeView*, const QString&)> setName;

  // A segmentation is attached to the view (its calibration is then fixed).
  std::function<bool(const CScopeView*)> segmentationAttached;
  // The layer set's image rectangle is empty (no layer set: true); the objects it holds.
  std::function<bool(const CScopeView*)> imageRectEmpty;
  std::function<int(const CScopeView*)> objectCount;
  // Scale Bar: asks length and unit and adds a bar centred on the image point; false: cancelled.
  std::function<bool(CScopeView*, double x, double y)> addScaleBar;
  // The objects of the current layer: how many; all of them selected; none of them selected.
  std::function<int(const CScopeView*)> currentLayerObjectCount;
  std::function<void(CScopeView*)> selectAllObjects;
  std::function<void(CScopeView*)> deselectObjects;
  // Z order of the current layer's selected objects: 0 top, 1 bottom, 2 up, 3 down.
  std::function<void(CScopeView*, int order)> orderSelected;

  // The current measurement tool's mouse input at a client point of the view: 0 left button
  // down, 1 move, 2 left button up, 3 right button down, 4 right button up.
  std::function<void(CScopeView*, int event, QPoint client, Qt::KeyboardModifiers mods)> toolMouse;
  // The layer labels follow the objects (Object Select); a layer becomes current.
  std::function<void(CScopeView*)> refreshLabels;
  std::function<void(CScopeView*, int index)> setCurrentLayer;

  // A measurement object being drawn on the view is given up.
  std::function<void(CScopeView*)> cancelCreation;

  // SER views: the view's reader, and the step to its next frame.
  std::function<SerReader*(CScopeView*)> serReader;
  std::function<void(CScopeView*)> nextFrame;
};
LayerSetSeams& TheLayerSetSeams();
