// The library's multi-image calls at their C interface: the live focus-stacking and stitching
// engines fed through the feeds of tarsk_init from another thread, stitching of image lists and
// exposure fusion, on generated pictures with a known truth.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskMulti.h"
#include "platform/win/CpuFeatures.h"

namespace {

// A picture with detail at every scale: smoothed noise of three sizes and coloured shapes.
cv::Mat MultiPhoto(int width, int height, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat photo(height, width, CV_32FC3, cv::Scalar::all(0));
  for (int scale : {64, 16, 4}) {
    cv::Mat noise(std::max(2, height / scale), std::max(2, width / scale), CV_32FC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 80);
    cv::Mat up;
    cv::resize(noise, up, photo.size(), 0, 0, cv::INTER_CUBIC);
    photo += up;
  }
  cv::Mat out;
  photo.convertTo(out, CV_8UC3);
  for (int i = 0; i < width * height / 2000; ++i) {
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    const cv::Point c(rng.uniform(0, width), rng.uniform(0, height));
    if (i % 2) cv::circle(out, c, rng.uniform(2, 12), colour, cv::FILLED);
    else cv::rectangle(out, cv::Rect(c, cv::Size(rng.uniform(3, 20), rng.uniform(3, 20))), colour, cv::FILLED);
  }
  return out;
}

// Bottom-up rows padded to 4 bytes, as the capture engine hands them over.
std::vector<uint8_t> MultiFrameBytes(const cv::Mat& bgr) {
  const size_t stride = size_t(florix::RowStride(uint64_t(bgr.cols), 24));
  std::vector<uint8_t> bytes(stride * size_t(bgr.rows));
  cv::Mat rows(bgr.rows, bgr.cols, CV_8UC3, bytes.data(), stride);
  cv::flip(bgr, rows, 0);
  return bytes;
}

BITMAPINFOHEADER* MultiDib(const cv::Mat& bgr) {
  BITMAPINFOHEADER* dib = florix::NewDib(bgr.cols, bgr.rows, 24);
  cv::Mat rows(bgr.rows, bgr.cols, CV_8UC3, florix::DibBits(dib), size_t(florix::RowStride(uint64_t(bgr.cols), 24)));
  cv::flip(bgr, rows, 0);
  return dib;
}

cv::Mat MultiDibMat(const BITMAPINFOHEADER* dib) {
  cv::Mat rows(dib->biHeight, dib->biWidth, CV_8UC3, florix::DibBits(const_cast<BITMAPINFOHEADER*>(dib)),
               size_t(florix::RowStride(uint64_t(dib->biWidth), 24)));
  cv::Mat out;
  cv::flip(rows, out, 0);
  return out;
}

TarskFeeds MultiFeeds() {
  TarskFeeds feeds{};
  tarsk_init(nullptr, &feeds);
  return feeds;
}

// Counts callbacks and lets the test wait for them.
struct MultiEvents {
  std::mutex lock;
  std::condition_variable wake;
  int results = 0;
  std::vector<int> errors, states;
  struct Progress {
    int canvasW, canvasH, x, y, state;
    float score;
    int changed, resized;
  };
  std::vector<Progress> progress;
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> hold(lock);
    return wake.wait_for(hold, std::chrono::seconds(60), pred);
  }
};

void MultiEdfResult(void* c) {
  auto* e = static_cast<MultiEvents*>(c);
  std::lock_guard<std::mutex> hold(e->lock);
  ++e->results;
  e->wake.notify_all();
}
void MultiEdfError(void* c, int code) {
  auto* e = static_cast<MultiEvents*>(c);
  std::lock_guard<std::mutex> hold(e->lock);
  e->errors.push_back(code);
  e->wake.notify_all();
}
void MultiStitchProgress(void* c, int, int, int cw, int ch, int, int, int, int x, int y, int state, float score,
                         int changed, int resized) {
  auto* e = static_cast<MultiEvents*>(c);
  std::lock_guard<std::mutex> hold(e->lock);
  e->progress.push_back({cw, ch, x, y, state, score, changed, resized});
  e->wake.notify_all();
}
void MultiStitchState(void* c, int state) {
  auto* e = static_cast<MultiEvents*>(c);
  std::lock_guard<std::mutex> hold(e->lock);
  e->states.push_back(state);
  e->wake.notify_all();
}

}  // namespace

