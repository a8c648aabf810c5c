// The segmentation calls over OpenCV: class masks, objects per scenario, measures, output.
#include "platform/graventa/TarskSegm.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <type_traits>
#include <vector>

#include "platform/florix/DibBlock.h"

namespace segm {

struct Class {
  SegmClassParams params{};
  std::vector<SegmColorBox> boxes;
  SegmClassOptions options{};
};

struct Split {
  int id = 0;
  std::vector<SegmPoint> points;
  bool active = true;
};

struct Object {
  int label = 0;  // value in the label map
  int classIndex = 0;
  cv::Rect box;
  CountResultObject record{};
};

// Grey of one pixel's blue, green and red samples, as the levels and the mean grey take it. Made
// where it is needed rather than kept: a picture-sized float image costs the first count more
// to fill than the sums cost to make again.
template <typename T>
inline float GreyOf(const T* bgr, float top) {
  return std::min(0.114f * float(bgr[0]) + 0.587f * float(bgr[1]) + 0.299f * float(bgr[2]), top);
}

// The grey levels of n pixels: the grey rounded half up (exact in single precision, as the grey
// stays below 2^16), what the thresholds compare and the histograms count. 8-bit levels for
// 8-bit samples, whose grey stays below 256.
template <typename T, typename L>
void LevelsOf(const T* bgr, int n, float top, L* out) {
  int i = 0;
#if CV_SIMD128
  const cv::v_float32x4 kb = cv::v_setall_f32(0.114f), kg = cv::v_setall_f32(0.587f), kr = cv::v_setall_f32(0.299f);
  const cv::v_float32x4 vtop = cv::v_setall_f32(top), half = cv::v_setall_f32(0.5f);
  const auto level = [&](const cv::v_uint32x4& b, const cv::v_uint32x4& g, const cv::v_uint32x4& r) {
    const cv::v_float32x4 fb = cv::v_cvt_f32(cv::v_reinterpret_as_s32(b));
    const cv::v_float32x4 fg = cv::v_cvt_f32(cv::v_reinterpret_as_s32(g));
    const cv::v_float32x4 fr = cv::v_cvt_f32(cv::v_reinterpret_as_s32(r));
    // The same operations in the same order as GreyOf, four pixels at a time.
    const cv::v_float32x4 grey = cv::v_min(kb * fb + kg * fg + kr * fr, vtop);
    return cv::v_trunc(grey + half);
  };
  if constexpr (sizeof(T) == 1) {
    for (; i + 16 <= n; i += 16) {
      cv::v_uint8x16 b, g, r;
      cv::v_load_deinterleave(bgr + 3 * size_t(i), b, g, r);
      cv::v_uint16x8 b16[2], g16[2], r16[2];
      cv::v_expand(b, b16[0], b16[1]);
      cv::v_expand(g, g16[0], g16[1]);
      cv::v_expand(r, r16[0], r16[1]);
      for (int k = 0; k < 2; ++k) {
        cv::v_uint32x4 b0, b1, g0, g1, r0, r1;
        cv::v_expand(b16[k], b0, b1);
        cv::v_expand(g16[k], g0, g1);
        cv::v_expand(r16[k], r0, r1);
        const cv::v_uint16x8 l16 = cv::v_pack_u(level(b0, g0, r0), level(b1, g1, r1));
        if constexpr (sizeof(L) == 2) cv::v_store(out + i + 8 * k, l16);
        else cv::v_pack_store(out + i + 8 * k, l16);
      }
    }
  } else {
    for (; i + 8 <= n; i += 8) {
      cv::v_uint16x8 b, g, r;
      cv::v_load_deinterleave(bgr + 3 * size_t(i), b, g, r);
      cv::v_uint32x4 b0, b1, g0, g1, r0, r1;
      cv::v_expand(b, b0, b1);
      cv::v_expand(g, g0, g1);
      cv::v_expand(r, r0, r1);
      const cv::v_uint16x8 l16 = cv::v_pack_u(level(b0, g0, r0), level(b1, g1, r1));
      if constexpr (sizeof(L) == 2) cv::v_store(out + i, l16);
      else cv::v_pack_store(out + i, l16);
    }
  }
#endif
  for (; i < n; ++i) out[i] = L(GreyOf(bgr + 3 * size_t(i), top) + 0.5f);
}

// Picture-sized storage: aligned to 2 MB and marked for huge pages before the first touch, so a
// new buffer faults in a few large pages instead of thousands of small ones; its bytes are not
// cleared (every user writes what it reads).
class Pages {
 public:
  Pages() = default;
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  ~Pages() { Release(); }
  // At least `bytes` bytes (the old ones when they suffice); throws std::bad_alloc.
  uint8_t* Get(size_t bytes) {
    if (data_ && bytes <= size_) return data_;
    Release();
    constexpr size_t kHuge = size_t(2) << 20;
    if (bytes >= kHuge) {
      const size_t rounded = (bytes + kHuge - 1) & ~(kHuge - 1);
      void* p = nullptr;
      if (posix_memalign(&p, kHuge, rounded) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
      madvise(p, rounded, MADV_HUGEPAGE);
#endif
      data_ = static_cast<uint8_t*>(p);
    } else {
      data_ = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1)));
      if (!data_) throw std::bad_alloc();
    }
    size_ = bytes;
    return data_;
  }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release() {
    std::free(data_);
    data_ = nullptr, size_ = 0;
  }
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// An image-sized matrix over the pages (reused while size and type stay).
cv::Mat& OnPages(Pages& pages, cv::Mat& mat, int rows, int cols, int type) {
  if (mat.data && mat.data == pages.data() && mat.rows == rows && mat.cols == cols && mat.type() == type) return mat;
  const size_t bytes = size_t(rows) * size_t(cols) * CV_ELEM_SIZE(type);
  mat = cv::Mat(rows, cols, type, pages.Get(bytes));
  return mat;
}

// Otsu's threshold of the grey inside an area, with the side holding fewer pixels.
struct OtsuLevel {
  cv::Rect area;
  int level = 0;
  bool darkFewer = false;
  bool twoLevels = false;  // one grey level only: nothing stands out, no object either way
};

