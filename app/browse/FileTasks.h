// Stitching and HDR of image files from the folder browser: the task contexts the command, the
// worker, the progress dialog and the main frame's result message share, the two workers, the
// main frame's result handlers, and the browser's four multi-image commands.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "app/core/MultiImageWindows.h"
#include "app/shell/BackgroundJob.h"

class CMainFrame;
struct PackedDib;
namespace core {
class ModuleRegistry;
}
namespace ui {
class MessageEvent;
}

// A task with a result image (owned until the main frame takes it).
class ProcessContextBase : public JobContext {
 public:
  ~ProcessContextBase() override;
  PackedDib* result = nullptr;
  // The multi-image module whose library calls the worker makes; none: no result.
  core::MultiImageWindows* library = nullptr;
  void* mainFrame = nullptr;  // handle the result message goes to
};

// The ten stitch values in the wizard's order: direction, match confidence, confidence
// threshold, blend strength, match strength, projection, mode, seam finder, exposure
// compensation, bundle adjustment.
class StitchContextBase : public ProcessContextBase {
 public:
  explicit StitchContextBase(const int32_t (&values)[10]);
  core::StitchChoice Choice() const;
  int32_t parameters[10];
};

// Why a file task stopped without a result.
enum class FileTaskError : int32_t { kNone = 0, kNotUsable = 1, kSizeMismatch = 2, kOpenFailed = 3 };

// Reads the task's files on the worker; frees what it read.
class FileImages {
 public:
  ~FileImages();
  std::vector<QString> fileNames;
  std::vector<PackedDib*> images;
  FileTaskError error = FileTaskError::kNone;
  QString errorFile;  // the file the error names
};

class StitchFileContext : public StitchContextBase, public FileImages {
 public:
  using StitchContextBase::StitchContextBase;
  // Keeps the 24-bit images of positive size; a file that cannot be read stops the loading.
  // The number kept.
  int LoadImages();

 protected:
  void Run() override;
};

class HdrFileContext : public ProcessContextBase, public FileImages {
 public:
  // Stops at a file that cannot be read, is not 24-bit or differs in size from the first.
  bool LoadImages();

 protected:
  void Run() override;
};

// The main frame's messages: 1156 stitch result, 1159 HDR result (the message carries the
// context's reference, freed with the message when no window takes it). A task installs the
// handlers on the main window before it starts.
constexpr uint32_t kStitchFileResult = 1156, kHdrFileResult = 1159;
void InstallFileTaskResults(CMainFrame* frame);
// The context a result message carries (null: none).
ProcessContextBase* FileTaskOf(ui::MessageEvent& m);
// The result handlers: open the result or say why there is none; false when the message
// carried no context.
bool OnStitchFileResult(ui::MessageEvent& m);
bool OnHdrFileResult(ui::MessageEvent& m);

// Runs a file task with the progress dialog; false when its worker could not start.
bool RunFileTask(ProcessContextBase* task);
// The browser's commands over the given sources (already chosen by the selection rule).
void StitchFiles(const QStringList& sources);
void HdrFiles(const QStringList& sources);
// The browser's file tasks (core::BrowseFileTasks) and its multi-image commands from the main
// menus while the browser is the active window.
void RegisterBrowseTaskCommands(core::ModuleRegistry& registry);
