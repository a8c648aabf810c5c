// One image as the program keeps it, apart from any window: the image block, where it came from
// (path, file record, modified flags), its calibration, its guide lines, its undo history and
// the parts that measurement layers and object counting attach to it. The view that shows it
// owns it; modules and new code take the document. Changes are told to the registry's view
// extensions (DocumentChanged). User-interface thread only.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/core/UndoHistory.h"
#include "platform/florix/Florix.h"

struct PackedDib;
class QWidget;

namespace core {

class CountRun;
class DocumentFiles;
class LayerSet;
class MeasurementLayers;
class ModuleRegistry;

// Guide line record of the ruler grid: 16 bytes, little-endian, the same in memory, in the
// profile value Ruler\GridLineV2 and in ".grid" files.
struct GuideLine {
  uint32_t flags;    // bit 0 vertical; bit 1 division record; bit 2 (with 1) spacing in units
  int32_t position;  // image pixel of the line; a division without bit 2: its pixel spacing
  double spacing;    // a division with bit 2: the spacing in calibrated units; else 0
};
static_assert(sizeof(GuideLine) == 16);

class ImageDocument {
 public:
  // The document's own bits of the view's flags.
  enum Flag : uint32_t {
    kLoadedFromFile = 0x4,
    kImageModified = 0x10000000,
    kMeasurementsModified = 0x20000000,
  };
  static constexpr uint32_t kFlagMask = kLoadedFromFile | kImageModified | kMeasurementsModified;

  // Changes are told to the registry's view extensions; none without a registry.
  explicit ImageDocument(const ModuleRegistry* registry = nullptr);
  ImageDocument(const ImageDocument&) = delete;
  ImageDocument& operator=(const ImageDocument&) = delete;
  // Tells kDocumentClosing, then frees the image, the file record's block and the attached parts.
  ~ImageDocument();

  // ---- the image ----
  PackedDib* Image() const { return image_; }
  // The owner's pointer, for workers that replace the block (the document frees what it holds).
  PackedDib** ImageSlot() { return &image_; }
  // Takes the image (the one held before is freed unless it is the same).
  void TakeImage(PackedDib* image);
  // Frees the image, the path, the flags and the file record (the history stays).
  void Clear();
  // Offset of the image within the first image of its history (crops move it).
  QPoint ImageOrigin() const { return imageOrigin_; }
  void SetImageOrigin(QPoint p) { imageOrigin_ = p; }

  // ---- where it came from ----
  const QString& Path() const { return path_; }
  void SetPath(const QString& path);
  bool HasFile() const { return hasFile_; }
  void SetHasFile(bool on) { hasFile_ = on; }
  bool IsUrl() const { return isUrl_; }
  void SetUrl(bool on) { isUrl_ = on; }
  bool Renamed() const { return renamed_; }
  void SetRenamed(bool on) { renamed_ = on; }
  uint32_t UntitledNumber() const { return untitled_; }
  void SetUntitledNumber(uint32_t n) { untitled_ = n; }
  const QDateTime& CreationTime() const { return created_; }
  // The file's record as the image library filled it (its measurement block is the document's).
  const FlorixOptions& FileOptions() const { return options_; }
  FlorixOptions& FileOptions() { return options_; }
  // Replaces the record; a measurement block of the old one is freed.
  void SetFileOptions(const FlorixOptions& options);

  // ---- flags ----
  uint32_t Flags() const { return flags_; }
  // Sets or clears bits of Flag; true when a bit changed.
  bool SetFlags(uint32_t bits, bool on);
  bool IsModified() const { return flags_ & kImageModified; }

  // ---- calibration: image pixels per metre (kNoCalibration and below: none) ----
  double Calibration() const { return calibration_; }
  void SetCalibration(double pixelsPerMetre);
  // The calibration came with the file (or with the capture that made the image).
  bool CalibrationInFile() const { return calibInFile_; }
  void SetCalibrationInFile(bool on) { calibInFile_ = on; }

  // ---- guide lines ----
  const std::vector<GuideLine>& Guides() const { return guides_; }
  void SetGuides(std::vector<GuideLine> guides);

  // ---- opening and saving ----
  // Opens a file (or a web address, `url`) into the document: its path, record, image,
  // calibration and measurements; false when no image could be read.
  bool Open(const QString& path, bool url, DocumentFiles& files);
  // Save: back to the image database it came from while that is connected, else to its file
  // (Save As without one, or when the file's format cannot hold the measurements); true when
  // something was written or nothing needed writing.
  bool Save(DocumentFiles& files);
  // Save As: asks for the file, writes, and asks again when the user wants another format; a
  // document without a file takes the chosen one. False when cancelled or failed.
  bool SaveAs(DocumentFiles& files);
  // The record carries the block for one write; the block stays the caller's.
  static void AttachBlock(FlorixOptions& record, const QByteArray& block);

  // ---- undo history ----
  UndoHistory& History() { return history_; }
  const UndoHistory& History() const { return history_; }

  // ---- parts of later modules ----
  // The measurement layer set; made by the MeasurementLayers service when first asked for,
  // null while that service is not available (a set made by another implementer goes).
  LayerSet* Layers() const;
  // The window the layer set is drawn in and tells its changes from (null: none).
  void SetLayerView(QWidget* view);
  // The running segmentation of object counting; null while none runs. Setting null ends it.
  CountRun* Count() const { return count_.get(); }
  void SetCount(std::unique_ptr<CountRun> run);

  // The registry the document tells its changes to (and asks for its parts).
  const ModuleRegistry* Registry() const { return registry_; }
  // Tells every view extension what changed (bits of DocumentChange).
  void Changed(uint32_t what);

 private:
  const ModuleRegistry* registry_;
  PackedDib* image_ = nullptr;
  QPoint imageOrigin_;
  QString path_;
  bool hasFile_ = false, isUrl_ = false, renamed_ = false, calibInFile_ = false;
  uint32_t untitled_ = 0;
  QDateTime created_;
  FlorixOptions options_{};
  uint32_t flags_ = 0;
  double calibration_ = 0;
  std::vector<GuideLine> guides_;
  UndoHistory history_{this};
  mutable std::unique_ptr<LayerSet> layers_;
  mutable const MeasurementLayers* layersBy_ = nullptr;
  QWidget* layerView_ = nullptr;
  std::unique_ptr<CountRun> count_;
};

}  // namespace core