struct Handle {
  int width = 0, height = 0, bits = 0;
  int maxValue = 255;
  // The image's rows as they came (bottom-up, 8-bit samples at 24 bits, else 16-bit): what every
  // measure reads, and where the output starts from.
  Pages pristine;
  size_t stride = 0;
  // The grey levels, made with the copy: 8-bit at 24 bits, else 16-bit.
  Pages levelPages;
  cv::Mat level;
  std::vector<OtsuLevel> otsu;  // the original never changes: one entry per area asked
  int scenario = 0, outline = 1, fillHoles = 0, cleanBorders = 0;
  cv::Rect roi;  // empty: whole image
  std::vector<Class> classes;
  std::vector<Split> splits;
  cv::Mat labels;  // CV_32S, 0 none
  std::vector<Object> objects;
  // Kept from run to run: fresh image-sized buffers cost more in page faults than the work.
  Pages labelPages, maskPages;
  cv::Mat mask, scratch;
  // Per class during one run: pixels of objects its filters dropped, which go to later classes.
  std::vector<cv::Mat> released;
  bool releasedMore = false;

  // Samples of picture row y (0 = top).
  template <typename T>
  const T* Row(int y) const {
    return reinterpret_cast<const T*>(pristine.data() + size_t(height - 1 - y) * stride);
  }
  float Top() const { return float(maxValue); }
};

// Calls f with a null pointer of the handle's sample type (8-bit at 24 bits, else 16-bit).
template <typename F>
void WithSamples(const Handle& h, F&& f) {
  if (h.bits == 24) f(static_cast<const uint8_t*>(nullptr));
  else f(static_cast<const uint16_t*>(nullptr));
}

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::map<int, std::unique_ptr<Handle>>& Table() {
  static std::map<int, std::unique_ptr<Handle>> table;
  return table;
}

Handle* Find(int handle) {
  std::lock_guard<std::mutex> guard(TableLock());
  auto it = Table().find(handle);
  return it == Table().end() ? nullptr : it->second.get();
}

bool Supported(const BITMAPINFOHEADER* image) {
  if (!image || image->biSize < 40 || image->biWidth <= 0 || image->biHeight <= 0 || image->biCompression != 0)
    return false;
  return image->biBitCount == 24 || florix::IsDeepColourBits(image->biBitCount);
}

// The handle when the image matches it.
Handle* Matching(int handle, const BITMAPINFOHEADER* image) {
  Handle* h = Find(handle);
  if (!h || !image) return nullptr;
  if (image->biWidth != h->width || image->biHeight != h->height || image->biBitCount != h->bits) return nullptr;
  return h;
}

// Value, saturation and hue of one pixel, each on 0..max.
void ToHsv(int r, int g, int b, int max, int hsv[3]) {
  const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  hsv[0] = mx;
  hsv[1] = mx == 0 ? 0 : int(std::lround(double(mx - mn) * max / mx));
  double hue = 0;
  if (mx != mn) {
    const double d = mx - mn;
    if (mx == r) hue = 60.0 * std::fmod((g - b) / d + 6.0, 6.0);
    else if (mx == g) hue = 60.0 * ((b - r) / d + 2.0);
    else hue = 60.0 * ((r - g) / d + 4.0);
  }
  hsv[2] = int(std::lround(hue / 360.0 * max));
  if (hsv[2] > max) hsv[2] = max;
}

// Otsu's threshold of a histogram: the last level of the lower class.
int OtsuOf(const std::vector<double>& hist) {
  double total = 0, sum = 0;
  for (size_t i = 0; i < hist.size(); ++i) total += hist[i], sum += double(i) * hist[i];
  if (total <= 0) return 0;
  double w0 = 0, sum0 = 0, best = -1;
  int level = 0;
  for (size_t t = 0; t + 1 < hist.size(); ++t) {
    w0 += hist[t];
    sum0 += double(t) * hist[t];
    if (w0 <= 0) continue;
    const double w1 = total - w0;
    if (w1 <= 0) break;
    const double m0 = sum0 / w0, m1 = (sum - sum0) / w1;
    const double between = w0 * w1 * (m0 - m1) * (m0 - m1);
    if (between > best) best = between, level = int(t);
  }
  return level;
}

cv::Rect Area(const Handle& h) { return h.roi.empty() ? cv::Rect(0, 0, h.width, h.height) : h.roi; }

// Counts of the grey levels inside the area, made on every core in row bands; `before(y)` runs
// for each picture row of a band ahead of its counting (the set-up makes the row there).
template <typename Before>
std::vector<int64_t> CountLevels(const Handle& h, const cv::Rect& area, Before&& before) {
  std::vector<int64_t> counts(size_t(h.maxValue) + 1, 0);
  std::mutex adding;
  // A few bands per core: enough to even out a loaded machine, few enough to add up.
  cv::parallel_for_(cv::Range(area.y, area.br().y), [&](const cv::Range& rows) {
    // Small histograms are counted four ways: neighbouring pixels of one level would otherwise
    // wait on each other's increment.
    const size_t bins = counts.size(), ways = bins <= 4096 ? 4 : 1;
    std::vector<uint32_t> band(bins * ways, 0);
    const auto count = [&](const auto* levels) {
      const size_t n = size_t(area.width);
      size_t x = 0;
      if (ways == 4)
        for (; x + 4 <= n; x += 4) {
          ++band[levels[x]];
          ++band[bins + levels[x + 1]];
          ++band[2 * bins + levels[x + 2]];
          ++band[3 * bins + levels[x + 3]];
        }
      for (; x < n; ++x) ++band[levels[x]];
    };
    for (int y = rows.start; y < rows.end; ++y) {
      before(y);
      if (h.bits == 24) count(h.level.ptr<uint8_t>(y) + area.x);
      else count(h.level.ptr<uint16_t>(y) + area.x);
    }
    std::lock_guard<std::mutex> guard(adding);
    for (size_t i = 0; i < bins; ++i)
      for (size_t w = 0; w < ways; ++w) counts[i] += band[w * bins + i];
  }, 2 * cv::getNumThreads());
  return counts;
}

// Otsu's threshold of level counts, kept for the area.
OtsuLevel KeepOtsu(Handle& h, const cv::Rect& area, const std::vector<int64_t>& counts) {
  const std::vector<double> hist(counts.begin(), counts.end());
  OtsuLevel o;
  o.area = area;
  o.level = OtsuOf(hist);
  int64_t dark = 0, bright = 0;
  int levels = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    (int(i) <= o.level ? dark : bright) += counts[i];
    levels += counts[i] > 0;
  }
  o.darkFewer = dark < bright;
  o.twoLevels = levels >= 2;
  if (h.otsu.size() >= 4) h.otsu.erase(h.otsu.begin());
  h.otsu.push_back(o);
  return o;
}

