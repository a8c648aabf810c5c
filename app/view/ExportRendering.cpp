// Export rendering: the view's picture with its measurement objects or manual-count marks burnt
// in, the commands built on it, and the measurement blocks of saved images and captures.
#include "app/view/ExportRendering.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "app/imaging/ProfileDlg.h"
#include "app/core/CountWindows.h"
#include "app/core/LayerSet.h"
#include "app/core/LengthUnits.h"
#include "app/core/ModuleRegistry.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/core/Profile.h"
#include "app/core/ReportGenerator.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureMetadata.h"
#include "app/view/DibFunctions.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewModules.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"

namespace {

// Room the capture path leaves behind a serialised layer set, and the header-only block's size
// beyond twice the name length.
constexpr uint64_t kCaptureBlockSpare = 1024;
// This is the save path's 59 bytes plus the 1024 spare bytes of the capture path: a name of 5
// characters gives a block of 1093 bytes here and 69 on saving.
constexpr uint64_t kHeaderOnlyCaptureBlock = 1083;
constexpr uint64_t kHeaderOnlySaveBlock = 59;

int ProfileValue(const Profile* profile, const char* section, const char* entry, int def) {
  return profile ? profile->GetInt(section, entry, def) : def;
}

// Without a layer set the image's own calibration.
double LayerSetCalibration(const CScopeView* view) {
  const core::LayerSet* layers = modules::Layers(view);
  return layers ? layers->Resolution() : view->Calibration();
}

// A missing layer set gives an empty name, which BuildMeasurementBlock treats like an unnamed one
// and stores nothing for.
QString LayerSetName(const CScopeView* view) {
  const core::LayerSet* layers = modules::Layers(view);
  return layers ? layers->Name() : QString();
}

uint64_t LayerSetSerializedSize(const CScopeView* view) {
  const core::LayerSet* layers = modules::Layers(view);
  return layers ? layers->SerializedSize() : 0;
}

// A block of `size` bytes filled by the layer set's serialiser; empty when it fails.
QByteArray SerializeLayerSet(const CScopeView* view, uint64_t size, bool withObjects, bool* failed = nullptr) {
  // A missing layer set is not a failure: the result is empty and the flag stays untouched, so a
  // caller can tell nothing to store from a block that could not be written.
  const core::LayerSet* layers = modules::Layers(view);
  if (!layers) return {};
  QByteArray block;
  // The comma expression allocates only after the range test has passed, and serialises into the
  // block just sized. A size of 0 counts as a failure here.
  if (size == 0 || size > uint64_t(INT32_MAX) ||
      (block.resize(qsizetype(size)), !layers->Serialize(reinterpret_cast<uint8_t*>(block.data()), size, withObjects))) {
    if (failed) *failed = true;
    return {};
  }
  return block;
}

// The view's metadata record without the file's measurement block (that stays the view's).
FlorixOptions MetadataOf(const CScopeView* view) {
  FlorixOptions o = view->FileOptions();
  o.measurement = nullptr;
  o.measurementSize = 0;
  return o;
}

// Live views may grab now.
bool LiveCanGrab(const CScopeView* view) {
  CScopeFrame* f = view->Frame();
  return f && f->EngineSource() && trelvo_can_grab(f->EngineSource(), 0) != 0;
}

// Deep Copy and the reports: still views with an image, live views that can grab.
bool ExportEnabled(const CScopeView* view) {
  if (IsLiveKind(view->Kind())) return LiveCanGrab(view);
  return view->HasImage();
}

// Renders the view once and hands it to the report generator with one measurement record. A null
// image, which includes a cancelled options dialog, ends the command quietly.
void RunReport(CScopeView* view, const QString& templateName) {
  double calibration = 0;
  PackedDib* image = view->RenderImageForExport(calibration, nullptr, nullptr, nullptr);
  if (!image) return;
  std::vector<PackedDib*> images{image};
  std::vector<MeasurementRecord> records;
  const core::LayerSet* layers = modules::Layers(view);
  // A record is added even without a layer set, so that the image and record lists keep the same
  // length.
  records.push_back(layers ? layers->CollectMeasurementData() : MeasurementRecord{});
  if (auto* reports = EnvService<core::ReportGenerator>()) reports->Generate(images, records, templateName);
  // What the report did not take is freed here.
  for (PackedDib* i : images) PackedDib::Free(i);
}

}  // namespace

