// The measurement layers of one image as the views and their commands reach them: a document's
// layer set, made by the MeasurementLayers service. While no module provides that service a
// document has no layer set: no layers, no objects, and the commands that need them stay
// disabled. Every call of a layer set has a default that does nothing and answers "none", so an
// implementer overrides what it has.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/core/MeasurementServices.h"
#include "app/core/MobjDescriptor.h"

class QPainter;
class QWidget;

namespace core {

class ImageDocument;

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

// The Layer menu's dialogs and operations.
enum class LayerAction { kRemove, kShowHide, kCurrent, kNew, kRename, kCombine, kUncombine, kExport, kImport };

class LayerSet {
 public:
  virtual ~LayerSet() = default;

  // The view the set is drawn in and tells its changes from (null: none; a set without a view
  // never tells its changes).
  virtual void AttachView(QWidget* view) { (void)view; }
  // Its view became the active one: the set becomes the one the panes show.
  virtual void MakeCurrent() {}

  // ---- layers and objects ----
  // The current layer's index (-1: none) and whether that layer exists.
  virtual int CurrentLayerIndex() const { return -1; }
  virtual bool HasCurrentLayer() const { return false; }
  virtual int LayerCount() const { return 0; }
  // A measurement tool is placing a multi-click object: input is held to the set's view.
  virtual bool PlacingObject() const { return false; }
  // Objects of all layers; of the current layer; selected ones of the current layer.
  virtual int ObjectCount() const { return 0; }
  virtual int CurrentLayerObjectCount() const { return 0; }
  virtual int SelectedCount() const { return 0; }
  virtual LayerSelection Selection() const { return {}; }
  // Which selected object GetSelectedDescriptor describes (-1: none).
  virtual void SetDescriptorIndex(int index) { (void)index; }
  // The descriptor of the selected object at the descriptor index, and that index; -1 with the
  // descriptor cleared without a current layer or when the index is not in the selection.
  virtual int GetSelectedDescriptor(MobjDescriptor& out) const {
    out.Clear();
    return -1;
  }
  // A visible layer holds an object (the view then paints the set).
  virtual bool HasVisibleObjects() const { return false; }
  // The set's image rectangle is empty (nothing to measure on).
  virtual bool ImageRectEmpty() const { return true; }
  // A segmentation is attached (the image's calibration is then fixed).
  virtual bool SegmentationAttached() const { return false; }
  virtual void AddLayer() {}
  virtual void SetCurrentLayer(int index) { (void)index; }
  // The Layer menu's dialog or operation (the main window owns the dialogs).
  virtual void Run(LayerAction action) { (void)action; }

  // ---- objects of the current layer ----
  // The selected objects go (to the clipboard first when `copy`; `ask` asks first).
  virtual void DeleteSelected(bool copy, bool ask) { (void)copy, (void)ask; }
  // The selected objects (all when none is selected) to the clipboard.
  virtual void CopyObjects(QWidget* window) { (void)window; }
  virtual void PasteFromClipboard() {}
  virtual void SelectAllObjects() {}
  virtual void DeselectObjects() {}
  // Z order of the selected objects: 0 top, 1 bottom, 2 up, 3 down.
  virtual void OrderSelected(int order) { (void)order; }
  // Scale Bar: asks length and unit and adds a bar centred on the image point; false: cancelled.
  virtual bool AddScaleBar(double x, double y) { return (void)x, (void)y, false; }
  // Every object moves by (dx, dy) image pixels (the image was cropped or stepped back); false
  // when nothing moved.
  virtual bool Shift(int dx, int dy) { return (void)dx, (void)dy, false; }