// Otsu's threshold of the grey levels inside the area.
OtsuLevel GreyOtsu(Handle& h, const cv::Rect& area) {
  for (const OtsuLevel& o : h.otsu)
    if (o.area == area) return o;
  return KeepOtsu(h, area, CountLevels(h, area, [](int) {}));
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The h-maxima of a distance map as marker labels (1..n); returns n.
int DistanceMarkers(const cv::Mat& dist, cv::Mat& markers) {
  const float h = 2.0f;
  cv::Mat rec = cv::max(dist - h, 0.0f), prev;
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  for (int i = 0; i < 100000; ++i) {
    cv::Mat grown;
    cv::dilate(rec, grown, kernel);
    grown = cv::min(grown, dist);
    if (cv::countNonZero(grown != rec) == 0) break;
    rec = grown;
  }
  cv::Mat tops = (dist - rec) >= (h - 1e-3f);
  tops &= dist > 0;
  return cv::connectedComponents(tops, markers, 8, CV_32S) - 1;
}

// Floods the mask from the markers, highest distance first; labels 1..n in `markers`.
void FloodFromMarkers(const cv::Mat& mask, const cv::Mat& dist, cv::Mat& markers) {
  struct Item {
    float d;
    int64_t order;
    int x, y;
    bool operator<(const Item& o) const { return d != o.d ? d < o.d : order > o.order; }
  };
  std::priority_queue<Item> queue;
  int64_t order = 0;
  for (int y = 0; y < mask.rows; ++y)
    for (int x = 0; x < mask.cols; ++x)
      if (markers.at<int>(y, x) > 0) queue.push({dist.at<float>(y, x), order++, x, y});
  while (!queue.empty()) {
    const Item it = queue.top();
    queue.pop();
    const int label = markers.at<int>(it.y, it.x);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = it.x + dx, ny = it.y + dy;
        if (nx < 0 || ny < 0 || nx >= mask.cols || ny >= mask.rows) continue;
        if (!mask.at<uint8_t>(ny, nx) || markers.at<int>(ny, nx) != 0) continue;
        markers.at<int>(ny, nx) = label;
        queue.push({dist.at<float>(ny, nx), order++, nx, ny});
      }
  }
}

