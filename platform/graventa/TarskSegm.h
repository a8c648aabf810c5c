// The image processing library's segmentation calls: one handle per image view, class masks by
// method, objects by scenario, object measures, the output drawn into the view's image.
//
// Images are packed bitmaps (40-byte header, bottom-up rows padded to 4 bytes): 24 bits (blue,
// green, red bytes) or deep colour (30, 33, 36, 42, 48 bits: three 16-bit samples blue, green,
// red with bit count / 3 significant bits). Colours, ranges and levels are in sample units
// (0 ... sample maximum: 255, or 2^(bits / 3) - 1). Grey is 0.299 R + 0.587 G + 0.114 B.
//
// Every call is total: a null or unknown handle, a null image, or an image whose size or bit
// count differs from the handle's does nothing and returns 0.
//
// Class masks by method (SegmClassParams::method):
//   0 RGB ranges: every channel within its [min, max].
//   1 HSV ranges: the r, g, b pairs hold value, saturation and hue, each scaled onto
//     0 ... sample maximum (hue 0..360 degrees onto 0..max, saturation (max - min) / max,
//     value the largest of R, G, B).
//   2 colour cube: the union of the boxes with invert 0 minus the union of those with invert 1.
//   3 watershed: the foreground of the grey image by Otsu's threshold (the side with fewer
//     pixels), split into regions by a marker watershed on its distance transform.
//   4 Otsu dark, 5 Otsu bright: grey at or below / above Otsu's threshold of the full-depth grey.
// Only enabled classes are segmented; a pixel claimed by several classes belongs to the first
// in list order; the class index of an object is its position in the list passed in.
//
// Scenarios: 0 every 8-connected component of a class mask is an object; 1 the same, with
// touching objects split by a distance-transform watershed of each component; 2 one object per
// class holding all its pixels. Fill holes: background regions enclosed by an object become part
// of it. Clean borders (not in scenario 2): objects touching the image border, or the region's
// border while a region is set, are dropped. Outline styles: 0 the object's boundary pixels
// (outer and inner) in the class colour, 1 all its pixels, 2 nothing drawn.
//
// Object filters: an object is kept when smallest area <= area <= largest area and likewise for
// the perimeter. Measures: numbers 1..n in raster order of each object's first pixel from the top
// row; centre = centroid in image pixels from the top-left; mean intensity = mean grey; area =
// pixel count; perimeter = length of the closed outer boundary through the boundary pixels'
// centres, diagonal steps sqrt(2) (a w x h rectangle gives 2(w - 1) + 2(h - 1), one pixel 0).
// The reference area is the image's pixel count, or the region's while one is set.
//
// Cut lines (splits) are polylines in image pixels with rows from the bottom, kept under count
// ids; every run cuts them as 4-connected pixel lines through the class masks, so they separate
// 8-connected objects. Selecting a split id makes the splits up to it active and the later ones
// inactive (selecting a later id brings them back); adding a split drops inactive ones.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

extern "C" {

// One box of the colour cube: ranges, then 0 adds the colours, 1 removes them.
struct SegmColorBox {
  int32_t rmin, rmax, gmin, gmax, bmin, bmax;
  int32_t invert;
};

// One class as the segmentation takes it; the boxes belong to the caller.
struct SegmClassParams {
  int32_t enable;
  int32_t method;
  int32_t rmin, rmax, gmin, gmax, bmin, bmax;
  int32_t boxCount;
  const SegmColorBox* boxes;
};

// A class's output colour (sample units), object filters and label colour.
struct SegmClassOptions {
  int32_t blue, green, red;
  int32_t zero0;
  double largestArea, smallestArea;
  double largestPerimeter, smallestPerimeter;
  uint32_t labelColour;
  int32_t zero1;
};

// One object of the result.
struct CountResultObject {
  int32_t number;      // 1..n
  int32_t classIndex;  // position in the class list passed in
  float x, y;          // centroid, image pixels from the top-left
  uint8_t unused[8];   // zero
  double meanIntensity;
  double area;
  double perimeter;
};

struct SegmPoint {
  int32_t x, y;
};

static_assert(sizeof(SegmColorBox) == 28);
static_assert(sizeof(SegmClassParams) == 48);
static_assert(sizeof(SegmClassOptions) == 56);
static_assert(sizeof(CountResultObject) == 48);

// A handle on a copy of the image (nothing is ever drawn into the copy); 0 for bit counts
// other than 24 and deep colour.
int tarsk_segm_init(const BITMAPINFOHEADER* image, int scenario, int outline, int fillHoles, int cleanBorders);
void tarsk_segm_fini(int handle);
// Segments all classes, replaces the result and draws the output.
int tarsk_segm_pro(int handle, BITMAPINFOHEADER* image, int count, const SegmClassParams* params,
                   const SegmClassOptions* options);
// The class at index was removed from the list: its objects leave, later classes move up.
int tarsk_segm_del(int handle, BITMAPINFOHEADER* image, int index);
// Draws the output from the result (removing a preview); puts the original back.
int tarsk_segm_outimg(int handle, BITMAPINFOHEADER* image);
int tarsk_segm_inimg(int handle, BITMAPINFOHEADER* image);
// Draws one class's mask over the original without touching the result.
int tarsk_segm_render(int handle, BITMAPINFOHEADER* image, const SegmClassParams* params,
                      const SegmClassOptions* options);
// n records allocated with malloc (the caller frees them) and the reference area.
int tarsk_segm_result(int handle, double* area, CountResultObject** records);
// Restricts the segmentation to a region (rows from the bottom, right and bottom exclusive) and
// re-runs; all zero lifts it. Non-zero when applied.
int tarsk_segm_roi(int handle, BITMAPINFOHEADER* image, int left, int top, int right, int bottom);
// Stores the four global settings and re-runs.
int tarsk_segm_global(int handle, BITMAPINFOHEADER* image, int scenario, int outline, int fillHoles,
                      int cleanBorders);
// The colour at (x, y) from the top-left, mean of 1x1, 3x3 or 5x5 (size 0, 1, 2) clipped to the
// image: mode 1 red, green, blue; mode 2 value, saturation, hue. -1 each outside (returns 0).
int tarsk_segm_pos(int handle, int mode, int x, int y, int size, int out[3]);
// Three zeroed arrays of 2^(bits / 3) (24 bits: 256) bins: red, green, blue (value, saturation,
// hue); proposal gets each channel's Otsu threshold in the same order.
int tarsk_segm_histogram_rgb(int handle, float* histograms[3], int proposal[3]);
int tarsk_segm_histogram_hsv(int handle, float* histograms[3], int proposal[3]);
// Appends a cut line under a count id (no points: the start of a run) and re-runs.
int tarsk_segm_split_add(int handle, BITMAPINFOHEADER* image, int id, const SegmPoint* points, int count);
// Applies the splits up to the one with this id; non-zero when it exists.
int tarsk_segm_split_select(int handle, BITMAPINFOHEADER* image, int id);
// Deletes the split with this id and re-runs.
int tarsk_segm_split_remove(int handle, BITMAPINFOHEADER* image, int id);
// Draws one segment of a line being drawn into the image (rows from the bottom) in white.
int tarsk_line(int handle, BITMAPINFOHEADER* image, int x0, int y0, int x1, int y1);
}