TEST(TarskLiveEdf, FocusSweepComesCloserToTheSharpTruthThanAnyFrameForEveryMethod) {
  const int w = 160, h = 120, bands = 4;
  const cv::Mat truth = MultiPhoto(w, h, 7);
  // Frame k is sharp in band k and blurred elsewhere, as a fine-focus sweep over a tilted specimen.
  std::vector<cv::Mat> frames;
  double bestFrame = 0;
  for (int k = 0; k < bands; ++k) {
    cv::Mat frame;
    cv::GaussianBlur(truth, frame, cv::Size(0, 0), 3.0);
    const cv::Rect band(0, k * h / bands, w, h / bands);
    truth(band).copyTo(frame(band));
    frames.push_back(frame);
    bestFrame = std::max(bestFrame, cv::PSNR(frame, truth));
  }
  const TarskFeeds feeds = MultiFeeds();
  for (int method : {0, 1, 2}) {
    MultiEvents events;
    const int32_t edf = graventa_edf_new(method, MultiEdfResult, MultiEdfError, &events);
    ASSERT_NE(edf, 0);
    ASSERT_EQ(graventa_edf_start(edf), 0);
    for (int k = 0; k < bands; ++k) {
      const std::vector<uint8_t> bytes = MultiFrameBytes(frames[size_t(k)]);
      ASSERT_EQ(feeds.liveEdf(edf, bytes.data(), w, h, 8, 0), 0);
      ASSERT_TRUE(events.WaitFor([&] { return events.results == k + 1; }));
    }
    const size_t stride = size_t(florix::RowStride(w, 24));
    std::vector<uint8_t> rows(stride * h);
    ASSERT_EQ(graventa_edf_readdata(edf, rows.data(), int(stride)), 0);
    cv::Mat composite;
    cv::flip(cv::Mat(h, w, CV_8UC3, rows.data(), stride), composite, 0);
    EXPECT_GT(cv::PSNR(composite, truth), bestFrame + 4) << "method " << method;
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(graventa_edf_stop(edf), 0);
    graventa_edf_delete(edf);
    // A deleted engine takes nothing.
    const std::vector<uint8_t> bytes = MultiFrameBytes(frames[0]);
    EXPECT_NE(feeds.liveEdf(edf, bytes.data(), w, h, 8, 0), 0);
  }
}

TEST(TarskLiveEdf, DeepFramesAreReducedAndAFrameOfAnotherSizeGivesErrorThreeOnce) {
  const TarskFeeds feeds = MultiFeeds();
  MultiEvents events;
  const int32_t edf = graventa_edf_new(7, MultiEdfResult, MultiEdfError, &events);  // clamped to 2
  ASSERT_EQ(graventa_edf_start(edf), 0);
  // A 12-bit frame of one grey level 0x800: 128 in 8 bits.
  const int w = 10, h = 6;
  const size_t stride = size_t(florix::RowStride(w, 48));
  std::vector<uint16_t> deep(stride / 2 * h, 0x800);
  ASSERT_EQ(feeds.liveEdf(edf, deep.data(), w, h, 12, 0), 0);
  ASSERT_TRUE(events.WaitFor([&] { return events.results == 1; }));
  std::vector<uint8_t> rows(size_t(florix::RowStride(w, 24)) * h);
  ASSERT_EQ(graventa_edf_readdata(edf, rows.data(), int(florix::RowStride(w, 24))), 0);
  EXPECT_EQ(rows[0], 128);
  EXPECT_EQ(rows[3 * w - 1], 128);
  const std::vector<uint8_t> other(size_t(florix::RowStride(w + 2, 24)) * h, 50);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(feeds.liveEdf(edf, other.data(), w + 2, h, 8, 0), 0);
    // The stop below joins the engine's thread, so each frame has been looked at or replaced.
  }
  ASSERT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
  graventa_edf_stop(edf);
  EXPECT_EQ(events.errors, std::vector<int>{3});
  EXPECT_EQ(events.results, 1);
  graventa_edf_delete(edf);
  // Wrong handles and a feed of a stitching handle are refused.
  EXPECT_LT(graventa_edf_readdata(edf, rows.data(), 32), 0);
  EXPECT_NE(feeds.liveStitch(edf, other.data(), w, h, 8, 0), 0);
}

namespace {

// Runs frames cut from the photograph at known positions (left, bottom) through a live stitcher
// and waits for each report.
struct MultiPan {
  cv::Mat photo;  // top-down
  int w, h;
  MultiEvents events;
  int32_t handle = 0;
  TarskFeeds feeds = MultiFeeds();
  cv::RNG noise{3};