// Splits a mask (0/255) into watershed regions of its distance transform: labels 1..n.
int SplitByDistance(const cv::Mat& mask, cv::Mat& labels) {
  cv::Mat padded;
  cv::copyMakeBorder(mask, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
  cv::Mat dist;
  cv::distanceTransform(padded, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  cv::Mat markers;
  const int n = DistanceMarkers(dist, markers);
  FloodFromMarkers(padded, dist, markers);
  labels = markers(cv::Rect(1, 1, mask.cols, mask.rows)).clone();
  return n;
}

// One top-down row of the image as it came: 8-bit samples for 24 bits, else 16-bit.
cv::Mat NativeRow(const Handle& h, int y) {
  const uint8_t* row = h.pristine.data() + size_t(h.height - 1 - y) * h.stride;
  return cv::Mat(1, h.width, h.bits == 24 ? CV_8UC3 : CV_16UC3, const_cast<uint8_t*>(row));
}

// Ranges (red, green, blue order) as cv::inRange bounds (blue, green, red) clipped to the
// sample type; false when no sample can lie inside.
bool RangeBounds(const Handle& h, const int lo[3], const int hi[3], cv::Scalar& lower, cv::Scalar& upper) {
  const int top = h.bits == 24 ? 255 : 65535;
  for (int c = 0; c < 3; ++c) {
    const int l = std::max(lo[c], 0), u = std::min(hi[c], top);
    if (l > u) return false;
    lower[2 - c] = l, upper[2 - c] = u;
  }
  return true;
}

// The pixels of one area row within the ranges (0/255): written into `out`, or or'ed into it.
void RowInRange(const Handle& h, int y, const cv::Rect& area, const int lo[3], const int hi[3], bool add,
                cv::Mat& out, cv::Mat& scratch) {
  cv::Scalar lower, upper;
  if (!RangeBounds(h, lo, hi, lower, upper)) {
    if (!add) {
      out.create(1, area.width, CV_8U);
      out.setTo(0);
    }
    return;
  }
  const cv::Mat row = NativeRow(h, y).colRange(area.x, area.br().x);
  if (!add) {
    cv::inRange(row, lower, upper, out);
    return;
  }
  cv::inRange(row, lower, upper, scratch);
  cv::bitwise_or(out, scratch, out);
}

// The mask of one class inside the area (0/255, image size), in the handle's buffer: valid until
// the next class's mask.
cv::Mat ClassMask(Handle& h, const Class& c) {
  const cv::Rect area = Area(h);
  const SegmClassParams& p = c.params;
  const int method = p.method;
  OnPages(h.maskPages, h.mask, h.height, h.width, CV_8U);
  // Every method writes each pixel of the area.
  if (area != cv::Rect(0, 0, h.width, h.height) || method < 0 || method > 5) h.mask.setTo(0);
  cv::Mat mask = h.mask;
  if (method == 0 || method == 2) {
    cv::parallel_for_(cv::Range(area.y, area.br().y), [&](const cv::Range& rows) {
      cv::Mat remove, scratch;
      for (int y = rows.start; y < rows.end; ++y) {
        cv::Mat out = mask.row(y).colRange(area.x, area.br().x);
        if (method == 0) {
          const int lo[3] = {p.rmin, p.gmin, p.bmin}, hi[3] = {p.rmax, p.gmax, p.bmax};
          RowInRange(h, y, area, lo, hi, false, out, scratch);
          continue;
        }
        bool added = false, removed = false;
        for (const SegmColorBox& box : c.boxes) {
          const int lo[3] = {box.rmin, box.gmin, box.bmin}, hi[3] = {box.rmax, box.gmax, box.bmax};
          bool& any = box.invert ? removed : added;
          RowInRange(h, y, area, lo, hi, any, box.invert ? remove : out, scratch);
          any = true;
        }
        if (!added) out.setTo(0);
        else if (removed) cv::bitwise_and(out, ~remove, out);
      }
    });
    return mask;
  }
  if (method == 1) {
    WithSamples(h, [&](auto tag) {
      using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
      for (int y = area.y; y < area.br().y; ++y) {
        const T* s = h.Row<T>(y);
        uint8_t* m = mask.ptr<uint8_t>(y);
        for (int x = area.x; x < area.br().x; ++x) {
          int hsv[3];
          ToHsv(s[3 * x + 2], s[3 * x + 1], s[3 * x], h.maxValue, hsv);
          m[x] = InRange(hsv[0], p.rmin, p.rmax) && InRange(hsv[1], p.gmin, p.gmax) && InRange(hsv[2], p.bmin, p.bmax)
                     ? 255
                     : 0;
        }
      }
    });
    return mask;
  }
  if (method < 3 || method > 5) return mask;
  const OtsuLevel t = GreyOtsu(h, area);
  if (!t.twoLevels) {
    mask(area).setTo(0);
    return mask;
  }
  const bool wantDark = method == 3 ? t.darkFewer : method == 4;
  cv::Mat inside = mask(area);
  cv::compare(h.level(area), t.level, inside, wantDark ? cv::CMP_LE : cv::CMP_GT);
  return mask;
}

void CutSplits(const Handle& h, cv::Mat& mask) {
  for (const Split& s : h.splits) {
    if (!s.active) continue;
    for (size_t i = 0; i + 1 < s.points.size(); ++i) {
      const cv::Point a(s.points[i].x, h.height - 1 - s.points[i].y);
      const cv::Point b(s.points[i + 1].x, h.height - 1 - s.points[i + 1].y);
      cv::line(mask, a, b, cv::Scalar(0), 1, cv::LINE_4);
    }
    if (s.points.size() == 1)
      cv::line(mask, cv::Point(s.points[0].x, h.height - 1 - s.points[0].y),
               cv::Point(s.points[0].x, h.height - 1 - s.points[0].y), cv::Scalar(0), 1, cv::LINE_4);
  }
}

// Adds the background regions enclosed by object `label` inside its box.
void FillObjectHoles(cv::Mat& labels, Object& o) {
  cv::Mat sub = labels(o.box);
  cv::Mat inv;
  cv::copyMakeBorder((sub != o.label), inv, 1, 1, 1, 1, cv::BORDER_CONSTANT, 255);
  cv::floodFill(inv, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
  const cv::Mat holes = inv(cv::Rect(1, 1, sub.cols, sub.rows));
  for (int y = 0; y < sub.rows; ++y) {
    int* l = sub.ptr<int>(y);
    const uint8_t* hole = holes.ptr<uint8_t>(y);
    for (int x = 0; x < sub.cols; ++x)
      if (hole[x] && l[x] == 0) l[x] = o.label;
  }
}

// The first pixel of an object in raster order.
cv::Point FirstPixel(const cv::Mat& labels, const Object& o) {
  for (int y = o.box.y; y < o.box.br().y; ++y) {
    const int* l = labels.ptr<int>(y);
    for (int x = o.box.x; x < o.box.br().x; ++x)
      if (l[x] == o.label) return {x, y};
  }
  return {o.box.x, o.box.y};
}

// The length of the outer boundary of the 8-connected region of `label` whose first pixel in
// raster order is `start`: the border is followed from there, each step looking round the
// current pixel counterclockwise from the one after the pixel it came from, until it steps from
// the second border pixel back onto the first. Straight steps count 1, diagonal ones the square
// root of 2 in single precision, summed exactly; a lone pixel has none. kClipped: the region
// touches the image's edge, so neighbours may lie outside.
template <bool kClipped>
double WalkBoundary(const cv::Mat& labels, int label, cv::Point start) {
  // Counterclockwise on the screen from east; rows grow downwards.
  static const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static const int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  const ptrdiff_t step = ptrdiff_t(labels.step1());
  ptrdiff_t offset[8];
  for (int k = 0; k < 8; ++k) offset[k] = kDy[k] * step + kDx[k];
  const int cols = labels.cols, rows = labels.rows;
  int x = start.x, y = start.y;
  // Which of the eight neighbours belong to the region, one bit each in direction order.
  const auto neighbours = [&](const int* at) {
    uint32_t m = 0;
    for (int k = 0; k < 8; ++k) {
      if constexpr (kClipped) {
        const int nx = x + kDx[k], ny = y + kDy[k];
        if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
      }
      m |= uint32_t(at[offset[k]] == label) << k;
    }
    return m;
  };
  const int* at = labels.ptr<int>(start.y) + start.x;
  uint32_t around = neighbours(at);
  // The first neighbour clockwise from the west one, which is outside.
  int s = 4;
  do {
    s = (s + 7) & 7;
  } while (s != 4 && !(around >> s & 1));
  if (s == 4) return 0;
  const int* const first = at;
  const int* const second = at + offset[s];
  int64_t straight = 0, diagonal = 0;
  for (;;) {
    // Counterclockwise from the one after s: the pixel it came from (bit s) ends the look round
    // at the latest.
    const uint32_t twice = around | around << 8;
    const int k = (s + 1 + __builtin_ctz(twice >> (s + 1))) & 7;
    ++(k & 1 ? diagonal : straight);
    const int* next = at + offset[k];
    if (next == first && at == second) break;
    at = next, x += kDx[k], y += kDy[k];
    s = (k + 4) & 7;
    around = neighbours(at);
  }
  return double(straight) + double(diagonal) * double(std::sqrt(2.0f));
}

double OuterPerimeter(const cv::Mat& labels, const Object& o, cv::Point start) {
  const bool clear = o.box.x > 0 && o.box.y > 0 && o.box.br().x < labels.cols && o.box.br().y < labels.rows;
  return clear ? WalkBoundary<false>(labels, o.label, start) : WalkBoundary<true>(labels, o.label, start);
}

bool Measure(const Handle& h, const cv::Mat& labels, Object& o) {
  const cv::Mat sub = labels(o.box);
  double area = 0, sx = 0, sy = 0, sg = 0;
  cv::Mat own(sub.rows + 2, sub.cols + 2, CV_8U, cv::Scalar(0));
  WithSamples(h, [&](auto tag) {
    using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
    for (int y = 0; y < sub.rows; ++y) {
      const int* l = sub.ptr<int>(y);
      const T* s = h.Row<T>(o.box.y + y);
      uint8_t* m = own.ptr<uint8_t>(y + 1);
      for (int x = 0; x < sub.cols; ++x)
        if (l[x] == o.label) {
          area += 1, sx += o.box.x + x, sy += o.box.y + y, sg += GreyOf(s + 3 * (o.box.x + x), h.Top());
          m[x + 1] = 255;
        }
    }
  });
  if (area == 0) return false;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(own, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  double perimeter = 0;
  for (const auto& c : contours) perimeter += c.size() > 1 ? cv::arcLength(c, true) : 0.0;
  CountResultObject& r = o.record;
  std::memset(&r, 0, sizeof r);
  r.classIndex = o.classIndex;
  r.x = float(sx / area);
  r.y = float(sy / area);
  r.meanIntensity = sg / area;
  r.area = area;
  r.perimeter = perimeter;
  return true;
}

void Number(Handle& h) {
  // Each object's first pixel, found side by side.
  const size_t n = h.objects.size();
  std::vector<cv::Point> first(n);
  cv::parallel_for_(cv::Range(0, int(n)), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) first[size_t(i)] = FirstPixel(h.labels, h.objects[size_t(i)]);
  }, 8 * cv::getNumThreads());
  // Counted into their rows, then each row's few by column.
  std::vector<size_t> rowStart(size_t(h.height) + 1, 0);
  for (const cv::Point& p : first) ++rowStart[size_t(p.y) + 1];
  for (size_t y = 0; y < size_t(h.height); ++y) rowStart[y + 1] += rowStart[y];
  std::vector<size_t> order(n);
  std::vector<size_t> next(rowStart.begin(), rowStart.end() - 1);
  for (size_t i = 0; i < n; ++i) order[next[size_t(first[i].y)]++] = i;
  for (size_t y = 0; y < size_t(h.height); ++y)
    std::sort(order.begin() + ptrdiff_t(rowStart[y]), order.begin() + ptrdiff_t(rowStart[y + 1]),
              [&](size_t a, size_t b) { return first[a].x < first[b].x; });
  std::vector<Object> sorted;
  sorted.reserve(n);
  for (const size_t i : order) sorted.push_back(h.objects[i]);
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i].record.number = int32_t(i + 1);
  h.objects = std::move(sorted);
}

// An object its class's filters drop does not keep its pixels from the later classes: they are
// left out of its class's mask in the next round (see Segment). The last enabled class has no
// later one.
void Release(Handle& h, const Object& o) {
  bool later = false;
  for (size_t ci = size_t(o.classIndex) + 1; ci < h.classes.size() && !later; ++ci) later = h.classes[ci].params.enable != 0;
  if (!later) return;
  cv::Mat& released = h.released[size_t(o.classIndex)];
  if (released.empty()) released = cv::Mat::zeros(h.height, h.width, CV_8U);
  released(o.box).setTo(255, h.labels(o.box) == o.label);
  h.releasedMore = true;
}

// Scenarios 1 and 2, watershed classes and hole filling: objects that may touch each other or
// take pixels that were background, so each is measured on a mask of its own.
void SegmentEach(Handle& h) {
  OnPages(h.labelPages, h.labels, h.height, h.width, CV_32S).setTo(0);
  h.objects.clear();
  cv::Mat claimed = cv::Mat::zeros(h.height, h.width, CV_8U);
  int next = 1;
  for (size_t ci = 0; ci < h.classes.size(); ++ci) {
    const Class& c = h.classes[ci];
    if (!c.params.enable) continue;
    cv::Mat mask = ClassMask(h, c);
    mask.setTo(0, claimed);
    if (!h.released[ci].empty()) mask.setTo(0, h.released[ci]);
    claimed |= mask;
    CutSplits(h, mask);
    if (h.scenario == 2) {
      if (cv::countNonZero(mask) == 0) continue;
      h.labels.setTo(next, mask);
      h.objects.push_back({next, int(ci), cv::boundingRect(mask), {}});
      ++next;
      continue;
    }
    cv::Mat comp, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, comp, stats, centroids, 8, CV_32S);
    const bool split = h.scenario == 1 || c.params.method == 3;
    for (int k = 1; k < n; ++k) {
      const cv::Rect box(stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                         stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT));
      const cv::Mat own = comp(box) == k;
      cv::Mat parts;
      const int m = split ? SplitByDistance(own, parts) : 1;
      if (m <= 1) {
        h.labels(box).setTo(next, own);
        h.objects.push_back({next, int(ci), box, {}});
        ++next;
        continue;
      }
      for (int p = 1; p <= m; ++p) {
        const cv::Mat piece = parts == p;
        if (cv::countNonZero(piece) == 0) continue;
        h.labels(box).setTo(next, piece);
        const cv::Rect pb = cv::boundingRect(piece);
        h.objects.push_back({next, int(ci), pb + box.tl(), {}});
        ++next;
      }
    }
  }
  const cv::Rect area = Area(h);
  std::vector<Object> kept;
  for (Object& o : h.objects) {
    if (h.fillHoles) FillObjectHoles(h.labels, o);
    if (h.cleanBorders && h.scenario != 2 &&
        (o.box.x <= area.x || o.box.y <= area.y || o.box.br().x >= area.br().x || o.box.br().y >= area.br().y)) {
      h.labels(o.box).setTo(0, h.labels(o.box) == o.label);
      continue;
    }
    if (!Measure(h, h.labels, o)) continue;
    const SegmClassOptions& f = h.classes[size_t(o.classIndex)].options;
    const CountResultObject& r = o.record;
    if (!(r.area >= f.smallestArea && r.area <= f.largestArea && r.perimeter >= f.smallestPerimeter &&
          r.perimeter <= f.largestPerimeter)) {
      Release(h, o);
      h.labels(o.box).setTo(0, h.labels(o.box) == o.label);
      continue;
    }
    kept.push_back(o);
  }
  h.objects = std::move(kept);
  Number(h);
}

