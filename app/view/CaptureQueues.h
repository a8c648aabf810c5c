// The background writers of time-lapse captures: a save queue worked by up to three threads
// and an AVI queue with one writer thread that keeps the frames in order. The queues and the
// workers' run flag are process-wide; shut-down drops what is still queued.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/core/PackedDib.h"
#include "app/view/CaptureMetadata.h"
#include "platform/ui/Message.h"

struct CaptureSnapshot;

// One captured frame waiting to be written; the queue owns the image.
struct SaveJob {
  PackedDib* dib = nullptr;
  CaptureMetadata metadata{};
  int format = 0;  // capture format: 0 RGB24, 1 raw, 2 RGB48
  std::pair<int64_t, int64_t> scale{1, 1};
  QByteArray block;  // measurement block, may be empty
  double calibration = 0;  // image pixels per metre, 0 = none
  QString path;
  // The settings the writer takes (FITS stretch, metadata items, the time-stamp list): the copy
  // the job was named with, else the one current when it is written.
  std::shared_ptr<const CaptureSnapshot> snapshot;
};

// Program load and shut-down: the run flag on; off, wake and join every worker. At shut-down
// the frames queued for the AVI writer are written first and the file is closed after them;
// queued save jobs are dropped unsaved.
void StartCaptureWorkers();
void StopCaptureWorkers();
// Where failures (2126, the path as payload) and the end of the AVI file (2139) are posted: the
// main frame.
void SetCaptureMessageReceiver(HWND mainFrame);
constexpr uint32_t kMsgBackgroundSaveFailed = 2126;

// Queues a job and wakes a save thread (one more thread on machines of more than 8 and of more
// than 12 processors).
void QueueSaveJob(SaveJob job);
// Queues a frame for the AVI writer, or the end marker (null) that closes the file.
void QueueAviFrame(PackedDib* dib);
// The time lapse's AVI file: closes any open one and opens a new one; false when it cannot.
bool OpenTimeLapseAvi(const QString& path, int width, int height, int frameRate, int quality, bool mono);
void CloseTimeLapseAvi();
bool TimeLapseAviOpen();
// The number of the AVI file opened last; the end message (2139) carries the number of the file
// that closed.
uint32_t TimeLapseAviNumber();

// Jobs queued or being written, frames waiting for the AVI writer.
int PendingSaveJobs();
int PendingAviFrames();

// True while the process is small and the machine has memory to spare, else only while the
// chosen queue (save or AVI) holds 3 entries or fewer.
bool HasMemoryForCapture(bool saveQueue);
// Whether memory is plentiful (working set below 1.5 GiB and 1 GiB available); replaceable.
std::function<bool()>& CaptureMemoryProbe();
// The processor count that decides the number of save threads; replaceable.
std::function<unsigned()>& CaptureProcessorCount();

// Writes one job (raw, FITS or image file with its metadata) and the optional time-stamp line;
// false when the file could not be written.
bool SaveCaptureJob(SaveJob& job);

// Names a grabbed live image (with the snapshot's live calibration at its scale pair) and queues
// it for the save threads; takes the image. Any thread: it reads no window and no setting but the
// snapshot's.
void QueueLiveImage(PackedDib* dib, const CaptureMetadata& metadata, int format, uint32_t number,
                    std::pair<int64_t, int64_t> scale, std::shared_ptr<const CaptureSnapshot> settings);
