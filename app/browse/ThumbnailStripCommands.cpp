// The thumbnail strip's commands over its selection: saving, closing, deleting, the file
// commands of one image, the multi-image operations, reports and the image database. They reach
// the strip while its window is the active one.
#include "app/browse/ThumbnailStrip.h"

#include <QPointer>
#include <QApplication>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

#include <algorithm>
#include <array>
#include <functional>

#include "app/core/ColourComposites.h"
#include "app/core/CommandIds.h"
#include "app/core/CompareWindow.h"
#include "app/core/ImageDatabase.h"
#include "app/core/LayerSet.h"
#include "app/core/MultiImageWindows.h"
#include "app/core/CaptureSizes.h"
#include "app/core/Profile.h"
#include "app/core/ReportGenerator.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameCommands.h"
#include "app/frame/Resources.h"
#include "app/core/PackedDib.h"
#include "app/multi/CompositeSource.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/SavePrompts.h"
#include "app/view/ExportRendering.h"
#include "app/view/FileCommands.h"
#include "app/view/FileManagerLauncher.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewModules.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

using StripHandles = std::vector<ThumbnailHandle>;

bool StripEntryLive(const TThumbnail& e) { return e.view && IsLiveKind(e.view->Kind()); }
bool StripEntryStill(const TThumbnail& e) { return e.view && !IsLiveKind(e.view->Kind()); }

// A command whose module is not in this build says so instead of doing nothing.
void StripNotAvailable() { ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information); }

core::MultiImageWindows* StripMultiImage() { return EnvService<core::MultiImageWindows>(); }
bool StripOffers(core::MultiImageWindows::Operation op) {
  const core::MultiImageWindows* m = StripMultiImage();
  return m && m->Offers(op);
}

// Which images an operation takes: the still entries (the selected ones when any is selected),
// in list order, accepted when their bit count matches the first accepted image's; stitching and
// focus stacking take 24-bit images only, focus stacking and HDR only the first one's size.
enum class StripJob { kStitch, kHdr, kEdf };

struct StripInputs {
  std::vector<MultiImageEntry> entries;
  bool inFile = true;
  double lastCalibration = 0;
  double commonCalibration = 0;  // 0 as soon as two differ
};

StripInputs CollectStripInputs(const StripHandles& entries, StripJob job) {
  StripInputs in;
  const bool anySelected = std::any_of(entries.begin(), entries.end(), [](const ThumbnailHandle& e) { return e->Selected(); });
  int bits = job == StripJob::kHdr ? 0 : 24;
  int width = 0, height = 0;
  for (const ThumbnailHandle& e : entries) {
    if (!StripEntryStill(*e) || (anySelected && !e->Selected())) continue;
    CScopeView* v = e->view;
    const PackedDib* image = v->Image();
    if (!image) continue;
    if (job != StripJob::kStitch && width && (image->biWidth != width || image->biHeight != height)) continue;
    MultiImageEntry entry{};
    if (!v->GetImageForMultiImageJob(entry, bits)) continue;
    if (!width) {
      width = image->biWidth;
      height = image->biHeight;
      in.commonCalibration = entry.calibration;
    } else if (entry.calibration != in.commonCalibration) {
      in.commonCalibration = 0;
    }
    in.inFile = in.inFile && v->CalibrationInFile();
    in.lastCalibration = entry.calibration;
    in.entries.push_back(entry);
  }
  return in;
}

std::vector<core::MultiImageInput> StripMultiInputs(const std::vector<MultiImageEntry>& entries) {
  std::vector<core::MultiImageInput> inputs;
  for (const MultiImageEntry& e : entries) inputs.push_back({e.path, e.slot, e.calibration});
  return inputs;
}

// Compare: the selected entries in list order, all of the first one's size, 2 or 4 of them; a
// second live source is refused while a compare window shows one.
std::vector<CScopeView*> CompareCollection(const StripHandles& entries) {
  std::vector<CScopeView*> views;
  core::CompareWindow* compare = EnvService<core::CompareWindow>();
  int width = -1, height = -1;
  for (const ThumbnailHandle& e : entries) {
    if (!e->Selected() || !e->view) continue;
    int w = 0, h = 0;
    if (StripEntryLive(*e)) {
      if (compare && compare->ShowsLiveSource()) return {};
      w = GetLiveImageWidth();
      h = GetLiveImageHeight();
    } else if (const PackedDib* image = e->view->Image()) {
      w = image->biWidth;
      h = image->biHeight;
    }
    if (width < 0) width = w, height = h;
    if (w != width || h != height) return {};
    views.push_back(e->view);
  }
  if (views.size() != 2 && views.size() != 4) return {};
  return views;
}