// The pixels of one object inside its box set to 0 in the label map.
void Erase(cv::Mat& labels, const Object& o) {
  for (int y = o.box.y; y < o.box.br().y; ++y) {
    int* l = labels.ptr<int>(y);
    for (int x = o.box.x; x < o.box.br().x; ++x)
      if (l[x] == o.label) l[x] = 0;
  }
}

// Scenario 0 without hole filling: the objects are the 8-connected components of each class
// mask, so one labelling of the mask gives areas, boxes and centroids, and one contour pass
// gives every outer boundary; the mean grey is summed per object in raster order.
void SegmentComponents(Handle& h) {
  h.objects.clear();
  bool labelled = false;  // h.labels holds this run's first class
  const cv::Rect area = Area(h);
  size_t lastEnabled = 0;
  for (size_t ci = 0; ci < h.classes.size(); ++ci)
    if (h.classes[ci].params.enable) lastEnabled = ci;
  cv::Mat claimed;
  int next = 1;
  for (size_t ci = 0; ci < h.classes.size(); ++ci) {
    const Class& c = h.classes[ci];
    if (!c.params.enable) continue;
    cv::Mat mask = ClassMask(h, c);
    if (!claimed.empty()) mask.setTo(0, claimed);
    if (!h.released[ci].empty()) mask.setTo(0, h.released[ci]);
    if (ci < lastEnabled) {
      if (claimed.empty()) claimed = mask.clone();
      else claimed |= mask;
    }
    CutSplits(h, mask);
    if (!labelled) OnPages(h.labelPages, h.labels, h.height, h.width, CV_32S);
    cv::Mat& comp = labelled ? h.scratch : h.labels;
    cv::Mat stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, comp, stats, centroids, 8, CV_32S);
    const size_t first = h.objects.size();
    h.objects.reserve(first + size_t(std::max(n - 1, 0)));
    for (int k = 1; k < n; ++k) {
      Object o;
      o.label = k;
      o.classIndex = int(ci);
      o.box = cv::Rect(stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                       stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT));
      CountResultObject& r = o.record;
      r.classIndex = int32_t(ci);
      r.x = float(centroids.at<double>(k, 0));
      r.y = float(centroids.at<double>(k, 1));
      r.area = double(stats.at<int>(k, cv::CC_STAT_AREA));
      h.objects.push_back(o);
    }
    // Each object's boundary walked and its grey summed in raster order, side by side.
    cv::parallel_for_(cv::Range(int(first), int(h.objects.size())), [&](const cv::Range& range) {
      WithSamples(h, [&](auto tag) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
        for (int i = range.start; i < range.end; ++i) {
          Object& o = h.objects[size_t(i)];
          o.record.perimeter = OuterPerimeter(comp, o, FirstPixel(comp, o));
          double sum = 0;
          for (int y = o.box.y; y < o.box.br().y; ++y) {
            const int* l = comp.ptr<int>(y);
            const T* s = h.Row<T>(y);
            for (int x = o.box.x; x < o.box.br().x; ++x)
              if (l[x] == o.label) sum += GreyOf(s + 3 * x, h.Top());
          }
          o.record.meanIntensity = sum / o.record.area;
        }
      });
    }, 8 * cv::getNumThreads());
    // Later classes' labels follow the earlier ones' in one map.
    const int offset = next - 1;
    if (labelled) {
      for (int y = 0; y < h.height; ++y) {
        const int* src = comp.ptr<int>(y);
        int* dst = h.labels.ptr<int>(y);
        for (int x = 0; x < h.width; ++x)
          if (src[x]) dst[x] = src[x] + offset;
      }
      for (size_t i = first; i < h.objects.size(); ++i) h.objects[i].label += offset;
    }
    labelled = true;
    next += n - 1;
  }
  if (!labelled) OnPages(h.labelPages, h.labels, h.height, h.width, CV_32S).setTo(0);
  // The kept ones move up in place.
  size_t kept = 0;
  for (Object& o : h.objects) {
    const CountResultObject& r = o.record;
    const SegmClassOptions& f = h.classes[size_t(o.classIndex)].options;
    const bool border =
        h.cleanBorders && (o.box.x <= area.x || o.box.y <= area.y || o.box.br().x >= area.br().x || o.box.br().y >= area.br().y);
    const bool filtered = !(r.area >= f.smallestArea && r.area <= f.largestArea && r.perimeter >= f.smallestPerimeter &&
                            r.perimeter <= f.largestPerimeter);
    if (filtered && !border) Release(h, o);
    if (border || filtered) {
      Erase(h.labels, o);
      continue;
    }
    h.objects[kept++] = o;
  }
  h.objects.resize(kept);
  Number(h);
}

