// The segmentation calls against known answers on pictures the tests draw: counts, areas,
// perimeters, centroids, filters, scenarios, regions, outlines, cut lines and refused calls.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskSegm.h"

namespace segm_test {

struct Free {
  void operator()(BITMAPINFOHEADER* h) const { florix::FreeBlock(h); }
};
using Image = std::unique_ptr<BITMAPINFOHEADER, Free>;

// A top-down picture of 16-bit blue, green, red samples as a packed bitmap.
Image ToDib(const cv::Mat& bgr, unsigned bits) {
  Image d(florix::NewDib(bgr.cols, bgr.rows, bits));
  for (int y = 0; y < bgr.rows; ++y) {
    uint8_t* row = florix::DibRow(d.get(), y);
    const uint16_t* s = bgr.ptr<uint16_t>(y);
    for (int i = 0; i < bgr.cols * 3; ++i) {
      if (bits == 24) row[i] = uint8_t(s[i]);
      else std::memcpy(row + 2 * i, &s[i], 2);
    }
  }
  return d;
}

cv::Mat FromDib(const BITMAPINFOHEADER* d) {
  cv::Mat out(d->biHeight, d->biWidth, CV_16UC3);
  for (int y = 0; y < d->biHeight; ++y) {
    const uint8_t* row = florix::DibRow(d, y);
    uint16_t* s = out.ptr<uint16_t>(y);
    for (int i = 0; i < d->biWidth * 3; ++i) {
      if (d->biBitCount == 24) s[i] = row[i];
      else std::memcpy(&s[i], row + 2 * i, 2);
    }
  }
  return out;
}

int MaxOf(unsigned bits) { return bits == 24 ? 255 : (1 << (bits / 3)) - 1; }
cv::Scalar Grey(int v) { return cv::Scalar(v, v, v); }

// An RGB-range class for a grey level band, painted in (blue, green, red).
struct ClassSpec {
  SegmClassParams p{};
  SegmClassOptions o{};
};

ClassSpec RangeClass(int lo, int hi, cv::Scalar paint = cv::Scalar(0, 0, 255)) {
  ClassSpec c;
  c.p.enable = 1;
  c.p.method = 0;
  c.p.rmin = c.p.gmin = c.p.bmin = lo;
  c.p.rmax = c.p.gmax = c.p.bmax = hi;
  c.o.blue = int(paint[0]), c.o.green = int(paint[1]), c.o.red = int(paint[2]);
  c.o.largestArea = c.o.largestPerimeter = 3.4028234663852886e38;
  return c;
}

ClassSpec MethodClass(int method) {
  ClassSpec c = RangeClass(0, 0);
  c.p.method = method;
  return c;
}

struct SegmRun {
  Image image;
  int handle = 0;
  SegmRun(const cv::Mat& picture, unsigned bits, int scenario = 0, int outline = 1, int holes = 0, int border = 0)
      : image(ToDib(picture, bits)), handle(tarsk_segm_init(image.get(), scenario, outline, holes, border)) {}
  ~SegmRun() { tarsk_segm_fini(handle); }
  void Pro(const std::vector<ClassSpec>& classes) {
    std::vector<SegmClassParams> p;
    std::vector<SegmClassOptions> o;
    for (const ClassSpec& c : classes) p.push_back(c.p), o.push_back(c.o);
    ASSERT_EQ(1, tarsk_segm_pro(handle, image.get(), int(p.size()), p.empty() ? nullptr : p.data(),
                                o.empty() ? nullptr : o.data()));
  }
  std::vector<CountResultObject> Result(double* area = nullptr) const {
    double a = 0;
    CountResultObject* records = nullptr;
    const int n = tarsk_segm_result(handle, &a, &records);
    std::vector<CountResultObject> out(records, records + n);
    std::free(records);
    if (area) *area = a;
    return out;
  }
};

cv::Mat Canvas(int w, int h, int background = 0) { return cv::Mat(h, w, CV_16UC3, Grey(background)); }

class SegmBits : public ::testing::TestWithParam<unsigned> {};

// Rectangles and discs: counts, exact rectangle areas and perimeters, disc areas equal to the
// drawn pixels, disc perimeters near 2 pi r, centroids and mean grey; numbers in raster order.
TEST_P(SegmBits, MeasuresRectanglesAndDiscs) {
  const unsigned bits = GetParam();
  const int fg = MaxOf(bits) * 3 / 4;
  cv::Mat pic = Canvas(300, 200);
  cv::rectangle(pic, cv::Rect(10, 20, 30, 15), Grey(fg), cv::FILLED);
  cv::circle(pic, cv::Point(150, 100), 25, Grey(fg), cv::FILLED, cv::LINE_8);
  cv::rectangle(pic, cv::Rect(250, 150, 1, 1), Grey(fg), cv::FILLED);
  cv::Mat disc = cv::Mat::zeros(200, 300, CV_8U);
  cv::circle(disc, cv::Point(150, 100), 25, cv::Scalar(255), cv::FILLED, cv::LINE_8);
  SegmRun run(pic, bits);
  ASSERT_NE(0, run.handle);
  run.Pro({RangeClass(fg, fg)});
  double area = 0;
  const auto r = run.Result(&area);
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ(60000.0, area);
  EXPECT_EQ(1, r[0].number);
  EXPECT_EQ(450.0, r[0].area);
  EXPECT_DOUBLE_EQ(2.0 * 29 + 2.0 * 14, r[0].perimeter);
  EXPECT_FLOAT_EQ(24.5f, r[0].x);
  EXPECT_FLOAT_EQ(27.0f, r[0].y);
  EXPECT_NEAR(fg, r[0].meanIntensity, 0.01);
  EXPECT_EQ(2, r[1].number);
  EXPECT_EQ(double(cv::countNonZero(disc)), r[1].area);
  EXPECT_NEAR(2 * M_PI * 25, r[1].perimeter, 0.05 * 2 * M_PI * 25);
  EXPECT_NEAR(150.0, r[1].x, 1e-4);
  EXPECT_NEAR(100.0, r[1].y, 1e-4);
  EXPECT_EQ(1.0, r[2].area);
  EXPECT_EQ(0.0, r[2].perimeter);
  for (const auto& o : r) {
    EXPECT_EQ(0, o.classIndex);
    EXPECT_EQ(0, std::memcmp(o.unused, "\0\0\0\0\0\0\0\0", 8));
  }
}

// The output in the outline styles: 0 the boundary (outer and inner), 1 every pixel, 2 nothing.
TEST_P(SegmBits, OutlineStylesPaintExactlyTheirPixels) {
  const unsigned bits = GetParam();
  const int fg = MaxOf(bits) / 2;
  cv::Mat pic = Canvas(60, 40);
  cv::rectangle(pic, cv::Rect(10, 10, 20, 12), Grey(fg), cv::FILLED);
  cv::rectangle(pic, cv::Rect(15, 14, 5, 4), Grey(0), cv::FILLED);  // a hole
  const cv::Scalar paint(1, 2, 3);
  cv::Mat object = cv::Mat::zeros(40, 60, CV_8U);
  cv::rectangle(object, cv::Rect(10, 10, 20, 12), cv::Scalar(255), cv::FILLED);
  cv::rectangle(object, cv::Rect(15, 14, 5, 4), cv::Scalar(0), cv::FILLED);
  cv::Mat inner;
  cv::erode(object, inner, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)));
  const cv::Mat boundary = object & ~inner;
  struct Case {
    int style;
    cv::Mat painted;
  } cases[] = {{0, boundary}, {1, object}, {2, cv::Mat::zeros(40, 60, CV_8U)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    SegmRun run(pic, bits, 0, c.style);
    run.Pro({RangeClass(fg, fg, paint)});
    cv::Mat expected = pic.clone();
    expected.setTo(paint, c.painted);
    const cv::Mat got = FromDib(run.image.get());
    EXPECT_EQ(0, cv::norm(got, expected, cv::NORM_INF));
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, SegmBits, ::testing::Values(24u, 36u));

// Filter bounds are inclusive at both ends, for area and perimeter alike.
TEST(Segm, FilterBoundsAreInclusive) {
  cv::Mat pic = Canvas(100, 60);
  cv::rectangle(pic, cv::Rect(5, 5, 10, 10), Grey(200), cv::FILLED);  // area 100, perimeter 36
  struct Case {
    double minA, maxA, minP, maxP;
    size_t kept;
  } cases[] = {{100, 100, 0, 1e38, 1}, {101, 1e38, 0, 1e38, 0}, {0, 99, 0, 1e38, 0},
               {0, 1e38, 36, 36, 1},   {0, 1e38, 36.5, 1e38, 0}, {0, 1e38, 0, 35.5, 0}};
  SegmRun run(pic, 24);
  for (const Case& c : cases) {
    ClassSpec k = RangeClass(200, 200);
    k.o.smallestArea = c.minA, k.o.largestArea = c.maxA, k.o.smallestPerimeter = c.minP, k.o.largestPerimeter = c.maxP;
    run.Pro({k});
    EXPECT_EQ(c.kept, run.Result().size()) << c.minA << " " << c.maxA << " " << c.minP << " " << c.maxP;
  }
}

// Two colours as two classes; deleting class 0 leaves class 1's objects as class 0; overlapping
// classes: the first claims the pixels; a disabled class finds nothing but keeps its index.
TEST(Segm, ClassesIndicesOverlapDisabledAndDelete) {
  cv::Mat pic = Canvas(100, 60);
  cv::rectangle(pic, cv::Rect(5, 5, 10, 10), Grey(100), cv::FILLED);
  cv::rectangle(pic, cv::Rect(50, 5, 8, 8), Grey(200), cv::FILLED);
  cv::rectangle(pic, cv::Rect(70, 30, 4, 4), Grey(200), cv::FILLED);
  SegmRun run(pic, 24);
  run.Pro({RangeClass(100, 100), RangeClass(200, 200)});
  auto r = run.Result();
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ(0, r[0].classIndex);
  EXPECT_EQ(1, r[1].classIndex);
  EXPECT_EQ(1, r[2].classIndex);
  ASSERT_EQ(1, tarsk_segm_del(run.handle, run.image.get(), 0));
  r = run.Result();
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(1, r[0].number);
  EXPECT_EQ(0, r[0].classIndex);
  EXPECT_EQ(64.0, r[0].area);
  EXPECT_EQ(0, r[1].classIndex);

  run.Pro({RangeClass(100, 200), RangeClass(200, 200)});
  r = run.Result();
  ASSERT_EQ(3u, r.size());
  for (const auto& o : r) EXPECT_EQ(0, o.classIndex);

  ClassSpec off = RangeClass(100, 100);
  off.p.enable = 0;
  run.Pro({off, RangeClass(200, 200)});
  r = run.Result();
  ASSERT_EQ(2u, r.size());
  for (const auto& o : r) EXPECT_EQ(1, o.classIndex);
}

// Scenario 1 splits two overlapping discs that scenario 0 counts as one; scenario 2 gives one
// object per class; the watershed method splits them too.
TEST(Segm, ScenariosSplitAndPhases) {
  cv::Mat pic = Canvas(200, 120);
  cv::circle(pic, cv::Point(60, 60), 25, Grey(200), cv::FILLED);
  cv::circle(pic, cv::Point(100, 60), 25, Grey(200), cv::FILLED);
  cv::circle(pic, cv::Point(170, 20), 8, Grey(200), cv::FILLED);
  cv::rectangle(pic, cv::Rect(150, 90, 10, 10), Grey(100), cv::FILLED);
  cv::Mat mask;
  cv::inRange(pic, Grey(200), Grey(200), mask);
  struct Case {
    int scenario;
    size_t objects;
  } cases[] = {{0, 3}, {1, 4}, {2, 2}};
  for (const Case& c : cases) {
    SegmRun run(pic, 24, c.scenario);
    run.Pro({RangeClass(200, 200), RangeClass(100, 100)});
    const auto r = run.Result();
    EXPECT_EQ(c.objects, r.size()) << c.scenario;
    if (c.scenario == 2 && r.size() == 2) {
      EXPECT_EQ(double(cv::countNonZero(mask)), r[0].area);
      EXPECT_EQ(100.0, r[1].area);
    }
    if (c.scenario == 1) {
      double total = 0;
      for (const auto& o : r) total += o.classIndex == 0 ? o.area : 0;
      EXPECT_EQ(double(cv::countNonZero(mask)), total);  // the split loses no pixel
    }
  }
  SegmRun run(pic, 24);
  run.Pro({MethodClass(3)});
  EXPECT_EQ(4u, run.Result().size());
}

// Fill holes takes a ring's inside into it; clean borders drops what touches the image's edge,
// or the region's edge while a region is set.
TEST(Segm, FillHolesAndCleanBorders) {
  cv::Mat pic = Canvas(120, 80);
  cv::circle(pic, cv::Point(40, 40), 20, Grey(200), cv::FILLED);
  cv::circle(pic, cv::Point(40, 40), 10, Grey(0), cv::FILLED);
  cv::rectangle(pic, cv::Rect(0, 0, 6, 6), Grey(200), cv::FILLED);
  cv::rectangle(pic, cv::Rect(100, 60, 20, 20), Grey(200), cv::FILLED);
  cv::Mat full = cv::Mat::zeros(80, 120, CV_8U), ring;
  cv::circle(full, cv::Point(40, 40), 20, cv::Scalar(255), cv::FILLED);
  cv::inRange(pic(cv::Rect(10, 10, 61, 61)), Grey(200), Grey(200), ring);
  {
    SegmRun run(pic, 24, 0, 1, 1, 0);
    run.Pro({RangeClass(200, 200)});
    const auto r = run.Result();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(double(cv::countNonZero(full)), r[1].area);
  }
  {
    SegmRun run(pic, 24, 0, 1, 0, 1);
    run.Pro({RangeClass(200, 200)});
    const auto r = run.Result();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(double(cv::countNonZero(ring)), r[0].area);
    // A region whose edge cuts the ring drops it too: left 30 .. 110, rows from the bottom.
    ASSERT_EQ(1, tarsk_segm_roi(run.handle, run.image.get(), 30, 0, 110, 80));
    EXPECT_EQ(0u, run.Result().size());
  }
}

// The region (10, 20)-(110, 70) of a 400 x 300 picture, handed over with rows from the bottom,
// keeps only what lies inside and sets the reference area; all zero lifts it.
TEST(Segm, RegionKeepsWhatLiesInside) {
  cv::Mat pic = Canvas(400, 300);
  cv::rectangle(pic, cv::Rect(20, 30, 10, 10), Grey(200), cv::FILLED);
  cv::rectangle(pic, cv::Rect(200, 200, 10, 10), Grey(200), cv::FILLED);
  cv::rectangle(pic, cv::Rect(100, 60, 20, 20), Grey(200), cv::FILLED);  // cut by the edge
  SegmRun run(pic, 24);
  run.Pro({RangeClass(200, 200)});
  EXPECT_EQ(3u, run.Result().size());
  ASSERT_EQ(1, tarsk_segm_roi(run.handle, run.image.get(), 10, 230, 110, 280));
  double area = 0;
  auto r = run.Result(&area);
  EXPECT_EQ(5000.0, area);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(100.0, r[0].area);
  EXPECT_EQ(100.0, r[1].area);  // the 10 x 10 part inside
  EXPECT_EQ(0, tarsk_segm_roi(run.handle, run.image.get(), 500, 0, 600, 10));
  ASSERT_EQ(1, tarsk_segm_roi(run.handle, run.image.get(), 0, 0, 0, 0));
  r = run.Result(&area);
  EXPECT_EQ(120000.0, area);
  EXPECT_EQ(3u, r.size());
}

// render previews one class without touching the result; outimg brings the output back; inimg
// the original.
TEST(Segm, RenderOutImageAndInImage) {
  cv::Mat pic = Canvas(50, 30, 10);
  cv::rectangle(pic, cv::Rect(5, 5, 5, 5), Grey(100), cv::FILLED);
  cv::rectangle(pic, cv::Rect(30, 5, 5, 5), Grey(200), cv::FILLED);
  SegmRun run(pic, 24);
  run.Pro({RangeClass(100, 100, cv::Scalar(0, 0, 255))});
  const cv::Mat output = FromDib(run.image.get());
  ClassSpec preview = RangeClass(200, 200, cv::Scalar(255, 0, 0));
  ASSERT_EQ(1, tarsk_segm_render(run.handle, run.image.get(), &preview.p, &preview.o));
  cv::Mat expected = pic.clone();
  expected(cv::Rect(30, 5, 5, 5)).setTo(cv::Scalar(255, 0, 0));
  EXPECT_EQ(0, cv::norm(FromDib(run.image.get()), expected, cv::NORM_INF));
  EXPECT_EQ(1u, run.Result().size());
  ASSERT_EQ(1, tarsk_segm_outimg(run.handle, run.image.get()));
  EXPECT_EQ(0, cv::norm(FromDib(run.image.get()), output, cv::NORM_INF));
  ASSERT_EQ(1, tarsk_segm_inimg(run.handle, run.image.get()));
  EXPECT_EQ(0, cv::norm(FromDib(run.image.get()), pic, cv::NORM_INF));
}

// pos: RGB and HSV readings, the window's mean clipped at the edge, -1 outside.
TEST(Segm, PositionReadsColourAndHsv) {
  cv::Mat pic = Canvas(20, 10);
  pic(cv::Rect(0, 0, 20, 10)).setTo(cv::Scalar(30, 20, 10));  // blue 30, green 20, red 10
  pic.at<cv::Vec3w>(0, 0) = cv::Vec3w(30 + 8, 20, 10);
  SegmRun run(pic, 24);
  int out[3];
  ASSERT_EQ(1, tarsk_segm_pos(run.handle, 1, 0, 0, 0, out));
  EXPECT_EQ(10, out[0]);
  EXPECT_EQ(38, out[2]);
  ASSERT_EQ(1, tarsk_segm_pos(run.handle, 1, 0, 0, 2, out));  // 3 x 3 inside: 38 + 8 * 30 over 9
  EXPECT_EQ(31, out[2]);
  ASSERT_EQ(1, tarsk_segm_pos(run.handle, 2, 5, 5, 0, out));
  EXPECT_EQ(30, out[0]);                                   // value
  EXPECT_EQ(std::lround(20.0 * 255 / 30), out[1]);         // saturation
  EXPECT_EQ(std::lround(210.0 / 360 * 255), out[2]);       // hue of (10, 20, 30)
  EXPECT_EQ(0, tarsk_segm_pos(run.handle, 1, 20, 0, 0, out));
  EXPECT_EQ(-1, out[0]);
  EXPECT_EQ(-1, out[2]);
}

// HSV ranges on hue steps; Otsu dark and bright on a two-level picture; the histograms' bins and
// proposals.
TEST(Segm, HsvRangesOtsuAndHistograms) {
  cv::Mat pic = Canvas(90, 30);
  pic(cv::Rect(0, 0, 30, 30)).setTo(cv::Scalar(0, 0, 255));   // red, hue 0
  pic(cv::Rect(30, 0, 30, 30)).setTo(cv::Scalar(0, 255, 0));  // green, hue 120
  pic(cv::Rect(60, 0, 30, 30)).setTo(cv::Scalar(255, 0, 0));  // blue, hue 240
  SegmRun run(pic, 24);
  ClassSpec green = RangeClass(0, 255);
  green.p.method = 1;
  green.p.bmin = 80, green.p.bmax = 90;  // 120 degrees = 85
  run.Pro({green});
  auto r = run.Result();
  ASSERT_EQ(1u, r.size());
  EXPECT_FLOAT_EQ(44.5f, r[0].x);

  cv::Mat two = Canvas(40, 20, 40);
  two(cv::Rect(10, 5, 10, 10)).setTo(Grey(180));
  SegmRun otsu(two, 36);
  otsu.Pro({MethodClass(5)});
  r = otsu.Result();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(100.0, r[0].area);
  otsu.Pro({MethodClass(4)});
  r = otsu.Result();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(700.0, r[0].area);

  std::vector<float> h[3];
  for (auto& v : h) v.assign(4096, 0.f);
  float* arrays[3] = {h[0].data(), h[1].data(), h[2].data()};
  int proposal[3] = {};
  ASSERT_EQ(1, tarsk_segm_histogram_rgb(otsu.handle, arrays, proposal));
  EXPECT_EQ(700.f, h[0][40]);
  EXPECT_EQ(100.f, h[2][180]);
  EXPECT_GE(proposal[0], 40);
  EXPECT_LT(proposal[0], 180);
}

// A cut line splits one blob into two; selecting an earlier split id undoes it, selecting the
// cut's id again redoes it; removing it joins the blob again.
TEST(Segm, CutLinesSplitAndUndo) {
  cv::Mat pic = Canvas(60, 40);
  cv::rectangle(pic, cv::Rect(10, 10, 30, 10), Grey(200), cv::FILLED);
  SegmRun run(pic, 24);
  run.Pro({RangeClass(200, 200)});
  ASSERT_EQ(1u, run.Result().size());
  ASSERT_EQ(1, tarsk_segm_split_add(run.handle, run.image.get(), 1, nullptr, 0));
  const SegmPoint cut[] = {{22, 40 - 1 - 5}, {26, 40 - 1 - 25}};  // rows from the bottom
  ASSERT_EQ(1, tarsk_segm_split_add(run.handle, run.image.get(), 2, cut, 2));
  EXPECT_EQ(2u, run.Result().size());
  ASSERT_EQ(1, tarsk_segm_split_select(run.handle, run.image.get(), 1));
  EXPECT_EQ(1u, run.Result().size());
  ASSERT_EQ(1, tarsk_segm_split_select(run.handle, run.image.get(), 2));
  EXPECT_EQ(2u, run.Result().size());
  EXPECT_EQ(0, tarsk_segm_split_select(run.handle, run.image.get(), 9));
  ASSERT_EQ(1, tarsk_segm_split_remove(run.handle, run.image.get(), 2));
  EXPECT_EQ(1u, run.Result().size());
}

// Refused calls: a null or unknown handle, a null image, a mismatched image, other bit counts;
// a 1 x 1 picture and an empty class list work and hand nothing over.
TEST(Segm, RefusedAndDegenerateCalls) {
  cv::Mat pic = Canvas(30, 20);
  cv::rectangle(pic, cv::Rect(5, 5, 5, 5), Grey(200), cv::FILLED);
  SegmRun run(pic, 24);
  const cv::Mat before = FromDib(run.image.get());
  Image other(florix::NewDib(31, 20, 24));
  Image deeper(florix::NewDib(30, 20, 48));
  Image grey(florix::NewDib(30, 20, 8));
  EXPECT_EQ(0, tarsk_segm_init(grey.get(), 0, 1, 0, 0));
  EXPECT_EQ(0, tarsk_segm_init(nullptr, 0, 1, 0, 0));
  ClassSpec c = RangeClass(200, 200);
  EXPECT_EQ(0, tarsk_segm_pro(run.handle, other.get(), 1, &c.p, &c.o));
  EXPECT_EQ(0, tarsk_segm_pro(run.handle, deeper.get(), 1, &c.p, &c.o));
  EXPECT_EQ(0, tarsk_segm_pro(run.handle, nullptr, 1, &c.p, &c.o));
  EXPECT_EQ(0, tarsk_segm_pro(0, run.image.get(), 1, &c.p, &c.o));
  EXPECT_EQ(0, tarsk_segm_pro(run.handle, run.image.get(), 1, nullptr, nullptr));
  EXPECT_EQ(0, tarsk_segm_outimg(987654, run.image.get()));
  EXPECT_EQ(0, tarsk_segm_del(run.handle, run.image.get(), 0));
  EXPECT_EQ(0, tarsk_line(run.handle, other.get(), 0, 0, 5, 5));
  EXPECT_EQ(0, tarsk_segm_histogram_rgb(0, nullptr, nullptr));
  EXPECT_EQ(0, cv::norm(FromDib(run.image.get()), before, cv::NORM_INF));

  run.Pro({});
  double area = -1;
  CountResultObject* records = reinterpret_cast<CountResultObject*>(&area);
  EXPECT_EQ(0, tarsk_segm_result(run.handle, &area, &records));
  EXPECT_EQ(nullptr, records);
  EXPECT_EQ(600.0, area);

  SegmRun one(Canvas(1, 1, 200), 24);
  ASSERT_NE(0, one.handle);
  one.Pro({RangeClass(200, 200)});
  const auto r = one.Result();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(1.0, r[0].area);
  EXPECT_EQ(0.0f, r[0].x);
}

// A straightforward count of range and colour-cube classes: each pixel goes to the first class
// whose test it passes, objects are the 8-connected pixels of one class found by a flood, and
// each is measured on its own.
struct RefObject {
  int classIndex = 0;
  std::vector<cv::Point> pixels;  // in raster order
  double x = 0, y = 0, grey = 0, perimeter = 0;
};

// The closed outer boundary of the one 8-connected object in a mask with a blank frame, traced
// by Moore's neighbour walk from its first pixel in raster order, measured through the pixel
// centres: straight steps 1, diagonal steps sqrt(2); a single pixel 0. The walk ends when it
// leaves the start pixel again in the direction of its first step.
double OuterBoundaryLength(const cv::Mat& own) {
  cv::Point start(-1, -1);
  for (int y = 0; y < own.rows && start.x < 0; ++y)
    for (int x = 0; x < own.cols; ++x)
      if (own.at<uint8_t>(y, x)) {
        start = {x, y};
        break;
      }
  // The eight neighbours clockwise from west (image rows grow downwards).
  static const cv::Point kStep[8] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};
  const auto at = [&](cv::Point p) { return p.x >= 0 && p.y >= 0 && p.x < own.cols && p.y < own.rows && own.at<uint8_t>(p); };
  // Entered from the west (the pixel left of the first pixel in raster order is background).
  cv::Point p = start;
  int from = 0;
  double length = 0;
  int firstDir = -1;
  for (int guard = 0; guard < 8 * own.rows * own.cols + 8; ++guard) {
    int dir = -1;
    for (int k = 1; k <= 8; ++k) {
      const int d = (from + k) % 8;
      if (at(p + kStep[d])) {
        dir = d;
        break;
      }
    }
    if (dir < 0) return 0;  // a single pixel
    if (p == start && firstDir == dir) break;
    if (firstDir < 0) firstDir = dir;
    length += dir % 2 ? std::sqrt(2.0) : 1.0;
    p += kStep[dir];
    from = (dir + 4) % 8;  // look round from the pixel we came from
  }
  return length;
}

