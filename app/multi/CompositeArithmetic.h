// The image arithmetic of the colour composite: every channel adjusted (brightness, contrast,
// gamma), tinted by its colour, shifted by its registration offset and added with saturation
// into one RGB result; the overall adjustment of the result; Best Fit from a luminance
// histogram. Pure functions on packed images; no windows.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

struct PackedDib;

// One row of the composite dialog: a source image, or a channel when isChannel is set.
struct CompositeItem {
  // What the item's image is.
  enum class Image {
    kNone,      // no image
    kSource,    // an image the item does not own (an open window's or a loaded file's)
    kPending,   // a live channel defined but not captured yet: it shows the live frame
    kCaptured,  // a live capture the item owns
  };
  QString name;
  Image kind = Image::kNone;
  const PackedDib* image = nullptr;  // kSource and kCaptured
  int32_t brightness = 50, contrast = 50, gamma = 50;
  bool isChannel = false;
  uint32_t colour = 0xFFFFFF;
  int32_t offsetX = 0, offsetY = 0;
  bool background = false;
  bool enabled = true;
  double pixelSize = 0;
  int32_t autoExposure = 0;
  uint32_t exposureTime = 0, gain = 0;
  QString dyeName;  // at most 200 characters

  bool HasImage() const { return (kind == Image::kSource || kind == Image::kCaptured) && image; }
};

// What the arithmetic reads of the composite dialog and the result it writes.
struct CompositeState {
  int32_t width = 0, height = 0;
  int bitsPerChannel = 8;  // 8, or 10..16 for deep composites
  int resultBits = 24;     // 24, or 48 for deep composites
  PackedDib* result = nullptr;
  double pixelSize = 0;
  int32_t brightness = 50, contrast = 50, gamma = 50;
  int32_t offsetX = 0, offsetY = 0;
  bool bestFitPending = false;
  std::vector<CompositeItem> items;
  // Live mode: the latest camera frame (24 bits, width x height) that the first pending
  // channel shows, and the one-shot flag of a compose.
  const PackedDib* liveFrame = nullptr;
  bool liveFrameFree = false;
};

// Row stride of an image: deep counts as 48 bits a pixel, others by their count.
size_t GetDibRowStride(const PackedDib* image);
// A new zeroed result image of the state's size and depth, or null.
PackedDib* CreateCompositeResult(const CompositeState& state);

// Rebuilds the result from the items (nothing without a result image).
void Compose(CompositeState& state);
// Adds one channel into the result; false when it has no image or the live frame was used.
bool AddChannel(CompositeState& state, const CompositeItem& item);
// Adjusts an image in place: 8 and 24 bits by a 256-entry table, deep images of 3 * deepBits
// bits (deepBits 10..16, 0 for none) by a 2^deepBits table; false for other bit counts.
bool AdjustImage(PackedDib* image, int32_t brightness, int32_t contrast, int32_t gamma, int deepBits);
// Luminance histogram (deep images into 256 bins from their top bits); false for other counts.
bool ComputeLuminanceHistogram(const PackedDib* image, uint32_t counts[256]);
// Brightness and contrast that stretch the 1 % ends of the histogram; gamma 50.
void ComputeBestFit(const PackedDib* image, int32_t& brightness, int32_t& contrast, int32_t& gamma);
// A copy of a channel's image with its adjustment applied (unless skipped); null on failure.
PackedDib* AdjustedChannelCopy(const CompositeState& state, const CompositeItem& item);