  MultiPan(int photoW, int photoH, int frameW, int frameH, int precision = 2)
      : photo(MultiPhoto(photoW, photoH, 11)), w(frameW), h(frameH) {
    handle = graventa_stitch_newV3(0, 0, w, h, 0, precision, 2, MultiStitchProgress, MultiStitchState, &events);
  }
  // The photograph's part at a position counted from its bottom, top-down.
  cv::Mat At(int x, int yFromBottom, int width, int height) const {
    return photo(cv::Rect(x, photo.rows - yFromBottom - height, width, height));
  }
  size_t Failures() const {
    size_t n = 0;
    for (int s : events.states) n += s == 1 || s == 2 || s == 4;
    return n;
  }
  // Position counted from the photograph's bottom, as the canvas counts.
  int Feed(int x, int yFromBottom) {
    cv::Mat frame = photo(cv::Rect(x, photo.rows - yFromBottom - h, w, h)).clone();
    cv::Mat n(frame.size(), CV_8SC3);
    noise.fill(n, cv::RNG::NORMAL, 0, 2);
    cv::add(frame, n, frame, cv::noArray(), CV_8UC3);
    const std::vector<uint8_t> bytes = MultiFrameBytes(frame);
    size_t before, failures;
    {
      std::lock_guard<std::mutex> hold(events.lock);
      before = events.progress.size();
      failures = Failures();
    }
    if (feeds.liveStitch(handle, bytes.data(), w, h, 8, 0) != 0) return -1;
    events.WaitFor([&] { return events.progress.size() > before || Failures() > failures; });
    std::lock_guard<std::mutex> hold(events.lock);
    return events.progress.size() == before ? -1 : events.progress.back().state;
  }
};

}  // namespace

TEST(TarskLiveStitch, TracksAPanWithinTwoPixelsGrowsTheCanvasAndCropsToThePlacedFrames) {
  const int w = 200, h = 150;
  MultiPan pan(1200, 900, w, h);
  ASSERT_NE(pan.handle, 0);
  ASSERT_EQ(graventa_stitch_start(pan.handle), 0);
  // A new engine's canvas is background around the first frame at (2W, 2H).
  const int x0 = 100, y0 = 100;
  ASSERT_EQ(pan.Feed(x0, y0), 1);
  {
    const MultiEvents::Progress first = pan.events.progress.back();
    EXPECT_EQ(first.canvasW, 4 * w);
    EXPECT_EQ(first.canvasH, 4 * h);
    EXPECT_EQ(first.x, 2 * w);
    EXPECT_EQ(first.y, 2 * h);
  }
  // Steps of 40 % of the frame (60 % overlap): right, then up, then left.
  std::vector<cv::Point> path;
  for (int i = 1; i <= 5; ++i) path.push_back({x0 + 80 * i, y0});
  for (int i = 1; i <= 3; ++i) path.push_back({x0 + 400, y0 + 60 * i});
  for (int i = 1; i <= 3; ++i) path.push_back({x0 + 400 - 80 * i, y0 + 180});
  bool grew = false;
  // Every placement relative to the first frame: the canvas grows only right and up on this
  // path, so the origin holds.
  for (const cv::Point& p : path) {
    ASSERT_EQ(pan.Feed(p.x, p.y), 1) << p;
    const MultiEvents::Progress r = pan.events.progress.back();
    grew = grew || r.resized;
    EXPECT_GT(r.score, 0.15f);
    EXPECT_NEAR(r.x - 2 * w, p.x - x0, 2) << p;
    EXPECT_NEAR(r.y - 2 * h, p.y - y0, 2) << p;
  }
  EXPECT_TRUE(grew);
  // Positions relative to the first placed frame, recovered from the last report.
  const MultiEvents::Progress last = pan.events.progress.back();
  const cv::Point truthLast = path.back();
  // The canvas grew only right and up here (the pan went right and up), so the origin held.
  EXPECT_NEAR(last.x - 2 * w, truthLast.x - x0, 2);
  EXPECT_NEAR(last.y - 2 * h, truthLast.y - y0, 2);

  BITMAPINFOHEADER* result = graventa_stitch_stop(pan.handle, 1, 1);
  ASSERT_NE(result, nullptr);
  // Covered: x0 .. x0 + 400 + w, y0 .. y0 + 180 + h.
  EXPECT_NEAR(result->biWidth, 400 + w, 3);
  EXPECT_NEAR(result->biHeight, 180 + h, 3);
  const cv::Mat got = MultiDibMat(result);
  const cv::Rect covered(x0, 900 - (y0 + 180 + h), 400 + w, 180 + h);
  cv::Mat want;
  cv::resize(pan.photo(covered), want, got.size());
  // The corners outside the L-shaped path are background; compare the first row of frames.
  const cv::Rect firstRow(0, got.rows - h, got.cols, h);
  EXPECT_GT(cv::PSNR(got(firstRow), want(firstRow)), 28);
  florix::FreeBlock(result);
  graventa_stitch_delete(pan.handle);
}

