/*
 * Offers image primitives on raw pointers, byte steps and status codes, most of them carried out
 * by OpenCV: Bayer demosaicing, channel copies, table lookup, Gaussian blur and mirroring. The
 * public functions check their arguments and lay cv::Mat headers over the caller's memory, often
 * through a template shared by the 8-bit and 16-bit forms. Lookup and blur keep their state in a
 * spec block owned by the caller: ask for its size, initialise it, then apply it. Variants without
 * an implementation return kNotAvailable and leave their arguments untouched.
 */
#include "platform/ipp/Ipp.h"
#include "platform/ipp/OpenCvBayer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

namespace ipp {

namespace {

int RgbCode(BayerGrid g) { return OpenCvBayerCode(g, CvDemosaic::kLinear, true); }
// Blue comes first here, the order in which DemosaicVNG_8u_C1C4R reads the samples back.
int VngBgrCode(BayerGrid g) { return OpenCvBayerCode(g, CvDemosaic::kVng, false); }

// The region must be non-empty and lie inside the image. The sums are made in 64 bits, so a huge
// offset plus a width cannot wrap round and pass.
bool GoodGeometry(Rect roi, Size size) {
  return roi.width > 0 && roi.height > 0 && roi.x >= 0 && roi.y >= 0 &&
         int64_t(roi.x) + roi.width <= size.width && int64_t(roi.y) + roi.height <= size.height;
}

// A destination of negative step is written bottom-up: the image is built top-down over the
// same rows and then its rows are reversed.
struct Dest {
  cv::Mat mat;
  bool reversed;
  Dest(void* dst, int step, int rows, int cols, int type) : reversed(step < 0) {
    auto* base = static_cast<uint8_t*>(dst);
    // With a negative step dst is the row at the highest address. For 4 rows and step -100 the
    // base becomes dst - 300, and the matrix runs upwards from there with step 100.
    if (reversed) base += ptrdiff_t(rows - 1) * step;
    mat = cv::Mat(rows, cols, type, base, size_t(step < 0 ? -ptrdiff_t(step) : step));
  }
  // Call once the rows are in their final top-down order; with a positive step it does nothing.
  void Finish() {
    if (reversed) cv::flip(mat, mat, 0);
  }
};

template <typename T>
Status Bilinear(const T* src, Rect roi, Size size, int srcStep, T* dst, int dstStep,
                BayerGrid grid, int depth) {
  if (!src || !dst || !GoodGeometry(roi, size) || RgbCode(grid) < 0) return kBadArgument;
  // Moves to the region's corner: whole rows by srcStep in bytes, columns by the sample size. The
  // grid is used as given from that corner, with no shift for an odd offset.
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src) + ptrdiff_t(roi.y) * srcStep +
                     roi.x * ptrdiff_t(sizeof(T));
  cv::Mat in(roi.height, roi.width, CV_MAKETYPE(depth, 1), const_cast<uint8_t*>(s), size_t(srcStep));
  Dest out(dst, dstStep, roi.height, roi.width, CV_MAKETYPE(depth, 3));
  // out.mat already has the size and type that cvtColor produces, so the result lands in the
  // caller's buffer; a mismatch would make OpenCV allocate another one.
  cv::cvtColor(in, out.mat, RgbCode(grid));
  out.Finish();
  return kOk;
}

template <typename T>
Status CopyChannels(const T* src, int srcStep, T* dst, int dstStep, Size size, int from, int to) {
  if (!src || !dst || size.width <= 0 || size.height <= 0) return kBadArgument;
  for (int y = 0; y < size.height; ++y) {
    // Steps are in bytes and signed, so rows are found through byte pointers and may run upwards.
    // from and to are samples per pixel: going from 3 to 4, pixel 2 moves from samples 6-8 to
    // 8-10, and sample 11 keeps its old value.
    const T* s = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + ptrdiff_t(y) * srcStep);
    T* d = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + ptrdiff_t(y) * dstStep);
    for (int x = 0; x < size.width; ++x)
      for (int c = 0; c < 3; ++c) d[x * to + c] = s[x * from + c];
  }
  return kOk;
}