void Segment(Handle& h) {
  bool components = h.scenario == 0 && !h.fillHoles;
  for (const Class& c : h.classes) components = components && !(c.params.enable && c.params.method == 3);
  h.released.assign(h.classes.size(), cv::Mat());
  // Once more for each class whose filters dropped objects, with their pixels left to the later
  // classes; a round that drops nothing new is the last.
  for (size_t round = 0; round <= h.classes.size(); ++round) {
    h.releasedMore = false;
    if (components) SegmentComponents(h);
    else SegmentEach(h);
    if (!h.releasedMore) break;
  }
  h.released.clear();
}

// The output colour of a class as the image stores it.
struct Colour {
  uint16_t bgr[3];
};
Colour ColourOf(const SegmClassOptions& o) {
  const auto clip = [](int32_t v) { return uint16_t(std::clamp(v, 0, 65535)); };
  return {{clip(o.blue), clip(o.green), clip(o.red)}};
}

void Put(uint8_t* row, int x, bool deep, const Colour& c) {
  if (deep) {
    std::memcpy(row + size_t(x) * 6, c.bgr, 6);
  } else {
    uint8_t* p = row + size_t(x) * 3;
    p[0] = uint8_t(c.bgr[0]), p[1] = uint8_t(c.bgr[1]), p[2] = uint8_t(c.bgr[2]);
  }
}

// Row bands on every core: one core alone does not reach the memory's speed.
void Restore(const Handle& h, BITMAPINFOHEADER* image) {
  uint8_t* bits = florix::DibBits(image);
  cv::parallel_for_(cv::Range(0, h.height), [&](const cv::Range& rows) {
    const size_t from = size_t(rows.start) * h.stride;
    std::memcpy(bits + from, h.pristine.data() + from, size_t(rows.size()) * h.stride);
  });
}

// One object in its class colour: all its pixels, or (style 0) those with a 4-neighbour outside
// it or outside the image.
void DrawObject(const Handle& h, BITMAPINFOHEADER* image, const Object& o) {
  const Colour colour = ColourOf(h.classes[size_t(o.classIndex)].options);
  const bool deep = h.bits != 24;
  for (int y = o.box.y; y < o.box.br().y; ++y) {
    const int* l = h.labels.ptr<int>(y);
    const int* up = y > 0 ? h.labels.ptr<int>(y - 1) : nullptr;
    const int* down = y + 1 < h.height ? h.labels.ptr<int>(y + 1) : nullptr;
    uint8_t* row = florix::DibRow(image, y);
    for (int x = o.box.x; x < o.box.br().x; ++x) {
      if (l[x] != o.label) continue;
      if (h.outline == 0 && up && down && x > 0 && x + 1 < h.width && up[x] == o.label && down[x] == o.label &&
          l[x - 1] == o.label && l[x + 1] == o.label)
        continue;
      Put(row, x, deep, colour);
    }
  }
}

void DrawOutput(const Handle& h, BITMAPINFOHEADER* image) {
  Restore(h, image);
  if (h.outline == 2) return;
  // Objects never share a pixel, so they are drawn side by side.
  cv::parallel_for_(cv::Range(0, int(h.objects.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) DrawObject(h, image, h.objects[size_t(i)]);
  });
}

void Rerun(Handle& h, BITMAPINFOHEADER* image) {
  Segment(h);
  DrawOutput(h, image);
}