bool InBox(const cv::Vec3w& bgr, int rmin, int rmax, int gmin, int gmax, int bmin, int bmax) {
  return bgr[2] >= rmin && bgr[2] <= rmax && bgr[1] >= gmin && bgr[1] <= gmax && bgr[0] >= bmin && bgr[0] <= bmax;
}

bool Claims(const ClassSpec& c, const std::vector<SegmColorBox>& boxes, const cv::Vec3w& v) {
  const SegmClassParams& p = c.p;
  if (p.method == 0) return InBox(v, p.rmin, p.rmax, p.gmin, p.gmax, p.bmin, p.bmax);
  bool add = false, remove = false;
  for (const SegmColorBox& b : boxes)
    if (InBox(v, b.rmin, b.rmax, b.gmin, b.gmax, b.bmin, b.bmax)) (b.invert ? remove : add) = true;
  return add && !remove;
}

std::vector<RefObject> ReferenceCount(const cv::Mat& pic, const std::vector<ClassSpec>& classes,
                                      const std::vector<std::vector<SegmColorBox>>& boxes, bool cleanBorders) {
  const int w = pic.cols, h = pic.rows;
  // Pixels of the objects of earlier classes that were kept, or dropped at the border: a later
  // class cannot have them. Those of objects its filters dropped stay free for later classes.
  cv::Mat taken = cv::Mat::zeros(h, w, CV_8U);
  std::vector<RefObject> objects;
  for (size_t c = 0; c < classes.size(); ++c) {
    if (!classes[c].p.enable) continue;
    cv::Mat mine = cv::Mat::zeros(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        mine.at<uint8_t>(y, x) = !taken.at<uint8_t>(y, x) && Claims(classes[c], boxes[c], pic.at<cv::Vec3w>(y, x));
    cv::Mat seen = cv::Mat::zeros(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!mine.at<uint8_t>(y, x) || seen.at<uint8_t>(y, x)) continue;
        RefObject o;
        o.classIndex = int(c);
        std::vector<cv::Point> stack{{x, y}};
        seen.at<uint8_t>(y, x) = 1;
        while (!stack.empty()) {
          const cv::Point q = stack.back();
          stack.pop_back();
          o.pixels.push_back(q);
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const cv::Point n(q.x + dx, q.y + dy);
              if (n.x < 0 || n.y < 0 || n.x >= w || n.y >= h || seen.at<uint8_t>(n) || !mine.at<uint8_t>(n)) continue;
              seen.at<uint8_t>(n) = 1;
              stack.push_back(n);
            }
        }
        std::sort(o.pixels.begin(), o.pixels.end(),
                  [](const cv::Point& a, const cv::Point& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        const cv::Rect box = cv::boundingRect(o.pixels);
        if (cleanBorders && (box.x == 0 || box.y == 0 || box.br().x == w || box.br().y == h)) {
          for (const cv::Point& q : o.pixels) taken.at<uint8_t>(q) = 1;
          continue;
        }
        cv::Mat own = cv::Mat::zeros(h + 2, w + 2, CV_8U);
        for (const cv::Point& q : o.pixels) {
          const cv::Vec3w v = pic.at<cv::Vec3w>(q);
          o.x += q.x, o.y += q.y, o.grey += 0.299 * v[2] + 0.587 * v[1] + 0.114 * v[0];
          own.at<uint8_t>(q.y + 1, q.x + 1) = 255;
        }
        const double n = double(o.pixels.size());
        o.x /= n, o.y /= n, o.grey /= n;
        o.perimeter = OuterBoundaryLength(own);
        const SegmClassOptions& f = classes[c].o;
        if (n < f.smallestArea || n > f.largestArea || o.perimeter < f.smallestPerimeter || o.perimeter > f.largestPerimeter)
          continue;
        for (const cv::Point& q : o.pixels) taken.at<uint8_t>(q) = 1;
        objects.push_back(std::move(o));
      }
  }
  std::sort(objects.begin(), objects.end(), [](const RefObject& a, const RefObject& b) {
    const cv::Point pa = a.pixels[0], pb = b.pixels[0];
    return pa.y != pb.y ? pa.y < pb.y : pa.x < pb.x;
  });
  return objects;
}

// Random pictures of speckles, rectangles, discs and rings in a few colours, counted with random
// range and colour-cube classes (overlapping, disabled, filtered): the same objects, measures and
// painted pixels as the straightforward count.
TEST(Segm, RandomPicturesMatchAStraightforwardCount) {
  cv::RNG rng(20261217);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const unsigned bits = round % 2 ? 36u : 24u;
    const int max = MaxOf(bits), w = rng.uniform(1, 130), h = rng.uniform(1, 90);
    cv::Scalar palette[4];
    for (cv::Scalar& c : palette) c = cv::Scalar(rng.uniform(0, max + 1), rng.uniform(0, max + 1), rng.uniform(0, max + 1));
    cv::Mat pic(h, w, CV_16UC3, palette[0]);
    for (int s = rng.uniform(0, 30); s > 0; --s) {
      const cv::Scalar c = palette[rng.uniform(1, 4)];
      const cv::Point at(rng.uniform(-4, w + 4), rng.uniform(-4, h + 4));
      switch (rng.uniform(0, 3)) {
        case 0: cv::rectangle(pic, cv::Rect(at.x, at.y, rng.uniform(1, 16), rng.uniform(1, 16)), c, cv::FILLED); break;
        case 1: cv::circle(pic, at, rng.uniform(0, 12), c, cv::FILLED, cv::LINE_8); break;
        default: cv::circle(pic, at, rng.uniform(3, 12), c, rng.uniform(1, 3), cv::LINE_8);
      }
    }
    for (int s = rng.uniform(0, 120); s > 0; --s) {
      const cv::Scalar c = palette[rng.uniform(0, 4)];
      pic.at<cv::Vec3w>(rng.uniform(0, h), rng.uniform(0, w)) = cv::Vec3w(uint16_t(c[0]), uint16_t(c[1]), uint16_t(c[2]));
    }
    std::vector<ClassSpec> classes;
    std::vector<std::vector<SegmColorBox>> boxes;
    for (int k = rng.uniform(1, 4); k > 0; --k) {
      const cv::Scalar c = palette[rng.uniform(0, 4)];
      const int tol = rng.uniform(0, max / 3);
      ClassSpec spec = RangeClass(0, 0, cv::Scalar(rng.uniform(0, max + 1), rng.uniform(0, max + 1), rng.uniform(0, max + 1)));
      spec.p.rmin = int(c[2]) - tol, spec.p.rmax = int(c[2]) + tol, spec.p.gmin = int(c[1]) - tol;
      spec.p.gmax = int(c[1]) + tol, spec.p.bmin = int(c[0]) - tol, spec.p.bmax = int(c[0]) + tol;
      spec.p.enable = rng.uniform(0, 5) != 0;
      std::vector<SegmColorBox> cube;
      if (rng.uniform(0, 2)) {
        spec.p.method = 2;
        for (int b = rng.uniform(1, 4); b > 0; --b) {
          const cv::Scalar e = palette[rng.uniform(0, 4)];
          const int t = rng.uniform(0, max / 4);
          cube.push_back({int(e[2]) - t, int(e[2]) + t, int(e[1]) - t, int(e[1]) + t, int(e[0]) - t, int(e[0]) + t,
                          int(!cube.empty() && rng.uniform(0, 2))});
        }
      }
      if (rng.uniform(0, 3) == 0) spec.o.smallestArea = rng.uniform(0, 20), spec.o.largestPerimeter = rng.uniform(5, 60);
      classes.push_back(spec);
      boxes.push_back(cube);
    }
    for (size_t k = 0; k < classes.size(); ++k) {
      classes[k].p.boxCount = int(boxes[k].size());
      classes[k].p.boxes = boxes[k].empty() ? nullptr : boxes[k].data();
    }
    const int outline = rng.uniform(0, 2), border = rng.uniform(0, 2);
    SegmRun run(pic, bits, 0, outline, 0, border);
    run.Pro(classes);
    const auto got = run.Result();
    const auto want = ReferenceCount(pic, classes, boxes, border != 0);
    ASSERT_EQ(want.size(), got.size());
    cv::Mat expected = pic.clone();
    for (size_t i = 0; i < want.size(); ++i) {
      const RefObject& o = want[i];
      const CountResultObject& r = got[i];
      EXPECT_EQ(int(i + 1), r.number);
      EXPECT_EQ(o.classIndex, r.classIndex);
      EXPECT_EQ(double(o.pixels.size()), r.area) << i;
      EXPECT_FLOAT_EQ(float(o.x), r.x) << i;
      EXPECT_FLOAT_EQ(float(o.y), r.y) << i;
      EXPECT_NEAR(o.grey, r.meanIntensity, 1e-3) << i;
      EXPECT_NEAR(o.perimeter, r.perimeter, 1e-4) << i;  // the library sums in single precision
      const SegmClassOptions& paint = classes[size_t(o.classIndex)].o;
      cv::Mat mine = cv::Mat::zeros(h, w, CV_8U);
      for (const cv::Point& q : o.pixels) mine.at<uint8_t>(q) = 1;
      for (const cv::Point& q : o.pixels) {
        const bool inner = q.x > 0 && q.y > 0 && q.x + 1 < w && q.y + 1 < h && mine.at<uint8_t>(q.y - 1, q.x) &&
                           mine.at<uint8_t>(q.y + 1, q.x) && mine.at<uint8_t>(q.y, q.x - 1) && mine.at<uint8_t>(q.y, q.x + 1);
        if (outline == 1 || !inner)
          expected.at<cv::Vec3w>(q) = cv::Vec3w(uint16_t(paint.blue), uint16_t(paint.green), uint16_t(paint.red));
      }
    }
    EXPECT_EQ(0, cv::norm(FromDib(run.image.get()), expected, cv::NORM_INF));
  }
}

