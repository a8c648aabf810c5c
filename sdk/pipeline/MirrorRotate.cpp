/*
 * Mirrors and turns finished images in place, with each row's stride padded to 4 bytes. Mirrors,
 * row flips and half turns swap pixels and need no extra memory, while quarter turns copy the
 * frame to a work buffer first because rows and columns trade lengths. PlRotateStep picks the turn
 * from the pipeline flags and gets that buffer from PlRotateBuffer, which allocates it on first
 * use.
 */
#include "sdk/pipeline/MirrorRotate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ipp/Ipp.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/pipeline/OwnDemosaic.h"

namespace {

template <typename T>
void SwapPixels(T* a, T* b, int channels) {
  for (int k = 0; k < channels; ++k) std::swap(a[k], b[k]);
}

template <typename T>
void ReverseRow(T* row, int width, int channels) {
  // Stopping at width / 2 leaves the middle pixel of an odd row in place and keeps pairs from
  // being swapped back.
  for (int j = 0; j < width / 2; ++j) SwapPixels(row + j * channels, row + (width - 1 - j) * channels, channels);
}

}  // namespace

namespace {

// In-place mirror through the image primitives; false when they did not do it.
template <typename T>
bool IppMirror(T* image, size_t stride, int width, int height, int channels, int axis) {
  if (channels != 1 && channels != 3 && channels != 4) return false;
  // The primitives take the row step in bytes, whereas stride counts samples.
  const int step = static_cast<int>(stride * sizeof(T));
  const ipp::Size size{width, height};
  if constexpr (sizeof(T) == 1)
    return ipp::Mirror_8u_CnR(image, step, image, step, size, channels, axis) == ipp::kOk;
  else
    return ipp::Mirror_16u_CnR(image, step, image, step, size, channels, axis) == ipp::kOk;
}

}  // namespace

template <typename T>
void PlMirror(uint8_t direction, int width, int height, T* image, int channels, bool useIpp) {
  if (!image || width <= 0 || height <= 0 || channels <= 0) return;
  const size_t stride = PlOutStride<T>(width, channels);
  // Bit 0 reverses each row and bit 1 reverses the row order. When the primitive declines, control
  // falls through to the loops below.
  if (useIpp && (direction & 3) == 3 && IppMirror(image, stride, width, height, channels, 2)) return;
  if (useIpp && (direction & 3) == 1 && IppMirror(image, stride, width, height, channels, 1)) return;
  if (direction & 1)
    for (int i = 0; i < height; ++i) ReverseRow(image + i * stride, width, channels);
  if (direction & 2) PlFlipRows(width, height, image, channels);
}

template <typename T>
void PlFlipRows(int width, int height, T* image, int channels) {
  const size_t stride = PlOutStride<T>(width, channels);
  // Whole strides are swapped, padding included; the middle row of an odd height stays.
  for (int i = 0; i < height / 2; ++i)
    std::swap_ranges(image + i * stride, image + (i + 1) * stride, image + (height - 1 - i) * stride);
}

namespace {

// Quarter turn through the work buffer: input pixel (row i, column j) goes to the output
// position that place(i, j) gives, in rows of height pixels.
template <typename T, typename Place>
void QuarterTurn(T* image, T* work, int width, int height, int channels, Place place) {
  // The strides differ: a 5 x 2 8-bit image with 3 channels has 16-byte rows going in and 8-byte
  // rows coming out.
  const size_t in = PlOutStride<T>(width, channels), out = PlOutStride<T>(height, channels);
  // The copy comes first because writes to image would overwrite pixels not yet read.
  std::memcpy(work, image, in * height * sizeof(T));
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      const auto [row, col] = place(i, j);
      std::memcpy(image + row * out + static_cast<size_t>(col) * channels, work + i * in + j * channels,
                  channels * sizeof(T));
    }
}

}  // namespace

