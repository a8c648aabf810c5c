/*
 * Ties a document to its measurement layers: painting, commands, clipboard, dialogs and file
 * blocks pass through DocumentLayerSet to the CLayerSet it holds. FollowDocument is the shared
 * step that brings image size and calibration from the document into the set, so methods that
 * depend on them call it first, const ones included. Reading a block goes on to settle whose
 * calibration counts. The module at the end creates these sets and gives each the profile it holds
 * at that moment.
 */
#include "app/measure/layers/DocumentLayers.h"

#include "app/core/ErrorReport.h"
#include "app/widgets/ExportOptionsDlg.h"
#include "app/core/ImageDocument.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/ViewExtension.h"
#include "app/core/PackedDib.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/list/MeasureLog.h"
#include "app/measure/list/MeasureTable.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/tools/MeasureTools.h"
#include "app/measure/ui/LayerDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "platform/win/AtomicFile.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {

// Calibrations at or below this are none.
constexpr double kNoDocumentCalibration = 2.220446049250313e-16;
// A .msm file larger than this is no measurement file (a block's size field is 32 bits).
constexpr qint64 kMaxMeasurementFileBytes = qint64(UINT32_MAX);

}  // namespace

DocumentLayerSet::DocumentLayerSet(core::ImageDocument& document, Profile* profile)
    : document_(document), profile_(profile), set_(nullptr, this) {
  set_.imageSlot = document_.ImageSlot();
  FollowDocument();
}

DocumentLayerSet::~DocumentLayerSet() {
  // A closing image's measurements go to the log while it is on, layer by layer.
  if (MeasureLoggingOn()) {
    // Objects of all layers are gathered first, so the log receives them in one call.
    std::vector<Mobj*> all;
    for (int i = 0; i < set_.LayerCount(); ++i)
      for (const auto& o : set_.GetLayer(i)->Objects()) all.push_back(o.get());
    AppendObjectsToMeasureLog(all);
  }
  // The view is going: the set's last notices reach no window.
  set_.SetView(nullptr);
  // The set_ member is destroyed after this body, when its owner is no longer whole, so the link
  // is cut here.
  set_.SetOwner(nullptr);
}

void DocumentLayerSet::AttachView(QWidget* view) {
  set_.SetView(view);
  // Only attaching is announced; a null view detaches without a notice.
  if (view) NotifyMeasureChanged(kChangeSetCreated, &set_, &set_);
}

void DocumentLayerSet::MakeCurrent() {
  // Another window's unfinished object is given up when this one becomes active.
  CancelMeasureCreationsOutside(set_);
  if (set_.View()) OnActiveLayerSetChanged(set_.View());
}

void DocumentLayerSet::FollowDocument() const {
  // The former values are kept for the comparison at the end: the set is marked dirty only by a
  // real change, so calling this often does not force a new label layout.
  const MRect rect = set_.imageRect;
  const double resolution = set_.resolution;
  if (const PackedDib* image = document_.Image())
    set_.imageRect = MRect{0, 0, image->biWidth, std::abs(image->biHeight)};
  else set_.imageRect = MRect{0, 0, liveWidth_, liveHeight_};
  // An uncalibrated document leaves the set's own resolution standing. AdoptBlockCalibration
  // depends on that to find the value a block brought.
  if (document_.Calibration() > kNoDocumentCalibration) set_.resolution = document_.Calibration();
  // The labels' values and places follow.
  if (set_.resolution != resolution || !(rect == set_.imageRect)) set_.dirty = true;
}

void DocumentLayerSet::AdoptBlockCalibration() {
  // The document's own calibration wins. If it has none and the block brought 5000, the document
  // takes 5000; if it has 4000, the set goes back to 4000 in FollowDocument.
  if (!(document_.Calibration() > kNoDocumentCalibration) && set_.resolution > kNoDocumentCalibration)
    document_.SetCalibration(set_.resolution);
  FollowDocument();
}

void DocumentLayerSet::MeasurementsChanged() {
  if (document_.SetFlags(core::ImageDocument::kMeasurementsModified, true))
    document_.Changed(core::kMeasurementsModifiedChanged);
}

