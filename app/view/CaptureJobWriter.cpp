// The save workers' writer: one job into its file (raw, FITS or image with its metadata) and
// the optional time-stamp line.
#include "app/view/CaptureQueues.h"

#include <QFileInfo>

#include <cstdio>
#include <mutex>

#include "app/browse/FitsFile.h"
#include "app/shell/ImageFiles.h"
#include "app/core/Profile.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureSnapshot.h"
#include "app/view/StillCapture.h"
#include "app/view/ViewEnv.h"

bool SaveCaptureJob(SaveJob& job) {
  if (!job.dib) return false;
  const bool astronomy = Env().astronomy;
  // What the writer takes of the settings: the copy the job was queued with.
  const std::shared_ptr<const CaptureSnapshot> settings = job.snapshot ? job.snapshot : DefaultCaptureSnapshot();
  bool ok = false;
  if (job.format == kCaptureRaw) {
    FlorixOptions options{};
    ok = astronomy ? SaveRawCaptureAsFits(job.dib, &job.metadata, false, job.path, 0, settings->fitsStretch ? 1 : 0,
                                          settings->metadata.get())
                   : SaveRawCapture(job.dib, &job.metadata, &options, job.path);
  } else if (astronomy && (job.path.endsWith(".fit", Qt::CaseInsensitive) || job.path.endsWith(".fits", Qt::CaseInsensitive))) {
    FitsCaptureInfo info = FitsCaptureInfoOf(job.metadata);
    info.items = settings->metadata.get();
    ok = WriteFitsImage(job.dib, job.path, true, &info, kFitsNone, settings->fitsStretch, false) == 0;
  } else {
    FlorixOptions options{};
    CopyMetadataToOptions(job.metadata, options);
    options.calibration = job.calibration;
    if (!job.block.isEmpty()) {
      options.measurement = reinterpret_cast<uint8_t*>(job.block.data());
      options.measurementSize = uint32_t(job.block.size());
    }
    ok = SUCCEEDED(SaveImageWithMetadata(job.path, job.dib, &options, false));
  }
  if (ok && job.metadata.timestamp != 0 && settings->timestampList) {
    const QFileInfo fi(job.path);
    const QByteArray list = (fi.path() + "/timestamp.txt").toUtf8();
    // Up to three save threads append to one list: one line at a time.
    static std::mutex listMu;
    std::lock_guard lock(listMu);
    if (FILE* f = std::fopen(list.constData(), "a")) {
      std::fprintf(f, "%llu\t%u\t%s\n", static_cast<unsigned long long>(job.metadata.timestamp),
                   unsigned(job.metadata.frameNumber), fi.fileName().toUtf8().constData());
      std::fclose(f);
    }
  }
  return ok;
}