int LayerSetObjectCount(const CScopeView* view) {
  if (!view) return 0;
  const core::LayerSet* layers = modules::Layers(view);
  return layers ? layers->ObjectCount() : 0;
}

int LayerSetLayerCount(const CScopeView* view) {
  if (!view) return 0;
  return modules::LayerCount(view);
}

QByteArray FillSaveMeasurementData(const CScopeView* view, bool withObjects, bool* failed) {
  if (!view || Env().astronomy) return {};
  // Either a layer or a calibration is enough to go on. The negated comparison also counts a NaN
  // resolution as uncalibrated.
  if (LayerSetLayerCount(view) < 1 && !(LayerSetCalibration(view) > kNoCalibration)) return {};
  const uint64_t size = withObjects ? LayerSetSerializedSize(view)
                                    : kHeaderOnlySaveBlock + 2 * uint64_t(LayerSetName(view).size());
  return SerializeLayerSet(view, size, withObjects, failed);
}

QByteArray FillCaptureMeasurementData(const CScopeView* view, bool honourCaptureSetting) {
  // The setting is read only when the caller asks for it to be honoured; a value other than 1
  // leaves the objects out. No failure flag is passed on, so a failed block looks the same as an
  // empty one to the caller.
  const bool withObjects =
      !honourCaptureSetting || ProfileValue(Env().profile, "Settings", "CaptureWithMeasurement", 1) == 1;
  return FillSaveMeasurementData(view, withObjects);
}

QByteArray BuildMeasurementBlock(const CScopeView* view, bool withObjects) {
  if (!view || Env().astronomy) return {};
  // A request for objects on a layer set that has none falls through to the header-only block
  // below.
  if (withObjects && LayerSetObjectCount(view) > 0) {
    const uint64_t size = LayerSetSerializedSize(view);
    // Zero has to be caught before the spare room is added, since 0 + 1024 would pass the size
    // test in SerializeLayerSet.
    return size ? SerializeLayerSet(view, size + kCaptureBlockSpare, true) : QByteArray();
  }
  const int unit = currentLengthUnit;
  // An index outside the unit table is not used to read it; it gets the ratio -1, which the test
  // below refuses together with units whose ratio is not positive.
  const double ratio = unit >= 0 && unit < kLengthUnitCount ? lengthUnits[unit].ratio : -1;
  const QString name = LayerSetName(view);
  if (!(LayerSetCalibration(view) > kNoCalibration) || !(ratio > 0) || name.isEmpty()) return {};
  return SerializeLayerSet(view, 2 * uint64_t(name.size()) + kHeaderOnlyCaptureBlock, false);
}

// ---- the view ---------------------------------------------------------------------------------

PackedDib* CScopeView::RenderWithOverlay(const PackedDib* image, int size, int weight, bool countDialog) {
  // Works in three steps: reduce a deep colour image to 24 bits, paint it and the overlay on a
  // canvas of the same size, then copy the canvas into a new 24-bit DIB. The input stays the
  // caller's and is not changed, the result belongs to the caller, and a step that fails leads to
  // null.
  if (!image || image->biWidth <= 0 || image->biHeight <= 0) return nullptr;
  const int w = image->biWidth, h = image->biHeight;
  PackedDib* reduced = nullptr;
  const PackedDib* source = image;
  if (IsHighBitColorDib(image)) {
    reduced = ConvertHighBitDibTo24(image);
    if (!reduced) return nullptr;
    source = reduced;
  }
  PackedDib* result = nullptr;
  QImage canvas(w, h, QImage::Format_RGB32);
  if (!canvas.isNull()) {
    QPainter p(&canvas);
    const bool drawn = DrawDib(source, p, QRect(0, 0, w, h), QRect(0, 0, w, h)) > 0;
    if (drawn) {
      if (countDialog) {
        // The manual-count marks take weight before size, while the layer set's export drawing
        // below takes size before weight.
        if (auto* count = EnvService<core::CountWindows>()) count->DrawManualCountMarks(document_, p, weight, size);
      } else if (core::LayerSet* layers = document_.Layers(); layers && LayerSetObjectCount(this) > 0) {
        p.setBackgroundMode(Qt::TransparentMode);
        // The canvas has one pixel for each image pixel, so the objects are drawn at 1:1. The
        // layer set belongs to the document and keeps the zoom it is given, so the view's own zoom
        // has to be put back after drawing.
        layers->SetZoom(1, 1);
        layers->DrawForExport(p, size, weight);
        layers->SetZoom(zoomNum_, zoomDen_);
      }
    }
    p.end();
    if (drawn) result = PackedDib::Create(w, h, 24);
  }
  if (result) {
    // The source's resolution travels with the picture.
    result->biXPelsPerMeter = image->biXPelsPerMeter;
    result->biYPelsPerMeter = image->biYPelsPerMeter;
    for (int y = 0; y < h; ++y) {
      const QRgb* s = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
      uint8_t* d = result->Row(y);
      for (int x = 0; x < w; ++x) {
        d[3 * x] = uint8_t(qBlue(s[x]));
        d[3 * x + 1] = uint8_t(qGreen(s[x]));
        d[3 * x + 2] = uint8_t(qRed(s[x]));
      }
    }
  }
  PackedDib::Free(reduced);
  return result;
}

