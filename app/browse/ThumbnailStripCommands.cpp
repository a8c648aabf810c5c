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

#include "app/core/AppContext.h"
#include "app/core/ColourComposites.h"
#include "app/core/CommandIds.h"
#include "app/core/CompareWindow.h"
#include "app/core/DocumentWindows.h"
#include "app/core/ExportOptions.h"
#include "app/core/FrameCommands.h"
#include "app/core/ImageDatabase.h"
#include "app/core/ImageDocument.h"
#include "app/core/LayerSet.h"
#include "app/core/MultiImageWindows.h"
#include "app/core/CaptureSizes.h"
#include "app/core/Profile.h"
#include "app/core/ReportGenerator.h"
#include "app/widgets/ReportMenu.h"
#include "app/widgets/Resources.h"
#include "app/core/PackedDib.h"
#include "app/core/CompositeSource.h"
#include "app/widgets/FileManagerLauncher.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

using StripHandles = std::vector<ThumbnailHandle>;

// What the commands reach: the registry's services and the main window's document windows.
struct StripContext {
  // Held by reference, so a StripContext is built inside the call that uses it and must not
  // outlive that call.
  const core::AppContext& app;
  // May be null. Live, Still and Document test for that, while RunCommand returns early without
  // it, so the RunStrip helpers and the selection cases can use it unguarded.
  core::DocumentWindows* documents;
  template <class Interface>
  Interface* Service() const {
    return app.registry.Service<Interface>();
  }
  // Live and Still are not opposites: an entry without a view, or a strip without document
  // windows, is neither. Code that needs a still image has to ask Still, not the negation of Live.
  bool Live(const TThumbnail& e) const { return e.view && documents && documents->IsLive(e.view); }
  bool Still(const TThumbnail& e) const { return e.view && documents && !documents->IsLive(e.view); }
  core::ImageDocument* Document(const TThumbnail& e) const {
    return e.view && documents ? documents->Document(e.view) : nullptr;
  }
  // Null covers both a missing document and a document that holds no picture, so callers need one
  // test.
  const PackedDib* Image(const TThumbnail& e) const {
    const core::ImageDocument* d = Document(e);
    return d ? d->Image() : nullptr;
  }
};

// A command whose module is not in this build says so instead of doing nothing.
void StripNotAvailable() { ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information); }

// False as well when no multi-image service is registered.
bool StripOffers(const StripContext& c, core::MultiImageWindows::Operation op) {
  const core::MultiImageWindows* m = c.Service<core::MultiImageWindows>();
  return m && m->Offers(op);
}

// Which images an operation takes: the still entries (the selected ones when any is selected),
// in list order, accepted when their bit count matches the first accepted image's; stitching and
// focus stacking take 24-bit images only, focus stacking and HDR only the first one's size.
enum class StripJob { kStitch, kHdr, kEdf };

// The two vectors run in parallel: views[i] is the window that entries[i] was taken from.
struct StripInputs {
  std::vector<core::MultiImageInput> entries;
  std::vector<QWidget*> views;
  // Stays true only while each accepted image reports its calibration as coming from its file; one
  // that does not turns it off for the whole set.
  bool inFile = true;
  // The calibration of the last accepted image in list order, which stitching and HDR pass on with
  // their result.
  double lastCalibration = 0;
  double commonCalibration = 0;  // 0 as soon as two differ
};

