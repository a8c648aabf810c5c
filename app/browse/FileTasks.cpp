#include "app/browse/FileTasks.h"

#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <memory>
#include <utility>

#include "app/browse/BrowseView.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrameCommands.h"
#include "app/frame/MainFrame.h"
#include "app/imaging/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/ProgressDialogs.h"
#include "app/view/DibFunctions.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"

namespace {

// A task's reference travelling with its result message: given back with the message, also when
// no window takes it.
struct FileTaskRef {
  explicit FileTaskRef(ProcessContextBase* t) : task(t) {}
  FileTaskRef(FileTaskRef&& o) noexcept : task(std::exchange(o.task, nullptr)) {}
  FileTaskRef& operator=(FileTaskRef&&) = delete;
  ~FileTaskRef() {
    if (task) task->Release();
  }
  ProcessContextBase* task;
};

// The library's progress goes to the dialog as it changes; the dialog's Cancel stops it.
struct FileTaskProgress : core::JobProgress {
  explicit FileTaskProgress(JobContext& job) : job(job) {}
  bool Report(int percent) override {
    if (percent != shown)
      if (void* d = job.dialog.load()) ui::PostToHandle(d, kProgressMessage, WPARAM(percent), 0, nullptr);
    shown = percent;
    return job.cancel.load() == 0;
  }
  JobContext& job;
  int shown = -1;
};

// Opens one file as an image of our heap; null when it cannot be read.
PackedDib* ReadTaskFile(const QString& path) {
  FlorixOptions options{};
  BITMAPINFOHEADER* image = Florix_Open(path.toStdU16String().c_str(), &options);
  if (options.measurement) Florix_Free(options.measurement);
  return image ? CopyLibraryImageToDib(image) : nullptr;
}

// The worker's end: the dialog closes, the main frame gets the result with a reference.
void PostTaskEnd(ProcessContextBase& task, uint32_t message) {
  if (void* d = task.dialog.load()) ui::PostToHandle(d, kProgressMessage, 101, 0, nullptr);
  task.AddRef();
  ui::PostToHandle(task.mainFrame, message, 0, 0, std::make_unique<ui::Boxed<FileTaskRef>>(FileTaskRef(&task)));
}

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

ProcessContextBase::~ProcessContextBase() { PackedDib::Free(result); }

StitchContextBase::StitchContextBase(const int32_t (&values)[10]) {
  std::copy(std::begin(values), std::end(values), parameters);
}

core::StitchChoice StitchContextBase::Choice() const {
  core::StitchChoice c;
  std::copy(std::begin(parameters), std::end(parameters), c.options);
  return c;
}

FileImages::~FileImages() {
  for (PackedDib* p : images) PackedDib::Free(p);
}

int StitchFileContext::LoadImages() {
  for (const QString& name : fileNames) {
    if (cancel.load()) break;
    PackedDib* image = ReadTaskFile(name);
    if (!image) {
      error = FileTaskError::kOpenFailed;
      errorFile = name;
      return 0;
    }
    if (image->biBitCount != 24 || image->biWidth < 1 || image->biHeight == 0) {
      PackedDib::Free(image);
      continue;
    }
    images.push_back(image);
  }
  return int(images.size());
}

void StitchFileContext::Run() {
  if (LoadImages() >= 2 && library && !cancel.load()) {
    FileTaskProgress progress(*this);
    std::vector<PackedDib*> in(images.begin(), images.end());
    result = library->Stitch(Choice(), in, progress);
  }
  PostTaskEnd(*this, kStitchFileResult);
}

bool HdrFileContext::LoadImages() {
  const size_t n = fileNames.size();
  for (size_t i = 0; i < n; ++i) {
    if (cancel.load()) return false;
    const QString& name = fileNames[i];
    PackedDib* image = ReadTaskFile(name);
    if (!image) {
      error = FileTaskError::kOpenFailed;
      errorFile = name;
      return false;
    }
    if (image->biBitCount != 24 || image->biWidth < 1 || image->biHeight == 0) {
      PackedDib::Free(image);
      error = FileTaskError::kNotUsable;
      errorFile = name;
      return false;
    }
    if (!images.empty() && (image->biWidth != images.front()->biWidth || image->biHeight != images.front()->biHeight)) {
      PackedDib::Free(image);
      error = FileTaskError::kSizeMismatch;
      errorFile = name;
      return false;
    }
    if (void* d = dialog.load()) ui::PostToHandle(d, kProgressMessage, WPARAM(100 * i / n), 0, nullptr);
    images.push_back(image);
  }
  return true;
}

void HdrFileContext::Run() {
  if (LoadImages() && images.size() >= 2 && library && !cancel.load()) {
    std::vector<PackedDib*> in(images.begin(), images.end());
    result = library->Hdr(in);
  }
  PostTaskEnd(*this, kHdrFileResult);
}

// ---- the main frame's side ------------------------------------------------------------------

ProcessContextBase* FileTaskOf(ui::MessageEvent& m) {
  FileTaskRef* ref = m.Data<FileTaskRef>();
  return ref ? ref->task : nullptr;
}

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

// ---- the main menus while the browser is the active window -----------------------------------

namespace {

CBrowseView* ActiveBrowser() {
  CBrowseFrame* frame = TheBrowseFrame();
  if (!frame || !g_mainFrame || !g_mainFrame->MdiArea()) return nullptr;
  QMdiSubWindow* active = g_mainFrame->MdiArea()->activeSubWindow();
  return active && active->widget() == frame ? frame->View() : nullptr;
}

bool UpdateBrowseTaskRow(MainFrameCommands&, uint32_t id, core::CommandState& s) {
  CBrowseView* view = ActiveBrowser();
  return view && view->UpdateCommand(id, s);
}

bool RunBrowseTaskRow(MainFrameCommands&, uint32_t id) {
  CBrowseView* view = ActiveBrowser();
  return view && view->RunCommand(id);
}

constexpr core::CommandRow<MainFrameCommands> kBrowseTaskRows[] = {
    {CBrowseView::kStitch, nullptr, UpdateBrowseTaskRow, RunBrowseTaskRow},
    {CBrowseView::kHdr, nullptr, UpdateBrowseTaskRow, RunBrowseTaskRow},
    {CBrowseView::kEdf, nullptr, UpdateBrowseTaskRow, RunBrowseTaskRow},
    {CBrowseView::kColorComposite, nullptr, UpdateBrowseTaskRow, RunBrowseTaskRow},
};

}  // namespace

void RegisterBrowseTaskCommands(core::ModuleRegistry& registry) { registry.AddCommands(kBrowseTaskRows); }