// The selected stills by selection order.
std::vector<CScopeView*> SelectedStillsByOrder(const CThumbnailView& strip) {
  std::vector<CScopeView*> views;
  for (const ThumbnailHandle& e : strip.SelectedBySelectionOrder())
    if (StripEntryStill(*e)) views.push_back(e->view);
  return views;
}

const ThumbnailHandle* FirstSelected(const StripHandles& entries) {
  for (const ThumbnailHandle& e : entries)
    if (e->Selected()) return &e;
  return nullptr;
}

// The frame's window of an entry, for closing.
QMdiSubWindow* EntryWindow(const TThumbnail& e) {
  return e.view && e.view->Frame() ? e.view->Frame()->SubWindow() : nullptr;
}

void RunStripReport(const CThumbnailView& strip, const QString& templateName) {
  core::ReportGenerator* reports = EnvService<core::ReportGenerator>();
  if (!reports) return StripNotAvailable();
  const std::vector<CScopeView*> views = SelectedStillsByOrder(strip);
  // One export options dialog for all the pictures, for the first image's height, when one of
  // them has measurements to burn in; its answer applies to every picture.
  int height = 0;
  CScopeView* measured = nullptr;
  for (CScopeView* v : views) {
    if (!v) continue;
    if (!measured && LayerSetObjectCount(v) > 0) measured = v;
    if (height <= 0 && v->Image() && v->Image()->biHeight > 0) height = v->Image()->biHeight;
  }
  if (height <= 0) return;
  ExportOptions options = StoredExportOptions(Env().profile, height);
  bool asked = false;
  if (measured && (!Env().profile || Env().profile->GetInt("ExportOptions", "ShowDlg", 1) != 0)) {
    core::LayerSet* layers = measured->Document().Layers();
    if (layers && !layers->ExportOptionsDialog(measured, height, options)) return;
    asked = true;
  }
  std::vector<PackedDib*> images;
  std::vector<MeasurementRecord> records;
  for (CScopeView* v : views) {
    if (!v) continue;
    double calibration = 0;
    PackedDib* image = v->RenderImageForExport(calibration, asked ? &options : nullptr, nullptr, nullptr);
    if (!image) continue;
    images.push_back(image);
    const core::LayerSet* layers = modules::Layers(v);
    records.push_back(layers ? layers->CollectMeasurementData() : MeasurementRecord{});
  }
  if (!images.empty()) reports->Generate(images, records, templateName);
  for (PackedDib* i : images) PackedDib::Free(i);
}

void RunStripInsert(const StripHandles& entries) {
  core::ImageDatabase* database = EnvService<core::ImageDatabase>();
  if (!database || !database->Connected()) return;
  // All or nothing: one entry that cannot give its image stores none.
  std::vector<core::DbBlob> blobs;
  // The insert asks in a modal dialog: a window closed meanwhile is dropped, not written to.
  std::vector<QPointer<CScopeView>> views;
  for (const ThumbnailHandle& e : entries) {
    if (!e->Selected()) continue;
    core::DbBlob blob;
    if (!StripEntryStill(*e) || !e->view->InsertImageIntoDatabase(blob)) return;
    blobs.push_back(std::move(blob));
    views.push_back(e->view);
  }
  if (blobs.empty() || !database->InsertImages(blobs)) return;
  for (size_t i = 0; i < views.size(); ++i)
    if (views[i]) views[i]->SetDatabaseIdAndClearModified(blobs[i].identifier);
}

void RunStripComposite(const CThumbnailView& strip) {
  core::ColourComposites* composites = EnvService<core::ColourComposites>();
  if (!composites) return StripNotAvailable();
  if (composites->StillCompositeOpen() || composites->LiveCompositeOpen()) return;
  const StripHandles& entries = strip.Entries();
  if (strip.CountSelected() == 1)
    if (const ThumbnailHandle* one = FirstSelected(entries); one && StripEntryLive(**one)) {
      CScopeFrame* f = (*one)->view->Frame();
      composites->StartLiveComposite(f ? f->EngineSource() : nullptr, f ? f->SourceKind() : 0, GetLiveImageWidth(),
                                     GetLiveImageHeight());
      return;
    }
  std::vector<core::CompositeImageEntry> list;
  int width = 0, height = 0;
  for (CScopeView* v : SelectedStillsByOrder(strip)) {
    const PackedDib* image = v ? v->Image() : nullptr;
    if (!image || !CheckCompositeSource(image)) continue;
    if (!width) width = image->biWidth, height = image->biHeight;
    if (image->biWidth != width || image->biHeight != height) continue;
    list.push_back({v->Path(), image, v->Calibration()});
  }
  if (list.empty()) return;
  list.push_back({});
  composites->LoadStillComposite(list);
}

}  // namespace

