/*
 * Adapts the application's images, options and progress to the image library's C interface, with
 * one set of live feeds filled at start-up and then read by the live windows.
 */
#include "app/multi/LibraryCalls.h"

#include <atomic>

#include "app/core/PackedDib.h"

namespace multi {

namespace {

TarskFeeds g_libraryFeeds{};

// Gives the library's results the application's own allocation, which the casts to PackedDib below
// rely on.
void* AllocateLibraryImage(size_t bytes) { return PackedDib::Allocate(bytes); }

// The library stops by the job's own cancel flag; the progress only goes on to the job.
int ReportLibraryStitch(void* window, int percent) {
  static_cast<core::JobProgress*>(window)->Report(percent);
  return 1;
}

}  // namespace

void InitImageLibrary() { tarsk_init(AllocateLibraryImage, &g_libraryFeeds); }

const TarskFeeds& LiveFeeds() { return g_libraryFeeds; }

PackedDib* StitchImages(const core::StitchChoice& choice, const std::vector<PackedDib*>& images,
                        core::JobProgress& progress) {
  if (images.size() < 2) return nullptr;
  const int* o = choice.options;
  // The library takes header pointers; the list copies the pointers, not the pixels.
  std::vector<const BITMAPINFOHEADER*> list(images.begin(), images.end());
  // The option order differs from the wizard's: entries 5 to 9 go first, then 1 to 4, and entry 0
  // follows the image count.
  BITMAPINFOHEADER* out = tarsk_stitch(o[5], o[6], o[7], o[8], o[9], o[1], o[2], o[3], o[4], list.data(),
                                       int(list.size()), o[0], ReportLibraryStitch, &progress, &progress.Cancel());
  return static_cast<PackedDib*>(out);
}

PackedDib* FuseExposures(const std::vector<PackedDib*>& images) {
  std::vector<const BITMAPINFOHEADER*> list(images.begin(), images.end());
  return static_cast<PackedDib*>(tarsk_hdr(list.data(), int(list.size())));
}

}  // namespace multi