PackedDib* CScopeView::BurnMeasurementsForExport(const PackedDib* image, const ExportOptions* options) {
  if (!image) return nullptr;
  // Options passed in by the caller are used as they are and suppress the dialog. Otherwise the
  // stored ones for this image height apply, and the dialog appears only if ShowDlg is not 0 and
  // there are objects to label.
  ExportOptions chosen = options ? *options : StoredExportOptions(Env().profile, image->biHeight);
  if (!options && ProfileValue(Env().profile, "ExportOptions", "ShowDlg", 1) != 0 && LayerSetObjectCount(this) > 0) {
    core::LayerSet* layers = document_.Layers();
    // Cancelling gives null just as a rendering failure does, so callers cannot tell the two
    // apart.
    if (layers && !layers->ExportOptionsDialog(this, image->biHeight, chosen)) return nullptr;
  }
  return RenderWithOverlay(image, chosen.labelSize, chosen.weight, false);
}

PackedDib* CScopeView::BurnManualCountMarks(bool& cameraFlag, FlorixOptions& metadata) {
  // Only a live view sets this pointer. The source then points either at the grabbed frame, which
  // is freed at the end, or at the document's image, which must not be freed here.
  PackedDib* grabbed = nullptr;
  const PackedDib* source = nullptr;
  if (IsLiveKind(kind_)) {
    if (!frame_) return nullptr;
    CaptureMetadata md{};
    grabbed = frame_->GrabCurrentFrame(false, kCaptureRgb24, &md, true);
    if (!grabbed) return nullptr;
    // The record is reset first so that nothing the caller had in it survives next to the
    // capture's values.
    metadata = FlorixOptions{};
    CopyMetadataToOptions(md, metadata);
    cameraFlag = true;
    source = grabbed;
  } else if (document_.Image()) {
    metadata = MetadataOf(this);
    cameraFlag = document_.CalibrationInFile();
    source = document_.Image();
  } else {
    return nullptr;
  }
  ExportOptions chosen = StoredManualCountExportOptions(Env().profile, source->biHeight);
  core::CountWindows* count = EnvService<core::CountWindows>();
  PackedDib* result = nullptr;
  // Without the counting module there is no dialog and the picture is rendered without marks. A
  // cancelled dialog leaves the result null, though the flag and metadata have been filled by
  // then.
  if (!count || count->ManualCountExportDialog(document_, this, source->biHeight, chosen))
    result = RenderWithOverlay(source, chosen.labelSize, chosen.weight, true);
  PackedDib::Free(grabbed);
  return result;
}

bool CScopeView::ExportManualCountImage() {
  bool cameraFlag = false;
  FlorixOptions metadata{};
  PackedDib* burned = BurnManualCountMarks(cameraFlag, metadata);
  if (!burned) return false;
  // On success the window keeps the image; only a refused one is still owned here and freed.
  if (OpenImageWindow(burned, nullptr, &metadata, false, 0, true, 0, 0, QString())) return true;
  PackedDib::Free(burned);
  return false;
}