bool CThumbnailView::UpdateCommand(uint32_t id, core::CommandState& s) const {
  const StripHandles& all = entries_;
  const int selected = CountSelected();
  auto anySelected = [&](auto pred) {
    return std::any_of(all.begin(), all.end(), [&](const ThumbnailHandle& e) { return e->Selected() && pred(*e); });
  };
  const ThumbnailHandle* first = FirstSelected(all);
  const bool oneStill = selected == 1 && first && StripEntryStill(**first);
  switch (id) {
    case cmd::kQuickSave:
      s.enabled = anySelected([](const TThumbnail& e) { return StripEntryStill(e) && e.view->CanQuickSave(); });
      return true;
    case cmd::kBatchSave:
      s.enabled = anySelected([](const TThumbnail& e) {
        return StripEntryStill(e) && e.view->Image() &&
               (e.view->Document().IsModified() || (!Env().astronomy && e.view->HasUnsavedMeasurements()));
      });
      return true;
    case cmd::kStripCloseSelected:
    case cmd::kEditDelete:
    case cmd::kDeselectAll: s.enabled = selected > 0; return true;
    case cmd::kStripCloseOthers: s.enabled = selected < int(all.size()); return true;
    case cmd::kSelectAll: s.enabled = true; return true;
    case cmd::kFileProperties:
    case cmd::kBrowseContainingFolder:
    case cmd::kOpenContainingFolder: s.enabled = oneStill && (*first)->view->HasFile(); return true;
    case cmd::kCopyFullPath: s.enabled = oneStill && !(*first)->view->Path().isEmpty(); return true;
    case cmd::kOpenInExternalApp:
      s.enabled = selected == 1 && Env().profile && !Env().profile->GetString("Settings", "External", "").isEmpty();
      return true;
    case cmd::kCompare: s.enabled = !CompareCollection(all).empty(); return true;
    case cmd::kStitch:
    case cmd::kHdr: s.enabled = CollectStripInputs(all, id == cmd::kStitch ? StripJob::kStitch : StripJob::kHdr).entries.size() > 1; return true;
    case cmd::kEdf: s.enabled = CollectStripInputs(all, StripJob::kEdf).entries.size() > 1; return true;
    case cmd::kColorComposite: {
      const core::ColourComposites* c = EnvService<core::ColourComposites>();
      if (c && (c->StillCompositeOpen() || c->LiveCompositeOpen())) {
        s.enabled = false;
      } else if (selected == 1 && first && StripEntryLive(**first)) {
        CScopeFrame* f = (*first)->view->Frame();
        s.enabled = f && f->EngineSource();
      } else {
        const std::vector<CScopeView*> stills = SelectedStillsByOrder(*this);
        s.enabled = false;
        for (const ThumbnailHandle& e : all)
          if (e->Selected() && StripEntryStill(*e)) {
            s.enabled = e->view->Image() && CheckCompositeSource(e->view->Image());
            break;
          }
      }
      return true;
    }
    case cmd::kCurrentReport: s.enabled = anySelected(StripEntryStill); return true;
    case cmd::kInsertIntoDatabase: {
      core::ImageDatabase* database = EnvService<core::ImageDatabase>();
      s.enabled = database && database->Connected() && anySelected(StripEntryStill);
      return true;
    }
    default:
      if (id >= cmd::kReportTemplateFirst && id <= cmd::kReportTemplateLast) {
        s.enabled = anySelected(StripEntryStill);
        return true;
      }
      return false;
  }
}