// Known pictures against the flood-fill count above: separate discs, touching pairs (one object
// each as 8-connected pixels, two each once the watershed splits them) and a blank field (no
// object under any Otsu method). The backgrounds are speckled so that a
// threshold of the flat value cannot pass.
TEST(Segm, AcceptanceTableAgainstAFloodFill) {
  struct Disc {
    int x, y, r;
  };
  const std::vector<Disc> separate = {{30, 30, 12}, {90, 35, 9}, {150, 40, 15}, {45, 100, 6}, {120, 105, 18}};
  const std::vector<Disc> pairs = {{30, 40, 14}, {57, 40, 14}, {110, 40, 12}, {110, 63, 12}, {40, 110, 10}, {58, 124, 13}};
  enum Field { kSpeckled, kConstant };
  const struct {
    const char* name;
    std::vector<Disc> discs;
    Field field;
    int method;    // 0 a range over the disc level, else the segmentation method
    int scenario;
    int expected;  // objects
  } cases[] = {
      {"separate discs, range", separate, kSpeckled, 0, 0, 5},
      {"separate discs, Otsu bright", separate, kSpeckled, 5, 0, 5},
      {"separate discs, Otsu automatic", separate, kSpeckled, 3, 0, 5},
      {"touching pairs, range", pairs, kSpeckled, 0, 0, 3},
      {"touching pairs, watershed", pairs, kSpeckled, 3, 1, 6},
      {"blank constant field, Otsu bright", {}, kConstant, 5, 0, 0},
      {"blank constant field, Otsu dark", {}, kConstant, 4, 0, 0},
      {"blank constant field, Otsu automatic", {}, kConstant, 3, 0, 0},
      {"blank constant field, watershed", {}, kConstant, 3, 1, 0},
  };
  for (const unsigned bits : {24u, 48u}) {
    const int max = MaxOf(bits), fg = max * 7 / 8, bgLo = max / 10, bgHi = max / 4;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bits == 24 ? " (24 bits)" : " (48 bits)"));
      cv::Mat pic = Canvas(180, 150, c.field == kConstant ? max / 2 : bgLo);
      if (c.field == kSpeckled) {
        cv::RNG rng(bits);
        for (int y = 0; y < pic.rows; ++y)
          for (int x = 0; x < pic.cols; ++x) {
            const uint16_t v = uint16_t(rng.uniform(bgLo, bgHi + 1));
            pic.at<cv::Vec3w>(y, x) = cv::Vec3w(v, v, v);
          }
      }
      for (const Disc& d : c.discs) cv::circle(pic, cv::Point(d.x, d.y), d.r, Grey(fg), cv::FILLED, cv::LINE_8);
      ClassSpec cls = c.method == 0 ? RangeClass(fg, fg) : MethodClass(c.method);
      SegmRun run(pic, bits, c.scenario);
      ASSERT_NE(0, run.handle);
      run.Pro({cls});
      const auto got = run.Result();
      // The flood fill of the disc pixels.
      const auto want = ReferenceCount(pic, {RangeClass(fg, fg)}, {{}}, false);
      ASSERT_EQ(size_t(c.expected), got.size());
      if (c.scenario == 0) {
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i) {
          EXPECT_EQ(double(want[i].pixels.size()), got[i].area) << i;
          EXPECT_NEAR(want[i].x, got[i].x, 1e-3) << i;
          EXPECT_NEAR(want[i].y, got[i].y, 1e-3) << i;
        }
        continue;
      }
      // Split pairs: every disc has one object centred near it, and together they hold the
      // pairs' pixels.
      double total = 0, drawn = 0;
      for (const auto& r : got) total += r.area;
      for (const auto& o : want) drawn += double(o.pixels.size());
      EXPECT_NEAR(drawn, total, 0.02 * drawn);
      for (const Disc& d : c.discs) {
        int near = 0;
        for (const auto& r : got) near += std::hypot(r.x - d.x, r.y - d.y) < 0.35 * d.r;
        EXPECT_EQ(1, near) << "disc at " << d.x << ", " << d.y;
      }
    }
  }
}

