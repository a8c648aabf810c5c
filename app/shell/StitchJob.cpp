// The multi-image job's hand-off between the command, its worker, the progress dialog and the
// main frame's result message; linked alone by the thread-checked window tests.
#include "app/shell/AppCommands.h"
#include "app/shell/AppHooks.h"

#include <utility>

#include "app/imaging/PackedDib.h"
#include "platform/ui/Message.h"

namespace {

// A reference to a job travelling with a message: dropped with the message when no window
// takes it.
struct JobRef {
  explicit JobRef(StitchJob* j) : job(j) {}
  JobRef(JobRef&& o) noexcept : job(std::exchange(o.job, nullptr)) {}
  JobRef& operator=(JobRef&&) = delete;
  ~JobRef() {
    if (job) job->Release();
  }
  StitchJob* job;
};

// The job's progress dialog is told each new percentage; the job's cancel stops the stitching.
struct StitchProgress : core::JobProgress {
  explicit StitchProgress(JobContext& job) : job(job) {}
  bool Report(int percent) override {
    if (percent != shown)
      if (void* d = job.dialog.load()) ui::PostToHandle(d, kProgressMessage, WPARAM(percent), 0, nullptr);
    shown = percent;
    return !job.cancel.load();
  }
  JobContext& job;
  int shown = -1;
};

}  // namespace

StitchJob* StitchJobOf(ui::MessageEvent& m) {
  JobRef* ref = m.Data<JobRef>();
  return ref ? ref->job : nullptr;
}

StitchJob::~StitchJob() {
  for (PackedDib* p : images) PackedDib::Free(p);
  PackedDib::Free(result);
}

void StitchJob::Run() {
  PackedDib* out = nullptr;
  StitchProgress progress(*this);
  if (stitcher) out = stitcher->Stitch(choice, images, progress);
  result = out;
  if (void* d = dialog.load()) ui::PostToHandle(d, kProgressMessage, 101, 0, nullptr);
  // The message carries a reference of its own.
  AddRef();
  ui::PostToHandle(mainFrame, kStitchResultMessage, 0, 0, std::make_unique<ui::Boxed<JobRef>>(JobRef(this)));
}