int MaxOfBits(int bits) { return bits == 24 ? 255 : (1 << (bits / 3)) - 1; }

int Store(std::unique_ptr<Handle> h) {
  std::lock_guard<std::mutex> guard(TableLock());
  static int last = 0;
  do {
    last = last == INT32_MAX ? 1 : last + 1;
  } while (Table().count(last));
  Table()[last] = std::move(h);
  return last;
}

Class ClassOf(const SegmClassParams& p, const SegmClassOptions& o) {
  Class c;
  c.params = p;
  if (p.boxes && p.boxCount > 0) c.boxes.assign(p.boxes, p.boxes + p.boxCount);
  c.params.boxes = nullptr;
  c.params.boxCount = int32_t(c.boxes.size());
  c.options = o;
  return c;
}

void Histograms(const Handle& h, bool hsv, float* histograms[3], int proposal[3]) {
  const size_t bins = size_t(h.maxValue) + 1;
  std::vector<double> counts[3];
  for (auto& c : counts) c.assign(bins, 0.0);
  const cv::Rect area = Area(h);
  WithSamples(h, [&](auto tag) {
    using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
    for (int y = area.y; y < area.br().y; ++y) {
      const T* s = h.Row<T>(y);
      for (int x = area.x; x < area.br().x; ++x) {
        int v[3] = {s[3 * x + 2], s[3 * x + 1], s[3 * x]};
        if (hsv) {
          int t[3];
          ToHsv(v[0], v[1], v[2], h.maxValue, t);
          std::copy(t, t + 3, v);
        }
        for (int c = 0; c < 3; ++c) counts[c][size_t(std::min(v[c], h.maxValue))] += 1;
      }
    }
  });
  for (int c = 0; c < 3; ++c) {
    if (histograms && histograms[c])
      for (size_t i = 0; i < bins; ++i) histograms[c][i] = float(counts[c][i]);
    if (proposal) proposal[c] = OtsuOf(counts[c]);
  }
}

}  // namespace segm

using segm::Handle;