// A split drag's segment (rows from the bottom) is drawn white into the picture with the
// 4-connected pixels OpenCV's line gives on the top-down picture, clipped at the borders;
// every other pixel keeps its value.
TEST(Segm, SplitSegmentsDrawTheirPixelsOnly) {
  const struct {
    int x0, y0, x1, y1;
  } segments[] = {{3, 4, 40, 4}, {10, 2, 10, 30}, {2, 3, 50, 33}, {45, 1, 41, 34}, {-10, 20, 70, 25}, {5, 5, 5, 5}};
  for (const unsigned bits : {24u, 48u}) {
    const int w = 60, h = 36, max = MaxOf(bits);
    cv::Mat pic(h, w, CV_16UC3);
    cv::RNG rng(bits);
    rng.fill(pic, cv::RNG::UNIFORM, 0, max);
    for (const auto& s : segments) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << s.x0 << "," << s.y0 << " to " << s.x1 << "," << s.y1);
      SegmRun run(pic, bits);
      ASSERT_NE(0, run.handle);
      ASSERT_EQ(1, tarsk_line(run.handle, run.image.get(), s.x0, s.y0, s.x1, s.y1));
      cv::Mat expected = pic.clone();
      cv::line(expected, cv::Point(s.x0, h - 1 - s.y0), cv::Point(s.x1, h - 1 - s.y1), Grey(max), 1, cv::LINE_4);
      EXPECT_EQ(0, cv::norm(FromDib(run.image.get()), expected, cv::NORM_INF));
      EXPECT_GT(cv::norm(pic, expected, cv::NORM_L1), 0);
    }
  }
}

