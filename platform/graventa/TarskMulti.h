// Multi-image calls of the image processing library: the live focus-stacking and live stitching
// engines fed by the capture engine, stitching of image lists and exposure fusion.
//
// Images are packed device-independent bitmaps (40-byte header, bottom-up rows padded to 4
// bytes). Every image the library returns is made with the allocator given to tarsk_init (by
// default the image files' block allocator, freed by florix::FreeBlock).
//
// Live engines. A feed (the record of tarsk_init) runs on the capture engine's frame thread: it
// copies the frame (24 bits a pixel, or 48: three 16-bit samples) into the engine's one-frame
// mailbox, where the newest frame replaces one not yet taken, and returns. Each engine works on
// a thread of its own, started by *_start and joined by *_stop, and calls back from there; no
// callback starts after *_stop returned. Deep frames are reduced to 8 bits a sample.
//
// Focus stacking: a 24-bit composite of the live size and a per-pixel focus score (absolute
// Laplacian of the grey picture, smoothed over 5 x 5). Method 0 takes a pixel from the new frame
// where its score is higher; 1 blends by score weights; 2 selects per level of a three-level
// Laplacian pyramid, which gives smoother seams. The result callback follows every processed
// frame. Errors: 2 memory ran out, 3 a frame of another size than the first arrived (reported
// once; such frames are then dropped).
//
// Stitching: a canvas of 4W x 4H holding the first frame at (2W, 2H) counted from the bottom.
// Each frame is tracked by phase correlation (Hann window) of grey pictures reduced by the
// precision (0..4: 1/8, 1/4, 1/2, 3/4, full size) against the last placed frame, which is what
// the canvas holds at the last position (its reduced spectrum and grey picture are kept). The
// place found is refined to the pixel at full size: the most textured square of the overlap
// (at most 256 x 256) is searched for in the last placed frame within a few reduced pixels of
// it. The frame agrees with the last placed one when their grey pictures correlate by at least
// 0.5 over the overlap (which must be a tenth of the frame). An agreeing frame is placed when
// the response passes the threshold (0..4: 0.05, 0.1, 0.15, 0.2, 0.3): track state 1; below
// it the frame is weak and not placed (2). A frame that does not agree is lost (3), and the
// frames that follow are searching again (4) until one agrees near the last placed frame. The
// match score is the response. A placed frame replaces what the canvas held under it. The canvas grows
// by one frame size on a side when a placed frame comes within half a frame of that edge
// (positions shift when it grows left or down), while it stays within 32767 pixels a side and
// 1 GiB; the state callback then reports 3, and 0 with the next frame. State 4 reports the
// limit (nothing more is placed), 2 memory and 1 any other failure. Background 0 black, 1
// white, 2 grey. The mode value is accepted and not used.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

extern "C" {

// feed(handle, pixels, width, height, bitsPerSample, 0); 0 when the frame was taken.
typedef int (*TarskLiveFeed)(int32_t handle, const void* pixels, int width, int height, int bitsPerSample, int flags);
struct TarskFeeds {
  TarskLiveFeed liveStitch;
  TarskLiveFeed liveEdf;
};
typedef void* (*TarskAllocator)(size_t bytes);

// Sets the allocator of returned images (null: the default) and fills the record.
void tarsk_init(TarskAllocator allocator, TarskFeeds* record);

// ---- live focus stacking ----
typedef void (*GraventaEdfResult)(void* context);
typedef void (*GraventaEdfError)(void* context, int code);
// A new engine (method clamped to 0..2); 0 when it cannot be made.
int32_t graventa_edf_new(int method, GraventaEdfResult result, GraventaEdfError error, void* context);
int graventa_edf_start(int32_t handle);
// Copies the composite (24 bits, the live size) into the caller's bottom-up rows; negative when
// there is none yet or the handle is unknown.
int graventa_edf_readdata(int32_t handle, void* rows, int stride);
int graventa_edf_stop(int32_t handle);
void graventa_edf_delete(int32_t handle);

// ---- live stitching ----
// progress(context, 0, 0, canvasWidth, canvasHeight, 0, 0, 0, frameX, frameY, trackState,
//          matchScore, contentChanged, canvasResized)
typedef void (*GraventaStitchProgress)(void* context, int, int, int canvasWidth, int canvasHeight, int, int, int reserved,
                                       int frameX, int frameY, int trackState, float matchScore, int contentChanged,
                                       int canvasResized);
typedef void (*GraventaStitchState)(void* context, int state);
int32_t graventa_stitch_newV3(int reserved, int mode, int width, int height, int background, int precision,
                              int threshold, GraventaStitchProgress progress, GraventaStitchState state, void* context);
int graventa_stitch_start(int32_t handle);
// Scales the canvas region (x, y from the canvas bottom, width, height) into the caller's 24-bit
// bottom-up rows of dstWidth x dstHeight (area averaging when shrinking). Parts outside the
// canvas read as the background.
int graventa_stitch_readdata(int32_t handle, void* rows, int dstWidth, int dstHeight, int x, int y, int width,
                             int height);
// Ends the tracking; with keep, the canvas as a new 24-bit image (cropped to the placed frames
// with autoCrop), else null.
BITMAPINFOHEADER* graventa_stitch_stop(int32_t handle, int keep, int autoCrop);
void graventa_stitch_delete(int32_t handle);

// ---- stitching of image lists ----
// progress(window, percent); the cancel flag is polled between stages and images.
typedef int (*TarskStitchProgress)(void* window, int percent);
// projection 0 plane (affine scan pipeline), 1 cylindrical, 2 spherical, 3 fisheye,
// 4 stereographic, 5 Mercator, 6 transverse Mercator (homographies); mode: unused, 0;
// seamFinder 0 none, 1 Voronoi, 2 graph cut on colour, 3 graph cut on colour gradient;
// exposure 0 none, 1 gain, 2 gain blocks; bundle 0 ray, 1 reprojection; matchConfidence and
// panoramaConfidence in hundredths; blendStrength: the multi-band blend strength (0 feathers);
// matchStrength 0..100 sets the features found per image to 500 + 40 x strength; direction 0
// horizontal, 1 vertical, 2 no straightening. At least two 24-bit images of any sizes; null
// for anything else, on failure or when cancelled.
BITMAPINFOHEADER* tarsk_stitch(int projection, int mode, int seamFinder, int exposure, int bundle, int matchConfidence,
                               int panoramaConfidence, int blendStrength, int matchStrength,
                               const BITMAPINFOHEADER* const* images, int count, int direction,
                               TarskStitchProgress progress, void* window, const std::atomic<int32_t>* cancel);

// Exposure fusion (contrast, saturation and well-exposedness weights blended over a Laplacian
// pyramid, no exposure times). At least two images of one size and one bit count: 8-bit grey
// (identity table), 24 bits, or one deep depth. The result has 24 bits for 8 and 24-bit inputs
// and the inputs' deep depth otherwise; null for anything else.
BITMAPINFOHEADER* tarsk_hdr(const BITMAPINFOHEADER* const* images, int count);
}
