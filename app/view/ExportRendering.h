// The view's picture as the user sees it, burnt into a new 24-bit image: the measurement
// objects (or the manual-count marks) drawn over the pixels at zoom 1:1. Merge to Image, Deep
// Copy, the report commands and the capture paths take their images from here; the packing of
// the layer set into the measurement block that saved images carry is here too.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "app/core/CommandIds.h"
#include "app/core/ExportOptions.h"
#include "app/core/MeasurementServices.h"
#include "app/widgets/ReportMenu.h"
#include "app/core/PackedDib.h"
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
using ExportOptions = core::ExportOptions;

// One record of a view's measurement results as the reports take it.
using MeasurementRecord = core::MeasurementRecord;

// The layer set is the measurement module's (the document's core::LayerSet), the manual-count
// marks the counting module's (core::CountWindows) and the reports the reports module's
// (core::ReportGenerator). Without a module nothing of it is drawn or stored and the option
// dialogs keep the stored values.

// The layer set's counts; without the measurement module the view's own.
int LayerSetObjectCount(const CScopeView* view);
int LayerSetLayerCount(const CScopeView* view);

// The serialised layer set for a saved image: none in the astronomy edition, none without a
// layer and without a calibration; with objects it holds the layers and objects, without only
// the calibration and the name (59 + 2 x name length bytes). Empty when serialising fails.
// `failed` (when given) is set when the layer set could not be written.
QByteArray FillSaveMeasurementData(const CScopeView* view, bool withObjects, bool* failed = nullptr);
// The same for a capture: when asked to honour Settings\CaptureWithMeasurement (default 1),
// objects go in only while it is 1.
QByteArray FillCaptureMeasurementData(const CScopeView* view, bool honourCaptureSetting);
// The block the capture path stores with a capture: the layer set with its objects when it
// has some, else header only when the layer set is calibrated, the length unit is not pixels
// and the layer set has a name; empty in the astronomy edition and when nothing applies.
QByteArray BuildMeasurementBlock(const CScopeView* view, bool withObjects);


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