bool DocumentLayerSet::AddScaleBar(double x, double y) {
  FollowDocument();
  return AddScaleBarToSet(set_, QPoint(int(x), int(y)), set_.View());
}

int DocumentLayerSet::CurrentLayerObjectCount() const {
  const CLayer* l = set_.CurrentLayer();
  return l ? int(l->Objects().size()) : 0;
}

// Describes the selection by positions in the current layer and by numbered groups, without
// handing out pointers. Without a current layer or a selection, the lists stay empty.
core::LayerSelection DocumentLayerSet::Selection() const {
  core::LayerSelection s;
  const CLayer* l = set_.CurrentLayer();
  s.hasCurrentLayer = l != nullptr;
  if (!l) return s;
  const std::vector<Mobj*>& selection = set_.ViewState().selection;
  if (selection.empty()) return s;
  // Positions and groups looked up once per call: command updates ask for this with every
  // object of a large layer selected.
  std::unordered_map<const Mobj*, int> position;
  position.reserve(l->Objects().size());
  for (size_t i = 0; i < l->Objects().size(); ++i) position.emplace(l->Objects()[i].get(), int(i));
  const auto indexOf = [&](const Mobj* o) {
    auto it = position.find(o);
    // An object that is not on this layer gets -1 as unsigned, which is 4294967295, so a reader
    // must test for it before using it as an index.
    return uint32_t(it == position.end() ? -1 : it->second);
  };
  // The first group holding each object, as FindGroupOf answers.
  std::unordered_map<const Mobj*, const CMobjGroup*> groupOf;
  // emplace keeps an entry that is already there, so an object in two groups stays with the first.
  for (const CMobjGroup& g : l->Groups())
    for (const Mobj* m : g.members) groupOf.emplace(m, &g);
  std::unordered_map<const CMobjGroup*, int> groups;
  for (const Mobj* o : selection) {
    int group = -1;
    if (auto found = groupOf.find(o); found != groupOf.end()) {
      const CMobjGroup* g = found->second;
      // Groups are numbered as the selection first meets them. With A and C in one group and B in
      // none, selecting A, B, C gives 0, -1, 0, and the group is added once.
      auto [it, added] = groups.emplace(g, int(s.groups.size()));
      if (added) {
        core::LayerGroupRef ref;
        ref.leadingLinkNull = g->combinationKey == nullptr;
        // Lists the whole group, including members that are not selected.
        for (const Mobj* m : g->members) ref.members.push_back(indexOf(m));
        s.groups.push_back(std::move(ref));
      }
      group = it->second;
    }
    s.selected.push_back({indexOf(o), group});
  }
  return s;
}

bool DocumentLayerSet::ImageRectEmpty() const {
  FollowDocument();
  return set_.imageRect.IsEmpty();
}

bool DocumentLayerSet::HasVisibleObjects() const {
  for (int i = 0; i < set_.LayerCount(); ++i)
    if (const CLayer* l = set_.GetLayer(i); l->visible && !l->Objects().empty()) return true;
  return false;
}

void DocumentLayerSet::Run(core::LayerAction action) {
  // The dialogs belong to the window the set is drawn in.
  QWidget* owner = set_.View() ? set_.View()->window() : nullptr;
  switch (action) {
    case core::LayerAction::kNew:
      CreateLayerWithDialog(set_, owner);
      break;
    case core::LayerAction::kRemove:
      RunLayerRemoveDialog(set_, owner);
      break;
    case core::LayerAction::kShowHide:
      RunLayerManageDialog(set_, owner);
      break;
    case core::LayerAction::kCurrent:
      RunLayerCurrentDialog(set_, owner);
      break;
    case core::LayerAction::kRename:
      // The current index is used only once a current layer is known to exist.
      if (set_.CurrentLayer()) RenameLayerWithDialog(set_, set_.CurrentIndex(), owner);
      break;
    case core::LayerAction::kCombine:
      if (CLayer* l = set_.CurrentLayer()) l->CombineSelected();
      break;
    case core::LayerAction::kUncombine:
      if (CLayer* l = set_.CurrentLayer()) l->UncombineSelected();
      break;
    default:
      break;
  }
}

