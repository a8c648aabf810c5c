/*
 * Splits the rows of a frame into horizontal bands and runs one step function on them in parallel.
 * PlStartWorkers creates up to three threads, each sleeping on its own event. PlRunBands fills in
 * the shared PlWorkerBlock, wakes the threads, processes the last band on the calling thread and
 * waits until the workers have counted themselves done. PL_Stop clears the running flag, wakes and
 * joins the threads, and only then frees the block they share.
 */
#include "sdk/pipeline/PipelineThreads.h"

#include <exception>

#include "sdk/base/Log.h"
#include "sdk/pipeline/PipelineObject.h"

namespace {

void ThreadBottom(PipelineCore* pl, unsigned i) {
  if (LogDebugOn()) LogPrint("%s: <--", "threadBottom");
  PlWorkerBlock& wb = *pl->workers;
  while (wb.running.load(std::memory_order_acquire)) {
    wb.workerEvent[i].Wait();
    // The flag is read again after the wait because PL_Stop wakes the thread with running already
    // false, and no band may start then.
    if (wb.running.load(std::memory_order_acquire) && wb.bandFn) {
      // A failed band (out of memory) leaves its rows as they are; the thread serves on.
      try {
        wb.bandFn(*pl, int(i), wb.bandStart[i], wb.bandRows[i]);
      } catch (const std::exception& e) {
        if (LogErrorOn()) LogPrint("%s: %s", "threadBottom", e.what());
      }
    }
    // Counted also when stopping, so that a frame thread waiting for the bands is released.
    if (wb.bandsDone.fetch_add(1, std::memory_order_acq_rel) + 1 == int(wb.count)) wb.doneEvent.Set();
  }
  if (LogDebugOn()) LogPrint("%s: -->", "threadBottom");
}

}  // namespace

template <typename T>
void PlStartWorkers(Pipeline<T>* pl, unsigned count) {
  if (!pl || pl->workers || count == 0) return;
  if (LogDebugOn()) LogPrint("%s: thread = %u", "PL_Start", count);
  auto* wb = new PlWorkerBlock;
  wb->running = true;
  pl->workers = wb;
  for (unsigned i = 0; i < count && i < 3; ++i) {
    try {
      // The slot is wb->count, not i, so a thread that fails to start leaves no gap in the arrays.
      wb->thread[wb->count] = std::thread(ThreadBottom, static_cast<PipelineCore*>(pl), wb->count);
      ++wb->count;
    } catch (const std::system_error&) {
      // Fewer workers only mean larger bands.
    }
  }
  pl->workerCount = uint8_t(wb->count);
  if (wb->count == 0) {
    pl->workers = nullptr;
    delete wb;
  }
}

void PL_Stop(PipelineCore* pl) {
  if (LogDebugOn()) LogPrint("%s", "PL_Stop");
  if (!pl || !pl->workers) return;
  PlWorkerBlock* wb = pl->workers;
  // The flag must drop before the events are set; otherwise a woken worker could go back to
  // waiting and the join would not end.
  wb->running.store(false, std::memory_order_release);
  for (unsigned i = 0; i < wb->count; ++i) {
    wb->workerEvent[i].Set();
    if (wb->thread[i].joinable()) wb->thread[i].join();
  }
  pl->workers = nullptr;
  pl->workerCount = 0;
  for (auto& group : pl->bandLutSpec)
    for (auto& spec : group) spec.reset();
  delete wb;
}

void PlRunBands(PipelineCore& pl, PlBandFn fn, uint8_t* out, uint32_t rows, size_t stride) {
  PlWorkerBlock* wb = pl.workers;
  if (!wb) {
    fn(pl, 0, out, rows);
    return;
  }
  const unsigned n = wb->count;
  // With 1082 rows and three workers, each worker gets 270 rows and the calling thread the
  // remaining 272.
  const uint32_t per = rows / (n + 1);
  wb->bandFn = fn;
  wb->bandsDone.store(0, std::memory_order_relaxed);
  for (unsigned i = 0; i < n; ++i) {
    wb->bandRows[i] = per;
    wb->bandStart[i] = out + size_t(i) * per * stride;
    wb->workerEvent[i].Set();
  }
  try {
    fn(pl, int(n), out + size_t(n) * per * stride, rows - n * per);
  } catch (...) {
    // The workers still write this frame's rows: they finish before the caller goes on.
    wb->doneEvent.Wait();
    wb->bandsDone.store(0, std::memory_order_relaxed);
    throw;
  }
  wb->doneEvent.Wait();
  wb->bandsDone.store(0, std::memory_order_relaxed);
}

template void PlStartWorkers<uint8_t>(Pipeline8*, unsigned);
template void PlStartWorkers<uint16_t>(Pipeline16*, unsigned);