// Objects an earlier class's filters drop leave their pixels to the later classes: five small
// nuclei dropped by a large-objects class are counted by the nuclei class after it, in the
// separate-objects and touching-objects scenarios, with hole filling too; two large cells stay
// the first class's.
TEST(Segm, PixelsOfFilteredObjectsGoToLaterClasses) {
  cv::Mat pic = Canvas(200, 120, 20);
  cv::rectangle(pic, cv::Rect(10, 10, 50, 40), Grey(200), cv::FILLED);
  cv::rectangle(pic, cv::Rect(120, 60, 60, 45), Grey(200), cv::FILLED);
  for (int i = 0; i < 5; ++i) cv::circle(pic, cv::Point(20 + 22 * i, 90), 5, Grey(200), cv::FILLED, cv::LINE_8);
  ClassSpec large = RangeClass(150, 255);
  large.o.smallestArea = 1000;
  ClassSpec nuclei = RangeClass(190, 210, cv::Scalar(0, 255, 0));
  nuclei.o.largestArea = 200;
  for (const int scenario : {0, 1})
    for (const int holes : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "scenario " << scenario << ", fill holes " << holes);
      SegmRun run(pic, 24, scenario, 1, holes);
      run.Pro({large, nuclei});
      const auto r = run.Result();
      int first = 0, second = 0;
      for (const auto& o : r) (o.classIndex == 0 ? first : second) += 1;
      EXPECT_EQ(2, first);
      EXPECT_EQ(5, second);
    }
}

}  // namespace segm_test

