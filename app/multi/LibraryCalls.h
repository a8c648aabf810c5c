// The multi-image module's calls into the image library: start-up, stitching of image lists and
// exposure fusion, and the live feeds the live windows hand their frames to.
#pragma once

#include <vector>

#include "app/core/MultiImageWindows.h"
#include "platform/graventa/TarskMulti.h"

struct PackedDib;

namespace multi {

// At start-up: images the library returns are made as the application's images; takes the feeds.
void InitImageLibrary();
// The live stitching and focus-stacking feeds (null before InitImageLibrary).
const TarskFeeds& LiveFeeds();

// The stitching of copies of at least two 24-bit images by the wizard's choice, on the job's
// worker; null on failure, for images the library cannot take or once the progress says stop.
PackedDib* StitchImages(const core::StitchChoice& choice, const std::vector<PackedDib*>& images,
                        core::JobProgress& progress);
// Exposure fusion of images of one size and bit count; null otherwise.
PackedDib* FuseExposures(const std::vector<PackedDib*>& images);

}  // namespace multi
