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
#include "app/view/StillCapture.h"
#include "app/view/ViewEnv.h"

bool SaveCaptureJob(SaveJob& job) {
  if (!job.dib) return false;
  const bool astronomy = Env().astronomy;
  bool ok = false;
  if (job.format == kCaptureRaw) {
    FlorixOptions options{};
    ok = astronomy ? SaveRawCaptureAsFits(job.dib, &job.metadata, false, job.path)
                   : SaveRawCapture(job.dib, &job.metadata, &options, job.path);
  } else if (astronomy && (job.path.endsWith(".fit", Qt::CaseInsensitive) || job.path.endsWith(".fits", Qt::CaseInsensitive))) {
    const bool stretch = (Env().profile ? Env().profile->GetInt("Settings", "FitsStretch", 1) : 1) != 0;
    const FitsCaptureInfo info = FitsCaptureInfoOf(job.metadata);
    ok = WriteFitsImage(job.dib, job.path, true, &info, kFitsNone, stretch, false) == 0;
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
  if (ok && job.metadata.timestamp != 0 && Env().profile && Env().profile->GetInt("Timestamp", "Txt", 0) != 0) {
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