// UpdateCommand counts what this returns and RunCommand works on what it returns, so a command is
// enabled by the same rules that later pick its images. A new rule belongs here, not in either
// caller.
StripInputs CollectStripInputs(const StripContext& c, const StripHandles& entries, StripJob job) {
  StripInputs in;
  const bool anySelected = std::any_of(entries.begin(), entries.end(), [](const ThumbnailHandle& e) { return e->Selected(); });
  // HDR starts with no fixed depth, while stitching and focus stacking start from the 24 bits they
  // insist on.
  int bits = job == StripJob::kHdr ? 0 : 24;
  int width = 0, height = 0;
  for (const ThumbnailHandle& e : entries) {
    // Without a selection the second test drops out and all stills are candidates. With one,
    // unselected entries are passed over.
    if (!c.Still(*e) || (anySelected && !e->Selected())) continue;
    const core::ImageDocument* document = c.Document(*e);
    const PackedDib* image = c.Image(*e);
    if (!image) continue;
    // The size test is idle until an image has been accepted, because width is still 0. Stitching
    // skips it entirely, as its pictures may differ in size.
    if (job != StripJob::kStitch && width && (image->biWidth != width || image->biHeight != height)) continue;
    core::MultiImageInput entry;
    if (!c.documents->TakeForMultiImage(e->view, bits, entry)) continue;
    // The reference size is set only after TakeForMultiImage has agreed. If a 1000 x 800 image is
    // refused and a 640 x 480 one follows and is accepted, 640 x 480 is the size the rest must
    // match.
    if (!width) {
      width = image->biWidth;
      height = image->biHeight;
      in.commonCalibration = entry.calibration;
    } else if (entry.calibration != in.commonCalibration) {
      // Once zeroed it stays 0: with 0.5, 0.7 and 0.5 the second image clears it, and the third
      // differs from 0 and clears it again.
      in.commonCalibration = 0;
    }
    in.inFile = in.inFile && document->CalibrationInFile();
    in.lastCalibration = entry.calibration;
    in.entries.push_back(entry);
    in.views.push_back(e->view);
  }
  return in;
}

// Compare: the selected entries in list order, all of the first one's size, 2 or 4 of them; a
// second live source is refused while a compare window shows one.
std::vector<core::ImageDocument*> CompareCollection(const StripContext& c, const StripHandles& entries) {
  // An empty result is the refusal. UpdateCommand greys Compare on it, so each rule below also
  // decides whether the command is offered.
  std::vector<core::ImageDocument*> views;
  core::CompareWindow* compare = c.Service<core::CompareWindow>();
  // -1 means that no entry has set the size yet. It has to differ from 0, which is what a document
  // without a picture yields.
  int width = -1, height = -1;
  for (const ThumbnailHandle& e : entries) {
    core::ImageDocument* document = e->Selected() ? c.Document(*e) : nullptr;
    if (!document) continue;
    int w = 0, h = 0;
    if (c.Live(*e)) {
      if (compare && compare->ShowsLiveSource()) return {};
      // A live entry is measured by the running camera's image size instead of by a stored
      // picture.
      w = GetLiveImageWidth();
      h = GetLiveImageHeight();
    } else if (const PackedDib* image = document->Image()) {
      w = image->biWidth;
      h = image->biHeight;
    }
    if (width < 0) width = w, height = h;
    // One odd size refuses the whole selection instead of dropping that entry, so the user never
    // gets a comparison with fewer pictures than were selected.
    if (w != width || h != height) return {};
    views.push_back(document);
  }
  // Three pictures of equal size are refused too, since only pairs and fours are accepted.
  if (views.size() != 2 && views.size() != 4) return {};
  return views;
}

// The selected stills by selection order.
std::vector<QWidget*> SelectedStillsByOrder(const StripContext& c, const CThumbnailView& strip) {
  // Reports and composites depend on the order in which the user picked the images, so this does
  // not walk the entries in list order as the other collectors do.
  std::vector<QWidget*> views;
  for (const ThumbnailHandle& e : strip.SelectedBySelectionOrder())
    if (c.Still(*e)) views.push_back(e->view);
  return views;
}

// The result points into the vector passed in, and is valid only as long as that vector lives and
// is not changed.
const ThumbnailHandle* FirstSelected(const StripHandles& entries) {
  for (const ThumbnailHandle& e : entries)
    if (e->Selected()) return &e;
  return nullptr;
}

