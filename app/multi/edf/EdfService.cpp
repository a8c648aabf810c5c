/*
 * Runs fusion jobs one at a time on a worker thread and reports progress, errors and results
 * through each job's callback. A submit call packs its arguments into a job; Queue waits for the
 * worker to be idle, stores the job under lock_ and wakes Loop, which takes a copy and runs either
 * the fast fusion or the pyramid engine. jobEvent_ and idleEvent_ pass the single job slot back
 * and forth, so whoever waits for idle must post a job to get the signal back. run_ is the shared
 * cancel flag: 1 while a job may go on, 0 to make it stop at its next check.
 */
#include "app/multi/edf/EdfService.h"

#include "app/multi/edf/EdfEngine.h"
#include "platform/florix/Florix.h"
#include "platform/graventa/Entropy.h"
#include "platform/graventa/FftPlanner.h"
#include "platform/graventa/LiveStack.h"
#include "platform/win/Event.h"

#include <fftw3.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace edf {

namespace {

// Jobs run below normal priority so that the windows and the camera stay responsive; a refusal
// to change it is ignored.
class BelowNormalPriority {
 public:
  // getpriority can return -1 as a real priority, so errno is cleared first and tells an error
  // from a value. The nice value rises by 2 and stops at 19: 0 becomes 2, 18 becomes 19.
  BelowNormalPriority() : tid_(id_t(syscall(SYS_gettid))) {
    errno = 0;
    const int old = getpriority(PRIO_PROCESS, tid_);
    if (errno == 0 && setpriority(PRIO_PROCESS, tid_, std::min(old + 2, 19)) == 0) old_ = old, changed_ = true;
  }
  ~BelowNormalPriority() {
    if (changed_) setpriority(PRIO_PROCESS, tid_, old_);
  }
  BelowNormalPriority(const BelowNormalPriority&) = delete;
  BelowNormalPriority& operator=(const BelowNormalPriority&) = delete;

 private:
  id_t tid_;
  int old_ = 0;
  bool changed_ = false;
};

// Owns one opened image, so that each early return of RunFiles frees what was loaded. Copying one
// would free the image twice, which is why the vector holding them is sized once and never grows.
struct ServiceFile {
  BITMAPINFOHEADER* image = nullptr;
  ~ServiceFile() { Florix_Free(image); }
};

}  // namespace

// A processor count of 0 leaves the engine's own setting alone, since RunEngine passes on only
// positive counts.
EdfService::EdfService() : EdfService(Hooks{tarsk_matcher_focus, tarsk_entropy, 0}) {}

EdfService::EdfService(const Hooks& hooks) : hooks_(hooks) {}

EdfService::~EdfService() { Stop(); }

// Does nothing when already running, or after a Stop that ended a worker: such a service is not
// restarted. FFTW's planner settings are global, hence the planner lock. Both events must exist
// before the thread that waits on them, and idle begins signalled so that the first Queue does not
// block.
void EdfService::Start() {
  if (worker_.joinable() || stopped_) return;
  {
    std::lock_guard lock(graventa::FftPlannerLock());
    if (std::thread::hardware_concurrency() >= 2 && graventa::FftThreadsReady())
      fftwf_plan_with_nthreads(int(std::thread::hardware_concurrency()));
  }
  job_ = Job{};
  jobEvent_ = std::make_unique<win::Event>(false, false);
  idleEvent_ = std::make_unique<win::Event>(false, true);
  worker_ = std::thread([this] { Loop(); });
}

void EdfService::Stop() {
  if (!worker_.joinable()) return;
  run_.store(0);
  // The running job has to end before the slot is overwritten with code 0, the one value that
  // makes Loop exit.
  idleEvent_->Wait();
  {
    std::lock_guard lock(lock_);
    job_ = Job{};
    job_.code = 0;
  }
  run_.store(1);
  jobEvent_->Set();
  worker_.join();
  stopped_ = true;
}

// Blocks until the previous job has ended; it doesn't cancel it. A callback must not submit a job,
// because it runs on the worker, which signals idle only after the callback returns.
void EdfService::Queue(Job job) {
  if (!worker_.joinable()) {
    // Not running: the job ends at once, as a cancelled one.
    if (job.callback) job.callback(nullptr, 0, 0, job.user, kCancelled);
    return;
  }
  idleEvent_->Wait();
  {
    std::lock_guard lock(lock_);
    job_ = std::move(job);
  }
  run_.store(1);
  jobEvent_->Set();
}