void DocumentLayerSet::DeleteSelected(bool copy, bool ask) {
  // Shift is read at the moment of the command, and DeleteSelectedObjects then leaves out its
  // question. A true `copy` makes the deletion a cut.
  if (CLayer* l = set_.CurrentLayer())
    l->DeleteSelectedObjects(copy, ask, QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
}

core::MeasurementRecord DocumentLayerSet::CollectMeasurementData() const {
  core::MeasurementRecord record;
  record.title = QString::fromStdU16String(set_.name);
  CMeasureTable table;
  BuildMeasureTable(set_, table);
  record.rows.reserve(table.rows.size());
  for (const MeasureTableRow& row : table.rows) {
    QStringList cells;
    cells.reserve(kListPositions);
    // Each row gets kListPositions cells, so a slot has the same column in every row.
    for (int slot = 0; slot < kListPositions; ++slot) {
      const std::string_view cell = table.CellUtf8(row, slot);
      // The view points to text held elsewhere; fromUtf8 makes a copy, so the record does not
      // depend on the local table.
      cells << QString::fromUtf8(cell.data(), qsizetype(cell.size()));
    }
    record.rows.push_back(std::move(cells));
  }
  return record;
}

void DocumentLayerSet::CopyObjects(QWidget* window) {
  (void)window;
  const CLayer* l = set_.CurrentLayer();
  if (!l) return;
  // This is a copy, so filling it with the whole layer when nothing is selected does not change
  // the selection itself.
  std::vector<Mobj*> objects = set_.ViewState().selection;
  if (objects.empty())
    for (const auto& o : l->Objects()) objects.push_back(o.get());
  CopyObjectsToClipboard(*l, objects);
}

void DocumentLayerSet::PasteFromClipboard() {
  // The leading :: picks the free function; the plain name would find this method.
  if (CLayer* l = set_.CurrentLayer()) ::PasteFromClipboard(*l);
}

void DocumentLayerSet::DeselectObjects() {
  if (set_.ViewState().selection.empty()) return;
  set_.ViewState().ClearSelection();
  NotifyMeasureChanged(kChangeSelection, &set_, set_.View());
  set_.Invalidate();
}

void DocumentLayerSet::OrderSelected(int order) {
  if (CLayer* l = set_.CurrentLayer()) l->OrderSelected(order);
}

bool DocumentLayerSet::Shift(int dx, int dy) {
  if (set_.CountObjects() == 0 || (dx == 0 && dy == 0)) return false;
  // The signs are turned: Shift(10, 0) translates the objects by -10, 0.
  set_.TranslateObjects(-dx, -dy);
  set_.Invalidate();
  set_.CallChangeCallback();
  return true;
}

void DocumentLayerSet::ImageAttached() {
  FollowDocument();
  set_.AttachImage();
}

void DocumentLayerSet::SetLiveImageSize(int width, int height) {
  width = std::max(0, width), height = std::max(0, height);
  if (width == liveWidth_ && height == liveHeight_) return;
  // Going from 0 x 0 to 640 x 480 counts as a start; from 640 x 480 to 800 x 600, or back to 0 x
  // 0, is a change of size.
  const bool started = (liveWidth_ == 0 || liveHeight_ == 0) && width > 0 && height > 0;
  liveWidth_ = width, liveHeight_ = height;
  // The set must have its new rectangle before the notices below, which pass on the set or that
  // rectangle.
  FollowDocument();
  // A source starting makes the set anew for the panes; later the frames' size changed.
  if (started) NotifyMeasureChanged(kChangeSetCreated, &set_, &set_);
  else NotifyMeasureChanged(kChangeImageRect, &set_, &set_.imageRect);
  set_.Invalidate();
}

void DocumentLayerSet::SetResolution(double pixelsPerMetre) {
  if (set_.resolution == pixelsPerMetre) return;
  // Only the set changes here. If the document has a calibration, the next FollowDocument puts
  // that value back.
  set_.resolution = pixelsPerMetre;
  // The labels' values follow the calibration.
  NotifyMeasureChanged(kChangeResolution, &set_, &set_);
  set_.Invalidate();
}

bool DocumentLayerSet::ReadFromFile(FILE* file) {
  if (!file) return false;
  // A file that ends with its image carries no block.
  const int c = std::fgetc(file);
  // fgetc returns EOF both at the end and on a read error; ferror tells them apart, so a plain end
  // counts as success.
  if (c == EOF) return !std::ferror(file);
  // The byte was read only to test for the end and belongs to the block, so it is put back before
  // the reader starts.
  std::ungetc(c, file);
  const bool ok = ReadBlockFromFile(set_, file);
  // This runs after a failed read too, so that size and calibration are matched with the document
  // whatever the reader left in the set.
  AdoptBlockCalibration();
  return ok;
}

bool DocumentLayerSet::Deserialize(const uint8_t* data, size_t size) {
  const bool ok = ReadBlock(set_, data, size);
  AdoptBlockCalibration();
  return ok;
}

double DocumentLayerSet::Resolution() const {
  FollowDocument();
  return set_.resolution;
}

uint64_t DocumentLayerSet::SerializedSize() const {
  FollowDocument();
  // Counts the block with its objects, so a buffer of this size is also tested against the full
  // block in Serialize.
  return BlockSize(set_, true);
}

bool DocumentLayerSet::Serialize(uint8_t* buffer, uint64_t size, bool withObjects) const {
  FollowDocument();
  const uint64_t own = BlockSize(set_, withObjects);
  if (!buffer || size < own) return false;
  // The buffer may be larger than the block: with 300 bytes needed and 320 given, bytes 300 to 319
  // become zero instead of keeping old memory. The size check above keeps the subtraction from
  // wrapping.
  std::memset(buffer + own, 0, size_t(size - own));
  return WriteBlock(set_, buffer, own, withObjects);
}

void DocumentLayerSet::SetZoom(int32_t num, int32_t den) {
  if (num <= 0 || den <= 0) return;
  set_.ViewState().zoomNum = num;
  set_.ViewState().zoomDen = den;
  set_.dirty = true;
}

void DocumentLayerSet::Paint(QPainter& painter, int zoomNum, int zoomDen, QPoint imageOrigin) {
  if (zoomNum <= 0 || zoomDen <= 0) return;
  FollowDocument();
  CLayerViewState& vs = set_.ViewState();
  // A scroll at the same zoom moves the laid-out labels; a zoom lays them out again.
  if (vs.zoomNum != zoomNum || vs.zoomDen != zoomDen) set_.dirty = true;
  else if (!set_.dirty) set_.ScrollLabelRects(imageOrigin - vs.scroll);
  // Stored only now, because the comparison and the scroll difference above need the former
  // values: an origin going from (0, 0) to (-30, 0) moves the labels by -30.
  vs.zoomNum = zoomNum;
  vs.zoomDen = zoomDen;
  vs.scroll = imageOrigin;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  set_.Paint(painter);
  // The tool's own drawing (a live view's rubber band) in the view's coordinates.
  painter.translate(-imageOrigin);
  GetCurrentMeasureTool()->DrawOverlay(painter);
  painter.restore();
}

void DocumentLayerSet::DrawForExport(QPainter& painter, int labelSize, int weight) {
  FollowDocument();
  CLayerViewState& vs = set_.ViewState();
  // Zoom and scroll belong to the window. They are saved, replaced by 1:1 without scroll for the
  // output, and put back at the end.
  const int num = vs.zoomNum, den = vs.zoomDen;
  const QPoint scroll = vs.scroll;
  vs.zoomNum = vs.zoomDen = 1;
  vs.scroll = QPoint();
  // The existing label layout was made for the window's zoom, so it has to be done again for the
  // output.
  set_.dirty = true;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  set_.PaintForOutput(painter, labelSize, weight);
  painter.restore();
  vs.zoomNum = num, vs.zoomDen = den, vs.scroll = scroll;
  // The layout now fits the output, so the next window paint must make its own.
  set_.dirty = true;
}

bool DocumentLayerSet::ExportOptionsDialog(QWidget* parent, int imageHeight, core::ExportOptions& options) {
  CExportOptionsDlg dlg(imageHeight, profile_, parent);
  // On cancel the caller's options keep their values.
  if (dlg.exec() != QDialog::Accepted) return false;
  options.labelSize = dlg.Effective();
  options.weight = dlg.Weight();
  return true;
}

bool DocumentLayerSet::ExportToFile(const QString& path) const {
  FollowDocument();
  const std::vector<uint8_t> block = WriteBlock(set_, true);
  if (block.empty()) {
    ui::MessageBox(LoText("ids_savefilefail2").replace("%s", path), ui::Icon::Warning);
    return false;
  }
  // The result is an error number, 0 for success, which is why it can be handed on through errno
  // below.
  const int err = win::WriteFileAtomic(QFile::encodeName(path).toStdString(),
                                       std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
  if (err == 0) return true;
  // The file system's own reason (the old file stays as it was).
  errno = err;
  ShowLastErrorMessage();
  return false;
}

bool DocumentLayerSet::ImportFromFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ui::MessageBox(LoText("ids_erropenfile") + "\r\n" + path, ui::Icon::Warning);
    return false;
  }
  // Tested before readAll, so an oversized file is not loaded into memory first.
  if (file.size() > kMaxMeasurementFileBytes) {
    ShowDataError();
    return false;
  }
  const QByteArray bytes = file.readAll();
  // readAll gives no error of its own but returns what it got, so a length that differs from the
  // file's size is taken as a failed read.
  if (bytes.size() != file.size()) {
    ui::MessageBox(LoText("ids_erropenfile") + "\r\n" + path, ui::Icon::Warning);
    return false;
  }
  // Read into a scratch set first: a file that cannot be read leaves the layers as they are.
  CLayerSet scratch(nullptr, nullptr);
  if (!ReadBlock(scratch, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()))) return false;
  // The block read again into the set itself: the records were checked (and what they dropped
  // told), and the set's own calibration (the image's) stays.
  const double resolution = set_.resolution;
  const bool ok = ReadBlock(set_, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), false);
  // The block may have replaced the resolution. FollowDocument would correct that only for a
  // calibrated document, so the former value is put back by hand; an import, unlike Deserialize,
  // does not pass the block's calibration to the document.
  set_.resolution = resolution;
  FollowDocument();
  set_.CallChangeCallback();
  return ok;
}

