// The view's picture as the user sees it, burnt into a new 24-bit image: the measurement
// objects (or the manual-count marks) drawn over the pixels at zoom 1:1. Merge to Image, Deep
// Copy, the report commands and the capture paths take their images from here; the packing of
// the layer set into the measurement block that saved images carry is here too.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/CommandIds.h"
#include "app/imaging/PackedDib.h"
#include "platform/florix/Florix.h"

class CScopeView;
namespace core {
class ModuleRegistry;
}
class Profile;
class QMenu;
class QPainter;

// Label size and line weight of burnt-in measurement labels (or mark size and weight of the
// manual-count marks).
struct ExportOptions {
  int labelSize = 0;
  int weight = 1;
};

// ExportOptions\fontzoom (25..400) and fontweight (0..2) applied to an image of this height:
// label size = fontzoom x (height x 16 / 1024) / 100.
ExportOptions StoredExportOptions(const Profile* profile, int imageHeight);
// ManualCountExport\zoom (25..400) and weight (0..2): mark size = zoom x (height x 100 / 1024) / 100.
ExportOptions StoredManualCountExportOptions(const Profile* profile, int imageHeight);

// One record of a view's measurement results as the reports take it.
struct MeasurementRecord {
  QString title;
  std::vector<QStringList> rows;
};

// What the export takes from the measurement layers, the counting dialogs and the reports,
// which live elsewhere. Unset members answer "none": no objects, no layers, nothing drawn, no
// block, and the option dialogs fall back to the stored values.
struct ExportServices {
  // The view's layer set: object count over all layers, layer count, name and calibration
  // (pixels per metre). Unset count members fall back to the view's own counts.
  std::function<int(const CScopeView*)> objectCount;
  std::function<int(const CScopeView*)> layerCount;
  std::function<QString(const CScopeView*)> name;
  std::function<double(const CScopeView*)> calibration;
  // The layer set's drawing zoom (its change mark set).
  std::function<void(CScopeView*, int32_t num, int32_t den)> setZoom;
  // Draws all visible layers with the export switch on.
  std::function<void(CScopeView*, QPainter&, int labelSize, int weight)> drawForExport;
  // Bytes the serialised layer set takes with its objects; serialises into `size` bytes.
  std::function<uint64_t(const CScopeView*)> serializedSize;
  std::function<bool(const CScopeView*, uint8_t* buffer, uint64_t size, bool withObjects)> serialize;
  // The marks of the view's manual-count dialog at zoom 1:1.
  std::function<void(CScopeView*, QPainter&, int weight, int size)> drawCountMarks;
  // The two option dialogs: start from the given values; false after Cancel.
  std::function<bool(CScopeView*, int imageHeight, ExportOptions&)> exportOptionsDialog;
  std::function<bool(CScopeView*, int imageHeight, ExportOptions&)> manualCountExportDialog;
  // The view's measurement results for a report.
  std::function<MeasurementRecord(CScopeView*)> collectMeasurementData;
  // Makes the reports; takes the images. An empty template uses the default choice.
  std::function<void(std::vector<PackedDib*>& images, std::vector<MeasurementRecord>& records,
                     const QString& templateName)>
      generateReports;
};
ExportServices& TheExportServices();

// The layer set's counts through the services, falling back to the view's own.
int LayerSetObjectCount(const CScopeView* view);
int LayerSetLayerCount(const CScopeView* view);

// The serialised layer set for a saved image: none in the astronomy edition, none without a
// layer and without a calibration; with objects it holds the layers and objects, without only
// the calibration and the name (59 + 2 x name length bytes). Empty when serialising fails.
QByteArray FillSaveMeasurementData(const CScopeView* view, bool withObjects);
// The same for a capture: when asked to honour Settings\CaptureWithMeasurement (default 1),
// objects go in only while it is 1.
QByteArray FillCaptureMeasurementData(const CScopeView* view, bool honourCaptureSetting);
// The block the capture path stores with a capture: the layer set with its objects when it
// has some, else header only when the layer set is calibrated, the length unit is not pixels
// and the layer set has a name; empty in the astronomy edition and when nothing applies.
QByteArray BuildMeasurementBlock(const CScopeView* view, bool withObjects);

// The template list of File > Report: the user data files "*.docx", then "*.xlsx".
QStringList ReportTemplateNames();
// Rebuilds the Report submenu: one entry per template from command 30650 on, or a single
// disabled "none" entry when there is no template.
void FillReportMenu(QMenu* menu, bool enabled);

// Merge to Image, Deep Copy, Current Report and the report templates of the view: false when
// the id is not one.
bool OnExportCommand(CScopeView* view, uint32_t id);
bool UpdateExportCommand(const CScopeView* view, uint32_t id, bool& enabled);
// Their command rows, for the start-up list.
void RegisterExportCommands(core::ModuleRegistry& registry);

constexpr uint32_t kMergeToImageCommand = cmd::kLayerMergeToImage;
constexpr uint32_t kDeepCopyCommand = cmd::kDeepCopy;
constexpr uint32_t kCurrentReportCommand = cmd::kCurrentReport;
constexpr uint32_t kReportTemplateFirst = cmd::kReportTemplateFirst, kReportTemplateLast = cmd::kReportTemplateLast;