void EdfService::SubmitImages(const uint8_t* const* table, int count, int width, int height, int mode,
                              const Params& params, uint8_t* output, Callback callback, uintptr_t user) {
  if (count < 1 || count > kMaxImages) {
    if (callback) callback(nullptr, 0, 0, user, kTooMany);
    return;
  }
  Job job;
  job.code = 256, job.user = user, job.width = width, job.height = height, job.mode = mode;
  // Only the pointers are copied: the images and the output buffer must stay valid until the job
  // has ended.
  job.params = params, job.callback = callback, job.table.assign(table, table + count), job.output = output;
  Queue(std::move(job));
}

void EdfService::SubmitFiles(const std::vector<std::u16string>& names, int mode, const Params& params,
                             Callback callback, uintptr_t user) {
  if (names.empty() || names.size() > size_t(kMaxImages)) {
    if (callback) callback(nullptr, 0, 0, user, kTooMany);
    return;
  }
  Job job;
  job.code = 257, job.user = user, job.mode = mode, job.params = params, job.callback = callback, job.names = names;
  Queue(std::move(job));
}

void EdfService::Cancel() {
  if (!worker_.joinable()) return;
  run_.store(0);
  // The first wait lasts until the interrupted job has ended, the second until the worker has gone
  // through the empty job put in its place. Each wait uses up the idle signal, and the empty job
  // posted after it brings the signal back for the next caller.
  for (int i = 0; i < 2; ++i) {
    idleEvent_->Wait();
    {
      std::lock_guard lock(lock_);
      job_ = Job{};
    }
    run_.store(1);
    jobEvent_->Set();
  }
}

void EdfService::Loop() {
  for (;;) {
    jobEvent_->Wait();
    Job job;
    {
      std::lock_guard lock(lock_);
      job = job_;
    }
    if (job.code == 0) break;
    if (job.code == 256 || job.code == 257) {
      BelowNormalPriority priority;
      if (job.code == 256) RunImages(job);
      else RunFiles(job);
    }
    // Cleared before idle is signalled: the other way round, a waiting Queue could set run_ to 1
    // for its new job and have it wiped here, cancelling that job.
    run_.store(0);
    idleEvent_->Set();
  }
  idleEvent_->Set();
}

void EdfService::RunImages(Job& job) {
  const int count = int(job.table.size());
  auto report = [&](int code) { job.callback(nullptr, 0, 0, job.user, code); };
  if (MethodOf(job.mode) == kFast) {
    if (job.params.v[0] && hooks_.chooser) {
      const int r = hooks_.chooser(reinterpret_cast<const void* const*>(job.table.data()), count, job.width, job.height);
      // The chosen image changes places with the first; 0 or an index out of range leaves the
      // order as it is.
      if (r > 0 && r < count) std::swap(job.table[0], job.table[size_t(r)]);
    }
    if (FastEdfFuse(job.table.data(), count, job.width, job.height, job.output, job.callback, job.user, 100, &run_,
                    hooks_.matcher))
      job.callback(job.output, job.width, job.height, job.user, kDone);
    return;
  }
  (void)report;
  RunEngine(job, false);
}

