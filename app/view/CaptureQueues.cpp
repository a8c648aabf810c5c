/*
 * Writes captured images and time-lapse video in the background. Producers push into one of two
 * queues, each with its own lock; workers are started when an entry is queued, take one entry
 * under the lock and write it outside, so producers do not wait for the disk. The open AVI file
 * has a separate lock. Failed saves and the end of an AVI file are posted to the main frame.
 * Stopping drains the AVI queue, clears the run flag, joins the workers and frees what is left, in
 * that order.
 */
#include "app/view/CaptureQueues.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/Trelvo.h"

namespace {

constexpr UINT kMsgAviClosed = 2139;

std::atomic<bool> g_run{true};
std::atomic<HWND> g_receiver{nullptr};

struct SaveQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<SaveJob> jobs;
  int pending = 0;  // queued plus being written
  std::vector<std::thread> threads;
};
// Never destroyed: a writer still running at exit must not meet a destroyed queue.
SaveQueue& Saves() {
  static SaveQueue& q = *new SaveQueue;
  return q;
}

struct AviQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<PackedDib*> frames;
  int pending = 0;  // queued plus being written
  std::condition_variable idle;  // pending reached 0
  std::thread writer;
  // The open file; its own lock, so that opening and closing never meet a write.
  std::mutex fileMu;
  void* file = nullptr;
  uint32_t fileNumber = 0;  // counts the files opened
};
AviQueue& Avi() {
  static AviQueue& q = *new AviQueue;
  return q;
}

// Without a receiver the message is dropped and its payload freed with the pointer.
void PostToMain(UINT msg, std::unique_ptr<ui::Payload> payload = nullptr, WPARAM wParam = 0) {
  if (HWND h = g_receiver.load()) ui::PostToHandle(h, msg, wParam, 0, std::move(payload));
}