// Frames larger than the part of the overlap the placement is refined on are placed as exactly.
TEST(TarskLiveStitch, LargeFramesAreTrackedWithinTwoPixels) {
  const int w = 1280, h = 960;
  MultiPan pan(3000, 2000, w, h);
  ASSERT_NE(pan.handle, 0);
  ASSERT_EQ(graventa_stitch_start(pan.handle), 0);
  const int x0 = 100, y0 = 100;
  ASSERT_EQ(pan.Feed(x0, y0), 1);
  const cv::Point path[] = {{x0 + 512, y0}, {x0 + 1024, y0}, {x0 + 1024, y0 + 384}, {x0 + 1024, y0 + 768},
                            {x0 + 700, y0 + 900}};
  for (const cv::Point& p : path) {
    ASSERT_EQ(pan.Feed(p.x, p.y), 1) << p;
    const MultiEvents::Progress r = pan.events.progress.back();
    EXPECT_NEAR(r.x - 2 * w, p.x - x0, 2) << p;
    EXPECT_NEAR(r.y - 2 * h, p.y - y0, 2) << p;
  }
  graventa_stitch_delete(pan.handle);
}

// Every precision places the frames where they were cut: the reduced correlation finds them to
// within its coarser pixels, the search at full size to the pixel. The steps are no multiples
// of the reductions.
TEST(TarskLiveStitch, EveryPrecisionPlacesThePanToThePixel) {
  const int w = 640, h = 480, x0 = 100, y0 = 100;
  const cv::Point path[] = {{x0 + 243, y0}, {x0 + 501, y0 + 3}, {x0 + 495, y0 + 197}, {x0 + 301, y0 + 325}, {x0 + 27, y0 + 183}};
  for (int precision = 0; precision <= 4; ++precision) {
    SCOPED_TRACE(precision);
    MultiPan pan(1300, 1000, w, h, precision);
    ASSERT_EQ(graventa_stitch_start(pan.handle), 0);
    ASSERT_EQ(pan.Feed(x0, y0), 1);
    for (const cv::Point& p : path) {
      ASSERT_EQ(pan.Feed(p.x, p.y), 1) << p;
      const MultiEvents::Progress r = pan.events.progress.back();
      EXPECT_EQ(r.x - 2 * w, p.x - x0) << p;
      EXPECT_EQ(r.y - 2 * h, p.y - y0) << p;
    }
    graventa_stitch_delete(pan.handle);
  }
}

// A pan to the left and down grows the canvas there: every position moves by the growth, the
// canvas keeps what was placed, and the crop holds the placed frames where they belong.
TEST(TarskLiveStitch, GrowingLeftAndDownMovesThePositionsAndKeepsWhatWasPlaced) {
  const int w = 160, h = 120, x0 = 600, y0 = 500;
  MultiPan pan(1000, 800, w, h);
  ASSERT_EQ(graventa_stitch_start(pan.handle), 0);
  ASSERT_EQ(pan.Feed(x0, y0), 1);
  std::vector<cv::Point> path;
  for (int i = 1; i <= 5; ++i) path.push_back({x0 - 64 * i, y0});
  for (int i = 1; i <= 5; ++i) path.push_back({x0 - 320, y0 - 48 * i});
  int grewLeft = 0, grewDown = 0;
  for (const cv::Point& p : path) {
    ASSERT_EQ(pan.Feed(p.x, p.y), 1) << p;
    const MultiEvents::Progress r = pan.events.progress.back();
    // The canvas grows by whole frames; growth on the left and at the bottom moves the origin.
    grewLeft = r.canvasW - 4 * w, grewDown = r.canvasH - 4 * h;
    EXPECT_EQ(r.x - 2 * w - grewLeft, p.x - x0) << p;
    EXPECT_EQ(r.y - 2 * h - grewDown, p.y - y0) << p;
  }
  EXPECT_EQ(grewLeft, w);
  EXPECT_EQ(grewDown, h);
  // The last frame read back at full scale from the canvas.
  const MultiEvents::Progress last = pan.events.progress.back();
  const size_t stride = size_t(florix::RowStride(w, 24));
  std::vector<uint8_t> rows(stride * h);
  ASSERT_EQ(graventa_stitch_readdata(pan.handle, rows.data(), w, h, last.x, last.y, w, h), 0);
  cv::Mat read;
  cv::flip(cv::Mat(h, w, CV_8UC3, rows.data(), stride), read, 0);
  EXPECT_GT(cv::PSNR(read, pan.At(x0 - 320, y0 - 240, w, h)), 35);

  BITMAPINFOHEADER* result = graventa_stitch_stop(pan.handle, 1, 1);
  ASSERT_NE(result, nullptr);
  // Placed: x0 - 320 .. x0 + w, y0 - 240 .. y0 + h.
  ASSERT_EQ(result->biWidth, 320 + w);
  ASSERT_EQ(result->biHeight, 240 + h);
  const cv::Mat got = MultiDibMat(result);
  for (const cv::Point& p : {cv::Point(x0, y0), cv::Point(x0 - 320, y0), cv::Point(x0 - 320, y0 - 240)}) {
    const cv::Rect in(p.x - (x0 - 320), got.rows - (p.y - (y0 - 240)) - h, w, h);
    EXPECT_GT(cv::PSNR(got(in), pan.At(p.x, p.y, w, h)), 35) << p;
  }
  // The corner no frame reached is background.
  EXPECT_EQ(cv::countNonZero(got(cv::Rect(got.cols - 100, got.rows - 100, 100, 100)).reshape(1)), 0);
  florix::FreeBlock(result);
  graventa_stitch_delete(pan.handle);
}