// Works in two passes over the same windows: the first finds the height and whether to ask about
// measurements, the second renders. Asking first means that a cancelled dialog leaves no rendered
// pictures to free.
void RunStripReport(const StripContext& c, const CThumbnailView& strip, const QString& templateName) {
  core::ReportGenerator* reports = c.Service<core::ReportGenerator>();
  if (!reports) return StripNotAvailable();
  const std::vector<QWidget*> views = SelectedStillsByOrder(c, strip);
  // One export options dialog for all the pictures, for the first image's height, when one of
  // them has measurements to burn in; its answer applies to every picture.
  int height = 0;
  QWidget* measured = nullptr;
  for (QWidget* v : views) {
    const core::ImageDocument* d = c.documents->Document(v);
    if (!d) continue;
    const core::LayerSet* layers = d->Layers();
    // The first window with measurement objects becomes the dialog's parent. It need not be the
    // window that supplies the height.
    if (!measured && layers && layers->ObjectCount() > 0) measured = v;
    if (height <= 0 && d->Image() && d->Image()->biHeight > 0) height = d->Image()->biHeight;
  }
  // No selected still has a picture with a usable height, so there is nothing to scale the options
  // for or to report on.
  if (height <= 0) return;
  const Profile* profile = c.app.profile;
  core::ExportOptions options = StoredExportOptions(profile, height);
  bool asked = false;
  // Without a profile the dialog is shown, the same as with the stored default of 1.
  if (measured && (!profile || profile->GetInt("ExportOptions", "ShowDlg", 1) != 0)) {
    core::LayerSet* layers = c.documents->Document(measured)->Layers();
    if (layers && !layers->ExportOptionsDialog(measured, height, options)) return;
    asked = true;
  }
  std::vector<PackedDib*> images;
  std::vector<core::MeasurementRecord> records;
  for (QWidget* v : views) {
    const core::ImageDocument* d = c.documents->Document(v);
    if (!d) continue;
    double calibration = 0;
    // The options are passed only if the dialog was shown and accepted; otherwise the renderer
    // receives null. A window that renders nothing is left out of the report without stopping it.
    PackedDib* image = c.documents->RenderForExport(v, calibration, asked ? &options : nullptr);
    if (!image) continue;
    images.push_back(image);
    const core::LayerSet* layers = d->Layers();
    // A document without layers still adds an empty record, because records[i] has to describe
    // images[i].
    records.push_back(layers ? layers->CollectMeasurementData() : core::MeasurementRecord{});
  }
  if (!images.empty()) reports->Generate(images, records, templateName);
  // The rendered pictures belong to this function, so they are freed here after the generator has
  // returned.
  for (PackedDib* i : images) PackedDib::Free(i);
}

void RunStripInsert(const StripContext& c, const StripHandles& entries) {
  core::ImageDatabase* database = c.Service<core::ImageDatabase>();
  // UpdateCommand already greys the command without a connection; the test is repeated because
  // this function uses the pointer directly.
  if (!database || !database->Connected()) return;
  // All or nothing: one entry that cannot give its image stores none.
  std::vector<core::DbBlob> blobs;
  // The insert asks in a modal dialog: a window closed meanwhile is dropped, not written to.
  std::vector<QPointer<QWidget>> views;
  for (const ThumbnailHandle& e : entries) {
    if (!e->Selected()) continue;
    core::DbBlob blob;
    // A selected live entry fails here as well and ends the insert before the database has been
    // touched.
    if (!c.Still(*e) || !c.documents->DatabaseBlob(e->view, blob)) return;
    blobs.push_back(std::move(blob));
    views.push_back(e->view);
  }
  if (blobs.empty() || !database->InsertImages(blobs)) return;
  // views and blobs share their index. The identifier is read from the blob after InsertImages has
  // succeeded, and ties the window to its stored image.
  for (size_t i = 0; i < views.size(); ++i)
    if (views[i] && c.documents) c.documents->SetStoredInDatabase(views[i], blobs[i].identifier);
}

// A single selected live entry starts a live composite. Any other selection is treated as stills,
// and live entries among them are left out.
void RunStripComposite(const StripContext& c, const CThumbnailView& strip) {
  core::ColourComposites* composites = c.Service<core::ColourComposites>();
  if (!composites) return StripNotAvailable();
  // Only one composite, still or live, may be open at a time; UpdateCommand greys the command by
  // the same test.
  if (composites->StillCompositeOpen() || composites->LiveCompositeOpen()) return;
  const StripHandles& entries = strip.Entries();
  if (strip.CountSelected() == 1)
    if (const ThumbnailHandle* one = FirstSelected(entries); one && c.Live(**one)) {
      int kind = 0;
      TrelvoSource* source = c.documents->LiveSource((*one)->view, kind);
      composites->StartLiveComposite(source, kind, GetLiveImageWidth(), GetLiveImageHeight());
      return;
    }
  std::vector<core::CompositeImageEntry> list;
  int width = 0, height = 0;
  for (QWidget* v : SelectedStillsByOrder(c, strip)) {
    const core::ImageDocument* d = c.documents->Document(v);
    const PackedDib* image = d ? d->Image() : nullptr;
    if (!image || !CheckCompositeSource(image)) continue;
    // The first suitable picture in selection order fixes the size. Later ones of another size are
    // skipped, so the composite may hold fewer images than were selected, unlike Compare, which
    // refuses the whole set.
    if (!width) width = image->biWidth, height = image->biHeight;
    if (image->biWidth != width || image->biHeight != height) continue;
    // The entry borrows the document's own picture, so nothing is freed here.
    list.push_back({d->Path(), image, d->Calibration()});
  }
  // This test has to come before the empty closing entry is appended, because after that the list
  // is never empty.
  if (list.empty()) return;
  list.push_back({});
  composites->LoadStillComposite(list);
}

}  // namespace

