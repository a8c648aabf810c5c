#include "app/core/ImageDocument.h"

#include "app/core/CountRun.h"
#include "app/core/LayerSet.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/ViewExtension.h"
#include "platform/florix/DibBlock.h"

namespace core {

namespace {

// Calibrations closer than this are the same.
constexpr double kSameCalibration = 2.220446049250313e-16;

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
  if (options_.measurement && options_.measurement != options.measurement) Florix_Free(options_.measurement);
  options_ = options;
}

bool ImageDocument::SetFlags(uint32_t bits, bool on) {
  const uint32_t old = flags_;
  flags_ = on ? flags_ | (bits & kFlagMask) : flags_ & ~bits;
  return old != flags_;
}

void ImageDocument::SetCalibration(double pixelsPerMetre) {
  if (calibration_ == pixelsPerMetre) return;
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
  layerView_ = view;
  if (layers_) layers_->AttachView(view);
}

void ImageDocument::SetCount(std::unique_ptr<CountRun> run) { count_ = std::move(run); }

void ImageDocument::Changed(uint32_t what) {
  if (!registry_ || !what) return;
  // An extension may register another while it hears the change.
  const std::vector<std::shared_ptr<ViewExtension>> extensions = registry_->ViewExtensions();
  for (const std::shared_ptr<ViewExtension>& e : extensions) e->DocumentChanged(*this, what);
}

}  // namespace core
