/*
 * Opens an image with the reader that suits its name and reduces it to a large and a small 24-bit
 * thumbnail. MakeBrowseThumbnail picks the reader, notes the size and depth of the original, and
 * brings high-bit colour down to 24 bits before scaling. FitThumbnail then computes the size
 * within the box and chooses between averaging on raw rows and nearest-pixel sampling through
 * QImage. Results have their bottom row first, with rows padded to 4 bytes as the cache file
 * stores them. Scaling works on local buffers and shares no state between calls.
 */
#include "app/browse/ThumbnailMaking.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/browse/FitsFile.h"
#include "app/browse/SerReader.h"
#include "app/core/PackedDib.h"
#include "app/core/DibPreview.h"
#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"

namespace browse {

namespace {

// The picture rows of a DIB (after header and colour table), with its stride.
const uint8_t* ThumbSourceRows(const BITMAPINFOHEADER* dib) {
  return florix::DibBits(static_cast<const BITMAPINFOHEADER*>(dib));
}

bool EndsWithNoCase(const QString& path, const char* suffix) { return path.endsWith(suffix, Qt::CaseInsensitive); }

// Callers add 0.5 first, so the truncation rounds to nearest: 99.6 arrives as 100.1 and gives 100.
uint8_t ThumbClamp255(double v) {
  const int i = int(v);  // truncation of a non-negative value
  return uint8_t(i >= 256 ? 255 : i < 0 ? 0 : i);
}

// Area averaging: the coverage of output cell k over the source pixels, as (first pixel,
// weights). Output k covers [k * s, (k + 1) * s).
struct ThumbSpan {
  int32_t first = 0;
  std::vector<double> weights;
};
// With 5 pixels reduced to 2, s is 2.5: output 0 starts at pixel 0 with weights 1, 1, 0.5 and
// output 1 at pixel 2 with 0.5, 1, 1. The shared pixel is split between the two.
std::vector<ThumbSpan> ThumbCoverage(int32_t out, int32_t in, float s) {
  std::vector<ThumbSpan> spans(static_cast<size_t>(out));
  for (int32_t k = 0; k < out; ++k) {
    // The scale is a rounded float, so the last cell's end could land past the source; the limit
    // keeps every index inside the row.
    const double a = double(k) * s, b = std::min(double(k + 1) * s, double(in));
    int32_t p = std::min(int32_t(a), in - 1);
    ThumbSpan& span = spans[size_t(k)];
    span.first = p;
    for (; p < in && double(p) < b; ++p) {
      const double lo = std::max(a, double(p)), hi = std::min(b, double(p + 1));
      span.weights.push_back(hi > lo ? hi - lo : 0.0);
    }
    // Keeps at least one weight in each span, even where rounding leaves a cell nothing to cover.
    if (span.weights.empty()) span.weights.push_back(0.0);
  }
  return spans;
}

}  // namespace

// Shrinks to the box keeping the proportions and never enlarges: 4000 x 3000 in a 160 box gives
// 160 x 120, while 100 x 50 stays as it is. Very flat pictures would round to nothing, as 5000 x
// 10 in a 100 box gives height 0, so a side is at least 1. The height must not be zero.
void FitSize(int32_t w, int32_t h, int boxW, int boxH, int32_t* outW, int32_t* outH) {
  int64_t tw = w, th = h;
  // The products below are taken in 64 bits, as width times box could overflow 32.
  if (w > boxW || h > boxH) {
    const double source = double(w) / double(h), box = double(boxW) / double(boxH);
    if (source > box) {
      tw = boxW;
      th = int64_t(h) * boxW / w;
    } else if (source < box) {
      tw = int64_t(w) * boxH / h;
      th = boxH;
    } else {
      tw = boxW;
      th = boxH;
    }
  }
  *outW = int32_t(tw <= 0 ? 1 : tw);
  *outH = int32_t(th <= 0 ? 1 : th);
}

// Both pictures are 24-bit rows in the same vertical order, and all sizes must be positive.
// Despite the name it interpolates only when at least one side is not reduced; when both shrink it
// averages the whole area, so no source pixel is skipped.
void ResizeDibBilinear(uint8_t* dst, int32_t W, int32_t H, const uint8_t* src, int32_t w0, int32_t h0) {
  const size_t dstStride = ThumbStride(W), srcStride = ThumbStride(w0);
  const float sx = float(w0) / float(W), sy = float(h0) / float(H);
  if (W >= w0 || H >= h0) {
    for (int32_t i = 0; i < H; ++i) {
      const float fy = float(i) * sy;
      // At the lower edge y1 falls back to the last row, so the blend stays inside the picture.
      // Columns do the same: widening 2 pixels to 4, output 3 lies at 1.5 and mixes pixel 1 with
      // itself.
      const int32_t y0 = std::min(int32_t(fy), h0 - 1), y1 = std::min(y0 + 1, h0 - 1);
      const float ty = fy - float(y0);
      const uint8_t* r0 = src + size_t(y0) * srcStride;
      const uint8_t* r1 = src + size_t(y1) * srcStride;
      uint8_t* out = dst + size_t(i) * dstStride;
      for (int32_t j = 0; j < W; ++j) {
        const float fx = float(j) * sx;
        const int32_t x0 = std::min(int32_t(fx), w0 - 1), x1 = std::min(x0 + 1, w0 - 1);
        const float tx = fx - float(x0);
        for (int c = 0; c < 3; ++c) {
          const float v = (float(r0[3 * x0 + c]) * (1 - ty) + float(r1[3 * x0 + c]) * ty) * (1 - tx) +
                          (float(r0[3 * x1 + c]) * (1 - ty) + float(r1[3 * x1 + c]) * ty) * tx + 0.5f;
          out[3 * j + c] = ThumbClamp255(v);
        }
      }
      // Clears the row padding: 5 pixels take 15 bytes of a 16-byte stride, leaving one to zero.
      std::memset(out + 3 * size_t(W), 0, dstStride - 3 * size_t(W));
    }
    return;
  }
  // Area averaging, band by band: the source rows an output row covers are summed down the
  // columns first (whole rows in integers, the one or two partly covered rows weighted), then each
  // column run is weighted across once per band. Summing whole pixels in integers keeps the walk
  // over the full image at memory speed.
  const std::vector<ThumbSpan> cols = ThumbCoverage(W, w0, sx), rows = ThumbCoverage(H, h0, sy);
  const size_t n = 3 * size_t(w0);
  std::vector<uint32_t> whole(n);
  std::vector<double> part(n);
  // The weights of one output cell add up to this area, so dividing by it turns a sum into a mean.
  const double area = double(sx) * double(sy);
  constexpr uint32_t kFlushRows = 1u << 24;  // 255 * 2^24 still fits 32 bits
  for (int32_t i = 0; i < H; ++i) {
    const ThumbSpan& band = rows[size_t(i)];
    std::fill(whole.begin(), whole.end(), 0u);
    std::fill(part.begin(), part.end(), 0.0);
    uint32_t wholeRows = 0;
    for (size_t k = 0; k < band.weights.size(); ++k) {
      const double wgt = band.weights[k];
      const uint8_t* row = src + size_t(band.first + int32_t(k)) * srcStride;
      // The exact comparison is sound, because a fully covered row gets (p + 1) - p, which is 1
      // without rounding error.
      if (wgt == 1.0) {
        uint32_t* acc = whole.data();
        for (size_t x = 0; x < n; ++x) acc[x] += row[x];
        // Moves the integer sums into the floating ones before a further row could overflow 32
        // bits.
        if (++wholeRows == kFlushRows) {
          for (size_t x = 0; x < n; ++x) part[x] += double(whole[x]);
          std::fill(whole.begin(), whole.end(), 0u);
          wholeRows = 0;
        }
      } else if (wgt > 0.0) {
        for (size_t x = 0; x < n; ++x) part[x] += wgt * row[x];
      }
    }
    uint8_t* out = dst + size_t(i) * dstStride;
    for (int32_t j = 0; j < W; ++j) {
      const ThumbSpan& c = cols[size_t(j)];
      double b = 0, g = 0, r = 0;
      size_t at = 3 * size_t(c.first);
      for (double wgt : c.weights) {
        // Full and partial rows are joined only here. Halving a picture, samples 10, 20, 30 and 40
        // sum to 100; 100 / 4 + 0.5 = 25.5 is stored as 25.
        b += wgt * (double(whole[at]) + part[at]);
        g += wgt * (double(whole[at + 1]) + part[at + 1]);
        r += wgt * (double(whole[at + 2]) + part[at + 2]);
        at += 3;
      }
      out[3 * j] = ThumbClamp255(b / area + 0.5);
      out[3 * j + 1] = ThumbClamp255(g / area + 0.5);
      out[3 * j + 2] = ThumbClamp255(r / area + 0.5);
    }
    std::memset(out + 3 * size_t(W), 0, dstStride - 3 * size_t(W));
  }
}

// Takes whichever depths DibToQImage can convert, asking for one row at a time so the full picture
// is not converted at once. Any row that fails discards the whole thumbnail.
std::unique_ptr<Thumbnail> StretchNearest24(const BITMAPINFOHEADER* dib, int32_t W, int32_t H) {
  const auto* image = static_cast<const PackedDib*>(dib);
  const int32_t w0 = dib->biWidth, h0 = dib->biHeight;
  if (w0 <= 0 || h0 <= 0 || W <= 0 || H <= 0) return nullptr;
  auto t = std::make_unique<Thumbnail>();
  t->width = W;
  t->height = H;
  const size_t stride = ThumbStride(W);
  t->bits.assign(stride * size_t(H), 0);
  std::vector<int32_t> xs(static_cast<size_t>(W));
  // Source columns are worked out once for all rows: 10 pixels to 4 gives columns 0, 2, 5 and 7.
  for (int32_t j = 0; j < W; ++j) xs[size_t(j)] = int32_t(int64_t(j) * w0 / W);
  for (int32_t i = 0; i < H; ++i) {
    // Output row i counts from the bottom; the picture row asked counts from the top.
    const int32_t fromBottom = int32_t(int64_t(i) * h0 / H);
    // With 10 rows reduced to 4, output row 1 is source row 2 from the bottom, which is picture
    // row 7 from the top.
    const QImage row = DibToQImage(image, QRect(0, h0 - 1 - fromBottom, w0, 1));
    if (row.isNull() || row.width() != w0) return nullptr;
    // The pixels are read below as 32-bit QRgb values, so other formats have to be converted
    // first.
    const QImage rgb = row.format() == QImage::Format_RGB32 ? row : row.convertToFormat(QImage::Format_RGB32);
    const auto* px = reinterpret_cast<const QRgb*>(rgb.constScanLine(0));
    uint8_t* out = t->bits.data() + size_t(i) * stride;
    for (int32_t j = 0; j < W; ++j) {
      const QRgb c = px[xs[size_t(j)]];
      out[3 * j] = uint8_t(qBlue(c));
      out[3 * j + 1] = uint8_t(qGreen(c));
      out[3 * j + 2] = uint8_t(qRed(c));
    }
  }
  return t;
}

std::unique_ptr<Thumbnail> FitThumbnail(const BITMAPINFOHEADER* dib, int boxW, int boxH) {
  if (!dib || dib->biWidth <= 0 || dib->biHeight <= 0) return nullptr;
  int32_t w = 0, h = 0;
  FitSize(dib->biWidth, dib->biHeight, boxW, boxH, &w, &h);
  // Averaging pays off only when something shrinks. An unreduced picture goes through the nearest
  // path, where each pixel maps to itself.
  const bool reduced = w < dib->biWidth || h < dib->biHeight;
  if (dib->biBitCount == 24 && dib->biCompression == 0 && reduced) {
    auto t = std::make_unique<Thumbnail>();
    t->width = w;
    t->height = h;
    t->bits.assign(ThumbStride(w) * size_t(h), 0);
    ResizeDibBilinear(t->bits.data(), w, h, ThumbSourceRows(dib), dib->biWidth, dib->biHeight);
    return t;
  }
  return StretchNearest24(dib, w, h);
}

// The edition flag decides which extensions get a reader of their own; the same name may go to the
// image library in the other edition. Without an image the result stays unopened, while an opened
// image can still yield null thumbnails.
ThumbnailMaker::Result MakeBrowseThumbnail(const QString& source, bool astronomy, int largeBox, int smallBox) {
  ThumbnailMaker::Result r;
  if (source.isEmpty()) return r;
  // At most one of the two pointers gets set. They are kept apart because each kind of image has
  // its own release function.
  PackedDib* own = nullptr;          // the program's readers' images
  BITMAPINFOHEADER* library = nullptr;  // the image file library's
  if (astronomy && EndsWithNoCase(source, ".ser")) {
    own = LoadSerFirstFrame(QFile::encodeName(source).toStdString());
  } else if (astronomy && (EndsWithNoCase(source, ".fit") || EndsWithNoCase(source, ".fits"))) {
    own = ReadFitsImage(source);
  } else if (!astronomy && EndsWithNoCase(source, ".tft")) {
    own = LoadPreviewDib(source);
  } else {
    const std::u16string path = source.toStdU16String();
    FlorixOptions options{};
    options.quick = 1;
    library = Florix_Open(path.c_str(), &options);
  }
  const BITMAPINFOHEADER* image = own ? static_cast<BITMAPINFOHEADER*>(own) : library;
  if (!image) return r;
  r.opened = true;
  // Size, depth and the gray flag are taken from the original, before any conversion, so they
  // describe the file and not the 24-bit copy.
  r.sourceWidth = image->biWidth;
  r.sourceHeight = image->biHeight;
  r.bitCount = image->biBitCount;
  if (PackedDib::IsIdentityGray8(static_cast<const PackedDib*>(image))) r.kind |= kKindGray8;
  PackedDib* reduced = nullptr;
  if (IsHighBitColorDib(image)) reduced = ConvertHighBitDibTo24(static_cast<const PackedDib*>(image));
  // If the conversion gives nothing, scaling continues with the original image.
  const BITMAPINFOHEADER* use = reduced ? static_cast<BITMAPINFOHEADER*>(reduced) : image;
  r.large = FitThumbnail(use, largeBox, largeBox);
  r.small = FitThumbnail(use, smallBox, smallBox);
  // Released only after both thumbnails are made, as `use` points at one of these images. The
  // thumbnails hold their own pixels.
  PackedDib::Free(reduced);
  PackedDib::Free(own);
  if (library) Florix_Free(library);
  return r;
}

namespace {
// Carries the edition flag chosen at construction, so callers of Make need not know which readers
// are in use.
class EditionThumbnailMaker : public ThumbnailMaker {
 public:
  explicit EditionThumbnailMaker(bool astronomy) : astronomy_(astronomy) {}
  Result Make(const QString& source, int largeBox, int smallBox) override {
    return MakeBrowseThumbnail(source, astronomy_, largeBox, smallBox);
  }

 private:
  bool astronomy_;
};
}  // namespace

std::shared_ptr<ThumbnailMaker> MakeStandardThumbnailMaker(bool astronomy) {
  return std::make_shared<EditionThumbnailMaker>(astronomy);
}

}  // namespace browse