// The return value says whether the id is one of the strip's, and s.enabled whether it can run
// now. RunCommand uses both answers, so an id without a case here can never run.
bool CThumbnailView::UpdateCommand(uint32_t id, core::CommandState& s) const {
  const StripContext c{context_, Documents()};
  const StripHandles& all = entries_;
  const int selected = CountSelected();
  auto anySelected = [&](auto pred) {
    return std::any_of(all.begin(), all.end(), [&](const ThumbnailHandle& e) { return e->Selected() && pred(*e); });
  };
  const ThumbnailHandle* first = FirstSelected(all);
  const bool oneStill = selected == 1 && first && c.Still(**first);
  // Set only when exactly one entry is selected and it is a still, so the file commands below need
  // not check the selection again.
  const core::ImageDocument* firstDocument = oneStill ? c.Document(**first) : nullptr;
  auto still = [&c](const TThumbnail& e) { return c.Still(e); };
  switch (id) {
    case cmd::kQuickSave:
      s.enabled = anySelected([&c](const TThumbnail& e) { return c.Still(e) && c.documents->CanQuickSave(e.view); });
      return true;
    // One selected still that needs saving is enough. In the astronomy variant only a modified
    // picture counts, and unsaved measurements do not.
    case cmd::kBatchSave:
      s.enabled = anySelected([&c](const TThumbnail& e) {
        const core::ImageDocument* d = c.Still(e) ? c.Document(e) : nullptr;
        return d && d->Image() &&
               (d->IsModified() || (!c.app.astronomy && c.documents->HasUnsavedMeasurements(e.view)));
      });
      return true;
    case cmd::kStripCloseSelected:
    case cmd::kEditDelete:
    case cmd::kDeselectAll: s.enabled = selected > 0; return true;
    // Needs at least one unselected entry: 2 selected out of 5 leaves 3 to close, while 5 out of 5
    // leaves none.
    case cmd::kStripCloseOthers: s.enabled = selected < int(all.size()); return true;
    case cmd::kSelectAll: s.enabled = true; return true;
    case cmd::kFileProperties:
    case cmd::kBrowseContainingFolder:
    case cmd::kOpenContainingFolder: s.enabled = firstDocument && firstDocument->HasFile(); return true;
    case cmd::kCopyFullPath: s.enabled = firstDocument && !firstDocument->Path().isEmpty(); return true;
    // Does not go through firstDocument, so a single live entry qualifies too, provided an
    // external program is set in the profile.
    case cmd::kOpenInExternalApp:
      s.enabled = selected == 1 && c.app.profile && !c.app.profile->GetString("Settings", "External", "").isEmpty();
      return true;
    case cmd::kCompare: s.enabled = !CompareCollection(c, all).empty(); return true;
    case cmd::kStitch:
    case cmd::kHdr:
      // Counts the images that pass the filter, not the selected entries: three selected stills of
      // which one is accepted leave the command grey.
      s.enabled = CollectStripInputs(c, all, id == cmd::kStitch ? StripJob::kStitch : StripJob::kHdr).entries.size() > 1;
      return true;
    case cmd::kEdf: s.enabled = CollectStripInputs(c, all, StripJob::kEdf).entries.size() > 1; return true;
    case cmd::kColorComposite: {
      const core::ColourComposites* composites = c.Service<core::ColourComposites>();
      if (composites && (composites->StillCompositeOpen() || composites->LiveCompositeOpen())) {
        s.enabled = false;
      } else if (selected == 1 && first && c.Live(**first)) {
        int kind = 0;
        s.enabled = c.documents->LiveSource((*first)->view, kind) != nullptr;
      } else {
        // Only the first selected still in list order is examined, which keeps this update short.
        // RunStripComposite checks each picture when the command runs.
        s.enabled = false;
        for (const ThumbnailHandle& e : all)
          if (e->Selected() && c.Still(*e)) {
            s.enabled = c.Image(*e) && CheckCompositeSource(c.Image(*e));
            break;
          }
      }
      return true;
    }
    case cmd::kCurrentReport: s.enabled = anySelected(still); return true;
    case cmd::kInsertIntoDatabase: {
      core::ImageDatabase* database = c.Service<core::ImageDatabase>();
      s.enabled = database && database->Connected() && anySelected(still);
      return true;
    }
    default:
      if (id >= cmd::kReportTemplateFirst && id <= cmd::kReportTemplateLast) {
        s.enabled = anySelected(still);
        return true;
      }
      return false;
  }
}