// OpenCV's VNG writes each row two rows up (row y holds the colours of mosaic row y + 2).
// Rows move down by two; the top two come from a run over the first rows below a copy of
// rows 0 and 1, which keeps the grid's phase.
void AlignVng(const cv::Mat& in, cv::Mat& out, int code) {
  const int h = in.rows;
  if (h < 3) return;
  const size_t rowBytes = size_t(out.cols) * out.elemSize();
  // Runs from the bottom because the rows overlap: with six rows the moves are 5 from 3, 4 from 2,
  // 3 from 1 and 2 from 0, each source being read before it is overwritten.
  for (int y = h - 1; y >= 2; --y) std::memmove(out.ptr(y), out.ptr(y - 2), rowBytes);
  const int rows = std::min(h, 6);
  cv::Mat strip(rows + 2, in.cols, in.type()), top;
  in.rowRange(0, 2).copyTo(strip.rowRange(0, 2));
  in.rowRange(0, rows).copyTo(strip.rowRange(2, rows + 2));
  // Strip row 2 is mosaic row 0, so with the shift of two the first two rows of top hold the
  // colours of mosaic rows 0 and 1.
  cv::cvtColor(strip, top, code);
  top.rowRange(0, 2).copyTo(out.rowRange(0, 2));
}

// Lives in the caller's memory, written by LUTInit_8u and read by LUT_8u_IR. The table has room
// for four channels whatever the count; with 3 channels, input 10 of channel 2 is at 10 * 3 + 2 =
// 32.
struct LutSpec8 {
  int channels;
  uint8_t table[256 * 4];  // interleaved per channel
};

template <typename T>
Status MirrorAny(const T* src, int srcStep, T* dst, int dstStep, Size size, int channels,
                 int axis, int depth) {
  if (!src || !dst || size.width <= 0 || size.height <= 0 || channels < 1 || channels > 4 ||
      axis < 0 || axis > 2)
    return kBadArgument;
  cv::Mat in(size.height, size.width, CV_MAKETYPE(depth, channels), const_cast<T*>(src), size_t(srcStep));
  cv::Mat out(size.height, size.width, CV_MAKETYPE(depth, channels), dst, size_t(dstStep));
  // Axis 0 swaps top and bottom, 1 left and right, 2 both; cv::flip expects these as zero,
  // positive and negative.
  cv::flip(in, out, axis == 0 ? 0 : axis == 1 ? 1 : -1);
  return kOk;
}

}  // namespace

Status DemosaicBilinear_8u_C1C3R(const uint8_t* src, Rect roi, Size size, int srcStep,
                                 uint8_t* dst, int dstStep, BayerGrid grid) {
  return Bilinear(src, roi, size, srcStep, dst, dstStep, grid, CV_8U);
}
Status DemosaicBilinear_16u_C1C3R(const uint16_t* src, Rect roi, Size size, int srcStep,
                                  uint16_t* dst, int dstStep, BayerGrid grid) {
  return Bilinear(src, roi, size, srcStep, dst, dstStep, grid, CV_16U);
}

Status DemosaicVNG_8u_C1C4R(const uint8_t* src, Rect roi, Size size, int srcStep, uint8_t* dst,
                            int dstStep, BayerGrid grid, const float scale[4]) {
  if (!src || !dst || !GoodGeometry(roi, size) || VngBgrCode(grid) < 0) return kBadArgument;
  // Only unit scale factors are offered.
  for (int i = 0; i < 4; ++i)
    if (scale && scale[i] != 1.0f) return kNotAvailable;
  const uint8_t* s = src + ptrdiff_t(roi.y) * srcStep + roi.x;
  cv::Mat in(roi.height, roi.width, CV_8UC1, const_cast<uint8_t*>(s), size_t(srcStep));
  // Three samples per pixel into the front of each four-sample row, then spread in place
  // from the row's end.
  Dest out(dst, dstStep, roi.height, roi.width, CV_8UC3);
  cv::cvtColor(in, out.mat, VngBgrCode(grid));
  AlignVng(in, out.mat, VngBgrCode(grid));
  // AlignVng needs the top-down order, so it comes before this. The spreading comes after it,
  // because the matrix counts three samples per pixel and a later flip would miss the last quarter
  // of each row.
  out.Finish();
  for (int y = 0; y < roi.height; ++y) {
    uint8_t* row = out.mat.ptr<uint8_t>(y);
    // Going backwards, a write cannot reach samples still to be read: pixel 1 is read from 3-5 and
    // written to 4-7, while pixel 0 sits in 0-2. The three samples are held in locals because a
    // pixel's own ranges overlap.
    for (int x = roi.width - 1; x >= 0; --x) {
      uint8_t b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
      row[4 * x] = b;
      row[4 * x + 1] = g;
      row[4 * x + 2] = r;
      row[4 * x + 3] = 255;
    }
  }
  return kOk;
}