TEST(TarskLiveStitch, AJumpIsLostThenSearchingAndTrackingResumesWhenTheFramesComeBack) {
  MultiPan pan(1000, 800, 160, 120);
  ASSERT_EQ(graventa_stitch_start(pan.handle), 0);
  ASSERT_EQ(pan.Feed(300, 300), 1);
  ASSERT_EQ(pan.Feed(340, 300), 1);
  EXPECT_EQ(pan.Feed(800, 650), 3);  // far beyond the overlap
  EXPECT_EQ(pan.Feed(20, 20), 4);
  EXPECT_EQ(pan.Feed(345, 302), 1);  // back near the last placed frame
  const MultiEvents::Progress r = pan.events.progress.back();
  EXPECT_NEAR(r.x - 320, 45, 2);
  EXPECT_NEAR(r.y - 240, 2, 2);
  // Reading a region scales it into the caller's rows; outside the canvas reads as background.
  const int dw = 40, dh = 30;
  std::vector<uint8_t> rows(size_t(florix::RowStride(dw, 24)) * dh, 0xEE);
  ASSERT_EQ(graventa_stitch_readdata(pan.handle, rows.data(), dw, dh, -160, -120, 160, 120), 0);
  EXPECT_EQ(rows[0], 0);
  EXPECT_EQ(graventa_stitch_stop(pan.handle, 0, 1), nullptr);  // nothing kept
  graventa_stitch_delete(pan.handle);
}

TEST(TarskLiveStitch, RefusesFramesOfAnotherSizeAndBadSizes) {
  EXPECT_EQ(graventa_stitch_newV3(0, 0, 0, 10, 0, 2, 2, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(graventa_stitch_newV3(0, 0, 9000, 10, 0, 2, 2, nullptr, nullptr, nullptr), 0);
  MultiPan pan(400, 300, 80, 60);
  ASSERT_EQ(graventa_stitch_start(pan.handle), 0);
  const std::vector<uint8_t> other(size_t(florix::RowStride(90, 24)) * 60, 1);
  ASSERT_EQ(pan.feeds.liveStitch(pan.handle, other.data(), 90, 60, 8, 0), 0);
  ASSERT_TRUE(pan.events.WaitFor([&] { return !pan.events.states.empty(); }));
  EXPECT_EQ(pan.events.states.front(), 1);
  graventa_stitch_delete(pan.handle);
}

namespace {

// 2 x 2 tiles of one photograph overlapping by 25 %.
std::vector<BITMAPINFOHEADER*> MultiTiles(const cv::Mat& photo, double overlap) {
  const int tw = int(photo.cols / (2 - overlap)), th = int(photo.rows / (2 - overlap));
  std::vector<BITMAPINFOHEADER*> tiles;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) tiles.push_back(MultiDib(photo(cv::Rect(c * (photo.cols - tw), r * (photo.rows - th), tw, th))));
  return tiles;
}

void MultiFreeAll(std::vector<BITMAPINFOHEADER*>& images) {
  for (BITMAPINFOHEADER* i : images) florix::FreeBlock(i);
  images.clear();
}

int MultiRecordProgress(void* window, int percent) {
  static_cast<std::vector<int>*>(window)->push_back(percent);
  return 1;
}

}  // namespace

TEST(TarskStitch, TwoByTwoTilesStitchToTheCoveredSizeForPlaneAndCylinder) {
  const cv::Mat photo = MultiPhoto(900, 600, 21);
  std::vector<BITMAPINFOHEADER*> tiles = MultiTiles(photo, 0.25);
  struct Case {
    int projection;
    int tolerance;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}}) {
    std::vector<int> progress;
    BITMAPINFOHEADER* out = tarsk_stitch(c.projection, 0, 2, 1, 0, 30, 100, 5, 25, tiles.data(), 4, 2,
                                         MultiRecordProgress, &progress, nullptr);
    ASSERT_NE(out, nullptr) << "projection " << c.projection;
    EXPECT_NEAR(out->biWidth, photo.cols, c.tolerance) << "projection " << c.projection;
    EXPECT_NEAR(out->biHeight, photo.rows, c.tolerance) << "projection " << c.projection;
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
    EXPECT_EQ(progress.back(), 100);
    if (c.projection == 0 && out->biWidth == photo.cols && out->biHeight == photo.rows) {
      EXPECT_GT(cv::PSNR(MultiDibMat(out), photo), 25);
    }
    // Brought to the photograph's size, the picture is the photograph (the cylinder bends it
    // a little).
    cv::Mat resized;
    cv::resize(MultiDibMat(out), resized, photo.size(), 0, 0, cv::INTER_AREA);
    EXPECT_GT(cv::PSNR(resized, photo), 24) << "projection " << c.projection;
    florix::FreeBlock(out);
  }
  MultiFreeAll(tiles);
}

