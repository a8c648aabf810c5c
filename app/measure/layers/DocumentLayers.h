// The measurement module as the image windows reach it: each image document's layer set behind
// the core interface, and the module's registration for the start-up list.
#pragma once

#include "app/core/LayerSet.h"
#include "app/measure/layers/Layers.h"

class Profile;
namespace core {
class ModuleRegistry;
}

// One document's layer set: the set follows the document's image (its rectangle) and
// calibration, marks the document's measurements modified on every change, and is drawn by the
// view it is attached to.
class DocumentLayerSet : public core::LayerSet, public LayerSetOwner {
 public:
  // `profile`: where the export options are read and stored (null: defaults, nothing stored).
  explicit DocumentLayerSet(core::ImageDocument& document, Profile* profile = nullptr);
  ~DocumentLayerSet() override;

  CLayerSet& Set() { return set_; }
  const CLayerSet& Set() const { return set_; }

  // ---- core::LayerSet ----
  void AttachView(QWidget* view) override;
  void MakeCurrent() override;
  int CurrentLayerIndex() const override { return set_.CurrentIndex(); }
  bool HasCurrentLayer() const override { return set_.CurrentLayer() != nullptr; }
  int LayerCount() const override { return set_.LayerCount(); }
  int ObjectCount() const override { return set_.CountObjects(); }
  int CurrentLayerObjectCount() const override;
  int SelectedCount() const override { return int(set_.ViewState().selection.size()); }
  void SetDescriptorIndex(int index) override { set_.ViewState().descriptorIndex = index; }
  int GetSelectedDescriptor(core::MobjDescriptor& out) const override { return set_.GetSelectedDescriptor(out); }
  core::LayerSelection Selection() const override;
  bool ImageRectEmpty() const override;
  bool HasVisibleObjects() const override;
  void AddLayer() override { set_.AddLayer(nullptr); }
  void SetCurrentLayer(int index) override { set_.SetCurrentLayer(index); }
  void Run(core::LayerAction action) override;
  void DeleteSelected(bool copy, bool ask) override;
  void CopyObjects(QWidget* window) override;
  void PasteFromClipboard() override;
  void SelectAllObjects() override { set_.SelectAll(); }
  void DeselectObjects() override;
  void OrderSelected(int order) override;
  bool AddScaleBar(double x, double y) override;
  bool Shift(int dx, int dy) override;
  void RefreshLabels() override { set_.Invalidate(); }
  // The measurement tools (ToolInput.cpp).
  void ToolMouse(int event, QPoint client, int modifiers) override;
  bool ToolKey(int key, int repeat, int modifiers) override;
  void SetViewMapping(int32_t num, int32_t den, QPoint imageOrigin) override;
  void CancelCreation() override;
  bool PlacingObject() const override;
  void ImageAttached() override;
  void SetLiveImageSize(int width, int height) override;
  bool ReadFromFile(FILE* file) override;
  bool Deserialize(const uint8_t* data, size_t size) override;
  double Resolution() const override;
  void SetResolution(double pixelsPerMetre) override;
  QString Name() const override { return QString::fromStdU16String(set_.name); }
  void SetName(const QString& name) override { set_.name = name.toStdU16String().substr(0, 31); }
  uint64_t SerializedSize() const override;
  bool Serialize(uint8_t* buffer, uint64_t size, bool withObjects) const override;
  void SetZoom(int32_t num, int32_t den) override;
  void Paint(QPainter& painter, int zoomNum, int zoomDen, QPoint imageOrigin) override;
  void DrawForExport(QPainter& painter, int labelSize, int weight) override;
  // The export options dialog for an image of this height; its label size and weight choice.
  bool ExportOptionsDialog(QWidget* parent, int imageHeight, core::ExportOptions& options) override;

  // ---- LayerSetOwner ----
  void MeasurementsChanged() override;

  bool ExportToFile(const QString& path) const override;
  // The reports' input: the table of every layer, each row with one text per list slot.
  core::MeasurementRecord CollectMeasurementData() const override;
  bool ImportFromFile(const QString& path) override;

 private:
  // The set's image rectangle and calibration from the document.
  void FollowDocument() const;
  // After a block was read: a calibration only the block has goes to the document.
  void AdoptBlockCalibration();

  core::ImageDocument& document_;
  Profile* profile_;
  mutable CLayerSet set_;
  // The frames' size while the document is a live window's (no image of its own).
  int liveWidth_ = 0, liveHeight_ = 0;
};

// Makes every document's layer set.
class MeasurementLayersModule : public core::MeasurementLayers {
 public:
  // The application's profile for the sets made from now on.
  void SetProfile(Profile* profile) { profile_ = profile; }
  std::unique_ptr<core::LayerSet> CreateLayerSet(core::ImageDocument& document) override;
  bool ClipboardHasObjects() const override;
  QByteArray CalibrationOnlyBlock(double pixelsPerMetre) const override;

 private:
  Profile* profile_ = nullptr;
};

// The start-up list's entry of the measurement layers.
void RegisterMeasureLayers(core::ModuleRegistry& registry);
// Start-up, once the profile is read: the layer sets store their export options there.
void InitMeasureLayers(core::ModuleRegistry& registry, Profile* profile);