// Returns true whenever the id belongs to the strip, even if the command is disabled, cancelled or
// fails, and false only for a foreign id. The state is computed afresh, so an outdated menu cannot
// start a disabled command.
bool CThumbnailView::RunCommand(uint32_t id) {
  core::CommandState state;
  if (!UpdateCommand(id, state)) return false;
  if (!state.enabled) return true;
  // The command works on copies of the handles: a window closing meanwhile leaves its entry
  // valid until the command ends.
  const StripHandles all = entries_;
  // Points into the local copy and not into entries_, so it holds even if a window closes and
  // entries_ changes during the command.
  const ThumbnailHandle* first = FirstSelected(all);
  const StripContext c{context_, Documents()};
  core::DocumentWindows* documents = c.documents;
  if (!documents) return true;
  // Taken from the first selected entry without counting the selection. The file commands rely on
  // UpdateCommand having required a single still.
  const core::ImageDocument* firstDocument = first ? c.Document(**first) : nullptr;
  switch (id) {
    case cmd::kQuickSave:
      for (const ThumbnailHandle& e : all)
        if (e->Selected() && e->view) documents->QuickSave(e->view);
      break;
    // All selected stills are handed over, including unchanged ones, although a single one needing
    // a save was enough to enable the command.
    case cmd::kBatchSave: {
      std::vector<QWidget*> views;
      for (const ThumbnailHandle& e : all)
        if (e->Selected() && c.Still(*e)) views.push_back(e->view);
      documents->BatchSave(views);
      break;
    }
    // One loop serves both commands: an entry is closed when its selected state equals "this is
    // Close Selected". For Close Others the right side is false, which picks the unselected
    // entries.
    case cmd::kStripCloseSelected:
    case cmd::kStripCloseOthers:
      // The normal close, with its save question.
      for (const ThumbnailHandle& e : all)
        if (e->Selected() == (id == cmd::kStripCloseSelected) && e->view) documents->CloseWindow(e->view);
      break;
    case cmd::kEditDelete:
      // One question covers the whole selection, and any answer but Yes leaves all the files
      // alone.
      if (ui::MessageBox(LoText("ids_deleteitem"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) break;
      for (const ThumbnailHandle& e : all)
        if (e->Selected() && e->view) documents->DeleteImageFile(e->view);
      break;
    case cmd::kFileProperties:
      // Without a file manager answering, the user hears why nothing showed.
      if (firstDocument && !ShowFileProperties(firstDocument->Path()))
        ui::MessageBox(LoText("ids_browsenoprops"), ui::Icon::Information, ui::Buttons::Ok, this);
      break;
    case cmd::kOpenContainingFolder:
      if (firstDocument && !ShowFolderInFileManager(QFileInfo(firstDocument->Path()).absolutePath()))
        ui::MessageBox(LoText("ids_stripnofolder"), ui::Icon::Information, ui::Buttons::Ok, this);
      break;
    // The document windows carry these out themselves; the id tells them which one is meant.
    case cmd::kBrowseContainingFolder:
    case cmd::kCopyFullPath:
    case cmd::kOpenInExternalApp:
      if (first && (*first)->view) documents->RunFileCommand((*first)->view, id);
      break;
    case cmd::kCompare: {
      core::CompareWindow* compare = c.Service<core::CompareWindow>();
      // UpdateCommand looks only at the selection, so a missing compare window is first noticed,
      // and reported, here.
      if (!compare) {
        StripNotAvailable();
        break;
      }
      compare->Open(CompareCollection(c, all));
      break;
    }
    case cmd::kStitch: {
      // The command is enabled by the image count alone, so whether the module offers stitching is
      // settled only now.
      if (!StripOffers(c, core::MultiImageWindows::Operation::kStitch)) {
        StripNotAvailable();
        break;
      }
      const StripInputs in = CollectStripInputs(c, all, StripJob::kStitch);
      documents->Stitch(in.views, in.lastCalibration, in.inFile);
      break;
    }
    case cmd::kHdr: {
      core::MultiImageWindows* module = c.Service<core::MultiImageWindows>();
      if (!module || !module->Offers(core::MultiImageWindows::Operation::kHdr)) {
        StripNotAvailable();
        break;
      }
      const StripInputs in = CollectStripInputs(c, all, StripJob::kHdr);
      std::vector<PackedDib*> images;
      // A slot is a pointer to the picture's pointer, so it is dereferenced once to give the
      // module plain pictures.
      for (const core::MultiImageInput& e : in.entries) images.push_back(*e.slot);
      QApplication::setOverrideCursor(Qt::WaitCursor);
      PackedDib* result = images.size() >= 2 ? module->Hdr(images) : nullptr;
      // The cursor is restored before any message box, which would otherwise appear under the wait
      // cursor.
      QApplication::restoreOverrideCursor();
      // Fewer than two pictures and a failed merge both arrive here as null and share one message.
      if (!result) {
        ui::MessageBox(LoText("ids_hdrfail"), ui::Icon::Error);
        break;
      }
      documents->OpenImage(result, in.lastCalibration);
      break;
    }
    case cmd::kEdf: {
      core::MultiImageWindows* module = c.Service<core::MultiImageWindows>();
      if (!module || !module->Offers(core::MultiImageWindows::Operation::kEdf)) {
        StripNotAvailable();
        break;
      }
      const StripInputs in = CollectStripInputs(c, all, StripJob::kEdf);
      // Focus stacking receives the common calibration, 0 when the images disagree, where
      // stitching and HDR use the last image's.
      module->RunEdf(in.entries, in.inFile, in.commonCalibration);
      break;
    }
    case cmd::kColorComposite: RunStripComposite(c, *this); break;
    case cmd::kCurrentReport: RunStripReport(c, *this, QString()); break;
    case cmd::kInsertIntoDatabase: RunStripInsert(c, all); break;
    case cmd::kSelectAll: SelectAll(true); break;
    case cmd::kDeselectAll: SelectAll(false); break;
    default:
      if (id >= cmd::kReportTemplateFirst && id <= cmd::kReportTemplateLast) {
        const QStringList names = ReportTemplateNames();
        // Template n has the id kReportTemplateFirst + n. The id range can be longer than the list
        // of names: with 2 templates, offset 1 runs the second and offset 2 does nothing.
        if (qsizetype(id - cmd::kReportTemplateFirst) < names.size())
          RunStripReport(c, *this, names[id - cmd::kReportTemplateFirst]);
      }
      break;
  }
  return true;
}

QMenu* CThumbnailView::BuildContextMenu() {
  QMenu* menu = LoadPopupMenu(context_.astronomy ? 513 : 405, this);
  if (!menu) return nullptr;
  // The menu frees itself once closed, so the caller must not keep the pointer after showing it.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const int stills = int(SelectedStillsByOrder(StripContext{context_, Documents()}, *this).size());
  // A std::function, because the lambda calls itself for submenus. It captures locals by reference
  // and is used only before this function returns.
  std::function<void(QMenu*)> apply = [&](QMenu* m) {
    for (QAction* a : m->actions()) {
      if (QMenu* sub = a->menu()) {
        // The report submenu lists the templates.
        if (!sub->actions().isEmpty() && sub->actions().front()->data().toUInt() == cmd::kReportTemplateFirst)
          FillReportMenu(sub, stills > 0);
        // Runs after the report submenu has been filled, so the template entries just added get
        // their state as well.
        apply(sub);
        continue;
      }
      // Actions without an id, such as separators, are skipped, and ids the strip does not know
      // keep the state they were loaded with.
      const uint32_t id = a->data().toUInt();
      core::CommandState s;
      if (id && UpdateCommand(id, s)) a->setEnabled(s.enabled);
    }
  };
  apply(menu);
  // One connection is enough, since QMenu also emits triggered for the actions of its submenus.
  connect(menu, &QMenu::triggered, this, [this](QAction* a) { RunCommand(a->data().toUInt()); });
  return menu;
}

// ---- routing ------------------------------------------------------------------------------------

namespace {

// The strip while its window is the active child of the main frame.
CThumbnailView* ActiveStrip() {
  // Null when there is no strip, when it has no document windows or when another window is active.
  // The row handlers below turn each of these into false.
  CThumbnailFrame* frame = TheThumbnailFrame();
  const core::DocumentWindows* documents = frame ? frame->View()->Documents() : nullptr;
  return documents && documents->ActiveWindow() == frame ? frame->View() : nullptr;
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
  // Needs no selection or entries: both commands are enabled as long as the strip is the active
  // window.
  if (!ActiveStrip()) return false;
  s.enabled = true;
  return true;
}

bool RunStripFrameRow(MainFrameCommands&, uint32_t id) {
  CThumbnailView* strip = ActiveStrip();
  CThumbnailFrame* frame = strip ? TheThumbnailFrame() : nullptr;
  if (!frame) return false;
  // Inside the MDI area the frame is wrapped in a subwindow, and that wrapper is what has to be
  // closed.
  auto* own = qobject_cast<QMdiSubWindow*>(frame->parentWidget());
  if (id == cmd::kCloseAllButThis) {
    if (own && own->mdiArea())
      for (QMdiSubWindow* s : own->mdiArea()->subWindowList())
        if (s != own) s->close();
  } else if (own) {
    // Queued, so the strip closes from the event loop after this handler has returned, and not
    // while its own command is still running.
    QMetaObject::invokeMethod(own, &QMdiSubWindow::close, Qt::QueuedConnection);
  }
  return true;
}

// An id added here also needs a case in UpdateCommand and in RunCommand; without the first, the
// row answers false.
constexpr uint32_t kStripIds[] = {cmd::kQuickSave, cmd::kBatchSave, cmd::kStripCloseSelected, cmd::kStripCloseOthers, cmd::kEditDelete, cmd::kFileProperties,
                                  cmd::kCopyFullPath, cmd::kBrowseContainingFolder, cmd::kOpenContainingFolder,
                                  cmd::kCompare, cmd::kStitch, cmd::kHdr, cmd::kEdf, cmd::kColorComposite,
                                  cmd::kCurrentReport, cmd::kInsertIntoDatabase, cmd::kSelectAll, cmd::kDeselectAll,
                                  cmd::kOpenInExternalApp};

constexpr auto MakeStripRows() {
  // The 3 extra places are for the rows appended after the loop. Another such row needs a larger
  // number, and one too few stops the build, because the table is evaluated at compile time.
  std::array<core::CommandRow<MainFrameCommands>, std::size(kStripIds) + 3> rows{};
  size_t n = 0;
  for (uint32_t id : kStripIds) rows[n++] = {id, nullptr, UpdateStripRow, RunStripRow};
  // The last field makes this one row cover the whole range of template ids.
  rows[n++] = {cmd::kReportTemplateFirst, nullptr, UpdateStripRow, RunStripRow, cmd::kReportTemplateLast};
  rows[n++] = {31101, nullptr, UpdateStripFrameRow, RunStripFrameRow};
  rows[n++] = {cmd::kCloseAllButThis, nullptr, UpdateStripFrameRow, RunStripFrameRow};
  return rows;
}

// Has static storage, so the span passed at registration refers to rows that last as long as the
// program.
constexpr auto kStripRows = MakeStripRows();

}  // namespace

void RegisterThumbnailStripCommands(core::ModuleRegistry& registry) {
  registry.AddCommands(std::span<const core::CommandRow<MainFrameCommands>>(kStripRows.data(), kStripRows.size()));
}