bool CThumbnailView::RunCommand(uint32_t id) {
  core::CommandState state;
  if (!UpdateCommand(id, state)) return false;
  if (!state.enabled) return true;
  // The command works on copies of the handles: a window closing meanwhile leaves its entry
  // valid until the command ends.
  const StripHandles all = entries_;
  const ThumbnailHandle* first = FirstSelected(all);
  switch (id) {
    case cmd::kQuickSave:
      for (const ThumbnailHandle& e : all)
        if (e->Selected() && e->view) e->view->QuickSave();
      break;
    case cmd::kBatchSave: {
      std::vector<CScopeView*> views;
      for (const ThumbnailHandle& e : all)
        if (e->Selected() && StripEntryStill(*e)) views.push_back(e->view);
      BatchSaveViews(views);
      break;
    }
    case cmd::kStripCloseSelected:
    case cmd::kStripCloseOthers:
      // The normal close, with its save question.
      for (const ThumbnailHandle& e : all)
        if (e->Selected() == (id == cmd::kStripCloseSelected))
          if (QMdiSubWindow* sub = EntryWindow(*e)) QMetaObject::invokeMethod(sub, &QMdiSubWindow::close, Qt::QueuedConnection);
      break;
    case cmd::kEditDelete:
      if (ui::MessageBox(LoText("ids_deleteitem"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) break;
      for (const ThumbnailHandle& e : all)
        if (e->Selected() && e->view && e->view->Frame()) ui::Post(e->view->Frame(), 1147);
      break;
    case cmd::kFileProperties:
      // Without a file manager answering, the user hears why nothing showed.
      if (first && (*first)->view && !ShowFileProperties((*first)->view->Path()))
        ui::MessageBox(LoText("ids_browsenoprops"), ui::Icon::Information, ui::Buttons::Ok, this);
      break;
    case cmd::kOpenContainingFolder:
      if (first && (*first)->view && !ShowFolderInFileManager(QFileInfo((*first)->view->Path()).absolutePath()))
        ui::MessageBox(LoText("ids_stripnofolder"), ui::Icon::Information, ui::Buttons::Ok, this);
      break;
    case cmd::kBrowseContainingFolder:
    case cmd::kCopyFullPath:
    case cmd::kOpenInExternalApp:
      if (first && (*first)->view) OnFileCommand((*first)->view, id);
      break;
    case cmd::kCompare: {
      core::CompareWindow* compare = EnvService<core::CompareWindow>();
      if (!compare) {
        StripNotAvailable();
        break;
      }
      std::vector<core::ImageDocument*> documents;
      for (CScopeView* v : CompareCollection(all)) documents.push_back(&v->Document());
      compare->Open(documents);
      break;
    }
    case cmd::kStitch: {
      if (!StripOffers(core::MultiImageWindows::Operation::kStitch)) {
        StripNotAvailable();
        break;
      }
      const StripInputs in = CollectStripInputs(all, StripJob::kStitch);
      StitchOpenImages(g_mainFrame, in.entries, in.lastCalibration, in.inFile);
      break;
    }
    case cmd::kHdr: {
      core::MultiImageWindows* module = StripMultiImage();
      if (!module || !module->Offers(core::MultiImageWindows::Operation::kHdr)) {
        StripNotAvailable();
        break;
      }
      const StripInputs in = CollectStripInputs(all, StripJob::kHdr);
      std::vector<PackedDib*> images;
      for (const MultiImageEntry& e : in.entries) images.push_back(*e.slot);
      QApplication::setOverrideCursor(Qt::WaitCursor);
      PackedDib* result = images.size() >= 2 ? module->Hdr(images) : nullptr;
      QApplication::restoreOverrideCursor();
      if (!result) {
        ui::MessageBox(LoText("ids_hdrfail"), ui::Icon::Error);
        break;
      }
      if (!OpenImageWindow(result, nullptr, nullptr, false, in.lastCalibration, true, 0, 0, QString())) PackedDib::Free(result);
      break;
    }
    case cmd::kEdf: {
      core::MultiImageWindows* module = StripMultiImage();
      if (!module || !module->Offers(core::MultiImageWindows::Operation::kEdf)) {
        StripNotAvailable();
        break;
      }
      const StripInputs in = CollectStripInputs(all, StripJob::kEdf);
      module->RunEdf(StripMultiInputs(in.entries), in.inFile, in.commonCalibration);
      break;
    }
    case cmd::kColorComposite: RunStripComposite(*this); break;
    case cmd::kCurrentReport: RunStripReport(*this, QString()); break;
    case cmd::kInsertIntoDatabase: RunStripInsert(all); break;
    case cmd::kSelectAll: SelectAll(true); break;
    case cmd::kDeselectAll: SelectAll(false); break;
    default:
      if (id >= cmd::kReportTemplateFirst && id <= cmd::kReportTemplateLast) {
        const QStringList names = ReportTemplateNames();
        if (qsizetype(id - cmd::kReportTemplateFirst) < names.size()) RunStripReport(*this, names[id - cmd::kReportTemplateFirst]);
      }
      break;
  }
  return true;
}

QMenu* CThumbnailView::BuildContextMenu() {
  QMenu* menu = LoadPopupMenu(Env().astronomy ? 513 : 405, this);
  if (!menu) return nullptr;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const int stills = int(SelectedStillsByOrder(*this).size());
  std::function<void(QMenu*)> apply = [&](QMenu* m) {
    for (QAction* a : m->actions()) {
      if (QMenu* sub = a->menu()) {
        // The report submenu lists the templates.
        if (!sub->actions().isEmpty() && sub->actions().front()->data().toUInt() == cmd::kReportTemplateFirst)
          FillReportMenu(sub, stills > 0);
        apply(sub);
        continue;
      }
      const uint32_t id = a->data().toUInt();
      core::CommandState s;
      if (id && UpdateCommand(id, s)) a->setEnabled(s.enabled);
    }
  };
  apply(menu);
  connect(menu, &QMenu::triggered, this, [this](QAction* a) { RunCommand(a->data().toUInt()); });
  return menu;
}

// ---- routing ------------------------------------------------------------------------------------

namespace {

// The strip while its window is the active child of the main frame.
CThumbnailView* ActiveStrip() {
  CThumbnailFrame* frame = TheThumbnailFrame();
  if (!frame || !g_mainFrame || !g_mainFrame->MdiArea()) return nullptr;
  QMdiSubWindow* active = g_mainFrame->MdiArea()->activeSubWindow();
  return active && active->widget() == frame ? frame->View() : nullptr;
}

bool UpdateStripRow(MainFrameCommands&, uint32_t id, core::CommandState& s) {
  CThumbnailView* strip = ActiveStrip();
  return strip && strip->UpdateCommand(id, s);
}

bool RunStripRow(MainFrameCommands&, uint32_t id) {
  CThumbnailView* strip = ActiveStrip();
  return strip && strip->RunCommand(id);
}

// The frame's own: Close and Close All But This.
bool UpdateStripFrameRow(MainFrameCommands&, uint32_t, core::CommandState& s) {
  if (!ActiveStrip()) return false;
  s.enabled = true;
  return true;
}

bool RunStripFrameRow(MainFrameCommands&, uint32_t id) {
  CThumbnailFrame* frame = ActiveStrip() ? TheThumbnailFrame() : nullptr;
  if (!frame) return false;
  auto* own = qobject_cast<QMdiSubWindow*>(frame->parentWidget());
  if (id == cmd::kCloseAllButThis) {
    for (QMdiSubWindow* s : g_mainFrame->MdiArea()->subWindowList())
      if (s != own) s->close();
  } else if (own) {
    QMetaObject::invokeMethod(own, &QMdiSubWindow::close, Qt::QueuedConnection);
  }
  return true;
}

constexpr uint32_t kStripIds[] = {cmd::kQuickSave, cmd::kBatchSave, cmd::kStripCloseSelected, cmd::kStripCloseOthers, cmd::kEditDelete, cmd::kFileProperties,
                                  cmd::kCopyFullPath, cmd::kBrowseContainingFolder, cmd::kOpenContainingFolder,
                                  cmd::kCompare, cmd::kStitch, cmd::kHdr, cmd::kEdf, cmd::kColorComposite,
                                  cmd::kCurrentReport, cmd::kInsertIntoDatabase, cmd::kSelectAll, cmd::kDeselectAll,
                                  cmd::kOpenInExternalApp};

constexpr auto MakeStripRows() {
  std::array<core::CommandRow<MainFrameCommands>, std::size(kStripIds) + 3> rows{};
  size_t n = 0;
  for (uint32_t id : kStripIds) rows[n++] = {id, nullptr, UpdateStripRow, RunStripRow};
  rows[n++] = {cmd::kReportTemplateFirst, nullptr, UpdateStripRow, RunStripRow, cmd::kReportTemplateLast};
  rows[n++] = {31101, nullptr, UpdateStripFrameRow, RunStripFrameRow};
  rows[n++] = {cmd::kCloseAllButThis, nullptr, UpdateStripFrameRow, RunStripFrameRow};
  return rows;
}

constexpr auto kStripRows = MakeStripRows();

}  // namespace

void RegisterThumbnailStripCommands(core::ModuleRegistry& registry) {
  registry.AddCommands(std::span<const core::CommandRow<MainFrameCommands>>(kStripRows.data(), kStripRows.size()));
}