  // ---- the measurement tool ----
  // Mouse input at a client point of the document's view: 0 left button down, 1 move, 2 left
  // button up, 3 right button down, 4 right button up; Qt keyboard modifiers.
  virtual void ToolMouse(int event, QPoint client, int modifiers) { (void)event, (void)client, (void)modifiers; }
  // The view's zoom and the image's corner in its client area, as the tools map their points
  // (the painting hands over the same).
  virtual void SetViewMapping(int32_t num, int32_t den, QPoint imageOrigin) { (void)num, (void)den, (void)imageOrigin; }
  // A key in measurement mode: a Qt key, the key's repeat count, Qt keyboard modifiers; true
  // when the tool handled it.
  virtual bool ToolKey(int key, int repeat, int modifiers) { return (void)key, (void)repeat, (void)modifiers, false; }
  // The layer labels follow the objects (Object Select).
  virtual void RefreshLabels() {}
  // The document's image was replaced or edited: values measured on the old pixels go.
  virtual void ImageAttached() {}
  // A live window's set measures on its frames, of this size (0 × 0: no source), in place of a
  // document image.
  virtual void SetLiveImageSize(int width, int height) { (void)width, (void)height; }
  // An object being drawn is given up.
  virtual void CancelCreation() {}

  // ---- stored sets ----
  // The measurement block from an open file's position (none at its end), or from a buffer;
  // false after the user was told why it could not be read.
  virtual bool ReadFromFile(FILE* file) { return (void)file, false; }
  virtual bool Deserialize(const uint8_t* data, size_t size) { return (void)data, (void)size, false; }
  // The set with its layers to a measurement file (.msm), replaced whole; its layers from one,
  // the calibration staying the image's. False after the user was told why (the layers then
  // stay as they were).
  virtual bool ExportToFile(const QString& path) const { return (void)path, false; }
  virtual bool ImportFromFile(const QString& path) { return (void)path, false; }
  // Calibration (pixels per metre) and name of the set.
  virtual double Resolution() const { return 0; }
  virtual void SetResolution(double pixelsPerMetre) { (void)pixelsPerMetre; }
  virtual QString Name() const { return QString(); }
  virtual void SetName(const QString& name) { (void)name; }
  // Bytes the serialised set takes with its objects; serialises into `size` bytes, at least
  // the set's own (spare bytes behind it stay zero).
  virtual uint64_t SerializedSize() const { return 0; }
  virtual bool Serialize(uint8_t* buffer, uint64_t size, bool withObjects) const {
    return (void)buffer, (void)size, (void)withObjects, false;
  }

  // ---- export and reports ----
  // The set's drawing zoom (its change mark set).
  virtual void SetZoom(int32_t num, int32_t den) { (void)num, (void)den; }
  // Draws the visible layers and the handles of the selected objects at the zoom num/den on a
  // painter whose origin is the image's corner; `imageOrigin` is that corner in the view's
  // coordinates (for hit tests).
  virtual void Paint(QPainter& painter, int zoomNum, int zoomDen, QPoint imageOrigin) {
    (void)painter, (void)zoomNum, (void)zoomDen, (void)imageOrigin;
  }
  // Draws all visible layers with the export switch on.
  virtual void DrawForExport(QPainter& painter, int labelSize, int weight) {
    (void)painter, (void)labelSize, (void)weight;
  }
  // The export options dialog over `parent`, starting from the given values; false after Cancel.
  // Without a dialog the values stay as they are.
  virtual bool ExportOptionsDialog(QWidget* parent, int imageHeight, ExportOptions& options) {
    return (void)parent, (void)imageHeight, (void)options, true;
  }
  // The set's measurement results for a report.
  virtual MeasurementRecord CollectMeasurementData() const { return MeasurementRecord{}; }
};

// The measurement layers module: makes each document's layer set.
class MeasurementLayers {
 public:
  virtual ~MeasurementLayers() = default;
  virtual std::unique_ptr<LayerSet> CreateLayerSet(ImageDocument& document) = 0;
  // The measurement objects' clipboard format is on the clipboard.
  virtual bool ClipboardHasObjects() const { return false; }
  // A block with the calibration alone (saves of images without a window); empty: none.
  virtual QByteArray CalibrationOnlyBlock(double pixelsPerMetre) const { return (void)pixelsPerMetre, QByteArray(); }
};

}  // namespace core