template <typename T>
void PlRotate90(T* image, T* work, int width, int height, int channels) {
  // With width 4 and height 3, pixel (0, 0) goes to row 3, column 0, and (0, 3) to row 0, column
  // 0.
  QuarterTurn(image, work, width, height, channels, [&](int i, int j) { return std::pair(width - 1 - j, i); });
}

template <typename T>
void PlRotate270(T* image, T* work, int width, int height, int channels) {
  // The inverse turn: at height 3, pixel (0, 0) goes to row 0, column 2.
  QuarterTurn(image, work, width, height, channels, [&](int i, int j) { return std::pair(j, height - 1 - i); });
}

template <typename T>
void PlRotate180(T* image, int width, int height, int channels) {
  const size_t stride = PlOutStride<T>(width, channels);
  for (int i = 0; i < height / 2; ++i) {
    T* a = image + i * stride;
    T* b = image + (height - 1 - i) * stride;
    for (int j = 0; j < width; ++j) SwapPixels(a + j * channels, b + (width - 1 - j) * channels, channels);
  }
  // The middle row of an odd height is its own partner, so it is reversed within itself.
  if (height & 1) ReverseRow(image + (height - 1) / 2 * stride, width, channels);
}

namespace {

template <typename T>
size_t RotateBytes(int w, int h, int ch) {
  if (w <= 0 || h <= 0) return 0;
  // Padding makes the orientations differ: 5 x 2 with 3 8-bit channels needs 32 bytes upright but
  // 40 turned.
  return std::max(PlOutStride<T>(w, ch) * h, PlOutStride<T>(h, ch) * w) * sizeof(T);
}

}  // namespace

template <typename T>
bool PlRotateBuffer(Pipeline<T>& pl) {
  // An existing buffer is kept whatever its size, so PlRotateStep compares the size again for its
  // frame.
  if (pl.rotateBuffer) return true;
  size_t bytes = RotateBytes<T>(pl.width, pl.height, pl.channels);
  if (pl.model)
    bytes = std::max(bytes, RotateBytes<T>(static_cast<int>(pl.model->maxwidth), static_cast<int>(pl.model->maxheight),
                                           pl.channels));
  return pl.rotateBuffer.Allocate(bytes);
}

template <typename T>
int PlRotateStep(Pipeline<T>& pl, T* image, int width, int height) {
  const uint32_t f = pl.flags;
  const int ch = pl.channels;
  if (!image || width <= 0 || height <= 0) return 0;
  // A 90 flag wins over 180, and 180 wins over 270.
  if (f & kPlFlagRotate180 && !(f & kPlFlagRotate90)) {
    PlRotate180(image, width, height, ch);
    return 180;
  }
  if (!(f & (kPlFlagRotate90 | kPlFlagRotate270))) return 0;
  // Returning 0 tells the caller that the image still has its original width and height.
  if (!PlRotateBuffer(pl) || pl.rotateBuffer.size() < RotateBytes<T>(width, height, ch)) return 0;
  if (f & kPlFlagRotate90) {
    PlRotate90(image, pl.rotateBuffer.template as<T>(), width, height, ch);
    return 90;
  }
  PlRotate270(image, pl.rotateBuffer.template as<T>(), width, height, ch);
  return 270;
}

// The template bodies live in this source file, so other units can link only to the sample types
// instantiated here.
#define NEMBRA_MIRROR_INSTANTIATE(T)                                  \
  template void PlMirror<T>(uint8_t, int, int, T*, int, bool);        \
  template void PlFlipRows<T>(int, int, T*, int);                     \
  template void PlRotate90<T>(T*, T*, int, int, int);                 \
  template void PlRotate270<T>(T*, T*, int, int, int);                \
  template void PlRotate180<T>(T*, int, int, int);                    \
  template bool PlRotateBuffer<T>(Pipeline<T>&);                      \
  template int PlRotateStep<T>(Pipeline<T>&, T*, int, int);
NEMBRA_MIRROR_INSTANTIATE(uint8_t)
NEMBRA_MIRROR_INSTANTIATE(uint16_t)
