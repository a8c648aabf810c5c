// The segmentation calls over OpenCV: class masks, objects per scenario, measures, output.
#include "platform/graventa/TarskSegm.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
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
inline float GreyOf(const uint16_t* bgr, float top) {
  return std::min(0.114f * float(bgr[0]) + 0.587f * float(bgr[1]) + 0.299f * float(bgr[2]), top);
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
  cv::Mat original;  // CV_16UC3, top-down, blue, green, red
  cv::Mat level;     // CV_16U, the grey rounded: what thresholds compare
  std::vector<uint8_t> pristine;  // the image's rows as they came: the output starts from a copy
  size_t stride = 0;
  std::vector<OtsuLevel> otsu;  // the original never changes: one entry per area asked
  int scenario = 0, outline = 1, fillHoles = 0, cleanBorders = 0;
  cv::Rect roi;  // empty: whole image
  std::vector<Class> classes;
  std::vector<Split> splits;
  cv::Mat labels;  // CV_32S, 0 none
  std::vector<Object> objects;
  // Kept from run to run: fresh image-sized buffers cost more in page faults than the work.
  cv::Mat mask, scratch;
  // Per class during one run: pixels of objects its filters dropped, which go to later classes.
  std::vector<cv::Mat> released;
  bool releasedMore = false;
};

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

cv::Mat ReadImage(const BITMAPINFOHEADER* image) {
  const int w = image->biWidth, hgt = image->biHeight;
  cv::Mat out(hgt, w, CV_16UC3);
  const bool deep = image->biBitCount != 24;
  cv::parallel_for_(cv::Range(0, hgt), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const uint8_t* row = florix::DibRow(image, y);
      uint16_t* dst = out.ptr<uint16_t>(y);
      if (deep) {
        std::memcpy(dst, row, size_t(w) * 6);
      } else {
        for (int i = 0; i < w * 3; ++i) dst[i] = row[i];
      }
    }
  });
  return out;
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

// Otsu's threshold of the grey levels inside the area.
OtsuLevel GreyOtsu(Handle& h, const cv::Rect& area) {
  for (const OtsuLevel& o : h.otsu)
    if (o.area == area) return o;
  // Row bands counted on every core, their counts added up.
  std::vector<int64_t> counts(size_t(h.maxValue) + 1, 0);
  std::mutex adding;
  cv::parallel_for_(cv::Range(area.y, area.br().y), [&](const cv::Range& rows) {
    std::vector<int64_t> band(counts.size(), 0);
    for (int y = rows.start; y < rows.end; ++y) {
      const uint16_t* g = h.level.ptr<uint16_t>(y);
      for (int x = area.x; x < area.br().x; ++x) ++band[g[x]];
    }
    std::lock_guard<std::mutex> guard(adding);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] += band[i];
  }, cv::getNumThreads());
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
  h.mask.create(h.height, h.width, CV_8U);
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
    for (int y = area.y; y < area.br().y; ++y) {
      const uint16_t* s = h.original.ptr<uint16_t>(y);
      uint8_t* m = mask.ptr<uint8_t>(y);
      for (int x = area.x; x < area.br().x; ++x) {
        int hsv[3];
        ToHsv(s[3 * x + 2], s[3 * x + 1], s[3 * x], h.maxValue, hsv);
        m[x] = InRange(hsv[0], p.rmin, p.rmax) && InRange(hsv[1], p.gmin, p.gmax) && InRange(hsv[2], p.bmin, p.bmax)
                   ? 255
                   : 0;
      }
    }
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