Status DemosaicVNG_16u_C1C4R(const uint16_t*, Rect, Size, int, uint16_t*, int, BayerGrid,
                             const float*) {
  return kNotAvailable;
}
Status DemosaicAHD_8u_C1C3R(const uint8_t*, Rect, Size, int, uint8_t*, int, BayerGrid, uint8_t*,
                            int) {
  return kNotAvailable;
}
Status DemosaicAHD_16u_C1C3R(const uint16_t*, Rect, Size, int, uint16_t*, int, BayerGrid,
                             uint16_t*, int) {
  return kNotAvailable;
}

Status Copy_8u_C4C3R(const uint8_t* s, int ss, uint8_t* d, int ds, Size z) { return CopyChannels(s, ss, d, ds, z, 4, 3); }
Status Copy_16u_C4C3R(const uint16_t* s, int ss, uint16_t* d, int ds, Size z) { return CopyChannels(s, ss, d, ds, z, 4, 3); }
Status Copy_8u_C3C4R(const uint8_t* s, int ss, uint8_t* d, int ds, Size z) { return CopyChannels(s, ss, d, ds, z, 3, 4); }
Status Copy_16u_C3C4R(const uint16_t* s, int ss, uint16_t* d, int ds, Size z) { return CopyChannels(s, ss, d, ds, z, 3, 4); }

Status LUTGetSize(int interpolation, int dataType, int channels, Size roi, const int nLevels[],
                  int* specSize) {
  // Once the pointers pass, the size is set to 0, so later failures leave 0 behind rather than an
  // old value.
  if (!specSize || !nLevels) return kBadArgument;
  *specSize = 0;
  if (interpolation != 1 || roi.width <= 0 || roi.height <= 0) return kBadArgument;
  if (channels != 1 && channels != 3 && channels != 4) return kBadArgument;
  // 16-bit tables have no counterpart here: a size of 0 sends the caller to its own loop.
  if (dataType != k8u) return kNotAvailable;
  for (int c = 0; c < channels; ++c)
    if (nLevels[c] < 2 || nLevels[c] > 256) return kBadArgument;
  *specSize = int(sizeof(LutSpec8));
  return kOk;
}

Status LUTInit_8u(int interpolation, int channels, Size roi, const int32_t* const values[],
                  const int32_t* const levels[], const int nLevels[], void* spec) {
  int size = 0;
  // Repeats the checks of the size query, so the level counts are known to be 2 to 256 before the
  // table is written.
  if (LUTGetSize(interpolation, k8u, channels, roi, nLevels, &size) != kOk || !spec || !values ||
      !levels)
    return kBadArgument;
  auto* s = static_cast<LutSpec8*>(spec);
  s->channels = channels;
  for (int c = 0; c < channels; ++c) {
    // Inputs from level k up to the next level take value k, an input equal to the last
    // level takes the last value; inputs outside the levels stay as they are.
    for (int v = 0; v < 256; ++v) s->table[v * channels + c] = uint8_t(v);
    for (int k = 0; k < nLevels[c]; ++k) {
      // Levels 0, 128, 255 with values 10, 20, 30 send 0-127 to 10, 128-254 to 20 and 255 to 30.
      // The last level covers just itself, and parts of a range outside 0-255 are cut off.
      int lo = levels[c][k], hi = k + 1 < nLevels[c] ? levels[c][k + 1] : lo + 1;
      for (int v = std::max(lo, 0); v < std::min(hi, 256); ++v)
        s->table[v * channels + c] = uint8_t(values[c][k]);
    }
  }
  return kOk;
}

Status LUTInit_16u(int, int, Size, const int32_t* const*, const int32_t* const*, const int*,
                   void*) {
  return kNotAvailable;
}

Status LUT_8u_IR(uint8_t* buf, int step, Size roi, const void* spec) {
  if (!buf || !spec || roi.width <= 0 || roi.height <= 0) return kBadArgument;
  const auto* s = static_cast<const LutSpec8*>(spec);
  // The channel count comes from the spec, so the buffer must hold that many samples per pixel.
  // Image and table share it, which gives each channel its own column.
  int type = CV_8UC(s->channels);
  cv::Mat lut(1, 256, type, const_cast<uint8_t*>(s->table));
  cv::Mat img(roi.height, roi.width, type, buf, size_t(step));
  cv::LUT(img, lut, img);
  return kOk;
}

Status LUT_16u_IR(uint16_t*, int, Size, const void*) { return kNotAvailable; }

