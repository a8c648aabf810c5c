// The view's measurement layer set and the other services the Edit commands, the .tft reader and
// the calibration commands call in subsystems that are not part of the program yet. Unset, each
// does nothing or answers "none".
#pragma once

#include <QString>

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
  // Both rulers of the frame measure in this calibration.
  std::function<void(CScopeFrame*, double)> setRulersCalibration;
  // SER views: the view's reader, and the step to its next frame.
  std::function<SerReader*(CScopeView*)> serReader;
  std::function<void(CScopeView*)> nextFrame;
};
LayerSetSeams& TheLayerSetSeams();
