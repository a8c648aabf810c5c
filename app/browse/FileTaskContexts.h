// The task contexts the command, the worker, the progress dialog and the main frame's result
// message share: stitching and HDR of files from the folder browser, stitching of open images.
// Free of windows, so the hand-over is tested alone under ThreadSanitizer.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "app/core/MultiImageWindows.h"
#include "app/core/BackgroundJob.h"

struct PackedDib;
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
  // The dialog hears the progress before each file is read. The number kept.
  int LoadImages();

 protected:
  void Run() override;
};

class HdrFileContext : public ProcessContextBase, public FileImages {
 public:
  // Stops at a file that cannot be read, is not 24-bit or differs in size from the first. The
  // dialog hears the progress before each file is read.
  bool LoadImages();

 protected:
  void Run() override;
};

// Stitching of images already open: copies of them made by the command, and the capture-metadata
// flag and pixel size the result's window gets.
class StitchImageContext : public StitchContextBase {
 public:
  using StitchContextBase::StitchContextBase;
  ~StitchImageContext() override;
  std::vector<PackedDib*> copies;
  bool calibrationInFile = false;
  double calibration = 0;

 protected:
  void Run() override;
};

// The main frame's messages: 1155 stitch result of open images, 1156 stitch result of files,
// 1159 HDR result (the message carries the context's reference, freed with the message when no
// window takes it). A file task installs the handlers on the main window before it starts.
constexpr uint32_t kStitchResultMessage = 1155, kStitchFileResult = 1156, kHdrFileResult = 1159;
// The context a result message carries (null: none).
ProcessContextBase* FileTaskOf(ui::MessageEvent& m);