void SaveThread() {
  SaveQueue& q = Saves();
  for (;;) {
    SaveJob job;
    {
      std::unique_lock lock(q.mu);
      q.cv.wait(lock, [&] { return !g_run.load() || !q.jobs.empty(); });
      // Tested before the queue is touched: a stop leaves the remaining jobs for
      // StopCaptureWorkers to free, while a job already taken is still finished.
      if (!g_run.load()) return;
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    if (!SaveCaptureJob(job)) PostToMain(kMsgBackgroundSaveFailed, std::make_unique<ui::Boxed<QString>>(job.path));
    // The image goes whether or not the save succeeded, and the count falls only after that.
    PackedDib::Free(job.dib);
    std::lock_guard lock(q.mu);
    --q.pending;
  }
}

void AviThread() {
  AviQueue& q = Avi();
  for (;;) {
    PackedDib* dib = nullptr;
    {
      std::unique_lock lock(q.mu);
      q.cv.wait(lock, [&] { return !g_run.load() || !q.frames.empty(); });
      if (!g_run.load()) return;
      dib = q.frames.front();
      q.frames.pop_front();
    }
    bool closed = false;
    uint32_t number = 0;
    {
      std::lock_guard lock(q.fileMu);
      // A frame that arrives while no file is open is not written, but it is still freed and
      // counted down below.
      if (q.file) {
        if (!dib) {
          trelvo_avi_close(q.file);
          q.file = nullptr;
          closed = true;
          number = q.fileNumber;
        } else {
          trelvo_avi_write(q.file, dib->Bits());
        }
      }
    }
    // Which file closed: the message may arrive after a new time lapse has opened its own.
    if (closed) PostToMain(kMsgAviClosed, nullptr, WPARAM(number));
    PackedDib::Free(dib);
    std::lock_guard lock(q.mu);
    // Signalled only after the write or close is done; an empty queue alone could still mean a
    // frame in the writer's hands.
    if (--q.pending == 0) q.idle.notify_all();
  }
}

uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // statm counts in pages: 1000 resident pages of 4096 bytes are 4096000 bytes.
  return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

uint64_t AvailableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    // Takes the rest of the line, so that entries with and without a unit both leave the stream at
    // the next key.
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  return uint64_t(sysconf(_SC_AVPHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
}

}  // namespace

namespace {

// Under the save queue's lock.
void StartSaveThreads(SaveQueue& q) {
  const unsigned cpus = CaptureProcessorCount() ? CaptureProcessorCount()() : std::thread::hardware_concurrency();
  // 8 processors or fewer, or an unknown count of 0, give one thread; 12 give two and 13 give
  // three.
  const size_t wanted = cpus > 12 ? 3 : cpus > 8 ? 2 : 1;
  while (q.threads.size() < wanted) q.threads.emplace_back(SaveThread);
  q.cv.notify_all();
}

// Under the AVI queue's lock.
void StartAviWriter(AviQueue& q) {
  // The thread stays joinable until StopCaptureWorkers joins it, so repeated calls start no second
  // writer.
  if (!q.writer.joinable()) q.writer = std::thread(AviThread);
  q.cv.notify_all();
}

}  // namespace

void StartCaptureWorkers() {
  g_run = true;
  SaveQueue& s = Saves();
  {
    std::lock_guard lock(s.mu);
    // Only entries queued while the workers were stopped need threads now; otherwise queuing
    // starts them.
    if (!s.jobs.empty()) StartSaveThreads(s);
  }
  AviQueue& a = Avi();
  std::lock_guard lock(a.mu);
  if (!a.frames.empty()) StartAviWriter(a);
}

void StopCaptureWorkers() {
  SaveQueue& s = Saves();
  AviQueue& a = Avi();
  // The frames queued for the AVI file are written and the file closed after them, so that it is
  // complete; queued save jobs are dropped below.
  {
    std::unique_lock lock(a.mu);
    // With the flag off or no writer thread nobody would lower the count, and this wait would not
    // end.
    if (g_run.load() && a.writer.joinable()) a.idle.wait(lock, [&] { return a.pending == 0; });
  }
  g_run = false;
  {
    // Taking the lock before waking closes the gap between a worker's test of the flag and its
    // sleep; otherwise the wake-up could be missed and the join would hang.
    std::lock_guard lock(s.mu);
    s.cv.notify_all();
  }
  {
    std::lock_guard lock(a.mu);
    a.cv.notify_all();
  }
  // Joined without the queue lock, since a finishing worker needs it to lower the count.
  for (std::thread& t : s.threads)
    if (t.joinable()) t.join();
  if (a.writer.joinable()) a.writer.join();
  std::lock_guard lock(s.mu);
  s.threads.clear();
  // What was queued is dropped unsaved; its memory goes.
  for (SaveJob& job : s.jobs) PackedDib::Free(job.dib);
  // Takes off only the dropped jobs; the workers have already counted down their own.
  s.pending -= int(s.jobs.size());
  s.jobs.clear();
  std::lock_guard aviLock(a.mu);
  for (PackedDib* dib : a.frames) PackedDib::Free(dib);
  a.pending -= int(a.frames.size());
  a.frames.clear();
  // Closes a file for which no end marker was queued. This takes the file lock inside the queue
  // lock; the writer holds the two only one after the other, so they cannot deadlock.
  CloseTimeLapseAvi();
}

void SetCaptureMessageReceiver(HWND mainFrame) { g_receiver = mainFrame; }

void QueueSaveJob(SaveJob job) {
  SaveQueue& q = Saves();
  std::lock_guard lock(q.mu);
  q.jobs.push_back(std::move(job));
  ++q.pending;
  // After shut-down the job waits, unsaved, until the next stop drops it.
  if (g_run.load()) StartSaveThreads(q);
}

void QueueAviFrame(PackedDib* dib) {
  AviQueue& q = Avi();
  std::lock_guard lock(q.mu);
  q.frames.push_back(dib);
  ++q.pending;
  if (g_run.load()) StartAviWriter(q);
}

bool OpenTimeLapseAvi(const QString& path, int width, int height, int frameRate, int quality, bool mono) {
  AviQueue& q = Avi();
  std::lock_guard lock(q.fileMu);
  if (q.file) trelvo_avi_close(q.file);
  const std::u16string wide = path.toStdU16String();
  q.file = trelvo_avi_open(wide.c_str(), width, height, frameRate, quality, mono ? 1 : 0);
  // Only a successful open counts, so a late end message can be told from one about the current
  // file by comparing numbers.
  if (q.file) ++q.fileNumber;
  return q.file != nullptr;
}

uint32_t TimeLapseAviNumber() {
  AviQueue& q = Avi();
  std::lock_guard lock(q.fileMu);
  return q.fileNumber;
}

void CloseTimeLapseAvi() {
  AviQueue& q = Avi();
  std::lock_guard lock(q.fileMu);
  if (q.file) trelvo_avi_close(q.file);
  q.file = nullptr;
}

bool TimeLapseAviOpen() {
  AviQueue& q = Avi();
  std::lock_guard lock(q.fileMu);
  return q.file != nullptr;
}

int PendingSaveJobs() {
  SaveQueue& q = Saves();
  std::lock_guard lock(q.mu);
  return q.pending;
}

// Leaves out the entry the writer has in hand, but counts a waiting end marker.
int PendingAviFrames() {
  AviQueue& q = Avi();
  std::lock_guard lock(q.mu);
  return int(q.frames.size());
}

std::function<bool()>& CaptureMemoryProbe() {
  static std::function<bool()> probe = [] {
    return ResidentBytes() < 0x60000000ull && AvailableBytes() >= (1ull << 30);
  };
  return probe;
}

std::function<unsigned()>& CaptureProcessorCount() {
  static std::function<unsigned()> count = [] { return std::thread::hardware_concurrency(); };
  return count;
}

// When memory is short, a queue of 3 entries still admits another capture and one of 4 does not.
// An emptied probe counts as short memory.
bool HasMemoryForCapture(bool saveQueue) {
  if (CaptureMemoryProbe() && CaptureMemoryProbe()()) return true;
  if (saveQueue) {
    SaveQueue& q = Saves();
    std::lock_guard lock(q.mu);
    return q.jobs.size() <= 3;
  }
  return PendingAviFrames() <= 3;
}
