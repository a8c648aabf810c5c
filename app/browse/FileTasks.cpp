/*
 * Runs stitching and HDR of files as background tasks and brings their results back to the main
 * window. A command checks the sources and the library, creates a reference-counted task and hands
 * it to RunFileTask, which names the receiver and shows the modal progress dialog. The worker's
 * last message reaches FileTaskResults, whose handlers open the image or show the error. The
 * command and the message hold separate references, so either may end first. FileTaskService
 * offers the commands to the browser, and the command rows pass the main menu's ids to the active
 * browser view.
 */
#include "app/browse/FileTasks.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <memory>
#include <utility>

#include "app/browse/BrowseView.h"
#include "app/core/AppContext.h"
#include "app/core/BrowseFileTasks.h"
#include "app/core/ColourComposites.h"
#include "app/core/CompositeSource.h"
#include "app/core/DocumentWindows.h"
#include "app/core/FrameCommands.h"
#include "app/core/ImageDocument.h"
#include "app/core/PackedDib.h"
#include "app/widgets/JobProgressDlg.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"

namespace {

void ShowTaskError(const char* key, const QString& file) {
  QString text = LoText(key);
  if (!file.isEmpty()) text += "\n" + QDir::toNativeSeparators(file);
  ui::MessageBox(text, ui::Icon::Error);
}

// Takes the result into a new image window.
bool OpenTaskResult(const core::AppContext& context, ProcessContextBase& task) {
  // Emptying the task's pointer keeps its destructor from freeing an image that has gone to a
  // window.
  PackedDib* result = std::exchange(task.result, nullptr);
  if (!result) return false;
  if (core::DocumentWindows* documents = context.Documents()) documents->OpenImage(result, 0);
  else PackedDib::Free(result);
  // True also when there was no place to open the image: the task did produce one, so the caller
  // shows no failure text.
  return true;
}

bool OnStitchFileResult(const core::AppContext& context, ui::MessageEvent& m) {
  // The cast gives null for a message without a task and for a task of another kind. The task is
  // borrowed from the message, which gives the reference back itself.
  auto* task = dynamic_cast<StitchFileContext*>(FileTaskOf(m));
  if (!task) return false;
  // A file that cannot be opened is named. Otherwise a missing result, for example when fewer than
  // two files held usable 24-bit images, gets the general text, unless the user cancelled.
  if (task->error == FileTaskError::kOpenFailed) ShowTaskError("ids_erropenfile", task->errorFile);
  else if (!OpenTaskResult(context, *task) && !task->cancel.load()) ui::MessageBox(LoText("ids_stitchfail"), ui::Icon::Error);
  return true;
}

bool OnHdrFileResult(const core::AppContext& context, ui::MessageEvent& m) {
  auto* task = dynamic_cast<HdrFileContext*>(FileTaskOf(m));
  if (!task) return false;
  // The loader stops at the first bad file, so there is one error and one file name to show. With
  // no error recorded, a missing result means a cancelled task, which stays silent, or a failed
  // merge.
  switch (task->error) {
    case FileTaskError::kSizeMismatch: ShowTaskError("ids_imagesizemismatch", task->errorFile); break;
    case FileTaskError::kNotUsable: ShowTaskError("ids_hdrfail", task->errorFile); break;
    case FileTaskError::kOpenFailed: ShowTaskError("ids_erropenfile", task->errorFile); break;
    case FileTaskError::kNone:
      if (!OpenTaskResult(context, *task) && !task->cancel.load()) ui::MessageBox(LoText("ids_hdrfail"), ui::Icon::Error);
      break;
  }
  return true;
}

// The receiver of the file tasks' results, a child of the main window: a result that comes after
// the main window went is dropped with its message.
class FileTaskResults : public QObject, public ui::MessageTarget {
 public:
  // The handlers capture this object and the context by reference, so the context must outlive the
  // main window that owns the receiver.
  FileTaskResults(const core::AppContext& context, QObject* mainWindow) : QObject(mainWindow), context_(context) {
    OnMessage(kStitchFileResult, [this](ui::MessageEvent& m) -> LRESULT {
      OnStitchFileResult(context_, m);
      return 0;
    });
    OnMessage(kHdrFileResult, [this](ui::MessageEvent& m) -> LRESULT {
      OnHdrFileResult(context_, m);
      return 0;
    });
  }

 protected:
  // Task messages are tried first; whatever they do not take goes on to QObject's own handling.
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }

 private:
  const core::AppContext& context_;
};

// Reuses the receiver that an earlier task left among the main window's children, so repeated
// tasks do not add more of them. Gives null when the main window is gone.
FileTaskResults* ResultsOf(const core::AppContext& context) {
  QObject* main = context.mainWindow.data();
  if (!main) return nullptr;
  for (QObject* child : main->children())
    if (auto* results = dynamic_cast<FileTaskResults*>(child)) return results;
  return new FileTaskResults(context, main);
}

}  // namespace

// ---- the commands ---------------------------------------------------------------------------

bool RunFileTask(const core::AppContext& context, ProcessContextBase* task) {
  auto* parent = qobject_cast<QWidget*>(context.mainWindow.data());
  // Set before the dialog runs, because the worker posts its result to this handle when it ends.
  task->mainFrame = ui::HandleOf(ResultsOf(context));
  bool started = false;
  {
    // The inner scope destroys the dialog before the caller releases its reference to the task.
    CProgressDlg dlg(task, parent);
    dlg.exec();
    started = dlg.Started();
  }
  return started;
}

