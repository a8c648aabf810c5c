#include "app/browse/FileTasks.h"

#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <memory>
#include <utility>

#include "app/browse/BrowseView.h"
#include "app/core/AppContext.h"
#include "app/core/BrowseFileTasks.h"
#include "app/core/ColourComposites.h"
#include "app/core/DocumentWindows.h"
#include "app/core/ImageDocument.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrameCommands.h"
#include "app/frame/MainFrame.h"
#include "app/imaging/PackedDib.h"
#include "app/multi/CompositeSource.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/ProgressDialogs.h"
#include "app/view/ViewEnv.h"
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
bool OpenTaskResult(ProcessContextBase& task) {
  PackedDib* result = std::exchange(task.result, nullptr);
  if (!result) return false;
  if (!OpenImageWindow(result, nullptr, nullptr, false, 0, true, 0, 0, QString())) PackedDib::Free(result);
  return true;
}

}  // namespace

// ---- the main frame's side ------------------------------------------------------------------

bool OnStitchFileResult(ui::MessageEvent& m) {
  auto* task = dynamic_cast<StitchFileContext*>(FileTaskOf(m));
  if (!task) return false;
  if (task->error == FileTaskError::kOpenFailed) ShowTaskError("ids_erropenfile", task->errorFile);
  else if (!OpenTaskResult(*task) && !task->cancel.load()) ui::MessageBox(LoText("ids_stitchfail"), ui::Icon::Error);
  return true;
}

bool OnHdrFileResult(ui::MessageEvent& m) {
  auto* task = dynamic_cast<HdrFileContext*>(FileTaskOf(m));
  if (!task) return false;
  switch (task->error) {
    case FileTaskError::kSizeMismatch: ShowTaskError("ids_imagesizemismatch", task->errorFile); break;
    case FileTaskError::kNotUsable: ShowTaskError("ids_hdrfail", task->errorFile); break;
    case FileTaskError::kOpenFailed: ShowTaskError("ids_erropenfile", task->errorFile); break;
    case FileTaskError::kNone:
      if (!OpenTaskResult(*task) && !task->cancel.load()) ui::MessageBox(LoText("ids_hdrfail"), ui::Icon::Error);
      break;
  }
  return true;
}

void InstallFileTaskResults(CMainFrame* frame) {
  if (!frame) return;
  frame->AddMessageHandler(kStitchFileResult, [](ui::MessageEvent& m) -> LRESULT {
    OnStitchFileResult(m);
    return 0;
  });
  frame->AddMessageHandler(kHdrFileResult, [](ui::MessageEvent& m) -> LRESULT {
    OnHdrFileResult(m);
    return 0;
  });
}

// ---- the commands ---------------------------------------------------------------------------

bool RunFileTask(ProcessContextBase* task) {
  QWidget* parent = g_mainFrame.data();
  // The main window takes the results from now on.
  InstallFileTaskResults(g_mainFrame.data());
  task->mainFrame = ui::HandleOf(parent);
  bool started = false;
  {
    CProgressDlg dlg(task, parent);
    dlg.exec();
    started = dlg.Started();
  }
  return started;
}

void StitchFiles(const QStringList& sources) {
  if (sources.size() < 2) return;
  core::MultiImageWindows* library = EnvService<core::MultiImageWindows>();
  if (!library || !library->Offers(core::MultiImageWindows::Operation::kStitch)) {
    ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information);
    return;
  }
  // The wizard for files offers no open images; only its options count.
  core::StitchChoice choice;
  if (!library->StitchWizard({}, choice)) return;
  auto* task = new StitchFileContext(choice.options);
  task->library = library;
  for (const QString& s : sources) task->fileNames.push_back(s);
  const bool started = RunFileTask(task);
  task->Release();
  if (!started) ui::MessageBox(LoText("ids_stitchfail"), ui::Icon::Error);
}

void HdrFiles(const QStringList& sources) {
  if (sources.size() < 2) return;
  core::MultiImageWindows* library = EnvService<core::MultiImageWindows>();
  if (!library || !library->Offers(core::MultiImageWindows::Operation::kHdr)) {
    ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information);
    return;
  }
  auto* task = new HdrFileContext;
  task->library = library;
  for (const QString& s : sources) task->fileNames.push_back(s);
  RunFileTask(task);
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
  for (QWidget* v : views) {
    const core::ImageDocument* d = v ? documents->Document(v) : nullptr;
    const PackedDib* image = d ? d->Image() : nullptr;
    if (!image || !CheckCompositeSource(image)) continue;
    if (!width) width = image->biWidth, height = image->biHeight;
    if (image->biWidth != width || image->biHeight != height) continue;
    list.push_back({d->Path(), image, d->Calibration()});
  }
  if (list.empty() || composites->StillCompositeOpen() || composites->LiveCompositeOpen()) return;
  list.push_back({});
  composites->LoadStillComposite(list);
}

class FileTaskService : public core::BrowseFileTasks {
 public:
  explicit FileTaskService(core::AppContext& context) : context_(context) {}
  void Stitch(const QStringList& files) override { StitchFiles(files); }
  void Hdr(const QStringList& files) override { HdrFiles(files); }
  void Edf(const QStringList& files) override {
    core::MultiImageWindows* m = context_.registry.Service<core::MultiImageWindows>();
    if (m && m->Offers(core::MultiImageWindows::Operation::kEdf)) m->RunEdfFiles(files);
    else ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information);
  }
  void Composite(const QStringList& files) override { CompositeOfFiles(context_, files); }

 private:
  core::AppContext& context_;
};

// The main menus reach the browser's commands while it is the active window of the frame that
// asks.
CBrowseView* ActiveBrowser(const MainFrameCommands& target) {
  CBrowseFrame* frame = TheBrowseFrame();
  QMdiArea* area = frame ? target.frame.MdiArea() : nullptr;
  QMdiSubWindow* active = area ? area->activeSubWindow() : nullptr;
  return active && active->widget() == frame ? frame->View() : nullptr;
}

bool UpdateBrowseTaskRow(MainFrameCommands& target, uint32_t id, core::CommandState& s) {
  CBrowseView* view = ActiveBrowser(target);
  return view && view->UpdateCommand(id, s);
}

bool RunBrowseTaskRow(MainFrameCommands& target, uint32_t id) {
  CBrowseView* view = ActiveBrowser(target);
  return view && view->RunCommand(id);
}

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