// Loads, optionally aligns, accumulates image by image and composes, checking for cancellation
// between steps. Reports go out before Shutdown.
void EdfService::RunEngine(Job& job, bool files) {
  const int count = files ? int(job.names.size()) : int(job.table.size());
  auto report = [&](int code) { job.callback(nullptr, 0, 0, job.user, code); };
  auto cancelled = [&] { return run_.load(std::memory_order_relaxed) == 0; };
  const int method = MethodOf(job.mode), level = AlignLevelOf(job.mode);
  EdfEngine engine;
  engine.Init(&run_, job.callback, job.user);
  if (hooks_.processors > 0) engine.SetProcessorCount(hooks_.processors);
  engine.SetTurnProbe(hooks_.turnProbe);
  const bool loaded = files ? engine.LoadFiles(job.names.data(), count)
                            : engine.LoadImages(job.table.data(), count, job.width, job.height);
  if (!loaded) return engine.Shutdown();
  if (cancelled()) return report(kCancelled), engine.Shutdown();
  report(20);
  unsigned start = 20;
  if (level != 0) {
    engine.Align(level, job.params.v[5]);
    if (cancelled()) return report(kCancelled), engine.Shutdown();
    report(30);
    start = 30;
  }
  // Builds the level table from the loaded size and marks the accumulators for clearing, so it
  // must come after loading and before the first image is accumulated.
  engine.PrepareAccumulators();
  for (int i = 0; i < count; ++i) {
    if (method == kWeightedMean) engine.AccumulatePyramid(i);
    else engine.AccumulateImage(i);
    if (cancelled()) return report(kCancelled), engine.Shutdown();
    // With 4 images after alignment this gives 30, 46, 62 and 78; 95 is a bound that is not
    // reached.
    report(int(start + (95u - start) * unsigned(i) / unsigned(count)));
  }
  const Params& p = job.params;
  if (method == kWeightedMean) engine.ComposeWeightedMean(p.v[0], p.v[1], p.v[2]);
  else engine.ComposeSharpest(p.v[0], p.v[1], p.v[2]);
  if (cancelled()) return report(kCancelled), engine.Shutdown();
  report(100);
  const int w = engine.Width(), h = engine.Height();
  if (!files) {
    engine.WriteResult(job.output);
    job.callback(job.output, w, h, job.user, kDone);
  } else {
    // The client supplies the memory: 40 bytes of header followed by the rows. It is asked only
    // after the last cancellation check, so a cancelled job leaves no block behind.
    auto* out = reinterpret_cast<uint8_t*>(job.callback(nullptr, w, h, job.user, kAllocate));
    if (!out) return report(kNoMemory), engine.Shutdown();
    std::memcpy(out, engine.FirstFileHeader(), 40);
    engine.WriteResult(out + 40);
    job.callback(out, w, h, job.user, kDone);
  }
  engine.Shutdown();
}

void EdfService::RunFiles(Job& job) {
  if (MethodOf(job.mode) != kFast) return RunEngine(job, true);
  const int count = int(job.names.size());
  auto report = [&](int code, intptr_t index = 0) {
    // The file's index travels in the pointer argument: a failure on the third file arrives as
    // pointer value 2, not to be dereferenced.
    job.callback(reinterpret_cast<void*>(index), 0, 0, job.user, code);
  };
  auto cancelled = [&] { return run_.load(std::memory_order_relaxed) == 0; };
  std::vector<ServiceFile> files(static_cast<size_t>(count));
  std::vector<const uint8_t*> pixels(static_cast<size_t>(count));
  int w = 0, h = 0;
  for (int k = 0; k < count; ++k) {
    FlorixOptions options{};
    BITMAPINFOHEADER* image = files[size_t(k)].image = Florix_Open(job.names[size_t(k)].c_str(), &options);
    if (!image) return report(kOpenFailed, k);
    if (image->biBitCount != 24) return report(kNot24Bit);
    if (k == 0) w = image->biWidth, h = std::abs(image->biHeight);
    else if (image->biWidth != w || std::abs(image->biHeight) != h) return report(kOtherSize, k);
    pixels[size_t(k)] = reinterpret_cast<const uint8_t*>(image) + image->biSize;
    if (cancelled()) return report(kCancelled);
    // Loading takes the first tenth of the progress: 2, 5, 7, 10 for four files.
    report(int(10u * unsigned(k + 1) / unsigned(count)));
  }
  if (job.params.v[0] && hooks_.chooser) {
    const int r = hooks_.chooser(reinterpret_cast<const void* const*>(pixels.data()), count, w, h);
    if (r > 0 && r < count) std::swap(pixels[0], pixels[size_t(r)]);
  }
  // The client's bitmap is asked for only once there is a result: a failed job would leave it
  // with nobody to free it.
  std::unique_ptr<uint8_t[]> fused(new (std::nothrow) uint8_t[size_t(Stride24(w)) * size_t(h)]);
  if (!fused) return report(kNoMemory);
  if (!FastEdfFuse(pixels.data(), count, w, h, fused.get(), job.callback, job.user, 90, &run_, hooks_.matcher)) return;
  auto* out = reinterpret_cast<uint8_t*>(job.callback(nullptr, w, h, job.user, kAllocate));
  if (!out) return report(kNoMemory);
  // The swap above reorders only pixels, so this is still the header of the first named file.
  std::memcpy(out, files[0].image, 40);
  std::memcpy(out + 40, fused.get(), size_t(Stride24(w)) * size_t(h));
  job.callback(out, w, h, job.user, kDone);
}

}  // namespace edf