// Three tiles cut from one picture side by side, each two rows lower than the one before: the
// plane stitch places them exactly, and no border row or column of the result is left black
// where not every tile reached; the result is the picture over the rows all tiles cover.
TEST(TarskStitch, PlaneStitchOfCutTilesHasNoBlackBorder) {
  const cv::Mat photo = MultiPhoto(900, 360, 33);
  auto blackIn = [](const cv::Mat& bgr) {
    int n = 0;
    for (int y = 0; y < bgr.rows; ++y)
      for (int x = 0; x < bgr.cols; ++x) n += bgr.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 0);
    return n;
  };
  ASSERT_EQ(blackIn(photo), 0);
  std::vector<BITMAPINFOHEADER*> tiles;
  for (int x : {0, 250, 500}) tiles.push_back(MultiDib(photo(cv::Rect(x, x / 125, 400, 352))));
  // The descriptor matching's plain code, forced on a processor with a population count, gives
  // the same picture.
  cv::Mat first;
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "population count");
    if (plain) win::SetCpuFeaturesForTest(win::VectorFeatures{});
    BITMAPINFOHEADER* out = tarsk_stitch(0, 0, 2, 1, 0, 30, 100, 5, 25, tiles.data(), 3, 2, nullptr, nullptr, nullptr);
    win::SetCpuFeaturesForTest(std::nullopt);
    ASSERT_NE(out, nullptr);
    const cv::Mat m = MultiDibMat(out).clone();
    florix::FreeBlock(out);
    EXPECT_EQ(blackIn(m.row(0)), 0);
    EXPECT_EQ(blackIn(m.row(m.rows - 1)), 0);
    EXPECT_EQ(blackIn(m.col(0)), 0);
    EXPECT_EQ(blackIn(m.col(m.cols - 1)), 0);
    // Rows 4 .. 351 are covered by all three; the columns by one at least.
    EXPECT_NEAR(m.cols, photo.cols, 2);
    EXPECT_NEAR(m.rows, 348, 2);
    if (m.cols == photo.cols && m.rows == 348) EXPECT_GT(cv::PSNR(m, photo(cv::Rect(0, 4, 900, 348))), 30);
    if (first.empty()) first = m;
    else EXPECT_TRUE(m.size() == first.size() && cv::norm(m, first, cv::NORM_INF) == 0);
  }
  MultiFreeAll(tiles);
}

TEST(TarskStitch, ACancelFromAnotherThreadEndsWithNullWithinOneStage) {
  const cv::Mat photo = MultiPhoto(900, 600, 22);
  std::vector<BITMAPINFOHEADER*> tiles = MultiTiles(photo, 0.25);
  std::atomic<int32_t> cancel{0};
  struct Watch {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<int> seen;
    int atCancel = -1;
  } watch;
  auto report = [](void* window, int percent) {
    auto* w = static_cast<Watch*>(window);
    std::lock_guard<std::mutex> hold(w->lock);
    w->seen.push_back(percent);
    w->wake.notify_all();
    return 1;
  };
  std::thread canceller([&] {
    std::unique_lock<std::mutex> hold(watch.lock);
    watch.wake.wait(hold, [&] { return !watch.seen.empty() && watch.seen.back() > 0; });
    watch.atCancel = int(watch.seen.size());
    cancel.store(1);
  });
  BITMAPINFOHEADER* out = tarsk_stitch(0, 0, 2, 1, 0, 30, 100, 5, 25, tiles.data(), 4, 2, report, &watch, &cancel);
  canceller.join();
  EXPECT_EQ(out, nullptr);
  // At most the report that raced the flag came after it.
  EXPECT_LE(int(watch.seen.size()), watch.atCancel + 1);
  EXPECT_LT(watch.seen.back(), 100);
  MultiFreeAll(tiles);
}