PackedDib* CScopeView::RenderImageForExport(double& calibration, const ExportOptions* options,
                                            FlorixOptions* metadata, bool* cameraFlag) {
  // A still view renders the document's image directly, and its metadata and flag are filled even
  // when rendering gives null. A live view grabs a frame first, and a failed grab returns before
  // either is touched.
  if (!IsLiveKind(kind_)) {
    if (!document_.Image()) return nullptr;
    PackedDib* result = BurnMeasurementsForExport(document_.Image(), options);
    calibration = document_.Calibration();
    if (metadata) *metadata = MetadataOf(this);
    if (cameraFlag) *cameraFlag = document_.CalibrationInFile();
    return result;
  }
  if (!frame_) return nullptr;
  CaptureMetadata md{};
  PackedDib* grabbed = frame_->GrabCurrentFrame(false, kCaptureRgb24, &md, false);
  if (!grabbed) return nullptr;
  PackedDib* result = BurnMeasurementsForExport(grabbed, options);
  // The rendered picture is a block of its own, so the frame can go at once; the metadata copied
  // below was already collected by the grab.
  PackedDib::Free(grabbed);
  if (metadata) {
    *metadata = FlorixOptions{};
    CopyMetadataToOptions(md, *metadata);
  }
  if (cameraFlag) *cameraFlag = true;
  return result;
}

// ---- commands -----------------------------------------------------------------------------------

bool UpdateExportCommand(const CScopeView* view, uint32_t id, bool& enabled) {
  // The return value says whether the id belongs to this group, and the flag whether the command
  // can run now. Merging needs objects, Deep Copy an exportable view, and the report commands a
  // report generator as well.
  const bool report = id >= cmd::kReportTemplateFirst && id <= cmd::kReportTemplateLast;
  if (id != cmd::kLayerMergeToImage && id != cmd::kDeepCopy && id != cmd::kCurrentReport && !report) return false;
  if (!view) enabled = false;
  else if (id == cmd::kLayerMergeToImage) enabled = LayerSetObjectCount(view) > 0;
  else if (id != cmd::kDeepCopy && !EnvService<core::ReportGenerator>()) enabled = false;  // no reports module
  else enabled = ExportEnabled(view);
  return true;
}

bool OnExportCommand(CScopeView* view, uint32_t id) {
  bool enabled = false;
  if (!UpdateExportCommand(view, id, enabled)) return false;
  // A disabled command still counts as handled. This also stops a null view, for which the flag is
  // false, before the view is used below.
  if (!enabled) return true;
  switch (id) {
    case cmd::kLayerMergeToImage: {
      double calibration = 0;
      FlorixOptions metadata{};
      bool cameraFlag = false;
      if (PackedDib* image = view->RenderImageForExport(calibration, nullptr, &metadata, &cameraFlag))
        OpenDibInNewFrame(image, calibration, &metadata, cameraFlag);
      return true;
    }
    case cmd::kDeepCopy: {
      double calibration = 0;
      PackedDib* image = view->RenderImageForExport(calibration, nullptr, nullptr, nullptr);
      if (image) CopyImageRectToClipboard(image, view, 0, 0, image->biWidth, image->biHeight);
      // The clipboard call leaves the image with this function, so it is freed here.
      PackedDib::Free(image);
      return true;
    }
    case cmd::kCurrentReport: RunReport(view, QString()); return true;
    default: {
      const QStringList templates = ReportTemplateNames();
      // The first template id gives index 0. The id range can be longer than the list of names,
      // and an id past its end does nothing but is still handled.
      const qsizetype index = qsizetype(id - cmd::kReportTemplateFirst);
      if (index < templates.size()) RunReport(view, templates[index]);
      return true;
    }
  }
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

bool UpdateExportRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  return UpdateExportCommand(&view, id, state.enabled);
}

bool RunExportRow(CScopeView& view, uint32_t id) { return OnExportCommand(&view, id); }

// The last field of the final row closes an id range, so one row serves all report templates. An
// id listed here also has to be accepted by UpdateExportCommand, or both row functions return
// false for it.
constexpr core::CommandRow<CScopeView> kExportCommands[] = {
    {cmd::kLayerMergeToImage, nullptr, UpdateExportRow, RunExportRow},
    {cmd::kDeepCopy, nullptr, UpdateExportRow, RunExportRow},
    {cmd::kCurrentReport, nullptr, UpdateExportRow, RunExportRow},
    {cmd::kReportTemplateFirst, nullptr, UpdateExportRow, RunExportRow, cmd::kReportTemplateLast},
};

}  // namespace

void RegisterExportCommands(core::ModuleRegistry& registry) { registry.AddCommands(kExportCommands); }