bool Measure(const Handle& h, const cv::Mat& labels, Object& o) {
  const cv::Mat sub = labels(o.box);
  double area = 0, sx = 0, sy = 0, sg = 0;
  cv::Mat own(sub.rows + 2, sub.cols + 2, CV_8U, cv::Scalar(0));
  for (int y = 0; y < sub.rows; ++y) {
    const int* l = sub.ptr<int>(y);
    const uint16_t* s = h.original.ptr<uint16_t>(o.box.y + y);
    uint8_t* m = own.ptr<uint8_t>(y + 1);
    for (int x = 0; x < sub.cols; ++x)
      if (l[x] == o.label) {
        area += 1, sx += o.box.x + x, sy += o.box.y + y, sg += GreyOf(s + 3 * (o.box.x + x), float(h.maxValue));
        m[x + 1] = 255;
      }
  }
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

// The first pixel of an object in raster order.
cv::Point FirstPixel(const cv::Mat& labels, const Object& o) {
  for (int y = o.box.y; y < o.box.br().y; ++y) {
    const int* l = labels.ptr<int>(y);
    for (int x = o.box.x; x < o.box.br().x; ++x)
      if (l[x] == o.label) return {x, y};
  }
  return {o.box.x, o.box.y};
}

void Number(Handle& h) {
  std::vector<std::pair<cv::Point, size_t>> first;
  for (size_t i = 0; i < h.objects.size(); ++i) first.push_back({FirstPixel(h.labels, h.objects[i]), i});
  std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) {
    return a.first.y != b.first.y ? a.first.y < b.first.y : a.first.x < b.first.x;
  });
  std::vector<Object> sorted;
  sorted.reserve(h.objects.size());
  for (const auto& f : first) sorted.push_back(h.objects[f.second]);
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
  h.labels = cv::Mat::zeros(h.height, h.width, CV_32S);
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
    cv::Mat& comp = labelled ? h.scratch : h.labels;
    cv::Mat stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, comp, stats, centroids, 8, CV_32S);
    std::vector<double> perimeters(size_t(std::max(n, 1)), 0.0);
    if (n > 1) {
      std::vector<std::vector<cv::Point>> contours;
      std::vector<cv::Vec4i> hierarchy;
      cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
      for (size_t i = 0; i < contours.size(); ++i) {
        if (hierarchy[i][3] >= 0 || contours[i].empty()) continue;  // a hole
        const int k = comp.at<int>(contours[i][0]);
        if (k > 0 && k < n) perimeters[size_t(k)] = contours[i].size() > 1 ? cv::arcLength(contours[i], true) : 0.0;
      }
    }
    const size_t first = h.objects.size();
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
      r.perimeter = perimeters[size_t(k)];
      h.objects.push_back(o);
    }
    cv::parallel_for_(cv::Range(int(first), int(h.objects.size())), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) {
        Object& o = h.objects[size_t(i)];
        double sum = 0;
        for (int y = o.box.y; y < o.box.br().y; ++y) {
          const int* l = comp.ptr<int>(y);
          const uint16_t* s = h.original.ptr<uint16_t>(y);
          for (int x = o.box.x; x < o.box.br().x; ++x)
            if (l[x] == o.label) sum += GreyOf(s + 3 * x, float(h.maxValue));
        }
        o.record.meanIntensity = sum / o.record.area;
      }
    });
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
  if (!labelled) {
    h.labels.create(h.height, h.width, CV_32S);
    h.labels.setTo(0);
  }
  std::vector<Object> kept;
  kept.reserve(h.objects.size());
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
    kept.push_back(o);
  }
  h.objects = std::move(kept);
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

void Restore(const Handle& h, BITMAPINFOHEADER* image) {
  std::memcpy(florix::DibBits(image), h.pristine.data(), h.pristine.size());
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
  for (int y = area.y; y < area.br().y; ++y) {
    const uint16_t* s = h.original.ptr<uint16_t>(y);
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
    h->original = segm::ReadImage(image);
    // The rounded grey levels in one pass over the rows, on every core: the set-up of the first
    // count is paid while the user waits.
    h->level.create(h->height, h->width, CV_16U);
    const float top = float(h->maxValue);
    cv::parallel_for_(cv::Range(0, h->height), [&](const cv::Range& rows) {
      for (int y = rows.start; y < rows.end; ++y) {
        const uint16_t* s = h->original.ptr<uint16_t>(y);
        uint16_t* l = h->level.ptr<uint16_t>(y);
        // Half away from zero as lround, exactly: the grey is never negative and a float plus a
        // half is exact in double.
        for (int x = 0; x < h->width; ++x) l[x] = uint16_t(double(segm::GreyOf(s + 3 * x, top)) + 0.5);
      }
    });
    h->stride = florix::DibStride(image);
    const uint8_t* bits = florix::DibBits(image);
    h->pristine.resize(h->stride * size_t(h->height));
    cv::parallel_for_(cv::Range(0, h->height), [&](const cv::Range& rows) {
      const size_t from = size_t(rows.start) * h->stride, bytes = size_t(rows.size()) * h->stride;
      std::memcpy(h->pristine.data() + from, bits + from, bytes);
    });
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
  const cv::Scalar mean = cv::mean(h->original(win));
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