TEST(TarskMulti, ImagesOfAnotherSizeOrDepthGiveNull) {
  const cv::Mat photo = MultiPhoto(200, 150, 5);
  BITMAPINFOHEADER* a = MultiDib(photo);
  BITMAPINFOHEADER* b = MultiDib(photo(cv::Rect(0, 0, 180, 150)));
  BITMAPINFOHEADER* grey = florix::NewDib(200, 150, 8);
  BITMAPINFOHEADER* deep = florix::NewDib(200, 150, 48);
  BITMAPINFOHEADER* deep36 = florix::NewDib(200, 150, 36);
  struct Case {
    const char* what;
    std::vector<const BITMAPINFOHEADER*> images;
    bool stitch, hdr;  // which call refuses
  };
  const std::vector<Case> cases = {
      {"one image", {a}, true, true},
      {"no images", {}, true, true},
      {"null entry", {a, nullptr}, true, true},
      {"24 and 8 bits", {a, grey}, true, true},
      {"24 and 48 bits", {a, deep}, true, true},
      {"48 and 36 bits", {deep, deep36}, true, true},
      {"two sizes", {a, b}, false, true},
      {"grey pair", {grey, grey}, true, false},
  };
  for (const Case& c : cases) {
    BITMAPINFOHEADER* s = tarsk_stitch(0, 0, 0, 0, 0, 30, 100, 0, 25, c.images.data(), int(c.images.size()), 2,
                                       nullptr, nullptr, nullptr);
    BITMAPINFOHEADER* h = tarsk_hdr(c.images.data(), int(c.images.size()));
    if (c.stitch) {
      EXPECT_EQ(s, nullptr) << c.what;
    }
    if (c.hdr) {
      EXPECT_EQ(h, nullptr) << c.what;
    } else {
      ASSERT_NE(h, nullptr) << c.what;
      EXPECT_EQ(h->biBitCount, 24) << c.what;
    }
    florix::FreeBlock(s);
    florix::FreeBlock(h);
  }
  for (BITMAPINFOHEADER* i : {a, b, grey, deep, deep36}) florix::FreeBlock(i);
}