extern "C" {

int tarsk_segm_init(const BITMAPINFOHEADER* image, int scenario, int outline, int fillHoles, int cleanBorders) {
  if (!segm::Supported(image)) return 0;
  if (florix::DibBytesFor(*image) == 0) return 0;
  try {
    auto h = std::make_unique<Handle>();
    h->width = image->biWidth;
    h->height = image->biHeight;
    h->bits = image->biBitCount;
    h->maxValue = segm::MaxOfBits(h->bits);
    h->stride = florix::DibStride(image);
    // The set-up is one pass on every core, paid while the user waits: each row is copied, its
    // grey levels made and counted while it is at hand (the Otsu classes of the whole picture).
    const uint8_t* bits = florix::DibBits(image);
    uint8_t* copy = h->pristine.Get(h->stride * size_t(h->height));
    const cv::Rect whole(0, 0, h->width, h->height);
    segm::OnPages(h->levelPages, h->level, h->height, h->width, h->bits == 24 ? CV_8U : CV_16U);
    const std::vector<int64_t> counts = segm::CountLevels(*h, whole, [&](int y) {
      const size_t at = size_t(h->height - 1 - y) * h->stride;
      std::memcpy(copy + at, bits + at, h->stride);
      if (h->bits == 24) segm::LevelsOf(h->Row<uint8_t>(y), h->width, h->Top(), h->level.ptr<uint8_t>(y));
      else segm::LevelsOf(h->Row<uint16_t>(y), h->width, h->Top(), h->level.ptr<uint16_t>(y));
    });
    segm::KeepOtsu(*h, whole, counts);
    h->scenario = scenario, h->outline = outline, h->fillHoles = fillHoles, h->cleanBorders = cleanBorders;
    // The label map is made by the first run, which writes all of it.
    return segm::Store(std::move(h));
  } catch (...) {
    return 0;
  }
}

void tarsk_segm_fini(int handle) {
  std::lock_guard<std::mutex> guard(segm::TableLock());
  segm::Table().erase(handle);
}

int tarsk_segm_pro(int handle, BITMAPINFOHEADER* image, int count, const SegmClassParams* params,
                   const SegmClassOptions* options) {
  Handle* h = segm::Matching(handle, image);
  if (!h || count < 0 || (count > 0 && (!params || !options))) return 0;
  try {
    h->classes.clear();
    for (int i = 0; i < count; ++i) h->classes.push_back(segm::ClassOf(params[i], options[i]));
    segm::Rerun(*h, image);
    return 1;
  } catch (...) {
    return 0;
  }
}

int tarsk_segm_del(int handle, BITMAPINFOHEADER* image, int index) {
  Handle* h = segm::Matching(handle, image);
  if (!h || index < 0 || size_t(index) >= h->classes.size()) return 0;
  h->classes.erase(h->classes.begin() + index);
  std::vector<segm::Object> kept;
  for (segm::Object& o : h->objects) {
    if (o.classIndex == index) {
      h->labels(o.box).setTo(0, h->labels(o.box) == o.label);
      continue;
    }
    if (o.classIndex > index) --o.classIndex, --o.record.classIndex;
    kept.push_back(o);
  }
  h->objects = std::move(kept);
  segm::Number(*h);
  segm::DrawOutput(*h, image);
  return 1;
}

int tarsk_segm_outimg(int handle, BITMAPINFOHEADER* image) {
  Handle* h = segm::Matching(handle, image);
  if (!h) return 0;
  segm::DrawOutput(*h, image);
  return 1;
}

int tarsk_segm_inimg(int handle, BITMAPINFOHEADER* image) {
  Handle* h = segm::Matching(handle, image);
  if (!h) return 0;
  segm::Restore(*h, image);
  return 1;
}

int tarsk_segm_render(int handle, BITMAPINFOHEADER* image, const SegmClassParams* params,
                      const SegmClassOptions* options) {
  Handle* h = segm::Matching(handle, image);
  if (!h || !params || !options) return 0;
  try {
    const segm::Class c = segm::ClassOf(*params, *options);
    cv::Mat mask = segm::ClassMask(*h, c);
    segm::CutSplits(*h, mask);
    segm::Restore(*h, image);
    const segm::Colour colour = segm::ColourOf(c.options);
    const bool deep = h->bits != 24;
    cv::parallel_for_(cv::Range(0, h->height), [&](const cv::Range& rows) {
      for (int y = rows.start; y < rows.end; ++y) {
        const uint8_t* m = mask.ptr<uint8_t>(y);
        uint8_t* row = florix::DibRow(image, y);
        for (int x = 0; x < h->width; ++x)
          if (m[x]) segm::Put(row, x, deep, colour);
      }
    });
    return 1;
  } catch (...) {
    return 0;
  }
}

int tarsk_segm_result(int handle, double* area, CountResultObject** records) {
  Handle* h = segm::Find(handle);
  if (!h) return 0;
  if (area) *area = double(segm::Area(*h).area());
  if (!records) return 0;
  *records = nullptr;
  if (h->objects.empty()) return 0;
  auto* out = static_cast<CountResultObject*>(std::malloc(h->objects.size() * sizeof(CountResultObject)));
  if (!out) return 0;
  for (size_t i = 0; i < h->objects.size(); ++i) out[i] = h->objects[i].record;
  *records = out;
  return int(h->objects.size());
}

int tarsk_segm_roi(int handle, BITMAPINFOHEADER* image, int left, int top, int right, int bottom) {
  Handle* h = segm::Matching(handle, image);
  if (!h) return 0;
  cv::Rect roi;
  if (left || top || right || bottom) {
    roi = cv::Rect(left, h->height - bottom, right - left, bottom - top) & cv::Rect(0, 0, h->width, h->height);
    if (roi.empty()) return 0;
  }
  h->roi = roi;
  try {
    segm::Rerun(*h, image);
  } catch (...) {
    return 0;
  }
  return 1;
}

int tarsk_segm_global(int handle, BITMAPINFOHEADER* image, int scenario, int outline, int fillHoles,
                      int cleanBorders) {
  Handle* h = segm::Matching(handle, image);
  if (!h) return 0;
  h->scenario = scenario, h->outline = outline, h->fillHoles = fillHoles, h->cleanBorders = cleanBorders;
  try {
    segm::Rerun(*h, image);
  } catch (...) {
    return 0;
  }
  return 1;
}

int tarsk_segm_pos(int handle, int mode, int x, int y, int size, int out[3]) {
  Handle* h = segm::Find(handle);
  if (!h || !out) return 0;
  out[0] = out[1] = out[2] = -1;
  if ((mode != 1 && mode != 2) || size < 0 || size > 2) return 0;
  if (x < 0 || y < 0 || x >= h->width || y >= h->height) return 0;
  const cv::Rect win = cv::Rect(x - size, y - size, 2 * size + 1, 2 * size + 1) & cv::Rect(0, 0, h->width, h->height);
  // The window's stored rows (bottom-up: the order changes no sum).
  const size_t pixel = h->bits == 24 ? 3 : 6;
  const cv::Mat stored(win.height, win.width, h->bits == 24 ? CV_8UC3 : CV_16UC3,
                       h->pristine.data() + size_t(h->height - win.br().y) * h->stride + size_t(win.x) * pixel, h->stride);
  const cv::Scalar mean = cv::mean(stored);
  int rgb[3] = {int(std::lround(mean[2])), int(std::lround(mean[1])), int(std::lround(mean[0]))};
  if (mode == 2) {
    int hsv[3];
    segm::ToHsv(rgb[0], rgb[1], rgb[2], h->maxValue, hsv);
    std::copy(hsv, hsv + 3, out);
  } else {
    std::copy(rgb, rgb + 3, out);
  }
  return 1;
}

int tarsk_segm_histogram_rgb(int handle, float* histograms[3], int proposal[3]) {
  Handle* h = segm::Find(handle);
  if (!h) return 0;
  segm::Histograms(*h, false, histograms, proposal);
  return 1;
}

int tarsk_segm_histogram_hsv(int handle, float* histograms[3], int proposal[3]) {
  Handle* h = segm::Find(handle);
  if (!h) return 0;
  segm::Histograms(*h, true, histograms, proposal);
  return 1;
}

int tarsk_segm_split_add(int handle, BITMAPINFOHEADER* image, int id, const SegmPoint* points, int count) {
  Handle* h = segm::Matching(handle, image);
  if (!h || count < 0 || (count > 0 && !points)) return 0;
  h->splits.erase(std::remove_if(h->splits.begin(), h->splits.end(), [](const segm::Split& s) { return !s.active; }),
                  h->splits.end());
  segm::Split s;
  s.id = id;
  if (count > 0) s.points.assign(points, points + count);
  h->splits.push_back(std::move(s));
  if (count == 0) return 1;
  try {
    segm::Rerun(*h, image);
  } catch (...) {
    return 0;
  }
  return 1;
}

int tarsk_segm_split_select(int handle, BITMAPINFOHEADER* image, int id) {
  Handle* h = segm::Matching(handle, image);
  if (!h) return 0;
  auto it = std::find_if(h->splits.begin(), h->splits.end(), [id](const segm::Split& s) { return s.id == id; });
  if (it == h->splits.end()) return 0;
  const size_t upto = size_t(it - h->splits.begin());
  for (size_t i = 0; i < h->splits.size(); ++i) h->splits[i].active = i <= upto;
  try {
    segm::Rerun(*h, image);
  } catch (...) {
    return 0;
  }
  return 1;
}

int tarsk_segm_split_remove(int handle, BITMAPINFOHEADER* image, int id) {
  Handle* h = segm::Matching(handle, image);
  if (!h) return 0;
  auto it = std::find_if(h->splits.begin(), h->splits.end(), [id](const segm::Split& s) { return s.id == id; });
  if (it == h->splits.end()) return 0;
  h->splits.erase(it);
  try {
    segm::Rerun(*h, image);
  } catch (...) {
    return 0;
  }
  return 1;
}

int tarsk_line(int handle, BITMAPINFOHEADER* image, int x0, int y0, int x1, int y1) {
  Handle* h = segm::Matching(handle, image);
  if (!h) return 0;
  const int hgt = h->height;
  // The segment's pixels as the top-down picture has them, written straight into the stored
  // rows: a drag draws one segment per move, and copying the whole picture made that slow.
  cv::LineIterator it(cv::Size(h->width, hgt), cv::Point(x0, hgt - 1 - y0), cv::Point(x1, hgt - 1 - y1), 4, true);
  const bool deep = h->bits != 24;
  for (int i = 0; i < it.count; ++i, ++it) {
    const cv::Point p = it.pos();
    uint8_t* row = florix::DibRow(image, p.y);
    if (deep) {
      auto* s = reinterpret_cast<uint16_t*>(row) + 3 * size_t(p.x);
      s[0] = s[1] = s[2] = uint16_t(h->maxValue);
    } else {
      std::memset(row + 3 * size_t(p.x), 0xFF, 3);
    }
  }
  return 1;
}
}
