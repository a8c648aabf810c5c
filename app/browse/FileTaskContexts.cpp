// The task contexts and workers: reading the files, the library's calls, and the hand-over of
// the result to the main frame by a message that carries the context's reference.
#include "app/browse/FileTaskContexts.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "app/core/PackedDib.h"
#include "platform/florix/Florix.h"
#include "platform/ui/Message.h"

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
  explicit FileTaskProgress(JobContext& job) : core::JobProgress(job.cancel), job(job) {}
  bool Report(int percent) override {
    if (percent != shown)
      if (void* d = job.dialog.load()) ui::PostToHandle(d, kProgressMessage, WPARAM(percent), 0, nullptr);
    shown = percent;
    return job.cancel.load() == 0;
  }
  JobContext& job;
  int shown = -1;
};

// Opens one file as an image; null when it cannot be read. The library's block is taken as it
// is (images and the library share one allocator) once it holds the bytes its header names: a
// copy of every large file would cost about as much as reading it.
PackedDib* ReadTaskFile(const QString& path) {
  FlorixOptions options{};
  BITMAPINFOHEADER* image = Florix_Open(path.toStdU16String().c_str(), &options);
  if (options.measurement) Florix_Free(options.measurement);
  if (!image) return nullptr;
  const uint64_t n = florix::DibBytesFor(*image);
  if (n && n <= florix::BlockSize(image)) return static_cast<PackedDib*>(image);
  Florix_Free(image);
  return nullptr;
}

// Told before file i of n is read: the bar moves before the first (long) read ends.
void PostLoadProgress(JobContext& job, size_t i, size_t n) {
  if (void* d = job.dialog.load()) ui::PostToHandle(d, kProgressMessage, WPARAM(100 * i / n), 0, nullptr);
}

// The worker's end: the dialog closes, the main frame gets the result with a reference.
void PostTaskEnd(ProcessContextBase& task, uint32_t message) {
  if (void* d = task.dialog.load()) ui::PostToHandle(d, kProgressMessage, 101, 0, nullptr);
  task.AddRef();
  ui::PostToHandle(task.mainFrame, message, 0, 0, std::make_unique<ui::Boxed<FileTaskRef>>(FileTaskRef(&task)));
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
  const size_t n = fileNames.size();
  for (size_t i = 0; i < n; ++i) {
    if (cancel.load()) break;
    const QString& name = fileNames[i];
    PostLoadProgress(*this, i, n);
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
    PostLoadProgress(*this, i, n);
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

StitchImageContext::~StitchImageContext() {
  for (PackedDib* p : copies) PackedDib::Free(p);
}

void StitchImageContext::Run() {
  if (library && copies.size() >= 2 && !cancel.load()) {
    FileTaskProgress progress(*this);
    result = library->Stitch(Choice(), copies, progress);
  }
  PostTaskEnd(*this, kStitchResultMessage);
}

ProcessContextBase* FileTaskOf(ui::MessageEvent& m) {
  FileTaskRef* ref = m.Data<FileTaskRef>();
  return ref ? ref->task : nullptr;
}