TEST(TarskHdr, ThreeExposuresMergeWithoutTheClippedAreaOfTheMiddleOne) {
  // A radiance map with a bright window: the middle exposure clips there, the short one does not.
  const int w = 256, h = 192;
  cv::Mat r;
  MultiPhoto(w, h, 31).convertTo(r, CV_32FC3, 0.8 / 255);
  const cv::Rect bright(w / 4, h / 4, w / 2, h / 2);
  r(bright) *= 4.0;
  std::vector<BITMAPINFOHEADER*> exposures;
  cv::Mat middle;
  for (double gain : {0.25, 1.0, 4.0}) {
    cv::Mat e;
    cv::Mat(r * gain).convertTo(e, CV_8UC3, 255);
    if (gain == 1.0) middle = e;
    exposures.push_back(MultiDib(e));
  }
  // The middle exposure clips across the bright window.
  cv::Mat middleClipped;
  cv::inRange(middle(bright), cv::Scalar::all(255), cv::Scalar::all(255), middleClipped);
  ASSERT_GT(cv::countNonZero(middleClipped), bright.area() / 2);
  const std::vector<const BITMAPINFOHEADER*> in(exposures.begin(), exposures.end());
  BITMAPINFOHEADER* out = tarsk_hdr(in.data(), 3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->biBitCount, 24);
  const cv::Mat fused = MultiDibMat(out);
  cv::Mat fusedClipped;
  cv::inRange(fused(bright), cv::Scalar::all(250), cv::Scalar::all(255), fusedClipped);
  EXPECT_LT(cv::countNonZero(fusedClipped), bright.area() / 100);
  // The window keeps its detail: the fused picture follows the short exposure's there.
  cv::Mat fusedGrey, shortGrey;
  cv::cvtColor(fused(bright), fusedGrey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(MultiDibMat(exposures[0])(bright), shortGrey, cv::COLOR_BGR2GRAY);
  cv::Mat a, b;
  fusedGrey.convertTo(a, CV_32F);
  shortGrey.convertTo(b, CV_32F);
  cv::Mat corr;
  cv::matchTemplate(a, b, corr, cv::TM_CCOEFF_NORMED);
  EXPECT_GT(corr.at<float>(0, 0), 0.9f);
  florix::FreeBlock(out);
  MultiFreeAll(exposures);
}

// The method is exposure fusion with all three weights: on the same exposures it gives the
// picture OpenCV's Mertens merge gives with the same weights, and the same picture every time.
TEST(TarskHdr, FusionMatchesTheReferenceMergeWithTheSameWeights) {
  for (const cv::Size size : {cv::Size(240, 180), cv::Size(161, 97)}) {
    cv::Mat radiance;
    MultiPhoto(size.width, size.height, 17).convertTo(radiance, CV_32FC3, 1.0 / 255);
    for (int y = 0; y < radiance.rows; ++y) radiance.row(y) *= std::pow(2.0, 6.0 * y / radiance.rows - 3);
    std::vector<cv::Mat> mats;
    std::vector<BITMAPINFOHEADER*> exposures;
    for (double gain : {0.25, 1.0, 4.0}) {
      cv::Mat e;
      cv::Mat(cv::min(radiance * gain, 1.0)).convertTo(e, CV_8UC3, 255);
      mats.push_back(e);
      exposures.push_back(MultiDib(e));
    }
    cv::Mat reference, reference8;
    cv::createMergeMertens(1.0f, 1.0f, 1.0f)->process(mats, reference);
    reference.convertTo(reference8, CV_8UC3, 255);
    const std::vector<const BITMAPINFOHEADER*> in(exposures.begin(), exposures.end());
    BITMAPINFOHEADER* a = tarsk_hdr(in.data(), 3);
    BITMAPINFOHEADER* b = tarsk_hdr(in.data(), 3);
    ASSERT_TRUE(a && b);
    EXPECT_GE(cv::PSNR(MultiDibMat(a), reference8), 40.0) << size;
    EXPECT_EQ(cv::norm(MultiDibMat(a), MultiDibMat(b), cv::NORM_INF), 0.0) << size;
    florix::FreeBlock(a);
    florix::FreeBlock(b);
    MultiFreeAll(exposures);
  }
}

TEST(TarskHdr, DeepExposuresGiveTheirDepth) {
  const int w = 64, h = 48;
  std::vector<BITMAPINFOHEADER*> images;
  for (uint16_t level : {200, 1200, 3800}) {
    BITMAPINFOHEADER* d = florix::NewDib(w, h, 36);  // 12 significant bits
    auto* s = reinterpret_cast<uint16_t*>(florix::DibBits(d));
    for (size_t i = 0; i < size_t(florix::RowStride(w, 36)) / 2 * h; ++i) s[i] = uint16_t(level + (i % 7) * 30);
    images.push_back(d);
  }
  const std::vector<const BITMAPINFOHEADER*> in(images.begin(), images.end());
  BITMAPINFOHEADER* out = tarsk_hdr(in.data(), 3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->biBitCount, 36);
  const auto* s = reinterpret_cast<const uint16_t*>(florix::DibBits(out));
  EXPECT_GT(s[0], 200);
  EXPECT_LT(s[0], 4095);
  florix::FreeBlock(out);
  MultiFreeAll(images);
}

TEST(TarskLiveEngines, StopsAndDeletesRacingFeedsFromAnotherThreadAreClean) {
  const TarskFeeds feeds = MultiFeeds();
  const int w = 32, h = 24;
  const cv::Mat photo = MultiPhoto(w, h, 9);
  const std::vector<uint8_t> bytes = MultiFrameBytes(photo);
  std::atomic<int32_t> current{0};
  std::atomic<bool> edfKind{true}, quit{false};
  std::thread camera([&] {
    while (!quit.load()) {
      const int32_t handle = current.load();
      if (edfKind.load()) feeds.liveEdf(handle, bytes.data(), w, h, 8, 0);
      else feeds.liveStitch(handle, bytes.data(), w, h, 8, 0);
    }
  });
  MultiEvents events;
  for (int i = 0; i < 400; ++i) {
    const bool edf = i % 2 == 0;
    const int32_t handle = edf ? graventa_edf_new(i % 3, MultiEdfResult, MultiEdfError, &events)
                               : graventa_stitch_newV3(0, 0, w, h, 0, 2, 2, MultiStitchProgress, MultiStitchState, &events);
    ASSERT_NE(handle, 0);
    edfKind.store(edf);
    current.store(handle);
    if (edf) {
      graventa_edf_start(handle);
      graventa_edf_stop(handle);
      graventa_edf_delete(handle);
    } else {
      graventa_stitch_start(handle);
      florix::FreeBlock(graventa_stitch_stop(handle, 1, i % 4 == 1));
      graventa_stitch_delete(handle);
    }
  }
  quit.store(true);
  camera.join();
  EXPECT_TRUE(events.errors.empty());
}