std::unique_ptr<core::LayerSet> MeasurementLayersModule::CreateLayerSet(core::ImageDocument& document) {
  // The profile is passed on as it is now; a later SetProfile does not reach sets already made.
  return std::make_unique<DocumentLayerSet>(document, profile_);
}

bool MeasurementLayersModule::ClipboardHasObjects() const { return ClipboardHasMeasureObjects(); }

QByteArray MeasurementLayersModule::CalibrationOnlyBlock(double pixelsPerMetre) const {
  // Written as a negated comparison so that a NaN is refused as well as zero and negative values.
  if (!(pixelsPerMetre > kNoDocumentCalibration)) return {};
  // A set with neither view nor owner serves only to carry the resolution into a block.
  CLayerSet set(nullptr, nullptr);
  set.resolution = pixelsPerMetre;
  const std::vector<uint8_t> block = WriteBlock(set, false);
  // QByteArray copies the bytes, so the local vector may go.
  return QByteArray(reinterpret_cast<const char*>(block.data()), qsizetype(block.size()));
}

void RegisterMeasureLayers(core::ModuleRegistry& registry) {
  registry.Provide<core::MeasurementLayers>(std::make_shared<MeasurementLayersModule>());
}

void InitMeasureLayers(core::ModuleRegistry& registry, Profile* profile) {
  // RegisterMeasureLayers has to run first. If the service is absent or of another type, the cast
  // gives null and the profile is not set.
  if (auto* module = dynamic_cast<MeasurementLayersModule*>(registry.Service<core::MeasurementLayers>()))
    module->SetProfile(profile);
}
