// Background capture jobs that stay pending: the writers are stopped while it lives, and the
// jobs are dropped and the writers started again when it goes.
#pragma once

#include "app/view/CaptureQueues.h"

struct HeldCaptureJobs {
  HeldCaptureJobs(int saves, int aviFrames) {
    StopCaptureWorkers();
    for (int i = 0; i < saves; ++i) {
      SaveJob job;
      job.dib = PackedDib::Allocate(sizeof(BITMAPINFOHEADER));
      job.path = "/nonexistent/held.tif";
      QueueSaveJob(std::move(job));
    }
    for (int i = 0; i < aviFrames; ++i) QueueAviFrame(PackedDib::Allocate(sizeof(BITMAPINFOHEADER)));
  }
  ~HeldCaptureJobs() {
    StopCaptureWorkers();
    StartCaptureWorkers();
  }
  HeldCaptureJobs(const HeldCaptureJobs&) = delete;
  HeldCaptureJobs& operator=(const HeldCaptureJobs&) = delete;
};