void StitchFiles(const core::AppContext& context, const QStringList& sources) {
  if (sources.size() < 2) return;
  core::MultiImageWindows* library = context.registry.Service<core::MultiImageWindows>();
  if (!library || !library->Offers(core::MultiImageWindows::Operation::kStitch)) {
    ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information);
    return;
  }
  // The wizard for files offers no open images; only its options count.
  core::StitchChoice choice;
  // Leaving the wizard without accepting ends the command before a task exists, so there is
  // nothing to release.
  if (!library->StitchWizard({}, choice)) return;
  auto* task = new StitchFileContext(choice.options);
  task->library = library;
  for (const QString& s : sources) task->fileNames.push_back(s);
  const bool started = RunFileTask(context, task);
  // Gives back the command's own reference. A result message still on its way keeps the task
  // alive, but this function must not touch the task from here on.
  task->Release();
  if (!started) ui::MessageBox(LoText("ids_stitchfail"), ui::Icon::Error);
}

void HdrFiles(const core::AppContext& context, const QStringList& sources) {
  if (sources.size() < 2) return;
  core::MultiImageWindows* library = context.registry.Service<core::MultiImageWindows>();
  if (!library || !library->Offers(core::MultiImageWindows::Operation::kHdr)) {
    ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information);
    return;
  }
  // HDR has no options to ask for, so the task starts without a wizard.
  auto* task = new HdrFileContext;
  task->library = library;
  for (const QString& s : sources) task->fileNames.push_back(s);
  RunFileTask(context, task);
  task->Release();
}

// ---- the browser's commands -------------------------------------------------------------------

namespace {

void CompositeOfFiles(const core::AppContext& context, const QStringList& files) {
  core::ColourComposites* composites = context.registry.Service<core::ColourComposites>();
  if (!composites) {
    ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information);
    return;
  }
  core::DocumentWindows* documents = context.Documents();
  if (!documents) return;
  // Each file's window (an open one is brought to the front); one that cannot open ends it.
  std::vector<QPointer<QWidget>> views;
  for (const QString& path : files) {
    QWidget* view = documents->OpenFile(path);
    if (!view) return;
    views.push_back(view);
  }
  std::vector<core::CompositeImageEntry> list;
  int width = 0, height = 0;
  // A window that closed while a later file was opening has a null pointer here and is skipped.
  // The first usable image sets the size: with 1000 x 800, 640 x 480 and 1000 x 800, the second is
  // left out and two entries remain.
  for (QWidget* v : views) {
    const core::ImageDocument* d = v ? documents->Document(v) : nullptr;
    const PackedDib* image = d ? d->Image() : nullptr;
    if (!image || !CheckCompositeSource(image)) continue;
    if (!width) width = image->biWidth, height = image->biHeight;
    if (image->biWidth != width || image->biHeight != height) continue;
    list.push_back({d->Path(), image, d->Calibration()});
  }
  // Tested before the blank entry is added, since the list would not be empty after it. The
  // windows opened above stay open on this return.
  if (list.empty() || composites->StillCompositeOpen() || composites->LiveCompositeOpen()) return;
  list.push_back({});
  composites->LoadStillComposite(list);
}

class FileTaskService : public core::BrowseFileTasks {
 public:
  explicit FileTaskService(core::AppContext& context) : context_(context) {}
  void Stitch(const QStringList& files) override { StitchFiles(context_, files); }
  void Hdr(const QStringList& files) override { HdrFiles(context_, files); }
  void Edf(const QStringList& files) override {
    // Unlike stitching and HDR, this creates no task here: the module gets the file names and runs
    // the operation itself.
    core::MultiImageWindows* m = context_.registry.Service<core::MultiImageWindows>();
    if (m && m->Offers(core::MultiImageWindows::Operation::kEdf)) m->RunEdfFiles(files);
    else ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information);
  }
  void Composite(const QStringList& files) override { CompositeOfFiles(context_, files); }

 private:
  core::AppContext& context_;
};

// The main menus reach the browser's commands while it is the main window's current document
// window.
bool UpdateBrowseTaskRow(MainFrameCommands&, uint32_t id, core::CommandState& s) {
  CBrowseView* view = CBrowseView::Active();
  return view && view->UpdateCommand(id, s);
}

bool RunBrowseTaskRow(MainFrameCommands&, uint32_t id) {
  CBrowseView* view = CBrowseView::Active();
  return view && view->RunCommand(id);
}

// The rows share one pair of handlers; the id passed through tells the browser view which command
// is meant.
constexpr core::CommandRow<MainFrameCommands> kBrowseTaskRows[] = {
    {CBrowseView::kStitch, nullptr, UpdateBrowseTaskRow, RunBrowseTaskRow},
    {CBrowseView::kHdr, nullptr, UpdateBrowseTaskRow, RunBrowseTaskRow},
    {CBrowseView::kEdf, nullptr, UpdateBrowseTaskRow, RunBrowseTaskRow},
    {CBrowseView::kColorComposite, nullptr, UpdateBrowseTaskRow, RunBrowseTaskRow},
};

}  // namespace

void RegisterBrowseTaskCommands(core::AppContext& context) {
  context.registry.Provide<core::BrowseFileTasks>(std::make_shared<FileTaskService>(context));
  context.registry.AddCommands(kBrowseTaskRows);
}
