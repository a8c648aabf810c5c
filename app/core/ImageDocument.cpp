/*
 * Holds an image with its attached state and runs the steps of opening and saving it. Open, Save
 * and SaveAs fix the order of those steps, while the DocumentFiles passed in does the reading,
 * writing, asking and database work. Opening fills the file record options_, and saving writes
 * from a copy of it. The setters of path, calibration and guides report through Changed, which
 * passes the news to the registry's view extensions.
 */
#include "app/core/ImageDocument.h"

#include "app/core/CountRun.h"
#include "app/core/DocumentFiles.h"
#include "app/core/LayerSet.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/ViewExtension.h"
#include "platform/florix/DibBlock.h"

namespace core {

namespace {

// Calibrations closer than this are the same.
constexpr double kSameCalibration = 2.220446049250313e-16;
// A calibration at or below this is none and is not written.
constexpr double kSavingNoCalibration = 2.2e-16;
constexpr int kWrote = DocumentFiles::kWroteImage | DocumentFiles::kWroteMeasurements;

}  // namespace

ImageDocument::ImageDocument(const ModuleRegistry* registry)
    : registry_(registry), created_(QDateTime::currentDateTime()) {}

ImageDocument::~ImageDocument() {
  Changed(kDocumentClosing);
  // A run or a layer set may still look at the image while it ends.
  count_.reset();
  layers_.reset();
  Clear();
}

void ImageDocument::TakeImage(PackedDib* image) {
  if (image_ != image) florix::FreeBlock(image_);
  image_ = image;
}

// Empties path_ directly instead of through SetPath, so no kPathChanged is told; calibration,
// guides and layers stay as they are.
void ImageDocument::Clear() {
  path_.clear();
  flags_ = 0;
  SetFileOptions(FlorixOptions{});
  florix::FreeBlock(image_);
  image_ = nullptr;
}

void ImageDocument::SetPath(const QString& path) {
  if (path_ == path) return;
  path_ = path;
  Changed(kPathChanged);
}

void ImageDocument::SetFileOptions(const FlorixOptions& options) {
  // Comparing the pointers lets a record be put back with the same block without freeing it.
  if (options_.measurement && options_.measurement != options.measurement) Florix_Free(options_.measurement);
  options_ = options;
}

bool ImageDocument::SetFlags(uint32_t bits, bool on) {
  const uint32_t old = flags_;
  // Setting is masked so that foreign bits never enter flags_; clearing therefore needs no mask.
  flags_ = on ? flags_ | (bits & kFlagMask) : flags_ & ~bits;
  return old != flags_;
}

void ImageDocument::SetCalibration(double pixelsPerMetre) {
  if (calibration_ == pixelsPerMetre) return;
  // A tiny difference is stored but not told. Different values from 1 upwards lie at least 2^-52
  // apart, which is this limit, so they are told.
  const bool same =
      calibration_ - pixelsPerMetre < kSameCalibration && pixelsPerMetre - calibration_ < kSameCalibration;
  calibration_ = pixelsPerMetre;
  if (!same) Changed(kCalibrationChanged);
}

void ImageDocument::SetGuides(std::vector<GuideLine> guides) {
  guides_ = std::move(guides);
  Changed(kGuidesChanged);
}

LayerSet* ImageDocument::Layers() const {
  MeasurementLayers* module = registry_ ? registry_->Service<MeasurementLayers>() : nullptr;
  // A set belongs to the service that made it: when the registry names another service, or none,
  // the old set goes before a new one is made.
  if (module != layersBy_) {
    layers_.reset();
    layersBy_ = module;
  }
  if (!layers_ && module) {
    layers_ = module->CreateLayerSet(const_cast<ImageDocument&>(*this));
    if (layers_ && layerView_) layers_->AttachView(layerView_);
  }
  return layers_.get();
}

void ImageDocument::SetLayerView(QWidget* view) {
  // Remembered even without a set, because Layers() attaches the view to a set made later.
  layerView_ = view;
  if (layers_) layers_->AttachView(view);
}

void ImageDocument::SetCount(std::unique_ptr<CountRun> run) { count_ = std::move(run); }

void ImageDocument::AttachBlock(FlorixOptions& record, const QByteArray& block) {
  // The record only points into the block, which must outlive the write. An empty block clears the
  // pointer, so a copied record does not carry the old one along.
  record.measurement = block.isEmpty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(block.constData()));
  record.measurementSize = uint32_t(block.size());
}