namespace segm_test {

// Ragged blobs with holes, one-pixel threads and blobs inside holes, at both depths and widths
// that leave partial blocks of pixels: every object's perimeter is exactly the closed length of
// its outer contour as OpenCV traces it, its mean the grey summed in single precision.
TEST(Segm, PerimetersAndMeansOfRaggedBlobsAreExact) {
  cv::RNG rng(4711);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const unsigned bits = round % 2 ? 48u : 24u;
    const int max = MaxOf(bits), w = rng.uniform(40, 301), h = rng.uniform(30, 201);
    // Smoothed noise cut at a level: blobs of every shape.
    cv::Mat noise(h, w, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.0 + round % 3);
    cv::Mat blobs = noise > cv::mean(noise)[0] + 0.01;
    for (int t = 0; t < 10; ++t)
      cv::line(blobs, cv::Point(rng.uniform(0, w), rng.uniform(0, h)), cv::Point(rng.uniform(0, w), rng.uniform(0, h)),
               cv::Scalar(255), 1, cv::LINE_8);
    // Inside the blobs the samples vary, so means are not the class level.
    cv::Mat pic(h, w, CV_16UC3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = blobs.at<uint8_t>(y, x) != 0;
        const int lo = in ? max / 2 + 1 : 0, hi = in ? max : max / 2;
        pic.at<cv::Vec3w>(y, x) = cv::Vec3w(uint16_t(rng.uniform(lo, hi + 1)), uint16_t(rng.uniform(lo, hi + 1)),
                                            uint16_t(rng.uniform(lo, hi + 1)));
      }
    SegmRun run(pic, bits, 0, 2);
    ASSERT_NE(0, run.handle);
    run.Pro({RangeClass(max / 2 + 1, max)});
    const auto got = run.Result();
    cv::Mat comp;
    const int n = cv::connectedComponents(blobs, comp, 8, CV_32S);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(blobs, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    std::vector<double> perimeter(size_t(n), -1), grey(size_t(n), 0), area(size_t(n), 0);
    for (size_t i = 0; i < contours.size(); ++i)
      if (hierarchy[i][3] < 0)
        perimeter[size_t(comp.at<int>(contours[i][0]))] = contours[i].size() > 1 ? cv::arcLength(contours[i], true) : 0.0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (const int k = comp.at<int>(y, x)) {
          const cv::Vec3w v = pic.at<cv::Vec3w>(y, x);
          grey[size_t(k)] += std::min(0.114f * float(v[0]) + 0.587f * float(v[1]) + 0.299f * float(v[2]), float(max));
          area[size_t(k)] += 1;
        }
    // Objects are numbered in raster order of their first pixels.
    std::vector<int> order;
    std::vector<bool> seen(size_t(n), false);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (const int k = comp.at<int>(y, x); k && !seen[size_t(k)]) seen[size_t(k)] = true, order.push_back(k);
    ASSERT_EQ(order.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const size_t k = size_t(order[i]);
      EXPECT_EQ(area[k], got[i].area) << i;
      EXPECT_EQ(perimeter[k], got[i].perimeter) << i;
      EXPECT_EQ(grey[k] / area[k], got[i].meanIntensity) << i;
    }
  }
}

}  // namespace segm_test