namespace {

struct GaussSpec {
  // Set by FilterGaussianInit and tested by GaussAny, which refuses a block that does not carry
  // it.
  uint32_t tag;
  Size roi;
  int kernelSize;
  float sigma;
  int depth;
  int channels;
};
constexpr uint32_t kGaussTag = 0x47617573;

// The kernel size must be odd so that the kernel has a centre pixel. The size query and the
// initialiser share this test and so accept the same cases.
bool GoodGauss(Size roi, int kernelSize, DataType type, int channels) {
  return roi.width > 0 && roi.height > 0 && kernelSize >= 1 && (kernelSize & 1) && (type == k8u || type == k16u) &&
         (channels == 1 || channels == 3);
}

template <typename T>
Status GaussAny(const T* src, int srcStep, T* dst, int dstStep, Size roi, const void* spec, int channels) {
  const auto* g = static_cast<const GaussSpec*>(spec);
  // The call must match what the spec was made for: channels, sample type and region size. Steps
  // must be positive, since a matrix step is unsigned.
  if (!src || !dst || !g || g->tag != kGaussTag || g->channels != channels ||
      g->depth != (sizeof(T) == 1 ? CV_8U : CV_16U) || roi.width != g->roi.width || roi.height != g->roi.height ||
      srcStep <= 0 || dstStep <= 0)
    return kBadArgument;
  const int type = CV_MAKETYPE(g->depth, channels);
  cv::Mat in(roi.height, roi.width, type, const_cast<T*>(src), size_t(srcStep));
  cv::Mat out(roi.height, roi.width, type, dst, size_t(dstStep));
  cv::GaussianBlur(in, out, cv::Size(g->kernelSize, g->kernelSize), g->sigma, g->sigma, cv::BORDER_REPLICATE);
  return kOk;
}

}  // namespace

// The work buffer size is 0 because OpenCV allocates what it needs itself; the buffer arguments of
// the other blur functions are ignored.
Status FilterGaussianGetBufferSize(Size roi, int kernelSize, DataType type, int channels, int* specSize,
                                   int* bufferSize) {
  if (!specSize || !bufferSize || !GoodGauss(roi, kernelSize, type, channels)) return kBadArgument;
  *specSize = int(sizeof(GaussSpec));
  *bufferSize = 0;
  return kOk;
}

Status FilterGaussianInit(Size roi, int kernelSize, float sigma, BorderType border, DataType type, int channels,
                          void* spec, uint8_t*) {
  // Written as !(sigma > 0) so that NaN is refused too. A sigma of 0 would make OpenCV derive one
  // from the kernel size. Only the replicated border is accepted, the one GaussAny applies.
  if (!spec || border != kBorderRepl || !(sigma > 0) || !GoodGauss(roi, kernelSize, type, channels))
    return kBadArgument;
  const GaussSpec g{kGaussTag, roi, kernelSize, sigma, type == k8u ? CV_8U : CV_16U, channels};
  std::memcpy(spec, &g, sizeof g);
  return kOk;
}

Status FilterGaussianBorder_8u_C1R(const uint8_t* s, int ss, uint8_t* d, int ds, Size roi, uint8_t, const void* spec,
                                   uint8_t*) {
  return GaussAny(s, ss, d, ds, roi, spec, 1);
}
Status FilterGaussianBorder_8u_C3R(const uint8_t* s, int ss, uint8_t* d, int ds, Size roi, const uint8_t*,
                                   const void* spec, uint8_t*) {
  return GaussAny(s, ss, d, ds, roi, spec, 3);
}
Status FilterGaussianBorder_16u_C1R(const uint16_t* s, int ss, uint16_t* d, int ds, Size roi, uint16_t,
                                    const void* spec, uint8_t*) {
  return GaussAny(s, ss, d, ds, roi, spec, 1);
}
Status FilterGaussianBorder_16u_C3R(const uint16_t* s, int ss, uint16_t* d, int ds, Size roi, const uint16_t*,
                                    const void* spec, uint8_t*) {
  return GaussAny(s, ss, d, ds, roi, spec, 3);
}

Status Mirror_8u_CnR(const uint8_t* s, int ss, uint8_t* d, int ds, Size z, int c, int axis) {
  return MirrorAny(s, ss, d, ds, z, c, axis, CV_8U);
}
Status Mirror_16u_CnR(const uint16_t* s, int ss, uint16_t* d, int ds, Size z, int c, int axis) {
  return MirrorAny(s, ss, d, ds, z, c, axis, CV_16U);
}

}  // namespace ipp