bool ImageDocument::Open(const QString& path, bool url, DocumentFiles& files) {
  // Path and origin are set before anything is read, so they stay changed when opening fails.
  hasFile_ = true;
  isUrl_ = url;
  SetPath(path);
  files.PathChanged(*this);
  SetFileOptions(FlorixOptions{});
  files.PrepareRecord(*this, options_);
  // A value here means the file was handled another way, and the steps below are skipped.
  if (const std::optional<bool> own = files.OpenOwnWay(*this, path)) return *own;
  PackedDib* image = nullptr;
  if (!files.ReadImage(*this, path, image)) return false;
  if (image) files.TakeImage(*this, image);
  if (options_.calibration > kSavingNoCalibration) SetCalibration(options_.calibration);
  if (options_.measurement) {
    // The block goes to the layer set (a damaged one is told and the image opens without
    // measurements); the block is the library's.
    if (LayerSet* layers = Layers(); layers && image_ && files.WantsMeasurements())
      layers->Deserialize(options_.measurement, options_.measurementSize);
    Florix_Free(options_.measurement);
    // Cleared after the free, or the next SetFileOptions would free the block again.
    options_.measurement = nullptr;
    options_.measurementSize = 0;
  }
  files.ImageRead(*this);
  if (!image_) {
    files.ShowOpenFailure(*this, path);
    return false;
  }
  SetFlags(kLoadedFromFile, true);
  files.AddRecentFile(path);
  files.Opened(*this);
  return true;
}

bool ImageDocument::Save(DocumentFiles& files) {
  // Nothing to write counts as success here, whereas SaveAs gives false without an image.
  if (!image_) return true;
  switch (files.UpdateInDatabase(*this)) {
    case DocumentFiles::kDatabaseUpdated: return true;
    case DocumentFiles::kDatabaseFailed: return false;
    case DocumentFiles::kNotStored: break;
  }
  if (path_.isEmpty() || !hasFile_ || isUrl_) return SaveAs(files);
  bool failed = false;
  const QByteArray block = files.SaveBlock(*this, true, calibInFile_ ? calibration_ : 0, &failed);
  if (failed) {
    files.ShowSaveFailure(path_);
    return false;
  }
  if (!block.isEmpty() && !files.HoldsBlock(path_, uint64_t(block.size()))) return SaveAs(files);
  // Working on a copy keeps options_ from pointing at a block that ends with this call.
  FlorixOptions record = options_;
  record.format = 0;  // by the file's extension
  if (calibration_ > kSavingNoCalibration) record.calibration = calibration_;
  AttachBlock(record, block);
  const int bits = files.WriteImage(*this, path_, record, calibInFile_, hasFile_);
  files.Saved(*this, bits);
  return (bits & kWrote) != 0;
}

bool ImageDocument::SaveAs(DocumentFiles& files) {
  if (!image_) return false;
  // Each pass starts again from options_ and path_, so nothing chosen in a rejected pass carries
  // over.
  for (;;) {
    FlorixOptions record = options_;
    record.format = 0;
    if (calibration_ > kSavingNoCalibration) record.calibration = calibration_;
    bool failed = false;
    const QByteArray block = files.SaveBlock(*this, true, calibInFile_ ? calibration_ : 0, &failed);
    if (failed) {
      files.ShowSaveFailure(path_);
      return false;
    }
    AttachBlock(record, block);
    // The dialog starts with the file's folder, name and format (a FITS file stays FITS).
    QString path = path_;
    if (!files.AskSavePath(*this, path, record)) return false;
    // The dialog was handed the record, so the block is attached again before the write.
    AttachBlock(record, block);
    const int bits = files.WriteImage(*this, path, record, calibInFile_, hasFile_);
    if (bits == DocumentFiles::kWriteCancelled) return false;
    if (bits == DocumentFiles::kWriteReselect) continue;
    if (!(bits & kWrote)) return false;
    files.Saved(*this, bits);
    // A document that has a file keeps its path: saving a.tif as b.tif does not move it to b.tif
    // here.
    if (!path_.isEmpty() && !hasFile_) {
      SetPath(path);
      hasFile_ = true;
      files.PathChanged(*this);
    }
    files.AddRecentFile(path);
    return true;
  }
}

void ImageDocument::Changed(uint32_t what) {
  if (!registry_ || !what) return;
  // An extension may register another while it hears the change.
  const std::vector<std::shared_ptr<ViewExtension>> extensions = registry_->ViewExtensions();
  // The copied shared pointers also keep each extension alive through the loop, even if it is
  // unregistered meanwhile.
  for (const std::shared_ptr<ViewExtension>& e : extensions) e->DocumentChanged(*this, what);
}

}  // namespace core
